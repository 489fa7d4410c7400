/*
 * Answers folder navigation with JSON messages built from the mount table and fresh directory
 * reads. browse() settles on one folder, checks it against the table, and either lists its
 * subfolders or falls back to driveList(). The drive roots from drivesFrom() are the top level of
 * that tree: going up from one of them leads to the drive list instead of the real parent.
 * folderArt() applies the same folder check before a cover is looked up. Nothing is kept between
 * calls.
 */
#include "remote/RemoteFolderBrowser.h"

#include "library/AlbumArt.h"
#include "library/AudioExtensions.h"
#include "library/FolderScanner.h"
#include "library/MountTable.h"
#include "settings/FileNameCodec.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Has no leading slash, so browse() leaves its folder empty for it and ends in the drive list.
const QString kDrives = QStringLiteral("::drives");

QString cleanAbsolute(const QString &path)
{
    return FolderScanner::cleanAbsolutePath(path);
}

// A folder a client may browse: an existing folder that is not part of a
// kernel pseudo file system (/proc, /sys, /dev …).
bool isBrowsableFolder(const QString &folder, const MountTable &mounts)
{
    // stat() follows symbolic links, so a link to a folder passes and st_dev is the device of its
    // target.
    struct stat st {};
    if (::stat(FileNameCodec::encode(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return !mounts.isPseudoDevice(st.st_dev);
}

bool underMountArea(const QString &root)
{
    // The trailing slashes keep out the areas themselves and neighbours such as /mnt2.
    return root.startsWith(QLatin1String("/media/")) || root.startsWith(QLatin1String("/mnt/"))
        || root.startsWith(QLatin1String("/run/media/"));
}

} // namespace

QString RemoteFolderBrowser::drivesPath()
{
    return kDrives;
}

bool RemoteFolderBrowser::isOpticalVolume(const QByteArray &device, const QByteArray &fileSystemType)
{
    // The anchors demand the whole node name: /dev/sr0 and /dev/cdrom match, /dev/sr and
    // /dev/sr0p1 do not.
    static const QRegularExpression opticalNode(QStringLiteral("^/dev/(sr\\d+|scd\\d+|cdrom\\d*|dvd\\d*|cdrw\\d*|dvdrw\\d*)$"));
    if (opticalNode.match(QString::fromLocal8Bit(device)).hasMatch())
        return true;
    // Also catches a disc image mounted through a loop device, whose node name says nothing.
    return fileSystemType == "iso9660" || fileSystemType == "cdfs";
}

QList<RemoteFolderBrowser::Drive> RemoteFolderBrowser::drives()
{
    return drivesFrom(MountTable::current());
}

QList<RemoteFolderBrowser::Drive> RemoteFolderBrowser::drivesFrom(const MountTable &mounts)
{
    QList<Drive> out;
    out.append({QStringLiteral("/"), QStringLiteral("/")});
    QStringList seen;
    // Only the kernel's table is read: no mount is touched, so a dead network
    // mount cannot hold the listing up.
    for (const MountTable::Mount &mount : mounts.mounts()) {
        const QString root = cleanAbsolute(mount.mountPoint);
        // Mounts can be stacked on one mount point, which then appears several times in the table;
        // a root already accepted is not listed twice.
        if (!underMountArea(root) || seen.contains(root))
            continue;
        if (isOpticalVolume(mount.source, mount.fileSystemType)
            || MountTable::isPseudoFileSystem(mount.fileSystemType))
            continue;
        seen.append(root);
        out.append({root.mid(root.lastIndexOf(QLatin1Char('/')) + 1), root});
    }
    // Sorting starts at the second entry so that "/" stays first.
    std::stable_sort(out.begin() + 1, out.end(), [](const Drive &a, const Drive &b) { return a.path < b.path; });
    return out;
}

bool RemoteFolderBrowser::isDriveRoot(const QString &folder)
{
    const QString clean = cleanAbsolute(folder);
    if (QDir(clean).isRoot())
        return true;
    // Reads the mount table on each call; the root test above spares that for "/".
    const QList<Drive> all = drives();
    return std::any_of(all.begin(), all.end(), [&clean](const Drive &d) { return d.path == clean; });
}

QJsonObject RemoteFolderBrowser::driveList()
{
    QJsonArray items;
    for (const Drive &drive : drives()) {
        // Counting tracks would mean reading every volume, so tracks is a fixed 0 and sub a fixed
        // true.
        items.append(QJsonObject{{QStringLiteral("name"), drive.name},
                                 {QStringLiteral("path"), drive.path},
                                 {QStringLiteral("tracks"), 0},
                                 {QStringLiteral("sub"), true}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("folders")},
                       {QStringLiteral("path"), kDrives},
                       {QStringLiteral("parent"), QString()},
                       {QStringLiteral("title"), QStringLiteral("PC")},
                       {QStringLiteral("items"), items}};
}

QJsonObject RemoteFolderBrowser::browse(const QString &path, const QString &currentFolder)
{
    // One snapshot serves the folder check and the device test on each entry below.
    const MountTable mounts = MountTable::current();
    QString folder;
    if (path.isEmpty()) {
        // With no path the listing opens one level up: a current folder of /mnt/usb/Jazz lists
        // /mnt/usb, where Jazz sits among its siblings.
        if (!currentFolder.isEmpty() && isBrowsableFolder(cleanAbsolute(currentFolder), mounts)
            && !isDriveRoot(currentFolder))
            folder = cleanAbsolute(currentFolder + QStringLiteral("/.."));
    } else if (path.startsWith(QLatin1Char('/'))) {
        // Only absolute paths: a relative one would be resolved against the
        // player's working folder, which means nothing to a client.
        folder = cleanAbsolute(path);
    }
    // An empty folder here stands for a relative path, the drive list's pseudo path or a current
    // folder that gave no parent.
    if (folder.isEmpty() || !isBrowsableFolder(folder, mounts))
        return driveList();

    const bool root = isDriveRoot(folder);
    // A drive root is titled with its full path, any other folder with its last part:
    // /mnt/usb/Jazz becomes Jazz.
    const QString title = root ? QDir::toNativeSeparators(folder) : folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    const QString parent = root ? kDrives : cleanAbsolute(folder + QStringLiteral("/.."));

    QList<FolderScanner::Entry> subfolders;
    // The device test is what drops /proc or /sys when "/" itself is listed.
    for (const FolderScanner::Entry &e : FolderScanner::readFolder(folder)) {
        if (!e.isDir || e.name.startsWith(QLatin1Char('.')) || e.name.startsWith(QLatin1Char('$'))
            || mounts.isPseudoDevice(e.device))
            continue;
        subfolders.append(e);
    }
    FolderScanner::sortForRemote(subfolders);

    QJsonArray items;
    for (const FolderScanner::Entry &fe : std::as_const(subfolders)) {
        qsizetype tracks = 0;
        bool sub = false;
        // Looks one level into each subfolder and no deeper, so tracks counts only files directly
        // inside, and the cost grows with the number of subfolders.
        for (const FolderScanner::Entry &inner : FolderScanner::readFolder(fe.path)) {
            if (inner.name.startsWith(QLatin1Char('.')))
                continue;
            // The file type is tested along with the name, so a folder called Live.mp3 sets sub
            // and is not counted as a track.
            if (inner.isRegularFile && AudioExtensions::isPlayable(inner.name))
                ++tracks;
            else if (inner.isDir)
                sub = true;
        }
        items.append(QJsonObject{{QStringLiteral("name"), fe.name},
                                 {QStringLiteral("path"), fe.path},
                                 {QStringLiteral("tracks"), double(tracks)},
                                 {QStringLiteral("sub"), sub}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("folders")},
                       {QStringLiteral("path"), folder},
                       {QStringLiteral("parent"), parent},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("items"), items}};
}

QJsonObject RemoteFolderBrowser::folderArt(const QString &path)
{
    // Stays empty unless a cover is found and encoded.
    QByteArray data;
    // Only absolute paths, answered in their clean form.
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QString folder = absolute ? cleanAbsolute(path) : path;
    if (absolute && isBrowsableFolder(folder, MountTable::current())) {
        const QImage cover = AlbumArt::folderArt(folder, 200);
        if (!cover.isNull()) {
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            // A failed save can leave partial bytes behind; clearing them turns the failure into
            // the ordinary no-cover answer.
            if (!cover.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 80))
                data.clear();
        }
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("folderArt")},
                       {QStringLiteral("path"), folder},
                       {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
}
