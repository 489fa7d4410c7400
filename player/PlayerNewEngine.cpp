// The Player's side of the native engine: starting a file on it, arming the
// following track for a gapless swap, following swaps with the index and the
// display, the end of playback, and the native branches of pause, resume, seek,
// position and duration. Everything here runs on the GUI thread; playIndex
// calls in with the playlist mutex held, so nothing reached from there locks it.
#include "player/Player.h"

#include "engine/dsp/NativeDsp.h"
#include "engine/PcmDualEngine.h"
#include "engine/PcmOutputPump.h"
#include "engine/output/PcmDeviceFactory.h"
#include "engine/output/PcmDeviceOutput.h"
#include "library/AudioExtensions.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <ctime>

namespace {

// Milliseconds since boot, the tick count of the [Gapless] lines.
qint64 tickCount()
{
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Warms the page cache for the file that comes next; shares nothing.
void prefetchFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray block(65536, Qt::Uninitialized);
    while (f.read(block.data(), block.size()) > 0) {
    }
}

} // namespace

struct Player::NewEngine {
    // A track handed to the engine back to back with the one before it: where
    // it begins in the output stream (frames since the last start or seek) and
    // where in the track that is (the seek target for the first entry).
    struct ChainEntry {
        int index = -1;
        int shufflePos = -1;
        double durationSec = 0;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
        uint64_t startFrame = 0;
        double startPos = 0;
    };
    // A track waiting in the engine's queue, known by the engine's token.
    struct Planned {
        int index = -1;
        int shufflePos = -1;
        double durationSec = 0;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
    };
    struct Cursor {
        int index = -1;
        int shufflePos = -1;
    };

    // Armed tracks at most, however short they are.
    static constexpr int kMaxQueued = 64;

    // Declared so that the pump goes first, then the output, then the engine.
    NativeDsp dsp;
    PcmDualEngine engine;
    PcmDeviceOutput backend;
    std::unique_ptr<PcmOutputPump> pump;

    // What the device gets now, as set up by the last open or reopen: the one
    // thing "would this change reopen?" is asked against.
    struct InForce {
        uint32_t outputRate = 0;
        bool dspOff = false;
        bool hp1 = false;
        bool hp2 = false;
        QString effect;
        bool loudness = false;
    };
    InForce inForce;

    bool preArmed = false;       // something is armed behind the decoding track
    QString preArmedPath;        // the mpv engine's prefetched following track
    quint64 lastSeenSwapCount = 0;
    bool eofFired = false;
    double duration = 0;
    uint32_t currentOutputSr = 0;
    QList<ChainEntry> chain;
    int shown = 0;               // the chain entry the window shows
    QHash<quint64, Planned> planned;
    Cursor cursor;               // the last track planned: planning goes on after it
    QString blockedPath;         // cannot follow gaplessly; not tried again until the next start
    // Device and format pairs the device refused (code 2) four times over:
    // not asked again while the program runs, so later tracks in that format
    // go straight to mpv instead of four opens and their sleeps on this thread.
    QSet<QString> refusedFormats;
    uint64_t streamBase = 0;     // the backend's played frames at the last start or seek
    int tickCounter = 0;
    // When the end of the stream was first seen with the ring empty; the device
    // ring then gets its own length to play out.
    QElapsedTimer playOutClock;

    static double seconds(uint64_t frames, uint32_t rate) { return rate == 0 ? 0.0 : double(frames) / rate; }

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

    // The track after `from` in play order, as next would go; -1 for none.
    // GUI thread only (the only writer of the playlist), so no lock is needed:
    // playIndex calls in with the playlist mutex held.
    Cursor following(const Player &p, const Cursor &from) const
    {
        if (p.m_playlist.isEmpty() || from.index < 0)
            return {};
        if (p.m_repeatMode == 1)
            return from;
        if (p.m_shuffleMode != 0 && !p.m_shuffleOrder.isEmpty()) {
            int pos = from.shufflePos + 1;
            if (pos >= p.m_shuffleOrder.size()) {
                if (p.m_repeatMode != 2)
                    return {};
                pos = 0;
            }
            return Cursor{p.m_shuffleOrder.at(pos), pos};
        }
        if (from.index + 1 < p.m_playlist.size())
            return Cursor{from.index + 1, -1};
        return p.m_repeatMode == 2 ? Cursor{0, -1} : Cursor{};
    }

