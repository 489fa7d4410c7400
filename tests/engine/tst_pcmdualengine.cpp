// The dual engine and the output pump with real decoders, the real resampler
// and the exclusive output over the test capture device.
#include "EngineFixtures.h"
#include "LogCapture.h"

#include "engine/output/CapturePcmDevice.h"
#include "engine/dsp/PcmConvert.h"
#include "engine/PcmDualEngine.h"
#include "engine/PcmOutputPump.h"
#include "engine/dsp/PolyphaseResampler.h"
#include "engine/ThreadPriority.h"
#include "engine/output/PcmDeviceOutput.h"

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

using namespace EngineFixtures;

namespace {

// The engine's log, kept for the whole test case.
LogCapture *g_log = nullptr;

int logCount(const QString &prefix)
{
    return g_log->countStartingWith(prefix);
}

// Engine, backend and pump wired as the Player wires them, over a capture
// device running `speed` times real time with 2 ms periods (a ring of about a
// second at 512 periods), serving `wakePeriods` periods per wake-up.
struct Rig {
    std::shared_ptr<CaptureStore> store = std::make_shared<CaptureStore>();
    QTemporaryDir dir;
    PcmDeviceOutput backend;
    PcmDualEngine engine;
    std::unique_ptr<PcmOutputPump> pump;

    explicit Rig(double speed, uint32_t wakePeriods = 1)
        : backend(std::make_unique<CapturePcmDevice>(store, speed, 2.0, wakePeriods))
    {
        backend.setDiagnosticPath(dir.filePath("diag.csv"));
    }
    ~Rig() { shutdown(); }

    bool open(const Track &t, uint32_t outputRate = 0, const FrameSpan &span = {})
    {
        // Size the ring from this backend, as for every file after the first.
        backend.open(OutputFormat{outputRate ? outputRate : t.rate, 2, 2});
        engine.attachBackend(&backend);
        if (!engine.open(t.path, t.ext, span))
            return false;
        engine.setOutputRate(outputRate);
        if (backend.open(OutputFormat{engine.outputRate(), 2, 2}) != 0)
            return false;
        pump = std::make_unique<PcmOutputPump>(engine.ring(), &backend);
        pump->setDrainCallback([this] { return engine.eofReached(); });
        return true;
    }
    void start()
    {
        engine.start();
        backend.start();
        pump->start();
    }
    // The end of playback: the engine ended, the ring is empty, the pump holds
    // nothing and the device has played it all.
    bool finished() const
    {
        return engine.eofReached() && engine.ring()->isEmpty() && pump->isIdle() && backend.playedOut();
    }
    void shutdown()
    {
        pump.reset();
        backend.stop();
        backend.close();
        engine.close();
    }
    std::vector<int32_t> captured() const { return samplesOf(store->lastSegment().bytes); }
};

std::vector<int32_t> resampled(const std::vector<int32_t> &in, uint32_t from, uint32_t to)
{
    PolyphaseResampler r;
    r.prepare(int(from), int(to));
    const size_t cap = size_t(4096.0 / r.step()) + 64;
    std::vector<int32_t> out, block(cap * 2);
    for (size_t at = 0; at < in.size(); at += 4096 * 2) {
        const size_t frames = std::min<size_t>(4096, (in.size() - at) / 2);
        const size_t n = r.process(in.data() + at, frames, block.data(), cap);
        out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
    }
    const size_t n = r.flush(block.data(), cap);
    out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
    return out;
}

// `in` through one resampler, fed as the engine reads a run of spans: blocks of
// at most 4096 frames that stop at the end of each span; flushed once.
std::vector<int32_t> resampledInSpans(const std::vector<int32_t> &in, uint32_t from, uint32_t to,
                                      const std::vector<uint64_t> &spanLengths)
{
    PolyphaseResampler r;
    r.prepare(int(from), int(to));
    const size_t cap = size_t(4096.0 / r.step()) + 64;
    std::vector<int32_t> out, block(cap * 2);
    size_t at = 0;
    for (uint64_t left : spanLengths)
        while (left > 0) {
            const size_t frames = size_t(std::min<uint64_t>(4096, left));
            const size_t n = r.process(in.data() + at * 2, frames, block.data(), cap);
            out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
            at += frames;
            left -= frames;
        }
    const size_t n = r.flush(block.data(), cap);
    out.insert(out.end(), block.begin(), block.begin() + long(n * 2));
    return out;
}

// Starts the engine (no output behind it) and takes everything it puts in
// its ring until the end of the stream.
std::vector<int32_t> playToTheEnd(PcmDualEngine &e)
{
    std::vector<int32_t> out, block(65536);
    e.start();
    for (int idle = 0; idle < 60000;) {
        const bool ended = e.eofReached();  // all it pushed before ending is in the ring
        const uint64_t n = e.ring()->readUpTo(block.data(), block.size());
        out.insert(out.end(), block.begin(), block.begin() + long(n));
        if (n == 0 && ended)
            break;
        if (n == 0 && !e.ring()->waitForData(2, std::chrono::milliseconds(1)))
            ++idle;  // a guard against a hang, not a measure of speed
    }
    return out;
}

// Every second value a start, the next its end.
std::vector<FrameSpan> pairsOf(const QList<quint64> &bounds)
{
    std::vector<FrameSpan> spans;
    for (qsizetype i = 0; i + 1 < bounds.size(); i += 2)
        spans.push_back(FrameSpan{bounds[i], bounds[i + 1]});
    return spans;
}

} // namespace

class TestPcmDualEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase()
    {
        delete g_log;
        g_log = nullptr;
    }
    void init() { g_log->clear(); }

    void refusesMonoAndUnknown();
    void trueEndPadsOneFinalBlock();
    void gaplessChainBitExact_data();
    void gaplessChainBitExact();
    void queuedAlbumOfAnyLengths_data();
    void queuedAlbumOfAnyLengths();
    void queueRefusesAnotherRate();
    void ringTakesTheDeviceSizeBeforeDecoding();
    void armTwiceKeepsSecondAndCancelEnds();
    void swapFromResampledToNative();
    void swapWaitsForArmedLaneRate();
    void seekPositions_data();
    void seekPositions();
    void seekWhileStoppedStaysStopped();
    void seekWhilePlayingContinuesAtTarget();
    void pauseResumeLosesNothing();
    void pumpStopEndsWaitOnPausedOutput();
    void pumpConvertsFloats_data();
    void pumpConvertsFloats();
    void nativeToFloatsIsTheDoubleQuotient();
    void dspCallbackSeesEveryBlock();

    void spanLanesPlayTheImage_data();
    void spanLanesPlayTheImage();
    void spanAlbumThroughTheOutput();
    void seekInsideASpan_data();
    void seekInsideASpan();
    void repeatedSpans_data();
    void repeatedSpans();
    void spanThatDoesNotFit_data();
    void spanThatDoesNotFit();
    void cancelKeepsTheSharedCurrentLane_data();
    void cancelKeepsTheSharedCurrentLane();

private:
    const Track &image(const QString &ext, uint bits) const { return findTrack(m_images, ext, bits); }

    QTemporaryDir m_dir;
    QList<Track> m_folder;  // five mixed 44.1 kHz tracks
    Track m_short;
    QList<Track> m_images;  // every format in 16 and 24 bits, kImageFrames each
    static constexpr uint64_t kImageFrames = 60013;
};

void TestPcmDualEngine::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    g_log = new LogCapture;
    QVERIFY(m_dir.isValid());
    // Lengths that are multiples of no block size in play (4096, periods).
    const struct {
        const char *name, *ext;
        uint32_t bits;
        uint64_t frames;
    } layout[] = {{"01", "flac", 16, 66151}, {"02", "wav", 24, 57331}, {"03", "aiff", 16, 61237},
                {"04", "wv", 24, 53077}, {"05", "flac", 24, 49999}};
    uint32_t seed = 1;
    for (const auto &s : layout) {
        Track t;
        QVERIFY2(make(t, m_dir.path(), s.name, s.ext, 44100, s.bits, s.frames, seed++), s.name);
        m_folder << t;
    }
    QVERIFY(make(m_short, m_dir.path(), "short", "wav", 44100, 16, 5003, 99));
    QVERIFY(makeEveryFormat(m_images, m_dir.path(), "image", kImageFrames, 40));
}

void TestPcmDualEngine::refusesMonoAndUnknown()
{
    const QString mono = m_dir.filePath("mono.wav");
    QVERIFY(writeFile(mono, monoWav(44100, 1000)));
    PcmDualEngine e;
    QVERIFY(!e.open(mono, "wav"));
    QCOMPARE(e.ring(), nullptr);
    QVERIFY(!e.open(m_folder[0].path, "mp3"));
    QVERIFY(!e.open(m_dir.filePath("missing.flac"), "flac"));
    QVERIFY(e.open(m_folder[1].path, "wav"));
    QVERIFY(e.armNext(m_folder[0].path, "flac").ok);
    QVERIFY(!e.armNext(mono, "wav").ok);
    QVERIFY(e.hasNext());  // a refused arm keeps the armed file
    QCOMPARE(e.nativeRate(), 44100u);
    QCOMPARE(e.channels(), 2u);
    QCOMPARE(e.bitsPerSample(), 24u);
    QCOMPARE(e.totalFrames(), quint64(57331));
    // Without a backend the ring holds 2,097,152 frames.
    QCOMPARE(e.ring()->capacity(), quint64(2097152 * 2 + 1));
    e.close();
    QCOMPARE(e.nativeRate(), 0u);
    QVERIFY(!e.hasNext());
}

void TestPcmDualEngine::trueEndPadsOneFinalBlock()
{
    Rig rig(10.0);
    QVERIFY(rig.open(m_short));
    QCOMPARE(rig.engine.ring()->capacity(), quint64(512) * rig.backend.bufferFrameCount() * 2 + 1);
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    QVERIFY(rig.pump->hasDrained());
    const quint64 blocks = rig.pump->blocksWritten();
    QTest::qWait(30);
    QCOMPARE(rig.pump->blocksWritten(), blocks);  // nothing after the final block
    rig.shutdown();
    QCOMPARE(logCount("[PcmDualEngine] TRUE EOF (no next decoder armed at this moment)"), 1);
    QCOMPARE(rig.engine.swapCount(), quint64(0));
    const uint64_t block = 88;  // 2 ms at 44.1 kHz
    QCOMPARE(blocks, (m_short.frames + block - 1) / block);
    const auto got = rig.captured();
    const auto want = decodeAll(m_short);
    QCOMPARE(withoutSilence(got), want);
    // After the music only zeros: the padding and silent periods.
    const auto last = std::find(got.begin(), got.end(), want.back());
    QVERIFY(std::all_of(last + 1, got.end(), [](int32_t s) { return s == 0; }));
}

