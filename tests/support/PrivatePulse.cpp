/*
 * Runs pulseaudio and pactl as child processes with an environment built afresh for each command,
 * and points the test process itself at the private socket once the daemon is up. The sink methods
 * go through pactl() to run(), so start() has to succeed before they can reach a server. A command
 * that fails leaves its reason in m_error; a later success does not clear it.
 */
#include "PrivatePulse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

PrivatePulse::PrivatePulse() : m_oldServer(qgetenv("PULSE_SERVER")) {}

PrivatePulse::~PrivatePulse()
{
    if (m_started)
        run(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing; isNull() keeps the two apart.
    if (m_oldServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_oldServer);
}

bool PrivatePulse::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
}

QProcessEnvironment PrivatePulse::env() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
    e.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    // The native protocol socket lies at pulse/native under the runtime folder, so this path has
    // to follow XDG_RUNTIME_DIR above.
    e.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/run/pulse/native"));
    // An inherited PULSE_RUNTIME_PATH would take precedence over XDG_RUNTIME_DIR and lead out of
    // the temporary folder.
    e.remove(QStringLiteral("PULSE_RUNTIME_PATH"));
    return e;
}

QProcessEnvironment PrivatePulse::daemonEnv() const
{
    // A daemon that sees PULSE_SERVER refuses to start.
    QProcessEnvironment e = env();
    e.remove(QStringLiteral("PULSE_SERVER"));
    return e;
}

bool PrivatePulse::run(const QString &program, const QStringList &args, QByteArray *out) const
{
    QProcess p;
    p.setProcessEnvironment(program == QLatin1String("pulseaudio") ? daemonEnv() : env());
    p.start(program, args);
    // Also false when the program could not be started, so that case ends with the same message.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        m_error = program + QStringLiteral(" did not finish");
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    // The exit code means nothing after a crash, so the exit status is tested first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                  + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

bool PrivatePulse::start()
{
    if (!m_dir.isValid())
        return false;
    QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/home"));
    // mkpath() follows the umask; the runtime folder has to be private to its owner.
    QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // -n skips the default startup script, so only the module loaded here is present, and an idle
    // time of -1 keeps the daemon alive without clients. With --start the command returns once the
    // daemon is initialised.
    m_started = run(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--start"), QStringLiteral("-n"),
                     QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                     QStringLiteral("--use-pid-file=yes"), QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--log-level=error")});
    // Set only after success, so a failed start leaves the process with its former server.
    if (m_started)
        qputenv("PULSE_SERVER", env().value(QStringLiteral("PULSE_SERVER")).toLocal8Bit());
    return m_started;
}

bool PrivatePulse::stop()
{
    if (!m_started)
        return true;
    run(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
    // --kill only signals; --check answers 0 while the daemon still runs.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        QProcess check;
        check.setProcessEnvironment(daemonEnv());
        check.start(QStringLiteral("pulseaudio"), {QStringLiteral("--check")});
        if (check.waitForFinished(10000) && check.exitCode() != 0) {
            m_started = false;
            return true;
        }
        QThread::msleep(50);
    }
    // m_started stays true here, so the destructor sends another --kill.
    m_error = QStringLiteral("pulseaudio did not end");
    return false;
}

bool PrivatePulse::pactl(const QStringList &args, QByteArray *out) const
{
    return run(QStringLiteral("pactl"), args, out);
}

bool PrivatePulse::addNullSink(const QString &name, const QString &properties)
{
    QStringList args{QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + name};
    // With the name "dac" and "device.bus=usb", pactl gets sink_name=dac and
    // sink_properties=device.bus=usb.
    if (!properties.isEmpty())
        args << QStringLiteral("sink_properties=") + properties;
    return pactl(args);
}

bool PrivatePulse::setDefaultSink(const QString &name)
{
    return pactl({QStringLiteral("set-default-sink"), name});
}
