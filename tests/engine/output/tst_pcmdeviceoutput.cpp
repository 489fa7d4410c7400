// The exclusive output's ring, statistics and diagnostic file, over the test
// capture device, the WAV-file device and ALSA's file plugin.
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"
#include "engine/output/RingMath.h"
#include "engine/ThreadPriority.h"
#include "engine/output/PcmDeviceOutput.h"
#include "engine/output/WavFileDevice.h"
#include "engine/output/linux/AlsaPcmDevice.h"

#include "PrivatePulse.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QtTest>
#include <alsa/asoundlib.h>
#include <atomic>
#include <cstring>
#include <sys/resource.h>
#include <thread>

namespace {

// Stereo 32-bit frames whose samples are never zero, so that silence a device
// inserts on an under-run can be told apart from the data.
std::vector<int32_t> ramp(size_t frames, int32_t start = 1)
{
    std::vector<int32_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = int32_t(start + int32_t(i));
        v[2 * i + 1] = -int32_t(start + int32_t(i));
    }
    return v;
}

std::vector<int32_t> samples(const QByteArray &bytes)
{
    std::vector<int32_t> v(size_t(bytes.size()) / 4);
    std::memcpy(v.data(), bytes.constData(), v.size() * 4);
    return v;
}

// Drops whole silent frames (what under-runs insert).
std::vector<int32_t> withoutSilence(const std::vector<int32_t> &s)
{
    std::vector<int32_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] != 0 || s[i + 1] != 0) {
            out.push_back(s[i]);
            out.push_back(s[i + 1]);
        }
    return out;
}

const OutputFormat kStereo32{44100, 2, 2};

} // namespace

class TestPcmDeviceOutput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ThreadPriority::setRealtimeAllowed(false); }

    void ringArithmetic_data();
    void ringArithmetic();
    void ringCopiesWrap();
    void openSizesRingAndFormat_data();
    void openSizesRingAndFormat();
    void openFailureCodes_data();
    void openFailureCodes();
    void playsBitExact();
    void servesSeveralPeriodsPerWake();
    void slowFirstFillLeavesNoHole();
    void shortRingPlaysZerosAndCountsUnderruns();
    void writerResumesWhenPeriodConsumed();
    void waitingWriteEndsOnStopCloseAndInterrupt_data();
    void waitingWriteEndsOnStopCloseAndInterrupt();
    void pauseLosesNothing();
    void flushDropsQueuedAudio();
    void writerWaitingAcrossFlushResumes();
    void flushActsBeforeTheNextPeriod();
    void failedBufferCallsBackWithFour();
    void startStopRulesAndFile();
    void diagnosticsGoToStateFolder();
    void lostDeviceEndsRenderLoop_data();
    void lostDeviceEndsRenderLoop();
    void hungUpDeviceNeverSpins_data();
    void hungUpDeviceNeverSpins();
    void deviceStartsBeforeRenderThread_data();
    void deviceStartsBeforeRenderThread();
    void seekDropsWhatTheDeviceHolds_data();
    void seekDropsWhatTheDeviceHolds();
    void deviceHoldingAudioGetsNoSilenceInside();
    void playedAndHeardFrames();
    void pauseResumeKeepsCounters();
    void diagnosticsText();
    void diagnosticsFewStamps();
    void diagnosticsDroppedStamps();
    void stampCapWithRealThread();
    void nullDeviceFromSettings();
    void wavFileDeviceFromSettings();
    void wavFileDeviceAppendsSameFormat();
    void sharedDeviceLostWithItsServer();
    void alsaFilePluginCapture();
    void alsaPlaybackRank_data();
    void alsaPlaybackRank();
};

void TestPcmDeviceOutput::ringArithmetic_data()
{
    QTest::addColumn<quint64>("write");
    QTest::addColumn<quint64>("read");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint64>("available");
    QTest::addColumn<quint64>("freeSpace");
    QTest::newRow("empty") << quint64(0) << quint64(0) << quint64(17) << quint64(0) << quint64(16);
    QTest::newRow("some") << quint64(5) << quint64(0) << quint64(17) << quint64(5) << quint64(11);
    QTest::newRow("full") << quint64(16) << quint64(0) << quint64(17) << quint64(16) << quint64(0);
    QTest::newRow("wrapped") << quint64(3) << quint64(10) << quint64(17) << quint64(10) << quint64(6);
    QTest::newRow("full wrapped") << quint64(9) << quint64(10) << quint64(17) << quint64(16) << quint64(0);
    QTest::newRow("no ring") << quint64(0) << quint64(0) << quint64(0) << quint64(0) << quint64(0);
}

void TestPcmDeviceOutput::ringArithmetic()
{
    QFETCH(quint64, write);
    QFETCH(quint64, read);
    QFETCH(quint64, size);
    QFETCH(quint64, available);
    QFETCH(quint64, freeSpace);
    QCOMPARE(quint64(RingMath::available(write, read, size)), available);
    QCOMPARE(quint64(RingMath::freeSpace(write, read, size)), freeSpace);
}

void TestPcmDeviceOutput::ringCopiesWrap()
{
    uint8_t ring[10] = {};
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    uint64_t w = RingMath::copyIn(ring, 10, 7, src, 6);
    QCOMPARE(w, uint64_t(3));
    const uint8_t expect[10] = {4, 5, 6, 0, 0, 0, 0, 1, 2, 3};
    QVERIFY(std::memcmp(ring, expect, 10) == 0);
    uint8_t out[6] = {};
    QCOMPARE(RingMath::copyOut(ring, 10, 7, out, 6), uint64_t(3));
    QVERIFY(std::memcmp(out, src, 6) == 0);
}

