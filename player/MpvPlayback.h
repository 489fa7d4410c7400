#pragma once

#include "player/FilterChain.h"
#include "player/ITrackPlanner.h"
#include "player/TrackPlan.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <atomic>
#include <initializer_list>
#include <memory>

struct mpv_handle;
class MpvGaplessChain;
class QThread;

// How mpv is driven: one libmpv handle with its options, the event thread
// that waits for mpv's events, the filter chain and output rate a plan asks
// for, loading, pausing, seeking and following each file to its end. Files
// that can follow on the open output are appended to mpv's own playlist
// ahead of time (MpvGaplessChain), so that mpv joins them without a gap.
//
// Every way mpv ends a file reaches the owner as exactly one signal: ended()
// (played to its end), unplayable() (opened and never played, or refused) or
// outputFailed() (no audio output at all).
//
// Owned by the Player. Every operation runs on the GUI thread and blocks only
// for libmpv's own calls (which return at once); play() reads nothing itself.
// The event thread only waits, stores the live bitrate and queues work onto
// the GUI thread. Without a handle (init failed) every call does nothing and
// every query returns 0 or empty.
class MpvPlayback : public QObject {
    Q_OBJECT
public:
    explicit MpvPlayback(ITrackPlanner *planner, QObject *parent = nullptr);
    ~MpvPlayback() override;
    MpvPlayback(const MpvPlayback &) = delete;
    MpvPlayback &operator=(const MpvPlayback &) = delete;

    // Options applied after the built-in table, before mpv starts; before init.
    void setExtraOptions(const QList<QPair<QByteArray, QByteArray>> &options);
    // The handle with its options, observed properties and event thread.
    // False (and no handle) when mpv cannot be set up.
    bool create();
    bool initialize();
    mpv_handle *handle() const { return m_mpv; }

    // Loads the plan's track in place of whatever mpv plays, with the plan's
    // chain and output rate, unpaused, from `startSeconds` (its beginning when
    // 0 or less).
    void play(const TrackPlan &plan, double startSeconds);
    // mpv stops and forgets its playlist (stop), or only stops (the native
    // engine takes over: "stop" alone, as before every native start).
    void stop();
    void halt();
    void pause();
    // Goes on after pause(). False when the file had been played out just
    // before the pause: the caller follows that end instead.
    bool resume();
    // The file heard; a boundary about to be heard is taken first.
    void seek(double seconds);
    void setVolume(int volume);
    // Reopens mpv's audio output (a new default device).
    void reloadOutput();
    bool isActive() const { return m_state != State::Idle; }

    // The plan of the track heard now (the one shown while a gapless boundary
    // is pending), and the plan mpv was last loaded with.
    TrackPlan planInForce() const;
    // Sends the plan's chain, format and output rate (also without a file).
    void applyChain(const TrackPlan &plan);
    bool chainDiffers(const TrackPlan &plan) const;
    // Where the track heard stands, and its length (0 when idle).
    double position() const;
    double duration() const;
    int liveBitrate() const { return m_liveBitrate.load(std::memory_order_relaxed); }

    // What follows changed (see MpvGaplessChain::replan): what was appended
    // is dropped and planned again.
    void replan(FollowingChange change);
    // The settings changed without a reload (`wanted`: the current track's
    // plan under them): re-plans what was appended under other settings.
    void soundChanged(const TrackPlan &wanted);
    // Every gapless boundary about to be heard is taken now (before a reload).
    void settleBoundaries();

    void command(std::initializer_list<const char *> args);
    QString propertyString(const char *name) const;
    double doubleProperty(const char *name) const;
    void setDouble(const char *name, double value);
    void setFlag(const char *name, bool value);

signals:
    // mpv began to play (a file's start, a seek's landing). Not after a pause.
    void playbackBegan();
    // A gapless boundary reached the listener: the track of `plan` is heard.
    // `announce` false: the track is only moved to (a failure is said for it).
    void trackHeard(const TrackPlan &plan, bool announce);
    void ended();
    void unplayable(const QString &path, const QString &why);
    void outputFailed();

private:
    friend class MpvGaplessChain;
    enum class State { Idle, Playing, Paused };

    void eventLoop();
    void onEndOfFile(qint64 entryId);
    void followEnd(qint64 entryId);
    void onLoadFailed(qint64 entryId, int error);
    void onDecodeErrors(qint64 entryId);
    void checkStall();
    void onPrefetchTick();
    // loadfile with `flags` ("replace", "append-play"): the entry's file, or
    // a cue track's span of it, from `startSeconds` into the track.
    void load(const PlaylistEntry &entry, const char *flags, double startSeconds);
    qint64 currentEntryId() const;

    ITrackPlanner *m_planner;
    mpv_handle *m_mpv = nullptr;
    QList<QPair<QByteArray, QByteArray>> m_extraOptions;
    std::atomic<bool> m_eventsQuit{false};
    QThread *m_eventThread = nullptr;
    std::atomic<int> m_liveBitrate{0};

    State m_state = State::Idle;
    TrackPlan m_plan;                  // what mpv was loaded with last
    FilterChain m_appliedChain;        // what mpv was last told
    bool m_hasAppliedChain = false;
    qint64 m_entryId = -1;             // mpv's playlist entry of the file decoded
    qint64 m_startedEntryId = -1;      // the last entry whose playback began
    // The entry whose end came while paused (mpv had played it out just
    // before the pause): resume goes on from that end.
    qint64 m_endedWhilePaused = -1;
    qint64 m_failingEntryId = -1;      // the entry whose decoder reported errors before it played
    QTimer m_stallCheck;               // while it has not played: does mpv wait for ever?
    bool m_prefetched = false;
    QTimer m_prefetchTimer;
    std::unique_ptr<MpvGaplessChain> m_chain;
};
