// NativeDsp against independently known values (Audio EQ Cookbook responses,
// the published BS.1770 K-weighting coefficients, an external BS.1770 meter)
// and against a literal per-frame evaluation of its stages.
#include "engine/dsp/NativeDsp.h"

#include "PcmFixtures.h"
#include "TempHome.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace {

constexpr double Pi = std::numbers::pi;

// Evaluates the filter on the unit circle: z1 is one sample of delay at f, and the leading 1.0 in
// the denominator means a0 has already been divided out. At f = 0, z1 is 1 and the result is (b0 +
// b1 + b2) / (1 + a1 + a2).
std::complex<double> response(const NativeDsp::Biquad &c, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * Pi * f / fs);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

// Takes an amplitude ratio, not a power: 0.5 gives about -6.02 dB. A ratio of zero gives minus
// infinity.
double db(double v) { return 20 * std::log10(v); }

// Every stage written out as the formulas read, with a logarithm, a power and
// a sine per frame where the engine saves them.
struct Reference {
    // One biquad channel in transposed direct form II. The state stays in double, while the output
    // is rounded to float before the next stage sees it.
    struct Bq {
        NativeDsp::Biquad c;
        double s1 = 0, s2 = 0;
        float run(float in)
        {
            const double x = in, y = c.b0 * x + s1;
            // s1 has to be updated first because it takes the s2 of the previous frame. Swapping
            // the two lines would shorten the b2 and a2 path by one frame.
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            return float(y);
        }
    };
    double fs;
    bool loud, mid, hp1, hp2;
    int effect;
    Bq pre[2], high[2], pres[2], phase[2];
    // The one-pole state is kept in double between frames even though the sample passed on is a
    // float.
    double coil, coilY[2] = {0, 0};
    NativeDsp::Crossfeed xf;
    double lp[2] = {0, 0};
    // ms starts at the same 1e-10 floor that frame() enforces, so the logarithm is finite from the
    // first frame. gain starts at unity.
    double ms = 1e-10, gain = 1, p, a, r;
    std::vector<float> wow[2], hall[2];
    size_t wowN, wowW = 0, hallM, hallK = 0;
    double D, phaseAcc = 0;

    // Takes the filter and crossfeed coefficients from d, so d must already be configured. A
    // comparison against this struct therefore checks how the stages run, not how those
    // coefficients were designed. The smoothing factors and line lengths are worked out here
    // independently. With both crossfeed flags set, the first one decides.
    Reference(const NativeDsp &d, double rate, bool lo, bool mi, bool h1, bool h2, int fx)
        : fs(rate), loud(lo), mid(mi), hp1(h1), hp2(h2), effect(fx)
    {
        for (int ch = 0; ch < 2; ++ch) {
            pre[ch].c = d.kPreFilter();
            high[ch].c = d.kHighPass();
            pres[ch].c = d.presenceFilter();
            phase[ch].c = d.phaseFilter();
        }
        coil = d.coilCoefficient();
        xf = h1 ? d.crossfeedHp1Coefficients() : d.crossfeedHp2Coefficients();
        // Time constants in seconds turned into per-frame factors: 3 s for the power average, 1 s
        // for a falling gain, 5 s for a rising one. At 44100 Hz, p is exp(-1/132300), about
        // 0.9999924.
        p = std::exp(-1 / (3 * fs));
        a = std::exp(-1 / fs);
        r = std::exp(-1 / (5 * fs));
        // The eight spare frames keep the longest delay and its interpolation neighbour inside the
        // ring. At 44100 Hz the delay reaches 35.28 frames and the line holds 35 + 8 = 43.
        wowN = size_t(0.0008 * fs) + 8;
        D = 0.0008 * fs;
        hallM = size_t(0.06 * fs) + 1;
        for (int ch = 0; ch < 2; ++ch) {
            wow[ch].assign(wowN, 0.0f);
            hall[ch].assign(hallM, 0.0f);
        }
    }