void TestPcmDeviceOutput::openSizesRingAndFormat_data()
{
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("sampleFormat");
    QTest::addColumn<uint>("bytesPerFrame");
    QTest::addColumn<uint>("expectedFormat");
    QTest::newRow("44.1k/32") << 44100u << 2u << 8u << 2u;
    QTest::newRow("96k/16") << 96000u << 0u << 4u << 0u;
    QTest::newRow("352.8k/24") << 352800u << 1u << 6u << 1u;
    QTest::newRow("unknown format is 24") << 48000u << 7u << 6u << 1u;
}

void TestPcmDeviceOutput::openSizesRingAndFormat()
{
    QFETCH(uint, rate);
    QFETCH(uint, sampleFormat);
    QFETCH(uint, bytesPerFrame);
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0));
    QCOMPARE(out.name(), QStringLiteral("WASAPI Exclusive"));
    QCOMPARE(out.bufferFrameCount(), 0u);
    QCOMPARE(out.open(OutputFormat{rate, 2, sampleFormat}), 0);
    const uint period = rate / 100;
    QCOMPARE(out.bufferFrameCount(), period);
    QCOMPARE(out.bytesPerFrame(), bytesPerFrame);
    QCOMPARE(out.ringBytes(), quint64(period) * bytesPerFrame * 8 + 1);
    QFETCH(uint, expectedFormat);
    QVERIFY(out.format() == (OutputFormat{rate, 2, expectedFormat}));
    QCOMPARE(store->lastSegment().format.sampleRate, rate);
    out.close();
    QCOMPARE(out.queuedFrames(), quint64(0));
}

void TestPcmDeviceOutput::openFailureCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("no device") << 1;
    QTest::newRow("format refused") << 2;
    QTest::newRow("setup failed") << 3;
    QTest::newRow("other") << 5;
}

void TestPcmDeviceOutput::openFailureCodes()
{
    QFETCH(int, code);
    auto store = std::make_shared<CaptureStore>();
    store->queueOpenResults({code});
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0));
    QCOMPARE(out.open(kStereo32), code);
    QCOMPARE(out.start(), 5);  // nothing to start
    QVERIFY(!out.isRunning());
    const auto data = ramp(10);
    QCOMPARE(out.write(data.data(), 10), IAudioOutputBackend::kWriteDone);  // no format: nothing to copy
    QCOMPARE(out.open(kStereo32), 0);  // the next open is a fresh try
}

void TestPcmDeviceOutput::playsBitExact()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 20.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const size_t frames = 441 * 30 + 17;
    const auto data = ramp(frames);
    QCOMPARE(out.start(), 0);
    std::thread writer([&] { QCOMPARE(out.write(data.data(), uint32_t(frames)), 0); });
    writer.join();
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    const auto got = samples(store->lastSegment().bytes);
    QVERIFY(got.size() >= data.size());
    QCOMPARE(withoutSilence(got), data);
}

void TestPcmDeviceOutput::servesSeveralPeriodsPerWake()
{
    // A device that wakes the render thread once every four periods: each
    // wake-up hands over four periods, in order, none lost or doubled, and the
    // writer refills the ring in halves.
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 20.0, 10.0, 4));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const size_t frames = 441 * 60 + 17;
    const auto data = ramp(frames);
    // Fill the ring before the start, as the Player does.
    std::thread writer([&] { QCOMPARE(out.write(data.data(), uint32_t(frames)), 0); });
    QTRY_VERIFY_WITH_TIMEOUT(out.queuedFrames() >= 441 * 7, 20000);
    QCOMPARE(out.start(), 0);
    writer.join();
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    QVERIFY(out.callbackCount() >= 61);
    QCOMPARE(out.callbackCount(), 4 * out.wakeCount());
    QCOMPARE(quint64(store->lastSegment().periods), out.callbackCount());
    const auto got = samples(store->lastSegment().bytes);
    QCOMPARE(withoutSilence(got), data);
    out.waitForDiagnostics();
}

void TestPcmDeviceOutput::slowFirstFillLeavesNoHole()
{
    // The writer has put a sliver into the ring when the stream starts and
    // brings the rest only after the first wake-up (a drive spinning up, a
    // loaded machine): the music begins after silence, in one piece.
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    // 10 ms periods at a 25th of real time: a wake-up every second.
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 0.04, 10.0, 4));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const size_t frames = 441 * 7;
    const auto data = ramp(frames);
    QCOMPARE(out.write(data.data(), 100), 0);
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.wakeCount() >= 1, 20000);
    std::thread writer([&] { QCOMPARE(out.write(data.data() + 200, uint32_t(frames - 100)), 0); });
    writer.join();
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 30000);
    out.stop();
    QCOMPARE(withoutSilence(samples(store->lastSegment().bytes)), data);
    QCOMPARE(out.underrunCount(), quint64(1));  // the last, short period
}

void TestPcmDeviceOutput::shortRingPlaysZerosAndCountsUnderruns()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const auto data = ramp(100);
    QCOMPARE(out.write(data.data(), 100), 0);  // before start: stays in the ring
    QCOMPARE(out.queuedFrames(), quint64(100));
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.underrunCount() >= 3, 20000);
    out.stop();
    const quint64 callbacks = out.callbackCount();
    const auto got = samples(store->lastSegment().bytes);
    QCOMPARE(got.size(), size_t(callbacks * 441 * 2));
    // The start waited one wake-up for more (none came): whole silent periods
    // that are no under-runs, then a short period and empty ones that are.
    const auto first = std::find_if(got.begin(), got.end(), [](int32_t s) { return s != 0; });
    const auto lead = quint64(first - got.begin());
    QCOMPARE(lead % (441 * 2), quint64(0));
    QCOMPARE(out.underrunCount(), callbacks - lead / (441 * 2));
    QVERIFY(std::equal(data.begin(), data.end(), first));
    QVERIFY(std::all_of(first + 200, got.end(), [](int32_t s) { return s == 0; }));
}

