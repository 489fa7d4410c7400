// The sleep timer on a real button: its labels, the menu and its check marks,
// replacing and cancelling a countdown, and the end with playback stopped
// before a stub systemctl is started. The tick is driven directly, so no test
// waits minutes.
#include "system/ProcessToolRunner.h"
#include "system/SleepTimer.h"
#include "LogCapture.h"
#include "ToolStubs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Member order matters: the timer's constructor takes the button's address, so the button has to
// exist first. Destruction runs the other way round, so the timer goes while its button is still
// alive.
struct Fixture {
    QPushButton button{QStringLiteral("Timer")};
    SleepTimer timer{&button, std::make_shared<ProcessToolRunner>()};
};

// Entry texts with "*" for a checked one, "--" for separators.
QStringList menuState(const SleepTimer &timer)
{
    // Built without a parent, so the unique_ptr is the owner. Every call builds a new menu, so the
    // marks show the timer's state at the moment of the call.
    std::unique_ptr<QMenu> menu(timer.buildMenu(nullptr));
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("--")
                                 : a->text() + (a->isChecked() ? QStringLiteral("*") : QString()));
    return out;
}

// Works on the texts from menuState(), keeping those that end in "*" and cutting that one
// character off: "OFF*" comes back as "OFF".
QStringList checkedEntries(const SleepTimer &timer)
{
    QStringList out;
    for (const QString &e : menuState(timer))
        if (e.endsWith(QLatin1Char('*')))
            out << e.chopped(1);
    return out;
}

// Calls tick() in a plain loop. The event loop does not run in between, so the real one-second
// timer cannot add ticks of its own and the count stays exact.
void ticks(SleepTimer &timer, int count)
{
    for (int i = 0; i < count; ++i)
        timer.tick();
}

} // namespace

// Each test function makes its own Fixture, so no countdown carries over from one to the next.
// Slots ending in _data supply the rows for the function of the same name.
class TestSleepTimer : public QObject {
    Q_OBJECT
private slots:
    void menuEntries();
    void labels_data();
    void labels();
    void countdownRunsOnItsOwn();
    void checkRules_data();
    void checkRules();
    void replacement();
    void offWhileIdleAndWhileCounting();
    void endStopsPlaybackThenActs_data();
    void endStopsPlaybackThenActs();
    void endWithoutSystemctl();
    void chosenFromTheButtonsMenu();
};

void TestSleepTimer::menuEntries()
{
    Fixture f;
    QCOMPARE(menuState(f.timer),
             (QStringList{"OFF*", "--", "15分（スリープ）", "15分（シャットダウン）", "--",
                          "30分（スリープ）", "30分（シャットダウン）", "--", "60分（スリープ）",
                          "60分（シャットダウン）", "--", "90分（スリープ）", "90分（シャットダウン）",
                          "--", "120分（スリープ）", "120分（シャットダウン）"}));
    std::unique_ptr<QMenu> menu(f.timer.buildMenu(nullptr));
    // One exclusive group holds every entry.
    QActionGroup *group = menu->actions().first()->actionGroup();
    // QVERIFY leaves the function when it fails, so the next line never dereferences a null group.
    QVERIFY(group);
    QVERIFY(group->isExclusive());
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            QCOMPARE(a->actionGroup(), group);
}

void TestSleepTimer::labels_data()
{
    QTest::addColumn<int>("minutes");
    // Rows carry the action as a plain int that the test casts to SleepTimer::Action: 1 goes with
    // the sleep texts, 2 with the shutdown texts.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("atStart");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("later");
    // The action's name shows only in the starting label; from the first tick on, the button shows
    // the time alone.
    QTest::newRow("15 sleep, one second") << 15 << 1 << "15:00 スリープ" << 1 << "14:59";
    QTest::newRow("30 shutdown, a minute") << 30 << 2 << "30:00 シャットダウン" << 60 << "29:00";
    // 120 minutes are 7200 s; after 61 ticks 7139 s remain, which is 118 * 60 + 59. Minutes are
    // not folded into hours.
    QTest::newRow("120 sleep, three-digit minutes") << 120 << 1 << "120:00 スリープ" << 61 << "118:59";
    QTest::newRow("15 sleep, last seconds") << 15 << 1 << "15:00 スリープ" << 895 << "00:05";
}

void TestSleepTimer::labels()
{
    QFETCH(int, minutes);
    QFETCH(int, action);
    QFETCH(QString, atStart);
    QFETCH(int, seconds);
    QFETCH(QString, later);
    Fixture f;
    f.timer.start(minutes, SleepTimer::Action(action));
    QCOMPARE(f.button.text(), atStart);
    QCOMPARE(f.timer.remainingSeconds(), minutes * 60);
    ticks(f.timer, seconds);
    QCOMPARE(f.button.text(), later);
}

