#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

// The thread the system tools are run on. A tool may take seconds to answer
// (a daemon that does not reply, a password prompt, a start on a slow disk),
// so never on the GUI thread; and never on the shared pool, whose few threads
// are kept for tag reads, covers and lookups. One thread: tools run in the
// order they were asked for.
//
// run() is called on the GUI thread. `work` runs on the tool thread and must
// not touch widgets; `done` gets its result on the GUI thread, and is dropped
// when `context` is gone by then. The thread is never joined: a tool still
// being waited for when the program ends does not hold up the quit.
class ToolPool {
public:
    ToolPool() = delete;

    static QThreadPool *instance();

    template <typename T>
    static void run(QObject *context, std::function<T()> work, std::function<void(const T &)> done)
    {
        auto *watcher = new QFutureWatcher<T>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                         [watcher, done = std::move(done)] {
                             const T result = watcher->result();
                             watcher->deleteLater();
                             done(result);
                         });
        watcher->setFuture(QtConcurrent::run(instance(), std::move(work)));
    }
};
