#pragma once

#include "player/ITrackPlanner.h"
#include "player/TrackPlan.h"

#include <QList>
#include <QObject>
#include <QTimer>

class MpvPlayback;

// mpv's side of gapless playback. While a track plays on mpv, the track that
// next would choose is appended to mpv's own playlist when its plan follows
// the playing one's without any change to what the output gets (the same
// stream rate and channels, the same filter chain); mpv then joins the two
// decoders with its audio output kept open. Anything else is left to the end
// of the file, where the Player reloads as for any new track. Lossless files
// are offered to the native engine first and so never appended, except the
// next cue track of the image mpv plays (the native engine declined it).
//
// mpv begins an appended file as soon as the one before it is decoded, while
// that one's last fraction of a second still waits in the output buffer; the
// new file's "audio-pts" is negative until then. The boundary is reported
// (MpvPlayback::trackHeard) when that position reaches zero: the window and
// the remote follow what is heard, not what is decoded.
//
// Owned by MpvPlayback (no QObject parent), which it drives through the handle. GUI thread only;
// the stream shape of a candidate is read on the global thread pool.
class MpvGaplessChain : public QObject {
    Q_OBJECT
public:
    explicit MpvGaplessChain(MpvPlayback &mpv);

    // A file was loaded in place of everything (mpv's entry `entryId`): it is
    // what mpv decodes, and nothing is appended behind it.
    void loaded(qint64 entryId, const TrackPlan &plan);
    // mpv was stopped: nothing is decoded or appended any more.
    void reset();
    // Lines up what follows the last track lined up, up to a few ahead.
    void plan();
    // What follows changed: drops what was appended (unless mpv has already begun it) and plans
    // again under the new rules.
    void replan(FollowingChange change);
    // A sound setting changed without a reload: re-plans when what was
    // appended was planned under other settings.
    void soundChanged(const TrackPlan &wanted);

    void onStartFile(qint64 entryId);
    // The end of file `entryId`: true when it needs nothing more (a file
    // already left, or mpv goes on to the appended one).
    bool takesEnd(qint64 entryId);
    // A failure of `entryId`: when it is the appended or pending entry, its
    // track is reported heard first so that the failure is said for it.
    void settle(qint64 entryId);
    // Seek and reload act on the file mpv plays: every pending boundary is
    // taken at once, the last one announced.
    void followAll();

    bool boundaryPending() const { return !m_pending.isEmpty(); }
    // The plan of the track heard (a pending boundary's predecessor).
    const TrackPlan &shownPlan() const { return m_pending.isEmpty() ? m_decoding.plan : m_shown.plan; }
    double shownPosition() const;
    double plainPosition() const;
    double shownDuration() const { return m_shownDuration; }
    void seekedTo(double seconds);
    // mpv told the decoding file's length.
    void setDecodingDuration(double seconds);

private:
    // One entry of mpv's playlist, known by mpv's entry id.
    struct Entry {
        qint64 id = -1;
        TrackPlan plan;
        double duration = 0;  // seconds; from mpv once it plays, else from the tags
        bool valid() const { return id >= 0; }
    };
    // Entries appended ahead at most: enough that a run of short tracks (or
    // an output faster than real time) never finds mpv's playlist empty.
    static constexpr int kMaxAppended = 3;

    void append(const QueuedTrack &next, const SourceFacts &facts);
    bool dropAppended();
    void checkBoundary();
    void followBoundary(bool announce);

    MpvPlayback &m_mpv;
    Entry m_decoding;           // the file mpv is on now
    Entry m_shown;              // the track heard while a boundary is pending
    QList<Entry> m_appended;    // waiting behind it in mpv's playlist, in order
    // Begun by mpv, not heard yet. More than one only when files shorter than
    // the output buffer follow each other (or the output runs faster than
    // real time).
    QList<Entry> m_pending;
    bool m_decodingEnded = false;  // mpv finished the last pending file: all of it is heard by now
    bool m_planning = false;       // a plan's stream read is under way
    double m_shownDuration = 0;    // length of the track shown while a boundary is pending
    // The last position reported: while mpv opens the next file it has no
    // position at all for a moment.
    mutable double m_lastShownPosition = 0;
    bool m_endLeftToMpv = false;   // the decoding file ended with an entry appended
    int m_generation = 0;          // a plan under way is void once this moves on
    TrackPlan m_plannedUnder;      // the plan in force when the appended entries were chosen
    QTimer m_boundaryTimer;        // single shot: look again for the audible boundary
};
