/*
 * Redirects the process environment into a temporary folder and puts it back on destruction.
 * Programs started in between inherit the new values, so the object has to exist before them and
 * outlive them.
 */
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// m_dir is created before this body runs, so it lies in the previous temporary folder, not in the
// TMPDIR set below.
TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")), m_oldTmp(qgetenv("TMPDIR")), m_oldRuntime(qgetenv("XDG_RUNTIME_DIR")),
      m_oldState(qgetenv("XDG_STATE_HOME")), m_oldCache(qgetenv("XDG_CACHE_HOME"))
{
    m_home = m_dir.path() + QStringLiteral("/home");
    m_tmp = m_dir.path() + QStringLiteral("/tmp");
    m_runtime = m_dir.path() + QStringLiteral("/run");
    QDir().mkpath(m_home);
    QDir().mkpath(m_tmp);
    QDir().mkpath(m_runtime);
    // The runtime folder must be accessible to its owner alone, whatever the umask gave.
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(m_home));
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("XDG_CACHE_HOME");
}

TempHome::~TempHome()
{
    const auto restore = [](const char *name, const QByteArray &old) {
        // Null means the variable was unset before; an empty value is put back as empty.
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    };
    restore("HOME", m_oldHome);
    restore("TMPDIR", m_oldTmp);
    restore("XDG_RUNTIME_DIR", m_oldRuntime);
    restore("XDG_STATE_HOME", m_oldState);
    restore("XDG_CACHE_HOME", m_oldCache);
}

QString TempHome::writeFile(const QString &path, const QByteArray &data) const
{
    // "a/b.ini" becomes <HOME>/a/b.ini, while an absolute path is used unchanged.
    const QString full = QFileInfo(path).isAbsolute() ? path : m_home + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return full;
}

QByteArray TempHome::readFile(const QString &path) const
{
    const QString full = QFileInfo(path).isAbsolute() ? path : m_home + QLatin1Char('/') + path;
    QFile f(full);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
