// The Player on the native engine, end to end: real decoders, the real engine,
// pump and exclusive output, over the capture device at real time (the Player's
// position clock is the wall clock), libmpv with the null output beside it.
#include "player/Player.h"

#include "../engine/EngineFixtures.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "engine/dsp/NativeDsp.h"
#include "engine/dsp/PcmConvert.h"
#include "engine/dsp/PolyphaseResampler.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"
#include "engine/ThreadPriority.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <mutex>

using namespace EngineFixtures;

namespace {

// The log of the system under test, kept for the whole test case.
LogCapture *g_log = nullptr;

QStringList logLines(const QString &needle)
{
    return g_log->containing(needle);
}

} // namespace

class TestPlayerNewEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void gaplessFolderBitExact();
    void gaplessAlbumAnyLengths_data();
    void gaplessAlbumAnyLengths();
    void shortFirstTrackKeepsItsOwnLength();
    void shuffleReopenKeepsTheOrder_data();
    void shuffleReopenKeepsTheOrder();
    void repeatAllSwitchedOnDuringLastTrack();
    void failedReopenOnSeekEndsLikeTrackEnd();
    void seekUnderRepeatOneActsOnTheHeardCopy();
    void lostDeviceStopsPlayback();
    void shortMonoTrackInTheChain_data();
    void shortMonoTrackInTheChain();
    void rateChangeEndsThroughNext();
    void actWithTheEnd_data();
    void actWithTheEnd();
    void pauseResumeLosesNothing();
    void seekInsideSecondTrackOfChain();
    void seekWhileEngineAlreadyOnNextTrack();
    void reloadWhilePausedStaysPaused();
    void refusedDeviceFallsBackToMpv_data();
    void refusedDeviceFallsBackToMpv();
    void actBeforeTheSwapIsSeen_data();
    void actBeforeTheSwapIsSeen();
    void resumeOnADeviceThatWillNotStart_data();
    void resumeOnADeviceThatWillNotStart();

private:
    std::unique_ptr<Player> makePlayer();
    QString folder(const QString &name, const QList<Track> &tracks);

    TempHome *m_home = nullptr;
    std::shared_ptr<CaptureStore> m_store;
    QString m_oldCwd;
    QList<Track> m_mixed;  // five 44.1 kHz tracks: FLAC, WAV, AIFF, WavPack, FLAC
    Track m_rate44, m_rate96, m_long, m_a, m_b, m_c, m_d, m_tiny;
    // Tracks of 1 frame, 20 ms, 0.1 s, 2 s and 30 s, FLAC/WAV/AIFF/WavPack,
    // 16 and 24 bits, with the samples they were made from.
    QList<Track> m_album;
    QList<std::vector<int32_t>> m_albumSource;
};

void TestPlayerNewEngine::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    g_log = new LogCapture;
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    m_oldCwd = QDir::currentPath();
    QDir::setCurrent(m_home->path());
    const QString src = m_home->path() + "/src";
    QDir().mkpath(src);
    const struct {
        const char *name, *ext;
        uint32_t bits;
        uint64_t frames;
    } layout[] = {{"01", "flac", 16, 79381}, {"02", "wav", 24, 70001}, {"03", "aiff", 16, 74117},
                {"04", "wv", 24, 68903}, {"05", "flac", 16, 61249}};
    uint32_t seed = 11;
    for (const auto &s : layout) {
        Track t;
        QVERIFY2(make(t, src, s.name, s.ext, 44100, s.bits, s.frames, seed++), s.name);
        m_mixed << t;
    }
    QVERIFY(make(m_rate44, src, "r44", "wav", 44100, 16, 22111, 31));
    QVERIFY(make(m_rate96, src, "r96", "flac", 96000, 24, 48013, 32));
    QVERIFY(make(m_long, src, "long", "flac", 44100, 16, 44100 * 3 + 77, 33));
    QVERIFY(make(m_a, src, "a", "wav", 44100, 16, 44100 * 2 + 5, 34));
    QVERIFY(make(m_b, src, "b", "wav", 44100, 16, 44100 * 2 + 9, 35));
    QVERIFY(make(m_c, src, "c", "wav", 44100, 16, 44100 * 2 + 13, 36));
    QVERIFY(make(m_d, src, "d", "wav", 44100, 16, 44100 * 2 + 17, 37));
    QVERIFY(make(m_tiny, src, "tiny", "wav", 44100, 16, 441, 38));  // 10 ms
    const struct {
        const char *name, *ext;
        uint32_t bits;
        uint64_t frames;
    } album[] = {{"one-frame", "flac", 16, 1}, {"20ms", "wav", 24, 882}, {"100ms", "aiff", 16, 4410},
                 {"2s", "wv", 24, 88200}, {"30s", "flac", 24, 44100 * 30}};
    uint32_t albumSeed = 51;
    for (const auto &s : album) {
        Track t;
        QVERIFY2(make(t, src, s.name, s.ext, 44100, s.bits, s.frames, albumSeed), s.name);
        // The source samples, left-justified as every decoder delivers them.
        auto pcm = signal(s.frames, s.bits, albumSeed++);
        for (int32_t &v : pcm)
            v = int32_t(uint32_t(v) << (32 - s.bits));
        m_album << t;
        m_albumSource << pcm;
    }
}