    // Processes one stereo frame in place. The order is fixed: loudness, mid, crossfeed, then the
    // effect, each working on the float result of the one before, so reordering them would change
    // the output.
    void frame(float &L, float &R)
    {
        if (loud) {
            // The weighted pair only drives the measurement. The gain below is applied to the
            // unweighted samples.
            const float kL = high[0].run(pre[0].run(L)), kR = high[1].run(pre[1].run(R));
            ms = std::max((double(kL) * kL + double(kR) * kR) * (1 - p) + p * ms, 1e-10);
            // In silence ms sits at 1e-10, which reads as -100.691. The wanted gain would be
            // 86.691 dB, and the clamp below cuts it to 24.
            const double loudness = 10 * std::log10(ms) - 0.691;
            const double gainDb = std::clamp(-14 - loudness, -24.0, 24.0);
            const double target = std::pow(10.0, gainDb / 20);
            // A gain above its target comes down with the 1 s factor, and otherwise climbs with
            // the 5 s one, so loud passages are corrected faster than quiet ones.
            const double k = gain > target ? a : r;
            gain = (1 - k) * target + k * gain;
            double l = gain * L, rr = gain * R;
            // Both channels are scaled by one factor taken from the louder one, which keeps the
            // stereo balance. The reduction is not written back to gain, so it lasts for this
            // frame only.
            const double m = std::max(std::fabs(l), std::fabs(rr));
            if (m > 0.89125097) {
                l *= 0.89125097 / m;
                rr *= 0.89125097 / m;
            }
            L = float(l);
            R = float(rr);
        }
        if (mid) {
            float *xs[2] = {&L, &R};
            for (int ch = 0; ch < 2; ++ch) {
                float v = phase[ch].run(pres[ch].run(*xs[ch]));
                // The low-pass comes before the squared term, which bends the two polarities
                // differently: 0.5 becomes 0.5075 and -0.5 becomes -0.4925.
                coilY[ch] = (1 - coil) * v + coil * coilY[ch];
                v = float(coilY[ch]);
                *xs[ch] = v + 0.03f * v * v;
            }
        }
        if (hp1 || hp2) {
            // Both low-passes advance before either is crossed over, so each output uses the other
            // channel's current frame. L and R are overwritten only after both results exist.
            lp[0] = (1 - xf.smoothing) * L + xf.smoothing * lp[0];
            lp[1] = (1 - xf.smoothing) * R + xf.smoothing * lp[1];
            const double l = xf.direct * L + xf.cross * lp[1];
            const double rr = xf.direct * R + xf.cross * lp[0];
            L = float(l);
            R = float(rr);
        }
        if (effect == 1) {
            // Half a turn per second, so one sweep of the delay takes 2 s, or 2 * fs frames.
            phaseAcc += Pi / fs;
            if (phaseAcc > 2 * Pi)
                phaseAcc -= 2 * Pi;
            // The frame is stored before the line is read, so that a delay of zero returns the
            // current frame and not the oldest one.
            wow[0][wowW] = L;
            wow[1][wowW] = R;
            // Maps the sine from -1..1 to 0..D. The sweep starts near the middle, at about 17.64
            // frames for 44100 Hz.
            const double delay = (std::sin(phaseAcc) + 1) * 0.5 * D;
            // The read position may fall before the start of the ring. With wowW = 0 and a delay
            // of 17.64, f is -17.64 and wraps to 25.36 in a 43-frame line, mixing slot 25 at 0.64
            // with slot 26 at 0.36.
            double f = double(wowW) - delay;
            while (f < 0)
                f += double(wowN);
            // The modulo on i0 also covers a tiny negative f that rounds up to exactly wowN when
            // the length is added.
            const size_t i0 = size_t(f) % wowN, i1 = (i0 + 1) % wowN;
            const double frac = f - std::floor(f);
            L = float(wow[0][i0] * (1 - frac) + wow[0][i1] * frac);
            R = float(wow[1][i0] * (1 - frac) + wow[1][i1] * frac);
            wowW = (wowW + 1) % wowN;
        } else if (effect == 2) {
            // The slot at hallK still holds what was stored hallM frames ago, so it must be read
            // before it is overwritten. The stored value contains its own feedback, so echoes
            // repeat at 2 % of the previous one. Effect numbers other than 1 and 2 pass the signal
            // through.
            const double yL = 0.02 * hall[0][hallK] + 0.98 * L, yR = 0.02 * hall[1][hallK] + 0.98 * R;
            hall[0][hallK] = float(yL);
            hall[1][hallK] = float(yR);
            L = float(0.98 * yL);
            R = float(0.98 * yR);
            hallK = (hallK + 1) % hallM;
        }
    }
};

// Interleaved stereo, so the vector holds two values per frame. The fixed seed makes a run
// repeatable.
std::vector<float> noise(size_t frames, uint32_t seed, float level)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-level, level);
    std::vector<float> v(2 * frames);
    for (float &x : v)
        x = u(gen);
    return v;
}

