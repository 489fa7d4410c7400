#pragma once

#include "cd/DiscInfo.h"
#include "cd/ICdSectorSource.h"

#include <QString>
#include <atomic>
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
// A read of a scratched sector can take seconds. Stopping never waits for it:
// the reader is told to stop and left to end by itself when its read returns.
// It owns a share of everything it touches (the open disc and its play's
// queue), so neither a new play, a close nor the player's destruction frees
// what it still uses; only one reader at a time is inside a disc's source.
//
// When the output device is lost (code 6), the writer is released at once,
// outputLost() turns true and the handler set with setOutputLostHandler runs.
//
// Threads: every public function comes from one owner thread (the GUI thread,
// through CdMci), except openDisc (any thread). None blocks longer than a device
// open or joining the writer thread (which an interrupted write releases at
// once); open() blocks for the drive's open and TOC read, which is why
// callers that must not block use openDisc on a worker and adopt the result.
class CdAudioPlayer {
public:
    using SourceFactory = std::function<std::unique_ptr<ICdSectorSource>()>;
    // A drive opened by openDisc: its source and table of contents.
    struct OpenedDisc;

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
    // file, and paranoia extraction. Tests pass their own. The factory may be
    // called on any thread.
    explicit CdAudioPlayer(std::unique_ptr<IAudioOutputBackend> output = nullptr,
                           SourceFactory sources = nullptr);
    ~CdAudioPlayer();
    CdAudioPlayer(const CdAudioPlayer &) = delete;
    CdAudioPlayer &operator=(const CdAudioPlayer &) = delete;

    // The slow half of open: a source from `factory` opened on `drive` with
    // its TOC read. Any thread; touches no player. Null when there is no disc.
    static std::shared_ptr<OpenedDisc> openDisc(const SourceFactory &factory, const QString &drive);
    const SourceFactory &sourceFactory() const { return m_sourceFactory; }
    // The quick half: plays from `disc` from now on (what was open is closed
    // first). False for null.
    bool adopt(std::shared_ptr<OpenedDisc> disc);
    // Both halves on the calling thread; false when there is no disc.
    bool open(const QString &drive);
    // stop, then releases the drive (a reader still inside a read releases
    // its share when that read returns).
    void close();
    bool isOpen() const { return m_open != nullptr; }
    const DiscInfo &disc() const { return m_disc; }
    bool isAudioTrack(int number) const;

    // Plays frames fromLba up to (not including) toLba; stops what plays first.
    // False when nothing is open, the range is empty or the output cannot open.
    bool play(int fromLba, int toLba);
    bool pause();
    bool resume();
    // Ends the play at once; the output stops (what waits in it is dropped).
    void stop();

    Mode mode() const;
    // The frame being heard now, as an LBA (the play's start before any sound).
    double positionLba() const;

    // The output device went away during a play; cleared by the next play.
    bool outputLost() const { return m_outputLost.load(); }
    // Called on a backend thread when the output device is lost; must not
    // block. Set before the first play.
    void setOutputLostHandler(std::function<void()> handler) { m_lostHandler = std::move(handler); }
    QString outputName() const { return m_output->name(); }

    // Unreadable frames played as silence since open (tests, diagnostics).
    int silencedFrames() const;
    // Reader threads still running in this process, stopped ones included
    // until their last read returns (tests, diagnostics).
    static int readersRunning();

private:
    struct Extraction;

    static void readLoop(std::shared_ptr<OpenedDisc> disc, std::shared_ptr<Extraction> play, int fromLba,
                         int toLba);
    void writeLoop(std::shared_ptr<Extraction> play);
    static void onOutputEvent(int32_t code, void *opaque);

    std::unique_ptr<IAudioOutputBackend> m_output;
    SourceFactory m_sourceFactory;
    std::shared_ptr<OpenedDisc> m_open;      // owner thread
    std::shared_ptr<Extraction> m_play;      // the play under way (owner thread)
    DiscInfo m_disc;
    std::thread m_writer;
    std::function<void()> m_lostHandler;
    bool m_outputOpen = false;
    bool m_playing = false;     // a play is under way (owner thread)
    bool m_paused = false;      // owner thread
    int m_playFrom = 0;         // owner thread
    std::atomic<bool> m_extractDone{false};  // the writer has handed everything over
    std::atomic<bool> m_outputLost{false};
    std::atomic<int64_t> m_writtenFrames{0}; // sample frames handed to the output
};