void TestPcmDeviceOutput::writerResumesWhenPeriodConsumed()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const auto data = ramp(441 * 9);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        out.write(data.data(), 441 * 9);
        done = true;
    });
    // Eight periods fit; the ninth waits for the render thread.
    QTRY_COMPARE_WITH_TIMEOUT(out.queuedFrames(), quint64(441 * 8), 20000);
    QTest::qWait(50);
    QVERIFY(!done);
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    writer.join();
    QVERIFY(out.callbackCount() >= 1);
    out.stop();
}

void TestPcmDeviceOutput::waitingWriteEndsOnStopCloseAndInterrupt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stop while paused") << "stop";
    QTest::newRow("close while paused") << "close";
    QTest::newRow("interrupt") << "interrupt";
    QTest::newRow("flush") << "flush";
}

void TestPcmDeviceOutput::waitingWriteEndsOnStopCloseAndInterrupt()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.start(), 0);
    QCOMPARE(out.pause(), 0);
    const auto data = ramp(441 * 20);
    std::atomic<int> result{-1};
    std::thread writer([&] { result = out.write(data.data(), 441 * 20); });
    QTRY_COMPARE_WITH_TIMEOUT(out.queuedFrames(), quint64(441 * 8), 20000);
    QTest::qWait(20);
    QCOMPARE(result.load(), -1);  // the paused output keeps the writer waiting
    if (how == "stop")
        out.stop();
    else if (how == "close")
        out.close();
    else if (how == "flush")
        out.flush();
    else
        out.interruptWrite();
    QTRY_COMPARE_WITH_TIMEOUT(result.load(), int(IAudioOutputBackend::kWriteInterrupted), 20000);
    writer.join();
    if (how == "interrupt") {
        // Until cleared, every write returns at once.
        QCOMPARE(out.write(data.data(), 10), IAudioOutputBackend::kWriteInterrupted);
        out.clearWriteInterrupt();
        out.stop();
    }
    if (how != "close")
        QCOMPARE(out.queuedFrames(), quint64(0));
    // After a stop or a flush the ring takes new audio again.
    if (how != "close") {
        QCOMPARE(out.write(data.data(), 10), IAudioOutputBackend::kWriteDone);
        QCOMPARE(out.queuedFrames(), quint64(10));
    }
}

void TestPcmDeviceOutput::pauseLosesNothing()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const size_t frames = 441 * 60;
    const auto data = ramp(frames);
    QCOMPARE(out.start(), 0);
    std::thread writer([&] {
        for (size_t at = 0; at < frames; at += 441)
            out.write(data.data() + at * 2, 441);
    });
    QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 10, 20000);
    QCOMPARE(out.pause(), 0);
    const QByteArray atPause = store->lastSegment().bytes;
    QTest::qWait(100);
    QCOMPARE(store->lastSegment().bytes.size(), atPause.size());  // nothing plays while paused
    QVERIFY(out.queuedFrames() > 0);
    QCOMPARE(out.start(), 0);
    writer.join();
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    QCOMPARE(withoutSilence(samples(store->lastSegment().bytes)), data);
}

void TestPcmDeviceOutput::flushDropsQueuedAudio()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const auto before = ramp(441 * 8, 1);
    const auto after = ramp(441 * 2, 1000000);
    QCOMPARE(out.write(before.data(), 441 * 8), 0);
    QCOMPARE(out.start(), 0);
    while (out.callbackCount() < 1)
        QThread::msleep(1);
    out.flush();
    QCOMPARE(out.write(after.data(), 441 * 2), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    // What played is a whole-period prefix of `before` followed by `after`.
    const auto got = withoutSilence(samples(store->lastSegment().bytes));
    QVERIFY(got.size() >= after.size());
    const size_t head = got.size() - after.size();
    QCOMPARE(head % (441 * 2), size_t(0));
    QVERIFY(head <= before.size());  // normally far less: the flush comes after one period
    QVERIFY(std::equal(got.begin(), got.begin() + long(head), before.begin()));
    QVERIFY(std::equal(after.begin(), after.end(), got.begin() + long(head)));
}

// A flush while running drops what waits at once, not when the next period
// falls due, so the writer can refill the whole ring before it: the audio
// after a seek then starts with that period instead of a wake-up of silence
// later. Here no period ever falls due (a clock a million times too slow).
void TestPcmDeviceOutput::flushActsBeforeTheNextPeriod()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1e-6, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const uint32_t ringFrames = out.bufferFrameCount() * PcmDeviceOutput::kRingPeriods;
    const auto before = ramp(ringFrames, 1);
    const auto after = ramp(ringFrames, 1000000);
    QCOMPARE(out.write(before.data(), ringFrames), 0);
    QCOMPARE(out.start(), 0);
    out.flush();
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{-1};
    std::thread writer([&] {
        result = out.write(after.data(), ringFrames);
        done = true;
    });
    const bool refilled = QTest::qWaitFor([&] { return done.load(); }, 20000);
    if (!refilled)
        out.interruptWrite();
    writer.join();
    QVERIFY2(refilled, "the flushed audio stayed in the ring until a period fell due");
    QCOMPARE(result.load(), IAudioOutputBackend::kWriteDone);
    QCOMPARE(out.callbackCount(), quint64(0));
    QCOMPARE(out.queuedFrames(), quint64(ringFrames));
    // And a flush that comes with a stop still stops the render thread.
    out.flush();
    QCOMPARE(out.stop(), 0);
    QVERIFY(!out.isRunning());
}