    // Keeps the engine's queue filled ahead of the decode position: at least
    // the ring's length plus two seconds of armed audio, so that even a run of
    // very short tracks cannot reach a true end between two position ticks
    // (at most a second apart).
    // Planning stops at a track that cannot follow gaplessly (another output
    // rate, a lossy file, one that does not open); its boundary then ends as a
    // true end and next reopens the device.
    void topUp(Player &p)
    {
        if (currentOutputSr == 0)
            return;
        const double lookahead = seconds(engine.ringFrames(), currentOutputSr) + 2.0;
        while (int(engine.queuedCount()) < kMaxQueued
               && seconds(engine.queuedOutputFrames(), currentOutputSr) < lookahead) {
            const Cursor next = following(p, cursor);
            if (next.index < 0 || next.index >= p.m_playlist.size())
                return;
            const QString path = p.m_playlist.at(next.index);
            const QString ext = AudioExtensions::suffixOf(path);
            if (!AudioExtensions::lossless().contains(ext) || path == blockedPath)
                return;
            const auto rule = [&p](uint32_t rate) { return uint32_t(p.targetOutputRate(int(rate))); };
            const PcmDualEngine::NextTrackInfo info = engine.queueNext(path, ext, rule);
            if (!info.ok) {
                blockedPath = path;
                return;
            }
            if (!info.queued) {
                qDebug() << "[Gapless] t=" << tickCount() << "CANCEL: nextTargetRate=" << info.targetRate
                         << "currentOutputSr=" << currentOutputSr << "nextNativeRate=" << info.nativeRate
                         << "path=" << path;
                blockedPath = path;
                return;
            }
            qDebug() << "[Gapless] t=" << tickCount() << "ARMED: nextTargetRate=" << info.targetRate
                     << "nextNativeRate=" << info.nativeRate << "totalFrames=" << info.totalFrames << "path=" << path;
            planned.insert(info.token, Planned{next.index, next.shufflePos, seconds(info.totalFrames, info.nativeRate),
                                               info.nativeRate, info.bits});
            cursor = next;
            preArmed = true;
        }
    }

    // Forgets every armed track and plans again from the one being decoded
    // (repeat or shuffle changed: what follows is no longer what was armed).
    // A new shuffle order starts from its own position; a new playlist
    // (favourites shuffle) leaves the decoding track to end by itself.
    void replan(Player &p, bool orderChanged)
    {
        engine.cancelNext();
        planned.clear();
        blockedPath.clear();
        preArmed = false;
        if (chain.isEmpty())
            return;
        Cursor from{chain.last().index, chain.last().shufflePos};
        if (orderChanged) {
            for (ChainEntry &c : chain)
                c.shufflePos = -1;
            if (p.m_shuffleMode == 2)
                return;
            from.shufflePos = p.m_shuffleMode != 0 && !p.m_shuffleOrder.isEmpty() ? p.m_shufflePos : -1;
        }
        cursor = from;
        topUp(p);
    }

    // Moves the window on to the next chain entry once the device has begun to
    // sound it. One entry per tick, and only once the previous announcement's
    // tag read is back, so that every track is announced in turn (none is
    // overtaken and dropped as stale) even when several were heard since the
    // last tick.
    void uiCatchUp(Player &p)
    {
        if (chain.isEmpty() || heardEntry() <= shown)
            return;
        if (p.announcementPending())
            return;
        const int oldIndex = p.m_index;
        ++shown;
        const ChainEntry &c = chain[shown];
        qDebug() << "[Gapless] t=" << tickCount() << "UI CATCHUP (poll-driven): oldIndex=" << oldIndex
                 << "newIndex=" << c.index << "posInTrack=" << positionIn(shown) << "durationSec=" << c.durationSec;
        QString path;
        {
            QMutexLocker locker(&p.m_playlistMutex);
            p.m_index = c.index;
            // The shuffle position follows what is heard, so that a reopen of
            // the shown track (seek, mode change, next) goes on from here.
            if (c.shufflePos >= 0 && c.shufflePos < p.m_shuffleOrder.size())
                p.m_shufflePos = c.shufflePos;
            if (c.index >= 0 && c.index < p.m_playlist.size())
                path = p.m_playlist.at(c.index);
        }
        duration = c.durationSec;
        eofFired = false;
        p.m_sampleRate = int(c.nativeRate);
        p.m_bitDepth = int(c.bits);
        if (!path.isEmpty())
            p.startTrackInfo(path, c.index);
    }

