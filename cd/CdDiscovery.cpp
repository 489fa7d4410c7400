/*
 * Decides which names stand for optical drives or CD images and finds one whose disc has tracks.
 * Paths are judged from file data and udev alone, while the search opens each drive and reads its
 * table of contents, so it can block. Candidates come from cdio and then the settings file, and
 * the search stops at the first that answers with tracks. Nothing is kept between calls.
 */
#include "cd/CdDiscovery.h"

#include "cd/CdDrive.h"
#include "settings/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cdio/cdio.h>
#include <libudev.h>
#include <sys/stat.h>

namespace CdDiscovery {

namespace {

// udev's verdict on the block device with this number.
bool isOpticalDevice(dev_t devnum)
{
    udev *u = udev_new();
    if (!u)
        return false;
    bool optical = false;
    if (udev_device *d = udev_device_new_from_devnum(u, 'b', devnum)) {
        const char *cdrom = udev_device_get_property_value(d, "ID_CDROM");
        // The property string belongs to the udev device, so it must be compared before the unref
        // below.
        optical = cdrom && QByteArray(cdrom) == "1";
        udev_device_unref(d);
    }
    udev_unref(u);
    return optical;
}

bool isOpticalBlockDevice(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    // st_rdev is the number of the device the node stands for; st_dev would name the filesystem
    // holding the node.
    return isOpticalDevice(st.st_rdev);
}

} // namespace

QString driveFor(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    if (CdDrive::isImagePath(path) && info.isFile())
        return info.absoluteFilePath();
    if (isOpticalBlockDevice(path))
        return path;
    if (!info.isDir())
        return QString();
    // QStorageInfo finds the volume containing the folder, so a subfolder of a mounted disc also
    // leads to its drive.
    const QStorageInfo storage(path);
    const QString device = QString::fromLocal8Bit(storage.device());
    if (storage.isValid() && device.startsWith(QLatin1String("/dev/")) && isOpticalBlockDevice(device))
        return device;
    return QString();
}

bool isCdDrive(const QString &path)
{
    return !driveFor(path).isEmpty();
}

QStringList configuredDevices(const QString &settingsPath)
{
    const QString file = settingsPath.isEmpty() ? SettingsFile::defaultPath() : settingsPath;
    const QString value = SettingsFile::readValue(file, QStringLiteral("[cd]"), QStringLiteral("device"));
    QStringList out;
    for (const QString &part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Trimming can leave nothing of a blank part, hence the second empty check: "a; ;b;a"
        // gives a, b.
        const QString entry = part.trimmed();
        if (!entry.isEmpty() && !out.contains(entry))
            out << entry;
    }
    return out;
}

QStringList candidateDrives()
{
    QStringList drives;
    {
        QMutexLocker locker(&CdDrive::libraryLock());
        if (char **list = cdio_get_devices(DRIVER_DEVICE)) {
            for (char **p = list; *p; ++p)
                drives << QFile::decodeName(*p);
            cdio_free_device_list(list);
        }
    }
    drives.sort();
    for (const QString &d : configuredDevices())
        if (!drives.contains(d))
            drives << d;
    return drives;
}

namespace {

bool holdsTracks(const QString &drive)
{
    CdDrive cd;
    if (!cd.open(drive))
        return false;
    const DiscInfo disc = cd.readToc();
    cd.close();
    return !disc.tracks.isEmpty();
}

// A drive's name with symbolic links resolved while it exists.
QString driveKey(const QString &drive)
{
    const QFileInfo info(drive);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty when the file does not exist; the cleaned absolute path still
    // lets two spellings match.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

QString findAudioCd(const QString &preferred)
{
    if (!preferred.isEmpty() && holdsTracks(preferred))
        return preferred;
    // Skipping the preferred drive under any of its names saves a second slow read; an empty
    // preference matches nothing, so no candidate is skipped.
    for (const QString &drive : candidateDrives())
        if (!sameDrive(drive, preferred) && holdsTracks(drive))
            return drive;
    return QString();
}

bool sameDrive(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && (a == b || driveKey(a) == driveKey(b));
}

} // namespace CdDiscovery
