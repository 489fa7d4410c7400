// Lossy albums without gaps on the mpv engine. Albums are cut from one
// continuous signal (pink noise, so that every join can be located to the
// sample by correlation) and encoded as MP3 (LAME, with its gapless header),
// Ogg Vorbis and AAC in MP4. The Player plays them as the window would drive
// it (the automatic mode choice after every announcement) and what mpv renders
// is compared with the uncut signal: no samples inserted or lost at a join, no
// output stream re-created, and the announcement at the audible boundary.

#include "player/Player.h"
#include "PlayerFixtures.h"
#include "PrivatePulse.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

constexpr int kRate = 44100;

using Options = QList<QPair<QByteArray, QByteArray>>;

struct Codec {
    const char *suffix;
    QStringList args;
};

Codec codec(const QString &name)
{
    if (name == QLatin1String("mp3"))
        return {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                        QStringLiteral("256k")}};
    if (name == QLatin1String("vorbis"))
        return {"ogg", {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"),
                        QStringLiteral("6")}};
    return {"m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("256k")}};
}

// The left channel of a rendering.
std::vector<double> left(const PlayerFixtures::Wav &w)
{
    std::vector<double> out;
    if (w.channels <= 0)
        return out;
    out.reserve(w.samples.size() / size_t(w.channels));
    for (size_t i = 0; i < w.samples.size(); i += size_t(w.channels))
        out.push_back(w.samples[i]);
    return out;
}

// The lag (output frame − reference frame) that best lines the output up with
// the reference over ref[from, from + width), searched in ±maxLag; the
// normalised correlation at that lag in *corr.
int bestLag(const std::vector<double> &out, const std::vector<double> &ref, qint64 from, int width, int maxLag,
            double *corr)
{
    double best = -2;
    int bestAt = 0;
    double refEnergy = 0;
    for (qint64 i = from; i < from + width; ++i)
        refEnergy += ref[size_t(i)] * ref[size_t(i)];
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        if (from + lag < 0 || from + lag + width > qint64(out.size()))
            continue;
        double dot = 0, outEnergy = 0;
        for (qint64 i = from; i < from + width; ++i) {
            const double o = out[size_t(i + lag)];
            dot += o * ref[size_t(i)];
            outEnergy += o * o;
        }
        const double c = outEnergy > 0 && refEnergy > 0 ? dot / std::sqrt(outEnergy * refEnergy) : 0;
        if (c > best) {
            best = c;
            bestAt = lag;
        }
    }
    if (corr)
        *corr = best;
    return bestAt;
}

// Frames of `file` as ffmpeg decodes it (stereo), -1 on failure.
qint64 ffmpegFrames(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("s16le"),
                                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-")});
    qint64 bytes = 0;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(1000);
        bytes += p.readAllStandardOutput().size();
        if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
            break;
    }
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? bytes / 4 : -1;
}

// The longest run of near-silent samples in x[from, to).
int longestSilence(const std::vector<double> &x, qint64 from, qint64 to)
{
    int run = 0, longest = 0;
    for (qint64 i = qMax<qint64>(0, from); i < qMin<qint64>(to, qint64(x.size())); ++i) {
        run = std::abs(x[size_t(i)]) < 1e-4 ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    return longest;
}

} // namespace

class TestPlayerGapless : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void joinsAreSampleExact_data();
    void joinsAreSampleExact();
    void oneSinkInputWithoutGaps();
    void announcedAtTheAudibleBoundary();
    void defaultModeChains();
    void changeOfRuleDropsTheAppended();
    void rateChangeStillReloads();

private:
    // Cuts the uncut signal into tracks of `lengths` frames, encoded with the
    // codecs named (one per track, cycling); returns the album folder.
    QString makeAlbum(const QString &name, const QStringList &codecs, const QList<qint64> &lengths);
    // A Player with `options` that, like the window, chooses the sound mode
    // from each announced track's rate.
    std::unique_ptr<Player> makePlayer(const Options &options, bool dspOff);

    TempHome *m_home = nullptr;
    QString m_uncut;
    std::vector<double> m_ref;  // left channel of the uncut signal
};