// Sets each stage switch explicitly, so a test does not depend on the defaults of a new instance.
void setStages(NativeDsp &d, bool loud, bool mid, bool hp1, bool hp2, int fx)
{
    d.setLoudness(loud);
    d.setMidDensity(mid);
    d.setCrossfeedHp1(hp1);
    d.setCrossfeedHp2(hp2);
    d.setEffectMode(fx);
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestNativeDsp : public QObject {
    Q_OBJECT
private slots:
    void zeroRateIs44100();
    void presenceFilter_data();
    void presenceFilter();
    void phaseFilterIsAllPass();
    void kWeightingMatchesPublished();
    void kWeightingResponse();
    void smoothingCoefficients_data();
    void smoothingCoefficients();
    void delayLineSizes_data();
    void delayLineSizes();
    void matchesLiteralStages_data();
    void matchesLiteralStages();
    void silenceRaisesGainAtRiseRate();
    void loudPassageFallsAtFallRate();
    void crossfeedMatrix_data();
    void crossfeedMatrix();
    void wowDelaySwing();
    void hallImpulse();
    void bypassedStagesAreExact();
    void midDensitySwitchesOnTheFly();
    void loudnessMeetsExternalMeter_data();
    void loudnessMeetsExternalMeter();
};

// Compares a zero-rate instance with one configured for 44100 Hz, sampling one value from several
// groups of derived settings. The last two checks pin the starting state of the gain loop: unity
// gain and the power floor.
void TestNativeDsp::zeroRateIs44100()
{
    NativeDsp a, b;
    a.configure(0);
    b.configure(44100);
    QCOMPARE(a.sampleRate(), 44100u);
    QCOMPARE(a.presenceFilter().b0, b.presenceFilter().b0);
    QCOMPARE(a.kPreFilter().a1, b.kPreFilter().a1);
    QCOMPARE(a.wowLineLength(), b.wowLineLength());
    QCOMPARE(a.hallLineLength(), b.hallLineLength());
    QCOMPARE(a.gainRiseSmoothing(), b.gainRiseSmoothing());
    QCOMPARE(a.loudnessGain(), 1.0);
    QCOMPARE(a.meanSquare(), 1e-10);
}

void TestNativeDsp::presenceFilter_data()
{
    QTest::addColumn<int>("rate");
    for (int r : {44100, 48000, 96000, 176400, 352800})
        QTest::addRow("%d", r) << r;
}

void TestNativeDsp::presenceFilter()
{
    QFETCH(int, rate);
    NativeDsp d;
    d.configure(uint32_t(rate));
    const auto &c = d.presenceFilter();
    // Peaking equaliser: +0.5 dB at its centre, flat far away, the two
    // numerator/denominator middle terms equal.
    QVERIFY(std::fabs(db(std::abs(response(c, 3200, rate))) - 0.5) < 1e-9);
    // The skirt is checked at two distances, with a tighter limit at 1 Hz than at 30 Hz because
    // the bell's remaining gain shrinks towards DC.
    QVERIFY(std::fabs(db(std::abs(response(c, 1, rate)))) < 1e-6);
    QVERIFY(std::fabs(db(std::abs(response(c, 30, rate)))) < 1e-3);
    QCOMPARE(c.b1, c.a1);
    // Half the gain (0.25 dB) three quarters of an octave either side, as the
    // 1.5-octave bandwidth defines (the w0/sin w0 term keeps this in the
    // digital domain).
    const double lo = db(std::abs(response(c, 3200 * std::pow(2, -0.75), rate)));
    const double hi = db(std::abs(response(c, 3200 * std::pow(2, 0.75), rate)));
    // The upper edge gets the wider tolerance, because frequency warping grows towards half the
    // sample rate.
    QVERIFY2(std::fabs(lo - 0.25) < 0.02 && std::fabs(hi - 0.25) < 0.03, qPrintable(QString("%1 %2").arg(lo).arg(hi)));
}

// An all-pass has its denominator coefficients reversed in the numerator, with a0 = 1 matching b2,
// which forces unit magnitude at any frequency. Rounding may put the phase at the centre near +Pi
// or -Pi, hence the outer fabs in the last check.
void TestNativeDsp::phaseFilterIsAllPass()
{
    for (int rate : {44100, 96000, 352800}) {
        NativeDsp d;
        d.configure(uint32_t(rate));
        const auto &c = d.phaseFilter();
        QCOMPARE(c.b2, 1.0);
        QCOMPARE(c.b0, c.a2);
        QCOMPARE(c.b1, c.a1);
        // 0.45 of the rate lies close to the upper limit of 0.5, where a design error that is
        // harmless at low frequencies would show.
        for (double f : {10.0, 1000.0, 8000.0, 15000.0, rate * 0.45})
            QVERIFY(std::fabs(std::abs(response(c, f, rate)) - 1.0) < 1e-12);
        // A second-order all-pass turns by half a circle at its centre.
        QVERIFY(std::fabs(std::fabs(std::arg(response(c, 8000, rate))) - Pi) < 1e-9);
    }
}

void TestNativeDsp::kWeightingMatchesPublished()
{
    // ITU-R BS.1770-4, Tables 1 and 2 (48 kHz).
    NativeDsp d;
    // The published tables hold for 48 kHz only. Other rates are checked through their response in
    // kWeightingResponse().
    d.configure(48000);
    const auto &pre = d.kPreFilter();
    QVERIFY(std::fabs(pre.b0 - 1.53512485958697) < 1e-8);
    QVERIFY(std::fabs(pre.b1 - -2.69169618940638) < 1e-8);
    QVERIFY(std::fabs(pre.b2 - 1.19839281085285) < 1e-8);
    QVERIFY(std::fabs(pre.a1 - -1.69065929318241) < 1e-8);
    QVERIFY(std::fabs(pre.a2 - 0.73248077421585) < 1e-8);
    const auto &hp = d.kHighPass();
    // The numerator 1, -2, 1 sums to zero, so a constant input is blocked completely.
    QCOMPARE(hp.b0, 1.0);
    QCOMPARE(hp.b1, -2.0);
    QCOMPARE(hp.b2, 1.0);
    QVERIFY(std::fabs(hp.a1 - -1.99004745483398) < 1e-8);
    QVERIFY(std::fabs(hp.a2 - 0.99007225036621) < 1e-8);
}

void TestNativeDsp::kWeightingResponse()
{
    // The K curve: about +4 dB high shelf, -inf at DC, 0 dB near 1 kHz,
    // whatever the rate it is designed for.
    for (int rate : {44100, 48000, 96000, 352800}) {
        NativeDsp d;
        d.configure(uint32_t(rate));
        // Gain of the two filters in series, with the high-pass scale taken out. At 48 kHz J is
        // about 0.0025 and a0 about 1.005, so the correction is roughly 0.04 dB.
        auto k = [&](double f) {
            // The high-pass numerator is not normalised; its gain is 1/a0.
            const double J = std::tan(119.80611514529195 / rate), a0 = 1 + J / 0.5003270373238 + J * J;
            return db(std::abs(response(d.kPreFilter(), f, rate) * response(d.kHighPass(), f, rate)) / a0);
        };
        // The 0.69 dB at 1 kHz is what the -0.691 offset in the loudness formula cancels.
        QVERIFY2(std::fabs(k(1000) - 0.69) < 0.1, qPrintable(QString::number(k(1000))));
        QVERIFY(std::fabs(k(10000) - 4.0) < 0.2);
        QVERIFY(k(20) < -10);
    }
}

void TestNativeDsp::smoothingCoefficients_data()
{
    QTest::addColumn<int>("rate");
    for (int r : {44100, 96000, 192000, 352800})
        QTest::addRow("%d", r) << r;
}

// Recomputes the factors from their time constants and corner frequencies, so a wrong unit or rate
// would show at one of the four rates.
void TestNativeDsp::smoothingCoefficients()
{
    QFETCH(int, rate);
    const double fs = rate;
    NativeDsp d;
    d.configure(uint32_t(rate));
    QCOMPARE(d.powerSmoothing(), std::exp(-1 / (3 * fs)));
    QCOMPARE(d.gainFallSmoothing(), std::exp(-1 / fs));
    QCOMPARE(d.gainRiseSmoothing(), std::exp(-1 / (5 * fs)));
    // The corner is capped at 45 kHz and also kept just under half the rate. The cap takes over
    // above about 90.09 kHz: at 44100 Hz the corner is 22027.95 Hz, at 96000 Hz it is 45000 Hz.
    QCOMPARE(d.coilCoefficient(), std::exp(-2 * Pi * std::min(0.4995 * fs, 45000.0) / fs));
    // Level differences of 6 and 9.5 dB as ratios, about 1.995 and 2.985. For the first, direct is
    // about 0.666 and cross about 0.334. The two add up to 1, so a centred signal keeps its level.
    const double g1 = std::pow(10.0, 6.0 / 20), g2 = std::pow(10.0, 9.5 / 20);
    QVERIFY(std::fabs(d.crossfeedHp1Coefficients().smoothing - std::exp(-2 * Pi * 700 / fs)) < 1e-15);
    QVERIFY(std::fabs(d.crossfeedHp2Coefficients().smoothing - std::exp(-2 * Pi * 650 / fs)) < 1e-15);
    QVERIFY(std::fabs(d.crossfeedHp1Coefficients().direct - g1 / (1 + g1)) < 1e-15);
    QVERIFY(std::fabs(d.crossfeedHp1Coefficients().cross - 1 / (1 + g1)) < 1e-15);
    QVERIFY(std::fabs(d.crossfeedHp2Coefficients().direct - g2 / (1 + g2)) < 1e-15);
    QVERIFY(std::fabs(d.crossfeedHp2Coefficients().cross - 1 / (1 + g2)) < 1e-15);
}

void TestNativeDsp::delayLineSizes_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("wow");
    QTest::addColumn<double>("maxDelay");
    QTest::addColumn<int>("hall");
    QTest::newRow("44100") << 44100 << 43 << 35.28 << 2647;
    QTest::newRow("48000") << 48000 << 46 << 38.4 << 2881;
    QTest::newRow("176400") << 176400 << 149 << 141.12 << 10585;
    QTest::newRow("352800") << 352800 << 290 << 282.24 << 21169;
    QTest::newRow("zero") << 0 << 43 << 35.28 << 2647;
}

