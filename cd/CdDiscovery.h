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
// Threads: the GUI thread (as the drive reads themselves); findAudioCd blocks
// while each drive answers its TOC request.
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

// The first candidate whose TOC holds at least one track, or empty.
QString findAudioCd();

} // namespace CdDiscovery
