#pragma once

#include "engine/PcmLevelTap.h"
#include "library/PlaylistEntry.h"
#include "library/TrackTags.h"
#include "player/ITrackPlanner.h"
#include "player/PlayQueue.h"
#include "player/SoundPolicy.h"
#include "player/SoundSettings.h"
#include "player/TrackAnnouncer.h"
#include "player/TrackPlan.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

struct mpv_handle;
struct DeviceInfo;
class ExclusiveOutputTasks;
class MpvPlayback;
class NativePlayback;
class OutputDeviceMonitor;

// The playback controller the window and the remote talk to: the playlist of
// the loaded folder with its order (PlayQueue), the listener's sound settings,
// the volume, and the two playback drivers (MpvPlayback for every type,
// NativePlayback for lossless files). Before anything opens a track,
// SoundPolicy makes the track's plan (engine, mode, output rate, processing,
// BitPerfect rule), and the driver plays that plan; the window shows the plan
// in force and decides no mode itself. The drivers line up what follows
// through this class (ITrackPlanner) and report what is heard, how a track
// ended and what failed; TrackAnnouncer reads the tags of each track heard,
// and OutputDeviceMonitor stops playback when the default device changes.
//
// Created by the main window as its child; every public operation is called on
// the GUI thread. The window learns what happens only through the signals.
// Worker threads never touch the playlist; they post their results back to the
// GUI thread. Operations block only for libmpv's own command calls and, when a
// track starts, for reading its header (mpv) or opening its decoder and device
// (native engine). Without an mpv handle (init failed) every mpv command and
// property access is skipped and queries return 0 or empty.
class Player : public QObject, private ITrackPlanner {
    Q_OBJECT
public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // Creates the mpv engine with its option table, the device monitor and the
    // mpv event thread. False (and errorOccurred("mpv初期化失敗")) when mpv
    // cannot be set up.
    bool init();

    // Extra mpv options applied after the built-in table, before mpv starts;
    // must be called before init. Used by tests and benchmarks to choose the
    // audio output ("ao" = "null" or "pcm" with "ao-pcm-file").
    void setExtraMpvOptions(const QList<QPair<QByteArray, QByteArray>> &options);

    // ---- playlist and transport ----
    // The folder recorded in the settings file by the last setFolder, or empty.
    static QString lastFolder();
    // Stops, scans `folder` into the playlist, with the tracks of its cue
    // sheets in place of their images (blocking on the file system),
    // index 0, records the folder as the last folder in the settings file
    // (on a thread of its own; the destructor waits for it). Shuffle mode and
    // order are kept.
    void setFolder(const QString &folder);
    // The same with a playlist already read off the GUI thread (see
    // FolderListing): no file system access but the settings file's record.
    void setFolderScanned(const QString &folder, const QList<PlaylistEntry> &entries);
    QString currentFolder() const { return m_currentFolder; }
    QStringList playlist() const;
    QList<PlaylistEntry> entries() const;
    PlaylistEntry entryAt(int index) const;  // empty when out of range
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
    // as its end says (the next track, or stopped after the last); a device
    // that went away during the pause is given up for the one there is now.
    void resume();
    void stop();
    void seek(double seconds);
    double position() const;
    double duration() const;

    void setVolume(int volume);  // clamped to 0…100
    int volume() const { return m_volume; }

    void setRepeatMode(int mode);  // 0 off, 1 one, 2 all
    int repeatMode() const;
    void setShuffleMode(int mode); // 0 off, 1 within the playlist, 2 favourite folders
    int shuffleMode() const;
    QList<int> shuffleOrder() const;
    int shufflePosition() const;
    void setFavoriteFolders(const QStringList &folders);
    QStringList favoriteFolders() const { return m_favoriteFolders; }

    bool isPlaying() const { return m_playing; }
    bool isPaused() const { return m_paused; }
    bool isUsingNewEngine() const { return m_engine == TrackPlan::Engine::Native && m_active; }

    // The plan the track heard plays under (invalid while nothing plays).
    TrackPlan planInForce() const;
    // The mode a track of `sourceRate` Hz would start in now.
    QString modeForSource(int sourceRate) const;

    // Restart the current track with the present sound settings at the same
    // position (mpv engine, respectively native engine).
    void reloadCurrentTrack();
    void reloadOnNewEngine();

    // ---- source properties of the current track ----
    // Set by each track's plan and tag read; the window sets them for the
    // first track of a folder before anything plays.
    int bitrate() const { return m_bitrate; }          // kbit/s from the tags
    int sampleRate() const { return m_sampleRate; }    // Hz, 0 unknown
    int bitDepth() const { return m_bitDepth; }        // 0 when the tags do not tell
    int liveBitrate() const;
    void setBitrate(int kbps) { m_bitrate = kbps; }
    void setSampleRate(int hz) { m_sampleRate = hz; }
    void setBitDepth(int bits) { m_bitDepth = bits; }
    void setSourceProperties(int kbps, int hz, int bits);
    int trackInfoGeneration() const;

    // The format line under the title: codec | kbps | output kHz / bits, for the
    // given mode key (the current mode when empty). Empty without mpv.
    QString formatText(const QString &modeKey = QString()) const;

