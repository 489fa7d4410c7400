/*
 * Feeds wanted folder paths to the global thread pool and collects the finished images in a
 * cost-bounded cache. setWanted() fills the queue, pump() starts jobs up to a limit, onFinished()
 * gathers results back on the loader's thread, and flush() moves them into the cache and announces
 * them together. The queue, the running set and the pending list belong to the current generation;
 * the in-flight count spans all generations. The picture size should be set before paths are
 * wanted, as it is part of each cache key.
 */
#include "library/AlbumPictureLoader.h"

#include "library/AlbumArt.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// What a remembered "no picture" costs in the cache.
constexpr qsizetype kNullCost = 256;

// A null image has no bytes; charging it a minimum keeps remembered misses from piling up outside
// the cache limit. A 72 by 72 picture at 4 bytes a pixel costs 20736.
qsizetype costOf(const QImage &image)
{
    return image.isNull() ? kNullCost : std::max<qsizetype>(kNullCost, image.sizeInBytes());
}

} // namespace

AlbumPictureLoader::AlbumPictureLoader(QObject *parent) : QObject(parent)
{
    m_cache.setMaxCost(kDefaultCacheBytes);
    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    connect(m_batchTimer, &QTimer::timeout, this, &AlbumPictureLoader::flush);
    // Starts the clock so that the first result can already measure its delay.
    m_sinceFlush.start();
}

AlbumPictureLoader::~AlbumPictureLoader() = default;

void AlbumPictureLoader::setPictureSize(int logicalSide, qreal devicePixelRatio)
{
    m_ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // The side is in device pixels: 72 at a ratio of 1.5 gives 108.
    m_side = std::max(1, qRound(logicalSide * m_ratio));
}

void AlbumPictureLoader::setCacheLimit(qint64 bytes)
{
    m_cache.setMaxCost(std::max<qint64>(kNullCost, bytes));
}

QString AlbumPictureLoader::key(const QString &path) const
{
    // With the side in the key, a change of size misses entries stored under the former one.
    return QString::number(m_side) + QLatin1Char('|') + path;
}

// Null means either not known yet or known to have no picture; isKnown() tells the two apart.
QImage AlbumPictureLoader::picture(const QString &path) const
{
    const QImage *image = m_cache.object(key(path));
    return image ? *image : QImage();
}

bool AlbumPictureLoader::isKnown(const QString &path) const
{
    return m_cache.contains(key(path));
}

bool AlbumPictureLoader::isBusy() const
{
    return !m_queue.isEmpty() || m_inFlight > 0 || !m_pending.isEmpty();
}

void AlbumPictureLoader::setWanted(const QStringList &paths)
{
    // The new list replaces the old queue, so paths no longer wanted are not started; jobs already
    // running go on. List order is the order of starting.
    m_queue.clear();
    for (const QString &p : paths)
        if (!m_running.contains(p) && !m_cache.contains(key(p)))
            m_queue.append(p);
    pump();
    if (!isBusy())
        emit idle();
}

// m_inFlight is left alone: jobs already started still come back and each lowers it by one, so a
// reset would drive it below zero.
void AlbumPictureLoader::newGeneration()
{
    ++m_generation;
    m_queue.clear();
    m_running.clear();
    m_pending.clear();
    m_batchTimer->stop();
}

void AlbumPictureLoader::pump()
{
    // Two jobs per pool thread keep the threads fed between two hand-outs on
    // this thread, without queueing a whole root in front of other pool work.
    const int limit = 2 * std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    while (m_inFlight < limit && !m_queue.isEmpty()) {
        const QString path = m_queue.takeFirst();
        // Catches a path listed twice, whose first copy has just been started.
        if (m_running.contains(path) || m_cache.contains(key(path)))
            continue;
        m_running.insert(path);
        ++m_inFlight;
        // The job works on copies of these values and captures no pointer to the loader, so it
        // reads no member from a pool thread.
        const int generation = m_generation;
        const int side = m_side;
        const qreal ratio = m_ratio;
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path, generation] {
            const QImage image = watcher->result();
            watcher->deleteLater();
            onFinished(path, generation, image);
        });
        watcher->setFuture(QtConcurrent::run([path, side, ratio] {
            QImage image = AlbumArt::folderArt(path, side);
            if (!image.isNull()) {
                // The format the raster engine draws without converting.
                if (image.format() != QImage::Format_ARGB32_Premultiplied)
                    image.convertTo(QImage::Format_ARGB32_Premultiplied);
                // Marks 144 pixels at a ratio of 2 as 72 logical points, the size at which it is
                // drawn.
                image.setDevicePixelRatio(ratio);
            }
            return image;
        }));
    }
}

void AlbumPictureLoader::onFinished(const QString &path, int generation, const QImage &image)
{
    // Counted down before the generation check, because a result from an earlier generation frees
    // its slot too.
    --m_inFlight;
    if (generation == m_generation) {
        m_running.remove(path);
        m_pending.append({path, image});
        // Waits only for what is left of kBatchMs since the last flush; after a longer pause the
        // delay is 0.
        if (!m_batchTimer->isActive())
            m_batchTimer->start(int(std::max<qint64>(0, kBatchMs - m_sinceFlush.elapsed())));
    }
    pump();
    if (!isBusy())
        emit idle();
}

void AlbumPictureLoader::flush()
{
    m_sinceFlush.restart();
    if (m_pending.isEmpty())
        return;
    QStringList paths;
    paths.reserve(m_pending.size());
    for (Result &r : m_pending) {
        // Taken before the move below, which empties the image.
        const qsizetype cost = costOf(r.image);
        m_cache.insert(key(r.path), new QImage(std::move(r.image)), cost);
        paths.append(r.path);
    }
    m_pending.clear();
    // Sent after the cache is filled, so a receiver that calls picture() at once finds the new
    // images.
    emit picturesReady(paths);
    if (!isBusy())
        emit idle();
}
