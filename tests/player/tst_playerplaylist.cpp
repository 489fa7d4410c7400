// Playlist rules of the Player without an audio engine: next, previous and
// peekNextIndex over every repeat and shuffle mode, shuffle orders, setFolder,
// volume and the generation counter of the background tag read. The Player is
// not initialised, so every mpv call is skipped while the rest runs for real.

#include "player/Player.h"
#include "PlayerFixtures.h"
#include "TempHome.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>
#include <algorithm>

class TestPlayerPlaylist : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void navigation_data();
    void navigation();
    void shuffleOrderIsPermutation();
    void shuffleFavoritesCollectsTwoLevels();
    void shuffleFavoritesNothingThere();
    void setFolderKeepsShuffleOrder();
    void setFolderMissingFolder();
    void setFolderRecordsLastFolder();
    void volume_data();
    void volume();
    void resumeWhenStoppedPlaysCurrent();
    void pauseWhenStoppedDoesNothing();
    void rapidNextAnnouncesOnlyLast();
    void stopRetiresTheTagRead_data();
    void stopRetiresTheTagRead();
    void titleFallsBackToBaseName();
    void pathAccessorsOutOfRange();

private:
    QString makeFolder(const QString &name, int count);
    TempHome *m_home = nullptr;
};

void TestPlayerPlaylist::init()
{
    // The home comes first because the settings file is written through it, and both are in place
    // before the test function constructs its Player.
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    // Lossless files stay on the mpv engine here: the native engine is pointed
    // at an output that does not exist, so it declines them (and no test ever
    // reaches a real sound card).
    m_home->writeFile(m_home->settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n");
}

void TestPlayerPlaylist::cleanup()
{
    delete m_home;
    // Cleared so that no dangling pointer is left between two cases; init() assigns a new home for
    // the next one.
    m_home = nullptr;
}

// Writes count files and returns the folder's path. Numbering starts at 1 while playlist indexes
// start at 0, so with count 4 index 3 is "04.mp3". The two-digit padding keeps name order equal to
// number order up to 99. The content is no valid audio: these tests need entries in the playlist,
// not sound.
QString TestPlayerPlaylist::makeFolder(const QString &name, int count)
{
    // The first arg() fills in name and the second the number, so a name containing a marker such
    // as %2 would itself be rewritten.
    for (int i = 1; i <= count; ++i)
        m_home->writeFile(QStringLiteral("%1/%2.mp3").arg(name).arg(i, 2, 10, QLatin1Char('0')),
                          QByteArray("not really audio"));
    return m_home->path() + QLatin1Char('/') + name;
}

// Positions: with shuffle on, a position in the shuffle order (the index is
// order[position]); with shuffle off, the playlist index. expected -1 means
// "nothing happens" for next/previous and "no next entry" for peek.
void TestPlayerPlaylist::navigation_data()
{
    // Column names and types must match the QFETCH lines in navigation(), which is why op is
    // converted from const char * to QString when a row is added.
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("shuffle");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("expected");

    struct Row { int repeat, shuffle, start; const char *op; int expected; };
    const Row rows[] = {
        // repeat off
        {0, 0, 0, "next", 1}, {0, 0, 3, "next", -1}, {0, 0, 0, "previous", -1},
        {0, 0, 2, "previous", 1}, {0, 0, 2, "peek", 3}, {0, 0, 3, "peek", -1},
        {0, 1, 0, "next", 1}, {0, 1, 3, "next", -1}, {0, 1, 0, "previous", -1},
        {0, 1, 2, "previous", 1}, {0, 1, 0, "peek", 1}, {0, 1, 3, "peek", -1},
        {0, 2, 0, "next", 1}, {0, 2, 3, "next", -1}, {0, 2, 0, "previous", -1},
        {0, 2, 2, "previous", 1}, {0, 2, 1, "peek", 2}, {0, 2, 3, "peek", -1},
        // repeat one: next replays, previous still steps back
        {1, 0, 2, "next", 2}, {1, 0, 3, "next", 3}, {1, 0, 2, "previous", 1},
        {1, 0, 0, "previous", -1}, {1, 0, 3, "peek", 3},
        {1, 1, 3, "next", 3}, {1, 1, 0, "previous", -1}, {1, 1, 2, "previous", 1},
        {1, 1, 1, "peek", 1},
        {1, 2, 0, "next", 0}, {1, 2, 3, "peek", 3}, {1, 2, 3, "previous", 2},
        // repeat all: wraps forwards, never backwards
        {2, 0, 3, "next", 0}, {2, 0, 1, "next", 2}, {2, 0, 0, "previous", -1},
        {2, 0, 3, "peek", 0}, {2, 0, 1, "peek", 2},
        {2, 1, 3, "next", 0}, {2, 1, 0, "previous", -1}, {2, 1, 3, "peek", 0},
        {2, 1, 1, "peek", 2}, {2, 1, 1, "next", 2},
        {2, 2, 3, "next", 0}, {2, 2, 3, "peek", 0}, {2, 2, 0, "previous", -1},
    };
    // The row name spells out the inputs, for example "repeat2 shuffle0 at3 next", so a failure
    // can be traced to its table entry.
    for (const Row &r : rows) {
        QTest::addRow("repeat%d shuffle%d at%d %s", r.repeat, r.shuffle, r.start, r.op)
            << r.repeat << r.shuffle << r.start << QString::fromLatin1(r.op) << r.expected;
    }
}

void TestPlayerPlaylist::navigation()
{
    QFETCH(int, repeat);
    QFETCH(int, shuffle);
    QFETCH(int, start);
    QFETCH(QString, op);
    QFETCH(int, expected);

    Player player;
    const QString folder = makeFolder(QStringLiteral("music"), 4);
    if (shuffle == 2) {
        player.setFavoriteFolders({folder});
    } else {
        player.setFolder(folder);
    }
    player.setShuffleMode(shuffle);
    QCOMPARE(player.playlistCount(), 4);
    QList<int> order = player.shuffleOrder();
    if (shuffle == 0) {
        QVERIFY(order.isEmpty());
        player.playIndex(start);
    } else {
        QCOMPARE(order.size(), 4);
        QCOMPARE(player.shufflePosition(), 0);
        // Walk to the start position the way a listener would.
        for (int k = 0; k < start; ++k)
            player.next();
        QCOMPARE(player.shufflePosition(), start);
    }
    player.setRepeatMode(repeat);
    const auto indexAt = [&](int pos) { return shuffle == 0 ? pos : order.at(pos); };
    const int before = player.currentIndex();
    const int generation = player.trackInfoGeneration();

    if (op == QLatin1String("peek")) {
        QCOMPARE(player.peekNextIndex(before), expected < 0 ? -1 : indexAt(expected));
        QCOMPARE(player.currentIndex(), before);
        QCOMPARE(player.trackInfoGeneration(), generation);
        return;
    }
    if (op == QLatin1String("next"))
        player.next();
    else
        player.previous();
    if (expected < 0) {
        QCOMPARE(player.currentIndex(), before);
        QCOMPARE(player.trackInfoGeneration(), generation);
    } else {
        QCOMPARE(player.currentIndex(), indexAt(expected));
        // One tag read for the track, once its header has been read.
        QTRY_COMPARE(player.trackInfoGeneration(), generation + 1);
        QVERIFY(player.isPlaying());
        if (shuffle != 0 && repeat != 1)
            QCOMPARE(player.shufflePosition(), expected);
    }
}

void TestPlayerPlaylist::shuffleOrderIsPermutation()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("many"), 30));
    // Playing and then stopping leaves entry 7 current with nothing playing, a value that a reset
    // to 0 would visibly change.
    player.playIndex(7);
    player.stop();
    player.setShuffleMode(1);
    QList<int> order = player.shuffleOrder();
    QCOMPARE(player.currentIndex(), 7);  // the current entry is left alone
    // Once sorted, a permutation of 0 to 29 has each value at its own position. If 5 occurred
    // twice and 6 were missing, position 6 would hold 5 and the comparison would fail.
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 30; ++i)
        QCOMPARE(order.at(i), i);
    // Two fresh shuffles of 30 entries agreeing by chance is out of the question.
    const QList<int> a = player.shuffleOrder();
    // Setting the mode that is already active draws a new order. The comparison uses a, a fresh
    // copy, because order has been sorted by now.
    player.setShuffleMode(1);
    QVERIFY(player.shuffleOrder() != a);
    player.setShuffleMode(0);
    QVERIFY(player.shuffleOrder().isEmpty());
    QCOMPARE(player.shufflePosition(), 0);
}

