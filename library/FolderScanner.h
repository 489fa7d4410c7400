#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Which files form a playlist and in which order folders are listed. Stateless:
// every call reads the file system afresh. Callable from any thread; the scan
// and the folder reading block on the file system (run them off the GUI
// thread where the folder may be slow or remote).
namespace FolderScanner {

// One entry of a folder, typed after following links: a link counts as what it
// finally points to, and one that points nowhere is not listed.
struct Entry {
    QString name;       // bytes that are not UTF-8 kept as FileNameCodec escapes
    QString path;       // folder + "/" + name
    bool isDir = false;
    bool isRegularFile = false;  // FIFOs, sockets and devices are neither
    dev_t device = 0;   // where it lives; set for folders and links, 0 for plain files
    ino_t inode = 0;
};
// The entries of `folder` ("." and ".." left out), in the order the file
// system gives them. Empty (and *ok false) when it cannot be read.
QList<Entry> readFolder(const QString &folder, bool *ok = nullptr);

// Whether `path` names a folder (links followed); unlike QFileInfo it also
// reaches paths holding bytes that are not UTF-8 (FileNameCodec escapes).
bool isFolder(const QString &path);

// `path` made absolute (against the current folder when relative) with ".",
// ".." and repeated slashes resolved by text alone; ".." at the root stays at
// the root.
QString cleanAbsolutePath(const QString &path);

// The playable files of `folder` and of two levels of subfolders (depth 0 is the
// folder itself; depth 3 or more gives nothing). A folder's own files come first,
// in logical order, then each subfolder's contents in logical order of the
// subfolder names. Hidden entries are left out. Only regular files are listed
// (a link only when it ends at one); each real folder is walked once, however
// many links lead to it, so link loops end; folders on kernel pseudo file
// systems (/proc, /sys, /dev …) are not walked. A missing or unreadable folder
// gives an empty list. The paths are absolute and clean; a file whose path
// holds bytes that are not UTF-8 is listed through a link with a UTF-8 name
// (FileNameAlias), so every player engine can open it.
QStringList scanFolder(const QString &folder, int depth = 0);

// The playlist order of file names: runs of digits compare by numeric value
// (any length), other characters without regard to case. Names that compare
// equal that way fall back to plain code-unit order, so sorting is repeatable.
int logicalCompare(const QString &a, const QString &b);
bool logicalLess(const QString &a, const QString &b);

// The album browser's own digit-aware order: digit runs by value, other
// characters by QChar::toLower code unit, then the shorter string first.
bool naturalLess(const QString &a, const QString &b);

// naturalLess is not a strict weak ordering ("a01" ties with "a1a" and with
// "a1b", which differ), so std::sort with it is undefined. These sort stably:
// the result follows naturalLess wherever it is consistent, ties keep their order.
void sortNatural(QStringList &names);

// Names of the direct, non-hidden subfolders of `folder`, sorted with naturalLess.
QStringList listSubfolders(const QString &folder);

// The order of folders offered to remote clients: QCollator, numeric mode,
// case-insensitive, default locale, on the file names.
void sortForRemote(QFileInfoList &entries);
void sortForRemote(QList<Entry> &entries);

} // namespace FolderScanner