    // How long the position tick may sleep before it has something to do.
    // A boundary already handed over is met when the device begins to sound
    // it (a little after: the heard count moves once per device wake-up).
    // Otherwise the tick comes well before the decode thread's lead runs out:
    // a track it hands over right after this tick is heard no sooner than
    // what waits in the PCM ring now, so the next tick still sees the
    // hand-over in time to meet its boundary. Never more than a second apart
    // (planning, the end of the queue), never less than 20 ms.
    int msUntilDuty(const Player &p) const
    {
        constexpr int kShortMs = 100;
        constexpr int kLongMs = 1000;
        if (!p.m_usingNewEngine || currentOutputSr == 0)
            return kLongMs;
        if (engine.eofReached() || heardEntry() > shown || p.announcementPending())
            return kShortMs;  // play-out or an announcement under way
        if (shown + 1 < chain.size()) {
            const uint64_t heard = heardFrames();
            const uint64_t start = chain[shown + 1].startFrame;
            const double dueMs = start > heard ? seconds(start - heard, currentOutputSr) * 1000.0 : 0.0;
            return int(qBound(20.0, dueMs + 5.0, double(kLongMs)));
        }
        const uint32_t channels = engine.channels();
        const double leadMs = engine.ring() && channels
            ? seconds(engine.ring()->available() / channels, currentOutputSr) * 1000.0
            : 0.0;
        return int(qBound(double(kShortMs), leadMs - 250.0, double(kLongMs)));
    }

    void onGaplessTransition(Player &p, const PcmDualEngine::SwapInfo &info)
    {
        qDebug() << "[Gapless] t=" << tickCount() << "TRANSITION DETECTED: count=" << info.sequence
                 << "backlogFrames=" << info.backlogFrames << "nextNativeRate=" << info.nativeRate
                 << "curPos=" << p.position() << "curDur=" << p.duration();
        const Planned next = planned.take(info.token);
        p.m_newEngineIndex = next.index;
        const double dur = seconds(info.totalFrames, info.nativeRate);
        chain.append(ChainEntry{next.index, next.shufflePos, dur, info.nativeRate, info.bits, info.startFrame, 0.0});
        qDebug() << "[Gapless] t=" << tickCount() << "CHAIN APPEND: newIndex=" << next.index << "durationSec=" << dur
                 << "chainLen=" << chain.size();
        preArmed = engine.hasNext();
    }

    // The end of playback turned into next. Beyond the plain rule (the engine
    // ended and its ring is empty) it waits until the pump holds nothing and the
    // device ring has played out, bounded by that ring's length, so that next
    // does not cut the last periods of the track.
    void checkNewEngineEof(Player &p)
    {
        if (!p.m_usingNewEngine || !p.m_playing || eofFired)
            return;
        if (!engine.eofReached() || !engine.ring() || !engine.ring()->isEmpty()) {
            playOutClock.invalidate();
            return;
        }
        if (!playOutClock.isValid())
            playOutClock.start();
        const bool pumpIdle = !pump || pump->isIdle();
        const qint64 ringMs = backend.format().sampleRate == 0
            ? 0
            : qint64(backend.bufferFrameCount()) * PcmDeviceOutput::kRingPeriods * 1000
                / backend.format().sampleRate;
        const bool bounded = playOutClock.elapsed() > ringMs + 500;
        if (!bounded && !(pumpIdle && backend.playedOut()))
            return;
        // Every track of the chain has been shown before the end is followed.
        if (!bounded && shown + 1 < chain.size())
            return;
        eofFired = true;
        qDebug() << "[Gapless] FALLBACK REOPEN PATH: checkNewEngineEof fired next() (gapless was NOT consumed for "
                    "this boundary)";
        QTimer::singleShot(0, &p, [&p] {
            // What the listener did in between wins: after a stop or another
            // track there is no end to follow; a pause keeps it for the resume
            // (the next tick after it finds the end again).
            if (!p.m_usingNewEngine || !p.m_newEngine || !p.m_newEngine->eofFired)
                return;
            if (!p.m_playing) {
                p.m_newEngine->eofFired = false;
                return;
            }
            qDebug() << "[Player] 新エンジンEOF → next()";
            p.advanceAfterEnd();
        });
    }

