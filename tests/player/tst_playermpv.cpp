// The Player driving a real libmpv with the null audio output: announcements,
// end-of-file handling, repeat, pause/resume/stop, bad files, reloads on sound
// changes, BitPerfect property tasks and the format line.

#include "player/Player.h"
#include "PlayerFixtures.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

namespace {

using Options = QList<QPair<QByteArray, QByteArray>>;

// Untimed: the null output consumes audio as fast as it is decoded.
const Options kFast{{"ao", "null"}, {"ao-null-untimed", "yes"}};
const Options kRealTime{{"ao", "null"}};

std::unique_ptr<Player> makePlayer(const Options &options)
{
    auto player = std::make_unique<Player>();
    player->setExtraMpvOptions(options);
    if (!player->init())
        return nullptr;
    return player;
}

} // namespace

class TestPlayerMpv : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void formatTextStopped_data();
    void formatTextStopped();
    void playsAndAnnounces();
    void endOfFileAdvancesAndStopsAtEnd();
    void repeatAllWraps();
    void repeatOneAtNaturalEnd();
    void replacedFileDoesNotAdvance();
    void badFiles_data();
    void badFiles();
    void albumWithBadTracksPlaysTheGoodOnes();
    void oneTrackFolderEndsStopped();
    void nothingPlayableStops();
    void vanishedFolder();
    void pauseResumeStop();
    void playAfterPause_data();
    void playAfterPause();
    void endReachedWhilePausing_data();
    void endReachedWhilePausing();
    void volumeReachesMpv();
    void unchangedSoundModeKeepsTrackRunning();
    void changeWhilePausedIsHeardOnResume();
    void changeGoesOnFromThePlace();
    void actRightAfterChange_data();
    void actRightAfterChange();
    void earlyChangeRestartsFromZero();
    void automaticModeFollowsNextTrack();
    void brokenStreamInfo_data();
    void brokenStreamInfo();
    void bitPerfectTasks();
    void bitPerfectTasksKeepTheirOrder();
    void seekWhilePausedStaysPaused();
    void outputFormatFallsBackToS32();
    void destroyWhilePlaying();

private:
    QString m_dir;       // three short MP3s
    QString m_longDir;   // one 4 s MP3 and one 4 s Ogg
    QString m_badDir;
    TempHome *m_home = nullptr;
};

void TestPlayerMpv::initTestCase()
{
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    // Lossless files stay on the mpv engine here: the native engine is pointed
    // at an output that does not exist, so it declines them (and no test ever
    // reaches a real sound card).
    m_home->writeFile(m_home->settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n");
    m_dir = m_home->path() + QStringLiteral("/short");
    for (int i = 1; i <= 3; ++i)
        QVERIFY(PlayerFixtures::tone(QStringLiteral("%1/%2.mp3").arg(m_dir).arg(i), 0.3));
    m_longDir = m_home->path() + QStringLiteral("/long");
    QVERIFY(PlayerFixtures::tone(m_longDir + QStringLiteral("/1.mp3"), 4.0));
    QVERIFY(PlayerFixtures::tone(m_longDir + QStringLiteral("/2.ogg"), 4.0, 44100,
                                 {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}));
    m_badDir = m_home->path() + QStringLiteral("/bad");
    QVERIFY(PlayerFixtures::tone(m_badDir + QStringLiteral("/0 good.mp3"), 0.3));
    QVERIFY(PlayerFixtures::tone(m_badDir + QStringLiteral("/whole.flac"), 1.0));
    m_home->writeFile(m_badDir + QStringLiteral("/1 text.mp3"), "This is a text file, not MPEG audio.\n");
    m_home->writeFile(m_badDir + QStringLiteral("/2 empty.ogg"), QByteArray());
    QFile whole(m_badDir + QStringLiteral("/whole.flac"));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    m_home->writeFile(m_badDir + QStringLiteral("/3 truncated.flac"), whole.read(whole.size() / 3));
    whole.close();
    QVERIFY(QFile::remove(m_badDir + QStringLiteral("/whole.flac")));
    m_home->writeFile(m_badDir + QStringLiteral("/4 garbage.m4a"), QByteArray(5000, '\x5a'));
    QVERIFY(PlayerFixtures::tone(m_badDir + QStringLiteral("/5 goes away.mp3"), 0.3));
}

void TestPlayerMpv::cleanupTestCase()
{
    delete m_home;
}

void TestPlayerMpv::formatTextStopped_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pure 44.1/16") << "pure" << 44100 << 16 << "MP3 | 0 kbps | 44.1 kHz / 16bit";
    QTest::newRow("dsd8") << "dsd8" << 44100 << 16 << "MP3 | 0 kbps | 352.8 kHz / 24bit";
    QTest::newRow("hires4 48") << "hires4" << 48000 << 16 << "MP3 | 0 kbps | 176.4 kHz / 24bit";
    QTest::newRow("loudness 44.1") << "loudness" << 44100 << 0 << "MP3 | 0 kbps | 176.4 kHz / 24bit";
    QTest::newRow("hires4 96") << "hires4" << 96000 << 24 << "MP3 | 0 kbps | 96.0 kHz / 24bit";
    QTest::newRow("pure 96/16") << "pure" << 96000 << 16 << "MP3 | 0 kbps | 96.0 kHz / 24bit";
    QTest::newRow("pure no depth") << "pure" << 44100 << 0 << "MP3 | 0 kbps | 44.1 kHz / 24bit";
    QTest::newRow("no rate") << "dsd8" << 0 << 16 << "MP3 | 0 kbps / 24bit";
    QTest::newRow("current mode") << "" << 44100 << 16 << "MP3 | 0 kbps | 352.8 kHz / 24bit";
}