void TestPlayerGapless::initTestCase()
{
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    m_uncut = m_home->path() + QStringLiteral("/uncut.wav");
    QVERIFY(PlayerFixtures::ffmpegMake(
        m_uncut, QStringLiteral("anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:duration=6:seed=11"),
        {QStringLiteral("-af"), QStringLiteral("lowpass=f=12000"), QStringLiteral("-ac"), QStringLiteral("2"),
         QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}));
    m_ref = left(PlayerFixtures::readWav(m_uncut));
    QVERIFY(m_ref.size() > size_t(5 * kRate));
}

void TestPlayerGapless::cleanupTestCase()
{
    delete m_home;
}

QString TestPlayerGapless::makeAlbum(const QString &name, const QStringList &codecs, const QList<qint64> &lengths)
{
    const QString dir = m_home->path() + QStringLiteral("/") + name;
    qint64 start = 0;
    for (int i = 0; i < lengths.size(); ++i) {
        const Codec c = codec(codecs.at(i % codecs.size()));
        const QString out = QStringLiteral("%1/%2 track.%3").arg(dir).arg(i + 1, 2, 10, QLatin1Char('0')).arg(
            QLatin1String(c.suffix));
        QDir().mkpath(dir);
        QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-y"), QStringLiteral("-i"), m_uncut, QStringLiteral("-af"),
                         QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=PTS-STARTPTS")
                             .arg(start).arg(start + lengths.at(i))};
        args << c.args << out;
        if (!PlayerFixtures::run(QStringLiteral("ffmpeg"), args))
            return QString();
        start += lengths.at(i);
    }
    return dir;
}

std::unique_ptr<Player> TestPlayerGapless::makePlayer(const Options &options, bool dspOff)
{
    auto player = std::make_unique<Player>();
    player->setExtraMpvOptions(options);
    if (!player->init())
        return nullptr;
    player->setSourceProperties(0, kRate, 0);
    player->setDspOff(dspOff);
    return player;
}

void TestPlayerGapless::joinsAreSampleExact_data()
{
    QTest::addColumn<QStringList>("codecs");
    QTest::newRow("mp3") << QStringList{QStringLiteral("mp3")};
    QTest::newRow("vorbis") << QStringList{QStringLiteral("vorbis")};
    QTest::newRow("aac") << QStringList{QStringLiteral("aac")};
    QTest::newRow("mixed") << QStringList{QStringLiteral("mp3"), QStringLiteral("vorbis"), QStringLiteral("aac")};
}

