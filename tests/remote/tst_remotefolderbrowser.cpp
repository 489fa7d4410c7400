// Folder listings and folder covers for remote clients, over real folders in a
// temporary tree.

#include "library/MountTable.h"
#include "remote/RemoteFolderBrowser.h"

#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTest>

namespace {

// Runs folder listings and folder covers against a small music tree built in a temporary home.
// initTestCase writes the tree once, and the later tests read it through m_music without changing
// it, so the expected names and track counts follow from the files created there. Most tests call
// browse or folderArt and compare fields of the returned JSON object, using names and item to
// reach the entries. Optical detection and one drive list test use fixed input instead, so their
// results do not depend on the machine's own mounts.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed check here records the failure and returns from touch alone; the caller goes on
    // with its next statement.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Keeps the order of the listing, so comparing the result with a list also checks the sorting.
QStringList names(const QJsonObject &listing)
{
    QStringList out;
    for (const QJsonValue &v : listing.value(QStringLiteral("items")).toArray())
        out << v.toObject().value(QStringLiteral("name")).toString();
    return out;
}

// Gives an empty object when no entry has the name. Reading a number or flag from that yields 0 or
// false, so a test should first establish that the entry exists, as the full name comparison in
// explicitFolderListsSubfoldersInOrder does.
QJsonObject item(const QJsonObject &listing, const QString &name)
{
    for (const QJsonValue &v : listing.value(QStringLiteral("items")).toArray()) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    }
    return {};
}

} // namespace

class TestRemoteFolderBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyPathListsParentOfCurrentFolder();
    void explicitFolderListsSubfoldersInOrder();
    void rootGoesUpToDrives();
    void driveListFallbacks_data();
    void driveListFallbacks();
    void driveListShape();
    void opticalVolumes_data();
    void opticalVolumes();
    void folderArt_data();
    void folderArt();
    void browseAnswersWithCleanPaths_data();
    void browseAnswersWithCleanPaths();
    void relativePathsAreRefused();
    void folderArtAnswersWithTheCleanPath();
    void pseudoFileSystemsAreNotListed();
    void drivesComeFromTheMountTable();

private:
    TempHome m_home;
    // Set in initTestCase and has no trailing slash, so whatever is appended has to begin with
    // one.
    QString m_music;
};

// Qt Test calls this before the other slots and skips them if it fails, so they can rely on the
// tree being there. Adding a folder directly under Music changes the list expected in
// explicitFolderListsSubfoldersInOrder.
void TestRemoteFolderBrowser::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_music = m_home.path() + QStringLiteral("/Music");
    // Album A is expected to count 2 tracks: 01.flac and 02.MP3, whose suffix is in capitals. The
    // text file, the hidden file and the track inside CD1 must not be counted, but CD1 makes the
    // album report a subfolder.
    touch(m_music + QStringLiteral("/Album A/01.flac"));
    touch(m_music + QStringLiteral("/Album A/02.MP3"));
    touch(m_music + QStringLiteral("/Album A/notes.txt"));
    touch(m_music + QStringLiteral("/Album A/.hidden.flac"));
    touch(m_music + QStringLiteral("/Album A/CD1/01.wv"));
    // The numbers 10 and 2 are there for the sort order, and the lower-case "album b" for the
    // treatment of case.
    touch(m_music + QStringLiteral("/Album 10/a.ogg"));
    touch(m_music + QStringLiteral("/Album 2/readme"));
    touch(m_music + QStringLiteral("/album b/x.m4a"));
    touch(m_music + QStringLiteral("/album b/y.opus"));
    touch(m_music + QStringLiteral("/album b/z.dsf"));
    // These two folders hold a track each but must stay out of the listing, one for its leading
    // dot and the other as a recycle bin. loose.flac lies directly in Music and must not show up
    // as a folder entry.
    touch(m_music + QStringLiteral("/.hidden/a.flac"));
    touch(m_music + QStringLiteral("/$RECYCLE.BIN/a.flac"));
    touch(m_music + QStringLiteral("/loose.flac"));
    QDir().mkpath(m_music + QStringLiteral("/Empty"));
    // The cover is deliberately not square: folderArt has to turn 300 x 200 into 200 x 200.
    QImage cover(300, 200, QImage::Format_RGB32);
    cover.fill(Qt::blue);
    QVERIFY(cover.save(m_music + QStringLiteral("/Album A/cover.jpg"), "JPEG"));
}