void TestPlayerMpv::formatTextStopped()
{
    QFETCH(QString, mode);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(QString, expected);
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(m_dir);
    player->setSourceProperties(320, rate, bits);
    QCOMPARE(player->formatText(mode), expected);
}

void TestPlayerMpv::playsAndAnnounces()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_VERIFY(started.count() >= 1);
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 0);
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("1.mp3"));
    QCOMPARE(player->sampleRate(), 44100);
    QTRY_VERIFY(player->position() > 0.2);
    QVERIFY(qAbs(player->duration() - 4.0) < 0.2);
    const QString text = player->formatText(QStringLiteral("pure"));
    QVERIFY2(text.startsWith(QStringLiteral("MP3 | ")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" | 44.1 kHz / 24bit")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("| 0 kbps")), qPrintable(text));
    // A seek restarts playback where asked.
    player->seek(3.0);
    QTRY_VERIFY(player->position() >= 3.0);
}

void TestPlayerMpv::endOfFileAdvancesAndStopsAtEnd()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(m_dir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_COMPARE(changed.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(changed.at(i).at(0).toInt(), i);
    // The end of the playlist with repeat off: stopped, not "playing" at the end.
    QTRY_VERIFY(!player->isPlaying());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(player->currentIndex(), 2);
}

void TestPlayerMpv::repeatAllWraps()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(m_dir);
    player->setRepeatMode(2);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(1);
    QTRY_VERIFY(changed.count() >= 3);
    QCOMPARE(changed.at(0).at(0).toInt(), 1);
    QCOMPARE(changed.at(1).at(0).toInt(), 2);
    QCOMPARE(changed.at(2).at(0).toInt(), 0);
    player->stop();
}

void TestPlayerMpv::repeatOneAtNaturalEnd()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(m_dir);
    player->setRepeatMode(1);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(1);
    QTRY_VERIFY(changed.count() >= 3);
    for (const auto &args : changed)
        QCOMPARE(args.at(0).toInt(), 1);
    player->stop();
}

void TestPlayerMpv::replacedFileDoesNotAdvance()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    QSignalSpy stopped(player.get(), &Player::playbackStopped);
    player->playIndex(0);
    QTRY_COMPARE(changed.count(), 1);
    player->playIndex(1);
    QTRY_COMPARE(changed.count(), 2);
    player->stop();
    QCOMPARE(stopped.count(), 1);
    QTest::qWait(600);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(player->currentIndex(), 1);
    QVERIFY(!player->isPlaying());
    QCOMPARE(player->position(), 0.0);
    QCOMPARE(player->liveBitrate(), 0);
}

