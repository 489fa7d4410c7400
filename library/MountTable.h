#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// The mounted file systems as the kernel lists them in /proc/self/mountinfo.
// Reading that file never touches the mounts themselves, so a dead network
// mount cannot block it (QStorageInfo::mountedVolumes() calls statfs on each).
// Plain values; callable from any thread.
class MountTable {
public:
    struct Mount {
        dev_t device = 0;       // st_dev of the files on it (major:minor field)
        QString mountPoint;     // octal escapes undone; non-UTF-8 bytes kept (FileNameCodec)
        QByteArray fileSystemType;
        QByteArray source;      // the device node or what stands for it
    };

    // Reads /proc/self/mountinfo; empty when it cannot be read.
    static MountTable current();
    // Parses mountinfo text; malformed lines are skipped.
    static MountTable parse(const QByteArray &mountinfo);

    const QList<Mount> &mounts() const { return m_mounts; }

    // Kernel file systems that hold no music and must not be walked: proc,
    // sysfs, devtmpfs, cgroup, tracefs, debugfs and their kind.
    static bool isPseudoFileSystem(const QByteArray &fileSystemType);
    // Whether files on `device` live on such a file system (the last mount of
    // that device wins, as later mounts hide earlier ones).
    bool isPseudoDevice(dev_t device) const;

private:
    QList<Mount> m_mounts;
};
