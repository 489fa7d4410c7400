// The native engine's level tap: what the reader gets matches the samples the
// device has sounded, and nothing that is only queued.

#include "engine/PcmLevelTap.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A stereo sine block, left at `ampL`, right at `ampR` of full scale.
std::vector<int32_t> sineBlock(uint32_t frames, double ampL, double ampR, uint64_t phase0 = 0)
{
    // Samples are interleaved, left at even indices and right at odd ones. Passing the frames
    // already generated as `phase0` lets consecutive blocks join into one unbroken sine.
    std::vector<int32_t> b(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * 997.0 * double(phase0 + i) / 48000.0);
        // Scaled by 2^31 - 1 rather than 2^31, so that a peak at amplitude 1.0 still fits in an
        // int32_t.
        b[2 * i] = int32_t(std::lround(s * ampL * 2147483647.0));
        b[2 * i + 1] = int32_t(std::lround(s * ampR * 2147483647.0));
    }
    return b;
}

// Root mean square of one channel (0 left, 1 right) as a fraction of full scale: about 0.707 for a
// sine at amplitude 1.0. The block must not be empty, since the sum is divided by its frame count.
double rmsOf(const std::vector<int32_t> &b, int channel)
{
    double sum = 0;
    for (size_t i = channel; i < b.size(); i += 2) {
        const double v = b[i] / 2147483648.0;
        sum += v * v;
    }
    return std::sqrt(sum / double(b.size() / 2));
}

} // namespace

// Each test plays the device's part: publish() takes a block, its frame count, the stream position
// where it ends and the position sounded so far. takeHeard() then returns the frame count and
// per-channel sums of squares of what has newly sounded.
class TestPcmLevelTap : public QObject {
    Q_OBJECT
private slots:
    void levelsMatchSamples_data();
    void levelsMatchSamples();
    void onlyWhatWasHeard();
    void unmeasuredWhileNobodyListens();
    void restartDropsOldBlocks();
    void readerFarBehind();
    void concurrentWriter();
};

void TestPcmLevelTap::levelsMatchSamples_data()
{
    QTest::addColumn<uint32_t>("period");
    QTest::addColumn<double>("ampL");
    QTest::addColumn<double>("ampR");
    QTest::newRow("full scale, 10 ms periods") << 480u << 1.0 << 1.0;
    QTest::newRow("-20 dB left, -6 dB right") << 480u << 0.1 << 0.5;
    QTest::newRow("small periods") << 64u << 0.7 << 0.3;
    QTest::newRow("large periods, silent right") << 4096u << 0.9 << 0.0;
    // Lengths that are not a multiple of the four frames summed at a time:
    // the frames left over count too.
    QTest::newRow("five-frame periods") << 5u << 0.8 << 0.2;
    QTest::newRow("seven-frame periods") << 7u << 0.6 << 0.9;
    QTest::newRow("479-frame periods") << 479u << 0.5 << 0.25;
    QTest::newRow("one odd large period") << 4095u << 1.0 << 0.05;
}

void TestPcmLevelTap::levelsMatchSamples()
{
    QFETCH(uint32_t, period);
    QFETCH(double, ampL);
    QFETCH(double, ampR);
    PcmLevelTap tap;
    // 20 ms worth of periods (at least one), all sounded.
    const uint32_t blocks = std::max<uint32_t>(1, 960 / period);
    std::vector<int32_t> all;
    uint64_t end = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
        const auto b = sineBlock(period, ampL, ampR, end);
        all.insert(all.end(), b.begin(), b.end());
        end += period;
        tap.publish(b.data(), period, end, end);
    }
    const PcmLevelTap::Heard h = tap.takeHeard();
    QCOMPARE(h.frames, uint64_t(blocks) * period);
    const double l = std::sqrt(h.sumLeft / double(h.frames));
    const double r = std::sqrt(h.sumRight / double(h.frames));
    const double wantL = rmsOf(all, 0);
    const double wantR = rmsOf(all, 1);
    // The same sums, added in another order: equal to far below a frame's share.
    QVERIFY2(std::abs(l - wantL) <= 1e-9 * wantL + 1e-12, qPrintable(QString::number(l - wantL)));
    QVERIFY2(std::abs(r - wantR) <= 1e-9 * wantR + 1e-12, qPrintable(QString::number(r - wantR)));
    // Taken once only.
    QCOMPARE(tap.takeHeard().frames, uint64_t(0));
}

