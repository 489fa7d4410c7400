#pragma once

#include "player/ITrackPlanner.h"
#include "player/TrackPlan.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class PcmLevelTap;

// How the native engine is followed: it opens a lossless track's decoder,
// takes the plan made from what the decoder says, opens the device at the
// plan's rate and starts decoding; it keeps the engine's queue filled with
// the tracks that follow while their plans join without a reopen (the same
// device rate and processing), follows each gapless swap, reports a track
// when the device begins to sound it, turns the true end of the stream into
// ended() and a lost device into outputLost().
//
// Every act of the owner (seek, pause, a change of what follows) first takes
// in the swaps the decode thread has made since the last look, so that it
// acts on the track being heard, never on one that is only decoded.
//
// Owned by the Player, with the engine, the processing and the output for the
// Player's whole life. GUI thread only; play() and resume() block while the
// decoder and the device open (a device that refuses a format is tried four
// times, 50 ms apart). The render and decode threads only set atomics and
// queue work back here.
class NativePlayback : public QObject {
    Q_OBJECT
public:
    // Makes the plan of the track being opened once its source is known.
    using PlanMaker = std::function<TrackPlan(const SourceFacts &facts)>;

    NativePlayback(ITrackPlanner *planner, PcmLevelTap *levelTap, QObject *parent = nullptr);
    ~NativePlayback() override;
    NativePlayback(const NativePlayback &) = delete;
    NativePlayback &operator=(const NativePlayback &) = delete;

    // Plays `track` from `startSeconds` (clamped to the track) under the plan
    // `planFor` makes. False leaves nothing running: the decoder refused the
    // file, or the device the plan's format (a format refused four times is
    // not asked for again while the program runs), or it would not start.
    bool play(const QueuedTrack &track, const PlanMaker &planFor, double startSeconds = 0);
    void stop();
    // Stops decoding and the device where they are; what the device held is
    // heard first after resume().
    void pause();
    // False when the device would not start again (it went away during the
    // pause): nothing runs then.
    bool resume();
    // Moves the track heard to `seconds` (clamped to it). False when that
    // track had to be reopened and could not be: nothing runs then.
    bool seek(double seconds);
    bool isActive() const { return m_active; }

    // The plan of the track heard, where it stands and its length.
    TrackPlan planInForce() const;
    double position() const;
    double duration() const;
    // The rate the device runs at now, 0 when nothing plays.
    int outputRate() const;
    bool loudnessOn() const;

    // The processing's switches for what plays now (they take effect from the
    // next block; a change of rate or of the processing's shape needs a
    // reopen, which is the owner's to decide).
    void setSwitches(const TrackPlan &plan);
    void setChainEnabled(bool on);
    // What follows changed: the armed tracks are dropped and planned again.
    void replan(FollowingChange change);

signals:
    // The device began to sound the track of `plan` (a gapless successor).
    void trackHeard(const TrackPlan &plan, bool announce);
    // The last track lined up has been played out.
    void ended();
    // The device went away while playing.
    void outputLost();

private:
    struct State;
    void onTick();
    void tickSoon();
    // One look at the engine: the swaps since the last look, the queue topped
    // up, the track heard reported.
    void follow();
    void takeSwaps();
    void reportHeard();
    void checkEnd();
    void onBackendLost();

    ITrackPlanner *m_planner;
    PcmLevelTap *m_levelTap;
    std::unique_ptr<State> m_s;
    bool m_active = false;
    bool m_paused = false;
    QTimer m_tick;
};
