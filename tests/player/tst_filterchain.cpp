/*
 * Checks the filter text and the output rates that FilterChain works out from the sound settings.
 * Each data row gives a mode, a source rate and a set of switches with the exact strings expected;
 * build() loads them into a SoundSettings, calls FilterChain::build and compares. The expected
 * strings are put together from literals written here, not fetched from FilterChain, so a changed
 * filter parameter or a changed order of parts shows up as a failing row. The last two tests
 * compare the same literals and the resampler text with FilterChain's own getters.
 */
#include "player/FilterChain.h"

#include <QTest>

namespace {

// The precision is fixed at 28 to match the value build() passes in, so the expected text does not
// depend on what resamplerPrecision() returns. R(96000) gives
// "aresample=96000:resampler=swr:precision=28:cutoff=0.9998".
QString R(int rate)
{
    return QStringLiteral("aresample=%1:resampler=swr:precision=28:cutoff=0.9998").arg(rate);
}
// The lavfi=[...] wrapper holds the two filters together as one entry of mpv's list, so the comma
// between them does not split it.
const QString L = QStringLiteral("lavfi=[loudnorm=I=-14:TP=-1:LRA=11,asetnsamples=n=4096:p=0]");
const QString M = QStringLiteral(
    "equalizer=f=3200:width_type=o:width=1.5:g=0.5,allpass=f=8000:width_type=q:width=0.7,"
    "lowpass=f=45000:poles=1,"
    "lavfi=[aeval=exprs='val(0)+0.03*pow(val(0),2)|val(1)+0.03*pow(val(1),2)']");

// Leaves out empty parts so that a stage that is off adds no stray comma: join({QString(), M}) is
// just M, and a list of empty parts gives an empty string.
QString join(const QStringList &parts)
{
    QStringList nonEmpty;
    for (const QString &p : parts)
        if (!p.isEmpty())
            nonEmpty << p;
    return nonEmpty.join(QLatin1Char(','));
}

} // namespace

class TestFilterChain : public QObject {
    Q_OBJECT
private slots:
    void build_data();
    void build();
    void targetOutputRate_data();
    void targetOutputRate();
    void precisionIsOneOfThree();
    void midDensityConstant();
};

void TestFilterChain::build_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("chain");
    QTest::addColumn<bool>("hp1");
    QTest::addColumn<bool>("hp2");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<bool>("bypass");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("af");
    QTest::addColumn<QString>("sampleRate");  // "-" = not written
    QTest::addColumn<int>("manualRate");      // the hand-picked rate (0: not known)

    // Every mode at both sides of 48 kHz, with and without manual BitPerfect and
    // the mid-density chain; the rest varies the appended parts.
    struct ModeRow { const char *mode; int rate; QString base; const char *sr; };
    // The rows at 48000 and 48001 pin the limit as inclusive: hires4 still upsamples at 48000 and
    // leaves 48001 alone. For loudness, a rate of 0 takes the low-rate branch, and an unknown mode
    // gives the same result as pure.
    const ModeRow modes[] = {
        {"pure", 44100, QString(), "0"},
        {"pure", 96000, QString(), "0"},
        {"hires4", 44100, R(176400), "176400"},
        {"hires4", 48000, R(176400), "176400"},
        {"hires4", 48001, QString(), "0"},
        {"hires4", 96000, QString(), "0"},
        {"dsd8", 44100, R(352800), "352800"},
        {"dsd8", 192000, R(352800), "352800"},
        // loudnorm hands on 192 kHz: back to the rate in force after it, and
        // above 48 kHz the device gets the source's own rate.
        {"loudness", 44100, join({R(176400), L, R(176400)}), "176400"},
        {"loudness", 192000, join({L, R(192000)}), "192000"},
        {"loudness", 96000, join({L, R(96000)}), "96000"},
        {"loudness", 0, join({R(176400), L, R(176400)}), "176400"},
        {"unknown", 44100, QString(), "0"},
        {"dsd8", 0, R(352800), "352800"},
    };
    for (const ModeRow &m : modes) {
        // 14 mode rows times the two switches make 56 rows. With manualRate 0, manual changes only
        // the expected sample rate, to "-"; the filter text stays the same.
        for (bool chain : {false, true}) {
            for (bool manual : {false, true}) {
                const QString name = QStringLiteral("%1@%2 chain=%3 manual=%4")
                                         .arg(QLatin1String(m.mode)).arg(m.rate).arg(chain).arg(manual);
                QTest::newRow(qPrintable(name))
                    << QString::fromLatin1(m.mode) << m.rate << chain << false << false << QString()
                    << false << manual << join({m.base, chain ? M : QString()})
                    << (manual ? QStringLiteral("-") : QString::fromLatin1(m.sr)) << 0;
            }
        }
    }
    // Crossfeed and effects on top of dsd8 with the chain on.
    const QString base = R(352800) + QLatin1Char(',') + M;
    QTest::newRow("hp1") << "dsd8" << 44100 << true << true << false << "" << false << false
                         << base + ",bs2b=cmoy" << "352800" << 0;
    QTest::newRow("hp2") << "dsd8" << 44100 << true << false << true << "" << false << false
                         << base + ",bs2b=jmeier" << "352800" << 0;
    QTest::newRow("hp1 wins over hp2") << "dsd8" << 44100 << true << true << true << "" << false
                                       << false << base + ",bs2b=cmoy" << "352800" << 0;
    QTest::newRow("wowflutter") << "dsd8" << 44100 << true << false << false << "wowflutter"
                                << false << false << base + ",vibrato=f=0.5:d=0.0008" << "352800" << 0;
    QTest::newRow("halltone") << "dsd8" << 44100 << true << false << false << "halltone" << false
                              << false << base + ",aecho=0.98:0.98:60:0.02" << "352800" << 0;
    QTest::newRow("effect case differs") << "dsd8" << 44100 << true << false << false
                                         << "WowFlutter" << false << false << base << "352800" << 0;
    QTest::newRow("hp2 then halltone") << "pure" << 44100 << false << false << true << "halltone"
                                       << false << false << "bs2b=jmeier,aecho=0.98:0.98:60:0.02"
                                       << "0" << 0;
    QTest::newRow("hp1 alone, pure, no chain") << "pure" << 96000 << false << true << false << ""
                                               << false << false << "bs2b=cmoy" << "0" << 0;
    // Puts the parts in one row to fix their order: upsampling, loudnorm, the resampler after it,
    // the mid-density chain, crossfeed, then the effect.
    QTest::newRow("loudness low + all") << "loudness" << 22050 << true << false << true
                                        << "wowflutter" << false << true
                                        << join({R(176400), L, R(176400), M, "bs2b=jmeier,vibrato=f=0.5:d=0.0008"})
                                        << "-" << 0;
    // The bypass wins over everything, manual BitPerfect included.
    for (const char *mode : {"pure", "hires4", "dsd8", "loudness"}) {
        // The expected rate is "0" even with manual on, not "-": the bypass still writes the
        // setting.
        for (bool manual : {false, true}) {
            QTest::newRow(qPrintable(QStringLiteral("bypass %1 manual=%2").arg(QLatin1String(mode)).arg(manual)))
                << QString::fromLatin1(mode) << 44100 << true << true << true << "halltone" << true
                << manual << "" << "0" << 0;
        }
    }
    // A hand-picked exclusive rate: the chain's resampler produces exactly that
    // rate, and "audio-samplerate" is left to BitPerfect.
    QTest::newRow("manual 96k over dsd8") << "dsd8" << 44100 << false << false << false << "" << false << true
                                          << R(96000) << "-" << 96000;
    // Both resamplers around loudnorm take the picked rate: 96000 replaces 176400 in each.
    QTest::newRow("manual 96k over loudness") << "loudness" << 44100 << false << false << false << "" << false
                                              << true << join({R(96000), L, R(96000)}) << "-" << 96000;
    // Pure has no resampler to carry the picked rate, so the filter text stays empty.
    QTest::newRow("manual 96k over pure") << "pure" << 44100 << false << false << false << "" << false << true
                                          << "" << "-" << 96000;
}

