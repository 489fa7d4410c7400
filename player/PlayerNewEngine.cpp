// The Player's side of the native engine: starting a file on it, arming the
// following track for a gapless swap, following swaps with the index and the
// display, the end of playback, and the native branches of pause, resume, seek,
// position and duration. Everything here runs on the GUI thread; playIndex
// calls in with the playlist mutex held, so nothing reached from there locks it.
#include "player/Player.h"

#include "engine/dsp/NativeDsp.h"
#include "engine/PcmDualEngine.h"
#include "engine/PcmOutputPump.h"
#include "engine/output/WasapiExclusiveOutput.h"
#include "library/AudioExtensions.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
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
    struct ChainEntry {
        int index = -1;
        double durationSec = 0;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
    };
    struct ChainPos {
        int index = -1;
        double posInTrack = 0;
        double durationSec = 0;
        uint32_t nativeRate = 0;
        uint32_t bits = 0;
    };

    // Declared so that the pump goes first, then the output, then the engine.
    NativeDsp dsp;
    PcmDualEngine engine;
    WasapiExclusiveOutput backend;
    std::unique_ptr<PcmOutputPump> pump;

    bool preArmed = false;
    QString preArmedPath;
    quint64 lastSeenSwapCount = 0;
    bool eofFired = false;
    double positionBase = 0;
    QElapsedTimer positionClock;
    double duration = 0;
    uint32_t currentOutputSr = 0;
    QList<ChainEntry> chain;
    int tickCounter = 0;
    // When the end of the stream was first seen with the ring empty; the device
    // ring then gets its own length to play out.
    QElapsedTimer playOutClock;

    static double seconds(uint64_t frames, uint32_t rate) { return rate == 0 ? 0.0 : double(frames) / rate; }

    double elapsed(const Player &p) const
    {
        double e = positionBase;
        if (p.m_playing && positionClock.isValid())
            e += positionClock.elapsed() / 1000.0;
        return e > 0 ? e : 0.0;
    }

    ChainPos chainPosition(const Player &p) const
    {
        ChainPos cp;
        if (chain.isEmpty())
            return cp;
        const double e = elapsed(p);
        double before = 0;
        int pick = int(chain.size()) - 1;
        for (int i = 0; i < chain.size(); ++i) {
            if (before + chain[i].durationSec > e) {
                pick = i;
                break;
            }
            if (i + 1 < chain.size())
                before += chain[i].durationSec;
        }
        const ChainEntry &c = chain[pick];
        cp.index = c.index;
        cp.posInTrack = qBound(0.0, e - before, c.durationSec);
        cp.durationSec = c.durationSec;
        cp.nativeRate = c.nativeRate;
        cp.bits = c.bits;
        return cp;
    }

    void armNextTrack(Player &p, const QString &path)
    {
        const QString ext = AudioExtensions::suffixOf(path);
        if (!AudioExtensions::lossless().contains(ext))
            return;
        const PcmDualEngine::NextTrackInfo info = engine.armNext(path, ext);
        if (!info.ok)
            return;
        const uint32_t next = uint32_t(p.targetOutputRate(int(info.nativeRate)));
        if (next == currentOutputSr) {
            qDebug() << "[Gapless] t=" << tickCount() << "ARMED: nextTargetRate=" << next
                     << "nextNativeRate=" << info.nativeRate << "totalFrames=" << info.totalFrames << "path=" << path;
            engine.setNextOutputRate(next);
        } else {
            qDebug() << "[Gapless] t=" << tickCount() << "CANCEL: nextTargetRate=" << next
                     << "currentOutputSr=" << currentOutputSr << "nextNativeRate=" << info.nativeRate
                     << "path=" << path;
            engine.cancelNext();
        }
    }

    void startTrackInfo(Player &p, const QString &path, int index)
    {
        const int generation = ++p.m_trackInfoGeneration;
        auto *watcher = new QFutureWatcher<TrackInfo>(&p);
        QObject::connect(watcher, &QFutureWatcher<TrackInfo>::finished, &p, [&p, watcher] {
            p.onTrackInfoReady(watcher->result());
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run(&Player::readTrackInfo, path, index, generation));
    }

    void uiCatchUp(Player &p)
    {
        const ChainPos cp = chainPosition(p);
        if (cp.index < 0 || cp.index == p.m_index)
            return;
        qDebug() << "[Gapless] t=" << tickCount() << "UI CATCHUP (poll-driven): oldIndex=" << p.m_index
                 << "newIndex=" << cp.index << "posInTrack=" << cp.posInTrack << "durationSec=" << cp.durationSec;
        QString path;
        {
            QMutexLocker locker(&p.m_playlistMutex);
            p.m_index = cp.index;
            if (cp.index < p.m_playlist.size())
                path = p.m_playlist.at(cp.index);
        }
        duration = cp.durationSec;
        eofFired = false;
        p.m_sampleRate = int(cp.nativeRate);
        p.m_bitDepth = int(cp.bits);
        if (!path.isEmpty())
            startTrackInfo(p, path, cp.index);
    }

    void onGaplessTransition(Player &p)
    {
        const PcmDualEngine::SwapInfo info = engine.lastSwap();
        qDebug() << "[Gapless] t=" << tickCount() << "TRANSITION DETECTED: count=" << lastSeenSwapCount
                 << "backlogFrames=" << info.backlogFrames << "nextNativeRate=" << info.nativeRate
                 << "curPos=" << p.position() << "curDur=" << p.duration();
        QString path, following;
        {
            QMutexLocker locker(&p.m_playlistMutex);
            if (p.m_repeatMode == 1) {
                // the same entry again
            } else if (p.m_shuffleMode != 0 && !p.m_shuffleOrder.isEmpty()) {
                ++p.m_shufflePos;
                if (p.m_shufflePos >= p.m_shuffleOrder.size())
                    p.m_shufflePos = 0;
                p.m_newEngineIndex = p.m_shuffleOrder.at(p.m_shufflePos);
            } else {
                p.m_newEngineIndex = p.m_newEngineIndex + 1 < p.m_playlist.size() ? p.m_newEngineIndex + 1 : 0;
            }
            if (p.m_newEngineIndex >= 0 && p.m_newEngineIndex < p.m_playlist.size())
                path = p.m_playlist.at(p.m_newEngineIndex);
            if (!path.isEmpty()) {
                const int after = p.peekNextIndexLocked(p.m_newEngineIndex);
                if (after >= 0 && after < p.m_playlist.size())
                    following = p.m_playlist.at(after);
            }
        }
        preArmed = false;
        preArmedPath.clear();
        if (!path.isEmpty() && p.m_usingNewEngine && !following.isEmpty()) {
            armNextTrack(p, following);
            preArmed = true;
        }
        const double dur = seconds(info.totalFrames, info.nativeRate);
        chain.append(ChainEntry{p.m_newEngineIndex, dur, info.nativeRate, info.bits});
        qDebug() << "[Gapless] t=" << tickCount() << "CHAIN APPEND: newIndex=" << p.m_newEngineIndex
                 << "durationSec=" << dur << "chainLen=" << chain.size();
        uiCatchUp(p);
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
            : qint64(backend.bufferFrameCount()) * WasapiExclusiveOutput::kRingPeriods * 1000
                / backend.format().sampleRate;
        const bool bounded = playOutClock.elapsed() > ringMs + 500;
        if (!bounded && !(pumpIdle && backend.playedOut()))
            return;
        eofFired = true;
        qDebug() << "[Gapless] FALLBACK REOPEN PATH: checkNewEngineEof fired next() (gapless was NOT consumed for "
                    "this boundary)";
        QTimer::singleShot(0, &p, [&p] {
            qDebug() << "[Player] 新エンジンEOF → next()";
            p.next();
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
    int32_t code = -1;
    for (int attempt = 0; attempt < 4 && code != 0; ++attempt) {
        if (attempt > 0) {
            ne.backend.close();
            QThread::msleep(50);
        }
        code = ne.backend.open(request);
    }
    if (code != 0) {
        ne.backend.close();
        ne.engine.close();
        return false;
    }
    ne.engine.attachBackend(&ne.backend);
    ne.dsp.configure(request.sampleRate);
    ne.applySwitches(m_sound);
    ne.pump = std::make_unique<PcmOutputPump>(ne.engine.ring(), &ne.backend);
    NativeDsp *dsp = &ne.dsp;
    ne.pump->setSampleCallback([dsp](float *x, size_t frames) { dsp->process(x, frames); });
    ne.pump->setDspBypass(m_sound.dspOff);
    PcmDualEngine *engine = &ne.engine;
    ne.pump->setDrainCallback([engine] { return engine->eofReached(); });
    ne.currentOutputSr = request.sampleRate;
    // The following track is armed before decoding starts: a track shorter
    // than the ring would otherwise be decoded to its end (a true end) before
    // anyone could arm its successor. The GUI thread is the only writer of the
    // playlist, so reading it here needs no lock (playIndex may hold it).
    ne.preArmed = false;
    ne.preArmedPath.clear();
    const int following = peekNextIndexLocked(m_index);
    if (following >= 0 && following < m_playlist.size()) {
        ne.armNextTrack(*this, m_playlist.at(following));
        ne.preArmed = true;
    }
    ne.lastSeenSwapCount = ne.engine.swapCount();
    ne.engine.start();
    ne.backend.start();
    ne.pump->start();

    ne.duration = NewEngine::seconds(ne.engine.totalFrames(), ne.engine.nativeRate());
    ne.positionBase = 0;
    ne.positionClock.restart();
    ne.eofFired = false;
    ne.playOutClock.invalidate();
    m_sampleRate = int(ne.engine.nativeRate());
    m_bitDepth = int(ne.engine.bitsPerSample());
    ne.chain.clear();
    ne.chain.append(NewEngine::ChainEntry{m_index, ne.duration, ne.engine.nativeRate(), ne.engine.bitsPerSample()});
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
    // The following track was armed by tryPlayViaNewEngine, before decoding began.
    ne.preArmed = true;
}

void Player::onPreArmTick()
{
    if (!m_newEngine || !m_playing || m_paused || m_newEngine->preArmed)
        return;
    const double dur = duration();
    if (dur <= 0 || dur - position() > 5.0)
        return;
    QString path;
    {
        QMutexLocker locker(&m_playlistMutex);
        const int from = m_newEngineIndex >= 0 ? m_newEngineIndex : m_index;
        const int next = peekNextIndexLocked(from);
        if (next < 0 || next >= m_playlist.size())
            return;
        path = m_playlist.at(next);
    }
    NewEngine &ne = *m_newEngine;
    ne.preArmed = true;
    if (m_usingNewEngine)
        ne.armNextTrack(*this, path);
    ne.preArmedPath = path;
    (void)QtConcurrent::run(prefetchFile, path);
}

void Player::onPositionTick()
{
    if (!m_newEngine)
        return;
    NewEngine &ne = *m_newEngine;
    if (m_usingNewEngine && m_playing) {
        if (++ne.tickCounter % 5 == 0)
            qDebug() << "[Gapless] t=" << tickCount() << "POS TICK: pos=" << position() << "dur=" << duration()
                     << "index=" << m_index << "engineIndex=" << m_newEngineIndex;
        const quint64 swaps = ne.engine.swapCount();
        if (swaps != ne.lastSeenSwapCount) {
            ne.lastSeenSwapCount = swaps;
            ne.onGaplessTransition(*this);
        }
        ne.uiCatchUp(*this);
    }
    ne.checkNewEngineEof(*this);
}

void Player::pauseNewEngine()
{
    NewEngine &ne = *m_newEngine;
    if (ne.positionClock.isValid())
        ne.positionBase += ne.positionClock.elapsed() / 1000.0;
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
    ne.positionClock.restart();
}

void Player::seekNewEngine(double seconds)
{
    NewEngine &ne = *m_newEngine;
    if (m_newEngineIndex != m_index && m_newEngineIndex >= 0) {
        // The engine already decodes a later track of the chain while this one
        // is still heard: seeking must act on the track the listener sees.
        const QString path = currentPath();
        const bool wasPaused = m_paused;
        if (path.isEmpty() || !tryPlayViaNewEngine(path))
            return;
        m_newEngineIndex = m_index;
        if (wasPaused)
            pauseNewEngine();
    }
    const double target = qBound(0.0, seconds, ne.duration);
    // The pump steps aside while the rings are emptied, so that neither a block
    // it already holds nor what waits in the device ring plays after the seek.
    const bool pumpRan = ne.pump && ne.pump->isRunning();
    if (ne.pump)
        ne.pump->stop();
    ne.engine.seek(target);
    ne.backend.flush();
    if (pumpRan)
        ne.pump->start();
    ne.positionBase = target;
    ne.positionClock.restart();
    ne.eofFired = false;
    ne.playOutClock.invalidate();
    ne.chain.clear();
    ne.chain.append(NewEngine::ChainEntry{m_index, ne.duration, uint32_t(m_sampleRate), uint32_t(m_bitDepth)});
}

double Player::newEnginePosition() const
{
    const NewEngine &ne = *m_newEngine;
    if (!ne.chain.isEmpty())
        return ne.chainPosition(*this).posInTrack;
    double pos = ne.positionBase;
    if (m_playing && ne.positionClock.isValid())
        pos += ne.positionClock.elapsed() / 1000.0;
    return qMin(pos, ne.duration);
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

bool Player::newEngineWouldChange(const SoundSettings &before) const
{
    return targetOutputRate(m_sampleRate) != FilterChain::targetOutputRate(before, m_sampleRate)
        || before.dspOff != m_sound.dspOff || before.hp1 != m_sound.hp1
        || before.hp2 != m_sound.hp2 || before.effect != m_sound.effect
        || (before.mode == QLatin1String("loudness")) != (m_sound.mode == QLatin1String("loudness"));
}
