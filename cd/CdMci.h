#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

#include "cd/CdAudioPlayer.h"

// A small interpreter of the MCI command strings that CD mode sends to the
// CD-audio device, over CdAudioPlayer (digital extraction into the native
// output). Understands exactly:
//   open <drive> type cdaudio alias cd        set cd time format tmsf|milliseconds
//   play cd from <pos> [to <pos>]             pause cd / resume cd / stop cd / close cd
//   status cd mode                            status cd position
//   status cd position track <n>              status cd length track <n>
//   status cd number of tracks
// Positions are "tt[:mm[:ss[:ff]]]" in tmsf format (track-relative), whole
// milliseconds from the disc's absolute start (lead-in included) in
// milliseconds format. A play always ends at the end of the track it starts in,
// so the end-of-track poll sees "stopped" there. The mode word is "playing",
// "paused", "stopped" or "not ready".
//
// Threads: the GUI thread only. Commands return at once apart from "open" (a
// drive's TOC read) and "play" (the output device open); openAsync does the
// drive's part of "open" on the thread pool instead.
class CdMci {
public:
    // Error codes, as the Windows MCI numbers them.
    static constexpr int kErrHardware = 262;
    static constexpr int kErrUnrecognizedCommand = 261;
    static constexpr int kErrInvalidDeviceName = 263;
    static constexpr int kErrDeviceOpen = 265;
    static constexpr int kErrDeviceNotReady = 276;
    static constexpr int kErrOutOfRange = 282;
    static constexpr int kErrBadTimeFormat = 293;
    static constexpr int kErrMissingParameter = 273;

    // Null: a CdAudioPlayer with the default output and extraction.
    explicit CdMci(std::unique_ptr<CdAudioPlayer> player = nullptr);
    ~CdMci();
    CdMci(const CdMci &) = delete;
    CdMci &operator=(const CdMci &) = delete;

    // 0 on success, else an error code; `reply` (when given) receives the answer
    // of a status command, untrimmed.
    int send(const QString &command, QString *reply = nullptr);
    // "open <drive> type cdaudio alias cd" without blocking: the drive is
    // opened and its TOC read on the global thread pool; then, on `context`'s
    // thread, the device is open and `done` gets the code send() would have
    // returned. Until then the device counts as not open. `context` owns this
    // object or outlives it (nothing runs once it is gone).
    void openAsync(const QString &command, QObject *context, std::function<void(int)> done);
    // The text for an error code.
    static QString errorString(int code);

    CdAudioPlayer *player() const { return m_player.get(); }

private:
    int parseOpen(const QString &command, QString &drive) const;
    int parsePosition(const QString &text, int &lba) const;
    QString formatMs(double lba) const;

    std::unique_ptr<CdAudioPlayer> m_player;
    bool m_open = false;
    bool m_tmsf = false; // else milliseconds
};
