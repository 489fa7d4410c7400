#pragma once

#include <QString>
#include <QStringList>

// Which drives to look at for audio CDs. A "drive" is a device path ("/dev/sr0")
// or a CD image (".cue" file); the settings file may add one with
//   [cd]
//   device=<device path or image path>
// (several may be separated by ';'), for drives that udev does not announce and
// for tests.
//
// Threads: any. findAudioCd blocks while each drive answers its TOC request (CD
// mode calls it on the thread pool); the others only look at file names and
// udev.
namespace CdDiscovery {

// The drive that `path` lies on when it is an optical drive: the path itself for
// an image file or an optical block device, else the device mounted at the
// folder when udev calls it a CD-ROM. Empty otherwise.
QString driveFor(const QString &path);
bool isCdDrive(const QString &path);

// The `[cd]` `device=` entries of the settings file ($HOME/OndevaPlayer.ini when
// `settingsPath` is empty).
QStringList configuredDevices(const QString &settingsPath = QString());

// The optical drives the system knows, in name order, then the configured ones.
QStringList candidateDrives();

// `preferred` when its TOC holds at least one track, else the first candidate
// whose TOC does, or empty.
QString findAudioCd(const QString &preferred = QString());

// True when the two names reach the same drive or image (/dev/cdrom and
// /dev/sr0, a relative and an absolute image path).
bool sameDrive(const QString &a, const QString &b);

} // namespace CdDiscovery
