#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

// Which files form a playlist and in which order folders are listed. Stateless:
// every call reads the file system afresh. Callable from any thread.
namespace FolderScanner {

// The playable files of `folder` and of two levels of subfolders (depth 0 is the
// folder itself; depth 3 or more gives nothing). A folder's own files come first,
// in logical order, then each subfolder's contents in logical order of the
// subfolder names. Hidden entries are left out. A missing or unreadable folder
// gives an empty list.
QStringList scanFolder(const QString &folder, int depth = 0);

// The playlist order of file names: runs of digits compare by numeric value
// (any length), other characters without regard to case. Names that compare
// equal that way fall back to plain code-unit order, so sorting is repeatable.
int logicalCompare(const QString &a, const QString &b);
bool logicalLess(const QString &a, const QString &b);

// The album browser's own digit-aware order: digit runs by value, other
// characters by QChar::toLower code unit, then the shorter string first.
bool naturalLess(const QString &a, const QString &b);

// Names of the direct, non-hidden subfolders of `folder`, sorted with naturalLess.
QStringList listSubfolders(const QString &folder);

// The order of folders offered to remote clients: QCollator, numeric mode,
// case-insensitive, default locale, on the file names.
void sortForRemote(QFileInfoList &entries);

} // namespace FolderScanner