void TestNativeDsp::delayLineSizes()
{
    QFETCH(int, rate);
    QFETCH(int, wow);
    QFETCH(double, maxDelay);
    QFETCH(int, hall);
    NativeDsp d;
    d.configure(uint32_t(rate));
    QCOMPARE(d.wowLineLength(), size_t(wow));
    // The delay itself keeps its fraction. Only the line length is a whole number.
    QVERIFY(std::fabs(d.wowMaxDelay() - maxDelay) < 1e-9);
    QCOMPARE(d.hallLineLength(), size_t(hall));
}

void TestNativeDsp::matchesLiteralStages_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("loud");
    QTest::addColumn<bool>("mid");
    QTest::addColumn<bool>("hp1");
    QTest::addColumn<bool>("hp2");
    QTest::addColumn<int>("fx");
    QTest::addColumn<int>("kernel");
    struct Row {
        const char *name;
        int rate;
        bool loud, mid, hp1, hp2;
        int fx;
    };
    // Single stages come first, then chains that also prove the stage order at high rates. The
    // last row uses an effect number that Reference ignores, so only the mid stage may alter the
    // signal.
    const Row rows[] = {
        {"loudness", 44100, true, false, false, false, 0},
        {"mid", 48000, false, true, false, false, 0},
        {"hp1", 44100, false, false, true, false, 0},
        {"hp2", 96000, false, false, false, true, 0},
        {"hp1 and hp2", 44100, false, false, true, true, 0},
        {"mid and hp2", 44100, false, true, false, true, 0},
        {"wow", 44100, false, false, false, false, 1},
        {"hall", 44100, false, false, false, false, 2},
        {"all with wow 352.8k", 352800, true, true, true, false, 1},
        {"all with hall 176.4k", 176400, true, true, false, true, 2},
        {"unknown effect", 44100, false, true, false, false, 7},
    };
    // Both builds of the loops: the plain one and the AVX2/FMA one (the
    // latter only where the processor has it; otherwise both rows are plain).
    for (const Row &r : rows)
        for (NativeDsp::Kernel k : {NativeDsp::Kernel::Sse2, NativeDsp::Kernel::Auto})
            QTest::addRow("%s, %s", r.name, k == NativeDsp::Kernel::Sse2 ? "sse2" : "best")
                << r.rate << r.loud << r.mid << r.hp1 << r.hp2 << r.fx << int(k);
}

