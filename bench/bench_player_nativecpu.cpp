// CPU time and peak memory of the whole process while the Player plays one
// 44.1 kHz / 16-bit FLAC in "dsd8" with the mid-density chain and HP2 on:
// once on the native engine into the real-time WAV-file device, once on the mpv
// engine (null output, which paces like a device). Each run is a child process
// of this program, so the figures are the whole process's and side by side.
//
//   bench_player_nativecpu [seconds=60]
//
// The mpv run uses the same Player with a WAV-file device that cannot open, so
// the native engine refuses the file and the Player falls back to mpv, as it
// does when the exclusive device is unavailable.
#include "player/Player.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void sleepInLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Child: plays the folder for `seconds` and prints "engine cpu peak".
int child(const QString &dir, double seconds)
{
    Player player;
    player.setExtraMpvOptions({{"ao", "null"}});
    if (!player.init())
        return 1;
    player.setFolder(dir);
    player.setSoundMode(QStringLiteral("dsd8"), false, true, QString());
    player.setChainEnabled(true);
    player.setDspOff(false);
    sleepInLoop(300);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    player.playIndex(0);
    sleepInLoop(int(seconds * 1000));
    const double cpu = cpuSeconds() - cpu0;
    const double secs = double(wall.elapsed()) / 1000.0;
    const bool native = player.isUsingNewEngine();
    player.stop();
    std::printf("%s %.3f %.3f %ld\n", native ? "native" : "mpv", cpu, secs, peakKb());
    return 0;
}

bool makeFlac(const QString &path, double seconds)
{
    QProcess p;
    p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2"),
                                    path, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pinknoise"),
                                    QStringLiteral("vol"), QStringLiteral("0.3")});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "child")
        return child(QString::fromLocal8Bit(argv[2]), atof(argv[3]));

    const double seconds = argc > 1 ? std::max(5.0, atof(argv[1])) : 60.0;
    QTemporaryDir tmp;
    const QString music = tmp.path() + QStringLiteral("/music");
    QDir().mkpath(music);
    if (!makeFlac(music + QStringLiteral("/track.flac"), seconds + 5)) {
        std::fprintf(stderr, "could not make the FLAC (sox)\n");
        return 1;
    }
    std::printf("%.0f s of 44.1 kHz/16-bit FLAC, \"dsd8\" (352.8 kHz), mid-density chain, HP2\n", seconds);
    std::printf("%-8s %10s %12s %14s %14s\n", "engine", "CPU s", "CPU % core", "vs mpv", "peak RSS MB");
    double mpvCpu = 0;
    QList<QByteArray> lines;
    for (const char *engine : {"mpv", "native"}) {
        const QString home = tmp.path() + QStringLiteral("/home-") + QLatin1String(engine);
        QDir().mkpath(home);
        const QString device = QLatin1String(engine) == QLatin1String("native")
            ? QStringLiteral("wavfile:") + tmp.path() + QStringLiteral("/played.wav")
            : QStringLiteral("wavfile:") + tmp.path() + QStringLiteral("/no-such-dir/played.wav");
        QFile ini(home + QStringLiteral("/OndevaPlayer.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[output]\ndevice=" + device.toUtf8() + "\n");
        ini.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), music, QString::number(seconds)});
        if (!p.waitForFinished(int(seconds * 1000) + 120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "%s run failed: %s\n", engine, p.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
        if (f.size() != 4) {
            std::fprintf(stderr, "%s run printed nothing usable\n", engine);
            return 1;
        }
        const double cpu = f[1].toDouble(), secs = f[2].toDouble();
        const double mb = f[3].toDouble() / 1024.0;
        if (QLatin1String(engine) == QLatin1String("mpv"))
            mpvCpu = cpu;
        std::printf("%-8s %10.3f %11.2f%% %13.2fx %14.1f\n", f[0].constData(), cpu, 100.0 * cpu / secs,
                    mpvCpu > 0 ? cpu / mpvCpu : 0.0, mb);
        QFile::remove(tmp.path() + QStringLiteral("/played.wav"));
    }
    return 0;
}