    void applySwitches(const SoundSettings &s)
    {
        dsp.setMidDensity(s.chainOn);
        dsp.setCrossfeedHp1(s.hp1);
        dsp.setCrossfeedHp2(s.hp2);
        dsp.setEffectMode(s.effect == QLatin1String("wowflutter") ? 1 : s.effect == QLatin1String("halltone") ? 2 : 0);
        dsp.setLoudness(s.mode == QLatin1String("loudness"));
    }

    // Render thread: the output reports trouble. Only a lost device matters to
    // the Player; it is handed to the GUI thread.
    static void onBackendEvent(int32_t code, void *opaque)
    {
        if (code != 6)
            return;
        auto *player = static_cast<Player *>(opaque);
        QMetaObject::invokeMethod(player, [player] { player->onOutputLost(); }, Qt::QueuedConnection);
    }
};

void Player::NewEngineDeleter::operator()(NewEngine *ne) const
{
    if (!ne)
        return;
    ne->pump.reset();
    ne->backend.stop();
    ne->backend.close();
    ne->engine.close();
    delete ne;
}

void Player::createNewEngine()
{
    if (!m_newEngine)
        m_newEngine.reset(new NewEngine);
}

bool Player::tryPlayViaNewEngine(const QString &path)
{
    createNewEngine();
    NewEngine &ne = *m_newEngine;
    stopNewEngine();
    if (!ne.engine.open(path, AudioExtensions::suffixOf(path)))
        return false;
    ne.engine.setOutputRate(uint32_t(targetOutputRate(int(ne.engine.nativeRate()))));
    const OutputFormat request{ne.engine.outputRate(), uint16_t(ne.engine.channels()), 2};
    const QString formatKey = QStringLiteral("%1|%2|%3|%4")
                                  .arg(PcmDeviceFactory::currentSelection())
                                  .arg(request.sampleRate).arg(request.channels).arg(request.sampleFormat);
    if (ne.refusedFormats.contains(formatKey)) {
        ne.engine.close();
        return false;
    }
    int32_t code = -1;
    for (int attempt = 0; attempt < 4 && code != 0; ++attempt) {
        if (attempt > 0) {
            ne.backend.close();
            QThread::msleep(50);
        }
        code = ne.backend.open(request);
    }
    if (code != 0) {
        qDebug().noquote() << "[Player] native output refused" << request.sampleRate << "Hz, code" << code
                           << "on" << ne.backend.name();
        if (code == 2)
            ne.refusedFormats.insert(formatKey);
        ne.backend.close();
        ne.engine.close();
        return false;
    }
    ne.backend.setEventCallback(&NewEngine::onBackendEvent, this);
    ne.engine.attachBackend(&ne.backend);
    ne.dsp.configure(request.sampleRate);
    ne.applySwitches(m_sound);
    ne.pump = std::make_unique<PcmOutputPump>(ne.engine.ring(), &ne.backend);
    NativeDsp *dsp = &ne.dsp;
    ne.pump->setSampleCallback([dsp](float *x, size_t frames) { dsp->process(x, frames); });
    ne.pump->setDspBypass(m_sound.dspOff);
    PcmDualEngine *engine = &ne.engine;
    ne.pump->setDrainCallback([engine] { return engine->eofReached(); });
    ne.pump->setLevelTap(&m_levelTap);
    ne.currentOutputSr = request.sampleRate;
    ne.inForce = NewEngine::InForce{request.sampleRate, m_sound.dspOff, m_sound.hp1, m_sound.hp2, m_sound.effect,
                                    m_sound.mode == QLatin1String("loudness")};
    // What the Player shows is read before decoding starts: a swap changes the
    // engine's current lane at once for a very short track.
    ne.duration = NewEngine::seconds(ne.engine.totalFrames(), ne.engine.nativeRate());
    m_sampleRate = int(ne.engine.nativeRate());
    m_bitDepth = int(ne.engine.bitsPerSample());
    const bool shuffling = m_shuffleMode != 0 && !m_shuffleOrder.isEmpty();
    const NewEngine::ChainEntry first{m_index, shuffling ? m_shufflePos : -1, ne.duration,
                                      ne.engine.nativeRate(), ne.engine.bitsPerSample(), 0, 0.0};
    ne.chain.clear();
    ne.chain.append(first);
    ne.shown = 0;
    ne.streamBase = 0;
    ne.eofFired = false;
    ne.playOutClock.invalidate();
    // The following tracks are armed before decoding starts: a track shorter
    // than the ring would otherwise be decoded to its end (a true end) before
    // anyone could arm its successor.
    ne.planned.clear();
    ne.blockedPath.clear();
    ne.preArmed = false;
    ne.preArmedPath.clear();
    ne.cursor = NewEngine::Cursor{first.index, first.shufflePos};
    ne.topUp(*this);
    ne.lastSeenSwapCount = ne.engine.swapCount();
    ne.engine.start();
    ne.backend.start();
    ne.pump->start();
    return true;
}