void TestPlayerMpv::badFiles_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("text named mp3") << 1 << "1 text.mp3";
    QTest::newRow("empty ogg") << 2 << "2 empty.ogg";
    // A third of a FLAC file: libavformat no longer recognises it.
    QTest::newRow("truncated flac") << 3 << "3 truncated.flac";
    QTest::newRow("garbage m4a") << 4 << "4 garbage.m4a";
    QTest::newRow("gone before play") << 5 << "5 goes away.mp3";
}

void TestPlayerMpv::badFiles()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(m_badDir);
    QCOMPARE(player->fileNameAt(index), name);
    const QString path = player->pathAt(index);
    QByteArray saved;
    if (index == 5) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        saved = f.readAll();
        f.close();
        QVERIFY(QFile::remove(path));
    }
    QSignalSpy changed(player.get(), &Player::trackChanged);
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    player->playIndex(index);
    // A file that cannot be played says so and playback moves on as at a
    // normal end. What follows in this folder cannot play either (the file
    // that goes away is only a row of its own), so it all ends stopped.
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    QStringList said;
    for (const auto &e : std::as_const(errors))
        said << e.at(0).toString();
    QVERIFY(said.contains(QStringLiteral("再生できません: ") + name));
    // The Player still plays a good file afterwards.
    QSignalSpy started(player.get(), &Player::playbackStarted);
    player->playIndex(0);
    QTRY_VERIFY(started.count() >= 1);
    QTRY_VERIFY(std::any_of(changed.cbegin(), changed.cend(),
                            [](const QList<QVariant> &c) { return c.at(0).toInt() == 0; }));
    if (!saved.isEmpty())
        m_home->writeFile(path, saved);
}

void TestPlayerMpv::albumWithBadTracksPlaysTheGoodOnes()
{
    // Good tracks around a zero-byte file, a text file named .mp3, a truncated
    // FLAC and a short mono WAV: every good track plays in order, each bad one
    // is said once, and the album ends stopped.
    const QString dir = m_home->path() + QStringLiteral("/album-bad");
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/01 good.mp3"), 0.3));
    m_home->writeFile(dir + QStringLiteral("/02 zero.flac"), QByteArray());
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/03 good.ogg"), 0.3));
    m_home->writeFile(dir + QStringLiteral("/04 text.mp3"), "not audio\n");
    QFile truncated(m_badDir + QStringLiteral("/3 truncated.flac"));
    QVERIFY(truncated.open(QIODevice::ReadOnly));
    m_home->writeFile(dir + QStringLiteral("/05 truncated.flac"), truncated.readAll());
    QVERIFY(PlayerFixtures::ffmpegMake(dir + QStringLiteral("/06 mono.wav"),
                                       QStringLiteral("sine=frequency=440:sample_rate=44100"),
                                       {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-frames:a"),
                                        QStringLiteral("3000")}));
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/07 good.mp3"), 0.3));
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(dir);
    QCOMPARE(player->playlistCount(), 7);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    QList<int> visited;
    player->playIndex(0);
    QElapsedTimer clock;
    clock.start();
    while (player->isPlaying() && clock.elapsed() < 30000) {
        if (visited.isEmpty() || visited.last() != player->currentIndex())
            visited << player->currentIndex();
        QTest::qWait(1);
    }
    QVERIFY(!player->isPlaying());
    QCOMPARE(player->currentIndex(), 6);
    QStringList said;
    for (const auto &e : std::as_const(errors))
        said << e.at(0).toString();
    QCOMPARE(said, (QStringList{QStringLiteral("再生できません: 02 zero.flac"),
                                QStringLiteral("再生できません: 04 text.mp3"),
                                QStringLiteral("再生できません: 05 truncated.flac")}));
    QVERIFY(started.count() >= 4);  // 01, 03, 06 (mono), 07
    // In order, none skipped except by its own failure.
    QVERIFY(std::is_sorted(visited.begin(), visited.end()));
}

