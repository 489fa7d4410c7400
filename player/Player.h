#pragma once

#include "engine/PcmLevelTap.h"
#include "engine/output/IAudioDeviceWatcher.h"
#include "player/FilterChain.h"
#include "player/SoundSettings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

struct mpv_handle;
class QThread;
class QTimer;

// The playback controller: the playlist of the loaded folder, repeat and
// shuffle, volume, the sound settings and the two engines (libmpv for every
// type, the native engine for lossless files).
//
// Created by the main window as its child; every public operation is called on
// the GUI thread. The window learns what happens only through the five signals.
// Worker threads (the mpv event thread, tag reads on the global thread pool)
// never touch the playlist; they post their results back to the GUI thread.
// Operations block only for libmpv's own command calls and, when a lossless
// file starts, for the native engine opening its file and device.
// Without an mpv handle (init failed) every mpv command and property access is
// skipped and queries return 0 or empty.
class Player : public QObject {
    Q_OBJECT
public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Creates the mpv engine with its option table, the timers and the mpv event
    // thread. False (and errorOccurred("mpv初期化失敗")) when mpv cannot be set up.
    bool init();

    // Extra mpv options applied after the built-in table, before mpv starts;
    // must be called before init. Used by tests and benchmarks to choose the
    // audio output ("ao" = "null" or "pcm" with "ao-pcm-file").
    void setExtraMpvOptions(const QList<QPair<QByteArray, QByteArray>> &options);

    // ---- playlist and transport ----
    // The folder recorded in the settings file by the last setFolder, or empty.
    static QString lastFolder();
    // Stops, scans `folder` into the playlist, index 0, records the folder as the
    // last folder in the settings file. Shuffle mode and order are kept.
    void setFolder(const QString &folder);
    QString currentFolder() const { return m_currentFolder; }
    QStringList playlist() const;
    int playlistCount() const;
    int currentIndex() const;
    QString currentPath() const;           // empty when the index is out of range
    QString pathAt(int index) const;       // empty when out of range
    QString fileNameAt(int index) const;   // file name with extension, or empty
    // An image for the current track: its embedded cover written to an
    // extracted cover file, else a picture in its folder; empty for none or a
    // CD track. Reads tags and may write a file: callers off the GUI thread
    // should use AlbumArt::trackArtworkPath with currentPath().
    QString trackArtworkPath() const;

    void playIndex(int index);   // -1 plays the current index
    void next();
    void previous();
    int peekNextIndex(int from) const;  // -1 for none; changes nothing
    void pause();
    // Goes on where pause() left off; plays the current index when not
    // paused. A track that mpv played out just as the pause came is followed
    // as its end says (the next track, or stopped after the last).
    void resume();
    void stop();
    void seek(double seconds);
    double position() const;
    double duration() const;

    void setVolume(int volume);  // clamped to 0…100
    int volume() const { return m_volume; }

    void setRepeatMode(int mode);  // 0 off, 1 one, 2 all
    int repeatMode() const { return m_repeatMode; }
    void setShuffleMode(int mode); // 0 off, 1 within the playlist, 2 favourite folders
    int shuffleMode() const { return m_shuffleMode; }
    QList<int> shuffleOrder() const;
    int shufflePosition() const;
    void setFavoriteFolders(const QStringList &folders);
    QStringList favoriteFolders() const { return m_favoriteFolders; }

    bool isPlaying() const { return m_playing; }
    bool isPaused() const { return m_paused; }
    bool isUsingNewEngine() const { return m_usingNewEngine; }

    // Restart the current track with the present sound settings at the same
    // position (mpv engine, respectively native engine).
    void reloadCurrentTrack();
    void reloadOnNewEngine();

    // ---- source properties of the current track ----
    // Written by the tag read and by the window (folder load, track change).
    int bitrate() const { return m_bitrate; }          // kbit/s from the tags
    int sampleRate() const { return m_sampleRate; }    // Hz, 0 unknown
    int bitDepth() const { return m_bitDepth; }        // 0 when the tags do not tell
    int liveBitrate() const { return m_liveBitrate.load(std::memory_order_relaxed); }
    void setBitrate(int kbps) { m_bitrate = kbps; }
    void setSampleRate(int hz) { m_sampleRate = hz; }
    void setBitDepth(int bits) { m_bitDepth = bits; }
    void setSourceProperties(int kbps, int hz, int bits);
    int trackInfoGeneration() const { return m_trackInfoGeneration; }

