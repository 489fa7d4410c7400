// What the window shows is what plays: the real window over the native engine
// (a capture device as its card), driven through its own buttons with quick
// mode clicks and transport changes at random moments. After things settle the
// mode shown, the Player's setting, the rate the device was opened with and the
// loudness stage all agree.
#include "app/BitPerfectControl.h"
#include "app/MainWindow.h"
#include "library/NowPlayingText.h"
#include "player/Player.h"

#include "../engine/EngineFixtures.h"
#include "TempHome.h"

#include "engine/ThreadPriority.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Plays three generated tracks and clicks through five kinds of sequence, 30 rounds each, with
// random choices and pauses. After a round, settleAndCheck() compares the Player's own report with
// what the capture device recorded; the devices share one CaptureStore, whose last segment belongs
// to the newest opening. The device override has to be installed before a window is built. This
// function supplies the expected rate: a 44100 Hz track gives 352800 in dsd8, 176400 in hires4 and
// 44100 in pure or loudness, while in hires4 a source above 48000 keeps its own rate.
int expectedRate(const QString &mode, int native)
{
    if (mode == QLatin1String("dsd8"))
        return 352800;
    if (mode == QLatin1String("hires4"))
        return native <= 48000 ? 176400 : native;
    return native;
}

} // namespace

class TestModeInForce : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void shownModeIsWhatPlays_data();
    void shownModeIsWhatPlays();

private:
    QPushButton *control(MainWindow &w, const char *name) const;
    void settleAndCheck(MainWindow &w, const QString &step);

    // Owned through a plain pointer: made in initTestCase() and deleted in cleanupTestCase().
    TempHome *m_home = nullptr;
    std::shared_ptr<CaptureStore> m_store;
    QString m_folder;
};

void TestModeInForce::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    MainWindow::setPlayerOptions({{"ao", "null"}});
    m_store = std::make_shared<CaptureStore>();
    // The lambda captures this local copy and not `this`. The factory thus holds its own share of
    // the store, and all devices it makes write into the same one.
    auto store = m_store;
    // Ten times real time: each 20 s track takes two seconds.
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 10.0, 5.0); });
    m_folder = m_home->path() + "/album";
    QDir().mkpath(m_folder);
    for (int i = 0; i < 3; ++i) {
        EngineFixtures::Track t;
        QVERIFY(EngineFixtures::make(t, m_folder, QStringLiteral("0%1 track").arg(i + 1), "flac", 44100, 16,
                                     44100 * 20, uint32_t(90 + i)));
        // Removes the source WAV beside each FLAC, so that the folder holds just the three tracks
        // when it is loaded.
        QFile::remove(m_folder + QStringLiteral("/0%1 track.src.wav").arg(i + 1));
    }
}

void TestModeInForce::cleanupTestCase()
{
    // Clearing the override also drops the factory's share of the capture store.
    PcmDeviceFactory::setOverride({});
    delete m_home;
}

QPushButton *TestModeInForce::control(MainWindow &w, const char *name) const
{
    // Found by the "control" property and not by the visible text; null when no button carries
    // that name.
    for (auto *b : w.findChildren<QPushButton *>())
        if (b->property("control").toString() == QLatin1String(name))
            return b;
    return nullptr;
}