void TestPcmDualEngine::gaplessChainBitExact_data()
{
    QTest::addColumn<uint>("outputRate");
    QTest::addColumn<uint>("wakePeriods");
    // The pump's float path (a sample callback that leaves every sample as
    // it is) instead of the bypass: blocks are converted straight out of the
    // ring, also where one meets the ring's wrap.
    QTest::addColumn<bool>("floatPath");
    QTest::newRow("pure") << 0u << 1u << false;
    QTest::newRow("dsd8") << 352800u << 1u << false;
    QTest::newRow("pure, four periods per wake-up") << 0u << 4u << false;
    QTest::newRow("dsd8, four periods per wake-up") << 352800u << 4u << false;
    QTest::newRow("pure, float path") << 0u << 4u << true;
    QTest::newRow("dsd8, float path") << 352800u << 4u << true;
}

void TestPcmDualEngine::gaplessChainBitExact()
{
    QFETCH(uint, outputRate);
    QFETCH(uint, wakePeriods);
    QFETCH(bool, floatPath);
    Rig rig(4.0, wakePeriods);
    QVERIFY(rig.open(m_folder[0], outputRate));
    if (floatPath) {
        rig.pump->setDspBypass(false);
        rig.pump->setSampleCallback([](float *, size_t) {});
    }
    QVERIFY(rig.engine.armNext(m_folder[1].path, m_folder[1].ext).ok);
    rig.engine.setNextOutputRate(outputRate);
    // Arm each following track as soon as the previous swap is seen, as the
    // Player's tick does (much faster here).
    std::atomic<bool> stopArming{false};
    std::thread armer([&] {
        uint64_t seen = 0;
        while (!stopArming && seen < uint64_t(m_folder.size() - 1)) {
            const uint64_t now = rig.engine.swapCount();
            if (now != seen) {
                seen = now;
                if (seen + 1 < uint64_t(m_folder.size())) {
                    const Track &t = m_folder[int(seen + 1)];
                    rig.engine.armNext(t.path, t.ext);
                    rig.engine.setNextOutputRate(outputRate);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 60000);
    stopArming = true;
    armer.join();
    const auto info = rig.engine.lastSwap();
    rig.shutdown();

    QCOMPARE(rig.engine.swapCount(), quint64(m_folder.size() - 1));
    QCOMPARE(logCount("[PcmDualEngine] GAPLESS SWAP: backlog="), m_folder.size() - 1);
    QCOMPARE(logCount("[PcmDualEngine] TRUE EOF"), 1);
    QCOMPARE(info.nativeRate, 44100u);
    QCOMPARE(info.bits, 24u);
    QCOMPARE(info.totalFrames, quint64(49999));
    QVERIFY(info.backlogFrames > 0);

    std::vector<int32_t> want;
    for (const Track &t : m_folder) {
        auto pcm = decodeAll(t);
        QCOMPARE(pcm.size(), size_t(t.frames * 2));
        if (outputRate)
            pcm = resampled(pcm, 44100, outputRate);
        want.insert(want.end(), pcm.begin(), pcm.end());
    }
    if (floatPath) {
        // Exact for 24-bit samples; the resampler's lower bits round away.
        std::vector<float> floats(want.size());
        PcmConvert::toUnitFloats(want.data(), floats.data(), want.size());
        PcmConvert::fromUnitFloats(floats.data(), want.data(), want.size());
    }
    const auto got = rig.captured();
    QCOMPARE(rig.store->lastSegment().format.sampleRate, outputRate ? outputRate : 44100u);
    const auto music = withoutSilence(got);
    QCOMPARE(music.size(), want.size());
    QVERIFY(music == want);
    const auto tail = std::find_end(got.begin(), got.end(), want.end() - 2, want.end());
    QVERIFY(std::all_of(tail + 2, got.end(), [](int32_t s) { return s == 0; }));
    fprintf(stderr, "under-runs during the chain: %llu\n", static_cast<unsigned long long>(rig.backend.underrunCount()));
}

void TestPcmDualEngine::queuedAlbumOfAnyLengths_data()
{
    QTest::addColumn<uint>("outputRate");
    QTest::newRow("pure") << 0u;
    QTest::newRow("dsd8") << 352800u;
}

// Every following track queued before decoding starts, some far shorter than
// a read block: the decode thread goes through the queue on its own, and the
// swap log says where each track begins in the stream.
void TestPcmDualEngine::queuedAlbumOfAnyLengths()
{
    QFETCH(uint, outputRate);
    QList<Track> album;
    const struct {
        const char *name, *ext;
        uint32_t bits;
        uint64_t frames;
    } layout[] = {{"q1", "wav", 16, 3000}, {"q2", "flac", 16, 1}, {"q3", "aiff", 24, 7},
                  {"q4", "wv", 16, 882}, {"q5", "wav", 24, 4097}, {"q6", "flac", 24, 20011}};
    uint32_t seed = 70;
    for (const auto &s : layout) {
        Track t;
        QVERIFY2(make(t, m_dir.path(), s.name, s.ext, 44100, s.bits, s.frames, seed++), s.name);
        album << t;
    }
    Rig rig(4.0);
    QVERIFY(rig.open(album[0], outputRate));
    const auto rule = [outputRate](uint32_t native) { return outputRate ? outputRate : native; };
    QList<quint64> tokens;
    for (int i = 1; i < album.size(); ++i) {
        const auto info = rig.engine.queueNext(album[i].path, album[i].ext, rule);
        QVERIFY(info.ok && info.queued);
        QCOMPARE(info.targetRate, outputRate ? outputRate : 44100u);
        tokens << info.token;
    }
    QCOMPARE(rig.engine.queuedCount(), size_t(album.size() - 1));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 60000);
    rig.shutdown();

    QCOMPARE(rig.engine.swapCount(), quint64(album.size() - 1));
    QCOMPARE(logCount("[PcmDualEngine] GAPLESS SWAP"), album.size() - 1);
    QCOMPARE(logCount("[PcmDualEngine] TRUE EOF"), 1);
    std::vector<int32_t> want;
    QList<quint64> starts;
    for (const Track &t : album) {
        auto pcm = decodeAll(t);
        if (outputRate)
            pcm = resampled(pcm, 44100, outputRate);
        starts << want.size() / 2;
        want.insert(want.end(), pcm.begin(), pcm.end());
    }
    const auto swaps = rig.engine.swapsAfter(0);
    QCOMPARE(int(swaps.size()), album.size() - 1);
    for (int i = 0; i < int(swaps.size()); ++i) {
        QCOMPARE(swaps[size_t(i)].sequence, quint64(i + 1));
        QCOMPARE(swaps[size_t(i)].token, tokens[i]);
        QCOMPARE(swaps[size_t(i)].totalFrames, album[i + 1].frames);
        QCOMPARE(swaps[size_t(i)].startFrame, starts[i + 1]);
    }
    QCOMPARE(rig.engine.swapsAfter(3).size(), swaps.size() - 3);
    QVERIFY(withoutSilence(rig.captured()) == withoutSilence(want));
}

void TestPcmDualEngine::queueRefusesAnotherRate()
{
    // A file that would need another device rate is not queued: a swap cannot
    // change the rate, so that boundary must end as a true end.
    Track hi;
    QVERIFY(make(hi, m_dir.path(), "hi96", "wav", 96000, 24, 9600, 5));
    PcmDualEngine e;
    QVERIFY(e.open(m_short.path, m_short.ext));
    const auto info = e.queueNext(hi.path, hi.ext, [](uint32_t native) { return native; });
    QVERIFY(info.ok);
    QVERIFY(!info.queued);
    QCOMPARE(info.targetRate, 96000u);
    QCOMPARE(e.queuedCount(), size_t(0));
    // The same file upsampled from 44.1 to 96 kHz would fit a 96 kHz stream;
    // here the stream is at 44.1, so a rule asking for 44.1 resamples it down.
    const auto down = e.queueNext(hi.path, hi.ext, [](uint32_t) { return 44100u; });
    QVERIFY(down.queued);
    QCOMPARE(e.queuedCount(), size_t(1));
    QCOMPARE(e.queuedOutputFrames(), quint64(9600 * 44100 / 96000));
    e.cancelNext();
    QCOMPARE(e.queuedCount(), size_t(0));
    QVERIFY(!e.queueNext(m_dir.filePath("missing.wav"), "wav", {}).ok);
}

void TestPcmDualEngine::ringTakesTheDeviceSizeBeforeDecoding()
{
    // The first file after start-up is opened before any device: once the
    // device is there, the ring takes its size (512 periods), not 2,097,152
    // frames, so that a run of short tracks cannot run 47 s ahead.
    PcmDualEngine e;
    QVERIFY(e.open(m_short.path, m_short.ext));
    QCOMPARE(e.ringFrames(), quint64(2097152));
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput backend(std::make_unique<CapturePcmDevice>(store, 1.0, 5.0));
    backend.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(backend.open(OutputFormat{44100, 2, 2}), 0);
    e.attachBackend(&backend);
    QCOMPARE(e.ringFrames(), quint64(512) * backend.bufferFrameCount());
    backend.close();
}

void TestPcmDualEngine::armTwiceKeepsSecondAndCancelEnds()
{
    {
        Rig rig(10.0);
        QVERIFY(rig.open(m_short));
        QVERIFY(rig.engine.armNext(m_folder[0].path, "flac").ok);
        const auto info = rig.engine.armNext(m_folder[4].path, "flac");
        QVERIFY(info.ok);
        QCOMPARE(info.totalFrames, quint64(49999));
        QCOMPARE(info.bits, 24u);
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
        rig.shutdown();
        QCOMPARE(rig.engine.swapCount(), quint64(1));
        auto want = decodeAll(m_short);
        const auto second = decodeAll(m_folder[4]);
        want.insert(want.end(), second.begin(), second.end());
        QVERIFY(withoutSilence(rig.captured()) == want);
    }
    {
        Rig rig(10.0);
        QVERIFY(rig.open(m_short));
        QVERIFY(rig.engine.armNext(m_folder[0].path, "flac").ok);
        rig.engine.cancelNext();
        QVERIFY(!rig.engine.hasNext());
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
        rig.shutdown();
        QCOMPARE(rig.engine.swapCount(), quint64(0));
        QVERIFY(withoutSilence(rig.captured()) == decodeAll(m_short));
    }
}

void TestPcmDualEngine::swapFromResampledToNative()
{
    Track hi;
    QVERIFY(make(hi, m_dir.path(), "hi", "wav", 176400, 24, 20011, 7));
    Rig rig(10.0);
    QVERIFY(rig.open(m_short, 176400));
    QVERIFY(rig.engine.isResampling());
    QVERIFY(rig.engine.armNext(hi.path, hi.ext).ok);
    rig.engine.setNextOutputRate(176400);
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    QCOMPARE(rig.engine.swapCount(), quint64(1));
    auto want = resampled(decodeAll(m_short), 44100, 176400);
    const auto second = decodeAll(hi);
    want.insert(want.end(), second.begin(), second.end());
    QVERIFY(withoutSilence(rig.captured()) == want);
    QCOMPARE(rig.engine.lastSwap().nativeRate, 176400u);
}

void TestPcmDualEngine::swapWaitsForArmedLaneRate()
{
    // The file ends between arming the next one and setting its rate: the swap
    // waits for the rate instead of playing the next file unconverted.
    Rig rig(10.0);
    QVERIFY(rig.open(m_short, 176400));
    const Track &next = m_folder[4];
    QVERIFY(rig.engine.armNext(next.path, next.ext).ok);
    rig.start();
    QTest::qWait(100);
    QCOMPARE(rig.engine.swapCount(), quint64(0));
    rig.engine.setNextOutputRate(176400);
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    QCOMPARE(rig.engine.swapCount(), quint64(1));
    auto want = resampled(decodeAll(m_short), 44100, 176400);
    const auto second = resampled(decodeAll(next), 44100, 176400);
    want.insert(want.end(), second.begin(), second.end());
    QVERIFY(withoutSilence(rig.captured()) == want);
}

void TestPcmDualEngine::seekPositions_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("frame");  // -1: the end
    QTest::newRow("inside") << 0.5 << qint64(22050);
    QTest::newRow("negative") << -3.0 << qint64(0);
    QTest::newRow("beyond the end") << 100.0 << qint64(-1);
}

void TestPcmDualEngine::seekPositions()
{
    QFETCH(double, seconds);
    QFETCH(qint64, frame);
    const Track &t = m_folder[1];
    PcmDualEngine e;
    QVERIFY(e.open(t.path, t.ext));
    QVERIFY(e.seek(seconds));
    QVERIFY(!e.isRunning());
    e.start();
    QTRY_VERIFY_WITH_TIMEOUT(e.eofReached(), 30000);
    const auto all = decodeAll(t);
    const uint64_t from = frame < 0 ? t.frames : uint64_t(frame);
    std::vector<int32_t> got(e.ring()->available());
    e.ring()->readUpTo(got.data(), got.size());
    QCOMPARE(got.size(), size_t((t.frames - from) * 2));
    QVERIFY(std::equal(got.begin(), got.end(), all.begin() + long(from * 2)));
    PcmDualEngine none;
    QVERIFY(!none.seek(1.0));  // nothing open
}

void TestPcmDualEngine::seekWhileStoppedStaysStopped()
{
    Rig rig(10.0);
    QVERIFY(rig.open(m_folder[0]));
    QVERIFY(rig.engine.seek(0.25));
    QVERIFY(!rig.engine.isRunning());
    QTest::qWait(20);
    QVERIFY(rig.engine.ring()->isEmpty());
    rig.engine.start();
    QVERIFY(rig.engine.seek(0.5));
    QVERIFY(rig.engine.isRunning());
}

void TestPcmDualEngine::seekWhilePlayingContinuesAtTarget()
{
    // Seeking with the pump running: what plays is a whole-block prefix of the
    // track, then the track from the target; nothing stale, nothing torn.
    const Track &t = m_folder[0];
    Rig rig(1.0);
    QVERIFY(rig.open(t));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.backend.callbackCount() > 20, 30000);
    QVERIFY(rig.engine.seek(1.0));
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    const auto all = decodeAll(t);
    const auto got = withoutSilence(rig.captured());
    const size_t after = (t.frames - 44100) * 2;
    QVERIFY(got.size() > after);
    const size_t head = got.size() - after;
    QCOMPARE(head % (88 * 2), size_t(0));
    QVERIFY(std::equal(got.begin(), got.begin() + long(head), all.begin()));
    QVERIFY(std::equal(got.begin() + long(head), got.end(), all.begin() + 44100 * 2));
}

void TestPcmDualEngine::pauseResumeLosesNothing()
{
    const Track &t = m_folder[0];
    Rig rig(2.0);
    QVERIFY(rig.open(t));
    rig.start();
    for (int i = 0; i < 3; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend.callbackCount() > quint64(40 * (i + 1)), 30000);
        // The Player's pause: engine and output stop, the pump keeps waiting.
        rig.engine.stop();
        rig.backend.pause();
        QTest::qWait(60);
        rig.backend.start();
        rig.engine.start();
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    QVERIFY(withoutSilence(rig.captured()) == decodeAll(t));
}

void TestPcmDualEngine::pumpStopEndsWaitOnPausedOutput()
{
    Rig rig(4.0);
    QVERIFY(rig.open(m_folder[0]));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.backend.callbackCount() > 5, 30000);
    rig.engine.stop();
    rig.backend.pause();
    // The pump fills the device ring (it refills it by halves, so at least
    // half is queued) and then waits inside write.
    QTRY_VERIFY_WITH_TIMEOUT(rig.backend.queuedFrames()
                                 >= rig.backend.bufferFrameCount() * (PcmDeviceOutput::kRingPeriods / 2),
                             30000);
    QVERIFY(!rig.pump->isIdle());
    rig.pump->stop();  // must return
    QVERIFY(!rig.pump->isRunning());
    rig.backend.stop();
    QCOMPARE(rig.backend.queuedFrames(), quint64(0));
    // A new file starts from here without trouble.
    rig.pump.reset();
    QVERIFY(rig.open(m_short));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    QVERIFY(withoutSilence(rig.captured()) == decodeAll(m_short));
}