void TestPlayerNewEngine::cleanupTestCase()
{
    PcmDeviceFactory::setOverride({});
    QDir::setCurrent(m_oldCwd);
    delete m_home;
    delete g_log;
    g_log = nullptr;
}

void TestPlayerNewEngine::init()
{
    g_log->clear();
    m_store = std::make_shared<CaptureStore>();
    auto store = m_store;
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 1.0, 2.0); });
}

void TestPlayerNewEngine::cleanup()
{
    if (QTest::currentTestFailed())
        g_log->dump();
    PcmDeviceFactory::setOverride({});
}

std::unique_ptr<Player> TestPlayerNewEngine::makePlayer()
{
    auto p = std::make_unique<Player>();
    p->setExtraMpvOptions({{"ao", "null"}});
    if (!p->init())
        return nullptr;
    return p;
}

// A folder holding copies of `tracks` named so that they sort in the given order.
QString TestPlayerNewEngine::folder(const QString &name, const QList<Track> &tracks)
{
    const QString dir = m_home->path() + "/" + name;
    QDir().mkpath(dir);
    for (int i = 0; i < tracks.size(); ++i)
        QFile::copy(tracks[i].path, QStringLiteral("%1/%2 %3.%4").arg(dir).arg(i + 1, 2, 10, QChar('0'))
                                        .arg(QFileInfo(tracks[i].path).baseName(), tracks[i].ext));
    return dir;
}

