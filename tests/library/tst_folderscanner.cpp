#include "library/AudioExtensions.h"
#include "library/FolderScanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFolderScanner : public QObject {
    Q_OBJECT
private slots:
    void scanOrderAndDepth_data();
    void scanOrderAndDepth();
    void missingFolderGivesNothing();
    void naturalLessCases_data();
    void naturalLessCases();
    void logicalOrder_data();
    void logicalOrder();
    void listSubfoldersUsesNaturalOrder();
    void remoteCollation();
    void extensionLists();
};

namespace {
void touch(const QString &root, const QString &rel)
{
    const QString full = root + QLatin1Char('/') + rel;
    if (rel.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(full);
        return;
    }
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
} // namespace

void TestFolderScanner::scanOrderAndDepth_data()
{
    QTest::addColumn<QStringList>("files");     // created under the chosen folder
    QTest::addColumn<QStringList>("expected");  // scan result, relative to it

    QTest::newRow("digit runs by value") << QStringList{"10.flac", "2.flac", "1.flac"}
                                         << QStringList{"1.flac", "2.flac", "10.flac"};
    QTest::newRow("own files before subfolders")
        << QStringList{"a/0.mp3", "z.mp3", "b/1.mp3"} << QStringList{"z.mp3", "a/0.mp3", "b/1.mp3"};
    QTest::newRow("two levels below listed, three not")
        << QStringList{"a/b/x.flac", "a/b/c/x.flac", "a/y.flac"}
        << QStringList{"a/y.flac", "a/b/x.flac"};
    QTest::newRow("extension case ignored")
        << QStringList{"B.FLAC", "a.Mp3", "c.Wv", "d.OPUS"}
        << QStringList{"a.Mp3", "B.FLAC", "c.Wv", "d.OPUS"};
    QTest::newRow("aif and aiff") << QStringList{"x.aif", "y.aiff"} << QStringList{"x.aif", "y.aiff"};
    QTest::newRow("not playable left out")
        << QStringList{"cover.jpg", "notes.txt", "x.mp3.txt", "x.wma", "x.dsf", "x.dff", "x.m4a", "x.aac"}
        << QStringList{"x.aac", "x.dff", "x.dsf", "x.m4a"};
    QTest::newRow("hidden files and folders left out")
        << QStringList{".hidden.mp3", ".dir/x.mp3", "v.mp3"} << QStringList{"v.mp3"};
    QTest::newRow("subfolders in logical order")
        << QStringList{"Disc 10/a.flac", "Disc 2/a.flac", "disc 1/a.flac"}
        << QStringList{"disc 1/a.flac", "Disc 2/a.flac", "Disc 10/a.flac"};
    QTest::newRow("letters without case") << QStringList{"b.mp3", "A.mp3", "C.mp3"}
                                          << QStringList{"A.mp3", "b.mp3", "C.mp3"};
    QTest::newRow("non-ASCII names")
        << QStringList{"曲 10.flac", "曲 9.flac", "Été/1.wav"}
        << QStringList{"曲 9.flac", "曲 10.flac", "Été/1.wav"};
    QTest::newRow("empty subfolders") << QStringList{"a/", "a/b/", "c.ogg"} << QStringList{"c.ogg"};
}

void TestFolderScanner::scanOrderAndDepth()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/chosen");
    QDir().mkpath(root);
    for (const QString &f : files)
        touch(root, f);

    QStringList got;
    for (const QString &path : FolderScanner::scanFolder(root)) {
        QVERIFY2(QFileInfo(path).isAbsolute(), qPrintable(path));
        got << path.mid(root.size() + 1);
    }
    QCOMPARE(got, expected);
}

void TestFolderScanner::missingFolderGivesNothing()
{
    QTemporaryDir dir;
    QVERIFY(FolderScanner::scanFolder(dir.path() + QStringLiteral("/nope")).isEmpty());
    QVERIFY(FolderScanner::scanFolder(dir.path(), 3).isEmpty());
}