void TestPlayerMpv::oneTrackFolderEndsStopped()
{
    const QString dir = m_home->path() + QStringLiteral("/single");
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/only.mp3"), 0.5));
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(dir);
    QSignalSpy stopped(player.get(), &Player::playbackStopped);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QVERIFY(!stopped.isEmpty());
    QCOMPARE(player->position(), 0.0);
}

void TestPlayerMpv::nothingPlayableStops()
{
    // A whole pass over the playlist without one playable track stops, even
    // under repeat all.
    const QString dir = m_home->path() + QStringLiteral("/nothing");
    m_home->writeFile(dir + QStringLiteral("/a.mp3"), "text\n");
    m_home->writeFile(dir + QStringLiteral("/b.ogg"), QByteArray());
    m_home->writeFile(dir + QStringLiteral("/c.flac"), QByteArray(42, 'f'));
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(dir);
    player->setRepeatMode(2);
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 20000);
    QTest::qWait(300);
    QCOMPARE(errors.count(), 3);
    QVERIFY(!player->isPlaying());
}

void TestPlayerMpv::vanishedFolder()
{
    const QString dir = m_home->path() + QStringLiteral("/fleeting");
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/a.mp3"), 0.3));
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/b.mp3"), 0.3));
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(dir);
    QVERIFY(QDir(dir).removeRecursively());
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    player->playIndex(0);
    // Neither file is there any more: each is said once, then playback stops.
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(player->currentIndex(), 1);
    player->setFolder(dir);
    QCOMPARE(player->playlistCount(), 0);
    QVERIFY(!player->isPlaying());
}

void TestPlayerMpv::pauseResumeStop()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    QSignalSpy paused(player.get(), &Player::playbackPaused);
    QSignalSpy stopped(player.get(), &Player::playbackStopped);
    player->playIndex(0);
    QTRY_VERIFY(started.count() >= 1);
    QTRY_VERIFY(player->position() > 0.5);
    player->pause();
    QCOMPARE(paused.count(), 1);
    QVERIFY(player->isPaused() && !player->isPlaying());
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("yes"));
    // Paused, the position is where playback will go on, and holds.
    const double held = player->position();
    QVERIFY2(held > 0.4, qPrintable(QString::number(held)));
    QTest::qWait(300);
    QCOMPARE(player->position(), held);
    const int before = int(started.count());
    player->resume();
    QCOMPARE(started.count(), before + 1);
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("no"));
    QVERIFY(player->isPlaying());
    player->stop();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!player->isPlaying() && !player->isPaused());
    QCOMPARE(player->position(), 0.0);
    QTRY_COMPARE(player->mpvPropertyString("idle-active"), QStringLiteral("yes"));
    QCOMPARE(player->mpvPropertyString("playlist-count"), QStringLiteral("0"));
}

void TestPlayerMpv::playAfterPause_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("another track while paused") << false;
    QTest::newRow("stopped after a pause") << true;
}

void TestPlayerMpv::playAfterPause()
{
    // A pause is the listener's word for the track it was given on: a track
    // chosen afterwards (or play after stop) is heard, not loaded paused.
    QFETCH(bool, stopFirst);
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    player->playIndex(0);
    QTRY_VERIFY(player->position() > 0.2);
    player->pause();
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("yes"));
    if (stopFirst)
        player->stop();
    player->playIndex(1);
    QVERIFY(player->isPlaying() && !player->isPaused());
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("no"));
    QTRY_VERIFY(player->mpvPropertyString("filename") == QStringLiteral("2.ogg") && player->position() > 0.3);
}

void TestPlayerMpv::endReachedWhilePausing_data()
{
    QTest::addColumn<int>("tracks");
    QTest::addColumn<int>("finalIndex");
    // The next track has another rate, so mpv is not given it in advance:
    // the Player itself loads it once the first has ended.
    QTest::newRow("a track follows") << 2 << 1;
    QTest::newRow("the last track") << 1 << 0;
}

