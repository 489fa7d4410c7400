#include "settings/SettingsSaver.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

SettingsSaver::SettingsSaver(QString path, SnapshotProvider snapshot, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_snapshot(std::move(snapshot))
{
}

SettingsSaver::~SettingsSaver()
{
    waitForBackgroundSave();
}

void SettingsSaver::schedule()
{
    m_dirty = true;
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &SettingsSaver::onTimeout);
    }
    m_timer->start(kDelayMs);
}

void SettingsSaver::onTimeout()
{
    if (!m_dirty)
        return;
    SettingsValues snapshot = m_snapshot();
    m_dirty = false;
    m_pending = QtConcurrent::run([snapshot = std::move(snapshot), path = m_path] {
        return SettingsFile::save(snapshot, path);
    });
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        emit backgroundSaveFinished(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(m_pending);
}

bool SettingsSaver::saveNow()
{
    if (m_timer)
        m_timer->stop();
    const bool ok = SettingsFile::save(m_snapshot(), m_path);
    m_dirty = false;
    return ok;
}

void SettingsSaver::waitForBackgroundSave()
{
    if (m_pending.isValid())
        m_pending.waitForFinished();
}