void Player::stopNewEngine()
{
    if (!m_newEngine)
        return;
    NewEngine &ne = *m_newEngine;
    ne.pump.reset();
    ne.backend.stop();
    ne.backend.close();
    ne.engine.stop();
    ne.engine.close();
}

void Player::clearPreArm()
{
    if (!m_newEngine)
        return;
    m_newEngine->preArmed = false;
    m_newEngine->preArmedPath.clear();
}

void Player::afterNewEngineStart()
{
    NewEngine &ne = *m_newEngine;
    qDebug() << "[Gapless] t=" << tickCount() << "PLAY START: index=" << m_index << "file=" << m_playlist.value(m_index)
             << "duration=" << ne.duration << "outputSr=" << ne.currentOutputSr;
}

void Player::onPreArmTick()
{
    if (!m_newEngine || !m_playing || m_paused)
        return;
    NewEngine &ne = *m_newEngine;
    if (m_usingNewEngine) {
        m_preArmTimer->stop();  // the position tick follows the native engine
        return;
    }
    // The mpv engine: warm the page cache for the following file.
    if (ne.preArmed)
        return;
    const double dur = duration();
    if (dur <= 0 || dur - position() > 5.0)
        return;
    QString path;
    {
        QMutexLocker locker(&m_playlistMutex);
        const int next = peekNextIndexLocked(m_index);
        if (next < 0 || next >= m_playlist.size())
            return;
        path = m_playlist.at(next);
    }
    ne.preArmed = true;
    ne.preArmedPath = path;
    (void)QtConcurrent::run(prefetchFile, path);
}

void Player::onPositionTick()
{
    if (!m_playing) {
        // Stopped or paused: nothing to follow until playback goes on.
        m_tickTimer->stop();
        m_preArmTimer->stop();
        return;
    }
    if (!m_newEngine)
        return;
    followNewEngine();
    if (m_playing && !m_tickTimer->isActive())
        m_tickTimer->start(m_newEngine->msUntilDuty(*this));
}

void Player::tickSoon()
{
    if (m_tickTimer && m_playing)
        m_tickTimer->start(kTickMs);
}

void Player::followNewEngine()
{
    NewEngine &ne = *m_newEngine;
    if (m_usingNewEngine && m_playing) {
        if (++ne.tickCounter % 5 == 0)
            qDebug() << "[Gapless] t=" << tickCount() << "POS TICK: pos=" << position() << "dur=" << duration()
                     << "index=" << m_index << "engineIndex=" << m_newEngineIndex;
        if (ne.engine.swapCount() != ne.lastSeenSwapCount) {
            // Every swap since the last tick, in order: a run of short tracks
            // can pass several boundaries within one tick. What was followed
            // is counted by the log's own sequence numbers: the decode thread
            // may add a swap while this runs, and it is followed next tick.
            for (const PcmDualEngine::SwapInfo &info : ne.engine.swapsAfter(ne.lastSeenSwapCount)) {
                ne.onGaplessTransition(*this, info);
                ne.lastSeenSwapCount = info.sequence;
            }
        }
        ne.topUp(*this);
        ne.uiCatchUp(*this);
    }
    ne.checkNewEngineEof(*this);
}

