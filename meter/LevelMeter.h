#pragma once

#include "meter/ILevelCapture.h"

#include <QObject>
#include <QPair>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class PcmLevelTap;
class Player;

// The level meter behind the VU meter: a thread that measures the RMS level of
// each channel (0…1, full scale = 1) every 20 ms while playback runs, from
//  - the native engine's level tap while the native engine plays (the samples
//    the output pump writes, taken when the device has sounded them),
//  - the pseudo animation while mpv owns the device exclusively (BitPerfect),
//  - otherwise the capture of the default output's monitor.
// A block with sound sets the level to its RMS; a silent block or none at all
// lets the levels fall by 0.85 per 20 ms.
//
// On the tap the 20 ms steps are taken when the levels are read: levels()
// takes the steps due since the last read, with what the device has sounded
// since, and the thread only wakes every 200 ms to see whether the tap still
// moves (fifty wake-ups a second fewer while the needles swing; nobody reads
// a step before levels() could take it anyway).
//
// Owned by the main window; it must be stopped before the Player goes (the
// pseudo mode reads mpv's clock through the Player's handle). While nothing
// plays, or while nobody looks (setWanted), the thread sleeps on a condition
// variable: no capture, no wake-ups.
// levels() may be called from any thread (the VU meter's 33 ms timer); it
// never waits for more than the level mutex.
class LevelMeter : public QObject {
    Q_OBJECT
public:
    using PseudoRequested = std::function<bool()>;
    using AudioPtsReader = std::function<bool(double *pts)>;

    static constexpr double kDecay = 0.85;

    explicit LevelMeter(std::unique_ptr<ILevelCapture> capture, QObject *parent = nullptr);
    ~LevelMeter() override;
    LevelMeter(const LevelMeter &) = delete;
    LevelMeter &operator=(const LevelMeter &) = delete;

    // Configuration; call before start.
    void setLevelTap(PcmLevelTap *tap) { m_tap = tap; }
    // `pseudo` and `pts` are called on the meter's thread.
    void setPseudoSource(PseudoRequested pseudo, AudioPtsReader pts);
    // Follows the Player's play state (GUI thread), its pseudo-mode flag, mpv's
    // audio clock and its level tap.
    void followPlayer(Player *player);

    void start();  // starts the thread; idempotent
    void stop();   // ends and joins it; levels fall to 0
    bool isRunning() const { return m_running.load(); }

    // Measure while true; false closes any capture and rests the levels at 0.
    // Any thread.
    void setActive(bool active);
    bool isActive() const { return m_active.load(); }
    // Whether anyone reads the levels now (the VU meter is seen); while not,
    // the meter rests as if inactive, and starts afresh when looked at again.
    // True until told otherwise. Any thread.
    void setWanted(bool wanted);
    bool isWanted() const { return m_wanted.load(); }

    // The levels now; on the tap this takes the 20 ms steps due.
    QPair<float, float> levels();

    // One 20 ms step from sums of squares over `frames` frames: the RMS (at
    // most 1) when frames > 0, else both levels times 0.85.
    static void applySums(float &left, float &right, double sumLeft, double sumRight,
                          uint64_t frames);

private:
    void run();
    // Each returns true when it ended because the native engine's tap started.
    bool runCapture();
    void runTap();
    bool runPseudo();
    bool measuring() const { return m_running.load() && m_active.load() && m_wanted.load(); }
    bool pseudoRequested() const { return m_pseudo && m_pseudo(); }
    bool tapMoved(uint64_t &seen) const;
    // Sleeps up to `ms`, waking early when stopped or made inactive.
    void pause(int ms);
    void storeLevels(float left, float right);
    void step(double sumLeft, double sumRight, uint64_t frames);
    // Under m_levelMutex: the steps due by `now` from what the tap has
    // heard since the last (one RMS over it, or 0.85 for each step).
    void stepFromTap(std::chrono::steady_clock::time_point now);

    std::unique_ptr<ILevelCapture> m_capture;
    PcmLevelTap *m_tap = nullptr;
    PseudoRequested m_pseudo;
    AudioPtsReader m_pts;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_wanted{true};
    bool m_captureFailed = false;  // meter thread: until the next inactive spell
    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    std::mutex m_levelMutex;
    float m_left = 0.f;
    float m_right = 0.f;
    bool m_tapSteps = false;  // levels() takes the steps from the tap
    std::chrono::steady_clock::time_point m_nextStep;
};