// A writer that found the ring full just before a flush waits for the render
// thread to move readIndex. The flush moves it even though nothing is left to
// play then, and the writer must hear of it: otherwise the output renders
// silence for ever while the writer sleeps (a seek that hung the player).
void TestPcmDeviceOutput::writerWaitingAcrossFlushResumes()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    // Long periods, so that the steps below fall between two wake-ups.
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 400.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const uint32_t period = out.bufferFrameCount();
    const auto before = ramp(size_t(period) * 9, 1);
    const auto after = ramp(period, 1000000);
    QCOMPARE(out.write(before.data(), period * 8), 0);
    QCOMPARE(out.start(), 0);
    while (out.callbackCount() < 1)
        QThread::usleep(100);
    QCOMPARE(out.write(before.data() + size_t(period) * 16, period), 0);  // full again
    out.flush();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        out.write(after.data(), period);
        done = true;
    });
    const bool resumed = QTest::qWaitFor([&] { return done.load(); }, 20000);
    if (!resumed)
        out.interruptWrite();
    writer.join();
    QVERIFY(resumed);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    const auto got = withoutSilence(samples(store->lastSegment().bytes));
    QVERIFY(got.size() >= after.size());
    QVERIFY(std::equal(after.begin(), after.end(), got.end() - long(after.size())));
}

namespace {
std::atomic<int> g_lastCode{0};
std::atomic<int> g_codeCalls{0};
void recordCode(int32_t code, void *opaque)
{
    g_lastCode = code;
    ++g_codeCalls;
    *static_cast<std::atomic<int> *>(opaque) += 1;
}
} // namespace

void TestPcmDeviceOutput::failedBufferCallsBackWithFour()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    std::atomic<int> calls{0};
    out.setEventCallback(&recordCode, &calls);
    QCOMPARE(out.open(kStereo32), 0);
    store->failNextBuffers(2);
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 2, 20000);
    out.stop();
    QCOMPARE(calls.load(), 2);
    QCOMPARE(g_lastCode.load(), 4);
    // Failed periods are stamped but neither played nor counted.
    QCOMPARE(out.wakeCount(), out.callbackCount() + 2);
    QCOMPARE(quint64(store->lastSegment().periods), out.callbackCount());
}

void TestPcmDeviceOutput::startStopRulesAndFile()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("diag.csv");
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(csv);
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.stop(), 0);
    QVERIFY(!QFile::exists(csv));  // stop without start: no file
    QCOMPARE(out.start(), 0);
    QCOMPARE(out.start(), 0);  // one thread
    QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 2, 20000);
    QCOMPARE(out.stop(), 0);
    out.waitForDiagnostics();
    QVERIFY(QFile::exists(csv));
    QFile::remove(csv);
    QCOMPARE(out.stop(), 0);
    out.waitForDiagnostics();
    QVERIFY(!QFile::exists(csv));  // the second stop writes nothing
}

void TestPcmDeviceOutput::diagnosticsGoToStateFolder()
{
    // Not the current directory (for a desktop launch the home folder or "/"):
    // the per-user state folder.
    TempHome home;
    QTemporaryDir cwd;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    auto store = std::make_shared<CaptureStore>();
    {
        PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
        QCOMPARE(out.diagnosticFileName(), home.statePath() + "/wasapi_diag_v9.csv");
        QCOMPARE(out.open(kStereo32), 0);
        QCOMPARE(out.start(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 2, 20000);
        QCOMPARE(out.pause(), 0);
        QCOMPARE(out.stop(), 0);
    }  // the destructor waits for the writer
    QDir::setCurrent(oldCwd);
    QVERIFY(QFile::exists(home.statePath() + "/wasapi_diag_v9.csv"));
    QVERIFY(!QFile::exists(cwd.filePath("wasapi_diag_v9.csv")));
    QVERIFY(home.readFile(home.statePath() + "/wasapi_diag_v9.csv").startsWith("summary_field,value\r\n"));
}

void TestPcmDeviceOutput::lostDeviceEndsRenderLoop_data()
{
    QTest::addColumn<bool>("reportLost");
    QTest::newRow("device says it is gone") << true;
    QTest::newRow("device keeps failing") << false;
}

void TestPcmDeviceOutput::lostDeviceEndsRenderLoop()
{
    // A card that is gone keeps saying a period is due while it takes none.
    // The render loop must not spin on it (emptying the ring at CPU speed into
    // nothing), and must say the device is lost.
    QFETCH(bool, reportLost);
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 5.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    std::atomic<int> calls{0};
    g_lastCode = 0;
    out.setEventCallback(&recordCode, &calls);
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.start(), 0);
    const auto data = ramp(441);
    QCOMPARE(out.write(data.data(), 441), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedFrames() >= 441, 20000);
    store->breakDevice(reportLost);
    const auto more = ramp(1500);
    QCOMPARE(out.write(more.data(), 1500), 0);  // fits the ring: eight 5 ms periods
    QTRY_COMPARE_WITH_TIMEOUT(g_lastCode.load(), 6, 20000);
    // One failed attempt per device period at most until it gives up after a
    // second: 200 periods of 5 ms. A spinning loop makes millions.
    const int failed = store->failedBufferCalls();
    QVERIFY2(failed <= (reportLost ? 0 : 400), qPrintable(QString::number(failed)));
    QCOMPARE(out.queuedFrames(), quint64(1500));  // nothing was thrown away
    QCOMPARE(out.playedFrames(), quint64(441));
    out.stop();
}

void TestPcmDeviceOutput::hungUpDeviceNeverSpins_data()
{
    QTest::addColumn<int>("readiness");
    // The sound server behind ALSA's "default" died: its descriptor hangs up
    // and no period is ever due again.
    QTest::newRow("hang-up") << int(CaptureStore::Readiness::HangUp);
    // A descriptor that stays ready while the device has nothing due.
    QTest::newRow("ready for ever") << int(CaptureStore::Readiness::ReadyForever);
}

