/*
 * Runs each read as a pool job and brings its result back through a watcher, whose generation
 * number shows whether it is still the newest.
 */
#include "library/TrackTagsReader.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

TrackTagsReader::TrackTagsReader(QObject *parent) : QObject(parent) {}

void TrackTagsReader::request(const QString &path)
{
    const int generation = ++m_generation;
    ++m_pending;
    auto *watcher = new QFutureWatcher<TrackTags>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, path] {
        --m_pending;
        const TrackTags tags = watcher->result();
        watcher->deleteLater();
        if (generation == m_generation)
            emit tagsRead(path, tags);
    });
    // Copied into the job, so a later setRead() does not affect reads already started.
    const Read read = m_read ? m_read : Read(&TrackTags::read);
    watcher->setFuture(QtConcurrent::run([read, path] { return read(path); }));
}
