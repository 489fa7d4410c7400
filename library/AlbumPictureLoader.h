#pragma once

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>

class QTimer;

// Album-card pictures for the album browser: made on the global thread pool
// (AlbumArt::folderArt: decoded and scaled once to the card's picture size,
// off the GUI thread), kept in a bounded cache until the owner clears it, and handed
// back in batches so the view repaints at most every kBatchMs however fast
// the pool delivers.
//
// Owned by the album browser page; every member is called on the GUI thread.
// Nothing here blocks: the caller says which folders it wants, in priority
// order (setWanted), and a few jobs at a time run on the pool so that the
// other users of the pool (tag reads, the settings save) never wait behind a
// whole root. newGeneration() drops the wanted list, and every job already
// running then finishes unseen: its picture is neither cached nor announced.
// A folder without a picture is remembered as such (a null image).
class AlbumPictureLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchMs = 50;
    // Bound of the cache in bytes of picture data (about 1,500 cards at one
    // device pixel per point; a null entry counts a little).
    static constexpr qint64 kDefaultCacheBytes = 32LL * 1024 * 1024;

    explicit AlbumPictureLoader(QObject *parent = nullptr);
    ~AlbumPictureLoader() override;

    // Picture side in device pixels and the ratio the images are tagged with.
    // Takes effect for jobs started afterwards; the cache is keyed by size.
    void setPictureSize(int logicalSide, qreal devicePixelRatio);
    void setCacheLimit(qint64 bytes);

    // Cached picture of `path`, or a null image (unknown or none).
    QImage picture(const QString &path) const;
    // Whether `path` has been looked at (picture or none) and is cached.
    bool isKnown(const QString &path) const;

    // Replaces the queue: these folders, first ones first; folders already
    // known or on the pool are skipped. Starts jobs up to the running limit.
    void setWanted(const QStringList &paths);
    // Forgets the queue and disowns every running job (see the class comment).
    void newGeneration();
    // Lets every cached picture go (another root: its memory goes back).
    void clearCache() { m_cache.clear(); }

    // Jobs queued, running, or results not handed out yet.
    bool isBusy() const;
    int runningJobs() const { return m_inFlight; }
    qsizetype cachedCount() const { return m_cache.count(); }

signals:
    // Pictures (or their absence) of these folders are now in the cache.
    void picturesReady(const QStringList &paths);
    // Nothing is queued, running or waiting to be handed out.
    void idle();

private:
    struct Result {
        QString path;
        QImage image;
    };

    QString key(const QString &path) const;
    void pump();
    void onFinished(const QString &path, int generation, const QImage &image);
    void flush();

    QCache<QString, QImage> m_cache;
    QStringList m_queue;  // wanted, not started
    QSet<QString> m_running;  // on the pool for this generation
    QList<Result> m_pending;  // done, waiting for the next batch
    QTimer *m_batchTimer = nullptr;
    QElapsedTimer m_sinceFlush;
    int m_inFlight = 0;  // jobs on the pool, of any generation
    int m_generation = 0;
    int m_side = 72;
    qreal m_ratio = 1.0;
};