void TestFilterChain::build()
{
    QFETCH(QString, mode);
    QFETCH(int, rate);
    QFETCH(bool, chain);
    QFETCH(bool, hp1);
    QFETCH(bool, hp2);
    QFETCH(QString, effect);
    QFETCH(bool, bypass);
    QFETCH(bool, manual);
    QFETCH(QString, af);
    QFETCH(QString, sampleRate);
    QFETCH(int, manualRate);

    SoundSettings s;
    s.mode = mode;
    s.chainOn = chain;
    s.hp1 = hp1;
    s.hp2 = hp2;
    s.effect = effect;
    s.dspOff = bypass;
    const FilterChain fc = FilterChain::build(s, rate, 28, manual, manualRate);
    QCOMPARE(fc.af, af);
    // A null QString compares equal to an empty one, so "-" asks for an empty sampleRate, which
    // differs from the written "0".
    QCOMPARE(fc.sampleRate, sampleRate == QLatin1String("-") ? QString() : sampleRate);
    QCOMPARE(fc.format, QStringLiteral("s24"));
}

// These rates are not the ones build() writes: loudness at 44100 stays 44100 here though build()
// resamples to 176400, and dsd8 with source 0 gives 0 where build() still gives 352800. Bypass and
// modes without a fixed rate hand the source rate back.
void TestFilterChain::targetOutputRate_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("bypass");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("expected");
    QTest::newRow("dsd8 44.1") << "dsd8" << false << 44100 << 352800;
    QTest::newRow("dsd8 192") << "dsd8" << false << 192000 << 352800;
    QTest::newRow("hires4 44.1") << "hires4" << false << 44100 << 176400;
    QTest::newRow("hires4 48") << "hires4" << false << 48000 << 176400;
    QTest::newRow("hires4 96") << "hires4" << false << 96000 << 96000;
    QTest::newRow("pure 44.1") << "pure" << false << 44100 << 44100;
    QTest::newRow("loudness 44.1 stays") << "loudness" << false << 44100 << 44100;
    QTest::newRow("bypass dsd8") << "dsd8" << true << 44100 << 44100;
    QTest::newRow("unknown rate") << "dsd8" << false << 0 << 0;
    QTest::newRow("other key") << "x" << false << 48000 << 48000;
}

void TestFilterChain::targetOutputRate()
{
    QFETCH(QString, mode);
    QFETCH(bool, bypass);
    QFETCH(int, source);
    QFETCH(int, expected);
    SoundSettings s;
    s.mode = mode;
    s.dspOff = bypass;
    QCOMPARE(FilterChain::targetOutputRate(s, source), expected);
}

void TestFilterChain::precisionIsOneOfThree()
{
    const int p = FilterChain::resamplerPrecision();
    QVERIFY(p == 24 || p == 28 || p == 32);
    QCOMPARE(FilterChain::resamplerPrecision(), p);
    QCOMPARE(FilterChain::resamplerFilter(176400, p),
             QStringLiteral("aresample=176400:resampler=swr:precision=%1:cutoff=0.9998").arg(p));
}

void TestFilterChain::midDensityConstant()
{
    QCOMPARE(FilterChain::midDensityFilter(), M);
    QCOMPARE(FilterChain::loudnormFilter(), L);
}

// No application object is created here, so the code under test has to manage without an event
// loop.
QTEST_APPLESS_MAIN(TestFilterChain)
#include "tst_filterchain.moc"
