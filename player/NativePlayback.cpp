#include "player/NativePlayback.h"

#include "engine/FrameSpan.h"
#include "engine/PcmDualEngine.h"
#include "engine/PcmLevelTap.h"
#include "engine/PcmOutputPump.h"
#include "engine/dsp/NativeDsp.h"
#include "engine/output/PcmDeviceFactory.h"
#include "engine/output/PcmDeviceOutput.h"
#include "library/AudioExtensions.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QThread>

#include <ctime>

namespace {

// Milliseconds since boot, the tick count of the [Gapless] lines.
qint64 tickCount()
{
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The frames of the file a playlist entry plays: all of them, or a cue
// track's span (to the file's real end for the last track of a file).
FrameSpan spanOf(const PlaylistEntry &e)
{
    if (!e.hasRange)
        return {};
    const bool toTheEnd = e.endsWithFile || e.endFrame == PlaylistEntry::kUnknownEnd;
    return FrameSpan{uint64_t(e.startFrame), toTheEnd ? 0 : uint64_t(e.endFrame)};
}

double seconds(uint64_t frames, uint32_t rate)
{
    return rate == 0 ? 0.0 : double(frames) / rate;
}

constexpr int kShortTickMs = 100;
// A rate no device runs at: what the engine's rule gives a track that cannot
// share the stream.
constexpr uint32_t kNoRate = 0xFFFFFFFFu;
constexpr int kLongTickMs = 1000;

} // namespace

struct NativePlayback::State {
    // A track handed to the engine back to back with the one before it: where
    // it begins in the output stream (frames since the last start or seek)
    // and where in the track that is (the seek target for the first entry).
    struct ChainEntry {
        TrackPlan plan;
        double durationSec = 0;
        uint64_t startFrame = 0;
        double startPos = 0;
    };
    // A track waiting in the engine's queue, known by the engine's token.
    struct Planned {
        TrackPlan plan;
        double durationSec = 0;
    };

    // Armed tracks at most, however short they are.
    static constexpr int kMaxQueued = 64;

    // Declared so that the pump goes first, then the output, then the engine.
    NativeDsp dsp;
    PcmDualEngine engine;
    PcmDeviceOutput backend;
    std::unique_ptr<PcmOutputPump> pump;

    TrackPlan inForce;           // what the last open set the device up for
    quint64 lastSeenSwapCount = 0;
    bool eofFired = false;
    double duration = 0;         // of the track shown
    uint32_t currentOutputSr = 0;
    QList<ChainEntry> chain;
    int shown = 0;               // the chain entry reported heard last
    QHash<quint64, Planned> planned;
    quint64 lastPlannedToken = 0;  // the track queued last, while it waits
    QueuePlace cursor;           // the last track planned: planning goes on after it
    QString blockedPath;         // cannot follow gaplessly; not tried again until the next start
    // Device and format pairs the device refused (code 2) four times over:
    // not asked again while the program runs, so later tracks in that format
    // go straight to mpv instead of four opens and their sleeps on this thread.
    QSet<QString> refusedFormats;
    uint64_t streamBase = 0;     // the backend's played frames at the last start or seek
    int tickCounter = 0;
    // When the end of the stream was first seen with the ring empty; the
    // device ring then gets its own length to play out.
    QElapsedTimer playOutClock;

    // Output frames of this stream the device has sounded.
    uint64_t heardFrames() const
    {
        const uint64_t heard = backend.heardFrames();
        return heard > streamBase ? heard - streamBase : 0;
    }

    // The chain entry being heard.
    int heardEntry() const
    {
        const uint64_t heard = heardFrames();
        int pick = 0;
        for (int i = 1; i < chain.size(); ++i)
            if (chain[i].startFrame <= heard)
                pick = i;
        return pick;
    }

    double positionIn(int entry) const
    {
        const ChainEntry &c = chain[entry];
        const uint64_t heard = heardFrames();
        const double into = heard > c.startFrame ? seconds(heard - c.startFrame, currentOutputSr) : 0.0;
        return qBound(0.0, c.startPos + into, c.durationSec);
    }

