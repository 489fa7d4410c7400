/*
 * Answers what a path names by running a check on a private pool and delivering the result through
 * a watcher on the probe's own thread. Each ask raises the generation, so a superseded ask's
 * callback is not called.
 */
#include "library/PathKindProbe.h"

#include "settings/FileNameCodec.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

// Set by tests before the probes they slow down are made; GUI thread only.
PathKindProbe::Check &defaultCheck()
{
    static PathKindProbe::Check check;
    return check;
}

} // namespace

// The default is copied here; changing it later does not affect probes that already exist.
PathKindProbe::PathKindProbe(QObject *parent) : QObject(parent), m_check(defaultCheck()) {}

PathKindProbe::Kind PathKindProbe::kindOf(const QString &path)
{
    struct stat st {};
    // Any stat() failure, such as a missing path or a refused permission, counts as None.
    if (path.isEmpty() || ::stat(FileNameCodec::encode(path).constData(), &st) != 0)
        return Kind::None;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::None;
}

QThreadPool *PathKindProbe::pool()
{
    // Never destroyed: its destructor would wait for a check that hangs.
    static QThreadPool *const probes = [] {
        auto *p = new QThreadPool;
        // At most two checks run at once; further ones wait in the queue.
        p->setMaxThreadCount(2);
        return p;
    }();
    return probes;
}

void PathKindProbe::setCheck(Check check)
{
    m_check = std::move(check);
}

void PathKindProbe::setDefaultCheck(Check check)
{
    defaultCheck() = std::move(check);
}

void PathKindProbe::ask(const QString &path, std::function<void(Kind kind)> done)
{
    const int generation = ++m_generation;
    ++m_pending;
    auto *watcher = new QFutureWatcher<Kind>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, done] {
        // Lowered before `done` runs, and for dropped answers too, so a callback already sees its
        // own ask as finished.
        --m_pending;
        const Kind kind = watcher->result();
        watcher->deleteLater();
        if (generation == m_generation && done)
            done(kind);
    });
    // The worker gets its own copy, so a later setCheck() cannot change a check under way.
    const Check check = m_check ? m_check : Check(&PathKindProbe::kindOf);
    watcher->setFuture(QtConcurrent::run(pool(), [check, path] { return check(path); }));
}
