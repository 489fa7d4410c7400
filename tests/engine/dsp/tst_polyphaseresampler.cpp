// The resampler against a literal per-sample evaluation of its algorithm,
// an independently designed Kaiser-sinc table, and across its SIMD kernels.
#include "engine/dsp/PolyphaseResampler.h"

#include "SignalAnalysis.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using Kernel = PolyphaseResampler::Kernel;

// I0 by its power series, independent of the polynomial approximation.
double besselI0Series(double x)
{
    // Each term is the one before times (x / 2k) squared, so no factorial is ever formed. For x =
    // 2 the terms run 1, 1, 0.25, 0.0278. For x = 0 the first term is 0 and the result is exactly
    // 1.
    double sum = 1, term = 1;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// The algorithm as written, one output sample at a time, over float histories
// and the resampler's own table (so that outputs can be compared bit for bit).
struct Reference {
    // Borrowed only for phaseRow, so the resampler must outlive this object and must not be
    // prepared for other rates meanwhile.
    const PolyphaseResampler &table;
    // Input frames per output frame: 0.25 for 44100 to 176400.
    double step;
    // Where the next output frame sits, as an index into l and r. Starting at 32, just behind the
    // 32 zeros of history, puts the first output on the first input frame and gives it a full left
    // half of the filter.
    double position = 32.0;
    std::vector<float> l = std::vector<float>(32, 0.0f), r = std::vector<float>(32, 0.0f);
    bool flushed = false;

    // Writes up to `cap` stereo frames and returns how many. It stops early when the filter would
    // need input that has not arrived. The position and the histories stay as they are then, so a
    // later call goes on from the same place.
    size_t produce(int32_t *out, size_t cap)
    {
        size_t n = 0;
        while (n < cap) {
            const double b = std::floor(position);
            // The 65 taps cover b - 32 to b + 32, and all of them must lie in the history. After
            // 4096 input frames it holds 4128 entries, so the last usable centre is 4095.
            if (b < 32 || b + 32 > double(l.size()) - 1)
                break;
            // Rounds the fraction to the nearest of 1024 phases. A fraction of 0.9996 would round
            // to 1024, one past the table, so it is held at row 1023 and does not move to the next
            // input frame.
            int p = int((position - b) * 1024 + 0.5);
            p = std::min(p, 1023);
            const float *row = table.phaseRow(p);
            // Float samples and float coefficients are summed in double, in tap order. Another
            // order or width could change the last bit and break the exact comparison.
            double sl = 0, sr = 0;
            for (int j = 0; j < 65; ++j) {
                sl += double(l[size_t(b) - 32 + j]) * double(row[j]);
                sr += double(r[size_t(b) - 32 + j]) * double(row[j]);
            }
            // The clamp comes before the cast, because converting a double outside the int32_t
            // range is undefined. The cast itself drops the fraction and does not round.
            auto clamp = [](double v) { return int32_t(std::clamp(v, -2147483648.0, 2147483647.0)); };
            out[2 * n] = clamp(sl);
            out[2 * n + 1] = clamp(sr);
            position += step;
            ++n;
        }
        const double b = std::floor(position);
        // Drops the frames no later output can reach and moves the position back by the same whole
        // number, keeping its fraction. With 4128 entries and a position of 4096, 4064 go, which
        // leaves 64 entries and a position of 32.
        if (b > 32 && b - 32 <= double(l.size())) {
            l.erase(l.begin(), l.begin() + ptrdiff_t(b - 32));
            r.erase(r.begin(), r.begin() + ptrdiff_t(b - 32));
            position -= b - 32;
        }
        return n;
    }
    // Takes in the whole block even when `cap` is too small for its output. Calling again with 0
    // frames fetches the rest.
    size_t process(const int32_t *in, size_t frames, int32_t *out, size_t cap)
    {
        for (size_t i = 0; i < frames; ++i) {
            l.push_back(float(in[2 * i]));
            r.push_back(float(in[2 * i + 1]));
        }
        return produce(out, cap);
    }
    // The 32 zeros stand in for the right half of the filter, so that the last real input frames
    // can be centres too. A second call adds nothing and returns 0.
    size_t flush(int32_t *out, size_t cap)
    {
        if (flushed)
            return 0;
        flushed = true;
        l.insert(l.end(), 32, 0.0f);
        r.insert(r.end(), 32, 0.0f);
        return produce(out, cap);
    }
};

// Interleaved stereo noise, `level` being the share of full scale. The same seed gives the same
// samples within a run, so two resamplers can be fed alike.
std::vector<int32_t> noise(size_t frames, uint32_t seed, double level = 1.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int32_t> v(2 * frames);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = int32_t(std::clamp(u(gen) * level * 2147483647.0, -2147483648.0, 2147483647.0));
    return v;
}

// Runs `input` through `rs` in irregular blocks with a limited output
// capacity, then flushes; returns everything produced.
template <typename R>
std::vector<int32_t> runChunked(R &rs, const std::vector<int32_t> &input, double step, uint32_t seed)
{
    // The block lengths depend on the seed and the input length alone. Two runs with the same
    // seed, such as a resampler and Reference, therefore see identical call boundaries.
    std::mt19937 gen(seed);
    std::vector<int32_t> out;
    std::vector<int32_t> buf;
    size_t at = 0;
    const size_t frames = input.size() / 2;
    while (at < frames) {
        const size_t n = std::min<size_t>(frames - at, 1 + gen() % 3000);
        // A block of n frames yields about n / step frames. The 64 spare ones cover rounding and
        // frames that the block before could not finish: 3000 frames at a step of 0.25 get room
        // for 12064.
        const size_t cap = size_t(double(n) / step) + 64;
        buf.resize(2 * cap);
        const size_t got = rs.process(input.data() + 2 * at, n, buf.data(), cap);
        out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(2 * got));
        at += n;
    }
    buf.resize(2 * (size_t(64 / step) + 64));
    const size_t got = rs.flush(buf.data(), buf.size() / 2);
    out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(2 * got));
    return out;
}