void TestPcmLevelTap::onlyWhatWasHeard()
{
    PcmLevelTap tap;
    const auto quiet = sineBlock(480, 0.01, 0.01);
    const auto loud = sineBlock(480, 1.0, 1.0);
    // Four periods queued ahead of the device: the loud one is not heard yet.
    tap.publish(quiet.data(), 480, 480, 0);
    tap.publish(quiet.data(), 480, 960, 0);
    // The device has sounded 960 frames, which covers both quiet blocks but not this one, ending
    // at 1440.
    tap.publish(loud.data(), 480, 1440, 960);
    PcmLevelTap::Heard h = tap.takeHeard();
    QCOMPARE(h.frames, uint64_t(960));
    // The quiet sine alone has an RMS near 0.007; with the loud block mixed in, this figure would
    // be about 0.5.
    QVERIFY(std::sqrt(h.sumLeft / 960) < 0.01);
    // Moving the sounded position to 1440 releases the loud block, while the quiet one published
    // here stays pending until 1920.
    tap.publish(quiet.data(), 480, 1920, 1440);
    h = tap.takeHeard();
    QCOMPARE(h.frames, uint64_t(480));
    QVERIFY(std::abs(std::sqrt(h.sumLeft / 480) - rmsOf(loud, 0)) < 1e-6);
    QCOMPARE(tap.heardFrames(), uint64_t(1440));
    // Counts the last block too, although it has not been heard.
    QCOMPARE(tap.published(), uint64_t(4));
}

// While nobody listens the blocks are counted (the meter sees the engine is
// alive) but carry no frames; measuring resumes with the next block.
void TestPcmLevelTap::unmeasuredWhileNobodyListens()
{
    PcmLevelTap tap;
    const auto loud = sineBlock(480, 1.0, 1.0);
    tap.setListening(false);
    tap.publish(loud.data(), 480, 480, 480);
    tap.publish(loud.data(), 480, 960, 960);
    QCOMPARE(tap.published(), uint64_t(2));
    PcmLevelTap::Heard h = tap.takeHeard();
    QCOMPARE(h.frames, uint64_t(0));
    QCOMPARE(h.sumLeft, 0.0);
    tap.setListening(true);
    tap.publish(loud.data(), 480, 1440, 1440);
    h = tap.takeHeard();
    // 480 and not 1440: the two blocks published while not listening are not measured afterwards.
    QCOMPARE(h.frames, uint64_t(480));
    QVERIFY(std::abs(std::sqrt(h.sumLeft / 480) - rmsOf(loud, 0)) < 1e-6);
}

void TestPcmLevelTap::restartDropsOldBlocks()
{
    PcmLevelTap tap;
    const auto loud = sineBlock(480, 1.0, 1.0);
    const auto quiet = sineBlock(480, 0.1, 0.1);
    // Queued far ahead, then a seek flushed them: the stream goes on lower.
    tap.publish(loud.data(), 480, 4800, 0);
    tap.publish(loud.data(), 480, 5280, 0);
    // The end position falls from 5280 to 1440, which is how the flush shows in the stream.
    tap.publish(quiet.data(), 480, 1440, 960);
    tap.publish(quiet.data(), 480, 1920, 1920);
    const PcmLevelTap::Heard h = tap.takeHeard();
    // Just the two quiet blocks. The loud ones end at 4800 and 5280, beyond the sounded 1920, and
    // must not hold up the blocks behind them.
    QCOMPARE(h.frames, uint64_t(960));
    QVERIFY(std::abs(std::sqrt(h.sumLeft / 960) - rmsOf(quiet, 0)) < 1e-6);
}

void TestPcmLevelTap::readerFarBehind()
{
    PcmLevelTap tap;
    const auto b = sineBlock(64, 0.5, 0.5);
    uint64_t end = 0;
    // Publishes three times as many blocks as kBlocks without a single read.
    for (int i = 0; i < int(PcmLevelTap::kBlocks) * 3; ++i) {
        end += 64;
        tap.publish(b.data(), 64, end, end);
    }
    const PcmLevelTap::Heard h = tap.takeHeard();
    QVERIFY(h.frames <= PcmLevelTap::kBlocks * 64);
    // One block fewer than kBlocks is accepted too.
    QVERIFY(h.frames >= (PcmLevelTap::kBlocks - 1) * 64);
}

void TestPcmLevelTap::concurrentWriter()
{
    PcmLevelTap tap;
    const auto b = sineBlock(256, 0.5, 0.25);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        uint64_t end = 0;
        for (int i = 0; i < 20000; ++i) {
            end += 256;
            // The sounded position trails by 1024 frames, or four blocks; it stays 0 at the start,
            // where the unsigned subtraction would wrap.
            tap.publish(b.data(), 256, end, end > 1024 ? end - 1024 : 0);
        }
        done = true;
    });
    uint64_t frames = 0;
    // Goes on after the writer is done until something was heard, in case it finished before the
    // first read.
    while (!done.load() || frames == 0) {
        const PcmLevelTap::Heard h = tap.takeHeard();
        if (h.frames) {
            // Every block is identical, so any whole number of them has the RMS of `b`; a mix of
            // frame count and sums from different blocks would shift it.
            QVERIFY(std::abs(std::sqrt(h.sumLeft / double(h.frames)) - rmsOf(b, 0)) < 1e-6);
            QVERIFY(std::abs(std::sqrt(h.sumRight / double(h.frames)) - rmsOf(b, 1)) < 1e-6);
        }
        frames += h.frames;
    }
    writer.join();
    QVERIFY(frames > 0);
}

QTEST_GUILESS_MAIN(TestPcmLevelTap)
#include "tst_pcmleveltap.moc"