void TestSleepTimer::countdownRunsOnItsOwn()
{
    Fixture f;
    f.timer.start(15, SleepTimer::Sleep);
    QVERIFY(f.timer.countdownTimer());
    QCOMPARE(f.timer.countdownTimer()->interval(), 1000);
    QVERIFY(f.timer.isCounting());
    // No tick() call here: the macro runs the event loop until the timer's own timeout has changed
    // the label.
    QTRY_COMPARE_WITH_TIMEOUT(f.button.text(), QStringLiteral("14:59"), 10000);
}

void TestSleepTimer::checkRules_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("just started") << 30 << 1 << 0 << QStringList{"30分（スリープ）"};
    QTest::newRow("59 s in") << 30 << 1 << 59 << QStringList{"30分（スリープ）"};
    // An entry is checked while more than its minutes less one remain. For 30 minutes that is 1741
    // to 1800 s: after 59 ticks 1741 s are left and the mark stays, after 60 ticks 1740 s are left
    // and it goes.
    QTest::newRow("a minute in") << 30 << 1 << 60 << QStringList();
    QTest::newRow("90 s in") << 30 << 1 << 90 << QStringList();
    QTest::newRow("shutdown entry") << 60 << 2 << 10 << QStringList{"60分（シャットダウン）"};
    // The rule looks at the time left only: a longer count that has come down
    // into an entry's first minute checks that entry (same action).
    QTest::newRow("15 minutes left of 30") << 30 << 1 << 900 << QStringList{"15分（スリープ）"};
    // 1800 - 960 leaves 840 s, just below the 841 to 900 s in which the 15-minute entry is
    // checked.
    QTest::newRow("14 minutes left of 30") << 30 << 1 << 960 << QStringList();
}

void TestSleepTimer::checkRules()
{
    QFETCH(int, minutes);
    QFETCH(int, action);
    QFETCH(int, elapsed);
    QFETCH(QStringList, checked);
    Fixture f;
    f.timer.start(minutes, SleepTimer::Action(action));
    ticks(f.timer, elapsed);
    QCOMPARE(checkedEntries(f.timer), checked);
    // OFF stays unchecked during a countdown even when no duration matches, so the menu may show
    // no mark at all.
    QVERIFY(!menuState(f.timer).contains(QStringLiteral("OFF*")));
}

void TestSleepTimer::replacement()
{
    Fixture f;
    f.timer.start(15, SleepTimer::Sleep);
    ticks(f.timer, 100);
    // QPointer turns null when its object is destroyed. The event loop does not run before the
    // check below, so start() itself has to delete the old timer; a deleteLater() would still be
    // pending.
    QPointer<QTimer> first = f.timer.countdownTimer();
    f.timer.start(60, SleepTimer::Shutdown);
    QVERIFY(!first);  // the first countdown is gone, not left running
    QCOMPARE(f.timer.findChildren<QTimer *>().size(), 1);
    QCOMPARE(f.timer.remainingSeconds(), 3600);
    QCOMPARE(f.timer.action(), SleepTimer::Shutdown);
    QCOMPARE(f.button.text(), QStringLiteral("60:00 シャットダウン"));
    QCOMPARE(checkedEntries(f.timer), QStringList{"60分（シャットダウン）"});
    f.timer.tick();
    QCOMPARE(f.button.text(), QStringLiteral("59:59"));
}

void TestSleepTimer::offWhileIdleAndWhileCounting()
{
    Fixture f;
    // Cancelling with nothing started must be harmless and leave the button's own text in place.
    f.timer.cancel();
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
    QVERIFY(!f.timer.hasCountdown());
    QCOMPARE(checkedEntries(f.timer), QStringList{"OFF"});

    f.timer.start(90, SleepTimer::Sleep);
    ticks(f.timer, 5);
    f.timer.cancel();
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
    QVERIFY(!f.timer.hasCountdown());
    QVERIFY(f.timer.findChildren<QTimer *>().isEmpty());
    QCOMPARE(checkedEntries(f.timer), QStringList{"OFF"});
    // A tick that was already queued changes nothing now.
    f.timer.tick();
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
}

void TestSleepTimer::endStopsPlaybackThenActs_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("verb");
    QTest::newRow("sleep") << 1 << "suspend";
    QTest::newRow("shutdown") << 2 << "poweroff";
}