void TestPlayerPlaylist::shuffleFavoritesCollectsTwoLevels()
{
    const QString a = m_home->path() + QStringLiteral("/favA");
    const QString b = m_home->path() + QStringLiteral("/favB");
    QStringList expected;
    // Covers a file directly in a favourite, an upper-case extension and a file one subfolder
    // down. The returned paths are what the playlist is compared with.
    expected << m_home->writeFile(QStringLiteral("favA/one.mp3"), "x")
             << m_home->writeFile(QStringLiteral("favA/Two.FLAC"), "x")
             << m_home->writeFile(QStringLiteral("favA/disc2/three.ogg"), "x")
             << m_home->writeFile(QStringLiteral("favB/four.wv"), "x");
    // Not taken: too deep, not audio, an extension without its dot.
    m_home->writeFile(QStringLiteral("favB/sub/deeper/five.mp3"), "x");
    m_home->writeFile(QStringLiteral("favB/cover.jpg"), "x");
    m_home->writeFile(QStringLiteral("favB/notes_mp3"), "x");

    Player player;
    // Starts from another playlist, at index 1, so that the checks show mode 2 replacing the list
    // and putting the index back to 0.
    player.setFolder(makeFolder(QStringLiteral("plain"), 2));
    player.playIndex(1);
    // The missing folder stands between two real ones: it must be skipped without losing the files
    // of the favourite after it.
    player.setFavoriteFolders({a, m_home->path() + QStringLiteral("/missing"), b});
    player.setShuffleMode(2);
    QStringList got = player.playlist();
    QCOMPARE(player.currentIndex(), 0);
    // In mode 2 the order is simply 0 to 3, so position and index coincide. The sequence of the
    // entries themselves is not fixed here, hence the sorting of both lists before they are
    // compared.
    QCOMPARE(player.shuffleOrder(), (QList<int>{0, 1, 2, 3}));
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(got, expected);
}

