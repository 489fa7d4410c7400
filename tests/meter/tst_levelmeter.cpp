// The level meter: RMS and decay of each 20 ms step, when capture runs, the
// pseudo animation, the native engine's tap, and a real sine through a
// private PulseAudio's null sink read back from its monitor.

#include "meter/LevelMeter.h"

#include "engine/PcmLevelTap.h"
#include "meter/PulseLevelCapture.h"
#include "meter/VUMeter.h"
#include "player/Player.h"

#include "LogCapture.h"
#include "PrivatePulse.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A scripted capture: hands out its blocks one per read, then waits (as a
// monitor does) until closed. Records the meter's levels before each read.
class ScriptedCapture final : public ILevelCapture {
public:
    explicit ScriptedCapture(std::vector<Block> blocks) : m_blocks(std::move(blocks)) {}
    bool open() override
    {
        opens.fetchAndAddRelaxed(1);
        if (failOpen)
            return false;
        open_.storeRelaxed(1);
        m_next = 0;
        return true;
    }
    bool read(Block &block) override
    {
        if (meter) {
            QMutexLocker lock(&mutex);
            seen.push_back(meter->levels().first);
        }
        if (m_next < m_blocks.size()) {
            block = m_blocks[m_next++];
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        block = Block();  // silence
        return true;
    }
    void close() override
    {
        closes.fetchAndAddRelaxed(1);
        open_.storeRelaxed(0);
    }

    LevelMeter *meter = nullptr;
    bool failOpen = false;  // set before the meter starts
    QAtomicInt opens{0}, closes{0}, open_{0};
    QMutex mutex;
    std::vector<float> seen;

private:
    std::vector<Block> m_blocks;
    size_t m_next = 0;
};

ILevelCapture::Block fullScaleSine()
{
    ILevelCapture::Block b;
    b.frames = 960;
    b.sumLeft = b.sumRight = 960 * 0.5;  // RMS² of a full-scale sine
    return b;
}

// Plays a full-scale stereo sine into the default sink until told to stop.
class SinePlayer {
public:
    SinePlayer()
    {
        m_thread = std::thread([this] {
            pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
            int error = 0;
            pa_simple *s = pa_simple_new(nullptr, "tst_levelmeter", PA_STREAM_PLAYBACK, nullptr,
                                         "sine", &format, nullptr, nullptr, &error);
            if (!s) {
                failed = true;
                return;
            }
            std::vector<float> buf(960 * 2);
            uint64_t n = 0;
            while (!m_quit.load()) {
                for (size_t i = 0; i < 960; ++i, ++n) {
                    const float v = float(std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0));
                    buf[2 * i] = buf[2 * i + 1] = v;
                }
                if (pa_simple_write(s, buf.data(), buf.size() * sizeof(float), &error) < 0) {
                    failed = true;
                    break;
                }
            }
            pa_simple_flush(s, &error);
            pa_simple_free(s);
        });
    }
    ~SinePlayer() { stop(); }
    void stop()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<bool> failed{false};

private:
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace

class TestLevelMeter : public QObject {
    Q_OBJECT
private slots:
    void applySums_data();
    void applySums();
    void silentBlocksCountNothing();
    void decayPerStep();
    void capturesOnlyWhileActiveAndLookedAt_data();
    void capturesOnlyWhileActiveAndLookedAt();
    void pseudoMode();
    void tapWhileNativeEnginePlays();
    void tapStepsTakenWhenRead();
    void realSineThroughNullSink();
};

void TestLevelMeter::applySums_data()
{
    QTest::addColumn<double>("sumLeft");
    QTest::addColumn<double>("sumRight");
    QTest::addColumn<quint64>("frames");
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    // Levels start at 0.5 / 0.2.
    QTest::newRow("full-scale sine") << 480.0 << 480.0 << quint64(960) << float(M_SQRT1_2) << float(M_SQRT1_2);
    QTest::newRow("different channels") << 960.0 * 0.01 << 0.0 << quint64(960) << 0.1f << 0.0f;
    QTest::newRow("over full scale is 1") << 4000.0 << 960.0 << quint64(960) << 1.0f << 1.0f;
    QTest::newRow("no frames decays") << 0.0 << 0.0 << quint64(0) << 0.5f * 0.85f << 0.2f * 0.85f;
}

void TestLevelMeter::applySums()
{
    QFETCH(double, sumLeft);
    QFETCH(double, sumRight);
    QFETCH(quint64, frames);
    QFETCH(float, left);
    QFETCH(float, right);
    float l = 0.5f, r = 0.2f;
    LevelMeter::applySums(l, r, sumLeft, sumRight, frames);
    QVERIFY2(std::abs(l - left) < 1e-6f, qPrintable(QString::number(l)));
    QVERIFY2(std::abs(r - right) < 1e-6f, qPrintable(QString::number(r)));
}

void TestLevelMeter::silentBlocksCountNothing()
{
    std::vector<float> zeros(960 * 2, 0.f);
    QCOMPARE(PulseLevelCapture::sum(zeros.data(), 960).frames, uint64_t(0));
    zeros[7] = 1e-6f;
    const ILevelCapture::Block b = PulseLevelCapture::sum(zeros.data(), 960);
    QCOMPARE(b.frames, uint64_t(960));
    QVERIFY(b.sumRight > 0);
    QCOMPARE(b.sumLeft, 0.0);
}

void TestLevelMeter::decayPerStep()
{
    auto *capture = new ScriptedCapture({fullScaleSine(), {}, {}, {}, {}, {}});
    LevelMeter meter{std::unique_ptr<ILevelCapture>(capture)};
    capture->meter = &meter;
    meter.setActive(true);
    meter.start();
    QTRY_VERIFY_WITH_TIMEOUT([&] { QMutexLocker l(&capture->mutex); return capture->seen.size() >= 7; }(), 10000);
    meter.stop();
    QMutexLocker lock(&capture->mutex);
    // seen[i] is the level before read i: 0, then the sine, then five decays.
    QCOMPARE(capture->seen[0], 0.f);
    QVERIFY(std::abs(capture->seen[1] - float(M_SQRT1_2)) < 1e-6f);
    for (int i = 2; i < 7; ++i)
        QVERIFY2(std::abs(capture->seen[i] - capture->seen[i - 1] * 0.85f) < 1e-6f,
                 qPrintable(QStringLiteral("step %1: %2 after %3").arg(i).arg(capture->seen[i]).arg(capture->seen[i - 1])));
}

void TestLevelMeter::capturesOnlyWhileActiveAndLookedAt_data()
{
    // The switch the test turns; the other one stays on.
    QTest::addColumn<bool>("byWanted");
    QTest::newRow("playback (active)") << false;
    QTest::newRow("needles seen (wanted)") << true;
}

// Capture opens only while playback runs and someone looks at the needles;
// turning either off closes it and rests the levels at 0, and turning it on
// again opens a fresh capture.
void TestLevelMeter::capturesOnlyWhileActiveAndLookedAt()
{
    QFETCH(bool, byWanted);
    auto *capture = new ScriptedCapture({fullScaleSine()});
    LevelMeter meter{std::unique_ptr<ILevelCapture>(capture)};
    const auto turn = [&](bool on) { byWanted ? meter.setWanted(on) : meter.setActive(on); };
    if (byWanted)
        meter.setActive(true);
    turn(false);
    meter.start();
    QTest::qWait(200);
    QCOMPARE(capture->opens.loadRelaxed(), 0);
    turn(true);
    QTRY_COMPARE_WITH_TIMEOUT(capture->opens.loadRelaxed(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(meter.levels().first > 0.5f, 10000);
    turn(false);
    QTRY_COMPARE_WITH_TIMEOUT(capture->closes.loadRelaxed(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(meter.levels(), (QPair<float, float>(0.f, 0.f)), 10000);
    QTest::qWait(200);
    QCOMPARE(capture->opens.loadRelaxed(), 1);
    turn(true);
    QTRY_COMPARE_WITH_TIMEOUT(capture->opens.loadRelaxed(), 2, 10000);
    meter.stop();
    QCOMPARE(capture->open_.loadRelaxed(), 0);
}

void TestLevelMeter::pseudoMode()
{
    LogCapture log;
    auto *capture = new ScriptedCapture({});
    LevelMeter meter{std::unique_ptr<ILevelCapture>(capture)};
    std::atomic<bool> pseudo{true};
    std::atomic<bool> advancing{true};
    std::atomic<int> reads{0};
    double pts = 0;
    meter.setPseudoSource([&] { return pseudo.load(); }, [&](double *out) {
        reads.fetch_add(1);
        if (advancing.load())
            pts += 0.02;
        *out = pts;
        return true;
    });
    meter.setActive(true);
    meter.start();
    QTRY_VERIFY_WITH_TIMEOUT(meter.levels().first > 0.3f, 10000);
    QCOMPARE(capture->opens.loadRelaxed(), 0);
    QCOMPARE(log.containing(QStringLiteral("[WasapiLevelMeter] pseudo mode started (BitPerfect ON)")).size(), 1);
    // The clock stands still (paused): after eleven unchanged reads the needles fall.
    advancing = false;
    QTRY_VERIFY_WITH_TIMEOUT(meter.levels().first < 0.01f, 10000);
    // Pseudo off again: back to capturing.
    pseudo = false;
    QTRY_COMPARE_WITH_TIMEOUT(capture->opens.loadRelaxed(), 1, 10000);
    QCOMPARE(log.containing(QStringLiteral("[WasapiLevelMeter] pseudo mode stopped")).size(), 1);
    meter.stop();
}

void TestLevelMeter::tapWhileNativeEnginePlays()
{
    auto *capture = new ScriptedCapture({});
    PcmLevelTap tap;
    LevelMeter meter{std::unique_ptr<ILevelCapture>(capture)};
    meter.setLevelTap(&tap);
    meter.setActive(true);
    meter.start();
    QTRY_COMPARE_WITH_TIMEOUT(capture->opens.loadRelaxed(), 1, 10000);

    // The pump writes periods of a -6 dB square wave (RMS 0.5); the device
    // has sounded each one by the next write.
    std::atomic<bool> quit{false};
    std::thread pump([&] {
        std::vector<int32_t> block(480 * 2);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = ((i / 2) % 2) ? (1 << 30) : -(1 << 30);
        uint64_t end = 0;
        while (!quit.load()) {
            end += 480;
            tap.publish(block.data(), 480, end, end - 480);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(capture->closes.loadRelaxed(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(meter.levels().first - 0.5f) < 0.005f, 10000);
    QVERIFY(std::abs(meter.levels().second - 0.5f) < 0.005f);
    QVERIFY(tap.isListening());
    // Nobody looks: the pump's blocks are no longer measured, and are again
    // once the needles are seen.
    meter.setWanted(false);
    QTRY_VERIFY_WITH_TIMEOUT(!tap.isListening(), 10000);
    meter.setWanted(true);
    QTRY_VERIFY_WITH_TIMEOUT(tap.isListening(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(meter.levels().first - 0.5f) < 0.005f, 10000);
    QCOMPARE(capture->opens.loadRelaxed(), 1);  // it went on with the tap
    quit = true;
    pump.join();
    // The pump has gone quiet: the levels fall and capture takes over again.
    QTRY_VERIFY_WITH_TIMEOUT(meter.levels().first < 0.01f, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(capture->opens.loadRelaxed(), 2, 10000);
    meter.stop();
}

// On the tap the steps are taken when the levels are read: a read takes in
// what the device has sounded since the last one (what is only queued waits),
// and a read with nothing new heard lets the levels fall by 0.85 for each
// 20 ms step since.
void TestLevelMeter::tapStepsTakenWhenRead()
{
    auto *capture = new ScriptedCapture({});
    capture->failOpen = true;  // no capture: the tap is the only source, quiet or not
    PcmLevelTap tap;
    LevelMeter meter{std::unique_ptr<ILevelCapture>(capture)};
    meter.setLevelTap(&tap);
    meter.setActive(true);
    meter.start();
    // A square wave of amplitude `a` has RMS `a`.
    const auto square = [](double a) {
        std::vector<int32_t> b(480 * 2);
        const auto v = int32_t(std::lround(a * 2147483648.0 - (a >= 1.0 ? 1 : 0)));
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = ((i / 2) % 2) ? v : -v;
        return b;
    };
    const auto loud = square(0.5), quiet = square(0.25), full = square(1.0);
    uint64_t end = 0;
    // Until the meter steps from the tap, each heard block of RMS 0.5 may be
    // the one it starts after; the read that shows it has taken them all.
    QElapsedTimer waited;
    waited.start();
    do {
        QVERIFY(waited.elapsed() < 10000);
        QTest::qWait(5);
        end += 480;
        tap.publish(loud.data(), 480, end, end);
    } while (meter.levels().first < 0.4f);
    // A heard block of 0.25, then a full-scale one the device has not sounded.
    tap.publish(quiet.data(), 480, end + 480, end + 480);
    tap.publish(full.data(), 480, end + 960, end + 480);
    QTest::qWait(25);
    QPair<float, float> l = meter.levels();
    QVERIFY2(std::abs(l.first - 0.25f) < 1e-6f && std::abs(l.second - 0.25f) < 1e-6f,
             qPrintable(QString::number(l.first)));
    // Nothing new heard: a fall of 0.85 for each step (at least one).
    QTest::qWait(45);
    l = meter.levels();
    const double steps = std::log(double(l.first) / 0.25) / std::log(LevelMeter::kDecay);
    QVERIFY2(steps > 0.99 && std::abs(steps - std::round(steps)) < 1e-3, qPrintable(QString::number(steps)));
    QCOMPARE(l.second, l.first);
    // Now the full-scale block is heard (and the next only queued).
    tap.publish(quiet.data(), 480, end + 1440, end + 960);
    QTest::qWait(25);
    l = meter.levels();
    QVERIFY2(std::abs(l.first - 1.0f) < 1e-6f, qPrintable(QString::number(l.first)));
    meter.stop();
    QCOMPARE(meter.levels(), (QPair<float, float>(0.f, 0.f)));
}

void TestLevelMeter::realSineThroughNullSink()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    PrivatePulse pulse;
    QVERIFY2(pulse.start(), qPrintable(pulse.error()));
    QVERIFY(pulse.addNullSink(QStringLiteral("speakers")));
    QVERIFY(pulse.setDefaultSink(QStringLiteral("speakers")));

    LevelMeter meter{std::make_unique<PulseLevelCapture>()};
    meter.setActive(true);
    meter.start();
    Player player;
    VUMeter vu;
    vu.setPlayer(&player);
    vu.setLevelSource([&meter] { return meter.levels(); });
    vu.setActive(true);
    {
        SinePlayer sine;
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(meter.levels().first - float(M_SQRT1_2)) < 0.01f
                                     && std::abs(meter.levels().second - float(M_SQRT1_2)) < 0.01f,
                                 10000);
        QVERIFY(!sine.failed.load());
        for (int i = 0; i < 30; ++i)
            vu.tick();
        QCOMPARE(VUMeter::readoutText(vu.needleLeft()), QStringLiteral("-3 dB"));
        QCOMPARE(VUMeter::readoutText(vu.needleRight()), QStringLiteral("-3 dB"));
    }
    // Nothing plays into the sink any more: its monitor carries digital
    // silence, and the levels fall away.
    QTRY_VERIFY_WITH_TIMEOUT(meter.levels().first < 0.001f, 10000);
    meter.stop();
}

QTEST_MAIN(TestLevelMeter)
#include "tst_levelmeter.moc"
