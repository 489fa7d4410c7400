#pragma once

#include "cd/CdMetaFetcher.h"
#include "cd/DiscInfo.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "cd/CdMci.h"

class CdDeviceMonitor;
class ICdModeView;
class QTimer;

// CD mode: the state in which the playlist, the transport buttons, the seek
// slider and the position display act on an audio CD. Entering it reads the
// TOC, lists the tracks, stops file playback, locks the sound modes to "pure"
// and starts the metadata lookup; a track is started by opening the CD-audio
// device (CdMci), waiting, and a play request; the end of a track is found by
// polling the device's mode. Device arrival (a disc found 2 s later) and removal
// come from CdDeviceMonitor; events of a drive other than the one in use
// neither stop nor restart the disc in CD mode.
//
// Owned by the main window; shows itself through ICdModeView (which must outlive
// it). GUI thread only. Nothing here waits for a drive: the TOC reads, the
// search for a disc and the device's "open" run on the thread pool and come
// back as queued calls (a newer request makes an older answer moot), the
// metadata lookup comes back through onCdMetaReady, and stopping never waits
// for a read in progress (see CdAudioPlayer). Only a play request blocks, for
// the output device's open.
class CdMode : public QObject {
    Q_OBJECT
public:
    // The waits of the sequence, in milliseconds (tests shorten them).
    struct Timings {
        int openToPlay = 2000;   // open -> deferred play
        int playToPoll = 4000;   // successful play -> the poll starts
        int poll = 500;          // end-of-track poll
        int nextTrack = 200;     // end of a track -> the next
        int arrivalToScan = 2000; // device arrival -> look for a disc
    };

    // How CD mode reaches the drives; both are called on the thread pool and
    // block while a drive or an image answers.
    struct DriveAccess {
        // The TOC of the disc in `drive`; nothing when the drive cannot be
        // opened, no tracks when it holds no audio disc.
        std::function<std::optional<DiscInfo>(const QString &drive)> readToc;
        // A drive holding an audio CD, `preferred` (when given) first; empty
        // when there is none.
        std::function<QString(const QString &preferred)> findAudioCd;
    };
    // CdDrive and CdDiscovery: the system's drives and the [cd] device= images.
    static DriveAccess systemDrives();

    // Null mci: the default device (paranoia extraction into the exclusive output).
    CdMode(ICdModeView *view, std::unique_ptr<CdMci> mci = nullptr, QObject *parent = nullptr);
    ~CdMode() override;

    void setTimings(const Timings &timings) { m_timings = timings; }
    void setDriveAccess(DriveAccess access) { m_access = std::move(access); }
    // Starts listening for discs (a disc present now counts as an arrival).
    void startDeviceMonitor();
    CdDeviceMonitor *deviceMonitor() const { return m_monitor; }

    bool isActive() const { return m_cdMode; }
    bool isPlaying() const { return m_cdPlaying; }
    bool isPaused() const { return m_cdPaused; }
    bool isDeviceOpen() const { return m_mciOpen; }
    int index() const { return m_cdIndex; }
    int trackCount() const { return m_cdTrackCount; }
    const DiscInfo &disc() const { return m_cdDisc; }
    QString drive() const { return m_cdDrive; }
    CdMci *mci() const { return m_mci.get(); }

    // Enters CD mode with the disc in `drive` (a device path or a .cue image),
    // once its TOC has been read on the thread pool.
    void playCd(const QString &drive);
    // Starts the track at 0-based index (ignored outside 0..trackCount-1).
    void playCdTrack(int index);
    // Stops and closes the device and drops the poll.
    void stopCd();
    // Leaves CD mode and gives the controls back to file playback; nothing
    // happens when CD mode is off (a disc still being read is not entered).
    void exitCdMode();
    // The window's reset cleared the display: CD mode is off (device untouched)
    // and the sound-mode buttons are given back, as exitCdMode gives them.
    void forgetMode();

    // Transport controls in CD mode.
    void back();
    void pauseOrResume();
    void play();
    void stop();
    void skip();
    // The seek slider (0..1000) was released.
    void seek(int sliderValue);
    // The 100 ms display refresh.
    void refresh();

    // Device notices for `drive` (empty: any drive may have changed).
    void onDeviceArrival(const QString &drive = QString());
    void onDeviceRemoval(const QString &drive = QString());

public slots:
    void onCdMetaReady(const CdMetaFetcher::Result &result);

private:
    void enterCdMode(const QString &drive, const std::optional<DiscInfo> &disc);
    void opened(int index, int error, int generation);
    void onOutputLost();
    bool isOtherDrive(const QString &drive) const;
    void lockSoundModes(bool locked);
    int send(const QString &command, QString *reply = nullptr);
    double statusNumber(const QString &what);
    void deferredPlay(int index, int generation);
    void startPoll(int generation);
    void checkEndOfTrack();
    QString trackName(int index) const;

    ICdModeView *m_view;
    std::unique_ptr<CdMci> m_mci;
    CdDeviceMonitor *m_monitor = nullptr;
    CdMetaFetcher *m_metaFetcher = nullptr;
    QPointer<QTimer> m_pollTimer;
    Timings m_timings;
    DriveAccess m_access;

    DiscInfo m_cdDisc;
    QString m_cdDrive;
    QString m_toc;        // of the disc in CD mode: tells a late lookup result apart
    bool m_cdMode = false;
    int m_cdTrackCount = 0;
    int m_cdIndex = 0;
    bool m_mciOpen = false;
    bool m_cdPlaying = false;
    bool m_cdPaused = false;
    bool m_soundModesLocked = false;
    int m_openGeneration = 0; // bumped by every open and close of the device
    int m_discRequest = 0;    // bumped by every playCd and exitCdMode
    int m_scanRequest = 0;    // bumped by every arrival's search for a disc
};