    void applySwitches(const TrackPlan &p, bool chainOn)
    {
        dsp.setMidDensity(chainOn);
        dsp.setCrossfeedHp1(p.sound.hp1);
        dsp.setCrossfeedHp2(p.sound.hp2);
        dsp.setEffectMode(p.effectMode());
        dsp.setLoudness(p.loudness());
    }

    void closeAll()
    {
        pump.reset();
        backend.stop();
        backend.close();
        engine.stop();
        engine.close();
    }

    // Keeps the engine's queue filled ahead of the decode position: at least
    // the ring's length plus two seconds of armed audio, so that even a run
    // of very short tracks cannot reach a true end between two ticks (at most
    // a second apart). Planning stops at a track whose plan would need the
    // device reopened (another rate or processing), a lossy file or one that
    // does not open; its boundary then ends as a true end and next reopens.
    void topUp(ITrackPlanner &planner)
    {
        if (currentOutputSr == 0 || chain.isEmpty())
            return;
        const double lookahead = seconds(engine.ringFrames(), currentOutputSr) + 2.0;
        while (int(engine.queuedCount()) < kMaxQueued
               && seconds(engine.queuedOutputFrames(), currentOutputSr) < lookahead) {
            const QueuedTrack next = planner.trackAfter(cursor);
            if (!next.valid())
                return;
            const QString ext = AudioExtensions::suffixOf(next.entry.path);
            if (!AudioExtensions::lossless().contains(ext) || next.entry.path == blockedPath)
                return;
            const TrackPlan before = lastPlannedToken != 0 && planned.contains(lastPlannedToken)
                ? planned.value(lastPlannedToken).plan
                : chain.last().plan;
            TrackPlan plan;
            const auto rule = [&](uint32_t nativeRate) {
                plan = planner.planFollowing(next, TrackPlan::Engine::Native,
                                             SourceFacts{int(nativeRate), 2, 0, 0});
                // A plan that needs other processing cannot share the stream
                // whatever its rate.
                plan.source.channels = 2;
                return plan.followsGaplesslyAfter(before) ? uint32_t(plan.outputRate) : kNoRate;
            };
            const PcmDualEngine::NextTrackInfo info = engine.queueNext(next.entry.path, ext, rule, spanOf(next.entry));
            if (!info.ok) {
                blockedPath = next.entry.path;
                return;
            }
            if (!info.queued) {
                qDebug() << "[Gapless] t=" << tickCount() << "CANCEL: nextTargetRate=" << plan.outputRate
                         << "currentOutputSr=" << currentOutputSr << "nextNativeRate=" << info.nativeRate
                         << "path=" << next.entry.path;
                blockedPath = next.entry.path;
                return;
            }
            qDebug() << "[Gapless] t=" << tickCount() << "ARMED: nextTargetRate=" << info.targetRate
                     << "nextNativeRate=" << info.nativeRate << "totalFrames=" << info.totalFrames
                     << "path=" << next.entry.path;
            plan.source.bits = int(info.bits);
            plan.source.seconds = seconds(info.totalFrames, info.nativeRate);
            planned.insert(info.token, Planned{plan, plan.source.seconds});
            lastPlannedToken = info.token;
            cursor = next.place;
        }
    }

    void forgetPlanned()
    {
        planned.clear();
        lastPlannedToken = 0;
        blockedPath.clear();
    }

    void onSwap(const PcmDualEngine::SwapInfo &info, double curPos, double curDur)
    {
        qDebug() << "[Gapless] t=" << tickCount() << "TRANSITION DETECTED: count=" << info.sequence
                 << "backlogFrames=" << info.backlogFrames << "nextNativeRate=" << info.nativeRate
                 << "curPos=" << curPos << "curDur=" << curDur;
        const Planned next = planned.take(info.token);
        if (info.token == lastPlannedToken)
            lastPlannedToken = 0;
        const double dur = seconds(info.totalFrames, info.nativeRate);
        chain.append(ChainEntry{next.plan, dur, info.startFrame, 0.0});
        qDebug() << "[Gapless] t=" << tickCount() << "CHAIN APPEND: newIndex=" << next.plan.track.place.index
                 << "durationSec=" << dur << "chainLen=" << chain.size();
    }