void TestFolderScanner::naturalLessCases_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("Disc 2 < Disc 10") << "Disc 2" << "Disc 10" << true;
    QTest::newRow("Disc 10 !< Disc 2") << "Disc 10" << "Disc 2" << false;
    QTest::newRow("abc !< ABC") << "abc" << "ABC" << false;
    QTest::newRow("ABC !< abc") << "ABC" << "abc" << false;
    QTest::newRow("a1 < a01 (shorter first)") << "a1" << "a01" << true;
    QTest::newRow("a01 !< a1") << "a01" << "a1" << false;
    QTest::newRow("007 vs 7 then text") << "007b" << "7a" << false;
    QTest::newRow("digit before letter") << "1" << "a" << true;
    QTest::newRow("B equals b at that character") << "Bx" << "by" << true;
    QTest::newRow("full-width digits by value") << "a２" << "a１０" << true;
    QTest::newRow("prefix shorter first") << "Track" << "Track 1" << true;
    QTest::newRow("runs beyond 32 bits by value")
        << "a99999999999999999999" << "a100000000000000000000" << true;
    QTest::newRow("runs beyond 32 bits reversed")
        << "a100000000000000000000" << "a99999999999999999999" << false;
}

void TestFolderScanner::naturalLessCases()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(FolderScanner::naturalLess(a, b), less);
}

void TestFolderScanner::logicalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("Track 2 < Track 10") << "Track 2.flac" << "Track 10.flac" << true;
    QTest::newRow("case ignored") << "apple.mp3" << "Banana.mp3" << true;
    QTest::newRow("case ignored reversed") << "Banana.mp3" << "apple.mp3" << false;
    QTest::newRow("long runs") << "x18446744073709551616" << "x18446744073709551617" << true;
    QTest::newRow("leading zeros equal value") << "01 a" << "1 b" << true;
}

void TestFolderScanner::logicalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(FolderScanner::logicalLess(a, b), less);
    QVERIFY(!FolderScanner::logicalLess(a, a));
}

void TestFolderScanner::listSubfoldersUsesNaturalOrder()
{
    QTemporaryDir dir;
    for (const char *d : {"Vol 10/", "vol 9/", "Vol 1/", ".hidden/"})
        touch(dir.path(), QString::fromUtf8(d));
    touch(dir.path(), QStringLiteral("file.mp3"));
    QCOMPARE(FolderScanner::listSubfolders(dir.path()),
             (QStringList{"Vol 1", "vol 9", "Vol 10"}));
}

void TestFolderScanner::remoteCollation()
{
    QFileInfoList list{QFileInfo("/m/Folder 10"), QFileInfo("/m/folder 2"), QFileInfo("/m/Abc")};
    FolderScanner::sortForRemote(list);
    QCOMPARE(list.at(0).fileName(), QStringLiteral("Abc"));
    QCOMPARE(list.at(1).fileName(), QStringLiteral("folder 2"));
    QCOMPARE(list.at(2).fileName(), QStringLiteral("Folder 10"));
}

void TestFolderScanner::extensionLists()
{
    QCOMPARE(AudioExtensions::playable(),
             (QStringList{"mp3", "aac", "ogg", "wav", "flac", "opus", "dsf", "dff", "m4a", "aiff", "aif", "wv"}));
    QCOMPARE(AudioExtensions::nameFilters().first(), QStringLiteral("*.mp3"));
    QCOMPARE(AudioExtensions::nameFilters().last(), QStringLiteral("*.wv"));
    QVERIFY(AudioExtensions::isLossless(QStringLiteral("/a/B.AIF")));
    QVERIFY(!AudioExtensions::isLossless(QStringLiteral("/a/b.mp3")));
    QVERIFY(AudioExtensions::isPlayable(QStringLiteral("/a.b/c.Opus")));
    QVERIFY(!AudioExtensions::isPlayable(QStringLiteral("/a.mp3/c")));
}

QTEST_GUILESS_MAIN(TestFolderScanner)
#include "tst_folderscanner.moc"