void TestPlayerPlaylist::shuffleFavoritesNothingThere()
{
    Player player;
    player.setFavoriteFolders({m_home->path() + QStringLiteral("/gone")});
    player.setShuffleMode(2);
    QCOMPARE(player.playlistCount(), 0);
    QVERIFY(player.shuffleOrder().isEmpty());
    // With an empty playlist even the current index 0 names no entry, so each of these calls must
    // return without starting anything.
    player.next();
    player.previous();
    player.playIndex(-1);
    player.resume();
    QVERIFY(!player.isPlaying());
    QCOMPARE(player.peekNextIndex(0), -1);
}

void TestPlayerPlaylist::setFolderKeepsShuffleOrder()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("big"), 6));
    player.setShuffleMode(1);
    const QList<int> order = player.shuffleOrder();
    player.setFolder(makeFolder(QStringLiteral("small"), 2));
    QCOMPARE(player.shuffleMode(), 1);
    QCOMPARE(player.shuffleOrder(), order);
    QCOMPARE(player.currentIndex(), 0);
    QVERIFY(!player.isPlaying());

    // Walk the old order: an entry past the new end plays nothing and the
    // Player stays usable.
    player.setRepeatMode(2);
    for (int step = 0; step < 12; ++step) {
        const int generation = player.trackInfoGeneration();
        player.next();
        const int idx = player.currentIndex();
        QCOMPARE(idx, order.at(player.shufflePosition()));
        QTRY_COMPARE(player.trackInfoGeneration(), idx < 2 ? generation + 1 : generation);
        QCOMPARE(player.currentPath().isEmpty(), idx >= 2);
    }
}