void TestPlayerNewEngine::gaplessFolderBitExact()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("mixed", m_mixed));
    QCOMPARE(player->playlistCount(), 5);
    // The first file after start-up gets a ring of 2,097,152 frames (47 s),
    // longer than this whole folder; from the second file on the ring is sized
    // from the device (512 periods), as in normal listening.
    player->playIndex(0);
    player->stop();
    g_log->clear();
    const int opensBefore = m_store->openCount();
    QSignalSpy changed(player.get(), &Player::trackChanged);

    QElapsedTimer clock;
    clock.start();
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QList<qint64> indexTimes{0};
    double boundary = 0;
    QList<qint64> boundaries{0};
    for (const Track &t : std::as_const(m_mixed)) {
        boundary += double(t.frames) / 44100.0;
        boundaries << qint64(boundary * 1000);
    }
    while (clock.elapsed() < boundaries.last() + 3000 && logLines("FALLBACK REOPEN PATH").isEmpty()) {
        QTest::qWait(5);
        if (player->currentIndex() != indexTimes.size() - 1 && player->currentIndex() == indexTimes.size())
            indexTimes << clock.elapsed();
    }
    QVERIFY(!logLines("FALLBACK REOPEN PATH").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("新エンジンEOF → next()").isEmpty(), 5000);
    player->stop();

    // Every boundary was a swap, followed by the index within a tick.
    QCOMPARE(logLines("[PcmDualEngine] GAPLESS SWAP").size(), 4);
    QCOMPARE(logLines("TRANSITION DETECTED").size(), 4);
    QCOMPARE(logLines("CHAIN APPEND").size(), 4);
    QCOMPARE(logLines("ARMED: nextTargetRate= 44100").size(), 4);
    QCOMPARE(logLines("CANCEL").size(), 0);
    QCOMPARE(logLines("FALLBACK REOPEN PATH").size(), 1);  // only the end of the playlist
    QCOMPARE(indexTimes.size(), 5);
    // The index moves at each boundary, never before it. How soon after is a
    // matter of the machine's load (the figure is printed); the bound only
    // catches an index that waits for a later event, such as the next track's
    // end.
    qint64 worst = 0;
    for (int i = 1; i < 5; ++i) {
        const qint64 late = indexTimes[i] - boundaries[i];
        worst = std::max(worst, std::abs(late));
        QVERIFY2(late > -50 && late < 1500, qPrintable(QStringLiteral("boundary %1 off by %2 ms").arg(i).arg(late)));
    }
    fprintf(stderr, "index followed the boundaries within %lld ms\n", static_cast<long long>(worst));
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{0, 1, 2, 3, 4}));
    // One device open for the whole chain: no track was reopened.
    QCOMPARE(m_store->openCount(), opensBefore + 1);

    std::vector<int32_t> want;
    for (const Track &t : std::as_const(m_mixed)) {
        const auto pcm = decodeAll(t);
        want.insert(want.end(), pcm.begin(), pcm.end());
    }
    const auto got = samplesOf(m_store->lastSegment().bytes);
    QVERIFY(withoutSilence(got) == want);
    const auto tail = std::find_end(got.begin(), got.end(), want.end() - 2, want.end());
    QVERIFY(std::all_of(tail + 2, got.end(), [](int32_t s) { return s == 0; }));
    QTRY_VERIFY(QFile::exists(m_home->statePath() + "/wasapi_diag_v9.csv"));
}

void TestPlayerNewEngine::gaplessAlbumAnyLengths_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("pure, DSP bypass") << "pure";
    QTest::newRow("dsd8") << "dsd8";
}

// Right after start-up, an album whose tracks last from one frame to 30 s
// plays as one stream: every boundary a swap, every track shown in turn, the
// device opened once and released at the end.
void TestPlayerNewEngine::gaplessAlbumAnyLengths()
{
    QFETCH(QString, mode);
    const bool dsd8 = mode == "dsd8";
    auto store = m_store;
    // Six times real time: the album takes about six seconds.
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 6.0, 5.0); });
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode(mode, false, false, QString());
    player->setChainEnabled(false);
    player->setDspOff(!dsd8);
    player->setFolder(folder("album-" + mode, m_album));
    QCOMPARE(player->playlistCount(), 5);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QList<int> visited;
    QElapsedTimer clock;
    clock.start();
    while (player->isPlaying() && clock.elapsed() < 120000) {
        const int i = player->currentIndex();
        if (visited.isEmpty() || visited.last() != i)
            visited << i;
        QTest::qWait(2);
    }
    QVERIFY(!player->isPlaying());  // the end of the playlist stops playback
    QCOMPARE(visited, (QList<int>{0, 1, 2, 3, 4}));
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{0, 1, 2, 3, 4}));
    const QString target = dsd8 ? "352800" : "44100";
    QCOMPARE(logLines("ARMED: nextTargetRate= " + target).size(), 4);
    QCOMPARE(logLines("[PcmDualEngine] GAPLESS SWAP").size(), 4);
    QCOMPARE(logLines("TRANSITION DETECTED").size(), 4);
    QCOMPARE(logLines("CANCEL").size(), 0);
    QCOMPARE(logLines("FALLBACK REOPEN PATH").size(), 1);  // only the end of the playlist
    QCOMPARE(logLines("[Player] 再生リストの終わり → 停止").size(), 1);
    QCOMPARE(m_store->openCount(), 1);
    QCOMPARE(m_store->closeCount(), 1);  // the card is free again

    std::vector<int32_t> want;
    for (int i = 0; i < m_album.size(); ++i) {
        std::vector<int32_t> pcm = m_albumSource[i];
        if (dsd8) {
            // Each track through a resampler of its own, then the pump's float
            // round trip and a DSP with every stage off.
            PolyphaseResampler r;
            r.prepare(44100, 352800);
            const size_t cap = size_t(4096.0 / r.step()) + 64;
            std::vector<int32_t> out, block(cap * 2);
            for (size_t at = 0; at < pcm.size(); at += 4096 * 2) {
                const size_t frames = std::min<size_t>(4096, (pcm.size() - at) / 2);
                const size_t n = r.process(pcm.data() + at, frames, block.data(), cap);
                out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
            }
            const size_t n = r.flush(block.data(), cap);
            out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
            std::vector<float> f(out.size());
            PcmConvert::toUnitFloats(out.data(), f.data(), out.size());
            NativeDsp dsp;
            dsp.configure(352800);
            dsp.process(f.data(), f.size() / 2);
            PcmConvert::fromUnitFloats(f.data(), out.data(), out.size());
            pcm = out;
        }
        want.insert(want.end(), pcm.begin(), pcm.end());
    }
    const CaptureStore::Segment seg = m_store->lastSegment();
    QCOMPARE(seg.format.sampleRate, dsd8 ? 352800u : 44100u);
    const auto got = withoutSilence(samplesOf(seg.bytes));
    want = withoutSilence(want);
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    QVERIFY2(diff.first == got.end() && diff.second == want.end(),
             qPrintable(QStringLiteral("first difference at frame %1 of %2 (want %3)")
                            .arg((diff.first - got.begin()) / 2).arg(got.size() / 2).arg(want.size() / 2)));
}