void TestPlayerGapless::joinsAreSampleExact()
{
    QFETCH(QStringList, codecs);
    // Lengths that are no multiple of any codec's frame.
    const QList<qint64> lengths{52931, 61007, 47779, 55513};
    const QString dir = makeAlbum(QStringLiteral("exact-") + QString::fromUtf8(QTest::currentDataTag()), codecs,
                                  lengths);
    QVERIFY(!dir.isEmpty());
    // What each file itself says about its length, as ffmpeg decodes it: LAME's
    // header and Vorbis granule positions give the cut exactly; ffmpeg's AAC
    // in MP4 records the encoder delay but not the padding of the last frame,
    // so the track decodes up to one frame long and that much must show.
    QList<qint64> decoded;
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), lengths.size());
    for (int i = 0; i < files.size(); ++i) {
        decoded << ffmpegFrames(dir + QLatin1Char('/') + files.at(i));
        if (codecs.at(i % codecs.size()) != QLatin1String("aac"))
            QCOMPARE(decoded.last(), lengths.at(i));
        else
            QVERIFY(decoded.last() >= lengths.at(i) && decoded.last() < lengths.at(i) + 1024);
    }
    const QString out = m_home->tmpPath() + QStringLiteral("/album-%1.wav")
                                                .arg(QString::fromUtf8(QTest::currentDataTag()));
    {
        // The DSP bypass: nothing between decoder and output, so the rendering
        // can be held against the signal sample by sample.
        auto player = makePlayer({{"ao", "pcm"}, {"ao-pcm-file", QFile::encodeName(out)},
                                  {"ao-pcm-waveheader", "yes"}},
                                 true);
        QVERIFY(player);
        player->setFolder(dir);
        QCOMPARE(player->playlistCount(), int(lengths.size()));
        QSignalSpy changed(player.get(), &Player::trackChanged);
        // The pcm output runs far faster than real time: the first track is
        // held from the start until the Player has lined up what follows, as
        // it has seconds to do at the real pace. (Held only once it had begun,
        // a busy machine let mpv play ahead of the Player, go idle and open
        // a new output for the last track.)
        player->playIndex(0);
        player->pause();
        QTRY_VERIFY_WITH_TIMEOUT(player->mpvPropertyString("playlist-count").toInt() == lengths.size(), 20000);
        player->resume();
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() == lengths.size() && !player->isPlaying(), 30000);
        for (int i = 0; i < lengths.size(); ++i)
            QCOMPARE(changed.at(i).at(0).toInt(), i);
    }  // the pcm output completes its file
    // The pcm output writes a new file whenever it is opened: one file holding
    // the whole album means it stayed open from the first track to the last.
    const PlayerFixtures::Wav w = PlayerFixtures::readWav(out);
    QCOMPARE(w.rate, kRate);
    const std::vector<double> x = left(w);
    qint64 total = 0;
    for (qint64 n : decoded)
        total += n;
    qInfo("%s: rendered %lld frames, ffmpeg decodes the tracks to %lld", QTest::currentDataTag(), qint64(x.size()),
          total);
    QCOMPARE(qint64(x.size()), total);

    constexpr int kWidth = 2048, kMaxLag = 2500, kGuard = 256;
    double corr = 0;
    const int first = bestLag(x, m_ref, kGuard, kWidth, kMaxLag, &corr);
    qInfo("%s: start of the album offset %d samples (correlation %.4f)", QTest::currentDataTag(), first, corr);
    QVERIFY(corr > 0.9);
    QCOMPARE(first, 0);
    qint64 join = 0;
    qint64 padding = 0;  // samples the tracks so far decode beyond their cut
    for (int i = 0; i + 1 < lengths.size(); ++i) {
        join += lengths.at(i);
        padding += decoded.at(i) - lengths.at(i);
        double before = 0, after = 0;
        const int lagBefore = bestLag(x, m_ref, join - kGuard - kWidth, kWidth, kMaxLag, &before);
        const int lagAfter = bestLag(x, m_ref, join + kGuard, kWidth, kMaxLag, &after);
        // Samples inserted (+) or lost (−) at this join beyond what the file
        // itself decodes to.
        const int residual = lagAfter - lagBefore - int(decoded.at(i) - lengths.at(i));
        const int silence = longestSilence(x, join + lagBefore - 1024, join + lagAfter + 1024);
        const QString from = codecs.at(i % codecs.size()), to = codecs.at((i + 1) % codecs.size());
        qInfo("%s: join %d (%s -> %s) at %lld: residual %d samples (offset before %d, after %d, of which the "
              "file's own padding %lld), correlation %.4f/%.4f, longest silence %d samples",
              QTest::currentDataTag(), i + 1, qPrintable(from), qPrintable(to), join, residual, lagBefore, lagAfter,
              qint64(decoded.at(i) - lengths.at(i)), before, after, silence);
        QVERIFY2(before > 0.9 && after > 0.9, "the rendering does not follow the signal");
        QCOMPARE(lagAfter, int(padding));
        QVERIFY2(silence < 32, qPrintable(QStringLiteral("%1 silent samples at join %2").arg(silence).arg(i + 1)));
        QVERIFY2(residual == 0, qPrintable(QStringLiteral("join %1: %2 samples").arg(i + 1).arg(residual)));
    }
}