void TestPlayerMpv::endReachedWhilePausing()
{
    // The pause lands after mpv has played the file out but before its end
    // reached the Player: on resume the Player goes on from that end (the next
    // track, or stopped after the last) instead of showing "playing" over an
    // idle mpv for ever.
    QFETCH(int, tracks);
    QFETCH(int, finalIndex);
    const QString dir = m_home->path() + QStringLiteral("/pausedEnd%1").arg(tracks);
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/1.mp3"), 0.3));
    if (tracks > 1)
        QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/2.mp3"), 0.3, 48000));
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setFolder(dir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    QSignalSpy stopped(player.get(), &Player::playbackStopped);
    player->playIndex(0);
    // No events are taken until mpv has played the file out and gone idle.
    QElapsedTimer clock;
    clock.start();
    while (player->mpvPropertyString("idle-active") != QStringLiteral("yes") && clock.elapsed() < 10000)
        QThread::msleep(5);
    QCOMPARE(player->mpvPropertyString("idle-active"), QStringLiteral("yes"));
    player->pause();
    QVERIFY(player->isPaused());
    QTest::qWait(200);  // the end arrives while paused
    QVERIFY(player->isPaused());
    player->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying() && !player->isPaused(), 10000);
    QCOMPARE(player->currentIndex(), finalIndex);
    QCOMPARE(changed.count(), tracks);
    QCOMPARE(changed.last().at(0).toInt(), finalIndex);
    QVERIFY(stopped.count() >= 1);
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("no"));
}

void TestPlayerMpv::volumeReachesMpv()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->setVolume(30);
    QCOMPARE(player->mpvPropertyString("volume").toDouble(), 30.0);
    player->setVolume(250);
    QCOMPARE(player->mpvPropertyString("volume").toDouble(), 100.0);
}

// The window's automatic mode choice repeats the mode after every announcement;
// that must not restart the track. A real change reloads at the same position.
// Restarts are counted by mpv's playback-restart events: a reload gives one.
void TestPlayerMpv::unchangedSoundModeKeepsTrackRunning()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_COMPARE(changed.count(), 1);
    QTRY_VERIFY(started.count() >= 1);
    const QString af = player->mpvPropertyString("af");
    const int startsBefore = int(started.count());

    player->setSoundMode(QStringLiteral("dsd8"), false, false, QString());
    player->setChainEnabled(true);
    player->setDspOff(false);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 1.4, 10000);
    QCOMPARE(started.count(), startsBefore);
    QCOMPARE(player->mpvPropertyString("af"), af);

    // A real change: crossfeed on.
    const double before = player->position();
    player->setSoundMode(QStringLiteral("dsd8"), true, false, QString());
    QVERIFY(player->mpvPropertyString("af") != af);
    QVERIFY(player->mpvPropertyString("af").contains(QStringLiteral("bs2b")));
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= startsBefore + 1, 10000);
    QVERIFY2(player->position() >= before - 0.1,
             qPrintable(QStringLiteral("%1 < %2").arg(player->position()).arg(before)));
    QCOMPARE(player->currentIndex(), 0);
    QCOMPARE(changed.count(), 1);  // a reload announces nothing new
}

void TestPlayerMpv::changeWhilePausedIsHeardOnResume()
{
    // HP1 switched on during a pause: the window shows it at once, so the
    // resumed track must carry it, from where it was paused.
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_COMPARE(changed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 1.5, 10000);
    player->pause();
    const double held = player->position();
    player->setSoundMode(player->soundMode(), true, false, QString());
    QVERIFY(player->isPaused());
    player->resume();
    QVERIFY(player->isPlaying());
    QVERIFY2(player->mpvPropertyString("af").contains(QStringLiteral("bs2b")),
             qPrintable(player->mpvPropertyString("af")));
    QCOMPARE(player->mpvPropertyString("pause"), QStringLiteral("no"));
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > held + 0.2, 10000);
    QVERIFY2(player->position() < held + 1.5,
             qPrintable(QStringLiteral("%1 after a pause at %2").arg(player->position()).arg(held)));
    QCOMPARE(player->currentIndex(), 0);
    QCOMPARE(changed.count(), 1);
}