void TestRemoteFolderBrowser::emptyPathListsParentOfCurrentFolder()
{
    // With an empty path the second argument decides. The folder in use is Music/Album A, so its
    // parent Music is listed, which lets a client see that album among its neighbours.
    const QJsonObject listing = RemoteFolderBrowser::browse(QString(), m_music + QStringLiteral("/Album A"));
    QCOMPARE(listing.value(QStringLiteral("type")).toString(), QStringLiteral("folders"));
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), m_music);
    QCOMPARE(listing.value(QStringLiteral("parent")).toString(), m_home.path());
    QCOMPARE(listing.value(QStringLiteral("title")).toString(), QStringLiteral("Music"));
}

void TestRemoteFolderBrowser::explicitFolderListsSubfoldersInOrder()
{
    // The trailing slash must be gone from the path in the answer.
    const QJsonObject listing = RemoteFolderBrowser::browse(m_music + QStringLiteral("/"), QString());
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), m_music);
    // Numbers compare by value and case is ignored. Plain character order would put "Album 10"
    // before "Album 2" and "album b" after "Empty".
    QCOMPARE(names(listing), (QStringList{QStringLiteral("Album 2"), QStringLiteral("Album 10"),
                                          QStringLiteral("Album A"), QStringLiteral("album b"),
                                          QStringLiteral("Empty")}));
    const QJsonObject a = item(listing, QStringLiteral("Album A"));
    QCOMPARE(a.value(QStringLiteral("path")).toString(), m_music + QStringLiteral("/Album A"));
    QCOMPARE(a.value(QStringLiteral("tracks")).toInt(), 2);
    QCOMPARE(a.value(QStringLiteral("sub")).toBool(), true);
    QCOMPARE(item(listing, QStringLiteral("album b")).value(QStringLiteral("tracks")).toInt(), 3);
    QCOMPARE(item(listing, QStringLiteral("album b")).value(QStringLiteral("sub")).toBool(), false);
    // The folder holds a single file named readme, which has no audio suffix.
    QCOMPARE(item(listing, QStringLiteral("Album 2")).value(QStringLiteral("tracks")).toInt(), 0);
    QCOMPARE(item(listing, QStringLiteral("Empty")).value(QStringLiteral("sub")).toBool(), false);
}

void TestRemoteFolderBrowser::rootGoesUpToDrives()
{
    const QJsonObject listing = RemoteFolderBrowser::browse(QStringLiteral("/"), QString());
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), QStringLiteral("/"));
    // The root has no folder above it, so going up leads to the drive list instead.
    QCOMPARE(listing.value(QStringLiteral("parent")).toString(), RemoteFolderBrowser::drivesPath());
    QCOMPARE(listing.value(QStringLiteral("title")).toString(), QStringLiteral("/"));
    QVERIFY(names(listing).contains(QStringLiteral("tmp")));
    // A directory's entry for itself must not appear as a subfolder.
    QVERIFY(!names(listing).contains(QStringLiteral(".")));
}

void TestRemoteFolderBrowser::driveListFallbacks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("current");
    QTest::newRow("drives asked for") << "::drives" << "";
    QTest::newRow("missing folder") << "/no/such/folder/anywhere" << "";
    // FILE is a marker that the test replaces with the path of loose.flac, a path that exists but
    // is not a folder.
    QTest::newRow("a file") << "FILE" << "";
    QTest::newRow("empty, nothing loaded") << "" << "";
    QTest::newRow("empty, loaded folder gone") << "" << "/no/such/folder";
    // An empty path asks for the parent of the loaded folder. The root has none, so the answer is
    // the drive list, whereas asking for "/" outright lists the root.
    QTest::newRow("empty, loaded folder is the root") << "" << "/";
}