// Every native sample becomes the float nearest to sample / 2^31, the block
// conversion included (its four-at-a-time path rounds the integer first).
void TestPcmDualEngine::nativeToFloatsIsTheDoubleQuotient()
{
    std::vector<int32_t> in = {0, 1, -1, 2147483647, int32_t(-2147483647 - 1), 16777217, -16777217, 33554435,
                               2147483520, 2147483584, -2147483584, 255, 0x40000001};
    std::mt19937 gen(5);
    for (int i = 0; i < 4099; ++i)
        in.push_back(int32_t(gen()));
    std::vector<float> out(in.size());
    PcmConvert::toUnitFloats(in.data(), out.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        QCOMPARE(out[i], float(double(in[i]) / 2147483648.0));
}

void TestPcmDualEngine::pumpConvertsFloats_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("native");
    QTest::newRow("+1.0") << 1.0f << 2147483647;
    QTest::newRow("+1.5") << 1.5f << 2147483647;
    QTest::newRow("-1.0") << -1.0f << int(-2147483647 - 1);
    QTest::newRow("-3.0") << -3.0f << int(-2147483647 - 1);
    QTest::newRow("0.5") << 0.5f << 1073741824;
    QTest::newRow("-0.5") << -0.5f << -1073741824;
    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("largest below 1") << 0.99999994f << 2147483520;
    QTest::newRow("smallest above -1") << -0.99999994f << -2147483520;
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity() << 2147483647;
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << int(-2147483647 - 1);
    QTest::newRow("1e30") << 1e30f << 2147483647;
    QTest::newRow("tiny negative") << -1e-40f << 0;
    QTest::newRow("one step") << 1.0f / 2147483648.0f << 1;
    QTest::newRow("just below one step") << -0.75f / 2147483648.0f << 0;
}

