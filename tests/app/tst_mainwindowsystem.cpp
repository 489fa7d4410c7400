// The main window's system features, wired as a user meets them: the power
// plan re-applied after start, the settings dialog from the "Settings" button
// acting on the real Player and mode controls, the sleep timer stopping real
// playback (libmpv, ao=null) before a stub systemctl, and the artist button
// opening pages found on a loopback MusicBrainz. Stub tools sit first on PATH.
#include "app/BitPerfectControl.h"
#include "app/MainWindow.h"
#include "meter/ArtistInfo.h"
#include "player/Player.h"
#include "system/PowerTweaks.h"
#include "system/SettingsDialog.h"
#include "system/SleepTimer.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "MessageBoxAnswerer.h"
#include "PcmFixtures.h"
#include "FolderLoadWait.h"
#include "TempHome.h"
#include "ToolStubs.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Each case writes its settings into one temporary home, builds a fresh MainWindow on them, drives
// it through its widgets or public calls, and compares what the stub tools, the Player, the window
// or the saved file then hold. Settings and stubs are put in place before the window is built,
// because a stored plan is acted on soon after start. The helpers for the dialog and the menu
// queue their work before the click that opens them, since that click returns only after the
// dialog or menu has closed.
const QString kProfiles = QStringLiteral("powerprofilesctl");

// A's url relations: its Japanese article, and a link on another site.
const QByteArray kRelationsOfA =
    "{\"relations\":["
    "{\"type\":\"wikipedia\",\"url\":{\"resource\":\"https://ja.wikipedia.org/wiki/A\"}},"
    "{\"type\":\"wikipedia\",\"url\":{\"resource\":\"https://evil.example/wiki/A\"}}]}";

// Compares the whole caption and returns the first match among all descendants, or null. A caller
// whose button changes its caption must keep the pointer: the "Timer" button cannot be found by
// that text once a countdown runs.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Clicks "Settings" and runs `inside` on the modal dialog, then closes it.
bool withSettingsDialog(MainWindow &w, const std::function<void(SettingsDialog &)> &inside)
{
    QPushButton *settings = buttonWithText(&w, QStringLiteral("Settings"));
    if (!settings)
        return false;
    // Stays false if no settings dialog becomes active, the system state is not known within 15 s,
    // or the dialog is still busy after 20 s.
    bool ran = false;
    // Queued before the click below, so it fires inside the dialog's own event loop. The captures
    // by reference hold because this function is still waiting in that click.
    QTimer::singleShot(0, &w, [&] {
        auto *d = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        // What the system runs is read on the tool thread, and the power
        // buttons answer from there: wait for both.
        if (!QTest::qWaitFor([d] { return d->isSystemStateKnown(); }, 15000))
            return;
        inside(*d);
        // Waiting until the dialog is idle lets tool calls started by `inside` finish, so callers
        // can compare the recorded calls straight away.
        ran = QTest::qWaitFor([d] { return !d->isBusy(); }, 20000);
        d->closeButton()->click();
    });
    settings->click();
    return ran;
}

// Clicks `button`, waits for its popup menu and chooses `entry`.
void chooseFromMenu(QPushButton *button, const QString &entry)
{
    // Polls every 20 ms because the popup exists only once the click below is under way. The timer
    // has no parent and frees itself when it finds the menu.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped first, so that no second timeout handles the same menu. Deletion is deferred
        // because the running lambda and its copy of `entry` belong to this timer's connection.
        timer->stop();
        timer->deleteLater();
        for (QAction *a : menu->actions())
            if (a->text() == entry) {
                // Return triggers whichever action is active, so the wanted entry has to be made
                // active first.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        // Without a matching entry the menu is closed, so the click returns and the caller's next
        // comparison fails instead of hanging.
        menu->close();
    });
    timer->start();
    button->click();
}

} // namespace

