// Single-file albums: an image with a cue sheet played through the Player as
// tracks. On the native engine (a capture device as the card) the album is
// the image's samples bit for bit, a chosen track starts exactly at its
// INDEX 01, repeat one loops exactly its span and a seek stays inside the
// track; on mpv the tracks are the same spans, told by their own positions
// and lengths.

#include "player/Player.h"

#include "../engine/EngineFixtures.h"
#include "LogCapture.h"
#include "TempHome.h"

#include "engine/ThreadPriority.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace EngineFixtures;

namespace {

// Five tracks over 6 s of 44.1 kHz: track 3 is one CD frame (588 frames), the
// last one has a pregap that belongs to track 4, and no boundary falls on a
// FLAC block.
const char *const kSheet =
    "PERFORMER \"アーティスト\"\n"
    "TITLE \"一枚のアルバム\"\n"
    "FILE \"image.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"始まり\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"二曲目\"\n"
    "    INDEX 01 00:01:37\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"一瞬\"\n"
    "    INDEX 01 00:03:05\n"
    "  TRACK 04 AUDIO\n"
    "    TITLE \"四曲目\"\n"
    "    PERFORMER \"ゲスト\"\n"
    "    INDEX 01 00:03:06\n"
    "  TRACK 05 AUDIO\n"
    "    TITLE \"終わり\"\n"
    "    INDEX 00 00:05:00\n"
    "    INDEX 01 00:05:40\n";

constexpr uint64_t kImageFrames = 44100 * 6 + 777;
// INDEX 01 of each track in frames (75 CD frames a second, 588 frames each).
const QList<uint64_t> kStarts{0, 112 * 588, 230 * 588, 231 * 588, 415 * 588};

uint64_t spanEnd(int track)
{
    return track + 1 < kStarts.size() ? kStarts.at(track + 1) : kImageFrames;
}

LogCapture *g_log = nullptr;

} // namespace

class TestPlayerCue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void tracksAreTheSheet();
    void albumIsTheImageBitExact();
    void chosenTrackStartsAtItsIndex();
    void repeatOneLoopsTheSpan();
    void seekStaysInsideTheTrack();
    void mpvPlaysTheSameSpans();
    void lossyImageJoinsOnMpv();

private:
    std::unique_ptr<Player> makePlayer();
    // The image's samples from `from` to `to` (frames).
    std::vector<int32_t> image(uint64_t from, uint64_t to) const
    {
        return std::vector<int32_t>(m_image.begin() + long(from * 2), m_image.begin() + long(to * 2));
    }

    TempHome *m_home = nullptr;
    QString m_album;
    std::vector<int32_t> m_image;
    std::shared_ptr<CaptureStore> m_store;
};

void TestPlayerCue::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    g_log = new LogCapture;
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    m_album = m_home->path() + "/album";
    QDir().mkpath(m_album);
    Track t;
    QVERIFY(make(t, m_album, "image", "flac", 44100, 16, kImageFrames, 7));
    QFile::remove(m_album + "/image.src.wav");
    m_image = decodeAll(t);
    QCOMPARE(m_image.size(), size_t(kImageFrames * 2));
    m_home->writeFile(m_album + "/image.cue", QByteArray(kSheet));
}

void TestPlayerCue::cleanupTestCase()
{
    PcmDeviceFactory::setOverride({});
    delete m_home;
    delete g_log;
}

void TestPlayerCue::init()
{
    g_log->clear();
    m_store = std::make_shared<CaptureStore>();
    auto store = m_store;
    // Ten times real time: the whole image plays in well under a second.
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 10.0, 5.0); });
}

void TestPlayerCue::cleanup()
{
    if (QTest::currentTestFailed())
        g_log->dump();
    PcmDeviceFactory::setOverride({});
}

std::unique_ptr<Player> TestPlayerCue::makePlayer()
{
    auto p = std::make_unique<Player>();
    p->setExtraMpvOptions({{"ao", "null"}});
    if (!p->init())
        return nullptr;
    // Pure and the bypass: what the device gets is the image itself.
    p->setDspOff(true);
    p->setSoundMode(QStringLiteral("pure"), false, false, QString());
    return p;
}

void TestPlayerCue::tracksAreTheSheet()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    const QList<PlaylistEntry> entries = player->entries();
    QCOMPARE(entries.size(), 5);
    QStringList names;
    for (const PlaylistEntry &e : entries)
        names << e.displayName();
    QCOMPARE(names, (QStringList{"01 始まり", "02 二曲目", "03 一瞬", "04 四曲目", "05 終わり"}));
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(3);
    QTRY_VERIFY(!changed.isEmpty());
    const QList<QVariant> args = changed.first();
    QCOMPARE(args.at(0).toInt(), 3);
    QCOMPARE(args.at(1).toString(), QStringLiteral("04 四曲目.flac"));
    QCOMPARE(args.at(2).toString(), QStringLiteral("四曲目"));
    QCOMPARE(args.at(3).toString(), QStringLiteral("ゲスト"));
    QCOMPARE(player->duration(), double(kStarts.at(4) - kStarts.at(3)) / 44100.0);
    player->stop();
}