// Runs the engine in blocks and Reference frame by frame over the same input, then compares each
// sample.
void TestNativeDsp::matchesLiteralStages()
{
    QFETCH(int, rate);
    QFETCH(bool, loud);
    QFETCH(bool, mid);
    QFETCH(bool, hp1);
    QFETCH(bool, hp2);
    QFETCH(int, fx);
    QFETCH(int, kernel);
    NativeDsp d;
    d.setKernel(NativeDsp::Kernel(kernel));
    setStages(d, loud, mid, hp1, hp2, fx);
    d.configure(uint32_t(rate));
    // Has to come after configure(), since the constructor copies the finished coefficients.
    Reference ref(d, rate, loud, mid, hp1, hp2, fx);
    // Three seconds in uneven blocks: long enough for the wow oscillator to
    // wrap and the loudness gain to move.
    const size_t frames = size_t(rate) * 3;
    std::vector<float> x = noise(frames, 3, 0.3f);
    for (size_t i = 0; i < frames; ++i) { // a loud stretch in the middle
        // Half a second starting at 1.5 s is raised from a peak of 0.3 to 0.9, which makes the
        // gain loop change direction and return.
        if (i > frames / 2 && i < frames / 2 + size_t(rate) / 2) {
            x[2 * i] *= 3.0f;
            x[2 * i + 1] *= 3.0f;
        }
    }
    std::vector<float> y = x;
    size_t at = 0;
    std::mt19937 gen(9);
    while (at < frames) {
        // Block lengths of 1 to 5000 frames, cut short at the end, make filter state, ring
        // positions and oscillator phase carry over at irregular points.
        const size_t n = std::min<size_t>(frames - at, 1 + gen() % 5000);
        d.process(y.data() + 2 * at, n);
        at += n;
    }
    double worst = 0;
    for (size_t i = 0; i < frames; ++i) {
        float L = x[2 * i], R = x[2 * i + 1];
        ref.frame(L, R);
        // The largest error over both channels and the whole run is kept, so a short glitch at a
        // block border cannot average out.
        worst = std::max({worst, std::fabs(double(L) - y[2 * i]), std::fabs(double(R) - y[2 * i + 1])});
    }
    QVERIFY2(worst < 1e-6, qPrintable(QString::number(worst)));
    if (loud)
        QVERIFY(std::fabs(d.loudnessGain() - ref.gain) < 1e-9 * ref.gain);
}