    // How long the tick may sleep before it has something to do. A boundary
    // already handed over is met when the device begins to sound it (a little
    // after: the heard count moves once per device wake-up). Otherwise the
    // tick comes well before the decode thread's lead runs out: a track it
    // hands over right after this tick is heard no sooner than what waits in
    // the PCM ring now, so the next tick still sees the hand-over in time to
    // meet its boundary. Never more than a second apart (planning, the end of
    // the queue), never less than 20 ms.
    int msUntilDuty(const ITrackPlanner &planner) const
    {
        if (currentOutputSr == 0)
            return kLongTickMs;
        if (engine.eofReached() || heardEntry() > shown || planner.announcementPending())
            return kShortTickMs;  // play-out or a report under way
        if (shown + 1 < chain.size()) {
            const uint64_t heard = heardFrames();
            const uint64_t start = chain[shown + 1].startFrame;
            const double dueMs = start > heard ? seconds(start - heard, currentOutputSr) * 1000.0 : 0.0;
            return int(qBound(20.0, dueMs + 5.0, double(kLongTickMs)));
        }
        const uint32_t channels = engine.channels();
        const double leadMs = engine.ring() && channels
            ? seconds(engine.ring()->available() / channels, currentOutputSr) * 1000.0
            : 0.0;
        return int(qBound(double(kShortTickMs), leadMs - 250.0, double(kLongTickMs)));
    }

    // Render thread: the output reports trouble. Only a lost device matters;
    // it is handed to the GUI thread.
    static void onBackendEvent(int32_t code, void *opaque)
    {
        if (code != 6)
            return;
        auto *self = static_cast<NativePlayback *>(opaque);
        QMetaObject::invokeMethod(self, [self] { self->onBackendLost(); }, Qt::QueuedConnection);
    }
};

NativePlayback::NativePlayback(ITrackPlanner *planner, PcmLevelTap *levelTap, QObject *parent)
    : QObject(parent), m_planner(planner), m_levelTap(levelTap), m_s(std::make_unique<State>())
{
    m_s->backend.setEventCallback(&State::onBackendEvent, this);
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &NativePlayback::onTick);
}

NativePlayback::~NativePlayback()
{
    m_s->closeAll();
}

