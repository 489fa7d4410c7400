#pragma once

#include <QString>

// Places in the file system that belong to the current user only.
namespace UserPaths {

// A directory only this user can use, for sockets and extracted files:
// $XDG_RUNTIME_DIR when it is set and private, otherwise "<tmp>/<name>-<uid>"
// created with mode 0700. An existing directory is accepted only when it is a
// real directory (not a symbolic link) owned by this user with no access for
// others. Empty on failure. Callable from any thread.
QString privateRuntimeDir(const QString &name);

// "<tmp>/<name>-<uid>" with the same checks, never the runtime directory (for
// files that should live in the temporary directory).
QString privateTempDir(const QString &name);

// True when `path` is a directory, not a link, owned by this user, mode 0700 or
// stricter.
bool isPrivateDir(const QString &path);

// The per-user state folder of the program: "$XDG_STATE_HOME/OndevaPlayer", or
// "~/.local/state/OndevaPlayer" when that is unset or not absolute; created on
// demand. Empty when it cannot be made. Callable from any thread.
QString stateDir();

} // namespace UserPaths
