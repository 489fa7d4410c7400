/*
 * Turns a burst of settings changes into one delayed write on a pool thread, and gives quitting a
 * direct write on the calling thread. load() belongs before the first schedule(), since its result
 * decides whether m_held blocks both routes. Both take their values from m_snapshot and end in
 * SettingsFile::save(), whose write lock keeps them from overlapping.
 */
#include "settings/SettingsSaver.h"

#include <QDebug>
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

QString SettingsSaver::unreadableStatusText()
{
    return QStringLiteral("設定ファイルを読み込めません。既定の設定で動作中（設定は保存されません）");
}

SettingsValues SettingsSaver::load(bool *unreadable)
{
    QByteArray content;
    QString reason;
    const SettingsFile::ReadStatus status = SettingsFile::readFile(m_path, &content, &reason);
    if (unreadable)
        *unreadable = status == SettingsFile::ReadStatus::Unreadable;
    if (status == SettingsFile::ReadStatus::Unreadable) {
        m_held = true;
        qWarning().noquote() << QStringLiteral("[Settings] cannot read %1 (%2): running on defaults, "
                                               "nothing is saved until it reads again")
                                    .arg(m_path, reason);
    }
    // A missing file also gives defaults but sets no hold, so a first run can create it.
    return status == SettingsFile::ReadStatus::Ok ? SettingsFile::parse(content) : SettingsValues{};
}

void SettingsSaver::schedule()
{
    if (m_held)
        return;
    m_dirty = true;
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &SettingsSaver::onTimeout);
    }
    // Restarts a running timer: changes at 0 and 1500 ms give one save at 3500 ms.
    m_timer->start(kDelayMs);
}

void SettingsSaver::onTimeout()
{
    if (!m_dirty || m_held)
        return;
    SettingsValues snapshot = m_snapshot();
    // Cleared before the write starts, so a change made meanwhile marks the settings dirty again.
    m_dirty = false;
    // The task holds its own snapshot and path, so the pool thread never touches this object.
    m_pending = QtConcurrent::run([snapshot = std::move(snapshot), path = m_path] {
        return SettingsFile::save(snapshot, path);
    });
    auto *watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture() so that even a save that ends at once is reported.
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
    m_dirty = false;
    if (m_held) {
        qWarning().noquote() << "[Settings] not saved: the settings file could not be read at start";
        emit savedNow(false);
        return false;
    }
    const bool ok = SettingsFile::save(m_snapshot(), m_path);
    emit savedNow(ok);
    return ok;
}

void SettingsSaver::waitForBackgroundSave()
{
    // The future is invalid until a first background save has started.
    if (m_pending.isValid())
        m_pending.waitForFinished();
}
