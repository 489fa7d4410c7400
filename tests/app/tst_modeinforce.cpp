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
#include "FolderLoadWait.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "engine/ThreadPriority.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include <QAction>
#include <QDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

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
    void init();
    void cleanup();
    void shownModeIsWhatPlays_data();
    void shownModeIsWhatPlays();
    void eachTrackOpensOnceInItsMode();
    void refusedRateFallsBackToMpv();

private:
    QPushButton *control(MainWindow &w, const char *name) const;
    void settleAndCheck(MainWindow &w, const QString &step);

    TempHome *m_home = nullptr;
    std::unique_ptr<LogCapture> m_log;
    std::shared_ptr<CaptureStore> m_store;
    QString m_folder;
    QString m_mixed;  // 96 kHz, 44.1 kHz, 96 kHz
    QList<std::vector<int32_t>> m_mixedSource;
};

void TestModeInForce::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    MainWindow::setPlayerOptions({{"ao", "null"}});
    m_store = std::make_shared<CaptureStore>();
    auto store = m_store;
    // Ten times real time: each 20 s track takes two seconds.
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 10.0, 5.0); });
    m_folder = m_home->path() + "/album";
    QDir().mkpath(m_folder);
    for (int i = 0; i < 3; ++i) {
        EngineFixtures::Track t;
        QVERIFY(EngineFixtures::make(t, m_folder, QStringLiteral("0%1 track").arg(i + 1), "flac", 44100, 16,
                                     44100 * 20, uint32_t(90 + i)));
        QFile::remove(m_folder + QStringLiteral("/0%1 track.src.wav").arg(i + 1));
    }
    m_mixed = m_home->path() + "/mixed";
    QDir().mkpath(m_mixed);
    const uint32_t rates[] = {96000, 44100, 96000};
    for (int i = 0; i < 3; ++i) {
        EngineFixtures::Track t;
        const uint64_t frames = rates[i] * 3 / 2 + 7 * uint64_t(i);
        QVERIFY(EngineFixtures::make(t, m_mixed, QStringLiteral("0%1 mixed").arg(i + 1), "flac", rates[i], 24,
                                     frames, uint32_t(70 + i)));
        QFile::remove(m_mixed + QStringLiteral("/0%1 mixed.src.wav").arg(i + 1));
        m_mixedSource << EngineFixtures::decodeAll(t);
    }
}

void TestModeInForce::cleanupTestCase()
{
    // Clearing the override also drops the factory's share of the capture store.
    PcmDeviceFactory::setOverride({});
    delete m_home;
}

// The players log by the hundred lines a second from several threads: the
// lines are kept, not printed, and the last of them are printed when a case
// fails, beneath its message instead of burying it.
void TestModeInForce::init()
{
    m_log = std::make_unique<LogCapture>();
}

void TestModeInForce::cleanup()
{
    if (QTest::currentTestFailed())
        m_log->dump(80);
    m_log.reset();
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
    // What disagrees between the window, the Player and the device; empty when
    // all agree.
    const auto disagreement = [&]() -> QString {
        const QString shown = w.currentModeKey();
        const int want = expectedRate(shown, 44100);
        const QString label = NowPlayingText::bitPerfectLabel(want, 16);
        const QString state = QStringLiteral(" shown=%1 player=%2 rate=%3 capture=%4 loudness=%5 label=%6")
                                  .arg(shown, p->soundMode())
                                  .arg(p->outputRateInForce())
                                  .arg(m_store->lastSegment().format.sampleRate)
                                  .arg(p->nativeLoudnessOn())
                                  .arg(w.bitPerfect()->label());
        if (!p->isUsingNewEngine())
            return QStringLiteral("not on the native engine") + state;
        if (p->soundMode() != shown)
            return QStringLiteral("mode") + state;
        if (p->outputRateInForce() != want || int(m_store->lastSegment().format.sampleRate) != want)
            return QStringLiteral("rate") + state;
        if (p->nativeLoudnessOn() != (shown == QLatin1String("loudness")))
            return QStringLiteral("loudness") + state;
        // The BitPerfect button shows what the device receives.
        if (w.bitPerfect()->label() != label)
            return QStringLiteral("label") + state;
        return {};
    };
    // Let the last click's reopen get under way, then wait for everything to
    // agree: how long a reopen takes depends on the machine, a disagreement
    // that lasts does not.
    QTest::qWait(400);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(!p->isPlaying() || (why = disagreement()).isEmpty(), qPrintable(step + ": " + why),
                              15000);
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
    QVERIFY(loadFolderAndWait(w, m_folder));
    QPushButton *start = control(w, "start");
    QPushButton *stop = control(w, "stop");
    QPushButton *skip = control(w, "skip");
    QVERIFY(start && stop && skip);
    const QStringList modes{QStringLiteral("pure"), QStringLiteral("hires4"), QStringLiteral("dsd8"),
                            QStringLiteral("loudness")};
    auto *rng = QRandomGenerator::global();
    const auto pause = [rng] { QTest::qWait(int(rng->bounded(300))); };
    const auto choose = [&] {
        QPushButton *b = w.modeButton(modes[int(rng->bounded(modes.size()))]);
        if (b && b->isEnabled())
            b->click();
    };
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
        if (QTest::currentTestFailed())
            return;
    }
    stop->click();
}

