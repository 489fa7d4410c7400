/*
 * Reads folders through the POSIX calls, so names that are not UTF-8 survive, and builds from that
 * a limited-depth scan for playable files, a list of subfolders and several name orders.
 * scanFolder() cleans and checks the start folder, then scanInto() walks down with one shared
 * ScanState. Names stay in FileNameCodec's text form and are encoded again whenever the system
 * needs the bytes. Folders on pseudo devices are left out of both the scan and the subfolder list.
 */
#include "library/FolderScanner.h"

#include "library/AudioExtensions.h"
#include "library/FileNameAlias.h"
#include "library/MountTable.h"
#include "settings/FileNameCodec.h"

#include <QCollator>
#include <QDir>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares two runs of decimal digits [ai, aEnd) and [bi, bEnd) by value,
// whatever their length: leading zeros are skipped, then the longer run is the
// larger number, then the first differing digit decides.
int compareDigitRuns(const QString &a, qsizetype ai, qsizetype aEnd,
                     const QString &b, qsizetype bi, qsizetype bEnd)
{
    // No number is built, so a run of any length cannot overflow. "007" against "12" leaves
    // lengths 1 and 2, so 7 is smaller; "00" and "0" both shrink to nothing and are equal.
    while (ai < aEnd && a.at(ai).digitValue() == 0)
        ++ai;
    while (bi < bEnd && b.at(bi).digitValue() == 0)
        ++bi;
    const qsizetype alen = aEnd - ai, blen = bEnd - bi;
    if (alen != blen)
        return alen < blen ? -1 : 1;
    for (; ai < aEnd; ++ai, ++bi) {
        const int da = a.at(ai).digitValue(), db = b.at(bi).digitValue();
        if (da != db)
            return da < db ? -1 : 1;
    }
    return 0;
}

qsizetype digitRunEnd(const QString &s, qsizetype i)
{
    while (i < s.size() && s.at(i).isDigit())
        ++i;
    return i;
}

QString joinPath(const QString &folder, const QString &name)
{
    // The test keeps the root folder from giving "//name".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isHidden(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

using FolderId = QPair<quint64, quint64>;  // device, inode

// Passed by reference through one whole scan: the mount table is read once, and the set holds
// device and inode together because inode numbers repeat across file systems.
struct ScanState {
    MountTable mounts;
    QSet<FolderId> visited;
};

void scanInto(QStringList &result, const QString &folder, int depth, ScanState &state)
{
    QStringList files;
    QList<FolderScanner::Entry> dirs;
    for (const FolderScanner::Entry &e : FolderScanner::readFolder(folder)) {
        if (isHidden(e.name))
            continue;
        // Links arrive here already resolved by readFolder(), so a link to a song counts as a file
        // and a link to a folder as a folder.
        if (e.isRegularFile && AudioExtensions::isPlayable(e.name))
            files << e.name;
        else if (e.isDir && !state.mounts.isPseudoDevice(e.device))
            dirs << e;
    }
    // readdir() promises no order, so files and folders are both sorted here; a folder's own files
    // then come before those of its subfolders.
    std::stable_sort(files.begin(), files.end(), FolderScanner::logicalLess);
    std::stable_sort(dirs.begin(), dirs.end(), [](const FolderScanner::Entry &a, const FolderScanner::Entry &b) {
        return FolderScanner::logicalLess(a.name, b.name);
    });
    for (const QString &f : std::as_const(files)) {
        const QString path = joinPath(folder, f);
        const QString reachable = FileNameAlias::reachablePath(path);
        // When no link can be made the file is still listed under its own path instead of being
        // dropped.
        result << (reachable.isEmpty() ? path : reachable);
    }
    // Depths 0, 1 and 2 are read: a scan begun at 0 covers the start folder and two levels below
    // it.
    if (depth + 1 >= 3)
        return;
    for (const FolderScanner::Entry &d : std::as_const(dirs)) {
        // Checked on the way down, so a folder reached twice (a loop, or a
        // link to a sibling) is walked the first time only.
        const FolderId id{quint64(d.device), quint64(d.inode)};
        if (state.visited.contains(id))
            continue;
        state.visited.insert(id);
        scanInto(result, d.path, depth + 1, state);
    }
}

} // namespace

