// What the mpv engine really produces under each sound mode: the Player plays
// generated sources through libmpv's pcm output (faster than real time) and the
// written WAV is examined for its rate, its loudness (measured independently
// by ffmpeg's ebur128) and the presence of crossfeed and effects.

#include "player/Player.h"
#include "PlayerFixtures.h"
#include "TempHome.h"
#include "SignalAnalysis.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

class TestPlayerRender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void outputRate_data();
    void outputRate();
    void loudnessReachesTarget();
    void crossfeedAndEffects_data();
    void crossfeedAndEffects();
    void upsamplingIsTheHighPrecisionOne();
    void loudnessAboveFortyEightKeepsTheRate();
    void everyChainPlays_data();
    void everyChainPlays();

private:
    // Plays `file` to its end with `settings` and returns what mpv wrote.
    PlayerFixtures::Wav render(const QString &file, int sourceRate, const SoundSettings &settings);
    QString source(const QString &name) const { return m_home->path() + QStringLiteral("/src/") + name; }

    TempHome *m_home = nullptr;
    int m_renders = 0;
};

void TestPlayerRender::initTestCase()
{
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    QVERIFY(PlayerFixtures::tone(source(QStringLiteral("a44/t.mp3")), 0.5, 44100));
    QVERIFY(PlayerFixtures::tone(source(QStringLiteral("a48/t.m4a")), 0.5, 48000));
    QVERIFY(PlayerFixtures::tone(source(QStringLiteral("a96/t.ogg")), 0.5, 96000,
                                 {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}));
    QVERIFY(PlayerFixtures::ffmpegMake(source(QStringLiteral("t12k/t.mp3")),
                                       QStringLiteral("sine=frequency=12000:sample_rate=44100:duration=1"),
                                       {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"),
                                        QStringLiteral("320k")}));
    QVERIFY(PlayerFixtures::tone(source(QStringLiteral("a48o/t.opus")), 0.5, 48000,
                                 {QStringLiteral("-c:a"), QStringLiteral("libopus")}));
    // Left channel only, plain stereo, so that anything on the right comes from
    // the crossfeed.
    QVERIFY(PlayerFixtures::ffmpegMake(
        source(QStringLiteral("left/t.mp3")),
        QStringLiteral("sine=frequency=500:sample_rate=44100:duration=1,pan=stereo|c0=c0|c1=0*c0"),
        {QStringLiteral("-joint_stereo"), QStringLiteral("0"), QStringLiteral("-b:a"),
         QStringLiteral("320k")}));

    // Quiet pink noise brought to -30 LUFS as measured by ebur128.
    const QString raw = source(QStringLiteral("raw.wav"));
    QVERIFY(PlayerFixtures::ffmpegMake(
        raw, QStringLiteral("anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:duration=8:seed=7"),
        {QStringLiteral("-ac"), QStringLiteral("2")}));
    const double rawLufs = PlayerFixtures::integratedLoudness(raw);
    QVERIFY(std::isfinite(rawLufs));
    QVERIFY(QDir().mkpath(source(QStringLiteral("quiet"))));
    QVERIFY(PlayerFixtures::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-i"), raw, QStringLiteral("-af"),
         QStringLiteral("volume=%1dB").arg(-30.0 - rawLufs, 0, 'f', 2), QStringLiteral("-b:a"),
         QStringLiteral("320k"), source(QStringLiteral("quiet/t.mp3"))}));
}

void TestPlayerRender::cleanupTestCase()
{
    delete m_home;
}

PlayerFixtures::Wav TestPlayerRender::render(const QString &file, int sourceRate,
                                             const SoundSettings &s)
{
    const QString out = m_home->tmpPath() + QStringLiteral("/render%1.wav").arg(++m_renders);
    {
        Player player;
        player.setExtraMpvOptions({{"ao", "pcm"},
                                   {"ao-pcm-file", QFile::encodeName(out)},
                                   {"ao-pcm-waveheader", "yes"}});
        if (!player.init())
            return {};
        player.setFolder(QFileInfo(file).absolutePath());
        // As the window does when it loads a folder: source properties first,
        // then the settings.
        player.setSourceProperties(0, sourceRate, 0);
        player.setDspOff(s.dspOff);
        player.setChainEnabled(s.chainOn);
        player.setSoundMode(s.mode, s.hp1, s.hp2, s.effect);
        QSignalSpy started(&player, &Player::playbackStarted);
        player.playIndex(0);
        if (!QTest::qWaitFor([&] { return started.count() > 0; }, 20000))
            return {};
        if (!QTest::qWaitFor([&] { return player.mpvPropertyString("idle-active") == QLatin1String("yes"); },
                             60000))
            return {};
    }  // mpv closes the output and completes the file
    return PlayerFixtures::readWav(out);
}

