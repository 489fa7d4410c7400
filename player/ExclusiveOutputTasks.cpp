/*
 * Puts each mpv property change on a one-thread pool and keeps its future, so the caller goes on
 * at once while the destructor can still wait for the work.
 */
#include "player/ExclusiveOutputTasks.h"

#include <QByteArray>
#include <QtConcurrent>

#include <mpv/client.h>

ExclusiveOutputTasks::ExclusiveOutputTasks(std::atomic<bool> *pseudoMode) : m_pseudoMode(pseudoMode)
{
    m_thread.setMaxThreadCount(1);
}

ExclusiveOutputTasks::~ExclusiveOutputTasks()
{
    waitForAll();
}

QFuture<void> ExclusiveOutputTasks::switchOff(mpv_handle *mpv)
{
    // A copy of the pointer, so the task does not capture this.
    std::atomic<bool> *pseudo = m_pseudoMode;
    return remember(QtConcurrent::run(&m_thread, [mpv, pseudo] {
        if (mpv)
            mpv_set_property_string(mpv, "audio-exclusive", "no");
        pseudo->store(false);
    }));
}

QFuture<void> ExclusiveOutputTasks::switchOn(mpv_handle *mpv, int rate)
{
    std::atomic<bool> *pseudo = m_pseudoMode;
    return remember(QtConcurrent::run(&m_thread, [mpv, pseudo, rate] {
        if (mpv)
            mpv_set_property_string(mpv, "audio-exclusive", "yes");
        // Set even without an mpv handle, and before the rate is sent.
        pseudo->store(true);
        if (mpv)
            mpv_set_property_string(mpv, "audio-samplerate", QByteArray::number(rate).constData());
    }));
}

void ExclusiveOutputTasks::waitForAll()
{
    for (QFuture<void> &f : m_tasks)
        f.waitForFinished();
    m_tasks.clear();
    m_thread.waitForDone();
}

QFuture<void> ExclusiveOutputTasks::remember(const QFuture<void> &task)
{
    // Drops finished futures first, so the list does not grow with every switch.
    m_tasks.removeIf([](const QFuture<void> &t) { return t.isFinished(); });
    m_tasks.append(task);
    return task;
}