QString kernelName(Kernel k)
{
    return k == Kernel::Scalar ? "scalar" : k == Kernel::Avx2 ? "avx2" : "avx512";
}

} // namespace

// Each slot builds its own resamplers, and the class holds no state, so the slots can run in any
// order. A slot ending in _data supplies the rows for the slot of the same name.
class TestPolyphaseResampler : public QObject {
    Q_OBJECT
private slots:
    void prepareDefaults_data();
    void prepareDefaults();
    void phaseRowsHaveUnityGain();
    void tableMatchesIndependentDesign_data();
    void tableMatchesIndependentDesign();
    void blockAndFlushCounts();
    void matchesLiteralAlgorithm_data();
    void matchesLiteralAlgorithm();
    void kernelsAgree_data();
    void kernelsAgree();
    void chunkingDoesNotMatterForExactSteps();
    void pendingFramesAreWhatFlushWrites_data();
    void pendingFramesAreWhatFlushWrites();
    void saturates_data();
    void saturates();
    void resetAndMove();
    void sineStaysClean_data();
    void sineStaysClean();
};

// The rows also pin the fallbacks: an input rate of zero or less counts as 44100, hence 0 to 88200
// gives 0.5, and an output rate of zero gives a step of 1.
void TestPolyphaseResampler::prepareDefaults_data()
{
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::addColumn<double>("step");
    QTest::newRow("44.1 to 176.4") << 44100 << 176400 << 0.25;
    QTest::newRow("44.1 to 352.8") << 44100 << 352800 << 0.125;
    QTest::newRow("zero in") << 0 << 88200 << 0.5;
    QTest::newRow("negative in") << -1 << 44100 << 1.0;
    QTest::newRow("zero out") << 96000 << 0 << 1.0;
    QTest::newRow("both zero") << 0 << 0 << 1.0;
    QTest::newRow("down") << 96000 << 48000 << 2.0;
}