void TestPlayerMpv::changeGoesOnFromThePlace()
{
    // After a sound change the track goes on from where it was: its beginning
    // is never played again in between, however long the reload takes.
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 1.5, 10000);
    const double was = player->position();
    player->setSoundMode(player->soundMode(), !player->hp1(), false, QString());
    // Unset while the file loads; once it plays (watched for 800 ms, however
    // long the load took), never before the place.
    double lowest = 1e9;
    QElapsedTimer clock;
    clock.start();
    qint64 playingSince = -1;
    while (clock.elapsed() < 10000 && (playingSince < 0 || clock.elapsed() - playingSince < 800)) {
        const QString at = player->mpvPropertyString("time-pos");
        if (!at.isEmpty()) {
            lowest = std::min(lowest, at.toDouble());
            if (playingSince < 0)
                playingSince = clock.elapsed();
        }
        QTest::qWait(5);
    }
    QVERIFY2(lowest >= was - 0.1 && lowest < was + 2.0,
             qPrintable(QStringLiteral("played from %1 after a change at %2").arg(lowest).arg(was)));
    QVERIFY(player->isPlaying());
    QCOMPARE(player->currentIndex(), 0);
}

void TestPlayerMpv::actRightAfterChange_data()
{
    QTest::addColumn<QString>("act");
    QTest::newRow("another track") << QStringLiteral("next");
    QTest::newRow("pause") << QStringLiteral("pause");
}

void TestPlayerMpv::actRightAfterChange()
{
    // A sound change reloads the track at the place it had reached. What the
    // listener does while it loads wins: the next track starts at its
    // beginning (not at the old track's position), and a pause keeps the
    // place, so resume goes on from there.
    QFETCH(QString, act);
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_COMPARE(changed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 2.0, 10000);
    const double was = player->position();
    player->setSoundMode(player->soundMode(), !player->hp1(), false, QString());
    if (act == QLatin1String("next")) {
        player->next();
        QTRY_COMPARE(player->mpvPropertyString("filename"), QStringLiteral("2.ogg"));
        QTest::qWait(600);
        QVERIFY2(player->position() < 1.2, qPrintable(QString::number(player->position())));
    } else {
        player->pause();
        QTest::qWait(600);
        // (the reloaded file may still be loading on a busy machine)
        QTRY_VERIFY2_WITH_TIMEOUT(player->position() > was - 0.3,
                                  qPrintable(QStringLiteral("paused at %1 after a change at %2")
                                                 .arg(player->position()).arg(was)), 10000);
        QVERIFY(player->isPaused());
        player->resume();
        QTest::qWait(300);
        QVERIFY2(player->position() > was - 0.3 && player->position() < was + 1.0,
                 qPrintable(QStringLiteral("%1 after a change at %2").arg(player->position()).arg(was)));
        QCOMPARE(player->currentIndex(), 0);
    }
}

void TestPlayerMpv::earlyChangeRestartsFromZero()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    double positionAtChange = -1;
    // Change the mode the moment the track has started, as a quick listener would.
    connect(player.get(), &Player::playbackStarted, player.get(), [&] {
        if (positionAtChange >= 0)
            return;
        positionAtChange = player->position();
        player->setSoundMode(QStringLiteral("pure"), false, false, QString());
    });
    player->playIndex(0);
    QTRY_VERIFY(positionAtChange >= 0);
    QVERIFY2(positionAtChange < 1.0, qPrintable(QString::number(positionAtChange)));
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("0"));
    QTRY_COMPARE(started.count(), 2);  // the first start and the reload
    QTest::qWait(800);                 // a restore would have come after 300 ms
    QCOMPARE(started.count(), 2);
}