    // The format line under the title: codec | kbps | output kHz / bits, for the
    // given mode key (the current mode when empty). Empty without mpv.
    QString formatText(const QString &modeKey = QString()) const;

    // ---- sound settings ----
    // Each setter stores and then reapplies only when what the engine would do
    // changes (a new filter chain, output rate or format, or native-engine rate
    // or switches); an unchanged setting never restarts the track.
    void setSoundMode(const QString &mode, bool hp1, bool hp2, const QString &effect);
    void setDspOff(bool off);
    void setChainEnabled(bool on);
    // Stores the mode key without reapplying (the folder load chooses the mode
    // before anything plays).
    void setModeKey(const QString &mode) { m_sound.mode = mode; }
    QString soundMode() const { return m_sound.mode; }
    bool hp1() const { return m_sound.hp1; }
    bool hp2() const { return m_sound.hp2; }
    QString effect() const { return m_sound.effect; }
    bool dspOff() const { return m_sound.dspOff; }
    bool chainEnabled() const { return m_sound.chainOn; }
    const SoundSettings &soundSettings() const { return m_sound; }

    // Builds and sends "audio-samplerate", "audio-format" and "af" for the
    // current source.
    void applyFilterChain();
    int targetOutputRate(int sourceRate) const;
    // The rate the native engine's device runs at now (0 when it is not in use),
    // and whether its loudness stage runs.
    int outputRateInForce() const;
    bool nativeLoudnessOn() const;
    static int resamplerPrecision();

    // ---- BitPerfect ----
    // True while a rate picked by hand is in force: applyFilterChain then leaves
    // "audio-samplerate" alone (except under the DSP bypass).
    void setManualBitPerfect(bool on) { m_manualBitPerfect = on; }
    bool manualBitPerfect() const { return m_manualBitPerfect; }
    // Thread-pool tasks; the future finishes when mpv has been told.
    // exclusive-off: "audio-exclusive" "no", level-meter pseudo mode off.
    // exclusive-on: "audio-exclusive" "yes", pseudo mode on, "audio-samplerate" rate.
    QFuture<void> startExclusiveOff();
    QFuture<void> startExclusiveOn(int rate);
    // The level meter's pseudo mode (animated levels while mpv owns the device
    // exclusively). Callable from any thread.
    void setLevelMeterPseudoMode(bool on);
    bool levelMeterPseudoMode() const { return m_levelMeterPseudo.load(); }

    // The libmpv handle for the level meter; null before init or after a failure.
    mpv_handle *mpvHandle() const { return m_mpv; }
    // The value of an mpv property as a string, empty without a handle or value.
    QString mpvPropertyString(const char *name) const;

    // ---- output-device changes (player/PlayerDeviceChange.cpp) ----
    // "notify" (queued by the device watcher) or "poll" (the 1000 ms timer):
    // a new default output device stops playback, reloads mpv's output and,
    // when something was playing, asks for the volume warning 400 ms later.
    void onDeviceCheck(const QString &source);
    bool deviceWatcherRunning() const;
    QString defaultDeviceId() const { return m_defaultDeviceId; }