void TestPolyphaseResampler::prepareDefaults()
{
    QFETCH(int, in);
    QFETCH(int, out);
    QFETCH(double, step);
    PolyphaseResampler rs;
    QVERIFY(!rs.isPrepared());
    rs.prepare(in, out);
    QVERIFY(rs.isPrepared());
    QCOMPARE(rs.step(), step);
}

// Each row must sum to 1. Otherwise a constant input would come out with a level that changes from
// phase to phase.
void TestPolyphaseResampler::phaseRowsHaveUnityGain()
{
    for (auto [in, out] : {std::pair{44100, 176400}, std::pair{48000, 352800}, std::pair{96000, 44100}}) {
        PolyphaseResampler rs;
        rs.prepare(in, out);
        double worst = 0;
        for (int p = 0; p < 1024; ++p) {
            double sum = 0;
            for (int j = 0; j < 65; ++j)
                sum += rs.phaseRow(p)[j];
            worst = std::max(worst, std::fabs(sum - 1.0));
        }
        QVERIFY2(worst < 2e-6, qPrintable(QString::number(worst)));
    }
}

void TestPolyphaseResampler::tableMatchesIndependentDesign_data()
{
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("up 4") << 44100 << 176400;
    QTest::newRow("up 7.35") << 48000 << 352800;
    QTest::newRow("down 2") << 96000 << 48000;
    QTest::newRow("down 4.35") << 192000 << 44100;
}

void TestPolyphaseResampler::tableMatchesIndependentDesign()
{
    QFETCH(int, in);
    QFETCH(int, out);
    PolyphaseResampler rs;
    rs.prepare(in, out);
    // Relative to the input's Nyquist frequency: 0.95 when going up, 0.475 for 96000 to 48000,
    // where the lower output rate sets the limit.
    const double cutoff = 0.95 * std::min(double(out) / in, 1.0);
    double worst = 0;
    // A stride of 37 samples 28 rows, from 0 to 999, and keeps the slow Bessel series affordable.
    for (int p = 0; p < 1024; p += 37) {
        double h[65], sum = 0;
        for (int j = 0; j < 65; ++j) {
            const double t = j - 32 - p / 1024.0;
            const double x = std::numbers::pi * cutoff * t;
            const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
            const double u = t / 32;
            // Tap 0 lies outside the window for every phase but 0, as t is then below -32. Without
            // the test the square root would get a negative number and yield NaN.
            const double win = std::fabs(u) <= 1 ? besselI0Series(8.6 * std::sqrt(1 - u * u)) / besselI0Series(8.6) : 0;
            h[j] = cutoff * sinc * win;
            sum += h[j];
        }
        // Dividing by the sum gives the unity gain the table has, and cancels the constant factor
        // in h.
        for (int j = 0; j < 65; ++j)
            worst = std::max(worst, std::fabs(h[j] / sum - rs.phaseRow(p)[j]));
    }
    // The table uses a 7-digit approximation of I0 and single precision.
    QVERIFY2(worst < 2e-6, qPrintable(QString::number(worst)));
}

void TestPolyphaseResampler::blockAndFlushCounts()
{
    PolyphaseResampler rs;
    rs.prepare(44100, 176400);
    QCOMPARE(rs.step(), 0.25);
    const std::vector<int32_t> in = noise(4096, 1, 0.5);
    std::vector<int32_t> out(2 * (4096 * 4 + 64));
    // The last 32 input frames still lack their right half, so (4096 - 32) * 4 = 16256 frames come
    // out here and the flush brings the other 32 * 4 = 128.
    QCOMPARE(rs.process(in.data(), 4096, out.data(), out.size() / 2), size_t(16256));
    QCOMPARE(rs.flush(out.data(), out.size() / 2), size_t(128));
    QCOMPARE(rs.flush(out.data(), out.size() / 2), size_t(0));
    // The capacity limits one call only: the rest comes with the next one.
    rs.reset();
    QCOMPARE(rs.process(in.data(), 4096, out.data(), 1000), size_t(1000));
    QCOMPARE(rs.process(in.data(), 0, out.data(), 100000), size_t(15256));
    QCOMPARE(rs.flush(out.data(), out.size() / 2), size_t(128));
    // The first output frame sits on the first input frame.
    rs.reset();
    std::vector<int32_t> impulse(2 * 64, 0);
    impulse[0] = impulse[1] = 1 << 30;
    // Only 32 of the 64 input frames can be centres before a flush, which gives 128 outputs. The
    // first one meets the impulse at tap 32, the middle of row 0.
    QCOMPARE(rs.process(impulse.data(), 64, out.data(), 1000), size_t(128));
    QVERIFY(std::abs(out[0] - (1 << 30) * double(rs.phaseRow(0)[32])) < 2);
}