void TestPlayerRender::outputRate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sourceRate");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("bypass");
    QTest::addColumn<int>("expected");
    QTest::newRow("dsd8 44.1") << "a44/t.mp3" << 44100 << "dsd8" << false << 352800;
    QTest::newRow("dsd8 96") << "a96/t.ogg" << 96000 << "dsd8" << false << 352800;
    QTest::newRow("hires4 44.1") << "a44/t.mp3" << 44100 << "hires4" << false << 176400;
    QTest::newRow("hires4 48 m4a") << "a48/t.m4a" << 48000 << "hires4" << false << 176400;
    QTest::newRow("hires4 96") << "a96/t.ogg" << 96000 << "hires4" << false << 96000;
    QTest::newRow("loudness 44.1") << "a44/t.mp3" << 44100 << "loudness" << false << 176400;
    QTest::newRow("pure 44.1") << "a44/t.mp3" << 44100 << "pure" << false << 44100;
    QTest::newRow("pure opus") << "a48o/t.opus" << 48000 << "pure" << false << 48000;
    QTest::newRow("bypass dsd8") << "a44/t.mp3" << 44100 << "dsd8" << true << 44100;
}

void TestPlayerRender::outputRate()
{
    QFETCH(QString, file);
    QFETCH(int, sourceRate);
    QFETCH(QString, mode);
    QFETCH(bool, bypass);
    QFETCH(int, expected);
    SoundSettings s;
    s.mode = mode;
    s.dspOff = bypass;
    const PlayerFixtures::Wav w = render(source(file), sourceRate, s);
    QCOMPARE(w.rate, expected);
    QCOMPARE(w.channels, 2);
    // 24-bit output, in a 32-bit container where libmpv has no packed 24-bit format.
    QVERIFY2(!w.isFloat && (w.bits == 24 || w.bits == 32), qPrintable(QString::number(w.bits)));
    // The whole half second arrived, at the new rate.
    QVERIFY2(std::abs(w.frames() / expected - 0.5) < 0.06, qPrintable(QString::number(w.frames())));
    QVERIFY(w.rms(0) > 0.05);
}

void TestPlayerRender::loudnessReachesTarget()
{
    const QString file = source(QStringLiteral("quiet/t.mp3"));
    const double before = PlayerFixtures::integratedLoudness(file);
    QVERIFY2(std::abs(before + 30.0) < 1.0, qPrintable(QString::number(before)));
    SoundSettings s;
    s.mode = QStringLiteral("loudness");
    const int n = m_renders + 1;
    const PlayerFixtures::Wav w = render(file, 44100, s);
    QCOMPARE(w.rate, 176400);
    const double after = PlayerFixtures::integratedLoudness(
        m_home->tmpPath() + QStringLiteral("/render%1.wav").arg(n));
    qInfo("integrated loudness: source %.2f LUFS, rendered %.2f LUFS", before, after);
    QVERIFY2(std::abs(after + 14.0) <= 1.0, qPrintable(QStringLiteral("%1 LUFS").arg(after)));
}

void TestPlayerRender::crossfeedAndEffects_data()
{
    QTest::addColumn<bool>("hp1");
    QTest::addColumn<bool>("hp2");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<int>("right");  // 0 silent, 1 crossfed, -1 not examined
    QTest::newRow("nothing") << false << false << "" << 0;
    QTest::newRow("hp1") << true << false << "" << 1;
    QTest::newRow("hp2") << false << true << "" << 1;
    QTest::newRow("wowflutter") << false << false << "wowflutter" << -1;
    QTest::newRow("halltone") << false << false << "halltone" << 0;
}

void TestPlayerRender::crossfeedAndEffects()
{
    QFETCH(bool, hp1);
    QFETCH(bool, hp2);
    QFETCH(QString, effect);
    QFETCH(int, right);
    SoundSettings plain;
    plain.mode = QStringLiteral("pure");
    plain.chainOn = false;
    SoundSettings s = plain;
    s.hp1 = hp1;
    s.hp2 = hp2;
    s.effect = effect;
    const QString file = source(QStringLiteral("left/t.mp3"));
    const PlayerFixtures::Wav ref = render(file, 44100, plain);
    const PlayerFixtures::Wav w = render(file, 44100, s);
    QCOMPARE(w.rate, 44100);
    const double left = w.rms(0);
    QVERIFY(left > 0.05);
    if (right == 1)
        QVERIFY2(w.rms(1) > 0.05 * left, qPrintable(QString::number(w.rms(1) / left)));
    else if (right == 0)
        QVERIFY2(w.rms(1) < 0.005 * left, qPrintable(QString::number(w.rms(1) / left)));
    // Compared with the plain render, the setting changed the sound (or, for
    // "nothing", did not).
    const size_t n = std::min(ref.samples.size(), w.samples.size());
    QVERIFY(n > 40000);
    double diff = 0;
    for (size_t i = 0; i < n; i += 2)
        diff += (ref.samples[i] - w.samples[i]) * (ref.samples[i] - w.samples[i]);
    const double relDiff = std::sqrt(diff / double(n / 2)) / ref.rms(0);
    if (hp1 || hp2 || !effect.isEmpty())
        QVERIFY2(relDiff > 0.01, qPrintable(QString::number(relDiff)));
    else
        QVERIFY2(relDiff < 1e-6, qPrintable(QString::number(relDiff)));
}

