// Which folders under a music root become album cards, on generated trees of
// empty files (the scanner reads directory listings only), and the search text
// normalisation.
#include "library/AlbumScanner.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Creates an empty file for every relative path under `root`; a path ending
// in "/" makes a folder only.
void makeTree(const QString &root, const QStringList &paths)
{
    for (const QString &p : paths) {
        const QString full = root + QLatin1Char('/') + p;
        if (p.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(full));
            continue;
        }
        // Opening a file does not make its parent folders, so they come first. Opening for writing
        // then creates the empty file, closed when f leaves scope.
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile f(full);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

// "H:NAME" for a heading, "name|genre|count" for an album.
QStringList describe(const QList<AlbumEntry> &entries)
{
    QStringList out;
    // The path, group and search key are left out, so tests check those apart. A card without a
    // genre reads "Help||2".
    for (const AlbumEntry &e : entries)
        out << (e.kind == AlbumEntry::Kind::Heading
                    ? QStringLiteral("H:") + e.name
                    : QStringLiteral("%1|%2|%3").arg(e.name, e.genre).arg(e.trackCount));
    return out;
}

} // namespace

class TestAlbumScanner : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Counts up across the whole run, so each root is a new folder and no scan sees files of an
    // earlier test or data row.
    int m_n = 0;

    QString freshRoot()
    {
        const QString root = m_home->path() + QStringLiteral("/root%1").arg(++m_n);
        QDir().mkpath(root);
        return root;
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
    }

    void discFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("disc");
        QTest::newRow("CD1") << "CD1" << true;
        QTest::newRow("cd 2") << "cd 2" << true;
        QTest::newRow("Disc 1") << "Disc 1" << true;
        QTest::newRow("DISK2") << "DISK2" << true;
        QTest::newRow("Side A") << "Side A" << true;
        // Only the start of the name is tested, so this counts, while The Disc below does not.
        QTest::newRow("prefix only counts") << "CDs and more" << true;
        QTest::newRow("album") << "Abbey Road" << false;
        QTest::newRow("disc inside") << "The Disc" << false;
        QTest::newRow("empty") << "" << false;
    }

    void discFolders()
    {
        QFETCH(QString, name);
        QFETCH(bool, disc);
        QCOMPARE(AlbumScanner::isDiscFolder(name), disc);
    }

    void normalise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full-width") << QStringLiteral("ＢＥＡＴＬＥＳ") << QStringLiteral("beatles");
        // Full-width forms lie 0xFEE0 above ASCII: Ａ is U+FF21, A is U+0041. The ideographic space
        // U+3000 lies outside that block and has to be turned into a plain space by itself.
        QTest::newRow("full-width digits and signs")
            << QStringLiteral("Ａｂｂｅｙ　Ｒｏａｄ！１９６９") << QStringLiteral("abbey road!1969");
        QTest::newRow("ideographic space") << QStringLiteral("a\u3000b") << QStringLiteral("a b");
        // Hiragana lies 0x60 below katakana: ビ with U+30D3 becomes び with U+3073. The long mark ー
        // has no such partner and stays.
        QTest::newRow("katakana to hiragana") << QStringLiteral("ビートルズ")
                                              << QStringLiteral("びーとるず");
        QTest::newRow("small and last katakana") << QStringLiteral("ァヶ") << QStringLiteral("ぁゖ");
        // Neighbours of both ranges must stay: ー and ・ come after the katakana letters, U+FF5F is
        // one past the last full-width sign U+FF5E, and half-width ｧ is not widened.
        QTest::newRow("outside the ranges") << QStringLiteral("ー・ｧ\uFF5F")
                                            << QStringLiteral("ー・ｧ\uFF5F");
        QTest::newRow("hiragana stays") << QStringLiteral("びーとるず") << QStringLiteral("びーとるず");
        QTest::newRow("lower case") << QStringLiteral("ABC déf") << QStringLiteral("abc déf");
    }

    void normalise()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(AlbumScanner::normaliseForSearch(text), expected);
    }

    void searchKey()
    {
        // An empty genre adds no trailing space.
        QCOMPARE(AlbumScanner::searchKey(QStringLiteral("Ｈｅｌｐ"), QString()), QStringLiteral("help"));
        QCOMPARE(AlbumScanner::searchKey(QStringLiteral("Help"), QStringLiteral("ロック")),
                 QStringLiteral("help ろっく"));
    }

    void countTracks()
    {
        const QString root = freshRoot();
        makeTree(root, {"A/01.mp3", "A/02.FLAC", "A/03.wav", "A/04.aac", "A/05.m4a", "A/06.ogg",
                        "A/07.opus", "A/08.dsf", "A/09.dff",
                        // not counted: other types, hidden files, names without the dot
                        "A/x.aiff", "A/x.aif", "A/x.wv", "A/cover.jpg", "A/.hidden.mp3", "A/mp3",
                        // disc folders count, other subfolders do not
                        "A/CD1/01.mp3", "A/Disc 2/01.flac", "A/Disc 2/02.flac",
                        "A/Bonus/01.mp3", "A/CD1/Extra/01.mp3", "A/folder.mp3/"});
        // Nine files directly in A, one for each type, with .FLAC matched despite its case; then 1
        // from CD1 and 2 from Disc 2. CD1/Extra is not reached, and folder.mp3 is a folder, not a
        // track.
        QCOMPARE(AlbumScanner::countTracks(root + QStringLiteral("/A")), 9 + 3);
        QCOMPARE(AlbumScanner::countTracks(root + QStringLiteral("/missing")), 0);
    }

    void genreLayout()
    {
        const QString root = freshRoot();
        // Rock and Jazz hold album folders and Loose does not: 2 of 3 is more than half, so top
        // folders are genres.
        makeTree(root, {"Rock/Beatles/01.mp3", "Rock/Abbey Road 10/01.mp3",
                        "Rock/Abbey Road 9/01.mp3", "Rock/Abbey Road 9/02.mp3",
                        "Jazz/Kind of Blue/CD1/01.flac", "Jazz/Kind of Blue/CD2/01.flac",
                        "Jazz/Kind of Blue/CD2/02.flac", "Jazz/Empty/", "Jazz/Aiff only/a.aiff",
                        // a top folder with only disc subfolders has no albums
                        "Loose/CD1/01.mp3"});
        const QList<AlbumEntry> entries = AlbumScanner::scan(root);
        // Headings and cards are sorted by name, with numbers compared by value: 9 before 10. Kind
        // of Blue sums its discs, 1 + 2; folders without a counted track give no card.
        QCOMPARE(describe(entries),
                 (QStringList{"H:Jazz", "Kind of Blue|Jazz|3", "H:Rock", "Abbey Road 9|Rock|2",
                              "Abbey Road 10|Rock|1", "Beatles|Rock|1"}));
        QCOMPARE(entries.at(1).path, root + QStringLiteral("/Jazz/Kind of Blue"));
        QCOMPARE(entries.at(1).group, 0);
        // The group is the position of the heading in the result: H:Jazz is at 0, H:Rock at 2.
        QCOMPARE(entries.at(3).group, 2);
        QCOMPARE(entries.at(1).searchKey, QStringLiteral("kind of blue jazz"));
    }

    void albumLayout()
    {
        const QString root = freshRoot();
        // One of three top folders holds albums: not more than half, so the
        // album layout; that folder still shows as a genre.
        makeTree(root, {"Help/01.mp3", "Help/CD2/01.mp3", "Soundtracks/Film A/01.mp3",
                        "Abbey Road/01.mp3", "Abbey Road/02.mp3", "CD1/01.mp3",
                        "Wavpack only/01.wv", "Nothing/"});
        const QList<AlbumEntry> entries = AlbumScanner::scan(root);
        // Help counts 1 track of its own and 1 from CD2. The top-level CD1 gives no card, though
        // it holds a track.
        QCOMPARE(describe(entries), (QStringList{"Abbey Road||2", "Help||2", "H:Soundtracks",
                                                 "Film A|Soundtracks|1"}));
        // The value -1 marks a card under no heading.
        QCOMPARE(entries.at(0).group, -1);
        QCOMPARE(entries.at(3).group, 2);
    }

    // The layout shows in what happens to a plain album folder at the top:
    // a card of its own in the album layout, nothing in the genre layout.
    void layoutDecision_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<bool>("genres");
        QTest::newRow("two of three hold albums")
            << QStringList{"A/x/1.mp3", "B/y/1.mp3", "P/1.mp3"} << true;
        QTest::newRow("exactly half") << QStringList{"A/x/1.mp3", "P/1.mp3"} << false;
        // Only C counts, 1 of 4. Were disc folders counted as albums, A and B would make it 3 of 4
        // and turn the layout to genres.
        QTest::newRow("disc subfolders do not count")
            << QStringList{"A/CD1/1.mp3", "B/Disc2/1.mp3", "C/x/1.mp3", "P/1.mp3"} << false;
        QTest::newRow("plain albums") << QStringList{"A/1.mp3", "P/1.mp3"} << false;
    }

    void layoutDecision()
    {
        QFETCH(QStringList, tree);
        QFETCH(bool, genres);
        const QString root = freshRoot();
        makeTree(root, tree);
        const QStringList seen = describe(AlbumScanner::scan(root));
        // P||1 is folder P as a card with no genre and one track; its absence is the sign of the
        // genre layout.
        QCOMPARE(!seen.contains(QStringLiteral("P||1")), genres);
    }

    void emptyAndMissingRoots()
    {
        QVERIFY(AlbumScanner::scan(freshRoot()).isEmpty());
        QVERIFY(AlbumScanner::scan(m_home->path() + QStringLiteral("/no such root")).isEmpty());
    }

    void cancelledScanStops()
    {
        const QString root = freshRoot();
        makeTree(root, {"A/1.mp3", "B/1.mp3"});
        // Set before the scan starts, so neither of the two albums may be returned.
        const std::atomic<bool> cancel{true};
        QVERIFY(AlbumScanner::scan(root, &cancel).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAlbumScanner)
#include "tst_albumscanner.moc"
