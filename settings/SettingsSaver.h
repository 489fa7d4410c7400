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
//
// load() reads the file for the window's start-up. When the file exists but
// cannot be read, the run goes on with defaults: saving them would replace the
// listener's file, so every full save of this run is held (logged, nothing
// written); the next start that reads the file saves again.
class SettingsSaver : public QObject {
    Q_OBJECT
public:
    using SnapshotProvider = std::function<SettingsValues()>;

    SettingsSaver(QString path, SnapshotProvider snapshot, QObject *parent = nullptr);
    ~SettingsSaver() override;  // waits for a background save still running

    static constexpr int kDelayMs = 2000;

    // The status-line text for a run whose settings file could not be read.
    static QString unreadableStatusText();

    // Reads the settings file; `unreadable` (optional) tells whether it exists
    // but could not be read, in which case saves are held from now on.
    SettingsValues load(bool *unreadable = nullptr);
    bool savesHeld() const { return m_held; }

    void schedule();
    bool saveNow();  // false when held or when the save failed
    bool isDirty() const { return m_dirty; }
    void waitForBackgroundSave();  // for the quit path and tests

signals:
    void backgroundSaveFinished(bool ok);
    void savedNow(bool ok);  // after each synchronous full save

private:
    void onTimeout();

    QString m_path;
    SnapshotProvider m_snapshot;
    QTimer *m_timer = nullptr;  // created on first use
    bool m_dirty = false;
    bool m_held = false;
    QFuture<bool> m_pending;
};
