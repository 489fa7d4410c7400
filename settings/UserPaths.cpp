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
    if (!QDir::isAbsolutePath(QDir::tempPath()))
        return {};
    const QString dir = QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-')
                        + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(dir);
    // mkdir does not follow a planted link: it fails with EEXIST, and the
    // check below then refuses the link.
    ::mkdir(native.constData(), 0700);
    return isPrivateDir(dir) ? dir : QString();
}

QString privateStateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = base + QStringLiteral("/OndevaPlayer");
    if (!QDir::isAbsolutePath(dir) || !QDir().mkpath(dir))
        return {};
    // Our own folder below the home: tighten it if an older run left it open.
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return isPrivateDir(dir) ? dir : QString();
}

QString privateRuntimeDir(const QString &name)
{
    // Relative values are invalid by the XDG rules and would make every user
    // of the name resolve it against a different working folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateDir(runtime))
        return runtime;
    const QString temp = privateTempDir(name);
    if (!temp.isEmpty())
        return temp;
    // No runtime folder (su, ssh) and the temporary one taken by someone else.
    return privateStateDir();
}

} // namespace UserPaths