class TestMainWindowSystem : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    QString m_track;

    // The native engine is pointed at an output that does not exist, so the
    // lossless fixture plays on mpv with ao=null.
    void writeSettings(const QByteArray &content = QByteArray())
    {
        // The content lands after the [output] section, so it must begin with a section header of
        // its own, or its keys would be read as output settings.
        m_home->writeFile(m_home->settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n" + content);
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // Static, so it is set once before any case builds a window.
        MainWindow::setPlayerOptions({{"ao", "null"}});
        m_track = m_home->path() + QStringLiteral("/music/album/01 long.flac");
        QDir().mkpath(QFileInfo(m_track).absolutePath());
        // Generates 20 s of a 440 Hz stereo tone at 44.1 kHz and 16 bits. The length matters to
        // the sleep timer case, which needs the track still playing after its long run of ticks.
        QCOMPARE(PcmFixtures::run(QStringLiteral("sox"),
                                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                   QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                   QStringLiteral("2"), m_track, QStringLiteral("synth"),
                                   QStringLiteral("20"), QStringLiteral("sine"), QStringLiteral("440")}),
                 0);
    }

    void cleanupTestCase() { m_home.reset(); }

    void storedPlanReappliedAfterStart()
    {
        ToolStubs stubs;
        stubs.install(kProfiles);
        writeSettings("[power]\nplan={8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}\n");
        QElapsedTimer clock;
        clock.start();
        MainWindow w;
        QCoreApplication::processEvents();
        // One pass through the pending events must not run the tool: the plan is re-applied after
        // a delay, not during start.
        QVERIFY(stubs.calls().isEmpty());
        QVERIFY(stubs.waitForCalls(1));
        // The clock started before the window was built, so it can only overstate the delay. The
        // 50 ms margin allows for a timer firing slightly early.
        QVERIFY2(clock.elapsed() >= PowerTweaks::kReapplyDelayMs - 50,
                 qPrintable(QString::number(clock.elapsed())));
        const QList<QStringList> expected{{kProfiles, QStringLiteral("set"), QStringLiteral("performance")}};
        QCOMPARE(stubs.calls(), expected);
        auto *status = w.findChild<QLabel *>(QStringLiteral("statusBar"));
        QVERIFY(status);
        // The stub records its call before the window need have handled the result, so the status
        // text is polled.
        QTRY_COMPARE(status->text(), QStringLiteral("電源プランを以前の設定に戻しました。"));
        QCOMPARE(w.powerTweaks()->chosenPlan(), QStringLiteral("{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}"));
    }

    void storedPlanWithExtraWordsIsNotApplied()
    {
        ToolStubs stubs;
        stubs.install(kProfiles);
        LogCapture log;
        // A known plan id followed by another word: the value has to match as a whole, or the
        // extra word could end up on a command line.
        writeSettings("[power]\nplan={8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c} --now\n");
        MainWindow w;
        // Waiting for the refusal in the log gives the empty call list below its meaning; checked
        // earlier, it would pass merely because nothing had happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(!log.containing(QStringLiteral("[Power] Stored plan ignored")).isEmpty(),
                                 15000);
        QVERIFY(stubs.calls().isEmpty());
    }

    void planChosenInTheDialogIsSaved()
    {
        ToolStubs stubs;
        stubs.install(kProfiles, 0, "balanced\n");
        writeSettings();
        MainWindow w;
        // Created before the dialog opens, because the plan button raises a message box that has
        // to be answered while the helper is still inside its lambda.
        MessageBoxAnswerer answers;
        bool balancedAtOpening = false;
        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) {
            // No plan chosen yet: the system's balanced profile is shown.
            balancedAtOpening = d.balancedButton()->isChecked();
            d.highPerformanceButton()->click();
            d.planButton()->click();
        }));
        QVERIFY(balancedAtOpening);
        QCOMPARE(answers.boxes().size(), 1);
        QCOMPARE(answers.boxes().first().text, QStringLiteral("電源プランを変更しました。"));
        // One "get" for the opening state and one "set" for the plan button. Selecting the radio
        // button alone runs nothing.
        const QList<QStringList> expected{{kProfiles, QStringLiteral("get")},
                                          {kProfiles, QStringLiteral("set"), QStringLiteral("performance")}};
        QCOMPARE(stubs.calls(), expected);
        w.saveSettingsNow();
        QVERIFY(m_home->readFile(m_home->settingsPath())
                    .contains("[power]\nplan={8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}\n"));

        // Opened again, the chosen plan is shown without asking the system.
        stubs.clearCalls();
        bool highShown = false;
        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) { highShown = d.highPerformanceButton()->isChecked(); }));
        QVERIFY(highShown);
        QVERIFY(stubs.calls().isEmpty());
    }

    void dialogSwitchesActOnThePlayer()
    {
        ToolStubs stubs;
        stubs.install(kProfiles, 0, "balanced\n");
        writeSettings();
        MainWindow w;
        Player *p = w.player();
        QVERIFY(p->chainEnabled());

        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) {
            // A failing QVERIFY returns from this lambda only. The failure is recorded, and the
            // helper still waits and closes the dialog.
            QVERIFY(d.chainBox()->isChecked());
            d.wowFlutterBox()->click();
            d.hallToneBox()->click();
        }));
        // The two effects exclude each other: wow/flutter was clicked first, hall tone second, and
        // only the later one remains.
        QCOMPARE(w.effect(), QStringLiteral("halltone"));
        QCOMPARE(p->effect(), QStringLiteral("halltone"));
        QVERIFY(w.bitPerfect()->offAction()->isChecked());

        bool cleared = false;
        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) {
            QVERIFY(d.hallToneBox()->isChecked());
            QVERIFY(!d.wowFlutterBox()->isChecked());
            d.dspOffBox()->click();
            // Read while the dialog is open, because the one click must clear the other boxes at
            // once and not just on the next opening.
            cleared = !d.chainBox()->isChecked() && !d.wowFlutterBox()->isChecked() &&
                      !d.hallToneBox()->isChecked();
        }));
        QVERIFY(cleared);
        QVERIFY(p->dspOff());
        QVERIFY(!p->chainEnabled());
        QCOMPARE(p->effect(), QString());
        QCOMPARE(w.effect(), QString());
        QCOMPARE(p->soundMode(), QStringLiteral("pure"));
        QVERIFY(w.modeButton(QStringLiteral("pure"))->isChecked());
        QVERIFY(w.modeButton(QStringLiteral("pure"))->isEnabled());
        // Disabled mode buttons gain a suffix in their caption, which is why they are looked up by
        // key and not by text.
        for (const char *key : {"hires4", "dsd8", "loudness"}) {
            QPushButton *b = w.modeButton(QString::fromLatin1(key));
            QVERIFY(!b->isEnabled());
            QVERIFY(b->text().endsWith(QStringLiteral("（使用不可）")));
        }
        for (QPushButton *b : {buttonWithText(&w, QStringLiteral("HP1  弱（自然な広がり）")),
                               buttonWithText(&w, QStringLiteral("HP2  強（前方定位）"))}) {
            QVERIFY(b);
            QVERIFY(!b->isEnabled());
            QVERIFY(!b->isChecked());
        }

        // Reopened: the chain box shows the chain off; ending the bypass keeps it off.
        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) {
            QVERIFY(d.dspOffBox()->isChecked());
            QVERIFY(!d.chainBox()->isChecked());
            d.dspOffBox()->click();
        }));
        QVERIFY(!p->dspOff());
        QVERIFY(!p->chainEnabled());
        for (const char *key : {"pure", "hires4", "dsd8", "loudness"})
            QVERIFY(w.modeButton(QString::fromLatin1(key))->isEnabled());
        QCOMPARE(w.modeButton(QStringLiteral("dsd8"))->text(), QStringLiteral("疑似DSD x8"));

        // The switches reach the file.
        QVERIFY(withSettingsDialog(w, [&](SettingsDialog &d) { d.chainBox()->click(); }));
        QVERIFY(p->chainEnabled());
        w.saveSettingsNow();
        const QByteArray saved = m_home->readFile(m_home->settingsPath());
        // Both are 0 here: the bypass was ended in the previous dialog, and the chain was switched
        // back on in this one.
        QVERIFY2(saved.contains("[dsp]\ndsp_off=0\nchain_off=0\n"), saved.constData());
        QVERIFY(!saved.contains("plan="));
    }

    void sleepTimerStopsPlaybackThenSuspends()
    {
        ToolStubs stubs;
        stubs.install(QStringLiteral("systemctl"));
        writeSettings();
        MainWindow w;
        QVERIFY(loadFolderAndWait(w, QFileInfo(m_track).absolutePath()));
        w.player()->playIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(w.player()->isPlaying(), 15000);

        QPushButton *timerBtn = buttonWithText(&w, QStringLiteral("Timer"));
        QVERIFY(timerBtn);
        chooseFromMenu(timerBtn, QStringLiteral("15分（スリープ）"));
        QCOMPARE(timerBtn->text(), QStringLiteral("15:00 スリープ"));
        // 900 seconds less one: 899 direct ticks leave 00:01 on the button. The loop never returns
        // to the event loop, so no timer event can add a tick.
        for (int i = 0; i < 15 * 60 - 1; ++i)
            w.sleepTimer()->tick();
        QCOMPARE(timerBtn->text(), QStringLiteral("00:01"));
        QVERIFY(w.player()->isPlaying());
        QVERIFY(stubs.calls().isEmpty());
        w.sleepTimer()->tick();
        // Checked with no wait after the last tick, so playback must stop within that call, while
        // the suspend command is waited for afterwards.
        QVERIFY(!w.player()->isPlaying());
        QCOMPARE(timerBtn->text(), QStringLiteral("Timer"));
        QVERIFY(stubs.waitForCalls(1));
        const QList<QStringList> expected{{QStringLiteral("systemctl"), QStringLiteral("suspend")}};
        QCOMPARE(stubs.calls(), expected);
    }

    void artistButtonOpensOnePagePerName()
    {
        LoopbackHttpServer mb;
        mb.setHandler([](const LoopbackHttpServer::Request &r) {
            // The trailing "&" ends the name, so a longer artist name starting with A does not
            // match.
            if (r.target.contains("query=artist:A&"))
                return LoopbackHttpServer::text(200, R"({"artists":[{"id":"id-a"}]})");
            if (r.target.startsWith("/ws/2/artist/id-a?"))
                return LoopbackHttpServer::text(200, kRelationsOfA);
            return LoopbackHttpServer::text(200, R"({"artists":[]})");
        });
        writeSettings("[services]\nmusicbrainz=" + mb.origin().toUtf8() + "\n");
        MainWindow w;
        QStringList opened;
        // Records each address and reports success, so no browser is started.
        w.artistInfo()->setUrlOpener([&](const QUrl &url) {
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        });
        QPushButton *artistBtn = buttonWithText(&w, QStringLiteral("アーティスト情報"));
        QVERIFY(artistBtn);
        QVERIFY(!artistBtn->isEnabled());
        // Announces a track directly, without playing one. The artist text yields two names, A and
        // B; the featured C gets no page.
        w.onTrackChanged(0, QStringLiteral("01 x.flac"), QStringLiteral("x"), QStringLiteral("A, B (feat. C)"));
        QVERIFY(artistBtn->isEnabled());
        QSignalSpy done(w.artistInfo(), &ArtistInfo::pagesOpened);
        artistBtn->click();
        QVERIFY(done.wait(20000));
        // A opens its Japanese article, and the relation on the other host is dropped. B has no
        // match on the server, so it falls back to an English Wikipedia search shown through
        // Google Translate into Japanese.
        QCOMPARE(opened, (QStringList{"https://ja.wikipedia.org/wiki/A",
                                      "https://en-m-wikipedia-org.translate.goog/w/index.php?search=B&"
                                      "_x_tr_sl=en&_x_tr_tl=ja&_x_tr_hl=ja"}));
        QVERIFY(!w.isCdMode());
    }
};

QTEST_MAIN(TestMainWindowSystem)
#include "tst_mainwindowsystem.moc"