// A folder [96 kHz, 44.1 kHz, 96 kHz] played through the window: each track
// opens the device once, already in the mode the window then shows (pure,
// dsd8, pure), and the 96 kHz tracks reach the device whole and once: no
// reopen after the announcement replays an opening.
void TestModeInForce::eachTrackOpensOnceInItsMode()
{
    MainWindow w;
    w.resize(1200, 800);
    w.player()->setChainEnabled(false);
    QVERIFY(loadFolderAndWait(w, m_mixed));
    const int opensBefore = m_store->openCount();
    const qsizetype segmentsBefore = m_store->segments().size();
    QStringList shown;
    connect(w.player(), &Player::trackChanged, &w, [&] {
        QTimer::singleShot(0, &w, [&] { shown << w.currentModeKey(); });
    });
    control(w, "start")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.player()->isPlaying(), 20000);
    QCOMPARE(shown, (QStringList{"pure", "dsd8", "pure"}));
    QCOMPARE(m_store->openCount() - opensBefore, 3);
    const QList<CaptureStore::Segment> segments = m_store->segments().mid(segmentsBefore);
    QCOMPARE(segments.size(), 3);
    QCOMPARE(segments.at(0).format.sampleRate, 96000u);
    QCOMPARE(segments.at(1).format.sampleRate, 352800u);
    QCOMPARE(segments.at(2).format.sampleRate, 96000u);
    for (int k : {0, 2}) {
        const QByteArray &bytes = segments.at(k).bytes;
        std::vector<int32_t> got(size_t(bytes.size()) / 4);
        std::memcpy(got.data(), bytes.constData(), got.size() * 4);
        while (!got.empty() && got.back() == 0)
            got.pop_back();
        const std::vector<int32_t> &want = m_mixedSource.at(k);
        QVERIFY2(got.size() >= want.size(), qPrintable(QString::number(k)));
        // Whatever silence opens the stream, then the track once, whole.
        const auto at = std::search(got.begin(), got.end(), want.begin(), want.end());
        QVERIFY2(at != got.end(), qPrintable(QString::number(k)));
        QCOMPARE(size_t(got.end() - at), want.size());
    }
}

// A device that cannot play 352.8 kHz: the 44.1 kHz track after a 96 kHz one
// (dsd8, 352.8 kHz) plays on through mpv instead of stopping without a word.
void TestModeInForce::refusedRateFallsBackToMpv()
{
    m_store->refuseRates({352800});
    MainWindow w;
    w.resize(1200, 800);
    QVERIFY(loadFolderAndWait(w, m_mixed));
    QSignalSpy stopped(w.player(), &Player::playbackStopped);
    control(w, "start")->click();
    QVERIFY(w.player()->isUsingNewEngine());
    QTRY_COMPARE_WITH_TIMEOUT(w.player()->currentIndex(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() > 0.3, 5000);
    QVERIFY(w.player()->isPlaying());
    QVERIFY(!w.player()->isUsingNewEngine());
    QCOMPARE(w.currentModeKey(), QStringLiteral("dsd8"));
    QCOMPARE(stopped.count(), 0);
    m_store->refuseRates({});
    control(w, "stop")->click();
}

QTEST_MAIN(TestModeInForce)
#include "tst_modeinforce.moc"
