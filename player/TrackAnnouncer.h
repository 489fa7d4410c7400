#pragma once

#include "library/TrackTags.h"
#include "player/TrackPlan.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Announces the tracks the Player starts or hears: reads each one's tags on
// the global thread pool and emits what the window shows, in the order the
// tracks came.
//
// Two kinds of announcement: a track the listener chose supersedes whatever
// is still being read (that result is dropped as stale and logged), while
// tracks heard one after another are announced in turn, none overtaken. A
// read that has not come back after a second (a dead network mount) is left
// behind so that the next one can go on; its late result is stale too.
// retire() drops everything under way (stop, a new playlist).
//
// Owned by the Player; GUI thread only. announce() never blocks.
class TrackAnnouncer : public QObject {
    Q_OBJECT
public:
    struct Info {
        int index = -1;
        QString path;
        // The file name with its extension; for a cue track its "NN Title"
        // with the image's extension.
        QString fileName;
        QString title;     // the cue sheet's or the tag's title, else the file's base name
        QString artist;
        int bitrate = 0;   // kbit/s
        int sampleRate = 0;
        int bitDepth = 0;
        int generation = 0;
    };
    enum class Order { Supersede, InTurn };

    explicit TrackAnnouncer(QObject *parent = nullptr);

    void announce(const QueuedTrack &track, Order order);
    void retire();
    // An announcement is under way (a read in flight for less than a second,
    // or waiting its turn).
    bool busy() const;
    // Counts every read started; a result carries the count it was started at.
    int generation() const { return m_generation; }

    // How the tags are read (TrackTags::read unless set); called on the pool.
    void setTagReader(std::function<TrackTags(const QString &path)> reader) { m_reader = std::move(reader); }

    // The tag read itself, on any thread; never fails (zeros and the base
    // name as title for a file that cannot be read).
    static Info read(const QueuedTrack &track, int generation, const TrackTags &tags);

signals:
    void announced(const TrackAnnouncer::Info &info);

private:
    void start(const QueuedTrack &track);
    void onRead(const Info &info);
    void onOverdue();

    int m_generation = 0;
    int m_inFlight = 0;  // the generation being read and not yet left behind
    QElapsedTimer m_clock;
    QTimer m_overdue;
    QList<QueuedTrack> m_waiting;
    std::function<TrackTags(const QString &path)> m_reader;
};