// libmpv accepts and runs every chain the settings can build: each renders the
// whole source with sound in it (a refused "af" or a filter that fails to start
// would leave the track silent or unplayed).
namespace {

// The level of the first image of a 12 kHz tone (at 44.1 − 12 = 32.1 kHz) in
// a 352.8 kHz rendering, in dB relative to the tone.
double imageLevelDb(const PlayerFixtures::Wav &w)
{
    std::vector<double> left;
    for (size_t i = 0; i < w.samples.size(); i += size_t(w.channels))
        left.push_back(w.samples[i]);
    const size_t begin = left.size() / 4, end = begin + 88200;  // a quarter second inside the tone
    if (end > left.size())
        return 0;
    double tone = 0, image = 0;
    SignalAnalysis::thdPlusNoiseDb(left, begin, end, 12000.0 / w.rate, &tone);
    SignalAnalysis::thdPlusNoiseDb(left, begin, end, 32100.0 / w.rate, &image);
    return 20 * std::log10(image / tone);
}

} // namespace

void TestPlayerRender::upsamplingIsTheHighPrecisionOne()
{
    // The resampler in the chain names its output rate; without it libmpv
    // ignored the filter and its default resampler did the upsampling, with far
    // weaker image rejection. What mpv renders now must reject the images as
    // swr at the chosen precision does (rendered by ffmpeg for reference).
    SoundSettings s;
    s.mode = QStringLiteral("dsd8");
    s.chainOn = false;
    const PlayerFixtures::Wav w = render(source(QStringLiteral("t12k/t.mp3")), 44100, s);
    QCOMPARE(w.rate, 352800);
    const QString ref = m_home->tmpPath() + QStringLiteral("/swr-reference.wav");
    QVERIFY(PlayerFixtures::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
         QStringLiteral("-i"), source(QStringLiteral("t12k/t.mp3")), QStringLiteral("-af"),
         FilterChain::resamplerFilter(352800, Player::resamplerPrecision()).mid(QStringLiteral("aresample=").size())
             .prepend(QStringLiteral("aresample=")),
         QStringLiteral("-c:a"), QStringLiteral("pcm_s32le"), ref}));
    const double want = imageLevelDb(PlayerFixtures::readWav(ref));
    const double got = imageLevelDb(w);
    qInfo("image at 32.1 kHz: player %.1f dB, swr reference %.1f dB", got, want);
    QVERIFY2(got < want + 6.0, qPrintable(QStringLiteral("%1 dB vs %2 dB").arg(got).arg(want)));
}

void TestPlayerRender::loudnessAboveFortyEightKeepsTheRate()
{
    // loudnorm works at 192 kHz inside; the mode promises the source's own rate.
    SoundSettings s;
    s.mode = QStringLiteral("loudness");
    s.chainOn = false;
    const PlayerFixtures::Wav w = render(source(QStringLiteral("a96/t.ogg")), 96000, s);
    QCOMPARE(w.rate, 96000);
}

void TestPlayerRender::everyChainPlays_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sourceRate");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("chain");
    QTest::addColumn<int>("extras");  // 0 none, 1 HP1 + hall tone, 2 HP2 + wow-flutter
    const QPair<const char *, int> sources[] = {{"a44/t.mp3", 44100}, {"a96/t.ogg", 96000}};
    for (const auto &src : sources) {
        for (const char *mode : {"pure", "hires4", "dsd8", "loudness"}) {
            for (bool chain : {false, true}) {
                for (int extras : {0, 1, 2}) {
                    if (!chain && extras == 0 && QByteArray(mode) != "loudness")
                        continue;  // covered by the output-rate rows
                    QTest::addRow("%s %d chain=%d extras=%d", mode, src.second, chain, extras)
                        << QString::fromLatin1(src.first) << src.second
                        << QString::fromLatin1(mode) << chain << extras;
                }
            }
        }
    }
}

void TestPlayerRender::everyChainPlays()
{
    QFETCH(QString, file);
    QFETCH(int, sourceRate);
    QFETCH(QString, mode);
    QFETCH(bool, chain);
    QFETCH(int, extras);
    SoundSettings s;
    s.mode = mode;
    s.chainOn = chain;
    s.hp1 = extras == 1;
    s.hp2 = extras == 2;
    s.effect = extras == 1 ? QStringLiteral("halltone")
                           : extras == 2 ? QStringLiteral("wowflutter") : QString();
    const PlayerFixtures::Wav w = render(source(file), sourceRate, s);
    QVERIFY(w.rate > 0);
    QVERIFY2(w.frames() / w.rate > 0.45, qPrintable(QString::number(w.frames() / w.rate)));
    QVERIFY(w.rms(0) > 0.01);
}

QTEST_GUILESS_MAIN(TestPlayerRender)
#include "tst_playerrender.moc"
