/*
 * Builds small folder trees in temporary directories, scans them and compares the returned paths,
 * order included. Around that it checks the parts a scan rests on: the name orderings and sorts,
 * the extension lists, path cleaning and the mount table that marks file systems not to be walked.
 * touch() and symlink() create the trees, and relative() cuts the results down to short names for
 * the comparison. Most trees hold empty files, so tracks are chosen by name and file type, not by
 * content. The special cases use POSIX calls and Linux paths such as /proc.
 */
#include "library/AudioExtensions.h"
#include "library/FolderScanner.h"
#include "library/MountTable.h"
#include "settings/FileNameCodec.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// QtTest runs the slots in this order. For a test with a partner named *_data it first calls that
// partner to fill the table, then runs the test once per row.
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
    void onlyRegularFilesAreTracks();
    void eachRealFolderIsWalkedOnce();
    void namesThatAreNotUtf8AreKept();
    void pseudoFileSystemsAreNotWalked();
    void mountTableParsesMountinfo();
    void cleanAbsolutePaths_data();
    void cleanAbsolutePaths();
    void naturalSortKeepsTiesInOrder();
    void naturalSortSurvivesInconsistentTies();
};

namespace {
// A trailing slash makes a folder, so "a/b/" gives two nested folders and no file. Any other name
// gives an empty file, with its parent folders created first because QFile::open() does not create
// them.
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

    // Plain character order would give 1, 10, 2; the digit runs are compared as the numbers 1, 2
    // and 10.
    QTest::newRow("digit runs by value") << QStringList{"10.flac", "2.flac", "1.flac"}
                                         << QStringList{"1.flac", "2.flac", "10.flac"};
    // z.mp3 lies in the chosen folder itself and so comes first, although "a" and "b" sort before
    // "z".
    QTest::newRow("own files before subfolders")
        << QStringList{"a/0.mp3", "z.mp3", "b/1.mp3"} << QStringList{"z.mp3", "a/0.mp3", "b/1.mp3"};
    // a/b/x.flac is two folders down and is found; a/b/c/x.flac is three down and is not. The rule
    // of own files first holds at each level, which puts a/y.flac before a/b/x.flac.
    QTest::newRow("two levels below listed, three not")
        << QStringList{"a/b/x.flac", "a/b/c/x.flac", "a/y.flac"}
        << QStringList{"a/y.flac", "a/b/x.flac"};
    QTest::newRow("extension case ignored")
        << QStringList{"B.FLAC", "a.Mp3", "c.Wv", "d.OPUS"}
        << QStringList{"a.Mp3", "B.FLAC", "c.Wv", "d.OPUS"};
    QTest::newRow("aif and aiff") << QStringList{"x.aif", "y.aiff"} << QStringList{"x.aif", "y.aiff"};
    // The last suffix decides, so x.mp3.txt is a text file. x.wma is left out because wma is not
    // among the playable extensions.
    QTest::newRow("not playable left out")
        << QStringList{"cover.jpg", "notes.txt", "x.mp3.txt", "x.wma", "x.dsf", "x.dff", "x.m4a", "x.aac"}
        << QStringList{"x.aac", "x.dff", "x.dsf", "x.m4a"};
    // A hidden folder is skipped with its contents, even though x.mp3 inside it is not hidden
    // itself.
    QTest::newRow("hidden files and folders left out")
        << QStringList{".hidden.mp3", ".dir/x.mp3", "v.mp3"} << QStringList{"v.mp3"};
    QTest::newRow("subfolders in logical order")
        << QStringList{"Disc 10/a.flac", "Disc 2/a.flac", "disc 1/a.flac"}
        << QStringList{"disc 1/a.flac", "Disc 2/a.flac", "Disc 10/a.flac"};
    QTest::newRow("letters without case") << QStringList{"b.mp3", "A.mp3", "C.mp3"}
                                          << QStringList{"A.mp3", "b.mp3", "C.mp3"};
    // The two files come first as the folder's own, 9 before 10 by value, and the file in the
    // subfolder follows.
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
        // The extra 1 drops the slash after the root, so "<root>/a/0.mp3" becomes "a/0.mp3".
        got << path.mid(root.size() + 1);
    }
    QCOMPARE(got, expected);
}

