/*
 * Brings the watcher's callback and a repeating timer down to one comparison of the current
 * default device's id with the remembered one. A different id is stored, then emitted; a directly
 * connected receiver may mark playback as stopped, and that mark decides whether the single-shot
 * warning timer starts. start() has to come first, since check() does nothing without a watcher.
 */
#include "player/OutputDeviceMonitor.h"

#include "engine/output/linux/AudioDeviceWatcher.h"

#include <QDebug>
#include <QMetaObject>

#include <atomic>

namespace {

// Only the first polls of the process are logged.
std::atomic<int> g_pollLogCount{0};
constexpr int kPollLogLimit = 3;
constexpr int kFailedQueryLogLimit = 20;

QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

OutputDeviceMonitor::OutputDeviceMonitor(QObject *parent) : QObject(parent)
{
    m_warning.setSingleShot(true);
    m_warning.setInterval(400);
    connect(&m_warning, &QTimer::timeout, this, &OutputDeviceMonitor::showWarning);
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, [this] { check(QStringLiteral("poll")); });
}

OutputDeviceMonitor::~OutputDeviceMonitor()
{
    stop();
}

void OutputDeviceMonitor::log(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[Device]") + QLatin1Char(' ') + text;
}

void OutputDeviceMonitor::start()
{
    m_watcher = std::make_unique<AudioDeviceWatcher>();
    // Runs on the watcher's thread: only queue the check. A check still queued
    // when the monitor goes is dropped with it.
    const bool watching = m_watcher->start([this](const QString &) {
        QMetaObject::invokeMethod(this, [this] { check(QStringLiteral("notify")); }, Qt::QueuedConnection);
    });
    // Stored without a signal, as the device found at start is no change. If this query fails the
    // id stays empty, and the first check that succeeds reports a change.
    DeviceInfo info;
    if (m_watcher->queryDefaultDevice(info))
        m_defaultDeviceId = info.id;
    log(QStringLiteral("===== Ondeva Player started. watcher=%1 initialDevice=%2")
            .arg(watching ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                 m_defaultDeviceId.isEmpty() ? QStringLiteral("(empty)") : m_defaultDeviceId));
    m_poll.start();
}

void OutputDeviceMonitor::stop()
{
    m_poll.stop();
    m_warning.stop();
    if (m_watcher)
        m_watcher->stop();
}

bool OutputDeviceMonitor::watcherRunning() const
{
    return m_watcher && m_watcher->isRunning();
}

void OutputDeviceMonitor::check(const QString &source)
{
    if (source == QLatin1String("notify"))
        log(QStringLiteral("notify received from Windows"));
    if (m_warningShowing || !m_watcher)
        return;

    DeviceInfo info;
    uint32_t error = 0;
    if (!m_watcher->queryDefaultDevice(info, &error) || info.id.isEmpty()) {
        // The remembered id is left alone on failure, so a device that comes back under the same
        // id is not reported.
        if (m_failedQueries < kFailedQueryLogLimit) {
            ++m_failedQueries;
            log(QStringLiteral("[%1] query default device FAILED hr=0x%2").arg(source).arg(error, 8, 16, QLatin1Char('0')));
        }
        return;
    }

    const bool same = info.id == m_defaultDeviceId;
    if (source == QLatin1String("poll")) {
        // A failed exchange reloads n, so the loop ends with a slot claimed (n = 0 is logged as
        // #1) or with n at 3 and nothing logged.
        int n = g_pollLogCount.load();
        while (n < kPollLogLimit && !g_pollLogCount.compare_exchange_weak(n, n + 1)) {
        }
        if (n < kPollLogLimit)
            log(QStringLiteral("[poll #%1] default=\"%2\" kind=%3 formFactor=%4 same=%5")
                    .arg(n + 1)
                    .arg(info.friendlyName)
                    .arg(info.kind)
                    .arg(info.formFactor)
                    .arg(flag(same)));
    }
    if (same)
        return;
    // Stored before the emission, so that a check made from inside a receiver finds the same id
    // and stays quiet.
    m_defaultDeviceId = info.id;
    emit defaultChanged(source, info);
    // Read after the emission because the receiver sets it there. Another change within 400 ms
    // restarts the wait.
    if (m_stoppedByChange)
        m_warning.start();
}

void OutputDeviceMonitor::showWarning()
{
    if (m_warningShowing || !m_stoppedByChange)
        return;
    m_stoppedByChange = false;
    log(QStringLiteral("  -> showing stop message"));
    m_warningShowing = true;
    emit warningDue();
    m_warningShowing = false;
}