void TestRemoteFolderBrowser::driveListFallbacks()
{
    QFETCH(QString, path);
    QFETCH(QString, current);
    if (path == QLatin1String("FILE"))
        path = m_music + QStringLiteral("/loose.flac");
    const QJsonObject listing = RemoteFolderBrowser::browse(path, current);
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), QStringLiteral("::drives"));
    // An empty parent marks the top: there is nothing above the drive list.
    QCOMPARE(listing.value(QStringLiteral("parent")).toString(), QString());
    QCOMPARE(listing.value(QStringLiteral("title")).toString(), QStringLiteral("PC"));
}

void TestRemoteFolderBrowser::driveListShape()
{
    const QJsonObject listing = RemoteFolderBrowser::browse(QStringLiteral("::drives"), QString());
    const QJsonArray items = listing.value(QStringLiteral("items")).toArray();
    // The root is expected on any machine, so the list is never empty and the root comes first.
    QVERIFY(!items.isEmpty());
    const QJsonObject first = items.first().toObject();
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("/"));
    QCOMPARE(first.value(QStringLiteral("path")).toString(), QStringLiteral("/"));
    // A drive reports 0 tracks and claims to have subfolders, whatever it really contains.
    QCOMPARE(first.value(QStringLiteral("tracks")).toInt(), 0);
    QCOMPARE(first.value(QStringLiteral("sub")).toBool(), true);
    // Which other drives appear depends on the machine running the test, so only the places they
    // may be mounted in are checked.
    for (const QJsonValue &v : items) {
        const QString p = v.toObject().value(QStringLiteral("path")).toString();
        QVERIFY(p == QLatin1String("/") || p.startsWith(QLatin1String("/media/"))
                || p.startsWith(QLatin1String("/mnt/")) || p.startsWith(QLatin1String("/run/media/")));
    }
}

void TestRemoteFolderBrowser::opticalVolumes_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("fs");
    QTest::addColumn<bool>("optical");
    QTest::newRow("sr0") << QByteArray("/dev/sr0") << QByteArray("udf") << true;
    QTest::newRow("sr1 iso") << QByteArray("/dev/sr1") << QByteArray("iso9660") << true;
    // The device name is enough here, since "auto" says nothing about the medium.
    QTest::newRow("cdrom link") << QByteArray("/dev/cdrom") << QByteArray("auto") << true;
    // Here the file system decides: a loop device is no disc drive, but iso9660 marks its content
    // as a disc image.
    QTest::newRow("iso image on loop") << QByteArray("/dev/loop3") << QByteArray("iso9660") << true;
    QTest::newRow("usb stick") << QByteArray("/dev/sdb1") << QByteArray("vfat") << false;
    // Unlike iso9660, udf does not make a volume optical by itself, because ordinary disks can
    // carry it too. The sr0 row is optical through its device name.
    QTest::newRow("usb disk udf") << QByteArray("/dev/sdc1") << QByteArray("udf") << false;
    QTest::newRow("nvme") << QByteArray("/dev/nvme0n1p2") << QByteArray("ext4") << false;
    // Beginning with "sr" is not enough; compare the sr0 and sr1 rows, where a digit follows.
    QTest::newRow("srv lookalike") << QByteArray("/dev/srv") << QByteArray("ext4") << false;
}

void TestRemoteFolderBrowser::opticalVolumes()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, fs);
    QFETCH(bool, optical);
    QCOMPARE(RemoteFolderBrowser::isOpticalVolume(device, fs), optical);
}

void TestRemoteFolderBrowser::folderArt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasData");
    QTest::newRow("with cover") << "Album A" << true;
    QTest::newRow("without cover") << "Empty" << false;
    QTest::newRow("missing") << "Nope" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("drives") << "::drives" << false;
}

