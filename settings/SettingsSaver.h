#pragma once

#include "settings/SettingsFile.h"

#include <QFuture>
#include <QObject>
#include <functional>

class QTimer;

// The window's save scheduling: schedule() marks the settings dirty and
// (re)starts a 2000 ms single-shot timer, so a burst of changes gives one save;
// when it fires, a snapshot is taken on the GUI thread and the full save runs on
// the global thread pool with its own copy. saveNow() is the synchronous save of
// the quit procedure. Lives on the GUI thread; the snapshot provider is called
// there only.
class SettingsSaver : public QObject {
    Q_OBJECT
public:
    using SnapshotProvider = std::function<SettingsValues()>;

    SettingsSaver(QString path, SnapshotProvider snapshot, QObject *parent = nullptr);
    ~SettingsSaver() override;  // waits for a background save still running

    static constexpr int kDelayMs = 2000;

    void schedule();
    bool saveNow();
    bool isDirty() const { return m_dirty; }
    void waitForBackgroundSave();  // for the quit path and tests

signals:
    void backgroundSaveFinished(bool ok);

private:
    void onTimeout();

    QString m_path;
    SnapshotProvider m_snapshot;
    QTimer *m_timer = nullptr;  // created on first use
    bool m_dirty = false;
    QFuture<bool> m_pending;
};