bool NativePlayback::play(const QueuedTrack &track, const PlanMaker &planFor, double startSeconds)
{
    State &s = *m_s;
    stop();
    const QString ext = AudioExtensions::suffixOf(track.entry.path);
    if (!s.engine.open(track.entry.path, ext, spanOf(track.entry)))
        return false;
    TrackPlan plan = planFor(SourceFacts{int(s.engine.nativeRate()), int(s.engine.channels()),
                                         int(s.engine.bitsPerSample()),
                                         seconds(s.engine.totalFrames(), s.engine.nativeRate())});
    plan.engine = TrackPlan::Engine::Native;
    s.engine.setOutputRate(uint32_t(plan.outputRate));
    const OutputFormat request{s.engine.outputRate(), uint16_t(s.engine.channels()), 2};
    const QString formatKey = QStringLiteral("%1|%2|%3|%4")
                                  .arg(PcmDeviceFactory::currentSelection())
                                  .arg(request.sampleRate).arg(request.channels).arg(request.sampleFormat);
    if (s.refusedFormats.contains(formatKey)) {
        s.engine.close();
        return false;
    }
    // A device that is there but busy or slow to set up gets four tries, 50 ms
    // apart; one that does not exist (code 1) is not waited for on this thread.
    int32_t code = -1;
    for (int attempt = 0; attempt < 4 && code != 0 && code != 1; ++attempt) {
        if (attempt > 0) {
            s.backend.close();
            QThread::msleep(50);
        }
        code = s.backend.open(request);
    }
    if (code != 0) {
        qDebug().noquote() << "[Player] native output refused" << request.sampleRate << "Hz, code" << code
                           << "on" << s.backend.name();
        if (code == 2)
            s.refusedFormats.insert(formatKey);
        s.backend.close();
        s.engine.close();
        return false;
    }
    s.engine.attachBackend(&s.backend);
    s.dsp.configure(request.sampleRate);
    s.applySwitches(plan, plan.sound.chainOn);
    s.pump = std::make_unique<PcmOutputPump>(s.engine.ring(), &s.backend);
    NativeDsp *dsp = &s.dsp;
    s.pump->setSampleCallback([dsp](float *x, size_t frames) { dsp->process(x, frames); });
    s.pump->setDspBypass(plan.sound.dspOff);
    PcmDualEngine *engine = &s.engine;
    s.pump->setDrainCallback([engine] { return engine->eofReached(); });
    s.pump->setLevelTap(m_levelTap);
    s.currentOutputSr = request.sampleRate;
    plan.outputRate = int(request.sampleRate);
    s.inForce = plan;
    // What is shown is read before decoding starts: a swap changes the
    // engine's current lane at once for a very short track.
    s.duration = plan.source.seconds;
    const double start = startSeconds > 0.1 ? qBound(0.0, startSeconds, s.duration) : 0.0;
    if (start > 0)
        s.engine.seek(start);
    s.chain.clear();
    s.chain.append(State::ChainEntry{plan, s.duration, 0, start});
    s.shown = 0;
    s.streamBase = 0;
    s.eofFired = false;
    s.playOutClock.invalidate();
    // The following tracks are armed before decoding starts: a track shorter
    // than the ring would otherwise be decoded to its end (a true end) before
    // anyone could arm its successor.
    s.forgetPlanned();
    s.cursor = track.place;
    s.topUp(*m_planner);
    s.lastSeenSwapCount = s.engine.swapCount();
    // The device first: a device that will not start leaves nothing running.
    if (s.backend.start() != 0) {
        qDebug().noquote() << "[Player] native output would not start on" << s.backend.name();
        s.closeAll();
        return false;
    }
    s.engine.start();
    s.pump->start();
    m_active = true;
    m_paused = false;
    qDebug() << "[Gapless] t=" << tickCount() << "PLAY START: index=" << track.place.index
             << "file=" << track.entry.path << "duration=" << s.duration << "outputSr=" << s.currentOutputSr;
    tickSoon();
    return true;
}

void NativePlayback::stop()
{
    m_tick.stop();
    m_active = false;
    m_paused = false;
    m_s->closeAll();
}

void NativePlayback::pause()
{
    if (!m_active || m_paused)
        return;
    follow();
    m_s->engine.stop();
    // A pause keeps what waits in the device ring: the resume goes on with
    // the first frame not yet heard. The pump stays and waits inside write.
    m_s->backend.pause();
    m_paused = true;
    m_tick.stop();
}

bool NativePlayback::resume()
{
    if (!m_active || !m_paused)
        return m_active;
    if (m_s->backend.start() != 0) {
        qDebug().noquote() << "[Player] native output would not start again on" << m_s->backend.name();
        stop();
        return false;
    }
    m_s->engine.start();
    m_paused = false;
    tickSoon();
    return true;
}

