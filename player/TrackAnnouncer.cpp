/*
 * Reads tags on the thread pool and hands the results back on the announcer's own thread. A track
 * passes from announce() through start() and read() to onRead(), which emits it and starts the
 * next one waiting. Each read carries a generation number, and onRead() drops a result whose
 * number is no longer current.
 */
#include "player/TrackAnnouncer.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace {

constexpr int kOverdueMs = 1000;

} // namespace

TrackAnnouncer::TrackAnnouncer(QObject *parent) : QObject(parent)
{
    m_overdue.setSingleShot(true);
    m_overdue.setInterval(kOverdueMs);
    connect(&m_overdue, &QTimer::timeout, this, &TrackAnnouncer::onOverdue);
}

void TrackAnnouncer::announce(const QueuedTrack &track, Order order)
{
    // The running read is not cancelled; start() raises the generation, which makes its result
    // stale.
    if (order == Order::Supersede) {
        m_waiting.clear();
        start(track);
        return;
    }
    if (m_inFlight != 0) {
        m_waiting.append(track);
        return;
    }
    start(track);
}

void TrackAnnouncer::retire()
{
    m_waiting.clear();
    m_overdue.stop();
    // With read 5 in flight the counter moves to 6, so onRead() drops result 5 when it arrives.
    ++m_generation;  // whatever is in flight is stale now
    m_inFlight = 0;
}

bool TrackAnnouncer::busy() const
{
    return !m_waiting.isEmpty() || (m_inFlight != 0 && m_clock.isValid() && m_clock.elapsed() < kOverdueMs);
}

void TrackAnnouncer::start(const QueuedTrack &track)
{
    // Counted up before use, so the first read is 1 and 0 is left to mean that none is in flight.
    const int generation = ++m_generation;
    m_inFlight = generation;
    m_clock.restart();
    m_overdue.start();
    auto *watcher = new QFutureWatcher<Info>(this);
    // Connected before setFuture(), so that even a read that ends at once is noticed.
    connect(watcher, &QFutureWatcher<Info>::finished, this, [this, watcher] {
        const Info info = watcher->result();
        watcher->deleteLater();
        onRead(info);
    });
    const auto reader = m_reader ? m_reader : std::function<TrackTags(const QString &)>(&TrackTags::read);
    // The task captures copies and not `this`, so it touches no member from the pool thread.
    watcher->setFuture(QtConcurrent::run([reader, track, generation] {
        return read(track, generation, reader(track.entry.path));
    }));
}

void TrackAnnouncer::onRead(const Info &info)
{
    if (info.generation != m_generation || info.generation != m_inFlight) {
        qDebug() << "[Player] trackChanged discarded (stale):" << info.generation;
        return;
    }
    m_inFlight = 0;
    m_overdue.stop();
    emit announced(info);
    // A slot connected to announced() may have started a read already; starting another here would
    // make that one stale.
    if (m_inFlight == 0 && !m_waiting.isEmpty())
        start(m_waiting.takeFirst());
}

void TrackAnnouncer::onOverdue()
{
    // The read hangs: the next track must not wait for it.
    if (m_waiting.isEmpty())
        return;
    start(m_waiting.takeFirst());
}

TrackAnnouncer::Info TrackAnnouncer::read(const QueuedTrack &track, int generation, const TrackTags &tags)
{
    Info info;
    info.index = track.place.index;
    info.path = track.entry.path;
    info.generation = generation;
    const QFileInfo fi(track.entry.path);
    const PlaylistEntry &e = track.entry;
    info.fileName = fi.fileName();
    info.title = tags.title;
    info.artist = tags.artist;
    if (e.hasRange) {
        // A track of a cue sheet: the sheet names it, and what the window
        // makes of a file name ("NN Title" and the image's type) reads as
        // the track's own.
        info.fileName = e.displayName() + QLatin1Char('.') + fi.suffix();
        // The sheet's title and performer replace the tag's where they are given; an empty one
        // leaves the tag's value standing.
        if (!e.title.isEmpty())
            info.title = e.title;
        if (!e.performer.isEmpty())
            info.artist = e.performer;
    }
    info.bitrate = tags.bitrate;
    info.sampleRate = tags.sampleRate;
    info.bitDepth = tags.bitDepth;
    // Comes last, so the file name is used when neither sheet nor tag gave a title: "a.b.flac"
    // becomes "a.b".
    if (info.title.isEmpty())
        info.title = fi.completeBaseName();
    return info;
}
