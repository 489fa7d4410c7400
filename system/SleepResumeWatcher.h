#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the system has come back from sleep: logind's PrepareForSleep
// signal with false on the system bus. Without a system bus (containers,
// minimal installs) it simply never fires.
//
// Owned by the main window; lives on the GUI thread, where the bus delivers
// the signal.
class SleepResumeWatcher : public QObject {
    Q_OBJECT
public:
    // Listens on `bus` (the system bus unless tests hand in their own).
    explicit SleepResumeWatcher(QObject *parent = nullptr);
    SleepResumeWatcher(const QDBusConnection &bus, QObject *parent);

    // True when the bus was there and the signal is subscribed.
    bool isWatching() const { return m_watching; }

signals:
    void resumed();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_watching = false;
};