void TestPcmDeviceOutput::hungUpDeviceNeverSpins()
{
    QFETCH(int, readiness);
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    store->setReadiness(CaptureStore::Readiness(readiness));
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    std::atomic<int> calls{0};
    g_lastCode = 0;
    out.setEventCallback(&recordCode, &calls);
    QCOMPARE(out.open(kStereo32), 0);
    const auto data = ramp(441 * 4);
    QCOMPARE(out.write(data.data(), 441 * 4), 0);
    QCOMPARE(out.start(), 0);
    // The device counts as lost (its hang-up at once, the endless readiness
    // after a second of periods that never came)...
    QTRY_COMPARE_WITH_TIMEOUT(g_lastCode.load(), 6, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(calls.load() >= 1, 20000);
    // ...without the render thread spinning on it meanwhile: at most one
    // question a period (ten milliseconds) and next to no CPU. A spinning
    // thread asks millions of times and burns the whole second.
    const int asked = store->renderCalls();
    QVERIFY2(asked <= 300, qPrintable(QString::number(asked)));
    QVERIFY2(store->renderCpuSeconds() < 0.3, qPrintable(QString::number(store->renderCpuSeconds())));
    QCOMPARE(out.queuedFrames(), quint64(441 * 4));  // nothing was thrown away
    out.stop();
}

namespace {
// A capture device that checks the device contract: start comes from the
// owner while no render thread is using the device.
class StartOrderDevice final : public IPcmDevice {
public:
    StartOrderDevice(std::shared_ptr<CaptureStore> store, bool startWorks)
        : m_inner(std::move(store), 10.0, 10.0), m_startWorks(startWorks)
    {
    }
    std::atomic<int> renderCalls{0};
    std::atomic<int> sinceHalt{0};
    std::atomic<int> violations{0};

    int32_t open(const OutputFormat &format, uint32_t &periodFrames) override
    {
        sinceHalt = 0;
        return m_inner.open(format, periodFrames);
    }
    bool start() override
    {
        // A render thread started first reaches the device within moments;
        // it is given a generous while to show itself.
        QElapsedTimer t;
        t.start();
        while (sinceHalt.load() == 0 && t.elapsed() < 500)
            QThread::msleep(1);
        if (sinceHalt.load() != 0)
            ++violations;
        return m_startWorks && m_inner.start();
    }
    void pause() override { halt(); m_inner.pause(); }
    void stop() override { halt(); m_inner.stop(); }
    void close() override { halt(); m_inner.close(); }
    int pollDescriptors(pollfd *fds, int max) override { renderCall(); return m_inner.pollDescriptors(fds, max); }
    uint32_t periodsReady(pollfd *fds, int count) override { renderCall(); return m_inner.periodsReady(fds, count); }
    uint8_t *getBuffer(uint32_t frames) override { renderCall(); return m_inner.getBuffer(frames); }
    void releaseBuffer(uint32_t frames) override { m_inner.releaseBuffer(frames); }
    uint32_t latencyPeriods() const override { return 0; }
    QString description() const override { return m_inner.description(); }

private:
    void renderCall() { ++renderCalls; ++sinceHalt; }
    void halt() { sinceHalt = 0; }
    CapturePcmDevice m_inner;
    const bool m_startWorks;
};
} // namespace

void TestPcmDeviceOutput::deviceStartsBeforeRenderThread_data()
{
    QTest::addColumn<bool>("startWorks");
    QTest::newRow("device starts") << true;
    QTest::newRow("device refuses to start") << false;
}

void TestPcmDeviceOutput::deviceStartsBeforeRenderThread()
{
    QFETCH(bool, startWorks);
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    auto device = std::make_unique<StartOrderDevice>(store, startWorks);
    StartOrderDevice *d = device.get();
    PcmDeviceOutput out(std::move(device));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    std::atomic<int> calls{0};
    g_lastCode = 0;
    out.setEventCallback(&recordCode, &calls);
    QCOMPARE(out.open(kStereo32), 0);
    if (startWorks) {
        QCOMPARE(out.start(), 0);
        QVERIFY(out.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 2, 20000);
        QCOMPARE(out.pause(), 0);
        QCOMPARE(out.start(), 0);  // a resume follows the same order
        out.stop();
    } else {
        QCOMPARE(out.start(), 5);
        QVERIFY(!out.isRunning());
        QCOMPARE(g_lastCode.load(), 5);
        QCOMPARE(calls.load(), 1);
        QCOMPARE(d->renderCalls.load(), 0);  // no render thread ever touched the device
        QCOMPARE(out.stop(), 0);
    }
    QCOMPARE(d->violations.load(), 0);
}

void TestPcmDeviceOutput::seekDropsWhatTheDeviceHolds_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("seek while paused") << true;
    QTest::newRow("seek while playing") << false;
}

void TestPcmDeviceOutput::seekDropsWhatTheDeviceHolds()
{
    // A card that halts in place keeps its buffer (here eight periods) over a
    // pause. A seek (a flush) must drop that too, or the listener hears up to
    // the whole buffer of the old place before the new one.
    QFETCH(bool, paused);
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0, 1, 8));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const auto before = ramp(441 * 200, 1);
    const auto after = ramp(441 * 4, 1000000);
    QCOMPARE(out.start(), 0);
    std::atomic<int32_t> result{-1};
    std::thread writer([&] { result = out.write(before.data(), 441 * 200); });
    // Played long enough for the device's buffer to be full of the old place.
    QTRY_VERIFY_WITH_TIMEOUT(store->lastSegment().periods >= 4, 20000);
    if (paused)
        QCOMPARE(out.pause(), 0);
    const qsizetype atSeek = store->lastSegment().bytes.size();
    out.flush();
    writer.join();
    QCOMPARE(result.load(), IAudioOutputBackend::kWriteInterrupted);
    QCOMPARE(out.write(after.data(), 441 * 4), 0);
    if (paused)
        QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    const auto got = withoutSilence(samples(store->lastSegment().bytes.mid(atSeek)));
    QVERIFY(got.size() >= after.size());
    // Nothing of the old place after the seek but what sounded while the
    // flush was on its way (none when paused, a period or so when playing).
    const size_t old = got.size() - after.size();
    QVERIFY2(old <= (paused ? 0 : 441 * 2 * 3), qPrintable(QString::number(old / 882) + " old periods"));
    QVERIFY(std::equal(after.begin(), after.end(), got.end() - long(after.size())));
}