namespace FolderScanner {

// `ok` separates an empty folder from one that could not be opened, since both return an empty
// list.
QList<Entry> readFolder(const QString &folder, bool *ok)
{
    QList<Entry> out;
    if (ok)
        *ok = false;
    const QByteArray native = FileNameCodec::encode(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return out;
    // The descriptor belongs to `dir` and is released by closedir(); it must not be closed on its
    // own.
    const int fd = ::dirfd(dir);
    while (const dirent *d = ::readdir(dir)) {
        // Copies the name, because the next readdir() may overwrite the entry.
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        Entry e;
        if (d->d_type == DT_REG) {
            // The type from the folder itself: no stat for the many plain files.
            e.isRegularFile = true;
            e.inode = d->d_ino;
        } else {
            // Folders (a mount point's device differs from its parent's),
            // links (followed) and file systems that give no type.
            struct stat st {};
            // Looks the raw name up relative to the open folder, and the flag 0 makes it follow
            // links.
            if (::fstatat(fd, d->d_name, &st, 0) != 0)
                continue;  // a link that leads nowhere, or gone meanwhile
            e.isDir = S_ISDIR(st.st_mode);
            e.isRegularFile = S_ISREG(st.st_mode);
            e.device = st.st_dev;
            e.inode = st.st_ino;
        }
        e.name = FileNameCodec::decode(name);
        // The path stays in text form; scanInto() passes it back to readFolder(), which encodes it
        // again.
        e.path = joinPath(folder, e.name);
        out.append(e);
    }
    ::closedir(dir);
    if (ok)
        *ok = true;
    return out;
}

bool isFolder(const QString &path)
{
    struct stat st {};
    // stat() follows links, so a link to a folder counts as one.
    return !path.isEmpty() && ::stat(FileNameCodec::encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone and neither asks the file system nor resolves links.
// "/music/./old/..//new/" becomes "/music/new", and a ".." at the root is dropped.
QString cleanAbsolutePath(const QString &path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : joinPath(QDir::currentPath(), path);
    QStringList parts;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QStringList scanFolder(const QString &folder, int depth)
{
    QStringList result;
    // An empty path has to be refused before cleaning, which would turn it into the current
    // folder.
    if (depth >= 3 || folder.isEmpty())
        return result;
    const QString base = cleanAbsolutePath(folder);
    struct stat st {};
    if (::stat(FileNameCodec::encode(base).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return result;
    ScanState state{MountTable::current(), {}};
    if (state.mounts.isPseudoDevice(st.st_dev))
        return result;
    // The start folder is entered first, so a link further down that leads back to it is not
    // walked again.
    state.visited.insert({quint64(st.st_dev), quint64(st.st_ino)});
    scanInto(result, base, depth, state);
    return result;
}

int logicalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Digits are compared as whole numbers only where both names have one at this point:
        // "Track 2" comes before "Track 10" because 2 is less than 10. A digit against a letter
        // falls through to the character comparison.
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(a, i, ie, b, j, je))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const char16_t ca = a.at(i).toCaseFolded().unicode();
        const char16_t cb = b.at(j).toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // A name that ends first comes first, so "Disc" precedes "Disc 2".
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone)
        return aDone ? -1 : 1;
    // Names alike up to here differ only in case or leading zeros. The plain comparison settles
    // them, "a01" before "a1", so 0 is returned for identical names alone.
    const int raw = a.compare(b);
    return raw < 0 ? -1 : raw > 0 ? 1 : 0;
}

bool logicalLess(const QString &a, const QString &b)
{
    return logicalCompare(a, b) < 0;
}

// Walks the names as logicalCompare() does, but breaks ties by length: "a1" comes before "a01",
// the reverse of logicalLess(). Names that differ only in case are equal here, and the stable sort
// in sortNatural() keeps their order.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype ie = digitRunEnd(a, i), je = digitRunEnd(b, j);
            if (const int c = compareDigitRuns(a, i, ie, b, j, je))
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        const char16_t ca = a.at(i).toLower().unicode();
        const char16_t cb = b.at(j).toLower().unicode();
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    return a.size() < b.size();
}

void sortNatural(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(), naturalLess);
}

QStringList listSubfolders(const QString &folder)
{
    QStringList names;
    const MountTable mounts = MountTable::current();
    // Takes direct subfolders only, including links to folders; a folder that cannot be read gives
    // an empty list.
    for (const Entry &e : readFolder(folder))
        if (e.isDir && !isHidden(e.name) && !mounts.isPseudoDevice(e.device))
            names << e.name;
    sortNatural(names);
    return names;
}

// The C locale (no LANG set, as on many servers) has no collation rules at
// all and ignores numeric mode; English rules order names the way a user of
// any Latin-script locale expects.
static QCollator remoteCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // Places "2" before "10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sortForRemote(QFileInfoList &entries)
{
    // Built once per sort rather than for each comparison.
    const QCollator collator = remoteCollator();
    std::stable_sort(entries.begin(), entries.end(), [&collator](const QFileInfo &a, const QFileInfo &b) {
        return collator.compare(a.fileName(), b.fileName()) < 0;
    });
}

// Same order as the QFileInfo overload, for entries from readFolder(); both use remoteCollator(),
// so a change there reaches both.
void sortForRemote(QList<Entry> &entries)
{
    const QCollator collator = remoteCollator();
    std::stable_sort(entries.begin(), entries.end(), [&collator](const Entry &a, const Entry &b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

} // namespace FolderScanner