void TestPcmDualEngine::pumpConvertsFloats()
{
    QFETCH(float, value);
    QFETCH(int, native);
    QCOMPARE(PcmConvert::fromFloat(value), int32_t(native));
    // The block conversion: four at a time, then one by one for the rest.
    std::vector<float> many(11, value);
    std::vector<int32_t> out(many.size(), 12345);
    PcmConvert::fromUnitFloats(many.data(), out.data(), many.size());
    QVERIFY(std::all_of(out.begin(), out.end(), [native](int32_t v) { return v == native; }));
    // And through a running pump whose callback writes `value` everywhere.
    Rig rig(10.0);
    QVERIFY(rig.open(m_short));
    rig.pump->setDspBypass(false);
    rig.pump->setSampleCallback([value](float *x, size_t frames) { std::fill(x, x + frames * 2, value); });
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    const auto got = rig.captured();
    const size_t blocks = (m_short.frames + 87) / 88;
    QCOMPARE(size_t(std::count(got.begin(), got.end(), int32_t(native))) >= blocks * 88 * 2, true);
}

void TestPcmDualEngine::dspCallbackSeesEveryBlock()
{
    // With the callback set but bypass on, the samples arrive bit-exact and the
    // callback is never called.
    Rig rig(10.0);
    QVERIFY(rig.open(m_short));
    std::atomic<int> calls{0};
    rig.pump->setSampleCallback([&calls](float *, size_t) { ++calls; });
    rig.pump->setDspBypass(true);
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 30000);
    rig.shutdown();
    QCOMPARE(calls.load(), 0);
    QVERIFY(withoutSilence(rig.captured()) == decodeAll(m_short));
}