void TestSleepTimer::endStopsPlaybackThenActs()
{
    QFETCH(int, action);
    QFETCH(QString, verb);
    ToolStubs stubs;
    stubs.install(QStringLiteral("systemctl"));
    Fixture f;
    int stops = 0;
    // Starts at -1 so that a handler that never ran cannot pass for one that saw zero calls.
    int callsAtStop = -1;
    connect(&f.timer, &SleepTimer::stopPlaybackRequested, this, [&] {
        ++stops;
        callsAtStop = int(stubs.calls().size());
    });
    f.timer.start(15, SleepTimer::Action(action));
    // 899 of the 900 ticks leave one second, so the single tick() below is the one that ends the
    // countdown.
    ticks(f.timer, 899);
    QCOMPARE(f.button.text(), QStringLiteral("00:01"));
    QCOMPARE(stops, 0);
    f.timer.tick();
    QCOMPARE(stops, 1);
    QCOMPARE(callsAtStop, 0);  // playback stopped before the system was asked
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
    // The command is started asynchronously, so its record has to be waited for before the calls
    // are compared.
    QVERIFY(stubs.waitForCalls(1));
    const QList<QStringList> expected{QStringList{QStringLiteral("systemctl"), verb}};
    QCOMPARE(stubs.calls(), expected);

    // Finished: the timer stopped but kept, so the menu checks nothing.
    QVERIFY(f.timer.hasCountdown());
    QVERIFY(!f.timer.isCounting());
    // Unlike after cancel(), not even OFF is checked here.
    QVERIFY(checkedEntries(f.timer).isEmpty());
    f.timer.tick();
    QCOMPARE(stops, 1);
    QCOMPARE(stubs.calls().size(), 1);
}

void TestSleepTimer::endWithoutSystemctl()
{
    ToolStubs stubs(true);
    LogCapture log;
    Fixture f;
    QSignalSpy stopped(&f.timer, &SleepTimer::stopPlaybackRequested);
    f.timer.start(15, SleepTimer::Shutdown);
    ticks(f.timer, 900);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
    // The start is tried on the tool thread; the box comes when it has failed.
    QMessageBox *box = nullptr;
    // Looks the box up by object name among the visible top-level windows and stores it in box for
    // the checks below. QTRY_VERIFY repeats the search while running the event loop, which the
    // failure report needs in order to arrive.
    const auto findBox = [&box] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("sleepTimerWarning") && w->isVisible())
                box = qobject_cast<QMessageBox *>(w);
        return box != nullptr;
    };
    QTRY_VERIFY(findBox());
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowTitle(), QStringLiteral("エラー"));
    QVERIFY2(box->text().startsWith(QStringLiteral("シャットダウンできませんでした。")),
             qPrintable(box->text()));
    QVERIFY2(box->text().contains(QStringLiteral("systemctl が見つかりません。")), qPrintable(box->text()));
    QVERIFY(!box->isModal());
    QCOMPARE(log.containing(QStringLiteral("SleepTimer: systemctl poweroff not started")).size(), 1);
    box->close();
}

void TestSleepTimer::chosenFromTheButtonsMenu()
{
    Fixture f;
    f.button.show();
    // click() blocks while the menu is open, so the choice has to be scheduled before it. The zero
    // timer fires inside the menu's own event loop, and the callbacks hold copies of the entry
    // text.
    const auto choose = [&](const QString &entry) {
        QTimer::singleShot(0, this, [entry] {
            // The popup is up once the click's exec runs; poll for it.
            auto *poll = new QTimer;
            poll->setInterval(20);
            connect(poll, &QTimer::timeout, poll, [poll, entry] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                // Stopped before the menu is touched, so no further timeout can act on it.
                // Deletion is deferred because this lambda is still running from the timer's
                // signal.
                poll->deleteLater();
                poll->stop();
                for (QAction *a : menu->actions())
                    if (a->text() == entry) {
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                        return;
                    }
                // Without a matching entry the menu is closed anyway; otherwise click() would not
                // return and the test would hang instead of failing at its comparisons.
                menu->close();
            });
            poll->start();
        });
        // Returns only once the menu has closed, so callers can check the result straight away.
        f.button.click();
    };
    choose(QStringLiteral("30分（シャットダウン）"));
    QCOMPARE(f.button.text(), QStringLiteral("30:00 シャットダウン"));
    QCOMPARE(f.timer.action(), SleepTimer::Shutdown);
    choose(QStringLiteral("OFF"));
    QCOMPARE(f.button.text(), QStringLiteral("Timer"));
    QVERIFY(!f.timer.hasCountdown());
}

// Sets up a QApplication, which the button, menus and message box need; the guiless variant would
// not do.
QTEST_MAIN(TestSleepTimer)
#include "tst_sleeptimer.moc"
