// Figures of the mpv engine as the Player drives it.
//
//   bench_player_mpv latency [runs]        start-to-first-audio: playIndex until
//                                          mpv reports playback started, per mode
//   bench_player_mpv play [seconds] [mode] plays one generated track of that
//                                          length in real time (null output) and
//                                          prints the CPU used; run it under
//                                          /usr/bin/time for a second opinion
//
// Sources are generated with ffmpeg into a temporary folder. No sound card is
// needed: the null output paces playback like a device would.
#include "player/Player.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

bool makeTone(const QString &out, double seconds)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
             QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("320k"), out});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// Runs the event loop until `done` holds (checked every `pollMs` and whenever
// `wake` fires), or the timeout; false on timeout. Sleeps in the event loop,
// so the waiting itself costs no CPU worth measuring.
template <typename F>
bool waitFor(F done, int timeoutMs, int pollMs = 50, Player *wake = nullptr)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    if (wake) {
        QObject::connect(wake, &Player::playbackStarted, &loop, [&] {
            if (done())
                loop.quit();
        });
    }
    poll.start(pollMs);
    loop.exec();
    return done();
}

// A Player on mpv's null output with `dir` as its folder (44.1/16 sources)
// and `mode` set; null when mpv does not start.
std::unique_ptr<Player> nullOutputPlayer(const QString &dir, const QString &mode)
{
    auto player = std::make_unique<Player>();
    player->setExtraMpvOptions({{"ao", "null"}});
    if (!player->init())
        return nullptr;
    player->setFolder(dir);
    player->setSourceProperties(0, 44100, 16);
    player->setSoundMode(mode, false, false, QString());
    return player;
}

int latency(const QString &dir, int runs)
{
    std::printf("start-to-first-audio (playIndex -> playback started), %d runs each\n", runs);
    for (const char *mode : {"pure", "hires4", "dsd8", "loudness"}) {
        std::vector<double> ms;
        const auto owned = nullOutputPlayer(dir, QString::fromLatin1(mode));
        if (!owned)
            return 1;
        Player &player = *owned;
        int started = 0;
        QObject::connect(&player, &Player::playbackStarted, &player, [&] { ++started; });
        for (int i = 0; i < runs; ++i) {
            player.stop();
            const int before = started;
            QElapsedTimer t;
            t.start();
            player.playIndex(0);
            if (!waitFor([&] { return started > before; }, 10000, 50, &player))
                return 1;
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-9s median %6.1f ms   min %6.1f ms   max %6.1f ms\n", mode,
                    ms[ms.size() / 2], ms.front(), ms.back());
    }
    return 0;
}

int play(const QString &dir, double seconds, const QString &mode)
{
    const auto owned = nullOutputPlayer(dir, mode);
    if (!owned)
        return 1;
    Player &player = *owned;
    const double cpu0 = BenchSupport::processSeconds();
    QElapsedTimer wall;
    wall.start();
    player.playIndex(0);
    // mpv is idle before the file starts too; let it begin first.
    waitFor([&] { return wall.elapsed() > 500; }, 2000);
    const bool ended = waitFor(
        [&] { return player.mpvPropertyString("idle-active") == QLatin1String("yes"); },
        int(seconds * 1000) + 30000, 200);
    const double cpu = BenchSupport::processSeconds() - cpu0;
    const double secs = double(wall.elapsed()) / 1000.0;
    std::printf("mode %s: played %.1f s of audio in %.1f s wall, CPU %.2f s = %.1f %% of one core%s\n",
                qPrintable(mode), seconds, secs, cpu, 100.0 * cpu / secs, ended ? "" : " (did not end)");
    return ended ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString what = args.value(1, QStringLiteral("latency"));
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/music");
    if (what == QLatin1String("play")) {
        const double seconds = args.value(2, QStringLiteral("60")).toDouble();
        if (!QDir().mkpath(dir) || !makeTone(dir + QStringLiteral("/track.mp3"), seconds))
            return 2;
        return play(dir, seconds, args.value(3, QStringLiteral("dsd8")));
    }
    if (!QDir().mkpath(dir) || !makeTone(dir + QStringLiteral("/track.mp3"), 5))
        return 2;
    return latency(dir, args.value(2, QStringLiteral("15")).toInt());
}
