#pragma once

#include "cd/DiscInfo.h"

#include <QMutex>
#include <QString>

typedef struct _CdIo CdIo_t;

// An optical drive (a device path such as "/dev/sr0") or a CD image (a ".cue"
// file) opened for reading its table of contents with libcdio. Lives for the few
// calls of one read: open, readToc, close.
//
// Threads: any one thread at a time; never shared. open and readToc block for as
// long as the drive takes to answer (quick for a loaded drive). Failures are
// logged and returned as false / an empty DiscInfo.
class CdDrive {
public:
    CdDrive() = default;
    ~CdDrive();
    CdDrive(const CdDrive &) = delete;
    CdDrive &operator=(const CdDrive &) = delete;

    // Closes any previous drive, then opens `drive`. Logs "CdDrive: cannot open"
    // with the drive string and returns false on failure.
    bool open(const QString &drive);
    // The table of contents, read from the drive each time. Empty when nothing is
    // open or the read fails ("CdDrive: IOCTL_CDROM_READ_TOC failed:" is logged).
    // Data tracks are listed like audio tracks.
    DiscInfo readToc() const;
    void close();

    bool isOpen() const { return m_cdio != nullptr; }
    // The libcdio handle while open (for the sector reader built on it).
    CdIo_t *handle() const { return m_cdio; }
    // False for a data track of an open disc (mixed-mode and enhanced CDs).
    bool isAudioTrack(int number) const;
    QString drive() const { return m_drive; }

    // True for a path that libcdio should read as an image rather than a device.
    static bool isImagePath(const QString &path);
    // libcdio logs through one global logger that asserts when a message
    // comes while another thread's is being logged: every call into libcdio
    // that may log (opening a drive or parsing an image, the table of
    // contents, device lists, paranoia's setup) holds this lock. Short
    // calls only; sector reads do not take it.
    static QMutex &libraryLock();

private:
    CdIo_t *m_cdio = nullptr;
    QString m_drive;
};
