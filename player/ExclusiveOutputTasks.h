#pragma once

#include <QFuture>
#include <QList>
#include <QThreadPool>

#include <atomic>

struct mpv_handle;

// BitPerfect's changes to mpv's output: exclusive access on (with the rate)
// or off, together with the level meter's pseudo mode. They run on a thread
// of their own, one after another in the order they were asked for, so that
// a quick on → off never ends "on".
//
// Owned by the Player; asked on the GUI thread, never blocks there. The
// destructor waits for what was started (the tasks use the mpv handle).
class ExclusiveOutputTasks {
public:
    // `pseudoMode` is the level meter's switch, set from the task thread.
    explicit ExclusiveOutputTasks(std::atomic<bool> *pseudoMode);
    ~ExclusiveOutputTasks();
    ExclusiveOutputTasks(const ExclusiveOutputTasks &) = delete;
    ExclusiveOutputTasks &operator=(const ExclusiveOutputTasks &) = delete;

    // "audio-exclusive" "no", pseudo mode off.
    QFuture<void> switchOff(mpv_handle *mpv);
    // "audio-exclusive" "yes", pseudo mode on, "audio-samplerate" `rate`.
    QFuture<void> switchOn(mpv_handle *mpv, int rate);
    void waitForAll();

private:
    QFuture<void> remember(const QFuture<void> &task);

    std::atomic<bool> *m_pseudoMode;
    QThreadPool m_thread;
    QList<QFuture<void>> m_tasks;
};