    // ---- sound settings ----
    // Each setter stores and then reapplies only when what the engine would do
    // changes (a new filter chain, output rate or format, or native-engine rate
    // or switches); an unchanged setting never restarts the track. A mode set
    // here holds for the current track until another one starts.
    void setSoundMode(const QString &mode, bool hp1, bool hp2, const QString &effect);
    void setDspOff(bool off);
    void setChainEnabled(bool on);
    // Stores the mode key without reapplying (the folder load shows the mode
    // before anything plays).
    void setModeKey(const QString &mode) { m_listener.sound.mode = mode; }
    QString soundMode() const { return m_listener.sound.mode; }
    bool hp1() const { return m_listener.sound.hp1; }
    bool hp2() const { return m_listener.sound.hp2; }
    QString effect() const { return m_listener.sound.effect; }
    bool dspOff() const { return m_listener.sound.dspOff; }
    bool chainEnabled() const { return m_listener.sound.chainOn; }
    const SoundSettings &soundSettings() const { return m_listener.sound; }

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
    void setManualBitPerfect(bool on) { m_listener.manualBitPerfect = on; }
    bool manualBitPerfect() const { return m_listener.manualBitPerfect; }
    // Tasks on a thread of their own, run in the order they were started
    // (ExclusiveOutputTasks); the future finishes when mpv has been told.
    // exclusive-off: "audio-exclusive" "no", level-meter pseudo mode off.
    // exclusive-on: "audio-exclusive" "yes", pseudo mode on, "audio-samplerate" rate.
    QFuture<void> startExclusiveOff();
    QFuture<void> startExclusiveOn(int rate);
    // The level meter's pseudo mode (animated levels while mpv owns the device
    // exclusively). Callable from any thread.
    void setLevelMeterPseudoMode(bool on);
    bool levelMeterPseudoMode() const { return m_levelMeterPseudo.load(); }

    // The libmpv handle for the level meter; null before init or after a failure.
    mpv_handle *mpvHandle() const;
    // The value of an mpv property as a string, empty without a handle or value.
    QString mpvPropertyString(const char *name) const;

    // ---- output-device changes ----
    // "notify" (queued by the device watcher) or "poll" (the 1000 ms timer):
    // a new default output device stops playback, reloads mpv's output and,
    // when something was playing, asks for the volume warning 400 ms later.
    void onDeviceCheck(const QString &source);
    bool deviceWatcherRunning() const;
    QString defaultDeviceId() const;

    // How a track's header and tags are read, on the thread pool (before mpv
    // opens a track, and for each announcement); TrackTags::read unless set.
    // Tests put a slow disk in front of it. GUI thread, before playing.
    using TagReader = std::function<TrackTags(const QString &path)>;
    void setTagReader(TagReader reader);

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
    // ITrackPlanner, for the drivers.
    QueuedTrack trackAfter(const QueuePlace &place) const override;
    TrackPlan planFollowing(const QueuedTrack &track, TrackPlan::Engine engine,
                            const SourceFacts &facts) const override;
    bool announcementPending() const override;

    enum class Announce { Chosen, InTurn };
    // Plays `track` from `startSeconds` on the engine its plan chooses: a
    // lossless file on the native engine when it takes it, everything else
    // (and what the native engine refuses) on mpv.
    void startTrack(const QueuedTrack &track, Announce announce, double startSeconds = 0);
    // mpv's start: the header is read on the pool, then the track loads
    // under its plan and is announced (unless something else came first).
    void startOnMpv(const QueuedTrack &track, double startSeconds, Announce announce);
    void announceTrack(const QueuedTrack &track, Announce announce);
    SoundPolicy::ModeRule ruleFor(const QueuePlace &place) const;
    // The plan the current track would play under with the settings as they
    // stand now.
    TrackPlan currentPlanAsChosen() const;
    void putInForce(const TrackPlan &plan);
    void stopEngines();
    // stop(), with or without what is still being announced (a stop at the
    // end of the playlist still announces the tracks heard up to there).
    enum Announcements { RetireAnnouncements, KeepAnnouncements };
    void stopPlayback(Announcements announcements);
    void reapply(bool chainSwitchOnly);
    void replanFollowing(FollowingChange change);
    void onTrackHeard(const TrackPlan &plan, bool announce);
    void onAnnounced(const TrackAnnouncer::Info &info);
    // A track ended by itself: the next one, or at the end of the playlist
    // (repeat off) a stop, so that nothing is left "playing" and the device
    // is freed.
    void advanceAfterEnd();
    // A track that neither engine can play: said, logged, and playback goes on
    // as at a normal end; a whole pass (or ten in a row) without one playable
    // track stops.
    void onTrackUnplayable(const QString &path, const QString &why);
    void onOutputLost();
    void onDefaultDeviceChanged(const QString &source, const DeviceInfo &info);

    // The playlist mutex: the queue (playlist, index, shuffle order and position).
    mutable QMutex m_playlistMutex;
    PlayQueue m_queue;

    QStringList m_favoriteFolders;
    QString m_currentFolder;
    bool m_playing = false;
    bool m_paused = false;
    bool m_active = false;             // a driver holds a track (playing or paused)
    TrackPlan::Engine m_engine = TrackPlan::Engine::Mpv;  // the driver in use while active
    int m_volume = 100;
    ListenerSound m_listener;
    // The playlist index the listener's mode was chosen on (-1: none); the
    // automatic rule applies to every other track.
    int m_modeChosenFor = -1;
    int m_bitrate = 0;
    int m_sampleRate = 0;
    int m_bitDepth = 0;
    TagReader m_tagReader;
    int m_mpvStarts = 0;               // counts mpv starts: a header read answers only its own
    int m_failuresInARow = 0;          // tracks that could not be played, since the last that could
    std::atomic<bool> m_levelMeterPseudo{false};
    PcmLevelTap m_levelTap;
    QThreadPool m_lastFolderRecords;   // one thread: each folder loaded, recorded in turn

    TrackAnnouncer *m_announcer = nullptr;
    OutputDeviceMonitor *m_devices = nullptr;
    std::unique_ptr<NativePlayback> m_native;
    std::unique_ptr<MpvPlayback> m_mpv;
    std::unique_ptr<ExclusiveOutputTasks> m_exclusive;
};