bool NativePlayback::seek(double target)
{
    State &s = *m_s;
    if (!m_active)
        return false;
    // No swap may happen while the chain is looked at: the decode thread
    // stands still, and what it did before is taken in.
    const bool wasPaused = m_paused;
    s.engine.stop();
    takeSwaps();
    reportHeard();
    if (s.shown + 1 < s.chain.size()) {
        // The engine already decodes a later entry of the chain (perhaps the
        // same file again under repeat one) while this one is still heard:
        // seeking must act on the track the listener sees.
        const State::ChainEntry shown = s.chain.value(s.shown);
        const TrackPlan plan = shown.plan;
        const bool ok = play(plan.track, [plan](const SourceFacts &facts) {
            TrackPlan p = plan;
            p.source = facts;
            return p;
        }, target);
        if (!ok) {
            qDebug().noquote() << "[Player] シーク: 再オープンできません → next():" << plan.track.entry.path;
            return false;
        }
        if (wasPaused)
            pause();
        return true;
    }
    const State::ChainEntry shown = s.chain.value(s.shown);
    const double clamped = qBound(0.0, target, s.duration);
    // The pump steps aside while the rings are emptied, so that neither a
    // block it already holds nor what waits in the device ring plays after
    // the seek.
    const bool pumpRan = s.pump && s.pump->isRunning();
    if (s.pump)
        s.pump->stop();
    s.engine.seek(clamped);  // starts decoding again unless paused
    if (!wasPaused)
        s.engine.start();
    s.backend.flush();
    s.streamBase = s.backend.playedFrames();
    if (pumpRan)
        s.pump->start();
    s.eofFired = false;
    s.playOutClock.invalidate();
    s.chain.clear();
    s.chain.append(State::ChainEntry{shown.plan, s.duration, 0, clamped});
    s.shown = 0;
    // What was armed still follows the track (the queue is kept), but it
    // was counted from the old place.
    if (!wasPaused)
        tickSoon();  // the end of the track may now be near
    return true;
}

TrackPlan NativePlayback::planInForce() const
{
    const State &s = *m_s;
    if (s.chain.isEmpty())
        return s.inForce;
    return s.chain.value(qMin(s.shown, int(s.chain.size()) - 1)).plan;
}

double NativePlayback::position() const
{
    const State &s = *m_s;
    if (!m_active || s.chain.isEmpty())
        return 0.0;
    return s.positionIn(qMin(s.shown, int(s.chain.size()) - 1));
}

double NativePlayback::duration() const
{
    return m_active ? m_s->duration : 0.0;
}

int NativePlayback::outputRate() const
{
    return m_active ? int(m_s->inForce.outputRate) : 0;
}

bool NativePlayback::loudnessOn() const
{
    return m_active && m_s->dsp.loudness();
}

void NativePlayback::setSwitches(const TrackPlan &plan)
{
    m_s->applySwitches(plan, plan.sound.chainOn);
}

void NativePlayback::setChainEnabled(bool on)
{
    m_s->dsp.setMidDensity(on);
}

void NativePlayback::replan(FollowingChange change)
{
    State &s = *m_s;
    if (!m_active)
        return;
    // What the decode thread swapped in before the queue is dropped is
    // taken in, before and after: from then on nothing more can swap.
    takeSwaps();
    s.engine.cancelNext();
    takeSwaps();
    s.forgetPlanned();
    if (s.chain.isEmpty())
        return;
    QueuePlace from = s.chain.last().plan.track.place;
    if (change == FollowingChange::Playlist)
        return;  // the track decoding belongs to no playlist now: it ends by itself
    if (change == FollowingChange::Order) {
        for (State::ChainEntry &c : s.chain)
            c.plan.track.place.shufflePos = -1;
        from.shufflePos = -1;  // goes on from the order's current place
    }
    s.cursor = from;
    s.topUp(*m_planner);
    tickSoon();
}

void NativePlayback::tickSoon()
{
    if (m_active && !m_paused)
        m_tick.start(kShortTickMs);
}

void NativePlayback::onTick()
{
    if (!m_active || m_paused)
        return;
    follow();
    checkEnd();
    if (m_active && !m_paused && !m_tick.isActive())
        m_tick.start(m_s->msUntilDuty(*m_planner));
}

