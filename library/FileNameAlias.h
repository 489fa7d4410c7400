#pragma once

#include <QString>

// Qt's file classes, libmpv's path argument, TagLib and the decoders all take
// a file name as UTF-8 text, so a file whose path holds bytes that are not
// UTF-8 (a Latin-1 or Shift-JIS name from an old disk) cannot be reached
// through them. The scan lists such a file through a symbolic link with a
// UTF-8 name in this user's private folder:
//   "<private runtime folder>/ondeva-names/<hash of the folder's bytes>/<name>"
// where <name> shows each stray byte as U+FFFD (two names that would show
// alike in one folder are told apart by a hash of their bytes). The link
// points at the file's own bytes, so everything that opens the listed path
// opens the real file. Callable from any thread; touches the file system.
namespace FileNameAlias {

// `path` itself when it holds no escaped bytes (FileNameCodec); otherwise the
// path of a link to it, made here when missing. Empty when no link can be made.
QString reachablePath(const QString &path);

} // namespace FileNameAlias