// A missing folder and an empty one both give an empty list, so the two cannot be told apart by
// the result.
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
    // Together with the next row this shows a tie: neither name is less than the other, so case
    // does not separate them.
    QTest::newRow("abc !< ABC") << "abc" << "ABC" << false;
    QTest::newRow("ABC !< abc") << "ABC" << "abc" << false;
    // Both runs have the value 1, so the lengths decide: two characters come before three.
    QTest::newRow("a1 < a01 (shorter first)") << "a1" << "a01" << true;
    QTest::newRow("a01 !< a1") << "a01" << "a1" << false;
    // 007 and 7 have the same value, so the text after them is compared, and "b" is not less than
    // "a".
    QTest::newRow("007 vs 7 then text") << "007b" << "7a" << false;
    QTest::newRow("digit before letter") << "1" << "a" << true;
    // B and b tie, and the comparison goes on to x < y. In plain code point order the row would
    // hold for another reason, as "B" comes before "b".
    QTest::newRow("B equals b at that character") << "Bx" << "by" << true;
    // Full-width digits form numbers too: 2 is less than 10, while by characters "１" would come
    // before "２".
    QTest::newRow("full-width digits by value") << "a２" << "a１０" << true;
    QTest::newRow("prefix shorter first") << "Track" << "Track 1" << true;
    // Both numbers are too large even for 64 bits. Compared by characters, the one starting with 1
    // would wrongly come first, and a fixed-width integer would overflow.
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
    // These are 2^64 and 2^64 + 1. A conversion clamped at the 64-bit maximum would make them
    // equal and fail this row.
    QTest::newRow("long runs") << "x18446744073709551616" << "x18446744073709551617" << true;
    // 01 and 1 have equal values, so the order comes from "a" and "b" after them.
    QTest::newRow("leading zeros equal value") << "01 a" << "1 b" << true;
}

void TestFolderScanner::logicalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(FolderScanner::logicalLess(a, b), less);
    // A name must not be less than itself: sorting algorithms such as std::sort require this of a
    // comparison.
    QVERIFY(!FolderScanner::logicalLess(a, a));
}

void TestFolderScanner::listSubfoldersUsesNaturalOrder()
{
    QTemporaryDir dir;
    for (const char *d : {"Vol 10/", "vol 9/", "Vol 1/", ".hidden/"})
        touch(dir.path(), QString::fromUtf8(d));
    touch(dir.path(), QStringLiteral("file.mp3"));
    // The result holds bare folder names, not paths. The hidden folder and the file are left out,
    // and vol 9 stands between 1 and 10 regardless of its small letter.
    QCOMPARE(FolderScanner::listSubfolders(dir.path()),
             (QStringList{"Vol 1", "vol 9", "Vol 10"}));
}

void TestFolderScanner::remoteCollation()
{
    // These entries are made from paths alone and nothing is created on disk; the list is then
    // sorted in place by name.
    QFileInfoList list{QFileInfo("/m/Folder 10"), QFileInfo("/m/folder 2"), QFileInfo("/m/Abc")};
    FolderScanner::sortForRemote(list);
    QCOMPARE(list.at(0).fileName(), QStringLiteral("Abc"));
    QCOMPARE(list.at(1).fileName(), QStringLiteral("folder 2"));
    QCOMPARE(list.at(2).fileName(), QStringLiteral("Folder 10"));
}

void TestFolderScanner::extensionLists()
{
    // The comparison fixes the order of the extensions as well as the set, and the first and last
    // name filters follow the same order.
    QCOMPARE(AudioExtensions::playable(),
             (QStringList{"mp3", "aac", "ogg", "wav", "flac", "opus", "dsf", "dff", "m4a", "aiff", "aif", "wv"}));
    QCOMPARE(AudioExtensions::nameFilters().first(), QStringLiteral("*.mp3"));
    QCOMPARE(AudioExtensions::nameFilters().last(), QStringLiteral("*.wv"));
    QVERIFY(AudioExtensions::isLossless(QStringLiteral("/a/B.AIF")));
    QVERIFY(!AudioExtensions::isLossless(QStringLiteral("/a/b.mp3")));
    QVERIFY(AudioExtensions::isPlayable(QStringLiteral("/a.b/c.Opus")));
    // The dot here belongs to the folder name. The file "c" has no suffix, so searching the whole
    // path for ".mp3" would give the wrong answer.
    QVERIFY(!AudioExtensions::isPlayable(QStringLiteral("/a.mp3/c")));
}