void TestPlayerNewEngine::shortFirstTrackKeepsItsOwnLength()
{
    // The decode thread swaps past a 10 ms first track at once: what the
    // Player shows must still be that track's length, never the next one's.
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("short-first", {m_tiny, m_a}));
    for (int run = 0; run < 10; ++run) {
        QSignalSpy changed(player.get(), &Player::trackChanged);
        player->playIndex(0);
        QVERIFY(player->isUsingNewEngine());
        QCOMPARE(player->duration(), 441 / 44100.0);
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(changed.first().at(0).toInt(), 0);
        player->stop();
    }
}

void TestPlayerNewEngine::shuffleReopenKeepsTheOrder_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("seek") << "seek";
    QTest::newRow("next") << "next";
    QTest::newRow("sound mode") << "mode";
}

// The engine decodes the second track of the shuffle order while the first is
// still heard (the ring is longer than a 2 s track). Reopening the shown track
// must not skip the one after it.
void TestPlayerNewEngine::shuffleReopenKeepsTheOrder()
{
    QFETCH(QString, action);
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(action != "mode");
    player->setFolder(folder("shuffle-" + action, {m_a, m_b, m_c, m_d}));
    player->setShuffleMode(1);
    const QList<int> order = player->shuffleOrder();
    QCOMPARE(order.size(), 4);
    player->playIndex(order[0]);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("TRANSITION DETECTED").isEmpty(), 10000);
    QCOMPARE(player->currentIndex(), order[0]);
    QCOMPARE(player->shufflePosition(), 0);
    if (action == "seek") {
        player->seek(0.5);
        QCOMPARE(player->currentIndex(), order[0]);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentIndex() != order[0], 10000);
    } else if (action == "next") {
        player->next();
    } else {
        player->setSoundMode("hires4", false, false, QString());  // 176.4 kHz: a reopen
        QCOMPARE(player->currentIndex(), order[0]);
        QTRY_VERIFY_WITH_TIMEOUT(player->currentIndex() != order[0], 10000);
    }
    QCOMPARE(player->currentIndex(), order[1]);
    QCOMPARE(player->shufflePosition(), 1);
    player->stop();
}