void TestPolyphaseResampler::matchesLiteralAlgorithm_data()
{
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("44.1 to 176.4") << 44100 << 176400;
    QTest::newRow("44.1 to 352.8") << 44100 << 352800;
    QTest::newRow("48 to 176.4") << 48000 << 176400;
    QTest::newRow("48 to 352.8") << 48000 << 352800;
    QTest::newRow("96 to 44.1") << 96000 << 44100;
    QTest::newRow("same rate") << 44100 << 44100;
}

void TestPolyphaseResampler::matchesLiteralAlgorithm()
{
    QFETCH(int, in);
    QFETCH(int, out);
    PolyphaseResampler rs;
    rs.prepare(in, out);
    rs.setKernel(Kernel::Scalar);
    // `rs` only lends its table and step here; the samples run through rs2.
    Reference ref{rs, rs.step()};
    const std::vector<int32_t> input = noise(20000, 7, 0.9);
    PolyphaseResampler rs2;
    rs2.prepare(in, out);
    rs2.setKernel(Kernel::Scalar);
    // Same call pattern on both, so position bookkeeping is comparable.
    const std::vector<int32_t> a = runChunked(rs2, input, rs.step(), 3);
    const std::vector<int32_t> b = runChunked(ref, input, rs.step(), 3);
    QCOMPARE(a.size(), b.size());
    QVERIFY(a == b);
    QVERIFY(std::abs(double(a.size() / 2) - 20000 / rs.step()) < 2);
}

void TestPolyphaseResampler::kernelsAgree_data()
{
    QTest::addColumn<int>("kernel");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");
    // Kernels the processor lacks get no row, so their code is never run on it.
    for (Kernel k : {Kernel::Avx2, Kernel::Avx512}) {
        if (!PolyphaseResampler::kernelSupported(k))
            continue;
        for (auto [i, o] : {std::pair{44100, 352800}, std::pair{44100, 176400}, std::pair{88200, 352800}, std::pair{48000, 176400}, std::pair{192000, 44100}})
            QTest::addRow("%s %d-%d", qPrintable(kernelName(k)), i, o) << int(k) << i << o;
    }
}

void TestPolyphaseResampler::kernelsAgree()
{
    QFETCH(int, kernel);
    QFETCH(int, in);
    QFETCH(int, out);
    PolyphaseResampler scalar, simd;
    scalar.prepare(in, out);
    simd.prepare(in, out);
    scalar.setKernel(Kernel::Scalar);
    simd.setKernel(Kernel(kernel));
    QCOMPARE(int(simd.kernel()), kernel);
    const std::vector<int32_t> input = noise(30000, 11, 1.0);
    const std::vector<int32_t> a = runChunked(scalar, input, scalar.step(), 5);
    const std::vector<int32_t> b = runChunked(simd, input, simd.step(), 5);
    QCOMPARE(a.size(), b.size());
    int64_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max<int64_t>(worst, std::abs(int64_t(a[i]) - b[i]));
    // The SIMD kernels may sum in another order than the scalar one, so a difference of one
    // integer step is allowed.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// A step of 0.125 is exact in binary, so the position never rounds, wherever the input is cut. For
// a step such as 48000 / 176400 that does not hold, and the other tests use equal call patterns
// instead.
void TestPolyphaseResampler::chunkingDoesNotMatterForExactSteps()
{
    const std::vector<int32_t> input = noise(10000, 13, 0.8);
    PolyphaseResampler a, b;
    a.prepare(44100, 352800);
    b.prepare(44100, 352800);
    std::vector<int32_t> whole(2 * (10000 * 8 + 64));
    size_t n = a.process(input.data(), 10000, whole.data(), whole.size() / 2);
    n += a.flush(whole.data() + 2 * n, whole.size() / 2 - n);
    whole.resize(2 * n);
    QCOMPARE(n, size_t(80000));
    QVERIFY(runChunked(b, input, b.step(), 17) == whole);
}

void TestPolyphaseResampler::pendingFramesAreWhatFlushWrites_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("capacity");  // of the process call
    for (const auto &[in, out] : {std::pair{44100, 176400}, {44100, 352800}, {44100, 48000}, {96000, 44100},
                                  {48000, 176400}})
        for (const int frames : {0, 1, 31, 4096, 10007}) {
            QTest::addRow("%d to %d, %d frames", in, out, frames) << in << out << frames << 1000000;
            QTest::addRow("%d to %d, %d frames, 100 out", in, out, frames) << in << out << frames << 100;
        }
}