// Checks the rising gain against its closed form. The low rate keeps the frame count small without
// changing the time constants.
void TestNativeDsp::silenceRaisesGainAtRiseRate()
{
    const int rate = 8000;
    NativeDsp d;
    setStages(d, true, false, false, false, 0);
    d.configure(rate);
    std::vector<float> x(2 * rate * 5, 0.0f);
    d.process(x.data(), x.size() / 2);
    QCOMPARE(d.meanSquare(), 1e-10);
    // Five seconds at a five-second time constant: 1 - 1/e of the way to +24 dB.
    const double target = std::pow(10.0, 24.0 / 20);
    // Each frame shrinks the distance to the target by the same factor, so after n frames it is
    // (target - 1) * r^n. Here target is about 15.85 and n is 40000, which leaves the gain near
    // 10.39.
    const double expected = target - (target - 1) * std::pow(d.gainRiseSmoothing(), 5.0 * rate);
    QVERIFY2(std::fabs(d.loudnessGain() - expected) < 1e-9 * expected,
             qPrintable(QString("%1 vs %2").arg(d.loudnessGain()).arg(expected)));
    // Checks the expectation itself: n frames at this rate must amount to exactly one time
    // constant.
    QVERIFY(std::fabs(expected - (target - (target - 1) / std::exp(1.0))) < 1e-3);
    for (float v : x)
        QCOMPARE(v, 0.0f);
}

void TestNativeDsp::loudPassageFallsAtFallRate()
{
    const int rate = 8000;
    NativeDsp d;
    setStages(d, true, false, false, false, 0);
    d.configure(rate);
    // Twenty seconds are four rise time constants, which bring the gain to about 15.58, just over
    // the 15 required below.
    std::vector<float> quiet(2 * rate * 20, 0.0f);
    d.process(quiet.data(), quiet.size() / 2);
    const double high = d.loudnessGain();
    QVERIFY(high > 15.0);
    // A full-scale tone after the silence: the gain comes down at the 1 s
    // rate and the ceiling holds every sample at -1 dBFS meanwhile.
    std::vector<float> loud(2 * rate * 3);
    for (size_t i = 0; i < loud.size() / 2; ++i)
        loud[2 * i] = loud[2 * i + 1] = float(0.9 * std::sin(2 * Pi * 997 * double(i) / rate));
    d.process(loud.data(), rate / 2);
    const double afterHalf = d.loudnessGain();
    // An offset of rate floats is rate / 2 stereo frames, so this call continues exactly where the
    // first one stopped.
    d.process(loud.data() + rate, loud.size() / 2 - rate / 2);
    float peak = 0;
    for (float v : loud)
        peak = std::max(peak, std::fabs(v));
    // Compared in double, so a sample rounded up past the ceiling by its conversion to float would
    // fail.
    QVERIFY2(double(peak) <= NativeDsp::PeakCeiling, qPrintable(QString::number(double(peak), 'g', 10)));
    // Shows that the limit was really reached. Without this, an output that was too quiet would
    // also pass the check above.
    QVERIFY(peak > 0.89f);
    // Half a second into the fall: above e^-0.5 of the way down (the target
    // itself still moves as the 3 s power average catches up).
    QVERIFY(afterHalf < high * 0.9);
    QVERIFY(d.loudnessGain() < afterHalf);
}

void TestNativeDsp::crossfeedMatrix_data()
{
    QTest::addColumn<bool>("hp1");
    QTest::addColumn<bool>("hp2");
    QTest::addColumn<double>("cutoff");
    QTest::addColumn<double>("levelDb");
    QTest::newRow("HP1") << true << false << 700.0 << 6.0;
    QTest::newRow("HP2") << false << true << 650.0 << 9.5;
    QTest::newRow("both: HP1 wins") << true << true << 700.0 << 6.0;
}