void TestPlayerNewEngine::repeatAllSwitchedOnDuringLastTrack()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    const QString dir = folder("wrap", {m_a, m_b});
    player->setFolder(dir);
    player->playIndex(1);  // the last track: nothing follows
    QCOMPARE(logLines("ARMED").size(), 0);
    QTest::qWait(200);
    player->setRepeatMode(2);  // now the first track follows it
    QVERIFY(!logLines("ARMED").isEmpty());
    QVERIFY(logLines("ARMED").first().contains("01 a.wav"));
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 0, 10000);
    QCOMPARE(logLines("FALLBACK REOPEN PATH").size(), 0);  // the wrap was a swap
    QCOMPARE(logLines("[PcmDualEngine] GAPLESS SWAP").size(), 1);
    player->setRepeatMode(0);
    player->stop();
}

void TestPlayerNewEngine::failedReopenOnSeekEndsLikeTrackEnd()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    const QString dir = folder("vanish", {m_a, m_b});
    player->setFolder(dir);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("TRANSITION DETECTED").isEmpty(), 10000);
    QCOMPARE(player->currentIndex(), 0);
    QVERIFY(QFile::remove(player->pathAt(0)));  // the shown file is gone
    player->seek(0.5);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("[Player] シーク: 再オープンできません").isEmpty(), 5000);
    // Not left "playing" with nothing to play: the next track plays.
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 5000);
    QVERIFY(player->isPlaying());
    QVERIFY(player->isUsingNewEngine());
    player->stop();
}

void TestPlayerNewEngine::seekUnderRepeatOneActsOnTheHeardCopy()
{
    // Under repeat one the engine decodes the next copy of the same file while
    // this one is heard: the index is the same, the lane is not.
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("repeat-one", {m_a}));
    player->setRepeatMode(1);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("TRANSITION DETECTED").isEmpty(), 10000);
    const int opens = m_store->openCount();
    player->seek(0.5);
    QCOMPARE(m_store->openCount(), opens + 1);  // the heard copy was reopened
    QVERIFY(player->position() >= 0.5 && player->position() < 1.0);
    QCOMPARE(player->currentIndex(), 0);
    player->setRepeatMode(0);
    player->stop();
}

void TestPlayerNewEngine::lostDeviceStopsPlayback()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("lost", {m_long}));
    QSignalSpy stopped(player.get(), &Player::playbackStopped);
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0.2, 10000);
    m_store->breakDevice(true);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QVERIFY(!stopped.isEmpty());
    QCOMPARE(logLines("[Player] 出力デバイスが失われました").size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(m_store->closeCount(), 1);
}

void TestPlayerNewEngine::shortMonoTrackInTheChain_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("frames");
    QTest::newRow("pure, 2000 frames") << "pure" << 2000;
    QTest::newRow("dsd8, 3000 frames") << "dsd8" << 3000;
    QTest::newRow("dsd8, 4097 frames") << "dsd8" << 4097;
}

// A short mono track between two stereo ones: the native engine declines it
// (the chain ends there), mpv plays it, and the album goes on to its end.
void TestPlayerNewEngine::shortMonoTrackInTheChain()
{
    QFETCH(QString, mode);
    QFETCH(int, frames);
    const QString dir = m_home->path() + QStringLiteral("/mono-%1-%2").arg(mode).arg(frames);
    QDir().mkpath(dir);
    QFile::copy(m_tiny.path, dir + "/01 a.wav");
    QVERIFY(writeFile(dir + "/02 mono.wav", monoWav(44100, uint64_t(frames))));
    QFile::copy(m_tiny.path, dir + "/03 c.wav");
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode(mode, false, false, QString());
    player->setFolder(dir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{0, 1, 2}));
    QCOMPARE(logLines("[Player] 再生リストの終わり → 停止").size(), 1);
    QCOMPARE(logLines("[Player] 再生できません").size(), 0);
}

