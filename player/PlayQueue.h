#pragma once

#include "library/PlaylistEntry.h"
#include "player/TrackPlan.h"

#include <QList>
#include <QStringList>

// How the next track is chosen: the playlist of the loaded folder, the
// current place in it, and the repeat and shuffle rules.
//
//   repeat  0 off, 1 repeat one (the same entry again), 2 repeat all (wraps)
//   shuffle 0 off, 1 within the playlist (a shuffled order of its indices),
//           2 favourite folders (a shuffled playlist made of their files,
//           played in that order)
//
// With shuffle on, the order position starts at 0 and next takes position +
// 1, so the order's first entry is reached only after a wrap under repeat
// all; previous at position 0 does nothing. A new playlist keeps the shuffle
// mode and the old order (an order entry beyond its end plays nothing).
//
// A plain value owned by the Player; not thread-safe (the Player guards it).
// Nothing here blocks, except favouriteFiles(), which lists folders.
class PlayQueue {
public:
    void setEntries(const QList<PlaylistEntry> &entries);  // index 0; shuffle kept
    const QList<PlaylistEntry> &entries() const { return m_entries; }
    QStringList paths() const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    int shufflePosition() const { return m_shufflePos; }
    const QList<int> &shuffleOrder() const { return m_shuffleOrder; }
    bool shuffling() const { return m_shuffleMode != 0 && !m_shuffleOrder.isEmpty(); }

    // The current place (the shuffle position only while shuffling).
    QueuePlace place() const;
    // Moves to a place a driver reports as heard: the index, and the shuffle
    // position when it carries one that still exists.
    void moveTo(const QueuePlace &place);
    // The entry at `place` (invalid when out of range).
    QueuedTrack trackAt(const QueuePlace &place) const;
    QueuedTrack current() const { return trackAt(place()); }
    PlaylistEntry entryAt(int index) const;

    int repeatMode() const { return m_repeatMode; }
    void setRepeatMode(int mode) { m_repeatMode = mode; }
    int shuffleMode() const { return m_shuffleMode; }
    // Modes 0 and 1 (mode 2 is setFavouriteShuffle): a new order for mode 1,
    // none for 0; the position goes back to 0, the index stays.
    void setShuffleMode(int mode);
    // Mode 2: `entries` become the playlist in a shuffled order, index 0, and
    // the order is 0, 1, … in that order.
    void setFavouriteShuffle(const QList<PlaylistEntry> &entries);

    // next's rule: moves the current place; false when the end is reached
    // without repeat all (nothing changes then, except that a shuffle
    // position stays past the end).
    bool advance();
    // previous's rule: false when nothing changes.
    bool stepBack();
    // The index next would choose after entry `from`; -1 for none.
    int peekNextIndex(int from) const;
    // The place that follows `from` in play order, as next would go from
    // there (a place given without a shuffle position counts from the
    // current one); invalid for none.
    QueuePlace following(const QueuePlace &from) const;

    // A uniform Fisher–Yates shuffle of 0 … count−1 (MT19937 seeded from the
    // system's random device).
    static QList<int> shuffled(int count);
    // The audio files directly in each existing folder and in its immediate
    // subfolders, as absolute paths. Blocks on the file system.
    static QStringList favouriteFiles(const QStringList &folders);

private:
    QList<PlaylistEntry> m_entries;
    int m_index = 0;
    int m_repeatMode = 0;
    int m_shuffleMode = 0;
    QList<int> m_shuffleOrder;
    int m_shufflePos = 0;
};