// Each track starts in the mode its plan chose for its own rate: a 96 kHz
// track after a 44.1 kHz one is loaded once, already with the pure settings,
// and is never reloaded for its mode.
void TestPlayerMpv::automaticModeFollowsNextTrack()
{
    const QString dir = m_home->path() + QStringLiteral("/mixed");
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/1.mp3"), 0.5));
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/2.ogg"), 3.0, 96000,
                                 {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}));
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(dir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    QList<int> startsAtAnnouncement;
    QStringList ratesAtAnnouncement;
    connect(player.get(), &Player::trackChanged, player.get(), [&](int) {
        startsAtAnnouncement << int(started.count());
        ratesAtAnnouncement << player->mpvPropertyString("audio-samplerate");
    });
    player->playIndex(0);
    QTRY_COMPARE(startsAtAnnouncement.size(), 1);
    QCOMPARE(ratesAtAnnouncement.at(0), QStringLiteral("352800"));
    QCOMPARE(player->soundMode(), QStringLiteral("dsd8"));
    QTRY_COMPARE_WITH_TIMEOUT(startsAtAnnouncement.size(), 2, 10000);
    QCOMPARE(player->currentIndex(), 1);
    QCOMPARE(ratesAtAnnouncement.at(1), QStringLiteral("0"));
    QVERIFY(!player->mpvPropertyString("af").contains(QStringLiteral("aresample")));
    QCOMPARE(player->soundMode(), QStringLiteral("pure"));
    QCOMPARE(player->planInForce().sound.mode, QStringLiteral("pure"));
    // One start for each track: no reload after the announcement.
    QTRY_COMPARE(int(started.count()), 2);
    QTest::qWait(600);
    QCOMPARE(int(started.count()), 2);
}

void TestPlayerMpv::brokenStreamInfo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("chain");
    for (const char *fault : {"bit depth", "block length", "max block size"}) {
        // The default chain ends in a lavfi filter, which waits for ever for
        // audio that never decodes; without it mpv gives up by itself.
        QTest::addRow("%s, default chain", fault) << fault << true;
        QTest::addRow("%s, no chain", fault) << fault << false;
    }
}

// Mono FLAC files whose STREAMINFO lies about them: libmpv opens them and
// decodes nothing. Alone, each is said and playback ends stopped; in an album
// the tracks around it play.
void TestPlayerMpv::brokenStreamInfo()
{
    QFETCH(QString, fault);
    QFETCH(bool, chain);
    const QString tag = QString(fault).replace(QLatin1Char(' '), QLatin1Char('-')) + (chain ? "-c" : "-n");
    const QString dir = m_home->path() + QStringLiteral("/streaminfo-") + tag;
    const QString source = dir + QStringLiteral("/source.flac");
    QVERIFY(PlayerFixtures::ffmpegMake(source, QStringLiteral("sine=frequency=440:sample_rate=44100:duration=1"),
                                       {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                                        QStringLiteral("flac"), QStringLiteral("-sample_fmt"), QStringLiteral("s16")}));
    QFile f(source);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    QVERIFY(QFile::remove(source));
    // "fLaC", the STREAMINFO block header, then STREAMINFO itself at byte 8.
    QVERIFY(bytes.startsWith("fLaC") && (quint8(bytes[4]) & 0x7f) == 0);
    char *si = bytes.data() + 8;
    if (fault == QLatin1String("bit depth")) {
        // Bits per sample minus one: five bits across bytes 12 and 13.
        quint64 word = qFromBigEndian<quint64>(si + 10);
        word = (word & ~(quint64(0x1f) << 36)) | (quint64(23) << 36);  // 24 bits, frames say 16
        qToBigEndian(word, si + 10);
    } else if (fault == QLatin1String("block length")) {
        bytes[7] = char(40);  // STREAMINFO is 34 bytes long
    } else {
        si[2] = 0;  // maximum block size 16, far below the frames'
        si[3] = 16;
    }
    const QString album = dir + QStringLiteral("/album");
    const QString alone = dir + QStringLiteral("/alone");
    m_home->writeFile(alone + QStringLiteral("/broken.flac"), bytes);
    QVERIFY(PlayerFixtures::tone(album + QStringLiteral("/01 good.mp3"), 0.4));
    m_home->writeFile(album + QStringLiteral("/02 broken.flac"), bytes);
    QVERIFY(PlayerFixtures::tone(album + QStringLiteral("/03 good.mp3"), 0.4));

    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setChainEnabled(chain);
    QSignalSpy errors(player.get(), &Player::errorOccurred);
    player->setFolder(alone);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 10000);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("再生できません: broken.flac"));

    errors.clear();
    player->setFolder(album);
    QSignalSpy changed(player.get(), &Player::trackChanged);
    player->playIndex(0);
    QTRY_VERIFY_WITH_TIMEOUT(player->currentIndex() == 2 && !player->isPlaying(), 15000);
    QList<int> announced;
    for (const auto &args : std::as_const(changed))
        announced << args.at(0).toInt();
    QVERIFY(announced.contains(0) && announced.contains(2));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("再生できません: 02 broken.flac"));
}