    // Where the native engine's output pump publishes the level of what it
    // plays (the level meter reads it). Lives as long as the Player.
    PcmLevelTap *levelTap() { return &m_levelTap; }

signals:
    void trackChanged(int index, QString filename, QString title, QString artist);
    void playbackStarted();
    void playbackStopped();
    void playbackPaused();
    void errorOccurred(QString msg);
    // The volume warning after a device change is due. A receiver shows it
    // modally (direct connection); while the emission lasts the Player counts
    // the warning as showing and ignores device checks.
    void deviceStopMessageRequested();

private:
    struct TrackInfo {
        int index = 0;
        QString path, title, artist;
        int bitrate = 0, sampleRate = 0, bitDepth = 0;
        int generation = 0;
    };
    static TrackInfo readTrackInfo(const QString &path, int index, int generation);
    // Reads the tags on the thread pool; the result announces the track.
    void startTrackInfo(const QString &path, int index);
    // The newest announcement's tag read has not come back yet.
    bool announcementPending() const;
    void onTrackInfoReady(const TrackInfo &info);
    void eventLoop();
    void onMpvEndOfFile(qint64 entryId);
    // The end of mpv's file `entryId` turned into next, once the newest
    // announcement is out (nothing when another file was loaded meanwhile).
    void advanceAfterAnnouncement(qint64 entryId);
    // A track ended by itself: next, or at the end of the playlist (repeat
    // off) a stop, so that nothing is left "playing" and the device is freed.
    void advanceAfterEnd();
    // mpv could not load or play the file it was given (entry `entryId`): no
    // audio output at all stops playback; anything else is the file's fault.
    void onMpvLoadFailed(qint64 entryId, int error);
    // A track that neither engine can play: said, logged, and playback goes on
    // as at a normal end; a whole pass (or ten in a row) without one playable
    // track stops.
    void onTrackUnplayable(const QString &path, const QString &why);
    qint64 mpvCurrentEntryId() const;
    void reapply(bool chainSwitchOnly);
    bool mpvWouldChange() const;
    void rememberTask(const QFuture<void> &task);
    void mpvCommand(std::initializer_list<const char *> args);
    // Loads `path` (UTF-8) in place of whatever mpv plays, started at
    // `startSeconds` when above 0, else at its beginning (GUI thread).
    void mpvLoadReplacing(const QByteArray &path, double startSeconds);
    void mpvSetDouble(const char *name, double value);
    void mpvSetFlag(const char *name, bool value);
    double mpvGetDouble(const char *name) const;
    static QList<int> shuffled(int count);
    // peekNextIndex for callers that already hold the playlist mutex.
    int peekNextIndexLocked(int from) const;

    // ---- output-device changes (player/PlayerDeviceChange.cpp) ----
    void startDeviceWatch();           // init: watcher, first query, log line, poll
    void stopDeviceWatch();            // destructor, before anything else goes
    void showDeviceStopMessage();      // the 400 ms timer
    static void logDevice(const QString &text);
    std::unique_ptr<IAudioDeviceWatcher> m_deviceWatcher;
    QString m_defaultDeviceId;
    bool m_deviceMessageShowing = false;
    int m_failedDeviceQueries = 0;
    QTimer *m_devicePollTimer = nullptr;
    QTimer *m_deviceMessageTimer = nullptr;
    PcmLevelTap m_levelTap;

    // ---- native-engine hand-off (player/PlayerNewEngine.cpp) ----
    // These run on the GUI thread; playIndex calls them with the playlist
    // mutex held, so they must not lock it again or emit signals.
    // The one branch point in playIndex: true when the native engine took the
    // file; false leaves nothing running.
    bool tryPlayViaNewEngine(const QString &path);
    void stopNewEngine();
    void clearPreArm();                // forget the prepared following track
    void afterNewEngineStart();        // start log, pre-arming of the following track
    // The mpv engine's following file is read ahead once a second; on the
    // native engine the position tick does all the following and this timer
    // stops itself.
    void onPreArmTick();
    // The native engine's follower: swaps handed over, the queue topped up,
    // the track heard announced, the end taken. Not periodic: each run sets
    // the next for when there is work (a boundary due, the decode lead
    // running short), at most a second and at least 20 ms ahead; 100 ms
    // while a start, an announcement or the end is under way.
    void onPositionTick();
    void followNewEngine();            // one run of the above
    static constexpr int kTickMs = 100;
    // Starts both ticks (after anything that sets playing); they stop
    // themselves at the first position tick that finds nothing playing.
    void keepTicking();
    // The next position tick in kTickMs, not later (after a seek or a change
    // of what follows: the next boundary may now be near).
    void tickSoon();
    void pauseNewEngine();
    void resumeNewEngine();
    // False when the shown track had to be reopened and could not be (its end
    // is then followed as a track end).
    bool seekNewEngine(double seconds);
    // Repeat or shuffle changed: re-arm what follows the decoding track.
    void replanNewEngine(bool orderChanged);
    void onOutputLost();               // the native output's device is gone
    double newEnginePosition() const;
    double newEngineDuration() const;
    void refreshNewEngineFlags();      // sound switches changed
    bool newEngineWouldChange() const;
    void createNewEngine();            // called once by init
    // State of the native-engine side, defined beside its code.
    struct NewEngine;
    struct NewEngineDeleter { void operator()(NewEngine *) const; };
    std::unique_ptr<NewEngine, NewEngineDeleter> m_newEngine;

