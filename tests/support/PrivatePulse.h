#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// A PulseAudio daemon of the test's own: its runtime folder and HOME in a
// temporary directory (so tests running in parallel never meet), no shared
// memory, the unix socket only, no sinks until the test adds null sinks.
// While the object lives PULSE_SERVER points the process (and the pactl runs)
// at it; the destructor kills the daemon and restores the environment.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    // The pulseaudio binary is on PATH (tests skip without it).
    static bool available();

    bool start();
    // Ends the daemon (as a crash or a restart of the sound server would) and
    // waits until it is gone; start() brings up a fresh one on the same socket.
    bool stop();
    // `properties` go into sink_properties (e.g. "device.bus=usb").
    bool addNullSink(const QString &name, const QString &properties = QString());
    bool setDefaultSink(const QString &name);
    // pactl with this server; stdout in *out.
    bool pactl(const QStringList &args, QByteArray *out = nullptr) const;
    QString error() const { return m_error; }

private:
    QProcessEnvironment env() const;
    QProcessEnvironment daemonEnv() const;
    bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr) const;

    QTemporaryDir m_dir;
    QByteArray m_oldServer;
    bool m_started = false;
    mutable QString m_error;
};
