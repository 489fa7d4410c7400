#pragma once

#include "cd/DiscInfo.h"
#include "cd/ICdSectorSource.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>
#include <functional>
#include <memory>
#include <thread>

#include "engine/output/IAudioOutputBackend.h"

// Plays an audio CD bit-perfect: frames read digitally from the disc (see
// ICdSectorSource) go unchanged, as 16-bit samples left-justified in 32-bit
// words, to the native engine's exclusive output at 44100 Hz, stereo. No
// resampling, no volume, no processing anywhere on the way.
//
// Per play, a reader thread extracts frames [from, to) up to kReadAheadFrames
// ahead into a queue, and a writer thread moves them into the output, waiting
// while its ring is full (and while paused): a slow drive read (seek, paranoia's
// re-reads) is covered by the read-ahead, not by the output's short ring. A frame that
// cannot be read is tried kReadAttempts times, then played as silence with a log
// line; a long run of unreadable frames ends the play ("not ready").
//
// Threads: every public function comes from one owner thread (the GUI thread,
// through CdMci); none blocks longer than a device open, a drive's TOC read or
// joining the extraction thread (which an interrupted write releases at once).
class CdAudioPlayer {
public:
    using SourceFactory = std::function<std::unique_ptr<ICdSectorSource>()>;

    static constexpr int kReadAttempts = 4;
    // This many unreadable frames in a row (2 s) end the play.
    static constexpr int kMaxUnreadableRun = 150;
    static constexpr int kSampleRate = 44100;
    static constexpr int kSamplesPerFrame = 588; // stereo sample frames per CD frame
    // Frames read per block (1/15 s) and the read-ahead (4 s).
    static constexpr int kBlockFrames = 5;
    static constexpr int kReadAheadFrames = 300;

    enum class Mode { NotReady, Stopped, Playing, Paused };

    // Null arguments: the exclusive output with its device from the settings
    // file, and paranoia extraction. Tests pass their own.
    explicit CdAudioPlayer(std::unique_ptr<IAudioOutputBackend> output = nullptr,
                           SourceFactory sources = nullptr);
    ~CdAudioPlayer();
    CdAudioPlayer(const CdAudioPlayer &) = delete;
    CdAudioPlayer &operator=(const CdAudioPlayer &) = delete;

    // Opens the drive or image and reads its TOC; false when there is no disc.
    bool open(const QString &drive);
    // stop, then releases the drive.
    void close();
    bool isOpen() const { return m_source != nullptr; }
    const DiscInfo &disc() const { return m_disc; }
    bool isAudioTrack(int number) const;

    // Plays frames fromLba up to (not including) toLba; stops what plays first.
    // False when nothing is open, the range is empty or the output cannot open.
    bool play(int fromLba, int toLba);
    bool pause();
    bool resume();
    // Ends the play; the output stops at once (what waits in it is dropped).
    void stop();

    Mode mode() const;
    // The frame being heard now, as an LBA (the play's start before any sound).
    double positionLba() const;

    // Unreadable frames played as silence since open (tests, diagnostics).
    int silencedFrames() const { return m_silenced.load(); }

private:
    void readLoop(int fromLba, int toLba);
    void writeLoop();
    void joinThreads();

    std::unique_ptr<IAudioOutputBackend> m_output;
    SourceFactory m_sourceFactory;
    std::unique_ptr<ICdSectorSource> m_source;
    DiscInfo m_disc;
    std::thread m_reader;
    std::thread m_writer;
    // The read-ahead queue: blocks of 32-bit samples, reader to writer.
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::vector<int32_t>> m_queue; // under m_queueMutex
    int m_queuedFrames = 0;                   // CD frames in m_queue, under m_queueMutex
    bool m_readDone = false;                  // under m_queueMutex
    bool m_outputOpen = false;
    bool m_playing = false;     // a play is under way (owner thread)
    bool m_paused = false;      // owner thread
    int m_playFrom = 0;         // owner thread
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_extractDone{false};  // the writer has handed everything over
    std::atomic<bool> m_failed{false};      // the play ended on unreadable frames
    std::atomic<int64_t> m_writtenFrames{0}; // sample frames handed to the output
    std::atomic<int> m_silenced{0};
};