void NativePlayback::follow()
{
    State &s = *m_s;
    if (!m_active)
        return;
    if (!m_paused && ++s.tickCounter % 5 == 0)
        qDebug() << "[Gapless] t=" << tickCount() << "POS TICK: pos=" << position() << "dur=" << duration()
                 << "index=" << planInForce().track.place.index
                 << "engineIndex=" << (s.chain.isEmpty() ? -1 : s.chain.last().plan.track.place.index);
    takeSwaps();
    s.topUp(*m_planner);
    reportHeard();
}

void NativePlayback::takeSwaps()
{
    State &s = *m_s;
    if (s.engine.swapCount() != s.lastSeenSwapCount) {
        // Every swap since the last look, in order: a run of short tracks can
        // pass several boundaries at once. What was taken in is counted by
        // the log's own sequence numbers: the decode thread may add a swap
        // while this runs, and it is taken in next time.
        for (const PcmDualEngine::SwapInfo &info : s.engine.swapsAfter(s.lastSeenSwapCount)) {
            s.onSwap(info, position(), duration());
            s.lastSeenSwapCount = info.sequence;
        }
    }
}

void NativePlayback::reportHeard()
{
    State &s = *m_s;
    // The device has begun to sound the next entry: it is reported once the
    // announcement before it is out, one a look, so that every track is shown
    // in turn even when several were heard since the last look.
    if (s.chain.isEmpty() || s.heardEntry() <= s.shown || m_planner->announcementPending())
        return;
    ++s.shown;
    const State::ChainEntry &c = s.chain[s.shown];
    qDebug() << "[Gapless] t=" << tickCount() << "UI CATCHUP (poll-driven): oldIndex="
             << s.chain[s.shown - 1].plan.track.place.index << "newIndex=" << c.plan.track.place.index
             << "posInTrack=" << s.positionIn(s.shown) << "durationSec=" << c.durationSec;
    s.duration = c.durationSec;
    s.eofFired = false;
    emit trackHeard(c.plan, true);
}

// The end of playback turned into ended(). Beyond the plain rule (the engine
// ended and its ring is empty) it waits until the pump holds nothing and the
// device ring has played out, bounded by that ring's length, so that what
// follows does not cut the last periods of the track.
void NativePlayback::checkEnd()
{
    State &s = *m_s;
    if (!m_active || m_paused || s.eofFired)
        return;
    if (!s.engine.eofReached() || !s.engine.ring() || !s.engine.ring()->isEmpty()) {
        s.playOutClock.invalidate();
        return;
    }
    if (!s.playOutClock.isValid())
        s.playOutClock.start();
    const bool pumpIdle = !s.pump || s.pump->isIdle();
    const qint64 ringMs = s.backend.format().sampleRate == 0
        ? 0
        : qint64(s.backend.bufferFrameCount()) * PcmDeviceOutput::kRingPeriods * 1000 / s.backend.format().sampleRate;
    const bool bounded = s.playOutClock.elapsed() > ringMs + 500;
    if (!bounded && !(pumpIdle && s.backend.playedOut()))
        return;
    // Every track of the chain has been reported before the end is followed.
    if (!bounded && s.shown + 1 < s.chain.size())
        return;
    s.eofFired = true;
    qDebug() << "[Gapless] FALLBACK REOPEN PATH: checkNewEngineEof fired next() (gapless was NOT consumed for "
                "this boundary)";
    QTimer::singleShot(0, this, [this] {
        // What the listener did in between wins: after a stop or another
        // track there is no end to follow; a pause keeps it for the resume
        // (the next tick after it finds the end again).
        if (!m_active || !m_s->eofFired)
            return;
        if (m_paused) {
            m_s->eofFired = false;
            return;
        }
        qDebug() << "[Player] 新エンジンEOF → next()";
        emit ended();
    });
}

void NativePlayback::onBackendLost()
{
    if (!m_active)
        return;
    qDebug().noquote() << "[Player] 出力デバイスが失われました → 停止:" << m_s->backend.name();
    emit outputLost();
}
