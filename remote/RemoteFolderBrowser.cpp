#include "remote/RemoteFolderBrowser.h"

#include "library/AlbumArt.h"
#include "library/AudioExtensions.h"
#include "library/FolderScanner.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

namespace {

const QString kDrives = QStringLiteral("::drives");

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool underMountArea(const QString &root)
{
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
    static const QRegularExpression opticalNode(QStringLiteral("^/dev/(sr\\d+|scd\\d+|cdrom\\d*|dvd\\d*|cdrw\\d*|dvdrw\\d*)$"));
    if (opticalNode.match(QString::fromLocal8Bit(device)).hasMatch())
        return true;
    return fileSystemType == "iso9660" || fileSystemType == "cdfs";
}

QList<RemoteFolderBrowser::Drive> RemoteFolderBrowser::drives()
{
    QList<Drive> out;
    out.append({QStringLiteral("/"), QStringLiteral("/")});
    QStringList seen;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QString root = QDir::cleanPath(volume.rootPath());
        if (!volume.isValid() || !underMountArea(root) || seen.contains(root))
            continue;
        if (isOpticalVolume(volume.device(), volume.fileSystemType()))
            continue;
        seen.append(root);
        out.append({QFileInfo(root).fileName(), root});
    }
    std::sort(out.begin() + 1, out.end(), [](const Drive &a, const Drive &b) { return a.path < b.path; });
    return out;
}

bool RemoteFolderBrowser::isDriveRoot(const QString &folder)
{
    const QString clean = cleanAbsolute(folder);
    if (QDir(clean).isRoot())
        return true;
    const QList<Drive> all = drives();
    return std::any_of(all.begin(), all.end(), [&clean](const Drive &d) { return d.path == clean; });
}

QJsonObject RemoteFolderBrowser::driveList()
{
    QJsonArray items;
    for (const Drive &drive : drives()) {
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
    QString target = path;
    if (target.isEmpty()) {
        if (currentFolder.isEmpty() || !QFileInfo(currentFolder).isDir() || isDriveRoot(currentFolder))
            target = kDrives;
        else
            target = cleanAbsolute(currentFolder + QStringLiteral("/.."));
    }
    if (target == kDrives || !QFileInfo(target).isDir())
        return driveList();

    const QString folder = cleanAbsolute(target);
    const bool root = isDriveRoot(folder);
    const QString title = root ? QDir::toNativeSeparators(folder) : QFileInfo(folder).fileName();
    const QString parent = root ? kDrives : cleanAbsolute(folder + QStringLiteral("/.."));

    QFileInfoList subfolders = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    subfolders.erase(std::remove_if(subfolders.begin(), subfolders.end(),
                                    [](const QFileInfo &fi) {
                                        return fi.isHidden() || fi.fileName().startsWith(QLatin1Char('$'));
                                    }),
                     subfolders.end());
    FolderScanner::sortForRemote(subfolders);

    QJsonArray items;
    for (const QFileInfo &fi : subfolders) {
        const QDir dir(fi.absoluteFilePath());
        const qsizetype tracks = dir.entryList(AudioExtensions::nameFilters(), QDir::Files).size();
        const bool sub = !dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
        items.append(QJsonObject{{QStringLiteral("name"), fi.fileName()},
                                 {QStringLiteral("path"), fi.absoluteFilePath()},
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
    QByteArray data;
    if (!path.isEmpty() && !path.startsWith(QLatin1String("::")) && QFileInfo(path).isDir()) {
        const QImage cover = AlbumArt::folderArt(path, 200);
        if (!cover.isNull()) {
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            if (!cover.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 80))
                data.clear();
        }
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("folderArt")},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
}
