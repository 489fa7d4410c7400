// The Player's reaction to a change of the default output device: stop what
// plays (the new device may be far louder), make mpv reopen its output, and
// warn about the volume once.

#include "player/Player.h"

#include "engine/output/linux/AudioDeviceWatcher.h"

#include <QDebug>
#include <QMetaObject>
#include <QTimer>

#include <atomic>

namespace {

// Only the first polls of the process are logged.
std::atomic<int> g_pollLogCount{0};
constexpr int kPollLogLimit = 3;
// Counted per Player and not reset by a successful query, so a device that stays absent fills
// about 20 seconds of log at one poll a second, then goes quiet.
constexpr int kFailedQueryLogLimit = 20;

QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void Player::logDevice(const QString &text)
{
    qDebug().noquote() << QStringLiteral("[Device]") + QLatin1Char(' ') + text;
}

void Player::startDeviceWatch()
{
    m_deviceMessageTimer = new QTimer(this);
    m_deviceMessageTimer->setSingleShot(true);
    m_deviceMessageTimer->setInterval(400);
    connect(m_deviceMessageTimer, &QTimer::timeout, this, &Player::showDeviceStopMessage);

    m_deviceWatcher = std::make_unique<AudioDeviceWatcher>();
    // Runs on the watcher's thread: only queue the check. A check still queued
    // when the Player goes is dropped with it.
    const bool watching = m_deviceWatcher->start([this](const QString &) {
        QMetaObject::invokeMethod(this, [this] { onDeviceCheck(QStringLiteral("notify")); },
                                  Qt::QueuedConnection);
    });
    // If this first query fails, the stored id stays empty and the first check that succeeds
    // counts as a change.
    DeviceInfo info;
    if (m_deviceWatcher->queryDefaultDevice(info))
        m_defaultDeviceId = info.id;
    logDevice(QStringLiteral("===== Ondeva Player started. watcher=%1 initialDevice=%2")
                  .arg(watching ? QStringLiteral("OK") : QStringLiteral("FAILED"),
                       m_defaultDeviceId.isEmpty() ? QStringLiteral("(empty)") : m_defaultDeviceId));

    m_devicePollTimer = new QTimer(this);
    m_devicePollTimer->setInterval(1000);
    connect(m_devicePollTimer, &QTimer::timeout, this, [this] { onDeviceCheck(QStringLiteral("poll")); });
    // Started whether or not the watcher could start, so device changes are still found without
    // notifications, up to a second later.
    m_devicePollTimer->start();
}

// The pointers are null until startDeviceWatch has run, hence the checks. The timers are children
// of the Player and are only stopped here.
void Player::stopDeviceWatch()
{
    if (m_devicePollTimer)
        m_devicePollTimer->stop();
    if (m_deviceMessageTimer)
        m_deviceMessageTimer->stop();
    if (m_deviceWatcher)
        m_deviceWatcher->stop();
}

bool Player::deviceWatcherRunning() const
{
    return m_deviceWatcher && m_deviceWatcher->isRunning();
}

void Player::onDeviceCheck(const QString &source)
{
    if (source == QLatin1String("notify"))
        logDevice(QStringLiteral("notify received from Windows"));
    // A modal receiver keeps the event loop running, so checks still arrive during the warning.
    // They leave the stored id alone, so the next poll after it still sees a change made
    // meanwhile.
    if (m_deviceMessageShowing || !m_deviceWatcher)
        return;

    DeviceInfo info;
    uint32_t error = 0;
    // A failed query keeps the last known id: a default device that vanishes and comes back under
    // the same id is no change.
    if (!m_deviceWatcher->queryDefaultDevice(info, &error) || info.id.isEmpty()) {
        if (m_failedDeviceQueries < kFailedQueryLogLimit) {
            ++m_failedDeviceQueries;
            logDevice(QStringLiteral("[%1] query default device FAILED hr=0x%2")
                          .arg(source)
                          .arg(error, 8, 16, QLatin1Char('0')));
        }
        return;
    }

    const bool same = info.id == m_defaultDeviceId;
    if (source == QLatin1String("poll")) {
        int n = g_pollLogCount.load();
        // A successful exchange leaves the old count in n, a failed one reloads it. With the count
        // at 2, this poll takes it to 3 and logs as #3; the next one reads 3 and skips.
        while (n < kPollLogLimit && !g_pollLogCount.compare_exchange_weak(n, n + 1)) {
        }
        if (n < kPollLogLimit)
            logDevice(QStringLiteral("[poll #%1] default=\"%2\" kind=%3 formFactor=%4 same=%5")
                          .arg(n + 1)
                          .arg(info.friendlyName)
                          .arg(info.kind)
                          .arg(info.formFactor)
                          .arg(flag(same)));
    }
    if (same)
        return;

    // Stored before anything is stopped, so a notification and a poll for the same change act only
    // once.
    m_defaultDeviceId = info.id;
    logDevice(QStringLiteral("[%1] CHANGED -> \"%2\" enumerator=%3 formFactor=%4 kind=%5 | playing=%6 paused=%7 newEngine=%8")
                  .arg(source, info.friendlyName, info.enumeratorName)
                  .arg(info.formFactor)
                  .arg(info.kind)
                  .arg(flag(m_playing), flag(m_paused), flag(m_usingNewEngine)));

    if (m_playing || m_paused) {
        stopNewEngine();
        m_usingNewEngine = false;
        mpvCommand({"stop"});
        m_playing = false;
        m_paused = false;
        // Emitted after the flags are cleared, so directly connected slots already see a stopped
        // Player.
        emit playbackStopped();
        m_stoppedByDeviceChange = true;
        logDevice(QStringLiteral("  -> playback stopped"));
    }
    mpvCommand({"ao-reload"});
    // The flag outlives this call until the warning is shown. Changes at 0 and 300 ms restart the
    // timer and give one warning, at 700 ms, though nothing was playing at the second.
    if (m_stoppedByDeviceChange)
        m_deviceMessageTimer->start();
}

void Player::showDeviceStopMessage()
{
    if (m_deviceMessageShowing || !m_stoppedByDeviceChange)
        return;
    m_stoppedByDeviceChange = false;
    logDevice(QStringLiteral("  -> showing stop message"));
    m_deviceMessageShowing = true;
    emit deviceStopMessageRequested();
    m_deviceMessageShowing = false;
}