// Checks the crossfeed at its first frame, after settling, and with equal channels.
void TestNativeDsp::crossfeedMatrix()
{
    QFETCH(bool, hp1);
    QFETCH(bool, hp2);
    QFETCH(double, cutoff);
    QFETCH(double, levelDb);
    const int rate = 44100;
    NativeDsp d;
    setStages(d, false, false, hp1, hp2, 0);
    d.configure(rate);
    // For HP1, G is about 1.995 and g about 0.905. The first frame should then give roughly 0.333
    // on the left and 0.0158 on the right, since the low-pass has taken only one step.
    const double G = std::pow(10.0, levelDb / 20), g = std::exp(-2 * Pi * cutoff / rate);
    // A left-only step: the first frame carries the direct gain and one step
    // of the crossed low-pass; after a second, direct left and the crossed
    // signal on the right, the latter levelDb below.
    std::vector<float> x(2 * rate);
    for (size_t i = 0; i < x.size() / 2; ++i)
        x[2 * i] = 0.5f;
    d.process(x.data(), x.size() / 2);
    QVERIFY(std::fabs(x[0] - 0.5 * G / (1 + G)) < 1e-7);
    QVERIFY(std::fabs(x[1] - 0.5 * (1 - g) / (1 + G)) < 1e-7);
    const float L = x[x.size() - 2], R = x[x.size() - 1];
    QVERIFY(std::fabs(L - 0.5 * G / (1 + G)) < 1e-6);
    QVERIFY(std::fabs(R - 0.5 / (1 + G)) < 1e-6);
    QVERIFY(std::fabs(db(double(L) / R) - levelDb) < 1e-4);
    // A centred signal keeps its level.
    NativeDsp m;
    // A second instance, so that the low-pass state left by the step does not affect the centred
    // signal.
    setStages(m, false, false, hp1, hp2, 0);
    m.configure(rate);
    std::vector<float> c(2 * rate, 0.25f);
    m.process(c.data(), c.size() / 2);
    QVERIFY(std::fabs(c[c.size() - 1] - 0.25) < 1e-6);
}

// Uses a ramp because linear interpolation reproduces a straight line, so fractional delays can be
// read off too.
void TestNativeDsp::wowDelaySwing()
{
    const int rate = 44100;
    NativeDsp d;
    setStages(d, false, false, false, false, 1);
    d.configure(rate);
    // A ramp comes out as the ramp delayed: the delay is readable directly.
    const size_t frames = 2 * rate + 1000;
    std::vector<float> x(2 * frames);
    // Dividing by 2^17 keeps each ramp value exact in float, and the 89200 frames stay below 1.0.
    for (size_t i = 0; i < frames; ++i)
        x[2 * i] = x[2 * i + 1] = float(double(i) / 131072.0);
    std::vector<float> y = x;
    d.process(y.data(), frames);
    double lo = 1e9, hi = -1e9;
    size_t hiAt = 0;
    // The first frames read the zeros the line was filled with, so they are skipped. The range
    // ends after one full 2 s sweep and so takes in both extremes.
    for (size_t i = 100; i < size_t(2 * rate); ++i) {
        const double delay = (double(x[2 * i]) - y[2 * i]) * 131072.0;
        if (delay > hi) {
            hi = delay;
            hiAt = i;
        }
        lo = std::min(lo, delay);
    }
    QVERIFY2(std::fabs(hi - 35.28) < 0.05 && std::fabs(lo) < 0.05, qPrintable(QString("%1 %2").arg(lo).arg(hi)));
    // sin peaks a quarter of the 2 s period in: at 0.5 s.
    QVERIFY2(std::abs(int(hiAt) - rate / 2) < rate / 50, qPrintable(QString::number(hiAt)));
}

void TestNativeDsp::hallImpulse()
{
    const int rate = 44100;
    NativeDsp d;
    setStages(d, false, false, false, false, 2);
    d.configure(rate);
    // Three line lengths, enough to hold the impulse and its first two echoes.
    std::vector<float> x(2 * 3 * 2647, 0.0f);
    x[0] = 1.0f;
    d.process(x.data(), x.size() / 2);
    // The input and output factors of 0.98 both apply to the direct sound, giving 0.9604. The
    // echoes below are about 0.0192 and 0.000384.
    QVERIFY(std::fabs(x[0] - 0.98 * 0.98) < 1e-7);
    QCOMPARE(x[1], 0.0f);
    QCOMPARE(x[2 * 1], 0.0f);
    // The comb feeds back 2 % of what it stored 2647 frames earlier.
    QVERIFY(std::fabs(x[2 * 2647] - 0.98 * 0.02 * 0.98) < 1e-8);
    QVERIFY(std::fabs(x[2 * 2 * 2647] - 0.98 * 0.02 * 0.02 * 0.98) < 1e-9);
    // One frame before the echo must be silent, which pins the line length exactly.
    QCOMPARE(x[2 * 2646], 0.0f);
}