void TestPlayerNewEngine::rateChangeEndsThroughNext()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("rates", {m_rate44, m_rate96}));
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QCOMPARE(logLines("CANCEL: nextTargetRate= 96000 currentOutputSr= 44100").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_store->segments().size(), 2, 10000);
    QCOMPARE(logLines("[Gapless] FALLBACK REOPEN PATH: checkNewEngineEof fired next() (gapless was NOT consumed "
                      "for this boundary)").size(), 1);
    QCOMPARE(logLines("[Player] 新エンジンEOF → next()").size(), 1);
    QVERIFY(!logLines("[PcmDualEngine] TRUE EOF (no next decoder armed at this moment)").isEmpty());
    QCOMPARE(player->currentIndex(), 1);
    QVERIFY(player->isUsingNewEngine());
    const auto segments = m_store->segments();
    QCOMPARE(segments[1].format.sampleRate, 96000u);
    // The first track was heard to its last sample before the device reopened.
    QVERIFY(withoutSilence(samplesOf(segments[0].bytes)) == decodeAll(m_rate44));
    QTRY_VERIFY_WITH_TIMEOUT(logLines("[Player] 新エンジンEOF → next()").size() == 2, 10000);
    player->stop();
    QVERIFY(withoutSilence(samplesOf(m_store->lastSegment().bytes)) == decodeAll(m_rate96));
}

void TestPlayerNewEngine::actWithTheEnd_data()
{
    QTest::addColumn<QString>("act");
    QTest::newRow("pause") << QStringLiteral("pause");
    QTest::newRow("stop") << QStringLiteral("stop");
    QTest::newRow("the first track again") << QStringLiteral("first");
}

void TestPlayerNewEngine::actWithTheEnd()
{
    // The listener acts just as a track's end is found (the act already waits
    // in the event queue when the Player turns the end into next): the act
    // wins. A pause keeps the end, so resume goes on to the next track.
    QFETCH(QString, act);
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("rates", {m_rate44, m_rate96}));
    Player *p = player.get();
    g_log->reactOnce(QStringLiteral("[Gapless] FALLBACK REOPEN PATH"), [p, act] {
        QMetaObject::invokeMethod(p, [p, act] {
            if (act == QLatin1String("pause"))
                p->pause();
            else if (act == QLatin1String("stop"))
                p->stop();
            else
                p->playIndex(0);
        }, Qt::QueuedConnection);
    });
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("[Gapless] FALLBACK REOPEN PATH").isEmpty(), 10000);
    QTest::qWait(300);
    QCOMPARE(player->currentIndex(), 0);  // no next in any case
    QVERIFY(logLines("[Player] 新エンジンEOF → next()").isEmpty());
    if (act == QLatin1String("pause")) {
        QVERIFY(player->isPaused());
        player->resume();
        QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 5000);
        QVERIFY(player->isPlaying());
    } else if (act == QLatin1String("stop")) {
        QVERIFY(!player->isPlaying() && !player->isPaused());
    } else {
        QVERIFY(player->isPlaying());
    }
    player->stop();
}

void TestPlayerNewEngine::pauseResumeLosesNothing()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("long", {m_long}));
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QTest::qWait(800);
    player->pause();
    const double atPause = player->position();
    const int bytesAtPause = int(m_store->lastSegment().bytes.size());
    QTest::qWait(1500);
    QCOMPARE(player->position(), atPause);  // the paused time does not count
    QCOMPARE(int(m_store->lastSegment().bytes.size()), bytesAtPause);
    player->resume();
    QVERIFY(player->position() - atPause < 0.5);  // goes on from where it paused
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("新エンジンEOF → next()").isEmpty(), 10000);
    player->stop();
    QVERIFY(withoutSilence(samplesOf(m_store->lastSegment().bytes)) == decodeAll(m_long));
}

void TestPlayerNewEngine::seekInsideSecondTrackOfChain()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("chain", {m_a, m_b}));
    player->playIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 10000);
    QTest::qWait(300);
    player->seek(0.5);
    QCOMPARE(player->currentIndex(), 1);
    const double pos = player->position();
    QVERIFY2(pos >= 0.5 && pos < 1.0, qPrintable(QString::number(pos)));  // from the seek target on
    QTest::qWait(200);
    QVERIFY(player->position() >= 0.65);
    QCOMPARE(player->duration(), double(m_b.frames) / 44100.0);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("新エンジンEOF → next()").isEmpty(), 10000);
    player->stop();
    // What played: all of a, a whole-period piece of b from its start, then b
    // from 0.5 s to its end. Nothing else, nothing torn.
    const auto a = decodeAll(m_a), b = decodeAll(m_b);
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    const size_t rest = b.size() - 22050 * 2;
    QVERIFY(got.size() >= a.size() + rest);
    const size_t head = got.size() - a.size() - rest;
    QVERIFY(head < b.size());
    QVERIFY(std::equal(a.begin(), a.end(), got.begin()));
    QVERIFY(std::equal(got.begin() + long(a.size()), got.begin() + long(a.size() + head), b.begin()));
    QVERIFY(std::equal(got.begin() + long(a.size() + head), got.end(), b.begin() + 22050 * 2));
}

