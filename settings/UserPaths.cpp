#include "settings/UserPaths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace UserPaths {

bool isPrivateDir(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

QString privateTempDir(const QString &name)
{
    const QString dir = QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-')
                        + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(dir);
    // mkdir does not follow a planted link: it fails with EEXIST, and the
    // check below then refuses the link.
    ::mkdir(native.constData(), 0700);
    return isPrivateDir(dir) ? dir : QString();
}

QString privateRuntimeDir(const QString &name)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDir(runtime))
        return runtime;
    return privateTempDir(name);
}

QString stateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = base + QStringLiteral("/OndevaPlayer");
    return QDir().mkpath(dir) ? dir : QString();
}

} // namespace UserPaths