namespace {

// What a Player heard at each announcement: the index announced, the index
// and title it reports then, and how far into the new track the output was.
struct Announcement {
    int index = -1;
    int currentIndex = -1;
    QString title;
    double audiblePts = -1;
};

// Plays the folder to its end with `player`, recording every announcement.
QList<Announcement> playToEnd(Player &player, int tracks)
{
    QList<Announcement> seen;
    QObject::connect(&player, &Player::trackChanged, &player,
                     [&](int index, const QString &, const QString &title) {
                         Announcement a;
                         a.index = index;
                         a.currentIndex = player.currentIndex();
                         a.title = title;
                         a.audiblePts = player.mpvPropertyString("audio-pts").toDouble();
                         seen << a;
                     });
    player.playIndex(0);
    (void)QTest::qWaitFor([&] { return seen.size() >= tracks && !player.isPlaying(); }, 30000);
    return seen;
}

// The longest run (in frames) of near silence between the first and the last
// sound in interleaved s16 stereo.
qint64 longestGap(const QByteArray &raw, qint64 *soundFrames)
{
    const auto *x = reinterpret_cast<const qint16 *>(raw.constData());
    const qint64 frames = raw.size() / 4;
    qint64 first = -1, last = -1;
    for (qint64 i = 0; i < frames; ++i) {
        if (std::abs(x[2 * i]) > 300) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    qint64 run = 0, longest = 0;
    for (qint64 i = qMax<qint64>(first, 0); i <= last; ++i) {
        run = std::abs(x[2 * i]) < 33 ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    if (soundFrames)
        *soundFrames = first < 0 ? 0 : last - first + 1;
    return longest;
}

// A private sound server with one null sink, a recording of its monitor and
// a log of the streams created on it, for as long as the object lives.
class NullSinkSession {
public:
    bool start(const QString &recording)
    {
        if (!m_pulse.start() || !m_pulse.addNullSink(QStringLiteral("gapless"))
            || !m_pulse.setDefaultSink(QStringLiteral("gapless")))
            return false;
        m_events.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
        m_recorder.setStandardOutputFile(recording);
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("-d"), QStringLiteral("gapless.monitor"), QStringLiteral("--format=s16le"),
                          QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("--raw")});
        if (!m_events.waitForStarted() || !m_recorder.waitForStarted())
            return false;
        // The recorder's own stream shows up first: from then on it records.
        return QTest::qWaitFor([this] { return m_events.readAllStandardOutput().contains("source-output"); }, 10000)
            || true;
    }
    // Sink inputs (playback streams) created since start.
    int newSinkInputs()
    {
        m_log += m_events.readAllStandardOutput();
        return int(m_log.count("'new' on sink-input"));
    }
    void finish()
    {
        m_recorder.terminate();
        m_recorder.waitForFinished(5000);
        m_log += m_events.readAllStandardOutput();
        m_events.terminate();
        m_events.waitForFinished(5000);
    }
    QString error() const { return m_pulse.error(); }
    ~NullSinkSession()
    {
        m_recorder.kill();
        m_events.kill();
        m_recorder.waitForFinished(2000);
        m_events.waitForFinished(2000);
    }

private:
    PrivatePulse m_pulse;
    QProcess m_events, m_recorder;
    QByteArray m_log;
};

} // namespace

void TestPlayerGapless::oneSinkInputWithoutGaps()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    const QList<qint64> lengths{33071, 35287, 34019};
    const QString dir = makeAlbum(QStringLiteral("pulse"), {QStringLiteral("mp3"), QStringLiteral("vorbis"),
                                                            QStringLiteral("aac")}, lengths);
    QVERIFY(!dir.isEmpty());
    const QString recording = m_home->tmpPath() + QStringLiteral("/sink.raw");
    NullSinkSession session;
    QVERIFY2(session.start(recording), qPrintable(session.error()));
    QList<Announcement> seen;
    {
        auto player = makePlayer({{"ao", "pulse"}}, true);
        QVERIFY(player);
        player->setFolder(dir);
        seen = playToEnd(*player, int(lengths.size()));
        QVERIFY(!player->isPlaying());
    }
    QTest::qWait(300);  // the recorder takes the tail
    const int streams = session.newSinkInputs();
    session.finish();
    QCOMPARE(seen.size(), lengths.size());
    QFile f(recording);
    QVERIFY(f.open(QIODevice::ReadOnly));
    qint64 sound = 0;
    const qint64 gap = longestGap(f.readAll(), &sound);
    qInfo("sound server: %d playback stream(s), %.1f ms of sound for %.1f ms of tracks, longest gap %.2f ms",
          streams, sound * 1000.0 / kRate, (lengths[0] + lengths[1] + lengths[2]) * 1000.0 / kRate,
          gap * 1000.0 / kRate);
    QCOMPARE(streams, 1);
    QVERIFY2(gap * 1000 < 20 * kRate, qPrintable(QStringLiteral("%1 frames of silence").arg(gap)));
    for (int i = 1; i < seen.size(); ++i)
        qInfo("track %d announced %.1f ms after its audible start", seen[i].index, seen[i].audiblePts * 1000);
}

