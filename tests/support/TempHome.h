#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A private HOME, TMPDIR and XDG_RUNTIME_DIR for one test (or one test
// function): the settings file, extracted covers and the single-instance socket
// all land inside it. Restores the previous environment when destroyed.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_home; }
    QString settingsPath() const { return m_home + QStringLiteral("/OndevaPlayer.ini"); }
    QString tmpPath() const { return m_tmp; }
    QString runtimePath() const { return m_runtime; }
    // The program's per-user state folder under this HOME (XDG_STATE_HOME and
    // XDG_CACHE_HOME are unset while the object lives, so the defaults apply).
    QString statePath() const { return m_home + QStringLiteral("/.local/state/OndevaPlayer"); }

    // Writes `data` to path (relative to HOME unless absolute), creating folders.
    QString writeFile(const QString &path, const QByteArray &data) const;
    QByteArray readFile(const QString &path) const;

private:
    QTemporaryDir m_dir;
    QString m_home, m_tmp, m_runtime;
    QByteArray m_oldHome, m_oldTmp, m_oldRuntime, m_oldState, m_oldCache;
};
