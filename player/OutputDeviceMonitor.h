#pragma once

#include "engine/output/IAudioDeviceWatcher.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// Watches the system's default output device for the Player: the device
// watcher's notifications and a 1-second poll both end in check(), which
// reports a new default once. The Player stops what plays on such a change
// (the new device may be far louder) and asks for the volume warning, which
// comes 400 ms later unless something is played before.
//
// Owned by the Player; GUI thread only, apart from the watcher's callback,
// which only queues a check. A check blocks for one round trip to the sound
// server.
class OutputDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit OutputDeviceMonitor(QObject *parent = nullptr);
    ~OutputDeviceMonitor() override;
    OutputDeviceMonitor(const OutputDeviceMonitor &) = delete;
    OutputDeviceMonitor &operator=(const OutputDeviceMonitor &) = delete;

    // The watcher, the first query (its id is the default remembered), the
    // start line of the log, the poll.
    void start();
    // Before anything else goes: no check and no warning after it.
    void stop();

    // "notify" (queued by the watcher) or "poll" (the timer).
    void check(const QString &source);
    bool watcherRunning() const;
    QString defaultDeviceId() const { return m_defaultDeviceId; }

    // Called from defaultChanged: playback was stopped for the change, so the
    // warning is due 400 ms after it.
    void markStoppedByChange() { m_stoppedByChange = true; }
    // Something was played: a warning still due is not shown.
    void cancelWarning() { m_stoppedByChange = false; }

    static void log(const QString &text);

signals:
    // A new default device, told once per change. `source` is "notify" or
    // "poll". Delivered directly: a receiver may stop playback in it.
    void defaultChanged(const QString &source, const DeviceInfo &info);
    // The volume warning is due. A receiver shows it modally (direct
    // connection); while the emission lasts checks do nothing.
    void warningDue();

private:
    void showWarning();

    std::unique_ptr<IAudioDeviceWatcher> m_watcher;
    QString m_defaultDeviceId;
    bool m_warningShowing = false;
    bool m_stoppedByChange = false;
    int m_failedQueries = 0;
    QTimer m_poll;
    QTimer m_warning;
};