// From track 1 to the end: one device open, four gapless boundaries, each
// track announced in turn, and the image's samples bit for bit.
void TestPlayerCue::albumIsTheImageBitExact()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QVERIFY(player->isUsingNewEngine());
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    QCOMPARE(m_store->openCount(), 1);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(g_log->containing(QStringLiteral("[PcmDualEngine] GAPLESS SWAP")).size(), 4);
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    QCOMPARE(got.size(), m_image.size());
    QVERIFY(got == m_image);
}

void TestPlayerCue::chosenTrackStartsAtItsIndex()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    player->playIndex(2);  // the one-frame track, then the rest of the image
    QCOMPARE(player->duration(), 588 / 44100.0);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    QVERIFY(got == image(kStarts.at(2), kImageFrames));
}

void TestPlayerCue::repeatOneLoopsTheSpan()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    player->setRepeatMode(1);
    player->playIndex(1);
    // Three times round: the span again and again, nothing of track 3.
    const auto span = image(kStarts.at(1), spanEnd(1));
    QTRY_VERIFY_WITH_TIMEOUT(withoutSilence(samplesOf(m_store->lastSegment().bytes)).size() >= 3 * span.size(), 20000);
    QCOMPARE(player->currentIndex(), 1);
    player->stop();
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    for (int round = 0; round < 3; ++round)
        QVERIFY2(std::equal(span.begin(), span.end(), got.begin() + long(round * span.size())),
                 qPrintable(QString::number(round)));
}

void TestPlayerCue::seekStaysInsideTheTrack()
{
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    player->playIndex(1);
    const double length = double(spanEnd(1) - kStarts.at(1)) / 44100.0;
    QCOMPARE(player->duration(), length);
    player->pause();
    player->seek(1000.0);  // past the track's end: its end
    QVERIFY(player->position() <= length);
    QCOMPARE(player->currentIndex(), 1);
    player->seek(0.5);
    QVERIFY(std::abs(player->position() - 0.5) < 0.01);
    player->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    // From 0.5 s into track 2 to the end of the image. Before it, at most the
    // first frames of the track: the device may sound a period before the
    // pause reaches it (a busy machine), but nothing from the clamped seek
    // to the track's end, and nothing else.
    const auto got = withoutSilence(samplesOf(m_store->lastSegment().bytes));
    const auto fromSeek = image(kStarts.at(1) + 22050, kImageFrames);
    QVERIFY(got.size() >= fromSeek.size());
    const size_t before = got.size() - fromSeek.size();
    QVERIFY(std::equal(fromSeek.begin(), fromSeek.end(), got.begin() + long(before)));
    QVERIFY2(before <= 2 * 22050, qPrintable(QString::number(before / 2)));
    const auto trackStart = image(kStarts.at(1), kStarts.at(1) + before / 2);
    QVERIFY(std::equal(trackStart.begin(), trackStart.end(), got.begin()));
}

// With no native device the same tracks play on mpv, each its own span of
// the image: its own position and length, and the announced titles; the
// image's next track joins on the open output.
void TestPlayerCue::mpvPlaysTheSameSpans()
{
    m_home->writeFile(m_home->settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n");
    PcmDeviceFactory::setOverride({});
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(m_album);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    player->playIndex(3);  // 2.4 s, then the last track's 0.5 s
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 10000);
    QVERIFY(!player->isUsingNewEngine());
    QCOMPARE(changed.first().at(2).toString(), QStringLiteral("四曲目"));
    const double length = double(spanEnd(3) - kStarts.at(3)) / 44100.0;
    QVERIFY(std::abs(player->duration() - length) < 0.01);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 10000);
    QVERIFY(player->position() >= 0 && player->position() <= length);
    // The next track of the image follows on mpv's open output.
    QTRY_VERIFY_WITH_TIMEOUT(!g_log->containing(QStringLiteral("MPV APPENDED: index= 4")).isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 4, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{3, 4}));
    QFile::remove(m_home->settingsPath());
}

// A lossy image (Ogg Vorbis) with its sheet: mpv lines the next track of the
// image up behind the one playing, and the boundary is told when heard.
void TestPlayerCue::lossyImageJoinsOnMpv()
{
    const QString dir = m_home->path() + "/lossy";
    QDir().mkpath(dir);
    QVERIFY(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3",
                           "-ac", "2", "-c:a", "libvorbis", dir + "/image.ogg"}));
    m_home->writeFile(dir + "/image.cue", "FILE \"image.ogg\" OGG\n  TRACK 01 AUDIO\n    TITLE \"一\"\n"
                                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"二\"\n"
                                          "    INDEX 01 00:01:50\n");
    auto player = makePlayer();
    QVERIFY(player);
    player->setFolder(dir);
    QCOMPARE(player->playlistCount(), 2);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!g_log->containing(QStringLiteral("MPV APPENDED: index= 1")).isEmpty(), 10000);
    QVERIFY(std::abs(player->duration() - 125.0 / 75.0) < 0.01);
    QTRY_COMPARE_WITH_TIMEOUT(player->currentIndex(), 1, 10000);
    QVERIFY(!g_log->containing(QStringLiteral("MPV BOUNDARY HEARD: index= 1")).isEmpty());
    QVERIFY(player->position() < 1.0);  // counted from the track's own start
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QCOMPARE(announced, (QList<int>{0, 1}));
}

QTEST_MAIN(TestPlayerCue)
#include "tst_playercue.moc"
