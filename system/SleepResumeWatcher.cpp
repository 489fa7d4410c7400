/*
 * Subscribes to one D-Bus signal on construction and turns its false value into resumed(); a
 * failed subscription is logged and leaves the object inert.
 */
#include "system/SleepResumeWatcher.h"

#include <QDBusError>
#include <QDebug>

SleepResumeWatcher::SleepResumeWatcher(QObject *parent)
    : SleepResumeWatcher(QDBusConnection::systemBus(), parent)
{
}

SleepResumeWatcher::SleepResumeWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // connect() is not const, so it needs a copy; copies of a QDBusConnection refer to the same
    // underlying connection.
    QDBusConnection connection(bus);
    m_watching = connection.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
        this, SLOT(onPrepareForSleep(bool)));
    if (!m_watching)
        qDebug().noquote() << "[Power] Not watching for resume:"
                           << connection.lastError().message();
}

void SleepResumeWatcher::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit resumed();
}