void TestPcmDeviceOutput::deviceHoldingAudioGetsNoSilenceInside()
{
    // A writer that falls behind for a moment (a busy machine) while the
    // device still holds several periods: the render thread waits for it
    // rather than handing the device silence, which would be a hole in the
    // music, however short.
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 1.0, 10.0, 2, 16));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    const size_t frames = 441 * 60;
    const auto data = ramp(frames);
    QCOMPARE(out.write(data.data(), 441 * 8), 0);
    QCOMPARE(out.start(), 0);
    std::thread writer([&] {
        for (size_t at = 441 * 8; at < frames; at += 441) {
            out.write(data.data() + at * 2, 441);
            // Ten periods late: longer than the ring's eight, far shorter
            // than the ring and the device's sixteen together.
            if (at % (441 * 20) == 0)
                QThread::msleep(100);
        }
    });
    writer.join();
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.stop();
    const auto got = samples(store->lastSegment().bytes);
    const auto first = std::find_if(got.begin(), got.end(), [](int32_t v) { return v != 0; });
    QVERIFY(first != got.end());
    QVERIFY(size_t(got.end() - first) >= data.size());
    QVERIFY(std::equal(data.begin(), data.end(), first));
    QVERIFY(std::all_of(first + long(data.size()), got.end(), [](int32_t v) { return v == 0; }));
}

void TestPcmDeviceOutput::playedAndHeardFrames()
{
    QTemporaryDir dir;
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 5.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.playedFrames(), quint64(0));
    QCOMPARE(out.start(), 0);
    const auto data = ramp(4410);
    QCOMPARE(out.write(data.data(), 2205), 0);
    QCOMPARE(out.write(data.data() + 2 * 2205, 2205), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    // Under-run silence after the end does not count; the device's own buffer
    // has played out too, so everything written has been heard.
    QCOMPARE(out.playedFrames(), quint64(4410));
    QTRY_COMPARE_WITH_TIMEOUT(out.heardFrames(), quint64(4410), 20000);
    // A flush drops what was never played: it is neither played nor heard.
    out.pause();
    QCOMPARE(out.write(data.data(), 1000), 0);
    out.flush();
    QCOMPARE(out.start(), 0);
    QTest::qWait(100);
    QCOMPARE(out.playedFrames(), quint64(4410));
    out.stop();
}

void TestPcmDeviceOutput::pauseResumeKeepsCounters()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("diag.csv");
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 10.0, 10.0));
    out.setDiagnosticPath(csv);
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= 3, 20000);
    QCOMPARE(out.stop(), 0);
    const quint64 first = out.callbackCount();
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.callbackCount() >= first + 3, 20000);
    QCOMPARE(out.stop(), 0);
    out.waitForDiagnostics();
    const quint64 total = out.callbackCount();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("\r\ntotal_callbacks," + QByteArray::number(total) + "\r\n"));
    QVERIFY(text.contains("\r\nunderrun_count," + QByteArray::number(out.underrunCount()) + "\r\n"));
    QVERIFY(text.contains("\r\nwake_timestamps_recorded," + QByteArray::number(out.wakeCount()) + "\r\n"));
    // Reopening resets them.
    QCOMPARE(out.open(kStereo32), 0);
    QCOMPARE(out.callbackCount(), quint64(0));
    QCOMPARE(out.wakeCount(), quint64(0));
}

void TestPcmDeviceOutput::diagnosticsText()
{
    PcmDeviceOutput::DiagnosticStats s;
    s.sampleRate = 44100;
    s.bufferFrames = 441;
    s.callbacks = 4;
    s.underruns = 1;
    s.wakeCount = 4;
    s.frequency = 1000000000;
    const int64_t stamps[] = {1000000000, 1010000000, 1020500000, 1030000000};
    const QByteArray expected =
        "summary_field,value\r\n"
        "backend,v9_lockfree_ring\r\n"
        "sample_rate,44100\r\n"
        "buffer_frame_count,441\r\n"
        "ideal_period_ms,10\r\n"
        "total_callbacks,4\r\n"
        "underrun_count,1\r\n"
        "wake_timestamps_recorded,4\r\n"
        "wake_timestamps_dropped_capacity_exceeded,0\r\n"
        "wake_interval_mean_ms,10\r\n"
        "wake_interval_stddev_ms,0.408248\r\n"
        "wake_interval_min_ms,9.5\r\n"
        "wake_interval_max_ms,10.5\r\n"
        "wake_interval_max_deviation_from_ideal_ms,0.5\r\n"
        "\r\n"
        "raw_wake_interval_ms\r\n"
        "10\r\n"
        "10.5\r\n"
        "9.5\r\n";
    QCOMPARE(PcmDeviceOutput::renderDiagnostics(s, stamps), expected);
}

void TestPcmDeviceOutput::diagnosticsFewStamps()
{
    PcmDeviceOutput::DiagnosticStats s;
    s.sampleRate = 0;
    s.bufferFrames = 441;
    s.callbacks = 1;
    s.wakeCount = 1;
    s.frequency = 1000000000;
    const int64_t stamps[] = {5};
    const QByteArray text = PcmDeviceOutput::renderDiagnostics(s, stamps);
    QVERIFY(text.contains("\r\nideal_period_ms,0\r\n"));
    QVERIFY(!text.contains("wake_interval_mean_ms"));
    QVERIFY(text.endsWith("wake_timestamps_dropped_capacity_exceeded,0\r\n\r\nraw_wake_interval_ms\r\n"));
}

