/*
 * Turns udev events and folder changes into the signals arrived and removed. start() sets up both
 * sources once and queues the initial arrival; from then on the event loop drives everything, with
 * onUdevReady serving real drives and onImagesChanged serving image files. Image changes are found
 * by comparing the disk with m_presentImages, so that set has to be updated together with each
 * image signal.
 */
#include "cd/CdDeviceMonitor.h"

#include "cd/CdDiscovery.h"
#include "cd/CdDrive.h"

#include <QDebug>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <libudev.h>

CdDeviceMonitor::CdDeviceMonitor(QObject *parent) : QObject(parent) {}

CdDeviceMonitor::~CdDeviceMonitor()
{
    // The notifier watches the monitor's socket, so it goes before the monitor that owns that
    // socket.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void CdDeviceMonitor::start()
{
    if (!m_udev && (m_udev = udev_new())) {
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        // The filter is in place before receiving starts, so events of other subsystems are not
        // queued.
        if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) >= 0
            && udev_monitor_enable_receiving(m_monitor) >= 0) {
            m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &CdDeviceMonitor::onUdevReady);
        } else {
            qDebug().noquote() << "[CD] udev monitor unavailable";
        }
    }
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        for (const QString &d : CdDiscovery::configuredDevices()) {
            if (!CdDrive::isImagePath(d))
                continue;
            const QFileInfo fi(d);
            // The folder is watched rather than the file, because an image that does not exist yet
            // cannot be watched itself.
            m_watcher->addPath(fi.absolutePath());
            if (fi.exists())
                m_presentImages.insert(fi.absoluteFilePath());
        }
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &CdDeviceMonitor::onImagesChanged);
    }
    if (!CdDiscovery::candidateDrives().isEmpty())
        QTimer::singleShot(0, this, [this] { emit arrived(QString()); });
}

void CdDeviceMonitor::onUdevReady()
{
    udev_device *dev = udev_monitor_receive_device(m_monitor);
    if (!dev)
        return;
    const char *cdrom = udev_device_get_property_value(dev, "ID_CDROM");
    if (cdrom && QByteArray(cdrom) == "1") {
        const QByteArray action = udev_device_get_action(dev);
        const bool media = udev_device_get_property_value(dev, "ID_CDROM_MEDIA") != nullptr;
        const QString node = QFile::decodeName(udev_device_get_devnode(dev));
        // A "change" event without ID_CDROM_MEDIA means the drive now holds no medium, so it
        // counts as a removal.
        if (action == "remove" || (action == "change" && !media))
            emit removed(node);
        else if (action == "add" || action == "change")
            emit arrived(node);
    }
    udev_device_unref(dev);
}

void CdDeviceMonitor::onImagesChanged()
{
    for (const QString &d : CdDiscovery::configuredDevices()) {
        if (!CdDrive::isImagePath(d))
            continue;
        const QFileInfo fi(d);
        const QString path = fi.absoluteFilePath();
        const bool present = fi.exists();
        // The watcher names only the folder, so each image is checked against the set; one that
        // changes while staying present sends nothing.
        if (present && !m_presentImages.contains(path)) {
            m_presentImages.insert(path);
            emit arrived(path);
        } else if (!present && m_presentImages.remove(path)) {
            emit removed(path);
        }
    }
}