namespace {
// A path outside the root is kept whole, so it shows up in a failed comparison. The slash in the
// prefix test stops "/tmp/ab" from counting as inside "/tmp/a".
QStringList relative(const QStringList &paths, const QString &root)
{
    QStringList out;
    for (const QString &p : paths)
        out << (p.startsWith(root + QLatin1Char('/')) ? p.mid(root.size() + 1) : p);
    return out;
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link. The leading :: in the call is needed: without it the name would find this function again
// instead of the system call.
bool symlink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}
} // namespace

void TestFolderScanner::onlyRegularFilesAreTracks()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    touch(root, QStringLiteral("a.flac"));
    touch(root, QStringLiteral("sub/b.flac"));
    // Reading /dev/zero has no end, so a link to it must not pass as a track just because it is
    // called .wav.
    QVERIFY(symlink(QStringLiteral("/dev/zero"), root + QStringLiteral("/zero.wav")));
    // Opening a FIFO for reading can block until something writes to it. It is tried both directly
    // and through a link, each with a playable suffix.
    QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo.flac")).constData(), 0600) == 0);
    QVERIFY(symlink(root + QStringLiteral("/fifo.flac"), root + QStringLiteral("/fifo link.mp3")));
    // A link that leads to a regular file does count, and is listed under the name of the link.
    QVERIFY(symlink(QStringLiteral("a.flac"), root + QStringLiteral("/c link.flac")));
    QVERIFY(symlink(QStringLiteral("nowhere.flac"), root + QStringLiteral("/dangling.flac")));
    // A folder may carry a playable suffix too; it must be treated as a folder and not returned as
    // a track.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/folder.flac")));
    QCOMPARE(relative(FolderScanner::scanFolder(root), root),
             (QStringList{"a.flac", "c link.flac", "sub/b.flac"}));
}

void TestFolderScanner::eachRealFolderIsWalkedOnce()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    touch(root, QStringLiteral("album/x.flac"));
    touch(root, QStringLiteral("album/inner/y.flac"));
    // A loop back to the top, a loop to itself and a second way into "album".
    QVERIFY(symlink(QStringLiteral(".."), root + QStringLiteral("/album/up")));
    QVERIFY(symlink(QStringLiteral("."), root + QStringLiteral("/album/inner/self")));
    QVERIFY(symlink(QStringLiteral("album"), root + QStringLiteral("/zz same album")));
    // "zz same album" sorts after "album", so the real folder is walked first and the second way
    // in adds nothing. The files therefore appear under the album/ paths and not under those of
    // the link.
    QCOMPARE(relative(FolderScanner::scanFolder(root), root),
             (QStringList{"album/x.flac", "album/inner/y.flac"}));
    // Started inside the loop, the top is still reached once.
    QCOMPARE(relative(FolderScanner::scanFolder(root + QStringLiteral("/album")), root),
             (QStringList{"album/x.flac", "album/inner/y.flac"}));
}

void TestFolderScanner::namesThatAreNotUtf8AreKept()
{
    TempHome home;  // the links live in its private runtime folder
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    // A lone byte e9 is not valid UTF-8, so this folder and the file in it are made with system
    // calls on raw bytes instead of QDir and QFile.
    QVERIFY(::mkdir((root + "/caf\xe9").constData(), 0755) == 0);
    const QByteArray file = root + "/caf\xe9/\x82\xa0 track.flac";
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    // The content identifies this file later, when it is read back through the alias. The other
    // file is empty.
    QVERIFY(::write(fd, "raw bytes", 9) == 9);
    ::close(fd);
    touch(dir.path(), QStringLiteral("caf\u00e9/\u3042.flac"));  // the same names in UTF-8
    // Declared after dir and so run before its destructor, also when a check returns early. The
    // file goes first because rmdir() removes empty folders only.
    const auto cleanUp = qScopeGuard([&] {  // QTemporaryDir cannot remove what Qt cannot name
        ::unlink(file.constData());
        ::rmdir((root + "/caf\xe9").constData());
    });

    const QStringList got = FolderScanner::scanFolder(dir.path());
    QCOMPARE(got.size(), 2);
    QVERIFY(got.contains(dir.path() + QStringLiteral("/caf\u00e9/\u3042.flac")));
    // The other is reachable under a UTF-8 name that leads to the real file,
    // which is how the engines (UTF-8 paths only) open it.
    QString alias;
    // One result lies under the scanned folder. The one that does not is the alias made for the
    // raw name.
    for (const QString &p : got)
        if (!p.startsWith(dir.path()))
            alias = p;
    QVERIFY2(alias.startsWith(home.runtimePath() + QStringLiteral("/ondeva-names/")), qPrintable(alias));
    // The alias must be plain text all through, with no byte of the old name carried along in
    // escaped form.
    QVERIFY(!FileNameCodec::hasEscapedBytes(alias));
    QVERIFY(alias.endsWith(QStringLiteral(" track.flac")));
    QFile f(alias);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("raw bytes"));
    // A second scan reuses the link.
    QCOMPARE(FolderScanner::scanFolder(dir.path()), got);
}