void TestPcmDeviceOutput::diagnosticsDroppedStamps()
{
    PcmDeviceOutput::DiagnosticStats s;
    s.sampleRate = 48000;
    s.bufferFrames = 480;
    s.wakeCount = 5;
    s.wakeCapacity = 3;
    s.frequency = 1000;
    const int64_t stamps[] = {0, 10, 30};
    const QByteArray text = PcmDeviceOutput::renderDiagnostics(s, stamps);
    QVERIFY(text.contains("\r\nwake_timestamps_recorded,3\r\n"));
    QVERIFY(text.contains("\r\nwake_timestamps_dropped_capacity_exceeded,2\r\n"));
    QVERIFY(text.endsWith("raw_wake_interval_ms\r\n10\r\n20\r\n"));
    s.frequency = 0;  // no counter: no statistics at all
    QVERIFY(PcmDeviceOutput::renderDiagnostics(s, stamps).endsWith(
        "wake_timestamps_dropped_capacity_exceeded,2\r\n\r\nraw_wake_interval_ms\r\n"));
}

void TestPcmDeviceOutput::stampCapWithRealThread()
{
    // A device without a clock wakes the render thread as fast as it can loop.
    QTemporaryDir dir;
    const QString csv = dir.filePath("diag.csv");
    auto store = std::make_shared<CaptureStore>();
    PcmDeviceOutput out(std::make_unique<CapturePcmDevice>(store, 0.0, 1.0));
    out.setDiagnosticPath(csv);
    QCOMPARE(out.open(OutputFormat{1000, 2, 0}), 0);  // one-frame periods
    QCOMPARE(out.bufferFrameCount(), 1u);
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.wakeCount() > PcmDeviceOutput::kWakeCapacity + 10, 600000);
    QCOMPARE(out.stop(), 0);
    out.waitForDiagnostics();
    const quint64 wakes = out.wakeCount();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("\r\nwake_timestamps_recorded,2000000\r\n"));
    QVERIFY(text.contains("\r\nwake_timestamps_dropped_capacity_exceeded,"
                          + QByteArray::number(wakes - 2000000) + "\r\n"));
    // The raw list holds one interval per recorded pair.
    const QByteArray raw = text.mid(text.indexOf("raw_wake_interval_ms\r\n") + 22);
    QCOMPARE(raw.count("\r\n"), qsizetype(1999999));
}

