#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells CD mode when a disc may have arrived or has gone: udev events of optical
// drives (a medium inserted, ejected, the drive added or removed) and, for the
// `[cd]` `device=` images, the image file appearing or disappearing. Each notice
// names the drive (its device node, or the image's absolute path). A disc
// already present when monitoring starts counts as one arrival naming no drive.
//
// GUI thread only; nothing blocks (udev is read when its socket is ready).
class CdDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit CdDeviceMonitor(QObject *parent = nullptr);
    ~CdDeviceMonitor() override;

    // Begins watching; emits arrived("") once (queued) when any drive or image
    // is known now.
    void start();

signals:
    void arrived(const QString &drive);
    void removed(const QString &drive);

private:
    void onUdevReady();
    void onImagesChanged();

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QSet<QString> m_presentImages;
};