void TestFolderScanner::pseudoFileSystemsAreNotWalked()
{
    const MountTable mounts = MountTable::current();
    struct stat st {};
    // Where /proc is absent or is not mounted as a pseudo file system, the expectations below have
    // no basis and the test is skipped.
    if (::stat("/proc/self", &st) != 0 || !mounts.isPseudoDevice(st.st_dev))
        QSKIP("no /proc here");
    QVERIFY(FolderScanner::scanFolder(QStringLiteral("/proc")).isEmpty());
    QVERIFY(FolderScanner::scanFolder(QStringLiteral("/sys")).isEmpty());

    QTemporaryDir dir;
    const QString root = dir.path();
    touch(root, QStringLiteral("a.mp3"));
    // d + 1 skips the leading slash, so "/proc" gives a link named "link-proc".
    for (const char *d : {"/proc", "/sys", "/dev"})
        QVERIFY(symlink(QString::fromLatin1(d), root + QStringLiteral("/link-") + QString::fromLatin1(d + 1)));
    // The links sit in an ordinary folder, so the check has to look at the device a link leads to
    // and not at the folder that contains it.
    QCOMPARE(relative(FolderScanner::scanFolder(root), root), QStringList{"a.mp3"});
    const QStringList subfolders = FolderScanner::listSubfolders(QStringLiteral("/"));
    QVERIFY(!subfolders.contains(QStringLiteral("proc")));
    QVERIFY(!subfolders.contains(QStringLiteral("sys")));
}

void TestFolderScanner::mountTableParsesMountinfo()
{
    // In each line the third field is the device as major:minor and the fifth the mount point. A
    // varying number of optional fields follows the options, as in the /run/user/1000 line, so the
    // type and source must be found after the lone "-".
    const QByteArray text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=123k\n"
        "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
        "40 27 0:40 / /run/user/1000 rw shared:3 master:1 - tmpfs tmpfs rw\n"
        "41 27 8:17 / /media/me/My\\040Disc rw - ext4 /dev/sdb1 rw\n"
        "garbage line\n";
    const MountTable table = MountTable::parse(text);
    // Six lines give five mounts: the one that does not parse is dropped and does not spoil the
    // rest.
    QCOMPARE(table.mounts().size(), 5);
    // Spaces in a mount point are written as the octal escape \040 and must be decoded, or the
    // path would match no real folder.
    QCOMPARE(table.mounts().at(4).mountPoint, QStringLiteral("/media/me/My Disc"));
    QCOMPARE(table.mounts().at(4).source, QByteArray("/dev/sdb1"));
    QCOMPARE(table.mounts().at(3).fileSystemType, QByteArray("tmpfs"));
    // The device is matched by its numbers: 0:20 is the proc line and 0:6 the devtmpfs line. A
    // major number of 0 is not enough, as 0:40 below shows.
    QVERIFY(table.isPseudoDevice(makedev(0, 20)));
    QVERIFY(table.isPseudoDevice(makedev(0, 6)));
    QVERIFY(!table.isPseudoDevice(makedev(0, 40)));  // tmpfs may hold music
    QVERIFY(!table.isPseudoDevice(makedev(8, 2)));
    for (const char *t : {"proc", "sysfs", "devtmpfs", "cgroup", "cgroup2", "tracefs", "debugfs",
                          "securityfs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs",
                          "devpts", "autofs", "binfmt_misc"})
        QVERIFY2(MountTable::isPseudoFileSystem(t), t);
    // The whole type name counts: "fuse.sshfs" is an ordinary file system here although "fusectl"
    // is a pseudo one.
    for (const char *t : {"ext4", "tmpfs", "nfs", "cifs", "vfat", "btrfs", "fuse.sshfs"})
        QVERIFY2(!MountTable::isPseudoFileSystem(t), t);
}