void TestPlayerPlaylist::setFolderMissingFolder()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("some"), 3));
    player.playIndex(2);
    // Attached after playIndex(), so the single signal counted is the one setFolder() causes by
    // stopping entry 2.
    QSignalSpy stopped(&player, &Player::playbackStopped);
    player.setFolder(m_home->path() + QStringLiteral("/vanished"));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(player.playlistCount(), 0);
    // Index 0 does not prove that an entry exists; an empty currentPath() shows that there is
    // none.
    QCOMPARE(player.currentIndex(), 0);
    QVERIFY(!player.isPlaying() && !player.isPaused());
    QVERIFY(player.currentPath().isEmpty());
    player.next();
    player.resume();
    QVERIFY(!player.isPlaying());
}

void TestPlayerPlaylist::setFolderRecordsLastFolder()
{
    const QString folder = makeFolder(QStringLiteral("album"), 1);
    {
        // The inner scope destroys the Player before the static lastFolder() is asked, so the
        // value has to outlive the object that recorded it.
        Player player;
        player.setFolder(folder);
        QCOMPARE(player.currentFolder(), folder);
    }
    QCOMPARE(Player::lastFolder(), folder);
}

void TestPlayerPlaylist::volume_data()
{
    // The stored volume is held to 0 to 100: 150 becomes 100 and -5 becomes 0, while values inside
    // the range, both ends included, pass unchanged.
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");
    QTest::newRow("above") << 150 << 100;
    QTest::newRow("top") << 100 << 100;
    QTest::newRow("middle") << 42 << 42;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -5 << 0;
}

void TestPlayerPlaylist::volume()
{
    QFETCH(int, given);
    QFETCH(int, stored);
    Player player;
    // The settings file written by init() has no volume entry, so this is the default.
    QCOMPARE(player.volume(), 100);
    player.setVolume(given);
    QCOMPARE(player.volume(), stored);
}

void TestPlayerPlaylist::resumeWhenStoppedPlaysCurrent()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("r"), 3));
    player.playIndex(1);
    player.stop();
    QSignalSpy started(&player, &Player::playbackStarted);
    const int generation = player.trackInfoGeneration();
    player.resume();
    QVERIFY(player.isPlaying());
    QCOMPARE(player.currentIndex(), 1);
    QTRY_COMPARE(player.trackInfoGeneration(), generation + 1);
    // Without an engine nothing reports a start; resume only announces one
    // when it really resumed a pause.
    QCOMPARE(started.count(), 0);
    player.pause();
    QVERIFY(player.isPaused() && !player.isPlaying());
    player.resume();
    QCOMPARE(started.count(), 1);
    QVERIFY(player.isPlaying() && !player.isPaused());
}

void TestPlayerPlaylist::pauseWhenStoppedDoesNothing()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("p"), 1));
    QSignalSpy paused(&player, &Player::playbackPaused);
    // Were this to set the paused state, a later resume() would take the path for lifting a pause
    // instead of playing the current entry.
    player.pause();
    QCOMPARE(paused.count(), 0);
    QVERIFY(!player.isPaused());
}

void TestPlayerPlaylist::rapidNextAnnouncesOnlyLast()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("fast"), 5));
    QSignalSpy changed(&player, &Player::trackChanged);
    // The four calls follow each other without returning to the event loop, which next runs inside
    // QTRY_COMPARE. They end on index 3, "04.mp3"; tag reads begun for entries 0 to 2 are stale by
    // then and must not be announced.
    player.playIndex(0);
    player.next();
    player.next();
    player.next();
    QTRY_COMPARE(changed.count(), 1);
    QTest::qWait(200);  // give any late, stale result the chance to slip through
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 3);
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("04.mp3"));
}