void TestPcmDeviceOutput::nullDeviceFromSettings()
{
    TempHome home;
    home.writeFile(home.settingsPath(), "[output]\ndevice=null:\n");
    PcmDeviceOutput out;
    out.setDiagnosticPath(home.path() + "/diag.csv");
    QCOMPARE(out.open(OutputFormat{44100, 2, 2}), 0);
    QCOMPARE(out.bufferFrameCount(), 882u);  // 20 ms periods
    const auto data = ramp(4410);
    QCOMPARE(out.start(), 0);
    QCOMPARE(out.write(data.data(), 4410), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    QCOMPARE(out.playedFrames(), quint64(4410));
    out.close();
}

void TestPcmDeviceOutput::wavFileDeviceFromSettings()
{
    TempHome home;
    const QString wav = home.path() + "/played.wav";
    home.writeFile(home.settingsPath(), "[settings]\nlast_folder=/x\n\n[output]\ndevice=wavfile:" + wav.toUtf8() + "\n");
    QCOMPARE(PcmDeviceFactory::configuredDevice(), "wavfile:" + wav);
    PcmDeviceOutput out;
    out.setDiagnosticPath(home.path() + "/diag.csv");
    QCOMPARE(out.open(OutputFormat{48000, 2, 2}), 0);
    QCOMPARE(out.bufferFrameCount(), 960u);  // 20 ms periods
    const auto data = ramp(4800);  // 0.1 s at real time
    QCOMPARE(out.start(), 0);
    QCOMPARE(out.write(data.data(), 4800), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.close();
    const QByteArray file = home.readFile(wav);
    QVERIFY(file.size() > 68);
    QCOMPARE(file.left(4), QByteArray("RIFF"));
    QCOMPARE(file.mid(8, 8), QByteArray("WAVEfmt "));
    const auto le16 = [&](int at) { return quint16(uchar(file[at]) | uchar(file[at + 1]) << 8); };
    const auto le32 = [&](int at) { return quint32(le16(at)) | quint32(le16(at + 2)) << 16; };
    QCOMPARE(le16(20), quint16(0xFFFE));
    QCOMPARE(le16(22), quint16(2));
    QCOMPARE(le32(24), quint32(48000));
    QCOMPARE(le16(32), quint16(8));
    QCOMPARE(le16(34), quint16(32));
    QCOMPARE(le16(38), quint16(32));
    QCOMPARE(le32(40), quint32(3));
    QCOMPARE(file.mid(60, 4), QByteArray("data"));
    QCOMPARE(le32(64), quint32(file.size() - 68));
    QCOMPARE(le32(4), quint32(file.size() - 8));
    QCOMPARE(withoutSilence(samples(file.mid(68))), data);
}

void TestPcmDeviceOutput::wavFileDeviceAppendsSameFormat()
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("w.wav");
    PcmDeviceOutput out(std::make_unique<WavFileDevice>(wav, 20.0, 10.0));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    const auto a = ramp(441 * 3, 1), b = ramp(441 * 2, 5000);
    for (const auto *part : {&a, &b}) {
        QCOMPARE(out.open(kStereo32), 0);
        QCOMPARE(out.start(), 0);
        out.write(part->data(), uint32_t(part->size() / 2));
        QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
        out.close();
    }
    QFile f(wav);
    QVERIFY(f.open(QIODevice::ReadOnly));
    auto both = a;
    both.insert(both.end(), b.begin(), b.end());
    QCOMPARE(withoutSilence(samples(f.readAll().mid(68))), both);
    f.close();
    // Another rate starts the file afresh.
    QCOMPARE(out.open(OutputFormat{96000, 2, 2}), 0);
    QCOMPARE(out.start(), 0);
    out.write(b.data(), uint32_t(b.size() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
    out.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    QCOMPARE(uchar(file[24]) | uchar(file[25]) << 8 | uchar(file[26]) << 16, 96000);
    QCOMPARE(withoutSilence(samples(file.mid(68))), b);
}

void TestPcmDeviceOutput::alsaPlaybackRank_data()
{
    // Driver, card and device names as real cards report them.
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("rank");
    QTest::newRow("USB DAC") << "USB-Audio" << "DAC" << "USB Audio" << 0;
    QTest::newRow("USB by name") << "snd-usb-caiaq" << "USB Audio Interface" << "Out" << 0;
    QTest::newRow("onboard analogue") << "HDA-Intel" << "HDA Intel PCH" << "ALC892 Analog" << 1;
    QTest::newRow("onboard digital") << "HDA-Intel" << "HDA Intel PCH" << "ALC892 Digital" << 1;
    QTest::newRow("graphics HDMI") << "HDA-Intel" << "HDA NVidia" << "HDMI 0" << 2;
    QTest::newRow("DisplayPort") << "HDA-Intel" << "HDA ATI HDMI" << "DisplayPort 1" << 2;
    QTest::newRow("DP short name") << "HDA-Intel" << "HDA Intel" << "DELL U2720Q DP" << 2;
    QTest::newRow("USB-C HDMI dock") << "USB-Audio" << "Dock" << "HDMI Audio" << 2;
}

void TestPcmDeviceOutput::alsaPlaybackRank()
{
    QFETCH(QString, driver);
    QFETCH(QString, card);
    QFETCH(QString, device);
    QFETCH(int, rank);
    QCOMPARE(AlsaPcmDevice::playbackRank(driver, card, device), rank);
}

// ALSA's "default" through a private PulseAudio (the pulse plugin), whose
// server dies while it plays: the plugin's descriptor stays readable and every
// question fails. The output must end as a lost device (code 6) and must not
// spin at real-time priority meanwhile.
void TestPcmDeviceOutput::sharedDeviceLostWithItsServer()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    PrivatePulse pulse;
    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    QVERIFY2(pulse.addNullSink(QStringLiteral("speakers")), qPrintable(pulse.error()));
    QVERIFY(pulse.setDefaultSink(QStringLiteral("speakers")));
    snd_config_update_free_global();  // "default" is chosen while the server runs
    QTemporaryDir dir;
    auto device = std::make_unique<AlsaPcmDevice>(QStringLiteral("default"));
    AlsaPcmDevice *alsa = device.get();
    PcmDeviceOutput out(std::move(device));
    out.setDiagnosticPath(dir.filePath("diag.csv"));
    std::atomic<int> calls{0};
    g_lastCode = 0;
    out.setEventCallback(&recordCode, &calls);
    if (out.open(kStereo32) != 0)
        QSKIP("ALSA's default PCM does not reach PulseAudio here (libasound2-plugins)");
    QVERIFY(alsa->isShared());
    QCOMPARE(alsa->latencyPeriods(), uint32_t(AlsaPcmDevice::kSharedBufferMs / AlsaPcmDevice::kPeriodMs));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const auto block = ramp(441);
        while (writing.load())
            out.write(block.data(), 441);
    });
    QCOMPARE(out.start(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(out.playedFrames() >= 441 * 50, 20000);
    const auto cpuSeconds = [] {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QVERIFY2(pulse.stop(), qPrintable(pulse.error()));
    QTRY_COMPARE_WITH_TIMEOUT(g_lastCode.load(), 6, 20000);
    QTest::qWait(300);
    // A spinning render thread takes a whole core for the whole time; the
    // margin leaves room for a slow, shared machine.
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000.0;
    QVERIFY2(cpu < 0.5 * seconds + 0.2, qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));
    writing = false;
    out.interruptWrite();
    writer.join();
    out.close();
}

void TestPcmDeviceOutput::alsaFilePluginCapture()
{
    // ALSA's file plugin over a null PCM: unpaced and bit-exact.
    QTemporaryDir dir;
    const QString raw = dir.filePath("alsa.raw");
    const QString conf = dir.filePath("asoundrc");
    QFile c(conf);
    QVERIFY(c.open(QIODevice::WriteOnly));
    c.write(QStringLiteral("pcm.ondevanull { type null }\n"
                           "pcm.ondevacap { type file slave.pcm \"ondevanull\" file \"%1\" format \"raw\" }\n")
                .arg(raw)
                .toUtf8());
    c.close();
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(conf));
    {
        auto device = std::make_unique<AlsaPcmDevice>(QStringLiteral("ondevacap"));
        AlsaPcmDevice *alsa = device.get();
        PcmDeviceOutput out(std::move(device));
        out.setDiagnosticPath(dir.filePath("diag.csv"));
        QCOMPARE(out.open(OutputFormat{96000, 2, 2}), 0);
        QVERIFY(out.bufferFrameCount() > 0);
        QVERIFY(!alsa->isShared());
        QCOMPARE(alsa->description(), QStringLiteral("ondevacap"));
        const size_t frames = 96000 / 5;
        const auto data = ramp(frames);
        QCOMPARE(out.start(), 0);
        std::thread writer([&] { out.write(data.data(), uint32_t(frames)); });
        writer.join();
        QTRY_VERIFY_WITH_TIMEOUT(out.playedOut(), 20000);
        out.close();
        QFile f(raw);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(withoutSilence(samples(f.readAll())), data);
    }
    {
        // A PCM name that does not exist: no device.
        PcmDeviceOutput out(std::make_unique<AlsaPcmDevice>(QStringLiteral("ondeva_missing")));
        QCOMPARE(out.open(kStereo32), 1);
    }
    qunsetenv("ALSA_CONFIG_PATH");
}

QTEST_GUILESS_MAIN(TestPcmDeviceOutput)
#include "tst_pcmdeviceoutput.moc"