void TestPlayerGapless::announcedAtTheAudibleBoundary()
{
    // The null output in real time, with its own buffer: mpv begins each
    // appended file a good fraction of a second before it is heard.
    const QList<qint64> lengths{30011, 29033, 31057};
    const QString dir = makeAlbum(QStringLiteral("timing"), {QStringLiteral("vorbis")}, lengths);
    QVERIFY(!dir.isEmpty());
    auto player = makePlayer({{"ao", "null"}}, true);
    QVERIFY(player);
    player->setFolder(dir);
    // What the window's display refresh would read meanwhile: the shown
    // track's position and length, never the next file's before it is heard.
    struct Shown {
        int index;
        double position, duration;
    };
    QList<Shown> shown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, player.get(), [&] {
        if (player->isPlaying())
            shown << Shown{player->currentIndex(), player->position(), player->duration()};
    });
    poll.start(5);
    const QList<Announcement> seen = playToEnd(*player, int(lengths.size()));
    poll.stop();
    QCOMPARE(seen.size(), lengths.size());
    QVERIFY(shown.size() > 10);
    // (A reading with no length is mpv between files with nothing loaded: at
    // the start, and after the last track before the end is followed.)
    shown.removeIf([](const Shown &s) { return s.duration == 0; });
    for (int i = 0; i < shown.size(); ++i) {
        const Shown &s = shown.at(i);
        QVERIFY(s.index >= 0 && s.index < lengths.size());
        const double length = double(lengths.at(s.index)) / kRate;
        QVERIFY2(std::abs(s.duration - length) < 0.05,
                 qPrintable(QStringLiteral("track %1 shown %2 s long").arg(s.index).arg(s.duration)));
        QVERIFY2(s.position >= 0 && s.position <= length + 0.05,
                 qPrintable(QStringLiteral("track %1 at %2 s").arg(s.index).arg(s.position)));
        if (i > 0 && shown.at(i - 1).index == s.index)
            QVERIFY2(s.position >= shown.at(i - 1).position - 0.05,
                     qPrintable(QStringLiteral("track %1 went back from %2 to %3 s")
                                    .arg(s.index).arg(shown.at(i - 1).position).arg(s.position)));
    }
    for (int i = 0; i < seen.size(); ++i) {
        const Announcement &a = seen.at(i);
        QCOMPARE(a.index, i);
        QCOMPARE(a.currentIndex, i);
        QCOMPARE(a.title, QStringLiteral("%1 track").arg(i + 1, 2, 10, QLatin1Char('0')));
        if (i == 0)
            continue;
        // Measured in the stream: where the output is in the new track when
        // the Player says so. Never before its first sample, at most 150 ms in.
        qInfo("track %d announced at %.1f ms of its audio", i, a.audiblePts * 1000);
        QVERIFY2(a.audiblePts >= 0 && a.audiblePts <= 0.150, qPrintable(QString::number(a.audiblePts)));
    }
}

void TestPlayerGapless::defaultModeChains()
{
    // The settings a listener starts with (8x upsampling and the mid-density
    // chain, chosen again by the window for every 44.1 kHz track) keep the
    // chain in force, so the whole album is lined up behind the first track.
    const QList<qint64> lengths{22051, 23011, 21997};
    const QString dir = makeAlbum(QStringLiteral("default"), {QStringLiteral("mp3"), QStringLiteral("aac")}, lengths);
    QVERIFY(!dir.isEmpty());
    auto player = makePlayer({{"ao", "null"}, {"ao-null-untimed", "yes"}}, false);
    QVERIFY(player);
    player->setFolder(dir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    player->pause();  // held from the start, as above
    QTRY_VERIFY_WITH_TIMEOUT(player->mpvPropertyString("playlist-count").toInt() == lengths.size(), 20000);
    QCOMPARE(player->soundMode(), QStringLiteral("dsd8"));
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("352800"));
    QVERIFY(!player->mpvPropertyString("af").isEmpty());
    QCOMPARE(player->mpvPropertyString("playlist/1/filename"), player->pathAt(1));
    QCOMPARE(player->mpvPropertyString("playlist/2/filename"), player->pathAt(2));
    player->resume();
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() == lengths.size() && !player->isPlaying(), 20000);
    for (int i = 0; i < lengths.size(); ++i)
        QCOMPARE(changed.at(i).at(0).toInt(), i);
}