void TestPlayerPlaylist::stopRetiresTheTagRead_data()
{
    QTest::addColumn<QString>("act");
    QTest::newRow("stop") << "stop";
    QTest::newRow("new folder") << "folder";
}

// A tag read still under way when playback stops, or when another folder is
// loaded, never announces the old track against what is there now.
void TestPlayerPlaylist::stopRetiresTheTagRead()
{
    QFETCH(QString, act);
    Player player;
    player.setFolder(makeFolder(QStringLiteral("old"), 3));
    // Every thread of the pool is held, so that the tag read waits in its
    // queue until the act is done.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore hold;
    QSemaphore holding;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
            holding.release();
            hold.acquire();
        });
    QVERIFY(holding.tryAcquire(pool->maxThreadCount(), 5000));
    QSignalSpy changed(&player, &Player::trackChanged);
    player.playIndex(1);
    if (act == "stop")
        player.stop();
    else
        player.setFolder(makeFolder(QStringLiteral("new"), 1));
    hold.release(pool->maxThreadCount());
    pool->waitForDone(5000);
    QTest::qWait(200);
    QCOMPARE(changed.count(), 0);
}

void TestPlayerPlaylist::titleFallsBackToBaseName()
{
    const QString dir = m_home->path() + QStringLiteral("/tagged");
    // Real audio is needed here because tags and format are read from the file. The double dot
    // shows that just the last suffix is cut: the title becomes "a.b", not "a".
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/a.b.flac"), 0.2));
    QVERIFY(PlayerFixtures::tone(dir + QStringLiteral("/b.mp3"), 0.2, 44100,
                                 {QStringLiteral("-metadata"), QStringLiteral("title=曲名"),
                                  QStringLiteral("-metadata"), QStringLiteral("artist=演奏者")}));
    Player player;
    player.setFolder(dir);
    QSignalSpy changed(&player, &Player::trackChanged);
    player.playIndex(0);
    QTRY_COMPARE(changed.count(), 1);
    // The signal carries index, file name, title and artist in that order. An untagged file gets a
    // title from its name but an empty artist.
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("a.b.flac"));
    QCOMPARE(changed.at(0).at(2).toString(), QStringLiteral("a.b"));
    QCOMPARE(changed.at(0).at(3).toString(), QString());
    // Read after trackChanged has arrived, since the format comes from the background read.
    QCOMPARE(player.sampleRate(), 44100);
    QCOMPARE(player.bitDepth(), 16);
    player.playIndex(1);
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(2).toString(), QStringLiteral("曲名"));
    QCOMPARE(changed.at(1).at(3).toString(), QStringLiteral("演奏者"));
    // MP3 has no fixed sample depth, so 0 stands for "none", unlike the 16 of the FLAC file.
    QCOMPARE(player.bitDepth(), 0);
    QVERIFY(player.bitrate() > 0);
}

void TestPlayerPlaylist::pathAccessorsOutOfRange()
{
    Player player;
    player.setFolder(makeFolder(QStringLiteral("acc"), 2));
    QCOMPARE(player.fileNameAt(1), QStringLiteral("02.mp3"));
    QVERIFY(player.pathAt(1).endsWith(QStringLiteral("/acc/02.mp3")));
    // Two entries make 0 and 1 the valid indexes; 2 is the first past the end. Out-of-range
    // requests give an empty string.
    QVERIFY(player.pathAt(2).isEmpty());
    QVERIFY(player.pathAt(-1).isEmpty());
    QVERIFY(player.fileNameAt(5).isEmpty());
    QVERIFY(player.formatText(QStringLiteral("dsd8")).isEmpty());  // no mpv engine
}

// A QCoreApplication is enough: it supplies the event loop that the waiting macros need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestPlayerPlaylist)
#include "tst_playerplaylist.moc"