void TestNativeDsp::bypassedStagesAreExact()
{
    NativeDsp d;
    d.configure(96000);
    std::vector<float> x = noise(5000, 4, 1.0f);
    std::vector<float> y = x;
    d.process(y.data(), 5000);
    // Plain equality without a tolerance: with no stage enabled the samples may not even be
    // rounded differently.
    QVERIFY(x == y);
}

void TestNativeDsp::midDensitySwitchesOnTheFly()
{
    NativeDsp d;
    d.configure(44100);
    std::vector<float> x = noise(1000, 5, 0.5f);
    std::vector<float> y = x;
    d.process(y.data(), 500);
    d.setMidDensity(true);
    // 1000 floats are 500 frames, so the second half is processed with the stage now on and
    // without a new configure().
    d.process(y.data() + 1000, 500);
    QVERIFY(std::equal(x.begin(), x.begin() + 1000, y.begin()));
    QVERIFY(!std::equal(x.begin() + 1000, x.end(), y.begin() + 1000));
}

void TestNativeDsp::loudnessMeetsExternalMeter_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("correlated");
    QTest::newRow("quiet noise, gain rises") << 0.02 << false;
    QTest::newRow("loud noise, gain falls") << 0.5 << false;
    QTest::newRow("quiet mono-like programme") << 0.05 << true;
}

// Measures the levelled output with a separate meter, so an error shared by the engine and
// Reference would still be found.
void TestNativeDsp::loudnessMeetsExternalMeter()
{
    if (!PcmFixtures::haveTool("ffmpeg"))
        QSKIP("ffmpeg is not installed");
    QFETCH(double, level);
    QFETCH(bool, correlated);
    TempHome home;
    const int rate = 44100, seconds = 50, measured = 15;
    NativeDsp d;
    setStages(d, true, false, false, false, 0);
    d.configure(rate);
    // Stationary pink-ish noise (white through a gentle one-pole), processed
    // for 50 s; the last 15 s go to the meter.
    std::mt19937 gen(42);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<float> x(2 * size_t(rate) * seconds);
    float sl = 0, sr = 0;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        // The one-pole lowers the noise to about 0.23 RMS, and the factor 3 below brings it to
        // about 0.69 times level. A level of 0.02 thus gives about 0.014 RMS per channel.
        sl = 0.9f * sl + 0.1f * n(gen);
        sr = correlated ? sl : 0.9f * sr + 0.1f * n(gen);
        x[2 * i] = float(level) * sl * 3.0f;
        x[2 * i + 1] = float(level) * sr * 3.0f;
    }
    d.process(x.data(), x.size() / 2);
    // Dropping the first 35 s lets the gain run for seven rise time constants, so its starting
    // value no longer colours the reading.
    const size_t from = 2 * size_t(rate) * (seconds - measured);
    QByteArray data;
    for (size_t i = from; i < x.size(); ++i) {
        // Limited in double before the cast: a sample of 1.0 scales to 2147483648, which does not
        // fit int32_t, and converting it directly would be undefined.
        const int32_t v = int32_t(std::clamp(double(x[i]) * 2147483648.0, -2147483648.0, 2147483647.0));
        data += PcmFixtures::le32(uint32_t(v));
    }
    const QString wav = home.writeFile("loud.wav", PcmFixtures::riff({{"fmt ", PcmFixtures::wavFmt(1, 2, rate, 32)}, {"data", data}}));
    QProcess p;
    // ffmpeg writes its filter summary to standard error, so both channels are merged for
    // readAll() to see it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("ffmpeg", {"-hide_banner", "-nostats", "-i", wav, "-af", "ebur128", "-f", "null", "-"});
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAll());
    // Tied to the heading of the summary, so other loudness readings in the log are not taken for
    // the final one.
    const QRegularExpression re(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
    // The summary comes last.
    QRegularExpressionMatch m;
    for (auto it = re.globalMatch(out); it.hasNext();)
        m = it.next();
    QVERIFY2(m.hasMatch(), qPrintable(out.right(600)));
    const double lufs = m.captured(1).toDouble();
    qInfo("external meter: %.2f LUFS (gain %.2f dB)", lufs, db(d.loudnessGain()));
    // The engine follows a sliding 3 s average while the meter integrates over the whole excerpt,
    // so half a LUFS of difference is accepted.
    QVERIFY2(std::fabs(lufs - -14.0) < 0.5, qPrintable(QString::number(lufs)));
}

QTEST_GUILESS_MAIN(TestNativeDsp)
#include "tst_nativedsp.moc"
