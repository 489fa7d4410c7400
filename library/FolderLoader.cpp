/*
 * Runs each folder read on a pool thread and reports back through a watcher, using a generation
 * number to tell the newest request from stale ones.
 */
#include "library/FolderLoader.h"

#include <QFutureWatcher>
#include <QtConcurrent>

FolderLoader::FolderLoader(QObject *parent) : QObject(parent)
{
}

void FolderLoader::load(const QString &folder)
{
    const int generation = ++m_generation;
    ++m_pending;
    auto *watcher = new QFutureWatcher<FolderListing>(this);
    connect(watcher, &QFutureWatcher<FolderListing>::finished, this, [this, watcher, generation] {
        const FolderListing listing = watcher->result();
        watcher->deleteLater();
        --m_pending;
        // Load A takes 1, load B takes 2; A's result then finds 1 ≠ 2 and is dropped.
        if (generation == m_generation)
            emit loaded(listing);
    });
    watcher->setFuture(QtConcurrent::run(&FolderListing::read, folder));
}

void FolderLoader::cancel()
{
    ++m_generation;
}