void TestRemoteFolderBrowser::folderArt()
{
    QFETCH(QString, path);
    QFETCH(bool, hasData);
    // Plain folder names in the rows are placed under Music. The empty path and the drive list
    // marker go to folderArt unchanged.
    if (!path.isEmpty() && !path.startsWith(QLatin1String("::")))
        path = m_music + QLatin1Char('/') + path;
    const QJsonObject reply = RemoteFolderBrowser::folderArt(path);
    QCOMPARE(reply.value(QStringLiteral("type")).toString(), QStringLiteral("folderArt"));
    // The path comes back even when there is no picture, so a client can match the reply to its
    // request.
    QCOMPARE(reply.value(QStringLiteral("path")).toString(), path);
    const QByteArray data = QByteArray::fromBase64(reply.value(QStringLiteral("data")).toString().toLatin1());
    QCOMPARE(!data.isEmpty(), hasData);
    if (hasData) {
        const QImage image = QImage::fromData(data, "JPEG");
        QCOMPARE(image.size(), QSize(200, 200));
    }
}

void TestRemoteFolderBrowser::browseAnswersWithCleanPaths_data()
{
    QTest::addColumn<QString>("asked");
    // An empty string in the two expected columns means the home folder itself, and a leading "::"
    // is taken literally.
    QTest::addColumn<QString>("path");    // relative to HOME, "/" for the root
    QTest::addColumn<QString>("parent");
    // Going above the root stays at the root. If home were /tmp/h, the request would be
    // /../../tmp/h/Music and the answer /tmp/h/Music.
    QTest::newRow("dot-dot above the root") << "/../../HOME/Music" << "Music" << "";
    // Album A is cancelled by the dot-dot after it, then the single dot and the extra slashes
    // vanish, which leaves Music.
    QTest::newRow("inner dot-dot and dots") << "HOME/Music/Album A/.././/" << "Music" << "";
    QTest::newRow("root's parent") << "/.." << "/" << "::drives";
    QTest::newRow("repeated slashes") << "HOME//Music//Album A" << "Music/Album A" << "Music";
}

void TestRemoteFolderBrowser::browseAnswersWithCleanPaths()
{
    QFETCH(QString, asked);
    QFETCH(QString, path);
    QFETCH(QString, parent);
    const QString home = m_home.path();
    // The leading slash of home is dropped because the rows write their own. Rows that begin with
    // HOME get theirs back from the prepend below.
    asked.replace(QLatin1String("HOME"), home.mid(1));
    if (!asked.startsWith(QLatin1Char('/')))
        asked.prepend(QLatin1Char('/'));
    // Turns an expected column into a full path: "Music" is joined to home, an empty string
    // becomes home, and "/" and "::drives" stay as they are.
    const auto full = [&home](const QString &rel) {
        return rel == QLatin1String("/") || rel.startsWith(QLatin1String("::")) ? rel
               : rel.isEmpty() ? home : home + QLatin1Char('/') + rel;
    };
    const QJsonObject listing = RemoteFolderBrowser::browse(asked, QString());
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), full(path));
    QCOMPARE(listing.value(QStringLiteral("parent")).toString(), full(parent));
    // The paths of the entries are checked as well, since a client would send them back to open a
    // folder.
    for (const QJsonValue &v : listing.value(QStringLiteral("items")).toArray()) {
        const QString p = v.toObject().value(QStringLiteral("path")).toString();
        QVERIFY2(!p.contains(QLatin1String("/..")) && !p.contains(QLatin1String("//"))
                     && !p.contains(QLatin1String("/./")),
                 qPrintable(p));
    }
}

void TestRemoteFolderBrowser::relativePathsAreRefused()
{
    // Relative to the player's working folder they would name real folders.
    const QString before = QDir::currentPath();
    // From inside Music the name "Album A" would resolve to a real folder with a cover, so a
    // lookup that accepted relative paths would be noticed.
    QVERIFY(QDir::setCurrent(m_music));
    const QJsonObject listing = RemoteFolderBrowser::browse(QStringLiteral("Album A"), QString());
    const QJsonObject up = RemoteFolderBrowser::browse(QStringLiteral(".."), QString());
    const QJsonObject art = RemoteFolderBrowser::folderArt(QStringLiteral("Album A"));
    // The working folder is restored before the comparisons, because a failing QCOMPARE returns at
    // once and would leave it changed for the tests that follow.
    QDir::setCurrent(before);
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), RemoteFolderBrowser::drivesPath());
    QCOMPARE(up.value(QStringLiteral("path")).toString(), RemoteFolderBrowser::drivesPath());
    // A refused cover request repeats the path as it was asked and leaves the data empty.
    QCOMPARE(art.value(QStringLiteral("path")).toString(), QStringLiteral("Album A"));
    QCOMPARE(art.value(QStringLiteral("data")).toString(), QString());
}

