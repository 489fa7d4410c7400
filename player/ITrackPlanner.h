#pragma once

#include "player/TrackPlan.h"

// What changed about the tracks that follow the one playing: the repeat
// rule, the shuffle order, or the whole playlist (a favourites shuffle: the
// track playing is no part of the new one).
enum class FollowingChange { Rules, Order, Playlist };

// What a playback driver asks its coordinator while it plays, so that it can
// line up the following track without knowing the playlist or the listener's
// settings.
//
// Implemented by the Player. Called on the GUI thread only, never with a lock
// of the caller held; neither call blocks or changes anything.
class ITrackPlanner {
public:
    virtual ~ITrackPlanner() = default;

    // The track that follows `place` in play order, as next would go from
    // there; invalid when nothing follows.
    virtual QueuedTrack trackAfter(const QueuePlace &place) const = 0;
    // The plan for a track that will start by itself after the one playing
    // (a gapless successor), once its source is known.
    virtual TrackPlan planFollowing(const QueuedTrack &track, TrackPlan::Engine engine,
                                    const SourceFacts &facts) const = 0;
    // The last track reported heard is still being announced: the next
    // report waits, so that every track is shown in turn.
    virtual bool announcementPending() const = 0;
};