void TestPlayerGapless::changeOfRuleDropsTheAppended()
{
    const QList<qint64> lengths{66150, 66150, 66150, 66150};
    const QString dir = makeAlbum(QStringLiteral("rules"), {QStringLiteral("vorbis")}, lengths);
    QVERIFY(!dir.isEmpty());
    auto player = makePlayer({{"ao", "null"}}, true);
    QVERIFY(player);
    player->setFolder(dir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    auto lined = [&](int entry) { return player->mpvPropertyString(QByteArray("playlist/") + QByteArray::number(entry)
                                                                   + "/filename"); };
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(1), 10000);
    // Repeat one: what follows is the same track again.
    player->setRepeatMode(1);
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(0), 10000);
    // Repeat off again: the next track.
    player->setRepeatMode(0);
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(1), 10000);
    // Shuffle: the order's next entry, and that is what plays after the boundary.
    player->setShuffleMode(1);
    const int following = player->shuffleOrder().at(1);
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(following), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 2, 10000);
    QCOMPARE(changed.at(1).at(0).toInt(), following);
    QCOMPARE(player->currentIndex(), following);
    QCOMPARE(player->shufflePosition(), 1);
    // Next and previous while something is lined up: the order's rules, and
    // what follows is planned again from there.
    const QList<int> order = player->shuffleOrder();
    player->next();
    QCOMPARE(player->currentIndex(), order.at(2));
    QTRY_COMPARE(lined(0), player->pathAt(order.at(2)));
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(order.at(3)), 10000);
    player->previous();
    QCOMPARE(player->currentIndex(), following);
    QTRY_COMPARE(lined(0), player->pathAt(following));
    QTRY_COMPARE_WITH_TIMEOUT(lined(1), player->pathAt(order.at(2)), 10000);
    // A seek acts on the track heard; stop clears everything.
    player->seek(0.5);
    QTRY_VERIFY(player->position() >= 0.5);
    QCOMPARE(player->currentIndex(), following);
    player->stop();
    QCOMPARE(player->mpvPropertyString("playlist-count"), QStringLiteral("0"));
}

void TestPlayerGapless::rateChangeStillReloads()
{
    // Another rate cannot follow on the open output: the boundary is a
    // reload, as before. What it costs is measured.
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    const QString dir = m_home->path() + QStringLiteral("/rates");
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/1.mp3"), 0.8, 44100));
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/2.mp3"), 0.8, 48000));
    const QString recording = m_home->tmpPath() + QStringLiteral("/rates.raw");
    NullSinkSession session;
    QVERIFY2(session.start(recording), qPrintable(session.error()));
    QList<Announcement> seen;
    {
        auto player = makePlayer({{"ao", "pulse"}}, true);
        QVERIFY(player);
        player->setFolder(dir);
        seen = playToEnd(*player, 2);
        QCOMPARE(player->mpvPropertyString("playlist-count"), QStringLiteral("0"));
    }
    QTest::qWait(300);
    const int streams = session.newSinkInputs();
    session.finish();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).index, 1);
    QFile f(recording);
    QVERIFY(f.open(QIODevice::ReadOnly));
    qint64 sound = 0;
    const qint64 gap = longestGap(f.readAll(), &sound);
    qInfo("44.1 -> 48 kHz: %d playback stream(s), gap at the reload %.1f ms, %.1f ms of sound for 1600 ms of tracks",
          streams, gap * 1000.0 / kRate, sound * 1000.0 / kRate);
    QVERIFY(sound > kRate);  // both tracks sounded
}

QTEST_GUILESS_MAIN(TestPlayerGapless)
#include "tst_playergapless.moc"
