/*
 * Produces the two channel levels from one source at a time, picked by a worker thread. run()
 * sleeps until playback is active and somebody looks, then hands control to runTap(), runPseudo()
 * or runCapture(); when that returns, it chooses again. Capture and pseudo mode write the shared
 * levels from the worker, while in tap mode levels() advances them on its caller's thread, so both
 * sides go through m_levelMutex. Sources have to be set before start(), since the worker reads
 * them without a lock.
 */
#include "meter/LevelMeter.h"

#include "engine/PcmLevelTap.h"
#include "player/Player.h"

#include <QDebug>

#include <mpv/client.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int kStepMs = 20;
constexpr std::chrono::milliseconds kStep{kStepMs};
// The tap is the source while the pump has published within this many steps.
constexpr int kTapQuietSteps = 10;

} // namespace

LevelMeter::LevelMeter(std::unique_ptr<ILevelCapture> capture, QObject *parent)
    : QObject(parent), m_capture(std::move(capture))
{
}

// Joins the worker before the members go: destroying a std::thread that is still joinable would
// end the process.
LevelMeter::~LevelMeter()
{
    stop();
}

void LevelMeter::setPseudoSource(PseudoRequested pseudo, AudioPtsReader pts)
{
    m_pseudo = std::move(pseudo);
    m_pts = std::move(pts);
}

void LevelMeter::followPlayer(Player *player)
{
    setLevelTap(player->levelTap());
    setPseudoSource([player] { return player->levelMeterPseudoMode(); },
                    [player](double *pts) {
                        mpv_handle *h = player->mpvHandle();
                        return h && mpv_get_property(h, "audio-pts", MPV_FORMAT_DOUBLE, pts) >= 0;
                    });
    const auto follow = [this, player] { setActive(player->isPlaying()); };
    connect(player, &Player::playbackStarted, this, follow);
    connect(player, &Player::playbackStopped, this, follow);
    connect(player, &Player::playbackPaused, this, follow);
    // The native engine announces its tracks without a restart event.
    connect(player, &Player::trackChanged, this, follow);
}

void LevelMeter::start()
{
    if (m_running.exchange(true))
        return;
    m_thread = std::thread([this] { run(); });
}

void LevelMeter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        // Cleared under the wake mutex, so the change cannot fall between a sleeper's check of its
        // condition and its wait, where the notify would be lost.
        if (!m_running.exchange(false))
            return;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    storeLevels(0.f, 0.f);
}

void LevelMeter::setActive(bool active)
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_active.store(active);
    }
    m_wake.notify_all();
}

void LevelMeter::setWanted(bool wanted)
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wanted.store(wanted);
    }
    m_wake.notify_all();
}

QPair<float, float> LevelMeter::levels()
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    if (m_tapSteps)
        stepFromTap(std::chrono::steady_clock::now());
    return {m_left, m_right};
}

void LevelMeter::stepFromTap(std::chrono::steady_clock::time_point now)
{
    if (now < m_nextStep)
        return;
    // Steps are counted from the planned time, not from this call, so late reads do not drift: 50
    // ms past m_nextStep gives 1 + 2 = 3 steps and moves it on by 60 ms, to 10 ms from now.
    const int64_t due = 1 + (now - m_nextStep) / kStep;
    m_nextStep += due * kStep;
    PcmLevelTap::Heard h;
    if (m_tap)
        h = m_tap->takeHeard();
    // Sound heard over several due steps makes one RMS, whereas the decay below is repeated per
    // step, so the fall does not depend on how often levels() is read.
    if (h.frames > 0) {
        applySums(m_left, m_right, h.sumLeft, h.sumRight, h.frames);
        return;
    }
    // 0.85 per step; after 200 steps (4 s) nothing is left to see.
    for (int64_t i = 0; i < std::min<int64_t>(due, 200); ++i)
        applySums(m_left, m_right, 0, 0, 0);
}

void LevelMeter::applySums(float &left, float &right, double sumLeft, double sumRight,
                           uint64_t frames)
{
    if (frames == 0) {
        left = float(left * kDecay);
        right = float(right * kDecay);
        return;
    }
    // Mean square, then root: a sum of 240 over 960 frames gives 0.25 and a level of 0.5.
    left = float(std::min(std::sqrt(sumLeft / double(frames)), 1.0));
    right = float(std::min(std::sqrt(sumRight / double(frames)), 1.0));
}

void LevelMeter::storeLevels(float left, float right)
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    m_left = left;
    m_right = right;
}

void LevelMeter::step(double sumLeft, double sumRight, uint64_t frames)
{
    std::lock_guard<std::mutex> lock(m_levelMutex);
    applySums(m_left, m_right, sumLeft, sumRight, frames);
}

void LevelMeter::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !measuring(); });
}

bool LevelMeter::tapMoved(uint64_t &seen) const
{
    if (!m_tap)
        return false;
    const uint64_t now = m_tap->published();
    const bool moved = now != seen;
    seen = now;
    return moved;
}