void TestPlayerNewEngine::seekWhileEngineAlreadyOnNextTrack()
{
    // The first file gets the start-up ring (47 s): the engine swaps to the
    // second track at once, while the first is still what is heard. A seek
    // then must act on the first track, the one shown.
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("ahead", {m_a, m_b}));
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("TRANSITION DETECTED").isEmpty(), 5000);
    QTest::qWait(200);
    QCOMPARE(player->currentIndex(), 0);
    player->seek(0.5);
    QCOMPARE(player->currentIndex(), 0);
    QVERIFY(player->position() >= 0.5 && player->position() < 1.0);  // from the seek target on
    QCOMPARE(player->duration(), double(m_a.frames) / 44100.0);
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!logLines("新エンジンEOF → next()").isEmpty(), 10000);
    player->stop();
    // Heard: a piece of a from its start, a from 0.5 s to its end, then all of
    // b without a gap.
    const auto a = decodeAll(m_a), b = decodeAll(m_b);
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    const size_t rest = a.size() - 22050 * 2 + b.size();
    QVERIFY(got.size() >= rest);
    const size_t head = got.size() - rest;
    QVERIFY(head < a.size());
    QVERIFY(std::equal(got.begin(), got.begin() + long(head), a.begin()));
    QVERIFY(std::equal(a.begin() + 22050 * 2, a.end(), got.begin() + long(head)));
    QVERIFY(std::equal(b.begin(), b.end(), got.end() - long(b.size())));
}

void TestPlayerNewEngine::reloadWhilePausedStaysPaused()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(false);
    player->setFolder(folder("reload", {m_long}));
    player->playIndex(0);
    QTest::qWait(700);
    player->pause();
    const double atPause = player->position();
    QSignalSpy paused(player.get(), &Player::playbackPaused);
    player->setSoundMode("hires4", false, false, QString());  // 176.4 kHz now: a reload
    QVERIFY(player->isPaused());
    QVERIFY(player->isUsingNewEngine());
    QCOMPARE(paused.size(), 1);
    QVERIFY(std::abs(player->position() - atPause) < 0.01);
    QTRY_COMPARE_WITH_TIMEOUT(m_store->segments().size(), 2, 5000);
    QCOMPARE(m_store->lastSegment().format.sampleRate, 176400u);
    QTest::qWait(300);
    QVERIFY(std::abs(player->position() - atPause) < 0.01);
    player->resume();
    QTest::qWait(300);
    QVERIFY(player->position() > atPause + 0.15);
    player->stop();
}

void TestPlayerNewEngine::refusedDeviceFallsBackToMpv_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("native");
    QTest::addColumn<int>("opens");
    QTest::newRow("four refusals") << QList<int>{2, 2, 2, 2} << false << 4;
    QTest::newRow("fourth attempt opens") << QList<int>{3, 5, 3, 0} << true << 4;
    // No such device: nothing to wait for, mpv at once.
    QTest::newRow("no device") << QList<int>{1} << false << 1;
}

void TestPlayerNewEngine::refusedDeviceFallsBackToMpv()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, native);
    QFETCH(int, opens);
    m_store->queueOpenResults(QList<int32_t>(codes.begin(), codes.end()));
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setFolder(folder(native ? "refuse-ok" : "refuse", {m_rate44}));
    player->playIndex(0);
    QCOMPARE(m_store->openCount(), opens);
    QCOMPARE(player->isUsingNewEngine(), native);
    QVERIFY(player->isPlaying());
    player->stop();
    if (!native && opens == 4) {
        // A format the device refused is not asked again while the program runs.
        player->playIndex(0);
        QCOMPARE(m_store->openCount(), 4);
        QVERIFY(!player->isUsingNewEngine());
        QVERIFY(player->isPlaying());
        player->stop();
    }
}