void TestPcmDualEngine::spanLanesPlayTheImage_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<QList<quint64>>("cuts");
    QTest::addColumn<uint>("outputRate");
    // FLAC's blocks here are 4096 frames; the cuts fall beside their edges,
    // one track is a single frame, and the last runs to the end (end 0) or
    // stops before it.
    const QList<quint64> album{0, 4095, 4097, 4098, 12289, 33333, 0};
    const QList<quint64> hidden{588, 20000, 20001, 59000};
    for (const char *ext : {"flac", "wav", "aiff", "wv"})
        for (uint bits : {16u, 24u}) {
            QTest::addRow("%s %u, pure", ext, bits) << QString::fromLatin1(ext) << bits << album << 0u;
            QTest::addRow("%s %u, hidden start, pure", ext, bits) << QString::fromLatin1(ext) << bits << hidden << 0u;
        }
    QTest::newRow("flac 16, hires4") << "flac" << 16u << album << 176400u;
    QTest::newRow("flac 24, dsd8") << "flac" << 24u << album << 352800u;
    QTest::newRow("wv 24, hidden start, dsd8") << "wv" << 24u << hidden << 352800u;
}

// The tracks of an image queued one behind the other play the image's frames,
// none lost or doubled at a boundary, from one open of the file and without a
// seek at any boundary. Resampled, they are one stream through one filter.
void TestPcmDualEngine::spanLanesPlayTheImage()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(QList<quint64>, cuts);
    QFETCH(uint, outputRate);
    const Track &t = image(ext, bits);
    const auto spans = spansOf(cuts);
    auto calls = std::make_shared<DecoderCalls>();
    PcmDualEngine e;
    e.setDecoderFactory(CountedDecoder::factory(calls));
    QVERIFY(e.open(t.path, t.ext, spans[0]));
    e.setOutputRate(outputRate);
    const uint64_t firstLength = spans[0].end - spans[0].start;
    QCOMPARE(e.totalFrames(), firstLength);
    QCOMPARE(e.nativeRate(), 44100u);
    QCOMPARE(e.bitsPerSample(), uint32_t(bits));
    const auto rule = [outputRate](uint32_t native) { return outputRate ? outputRate : native; };
    std::vector<uint64_t> lengths{firstLength};
    QList<quint64> tokens;
    for (size_t i = 1; i < spans.size(); ++i) {
        const auto info = e.queueNext(t.path, t.ext, rule, spans[i]);
        QVERIFY(info.ok && info.queued);
        lengths.push_back((spans[i].end ? spans[i].end : kImageFrames) - spans[i].start);
        QCOMPARE(info.totalFrames, lengths.back());
        QCOMPARE(info.bits, uint32_t(bits));
        tokens << info.token;
    }
    const auto got = playToTheEnd(e);
    QCOMPARE(calls->opens.load(), 1);
    QCOMPARE(calls->seeks.load(), cuts.first() ? 1 : 0);
    QCOMPARE(e.swapCount(), quint64(spans.size() - 1));
    QCOMPARE(logCount("[PcmDualEngine] TRUE EOF"), 1);

    const auto all = decodeAll(t);
    const uint64_t last = cuts.last() ? cuts.last() : kImageFrames;
    auto want = framesOf(all, FrameSpan{cuts.first(), last});
    if (outputRate)
        want = resampledInSpans(want, 44100, outputRate, lengths);
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    // Each track begins where its first frame is in the stream.
    const auto swaps = e.swapsAfter(0);
    QCOMPARE(swaps.size(), spans.size() - 1);
    const uint64_t ratio = outputRate ? outputRate / 44100 : 1;
    for (size_t i = 0; i < swaps.size(); ++i) {
        QCOMPARE(swaps[i].token, tokens[qsizetype(i)]);
        QCOMPARE(swaps[i].totalFrames, lengths[i + 1]);
        QCOMPARE(swaps[i].startFrame, (spans[i + 1].start - cuts.first()) * ratio);
    }
    QCOMPARE(e.totalFrames(), lengths.back());
}