void Player::replanNewEngine(bool orderChanged)
{
    if (m_newEngine && m_usingNewEngine) {
        m_newEngine->replan(*this, orderChanged);
        tickSoon();
    }
}

void Player::onOutputLost()
{
    if (!m_usingNewEngine)
        return;
    qDebug().noquote() << "[Player] 出力デバイスが失われました → 停止:" << m_newEngine->backend.name();
    stop();
    emit errorOccurred(QStringLiteral("オーディオ出力が失われました"));
}

void Player::pauseNewEngine()
{
    NewEngine &ne = *m_newEngine;
    ne.engine.stop();
    // A pause keeps what waits in the device ring: the resume goes on with the
    // first frame not yet heard. The pump stays and waits inside write.
    ne.backend.pause();
}

void Player::resumeNewEngine()
{
    NewEngine &ne = *m_newEngine;
    ne.backend.start();
    ne.engine.start();
}

bool Player::seekNewEngine(double seconds)
{
    NewEngine &ne = *m_newEngine;
    if (ne.shown + 1 < ne.chain.size()) {
        // The engine already decodes a later entry of the chain (perhaps the
        // same file again under repeat one) while this one is still heard:
        // seeking must act on the track the listener sees.
        const QString path = currentPath();
        const bool wasPaused = m_paused;
        if (path.isEmpty() || !tryPlayViaNewEngine(path)) {
            qDebug().noquote() << "[Player] シーク: 再オープンできません → next():" << path;
            QTimer::singleShot(0, this, [this] { advanceAfterEnd(); });
            return false;
        }
        m_newEngineIndex = m_index;
        if (wasPaused)
            pauseNewEngine();
    }
    const NewEngine::ChainEntry shown = ne.chain.value(ne.shown);
    const double target = qBound(0.0, seconds, ne.duration);
    // The pump steps aside while the rings are emptied, so that neither a block
    // it already holds nor what waits in the device ring plays after the seek.
    const bool pumpRan = ne.pump && ne.pump->isRunning();
    if (ne.pump)
        ne.pump->stop();
    ne.engine.seek(target);
    ne.backend.flush();
    ne.streamBase = ne.backend.playedFrames();
    if (pumpRan)
        ne.pump->start();
    ne.eofFired = false;
    ne.playOutClock.invalidate();
    ne.chain.clear();
    ne.chain.append(NewEngine::ChainEntry{m_index, shown.shufflePos, ne.duration, uint32_t(m_sampleRate),
                                          uint32_t(m_bitDepth), 0, target});
    ne.shown = 0;
    tickSoon();  // the end of the track may now be near
    return true;
}

double Player::newEnginePosition() const
{
    const NewEngine &ne = *m_newEngine;
    if (ne.chain.isEmpty())
        return 0.0;
    return ne.positionIn(qMin(ne.shown, int(ne.chain.size()) - 1));
}

double Player::newEngineDuration() const
{
    return m_newEngine ? m_newEngine->duration : 0.0;
}

void Player::refreshNewEngineFlags()
{
    if (m_newEngine)
        m_newEngine->applySwitches(m_sound);
}

bool Player::newEngineWouldChange() const
{
    // Asked against what plays, never against a remembered setting: the rate
    // the shown track needs now, and the switches the last open set up.
    const NewEngine &ne = *m_newEngine;
    const uint32_t native = ne.chain.isEmpty() ? uint32_t(m_sampleRate) : ne.chain.value(ne.shown).nativeRate;
    const NewEngine::InForce &f = ne.inForce;
    return uint32_t(targetOutputRate(int(native))) != f.outputRate || m_sound.dspOff != f.dspOff
        || m_sound.hp1 != f.hp1 || m_sound.hp2 != f.hp2 || m_sound.effect != f.effect
        || (m_sound.mode == QLatin1String("loudness")) != f.loudness;
}

bool Player::nativeLoudnessOn() const
{
    return m_newEngine && m_usingNewEngine && m_newEngine->dsp.loudness();
}

int Player::outputRateInForce() const
{
    return m_newEngine && m_usingNewEngine ? int(m_newEngine->inForce.outputRate) : 0;
}