void TestModeInForce::settleAndCheck(MainWindow &w, const QString &step)
{
    Player *p = w.player();
    // Settled: the announcement is back and no reopen is pending.
    QTest::qWait(400);
    // When playback is not running there is no rate or mode in force to compare, so the round ends
    // here without a check.
    if (!p->isPlaying())
        return;
    const QString shown = w.currentModeKey();
    // Clicks and pauses are random, so a failing round cannot simply be repeated; the message
    // carries all compared values along with the step.
    const QString why = step + QStringLiteral(" shown=%1 player=%2 rate=%3 capture=%4 loudness=%5")
                                   .arg(shown, p->soundMode())
                                   .arg(p->outputRateInForce())
                                   .arg(m_store->lastSegment().format.sampleRate)
                                   .arg(p->nativeLoudnessOn());
    QVERIFY2(p->isUsingNewEngine(), qPrintable(why));
    QVERIFY2(p->soundMode() == shown, qPrintable(why));
    QVERIFY2(p->outputRateInForce() == expectedRate(shown, 44100), qPrintable(why));
    // Taken from the device side, so it does not depend on the Player's own account of the rate
    // checked just above.
    QVERIFY2(int(m_store->lastSegment().format.sampleRate) == expectedRate(shown, 44100), qPrintable(why));
    // Pure and loudness both run at 44100 here, so the rate cannot tell them apart; the state of
    // the loudness stage does.
    QVERIFY2(p->nativeLoudnessOn() == (shown == QLatin1String("loudness")), qPrintable(why));
    // The BitPerfect button shows what the device receives.
    const QString label = NowPlayingText::bitPerfectLabel(expectedRate(shown, 44100), 16);
    QVERIFY2(w.bitPerfect()->label() == label, qPrintable(why + " label=" + w.bitPerfect()->label()));
}

void TestModeInForce::shownModeIsWhatPlays_data()
{
    // The strings select a branch in the test. "choose-next" is the one not compared by name: it
    // is the final else, so a new row without its own branch would run as that sequence.
    QTest::addColumn<QString>("sequence");
    QTest::newRow("stop, choose, play") << "stop-choose-play";
    QTest::newRow("choose while announced") << "play-choose";
    QTest::newRow("choose in the first second") << "play-wait-choose";
    QTest::newRow("next right after a click") << "choose-next";
    QTest::newRow("manual BitPerfect rate, then a click") << "rate-choose";
}

void TestModeInForce::shownModeIsWhatPlays()
{
    QFETCH(QString, sequence);
    MainWindow w;
    w.resize(1200, 800);
    w.loadFolder(m_folder);
    QPushButton *start = control(w, "start");
    QPushButton *stop = control(w, "stop");
    QPushButton *skip = control(w, "skip");
    QVERIFY(start && stop && skip);
    const QStringList modes{QStringLiteral("pure"), QStringLiteral("hires4"), QStringLiteral("dsd8"),
                            QStringLiteral("loudness")};
    auto *rng = QRandomGenerator::global();
    const auto pause = [rng] { QTest::qWait(int(rng->bounded(300))); };
    const auto choose = [&] {
        // May pick the mode already in force, which then counts as a repeated click. A disabled
        // button is left alone.
        QPushButton *b = w.modeButton(modes[int(rng->bounded(modes.size()))]);
        if (b && b->isEnabled())
            b->click();
    };
    // The rate and skip sequences do not press start in their rounds, so playback has to be
    // running before the loop.
    start->click();
    for (int round = 0; round < 30; ++round) {
        const QString step = QStringLiteral("%1 #%2").arg(sequence).arg(round);
        if (sequence == QLatin1String("stop-choose-play")) {
            stop->click();
            pause();
            choose();
            pause();
            start->click();
        } else if (sequence == QLatin1String("play-choose")) {
            stop->click();
            start->click();
            choose();
        } else if (sequence == QLatin1String("play-wait-choose")) {
            stop->click();
            start->click();
            QTest::qWait(int(rng->bounded(1000)));
            choose();
        } else if (sequence == QLatin1String("rate-choose")) {
            const QList<QAction *> rates = w.bitPerfect()->rateActions();
            // Triggered directly, without opening the menu. If a mode button is clicked
            // afterwards, its rate has to replace the one set by hand.
            rates[int(rng->bounded(rates.size()))]->trigger();
            pause();
            choose();
        } else {
            choose();
            pause();
            skip->click();
        }
        pause();
        settleAndCheck(w, step);
        // A failed QVERIFY2 in settleAndCheck() returns from that function alone, so the loop has
        // to ask for the result and stop itself.
        if (QTest::currentTestFailed())
            return;
    }
    stop->click();
}

QTEST_MAIN(TestModeInForce)
#include "tst_modeinforce.moc"