// What the engine counts on when one lane's filter runs on into the next:
// the frames still owed for the input so far, also those a small capacity
// held back.
void TestPolyphaseResampler::pendingFramesAreWhatFlushWrites()
{
    QFETCH(int, inRate);
    QFETCH(int, outRate);
    QFETCH(int, frames);
    QFETCH(int, capacity);
    PolyphaseResampler rs;
    rs.prepare(inRate, outRate);
    QCOMPARE(rs.pendingFrames(), size_t(0));
    const std::vector<int32_t> in = noise(size_t(frames), 3, 0.5);
    std::vector<int32_t> out(2 * (size_t(frames / rs.step()) + 1000));
    // A capacity of 1000000 means no limit in practice: the input yields at most frames / step,
    // rounded up, which fits `out`.
    const size_t written = rs.process(in.data(), size_t(frames), out.data(), size_t(capacity));
    QVERIFY(!rs.isFlushed());
    const size_t pending = rs.pendingFrames();
    QCOMPARE(rs.flush(out.data(), out.size() / 2), pending);
    QVERIFY(rs.isFlushed());
    QCOMPARE(rs.pendingFrames(), size_t(0));
    // Together they are every frame whose place lies before the end of the input.
    QCOMPARE(double(written + pending), std::ceil(frames / rs.step()));
}

void TestPolyphaseResampler::saturates_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("positive full scale") << 2147483647;
    QTest::newRow("negative full scale") << (-2147483647 - 1);
}

void TestPolyphaseResampler::saturates()
{
    QFETCH(int, value);
    for (Kernel k : {Kernel::Scalar, Kernel::Avx2, Kernel::Avx512}) {
        if (!PolyphaseResampler::kernelSupported(k))
            continue;
        PolyphaseResampler rs;
        rs.prepare(44100, 176400);
        rs.setKernel(k);
        // A full-scale square wave overshoots (Gibbs, about 13 %) and must clip,
        // not wrap round to the other sign.
        std::vector<int32_t> in(2 * 4096);
        for (size_t i = 0; i < 4096; ++i)
            in[2 * i] = in[2 * i + 1] = (i / 64) % 2 ? value : 0;
        std::vector<int32_t> out(2 * (4096 * 4 + 64));
        const size_t n = rs.process(in.data(), 4096, out.data(), out.size() / 2);
        bool clipped = false;
        // The undershoot on the zero side stays well within a quarter of full scale, 1 << 29. A
        // wrapped sample would land near the opposite limit and fail.
        for (size_t i = 0; i < 2 * n; ++i) {
            if (value > 0)
                QVERIFY2(out[i] > -(1 << 29), qPrintable(QString::number(out[i])));
            else
                QVERIFY2(out[i] < (1 << 29), qPrintable(QString::number(out[i])));
            clipped = clipped || out[i] == 2147483647 || out[i] == -2147483647 - 1;
        }
        QVERIFY(clipped);
        // A constant full-scale input stays at full scale.
        std::fill(in.begin(), in.end(), value);
        // Clears the square wave out of the history, so the constant input starts from a fresh
        // state.
        rs.reset();
        const size_t m = rs.process(in.data(), 4096, out.data(), out.size() / 2);
        // The first 200 output frames are 50 input frames, more than the 32 over which the filter
        // still reaches the zeros before the start. Without a flush there is no fade at the end to
        // leave out.
        for (size_t i = 2 * 200; i < 2 * m; ++i)
            QVERIFY(std::abs(double(out[i]) - double(value)) < 4096.0);
    }
}

