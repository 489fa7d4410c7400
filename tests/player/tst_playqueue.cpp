// How the next track is chosen from a place in the order: the rule the
// gapless planners follow ahead of the current track (PlayQueue::following),
// against next's own rule, over every repeat and shuffle mode.

#include "player/PlayQueue.h"

#include <QTest>

namespace {

PlayQueue queueOf(int count, int repeat, int shuffle)
{
    PlayQueue q;
    QList<PlaylistEntry> entries;
    for (int i = 0; i < count; ++i)
        entries << PlaylistEntry::file(QStringLiteral("/m/%1.flac").arg(i));
    q.setEntries(entries);
    q.setRepeatMode(repeat);
    q.setShuffleMode(shuffle);
    return q;
}

} // namespace

class TestPlayQueue : public QObject {
    Q_OBJECT
private slots:
    void followingMatchesNext_data();
    void followingMatchesNext();
    void placeWithoutShufflePosition();
    void favouriteShuffleReplacesThePlaylist();
};

void TestPlayQueue::followingMatchesNext_data()
{
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("shuffle");
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int shuffle = 0; shuffle < 2; ++shuffle)
            QTest::addRow("repeat %d shuffle %d", repeat, shuffle) << repeat << shuffle;
}

// Walking ahead with following() from the current place meets exactly the
// tracks that next would play, in order, and ends where next ends.
void TestPlayQueue::followingMatchesNext()
{
    QFETCH(int, repeat);
    QFETCH(int, shuffle);
    PlayQueue q = queueOf(5, repeat, shuffle);
    if (shuffle)
        q.setIndex(q.shuffleOrder().first());
    PlayQueue walker = q;
    QueuePlace place = q.place();
    for (int step = 0; step < 12; ++step) {
        const QueuePlace ahead = q.following(place);
        const bool moved = walker.advance();
        if (!moved) {
            QVERIFY2(!ahead.valid(), qPrintable(QString::number(step)));
            return;
        }
        QCOMPARE(ahead.index, walker.index());
        QCOMPARE(q.trackAt(ahead).entry.path, walker.current().entry.path);
        place = ahead;
    }
    QVERIFY(repeat != 0);  // without repeat the walk ends within the playlist
}

void TestPlayQueue::placeWithoutShufflePosition()
{
    PlayQueue q = queueOf(4, 0, 1);
    // A place that carries no shuffle position counts from the current one.
    const QueuePlace next = q.following(QueuePlace{q.shuffleOrder().at(0), -1});
    QCOMPARE(next.shufflePos, 1);
    QCOMPARE(next.index, q.shuffleOrder().at(1));
    QVERIFY(!q.following(QueuePlace{}).valid());
    QVERIFY(!q.trackAt(QueuePlace{7, -1}).valid());
}

void TestPlayQueue::favouriteShuffleReplacesThePlaylist()
{
    PlayQueue q = queueOf(3, 0, 0);
    const QStringList files{QStringLiteral("/f/a.mp3"), QStringLiteral("/f/b.mp3"), QStringLiteral("/f/c.mp3")};
    q.setFavouriteShuffle({PlaylistEntry::file(files[0]), PlaylistEntry::file(files[1]), PlaylistEntry::file(files[2])});
    QCOMPARE(q.size(), 3);
    QCOMPARE(q.shuffleMode(), 2);
    QCOMPARE(q.shuffleOrder(), (QList<int>{0, 1, 2}));
    QStringList got = q.paths();
    got.sort();
    QCOMPARE(got, files);
    // Played in the order it was shuffled into.
    QCOMPARE(q.following(q.place()).index, 1);
}

QTEST_GUILESS_MAIN(TestPlayQueue)
#include "tst_playqueue.moc"