void TestRemoteFolderBrowser::folderArtAnswersWithTheCleanPath()
{
    const QJsonObject reply =
        RemoteFolderBrowser::folderArt(m_music + QStringLiteral("//Empty/../Album A/./"));
    // Empty is entered and left again, so the cleaned path is Music/Album A. The cover must still
    // be found when the request was written in this roundabout form.
    QCOMPARE(reply.value(QStringLiteral("path")).toString(), m_music + QStringLiteral("/Album A"));
    QVERIFY(!reply.value(QStringLiteral("data")).toString().isEmpty());
}

void TestRemoteFolderBrowser::pseudoFileSystemsAreNotListed()
{
    if (!QFileInfo(QStringLiteral("/proc/self")).exists())
        QSKIP("no /proc here");
    const QStringList root = names(RemoteFolderBrowser::browse(QStringLiteral("/"), QString()));
    QVERIFY(!root.contains(QStringLiteral("proc")));
    QVERIFY(!root.contains(QStringLiteral("sys")));
    // Shows that the root really was listed, so the two absences above are not just the result of
    // an empty list.
    QVERIFY(root.contains(QStringLiteral("tmp")));
    QCOMPARE(RemoteFolderBrowser::browse(QStringLiteral("/proc"), QString()).value(QStringLiteral("path")).toString(),
             RemoteFolderBrowser::drivesPath());
    // A folder below such a file system is refused too, not just its mount point.
    QCOMPARE(RemoteFolderBrowser::browse(QStringLiteral("/sys/kernel"), QString()).value(QStringLiteral("path")).toString(),
             RemoteFolderBrowser::drivesPath());
}

void TestRemoteFolderBrowser::drivesComeFromTheMountTable()
{
    // The text has the layout of /proc/self/mountinfo: the fifth field is the mount point, and the
    // file system type and the device follow the lone dash. The octal escape \040 stands for a
    // space, so that line has to come out as "My Disc".
    const MountTable table = MountTable::parse(
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "50 27 8:17 / /media/me/USB rw - vfat /dev/sdb1 rw\n"
        "51 27 11:0 / /media/me/AUDIO_CD ro - iso9660 /dev/sr0 ro\n"
        "52 27 0:60 / /mnt/nas rw - nfs4 nas:/music rw\n"
        "53 27 8:33 / /run/media/me/My\\040Disc rw - ext4 /dev/sdc1 rw\n"
        "54 27 8:34 / /srv/data rw - ext4 /dev/sdc2 rw\n"
        "55 27 0:61 / /mnt/auto rw - autofs systemd-1 rw\n"
        "56 27 8:17 / /media/me/USB rw - vfat /dev/sdb1 rw\n");
    QStringList paths, shown;
    for (const RemoteFolderBrowser::Drive &d : RemoteFolderBrowser::drivesFrom(table)) {
        paths << d.path;
        shown << d.name;
    }
    // Four of the nine lines remain. Dropped are proc, the iso9660 disc on sr0, /srv/data for
    // lying outside the places where removable and extra drives are mounted, the autofs entry, and
    // the second line for /media/me/USB.
    QCOMPARE(paths, (QStringList{"/", "/media/me/USB", "/mnt/nas", "/run/media/me/My Disc"}));
    // The name shown is the last part of the mount point, and the root keeps its slash.
    QCOMPARE(shown, (QStringList{"/", "USB", "nas", "My Disc"}));
}

QTEST_GUILESS_MAIN(TestRemoteFolderBrowser)
#include "tst_remotefolderbrowser.moc"
