#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The folder listings and folder covers remote clients browse with. Stateless:
// each call reads the file system afresh and returns the whole message, ready
// for RemoteServer::send. Called by the main window's remote bridge on the GUI
// thread (the listing is synchronous; a huge folder takes as long as reading
// it does). Missing folders never fail: they are answered with the drive list
// or with empty picture data.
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
    // under /media, /mnt and /run/media, optical discs left out, ordered by path.
    static QList<Drive> drives();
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

    // The "folderArt" message: `path` unchanged and the folder's 200 × 200
    // cover as Base64 JPEG (quality 80), empty when there is none.
    static QJsonObject folderArt(const QString &path);

private:
    static QJsonObject driveList();
};