void TestPlayerNewEngine::actBeforeTheSwapIsSeen_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("seek") << "seek";
    QTest::newRow("repeat one") << "repeat";
    QTest::newRow("shuffle") << "shuffle";
}

// The decode thread takes the next track about one ring ahead of the audible
// end; the Player learns of it at its next look. An act of the listener in
// between, with no event processed, acts on the track heard: a seek moves the
// first track (the second still plays whole after it), a change of repeat or
// shuffle goes on from the second track without losing it.
void TestPlayerNewEngine::actBeforeTheSwapIsSeen()
{
    QFETCH(QString, action);
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("unseen-" + action, {m_a, m_b, m_c}));
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    // The first file gets the start-up ring: the swap to b comes at once.
    // Waiting without an event loop leaves it unseen by the Player.
    QElapsedTimer clock;
    clock.start();
    while (logLines("[PcmDualEngine] GAPLESS SWAP").isEmpty() && clock.elapsed() < 10000)
        QThread::msleep(1);
    QVERIFY(!logLines("[PcmDualEngine] GAPLESS SWAP").isEmpty());
    QVERIFY(logLines("TRANSITION DETECTED").isEmpty());
    if (action == "seek") {
        player->seek(0.5);
        QCOMPARE(player->currentIndex(), 0);
        QVERIFY(player->position() >= 0.5 && player->position() < 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 2, 10000);
        player->stop();
        // Heard: a from 0.5 s to its end, then all of b without a gap.
        const auto a = decodeAll(m_a), b = decodeAll(m_b);
        const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
        const std::vector<int32_t> tail(a.begin() + 22050 * 2, a.end());
        const auto at = std::search(got.begin(), got.end(), tail.begin(), tail.end());
        QVERIFY(at != got.end());
        QVERIFY(size_t(got.end() - at) >= tail.size() + b.size());
        QVERIFY(std::equal(b.begin(), b.end(), at + long(tail.size())));
        return;
    }
    if (action == "repeat")
        player->setRepeatMode(1);
    else
        player->setShuffleMode(1);
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 10000);
    QTest::qWait(300);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced.mid(0, 2), (QList<int>{0, 1}));
    QVERIFY2(!announced.contains(-1), qPrintable(QString::number(announced.size())));
    if (action == "repeat") {
        // b again and again: it never leaves index 1.
        QTest::qWait(2500);
        QCOMPARE(player->currentIndex(), 1);
        QVERIFY(player->isPlaying());
    }
    player->stop();
}

void TestPlayerNewEngine::resumeOnADeviceThatWillNotStart_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("native");
    // The device is back by the time the track is opened again.
    QTest::newRow("the device comes back") << 1 << true;
    // No device at all: mpv takes the track where it was.
    QTest::newRow("no device any more") << 1000 << false;
}

// A device gone during a pause does not leave the window "playing" with a
// frozen position: the track goes on from where it was paused.
void TestPlayerNewEngine::resumeOnADeviceThatWillNotStart()
{
    QFETCH(int, failures);
    QFETCH(bool, native);
    auto player = makePlayer();
    QVERIFY(player);
    player->setSoundMode("pure", false, false, QString());
    player->setDspOff(true);
    player->setFolder(folder("gone-" + QString::number(failures), {m_long}));
    player->playIndex(0);
    QTest::qWait(600);
    player->pause();
    const double atPause = player->position();
    QVERIFY(atPause > 0.2);
    m_store->failNextStarts(failures);
    player->resume();
    QVERIFY(player->isPlaying());
    QCOMPARE(player->isUsingNewEngine(), native);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > atPause + 0.4, 5000);
    QVERIFY(player->position() < atPause + 2.0);  // from where it was, not from the start
    QCOMPARE(player->currentIndex(), 0);
    QVERIFY(m_store->failedStarts() >= 1);
    m_store->failNextStarts(0);
    player->stop();
}

QTEST_MAIN(TestPlayerNewEngine)
#include "tst_playernewengine.moc"
