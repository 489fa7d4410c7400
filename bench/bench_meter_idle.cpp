// CPU of a Player left stopped with the device watcher, its 1 s default-device
// poll and the level meter running, as a player left open all day has them.
// Starts a private PulseAudio with a null sink (so the watcher and the poll
// talk to a real sound server) when the pulseaudio binary is there; without
// it the figures are those of a machine without a sound server.
//
//   bench_meter_idle [seconds=30]
//
// Prints the process's CPU time over the quiet stretch as % of one core.

#include "engine/output/linux/AudioDeviceWatcher.h"
#include "meter/LevelMeter.h"
#include "meter/PulseLevelCapture.h"
#include "player/Player.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

// A private sound server for the run; killed at the end.
class Server {
public:
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() || !m_dir.isValid())
            return false;
        QDir().mkpath(m_dir.path() + QStringLiteral("/run"));
        QDir().mkpath(m_dir.path() + QStringLiteral("/home"));
        m_started = run(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--start"), QStringLiteral("-n"),
                         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                         QStringLiteral("--log-level=error")}, false);
        if (!m_started)
            return false;
        qputenv("PULSE_SERVER", server().toLocal8Bit());
        return run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                             QStringLiteral("sink_name=bench")}, true);
    }
    ~Server()
    {
        if (m_started)
            run(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")}, false);
    }

private:
    QString server() const { return QStringLiteral("unix:") + m_dir.path() + QStringLiteral("/run/pulse/native"); }
    bool run(const QString &program, const QStringList &args, bool withServer)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path() + QStringLiteral("/run"));
        e.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
        if (withServer)
            e.insert(QStringLiteral("PULSE_SERVER"), server());
        else
            e.remove(QStringLiteral("PULSE_SERVER"));
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_started = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    qputenv("QT_LOGGING_RULES", "*.debug=false");

    Server server;
    const bool haveServer = server.start();

    auto player = std::make_unique<Player>();
    player->setExtraMpvOptions({{"ao", "null"}});
    player->init();
    LevelMeter meter{std::make_unique<PulseLevelCapture>()};
    meter.followPlayer(player.get());
    meter.start();

    // Let start-up settle, then measure a quiet stretch.
    double c0 = 0;
    QTimer::singleShot(2000, &app, [&] { c0 = BenchSupport::processSeconds(); });
    QTimer::singleShot(2000 + seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double used = BenchSupport::processSeconds() - c0;
    std::printf("sound server: %s, watcher: %s\n", haveServer ? "private PulseAudio" : "none",
                player->deviceWatcherRunning() ? "running" : "not running");
    std::printf("idle (stopped) with device watcher, 1 s poll and level meter: %.4f %% of a core over %d s "
                "(%.1f ms CPU)\n", 100.0 * used / seconds, seconds, used * 1000.0);

    // The share of the 1 s poll in that: one default-device query (two round
    // trips to the server over the watcher's connection) timed on its own.
    AudioDeviceWatcher watcher;
    watcher.start([](const QString &) {});
    const int queries = 200;
    const double q0 = BenchSupport::processSeconds();
    DeviceInfo info;
    for (int i = 0; i < queries; ++i)
        watcher.queryDefaultDevice(info);
    const double perQuery = (BenchSupport::processSeconds() - q0) / queries;
    std::printf("one default-device query: %.3f ms CPU (client side), so the 1 s poll costs %.4f %% of a core\n",
                perQuery * 1000.0, perQuery * 100.0);
    watcher.stop();

    meter.stop();
    player.reset();
    return 0;
}
