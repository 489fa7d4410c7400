/*
 * Turns the kernel's mount list into values that can be searched by device number. The proc file
 * is read whole, split into lines and fields, and each well-formed line becomes one mount,
 * appended in the order listed. The device query depends on that order, because it searches from
 * the end and stops at the first match.
 */
#include "library/MountTable.h"

#include "settings/FileNameCodec.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Undoes the "\ooo" escapes mountinfo uses for space, tab, newline and backslash.
QByteArray unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // The bound leaves room for three characters after the backslash. "\040" becomes one space
        // and skips four characters in all; a backslash without three octal digits behind it is
        // copied as it stands.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = oct.size() == 3;
            for (const char d : oct)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out += char(oct.toInt(nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Reads in chunks until end of file, since proc files report no usable size beforehand. An
// interrupted read is retried; another error ends the loop and returns what was gathered so far.
QByteArray readProcFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, n);
    }
    ::close(fd);
    return data;
}

} // namespace

MountTable MountTable::current()
{
    return parse(readProcFile("/proc/self/mountinfo"));
}

MountTable MountTable::parse(const QByteArray &mountinfo)
{
    // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    MountTable table;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone "-" varies, so the type and source are
        // located from it. In the sample line it is field 7, which puts the type at 8 and the
        // source at 9; without optional fields it would be field 6, the lowest index accepted.
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        const QList<QByteArray> majorMinor = fields.at(2).split(':');
        bool okMajor = false, okMinor = false;
        // value() yields an empty array for a missing part, so a field without ":" fails the
        // number check instead of indexing out of range.
        const unsigned major = majorMinor.value(0).toUInt(&okMajor);
        const unsigned minor = majorMinor.value(1).toUInt(&okMinor);
        if (majorMinor.size() != 2 || !okMajor || !okMinor)
            continue;
        Mount m;
        m.device = makedev(major, minor);
        // Unescaping comes after the split: a decoded space in a mount point would otherwise break
        // the field in two.
        m.mountPoint = FileNameCodec::decode(unescape(fields.at(4)));
        m.fileSystemType = fields.at(dash + 1);
        m.source = unescape(fields.at(dash + 2));
        table.m_mounts.append(m);
    }
    return table;
}

bool MountTable::isPseudoFileSystem(const QByteArray &type)
{
    static const char *const kTypes[] = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "tracefs", "debugfs",
        "securityfs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
        "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "sockfs", "pipefs",
        "anon_inodefs", "usbfs", "nfsd", "xenfs",
    };
    for (const char *t : kTypes)
        if (type == t)
            return true;
    return false;
}

// A device that is not in the table counts as an ordinary file system.
bool MountTable::isPseudoDevice(dev_t device) const
{
    for (qsizetype i = m_mounts.size() - 1; i >= 0; --i)
        if (m_mounts.at(i).device == device)
            return isPseudoFileSystem(m_mounts.at(i).fileSystemType);
    return false;
}
