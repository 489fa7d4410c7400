#pragma once

#include "library/TrackTags.h"

#include <QObject>
#include <QString>

#include <functional>

// Reads the tags of the track the window announces, on the thread pool: a
// file on a slow or dead disk must not hold the window. Only the newest
// request is answered (an older read that ends later is dropped), and
// nothing is answered after the reader is gone.
//
// Owned by the main window; GUI thread only. tagsRead() comes on the GUI
// thread.
class TrackTagsReader : public QObject {
    Q_OBJECT
public:
    using Read = std::function<TrackTags(const QString &path)>;

    explicit TrackTagsReader(QObject *parent = nullptr);

    // Starts reading `path`; a read still running for an earlier request
    // will not be answered.
    void request(const QString &path);
    // Every request has been answered or dropped.
    bool isIdle() const { return m_pending == 0; }
    // The read itself (tests slow it down); empty: TrackTags::read.
    void setRead(Read read) { m_read = std::move(read); }

signals:
    void tagsRead(const QString &path, const TrackTags &tags);

private:
    Read m_read;
    int m_generation = 0;
    int m_pending = 0;
};