void TestPlayerMpv::bitPerfectTasks()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->startExclusiveOn(96000).waitForFinished();
    QCOMPARE(player->mpvPropertyString("audio-exclusive"), QStringLiteral("yes"));
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));
    QVERIFY(player->levelMeterPseudoMode());

    // A hand-picked rate survives the filter chain of any mode…
    player->setManualBitPerfect(true);
    player->setSourceProperties(0, 44100, 16);
    player->applyFilterChain();
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));
    // …except the DSP bypass, which always asks for the native rate.
    player->setDspOff(true);
    player->applyFilterChain();
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("0"));
    QCOMPARE(player->mpvPropertyString("af"), QString());

    player->startExclusiveOff().waitForFinished();
    QCOMPARE(player->mpvPropertyString("audio-exclusive"), QStringLiteral("no"));
    QVERIFY(!player->levelMeterPseudoMode());
    player->setManualBitPerfect(false);
    player->setDspOff(false);
    player->applyFilterChain();
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("352800"));
}

// Exclusive on and off in quick succession, as a listener clicking through
// the menu does: mpv ends in the state of the last choice.
void TestPlayerMpv::bitPerfectTasksKeepTheirOrder()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    QList<QFuture<void>> tasks;
    for (int i = 0; i < 40; ++i) {
        tasks << player->startExclusiveOn(44100 + i);
        tasks << player->startExclusiveOff();
    }
    tasks << player->startExclusiveOn(96000);
    for (QFuture<void> &t : tasks)
        t.waitForFinished();
    QCOMPARE(player->mpvPropertyString("audio-exclusive"), QStringLiteral("yes"));
    QCOMPARE(player->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));
    QVERIFY(player->levelMeterPseudoMode());
}

// A seek while paused moves the place and stays paused: nothing says that
// playback started (the VU meter would come to life over a paused track).
void TestPlayerMpv::seekWhilePausedStaysPaused()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    player->playIndex(0);
    QTRY_VERIFY(started.count() >= 1);
    QTest::qWait(300);
    player->pause();
    started.clear();
    player->seek(2.0);
    QTRY_VERIFY(std::abs(player->position() - 2.0) < 0.3);
    QTest::qWait(400);
    QCOMPARE(started.count(), 0);
    QVERIFY(player->isPaused());
    player->resume();
    QCOMPARE(started.count(), 1);
    player->stop();
}

void TestPlayerMpv::outputFormatFallsBackToS32()
{
    auto player = makePlayer(kFast);
    QVERIFY(player);
    player->applyFilterChain();
    const QString format = player->mpvPropertyString("audio-format");
    QVERIFY2(format == QLatin1String("s24") || format == QLatin1String("s32"), qPrintable(format));
}

void TestPlayerMpv::destroyWhilePlaying()
{
    auto player = makePlayer(kRealTime);
    QVERIFY(player);
    player->setFolder(m_longDir);
    QSignalSpy started(player.get(), &Player::playbackStarted);
    player->playIndex(0);
    QTRY_VERIFY(started.count() >= 1);
    player->startExclusiveOn(48000);
    player.reset();  // joins the event thread, waits for the task, frees mpv
}

QTEST_GUILESS_MAIN(TestPlayerMpv)
#include "tst_playermpv.moc"