void LevelMeter::run()
{
    uint64_t seen = m_tap ? m_tap->published() : 0;
    bool tapStarted = false;
    while (m_running.load()) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait(lock, [this] { return !m_running.load() || (m_active.load() && m_wanted.load()); });
        }
        if (!m_running.load())
            break;
        if (m_tap)
            m_tap->setListening(true);
        bool onTap = false;
        // tapStarted carries the news from the source that just ended: seen is refreshed at the
        // bottom of the loop, so the publish that ended it would no longer count as movement here.
        if (tapMoved(seen) || tapStarted) {
            tapStarted = false;
            runTap();
            onTap = true;
        } else if (pseudoRequested()) {
            tapStarted = runPseudo();
        } else if (!m_captureFailed) {
            tapStarted = runCapture();
        } else {
            runTap();  // nothing to hear: the levels fall, the tap may start
        }
        if (m_tap && !measuring())
            m_tap->setListening(false);  // nobody reads the levels until the next wake
        seen = m_tap ? m_tap->published() : 0;
        if (!m_active.load()) {
            storeLevels(0.f, 0.f);
            // The failure is forgotten only here, so a device that could not be captured is tried
            // again when playback resumes, not over and over while it goes on.
            m_captureFailed = false;
            tapStarted = false;
        } else if (!m_wanted.load()) {
            storeLevels(0.f, 0.f);  // nobody looks: no stale levels when they do again
            tapStarted = tapStarted || onTap;  // and then go on with the same source
        }
    }
    storeLevels(0.f, 0.f);
}

bool LevelMeter::runCapture()
{
    if (!m_capture || !m_capture->open()) {
        m_captureFailed = true;
        return false;
    }
    uint64_t seen = m_tap ? m_tap->published() : 0;
    bool tapStarted = false;
    while (measuring() && !pseudoRequested()) {
        ILevelCapture::Block b;
        if (!m_capture->read(b)) {
            m_captureFailed = true;
            break;
        }
        step(b.sumLeft, b.sumRight, b.frames);
        if (tapMoved(seen)) {
            tapStarted = true;  // the native engine plays: its own levels are better
            break;
        }
    }
    m_capture->close();
    return tapStarted;
}

void LevelMeter::runTap()
{
    uint64_t seen = m_tap ? m_tap->published() : 0;
    {
        std::lock_guard<std::mutex> lock(m_levelMutex);
        // Start with what the device has sounded from now on.
        if (m_tap)
            m_tap->takeHeard();
        m_nextStep = std::chrono::steady_clock::now() + kStep;
        // Set under the same lock as m_nextStep, so levels() cannot see the flag together with an
        // old step time.
        m_tapSteps = true;
    }
    // levels() takes the steps; this thread watches whether the pump still
    // publishes, and hands over once it has been quiet for ten steps.
    while (measuring()) {
        pause(kStepMs * kTapQuietSteps);
        if (!measuring())
            break;
        // A quiet tap is left only when there is another source to go to. After a failed capture
        // and without pseudo mode the loop stays, levels() keeps lowering the levels, and a new
        // publish is simply followed.
        if (!tapMoved(seen) && (pseudoRequested() || !m_captureFailed))
            break;
    }
    std::lock_guard<std::mutex> lock(m_levelMutex);
    stepFromTap(std::chrono::steady_clock::now());  // up to date for the next source
    m_tapSteps = false;
}

bool LevelMeter::runPseudo()
{
    bool tapStarted = false;
    qDebug().noquote() << QStringLiteral("[WasapiLevelMeter] pseudo mode started (BitPerfect ON)");
    double t = 0, lastPts = -1;
    int stillCount = 0;
    bool moving = false;
    double l = 0.3, r = 0.3, vl = 0, vr = 0;
    uint64_t seen = m_tap ? m_tap->published() : 0;
    while (measuring() && pseudoRequested()) {
        pause(kStepMs);
        if (!measuring())
            break;
        if (tapMoved(seen)) {
            tapStarted = true;
            break;
        }
        double pts = 0;
        if (!m_pts || !m_pts(&pts)) {
            moving = false;
        } else {
            // A clock that advances by more than 5 ms counts as playing at once; it takes eleven
            // polls in a row without that, some 220 ms, before the needles fall, so a coarsely
            // updated clock does not make them stutter. A lastPts of −1 means no reading yet.
            if (lastPts >= 0 && pts > lastPts + 0.005) {
                stillCount = 0;
                moving = true;
            } else if (++stillCount > 10) {
                moving = false;
            }
            lastPts = pts;
        }
        if (moving) {
            t += 0.02;
            const double base = 0.55 + 0.18 * std::sin(1.1 * t) + 0.09 * std::sin(2.3 * t)
                                + 0.04 * std::sin(5.7 * t) + 0.02 * std::sin(11.3 * t);
            const auto target = [](double v) { return std::max(std::min(v, 1.0), 0.05); };
            const double tl = target(base + 0.06 * std::sin(3.1 * t + 0.5));
            const double tr = target(base + 0.06 * std::sin(3.7 * t + 1.2));
            // A damped spring: the speed gains 0.35 of the distance to the target and keeps 0.7 of
            // the result. At rest on 0.3 with a target of 0.6, the speed becomes 0.7 · 0.105 =
            // 0.0735 and the level 0.3735.
            vl = 0.7 * (vl + 0.35 * (tl - l));
            l = std::clamp(l + vl, 0.0, 1.0);
            vr = 0.7 * (vr + 0.35 * (tr - r));
            r = std::clamp(r + vr, 0.0, 1.0);
        } else {
            l *= 0.88;
            r *= 0.88;
            vl *= 0.5;
            vr *= 0.5;
        }
        storeLevels(float(l), float(r));
    }
    qDebug().noquote() << QStringLiteral("[WasapiLevelMeter] pseudo mode stopped");
    return tapStarted;
}