    // ---- gapless chain on the mpv engine (player/PlayerMpvChain.cpp) ----
    // All on the GUI thread, never with the playlist mutex held by the caller.
    // A file was loaded with "loadfile replace" (playIndex, reloadCurrentTrack):
    // it is what mpv decodes, and nothing is appended behind it.
    void mpvChainLoaded(int index, const QString &path);
    void resetMpvChain();              // stop, the native engine took over
    // After an announcement and whenever mpv begins an appended file: reads
    // the stream shape of the track after the last one lined up (on the thread
    // pool) and appends it to mpv's playlist when it can follow on the open
    // output, up to a few tracks ahead; otherwise its boundary stays a reload.
    void planMpvChain();
    // Repeat, shuffle or the playlist changed: drops what was appended (unless
    // mpv has already begun it) and plans again.
    void replanMpvChain(bool orderChanged);
    // A sound setting changed without a reload: re-plans when the settings
    // differ from those the appended entry was chosen under.
    void soundChangedWithoutReload();
    // False when mpv had already begun the appended file (it stays).
    bool dropMpvAppended();
    void onMpvStartFile(qint64 entryId);   // mpv's start-file event
    void checkMpvBoundary();               // looks for the audible boundary
    // Moves the index to the pending entry; `announce` reads its tags, whose
    // result emits trackChanged as for a track started by next.
    void followMpvBoundary(bool announce);
    // Seek and reload act on the file mpv plays: every pending boundary is
    // taken at once, the last one announced.
    void followAllMpvBoundaries();
    // The end of file `entryId`: true when it needs nothing from the Player
    // (a file already left, or mpv goes on to the appended one).
    bool mpvChainTakesEnd(qint64 entryId);
    // A failure of `entryId`: when it is the appended or pending entry, the
    // index moves to it first so that the failure is said for the right track.
    void settleMpvEntry(qint64 entryId);
    // While mpv already decodes the next file but the old one is still heard,
    // position and duration are those of the old one.
    bool mpvBoundaryPending() const;
    double mpvShownPosition() const;
    double mpvPlainPosition() const;   // "time-pos", never below 0
    void mpvSeekedTo(double seconds);  // a seek may move the position back
    double mpvShownDuration() const;
    struct MpvChain;
    struct MpvChainDeleter { void operator()(MpvChain *) const; };
    MpvChain &mpvChain();
    std::unique_ptr<MpvChain, MpvChainDeleter> m_mpvChain;

    // The playlist mutex: playlist, index, shuffle order and shuffle position.
    mutable QMutex m_playlistMutex;
    QStringList m_playlist;
    int m_index = 0;
    QList<int> m_shuffleOrder;
    int m_shufflePos = 0;

    int m_repeatMode = 0;
    quint8 m_shuffleMode = 0;
    QStringList m_favoriteFolders;
    QString m_currentFolder;
    bool m_playing = false;
    bool m_paused = false;
    int m_volume = 100;
    SoundSettings m_sound;
    bool m_manualBitPerfect = false;
    int m_manualRate = 0;              // the last exclusive rate asked for by hand
    bool m_usingNewEngine = false;
    int m_newEngineIndex = -1;
    int m_bitrate = 0;
    int m_sampleRate = 0;
    int m_bitDepth = 0;
    std::atomic<int> m_liveBitrate{0};
    int m_trackInfoGeneration = 0;
    int m_announcingGeneration = 0;
    QElapsedTimer m_announceClock;
    std::atomic<bool> m_levelMeterPseudo{false};
    bool m_stoppedByDeviceChange = false;
    int m_failuresInARow = 0;          // tracks that could not be played, since the last that could
    qint64 m_mpvEntryId = -1;          // mpv's playlist entry of the file loaded last
    qint64 m_mpvStartedEntryId = -1;   // the last entry whose playback began
    // The entry whose end reached the Player while it was paused (mpv had
    // played it out just before the pause): resume goes on from that end.
    qint64 m_mpvEndedWhilePaused = -1;

    mpv_handle *m_mpv = nullptr;
    QList<QPair<QByteArray, QByteArray>> m_extraMpvOptions;
    FilterChain m_appliedChain;        // what mpv was last told
    bool m_hasAppliedChain = false;
    QList<QFuture<void>> m_bitPerfectTasks;
    std::atomic<bool> m_eventsQuit{false};
    QThread *m_eventThread = nullptr;
    QTimer *m_preArmTimer = nullptr;
    QTimer *m_tickTimer = nullptr;
};