void TestPolyphaseResampler::resetAndMove()
{
    const std::vector<int32_t> input = noise(5000, 21, 0.5);
    PolyphaseResampler a;
    a.prepare(48000, 176400);
    const std::vector<int32_t> first = runChunked(a, input, a.step(), 2);
    a.reset();
    // The first run ended in a flush, so this also shows that reset makes a flushed resampler
    // usable again. The same seed repeats the block lengths.
    QVERIFY(runChunked(a, input, a.step(), 2) == first);

    // A half-run state handed over by move goes on exactly as it would have.
    PolyphaseResampler b, c;
    b.prepare(48000, 176400);
    c.prepare(48000, 176400);
    std::vector<int32_t> ob(2 * 20000), oc(2 * 20000);
    const size_t nb = b.process(input.data(), 2000, ob.data(), 20000);
    const size_t nc = c.process(input.data(), 2000, oc.data(), 20000);
    QCOMPARE(nb, nc);
    PolyphaseResampler moved(std::move(c));
    QCOMPARE(moved.step(), b.step());
    // Offset 4000 is frame 2000 in interleaved stereo, where the first call stopped. The step is
    // inexact here, so the fraction of the position must survive the move along with the history.
    const size_t mb = b.process(input.data() + 4000, 3000, ob.data(), 20000);
    const size_t mc = moved.process(input.data() + 4000, 3000, oc.data(), 20000);
    QCOMPARE(mb, mc);
    QVERIFY(std::equal(ob.begin(), ob.begin() + ptrdiff_t(2 * mb), oc.begin()));
}

void TestPolyphaseResampler::sineStaysClean_data()
{
    QTest::addColumn<int>("out");
    QTest::addColumn<double>("limitDb");
    // A Kaiser window of beta 8.6 promises a stopband of about 86.7 dB
    // (beta = 0.1102 (A - 8.7)); the tone's images and the rounding must stay
    // below that with some room.
    QTest::newRow("176.4") << 176400 << -90.0;
    QTest::newRow("352.8") << 352800 << -90.0;
}

void TestPolyphaseResampler::sineStaysClean()
{
    QFETCH(int, out);
    QFETCH(double, limitDb);
    const int frames = 44100;
    std::vector<int32_t> in(2 * frames);
    for (int i = 0; i < frames; ++i)
        in[2 * i] = in[2 * i + 1] = int32_t(std::lround(0.5 * 2147483647.0 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0)));
    PolyphaseResampler rs;
    rs.prepare(44100, out);
    std::vector<int32_t> o(2 * (size_t(frames / rs.step()) + 64));
    // No flush follows, so the tone's fade into the padding zeros stays out of the measurement.
    const size_t n = rs.process(in.data(), size_t(frames), o.data(), o.size() / 2);
    std::vector<double> left(n);
    for (size_t i = 0; i < n; ++i)
        left[i] = o[2 * i];
    double amp = 0;
    const double db = SignalAnalysis::thdPlusNoiseDb(left, 1000, n - 1000, 1000.0 / out, &amp);
    qInfo("THD+N %.1f dB, amplitude %.6f of input", db, amp / (0.5 * 2147483647.0));
    QVERIFY2(db < limitDb, qPrintable(QString::number(db)));
    // A wrong gain would leave the noise ratio unchanged, so the level is checked on its own, to
    // 0.1 %.
    QVERIFY(std::fabs(amp / (0.5 * 2147483647.0) - 1.0) < 1e-3);
}

QTEST_GUILESS_MAIN(TestPolyphaseResampler)
#include "tst_polyphaseresampler.moc"