// The same run of tracks through the pump and the capture device.
void TestPcmDualEngine::spanAlbumThroughTheOutput()
{
    const Track &t = image("flac", 24);
    const auto spans = spansOf({0, 4095, 4096, 30001, 0});
    Rig rig(4.0);
    QVERIFY(rig.open(t, 0, spans[0]));
    for (size_t i = 1; i < spans.size(); ++i)
        QVERIFY(rig.engine.queueNext(t.path, t.ext, {}, spans[i]).queued);
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished(), 60000);
    rig.shutdown();
    QCOMPARE(rig.engine.swapCount(), quint64(spans.size() - 1));
    QVERIFY(withoutSilence(rig.captured()) == decodeAll(t));
}

void TestPcmDualEngine::seekInsideASpan_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<quint64>("frame");  // where in the span it lands
    const quint64 length = 40000 - 11031;
    for (const char *ext : {"flac", "wav", "aiff", "wv"}) {
        const uint bits = QByteArray(ext) == "wav" || QByteArray(ext) == "wv" ? 24u : 16u;
        const QString e = QString::fromLatin1(ext);
        QTest::addRow("%s, inside", ext) << e << bits << 0.5 << quint64(22050);
        QTest::addRow("%s, the start", ext) << e << bits << 0.0 << quint64(0);
        QTest::addRow("%s, negative", ext) << e << bits << -3.0 << quint64(0);
        QTest::addRow("%s, past the span's end", ext) << e << bits << 100.0 << length;
    }
    QTest::newRow("flac, not a number") << "flac" << 16u << std::numeric_limits<double>::quiet_NaN() << quint64(0);
    QTest::newRow("flac, the span's last frame") << "flac" << 16u << (length - 1) / 44100.0 + 1e-9 << length - 1;
}

// A track [11031, 40000) with the next one [40000, 45000) queued behind it:
// the seek counts from the track's start and stops at its end, and the next
// track still follows on without a seek of its own.
void TestPcmDualEngine::seekInsideASpan()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(double, seconds);
    QFETCH(quint64, frame);
    const Track &t = image(ext, bits);
    auto calls = std::make_shared<DecoderCalls>();
    PcmDualEngine e;
    e.setDecoderFactory(CountedDecoder::factory(calls));
    const FrameSpan track{11031, 40000}, next{40000, 45000};
    QVERIFY(e.open(t.path, t.ext, track));
    QVERIFY(e.queueNext(t.path, t.ext, {}, next).queued);
    QVERIFY(e.seek(seconds));
    QVERIFY(!e.isRunning());
    QCOMPARE(e.totalFrames(), quint64(40000 - 11031));
    const auto got = playToTheEnd(e);
    const auto all = decodeAll(t);
    auto want = framesOf(all, FrameSpan{track.start + frame, track.end});
    const auto after = framesOf(all, next);
    want.insert(want.end(), after.begin(), after.end());
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    QCOMPARE(e.swapCount(), quint64(1));
    QCOMPARE(calls->opens.load(), 1);
    // The seek itself, or (from the end of the track, where the file need not
    // move) the next track's own: never one at the boundary on top.
    QCOMPARE(calls->seeks.load(), 1);
}

void TestPcmDualEngine::repeatedSpans_data()
{
    // Every two values a span: the first is opened, the others queued.
    QTest::addColumn<QString>("ext");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<QList<quint64>>("bounds");
    for (const char *ext : {"flac", "wv"}) {
        const QString e = QString::fromLatin1(ext);
        QTest::addRow("%s, repeat one", ext) << e << 24u << QList<quint64>{4097, 9001, 4097, 9001};
        QTest::addRow("%s, repeat one twice", ext) << e << 16u << QList<quint64>{1, 2, 1, 2, 1, 2};
        QTest::addRow("%s, the next track repeated", ext)
            << e << 16u << QList<quint64>{0, 4095, 4095, 8190, 4095, 8190, 8190, 9000};
        QTest::addRow("%s, the last track repeated", ext) << e << 24u << QList<quint64>{50001, 0, 50001, 0};
        QTest::addRow("%s, the whole file, then a track of it", ext)
            << e << 16u << QList<quint64>{0, 0, 0, 1000, 1000, 2000};
        QTest::addRow("%s, a track, then the whole file", ext) << e << 24u << QList<quint64>{59000, 0, 0, 0};
    }
}