void TestFolderScanner::cleanAbsolutePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("clean");
    QTest::newRow("dot-dot above the root") << "/../etc" << "/etc";
    QTest::newRow("root's parent") << "/.." << "/";
    // "a/.." cancels out and "." disappears, which leaves /music/b/c.
    QTest::newRow("inner dot-dot") << "/music/a/../b/./c" << "/music/b/c";
    // The slash at the end goes as well; just the root keeps its own.
    QTest::newRow("repeated slashes") << "//music///a//" << "/music/a";
    QTest::newRow("root") << "/" << "/";
}

void TestFolderScanner::cleanAbsolutePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, clean);
    QCOMPARE(FolderScanner::cleanAbsolutePath(path), clean);
}

void TestFolderScanner::naturalSortKeepsTiesInOrder()
{
    // Names equal under the order keep the order they came in (std::sort
    // shuffles them once there are more than 16).
    QStringList names{"Track 10", "track 2", "TRACK 2", "Track 1", "track 10", "Disc", "disc",
                      "DISC",     "b",       "B",       "a",       "A",        "Track 2", "track 1",
                      "TRACK 1",  "TRACK 10", "x",      "X",       "c"};
    FolderScanner::sortNatural(names);
    // There are 19 names, enough to pass the limit of 16. "track 2", "TRACK 2" and "Track 2" came
    // in at places 2, 3 and 13 and must come out in that order.
    QCOMPARE(names, (QStringList{"a", "A", "b", "B", "c", "Disc", "disc", "DISC", "Track 1", "track 1",
                                 "TRACK 1", "track 2", "TRACK 2", "Track 2", "Track 10", "track 10",
                                 "TRACK 10", "x", "X"}));
}

void TestFolderScanner::naturalSortSurvivesInconsistentTies()
{
    // "a01" ties with "a1a" and with "a1b", yet "a1a" < "a1b": no strict weak
    // ordering. The sort must still return exactly the names it was given,
    // with everything else in order.
    QStringList names;
    // i % 4 picks the name in turn, and the fourth pick gives z9, z5 and z1 for i = 3, 7 and 11.
    // The z names thus go in backwards and really have to be sorted.
    for (int i = 0; i < 12; ++i)
        names << QStringList{"a1b", "a01", "a1a", QStringLiteral("z%1").arg(12 - i)}.at(i % 4);
    names << QStringList{"a01", "a1a", "a1b", "b", "a", "a1b", "a01", "a1a"};
    QStringList sorted = names;
    FolderScanner::sortNatural(sorted);
    // Plain sorting of both copies removes the order from the comparison, so it fails if a name
    // was lost, doubled or changed.
    QStringList a = names, b = sorted;
    a.sort();
    b.sort();
    QCOMPARE(b, a);
    // The a-names with digits are left out, since their ties allow more than one order. The others
    // have one fixed order.
    QStringList rest;
    for (const QString &n : sorted)
        if (!n.startsWith(QLatin1String("a")) || n == QLatin1String("a"))
            rest << n;
    QCOMPARE(rest, (QStringList{"a", "b", "z1", "z5", "z9"}));
    // "a" is a prefix of the other a-names and shorter, so it comes first whatever happens among
    // them.
    QCOMPARE(sorted.indexOf(QStringLiteral("a")), 0);
    QVERIFY(sorted.lastIndexOf(QStringLiteral("a1a")) < sorted.indexOf(QStringLiteral("b")));
}

// These tests need no windows, so a QCoreApplication is enough and no display or platform plugin
// is used.
QTEST_GUILESS_MAIN(TestFolderScanner)
#include "tst_folderscanner.moc"
