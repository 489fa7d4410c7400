#pragma once

#include <QString>

// Places in the file system that belong to the current user only.
namespace UserPaths {

// A directory only this user can use, for sockets and extracted files, always
// an absolute path: $XDG_RUNTIME_DIR when it is set, absolute and private,
// otherwise "<tmp>/<name>-<uid>" created with mode 0700, otherwise (that name
// taken by someone else) privateStateDir(). An existing directory is
// accepted only when it is a real directory (not a symbolic link) owned by
// this user with no access for others. Empty only when all of them fail.
// Callable from any thread.
QString privateRuntimeDir(const QString &name);

// The program's per-user state folder "$XDG_STATE_HOME/OndevaPlayer" (or
// "~/.local/state/OndevaPlayer"), created and kept at mode 0700; empty when it
// cannot be made private.
QString privateStateDir();

// "<tmp>/<name>-<uid>" with the same checks, never the runtime directory (for
// files that should live in the temporary directory).
QString privateTempDir(const QString &name);

// True when `path` is a directory, not a link, owned by this user, mode 0700 or
// stricter.
bool isPrivateDir(const QString &path);

} // namespace UserPaths