void TestPcmDualEngine::repeatedSpans()
{
    QFETCH(QString, ext);
    QFETCH(uint, bits);
    QFETCH(QList<quint64>, bounds);
    const Track &t = image(ext, bits);
    const auto spans = pairsOf(bounds);
    PcmDualEngine e;
    QVERIFY(e.open(t.path, t.ext, spans[0]));
    for (size_t i = 1; i < spans.size(); ++i)
        QVERIFY(e.queueNext(t.path, t.ext, {}, spans[i]).queued);
    const auto got = playToTheEnd(e);
    const auto all = decodeAll(t);
    std::vector<int32_t> want;
    for (const FrameSpan &span : spans) {
        const auto part = framesOf(all, span);
        want.insert(want.end(), part.begin(), part.end());
    }
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    QCOMPARE(e.swapCount(), quint64(spans.size() - 1));
}

void TestPcmDualEngine::spanThatDoesNotFit_data()
{
    addSpanFitRows(kImageFrames);
}

// open refuses such a span; so does queueNext, also where the lane before is
// the track of the same file that ends where this one starts, and the queue
// stays as it was.
void TestPcmDualEngine::spanThatDoesNotFit()
{
    QFETCH(QString, ext);
    QFETCH(quint64, start);
    QFETCH(quint64, end);
    QFETCH(bool, fits);
    QFETCH(quint64, length);
    const Track &t = image(ext, 16);
    const FrameSpan span{start, end};
    {
        PcmDualEngine e;
        QCOMPARE(e.open(t.path, t.ext, span), fits);
        QCOMPARE(e.totalFrames(), length);
        if (fits)
            QVERIFY(playToTheEnd(e) == framesOf(decodeAll(t), span));
    }
    PcmDualEngine e;
    const FrameSpan before{0, std::min<uint64_t>(start, kImageFrames)};
    QVERIFY(e.open(t.path, t.ext, before));
    const auto info = e.queueNext(t.path, t.ext, {}, span);
    QCOMPARE(info.ok, fits);
    QCOMPARE(info.queued, fits);
    QCOMPARE(info.totalFrames, length);
    QCOMPARE(e.queuedCount(), size_t(fits ? 1 : 0));
    auto want = framesOf(decodeAll(t), before);
    if (fits) {
        const auto part = framesOf(decodeAll(t), span);
        want.insert(want.end(), part.begin(), part.end());
    }
    QVERIFY(playToTheEnd(e) == want);
}

void TestPcmDualEngine::cancelKeepsTheSharedCurrentLane_data()
{
    QTest::addColumn<bool>("whilePlaying");
    QTest::addColumn<bool>("queueAgain");
    QTest::newRow("before the start") << false << false;
    QTest::newRow("while the track plays") << true << false;
    QTest::newRow("while the track plays, then queued again") << true << true;
}

// The track [3, 50003) plays with the next one queued on its decoder; the
// next one is cancelled. The ring holds less than the track, so while it is
// full the decode thread is inside the track, whatever the machine's speed.
void TestPcmDualEngine::cancelKeepsTheSharedCurrentLane()
{
    QFETCH(bool, whilePlaying);
    QFETCH(bool, queueAgain);
    const Track &t = image("flac", 24);
    const FrameSpan track{3, 50003}, next{50003, 0};
    auto calls = std::make_shared<DecoderCalls>();
    QTemporaryDir dir;
    PcmDeviceOutput backend(std::make_unique<CapturePcmDevice>(std::make_shared<CaptureStore>(), 1.0, 2.0));
    backend.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(backend.open(OutputFormat{44100, 2, 2}), 0);
    PcmDualEngine e;
    e.attachBackend(&backend);
    e.setDecoderFactory(CountedDecoder::factory(calls));
    QVERIFY(e.open(t.path, t.ext, track));
    QVERIFY(e.ringFrames() < track.end - track.start);
    QVERIFY(e.queueNext(t.path, t.ext, {}, next).queued);
    if (whilePlaying) {
        e.start();
        QTRY_COMPARE_WITH_TIMEOUT(e.ring()->freeSpace(), quint64(0), 30000);
    }
    e.cancelNext();
    QVERIFY(!e.hasNext());
    if (queueAgain)
        QVERIFY(e.queueNext(t.path, t.ext, {}, next).queued);
    const auto got = playToTheEnd(e);
    const auto all = decodeAll(t);
    auto want = framesOf(all, track);
    if (queueAgain) {
        const auto rest = framesOf(all, next);
        want.insert(want.end(), rest.begin(), rest.end());
    }
    QCOMPARE(got.size(), want.size());
    QVERIFY(got == want);
    QVERIFY(e.eofReached());
    QCOMPARE(e.swapCount(), quint64(queueAgain ? 1 : 0));
    QCOMPARE(calls->opens.load(), 1);
    e.close();
    backend.close();
}

QTEST_GUILESS_MAIN(TestPcmDualEngine)
#include "tst_pcmdualengine.moc"
