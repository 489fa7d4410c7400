#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class MountTable;

// The folder listings and folder covers remote clients browse with. Stateless:
// each call reads the file system afresh and returns the whole message, ready
// for RemoteServer::send. Blocks on the file system (a slow or dead mount
// blocks the caller), so the remote bridge calls browse() and folderArt() on
// the thread pool; callable from any thread. Missing folders never fail: they
// are answered with the drive list or with empty picture data. Only absolute
// paths are taken (a relative one counts as missing) and every path answered
// is clean (no ".", ".." or repeated slashes); kernel pseudo file systems
// (/proc, /sys, /dev …) are neither listed nor entered.
class RemoteFolderBrowser {
public:
    RemoteFolderBrowser() = delete;

    // The pseudo path of the drive list.
    static QString drivesPath();  // "::drives"

    struct Drive {
        QString name;  // what a client shows: "/" or the volume's folder name
        QString path;  // absolute path with forward slashes
    };
    // The machine's "drives": the file-system root and the volumes mounted
    // under /media, /mnt and /run/media, optical discs left out, ordered by
    // path. Read from /proc/self/mountinfo alone: no mount is touched.
    static QList<Drive> drives();
    static QList<Drive> drivesFrom(const MountTable &mounts);
    // Whether `folder` is one of the drive roots above (it then goes up to the
    // drive list rather than to its parent folder).
    static bool isDriveRoot(const QString &folder);
    // Whether a mounted volume is an optical disc, judged by its device node
    // and file system.
    static bool isOpticalVolume(const QByteArray &device, const QByteArray &fileSystemType);

    // The "folders" message for `path`. Empty: the parent of `currentFolder`
    // (the drive list when there is none, it is gone or it is a drive root).
    // "::drives" or a folder that does not exist: the drive list.
    static QJsonObject browse(const QString &path, const QString &currentFolder);

    // The "folderArt" message: `path` in its clean form (unchanged when it is
    // not absolute) and the folder's 200 × 200 cover as Base64 JPEG (quality
    // 80), empty when there is none.
    static QJsonObject folderArt(const QString &path);

private:
    static QJsonObject driveList();
};
