// CPU time and peak memory of the whole process while one 44.1 kHz / 16-bit
// FLAC plays in real time, each run a child process of this program, side by
// side in one run:
//   native   the Player on the native engine into the real-time null device
//            (periods taken and dropped, as a sound card's buffer would take
//            them), "dsd8" (352.8 kHz) with the mid-density chain and HP2;
//   pure     the same engine in "pure" with the DSP bypass;
//   native-wav  "native" into the real-time WAV-file device (what writing
//            2.8 MB/s to a file adds);
//   mpv      the same Player and settings with a WAV-file device that cannot
//            open, so the Player falls back to mpv (null output), as it does
//            when the exclusive device is unavailable;
//   mpv-chain  libmpv alone told the Player's mpv chain for "dsd8" + HP2
//            (the resampler to 352.8 kHz, then the filters), null output;
//   wake-floor  no audio at all: two threads with the engine's wake pattern in
//            pure (one sleeps 80 ms at a time and then wakes the other through
//            a condition variable, as the render thread wakes the pump), what
//            the wake-ups alone cost on this machine;
// then the offline compute cost of the native job (decode, resample to
// 352.8 kHz, the DSP with its conversions, on one thread as fast as it goes)
// and the ratios. An idle child (the Player built, nothing played) gives the
// floor that "above idle" subtracts.
//
//   bench_player_nativecpu [seconds=60] [runs=all, e.g. idle,pure,native] [device=null:]
//
// `device` is the [output] device of the native runs; a PCM through a sound
// server ("default", "pulse") plays into a private PulseAudio's null sink, so
// the control latencies are those of the shared output with its deeper buffer.
#include "BenchSupport.h"
#include "PrivatePulse.h"
#include "engine/output/linux/AlsaPcmDevice.h"
#include "player/Player.h"
#include "player/FilterChain.h"
#include "engine/decode/IPcmDecoder.h"
#include "engine/dsp/NativeDsp.h"
#include "engine/dsp/PcmConvert.h"
#include "engine/dsp/PolyphaseResampler.h"

#include <mpv/client.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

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

// Child: plays the folder for `seconds` as `kind` says and prints
// "engine cpu seconds peakKb".
int child(const QString &dir, double seconds, const QString &kind)
{
    // The first seconds of a play fill the engine's ring (10 s of 352.8 kHz
    // audio) at full speed; the figures are the steady state after them.
    const int warmUpMs = int(std::min(12.0, seconds / 3.0) * 1000);
    if (kind == QLatin1String("wake-floor")) {
        std::mutex m;
        std::condition_variable cv;
        uint64_t posted = 0;
        bool done = false;
        const double cpu0 = BenchSupport::processSeconds();
        QElapsedTimer wall;
        wall.start();
        std::thread waiter([&] {
            std::unique_lock lock(m);
            uint64_t seen = 0;
            while (!done) {
                cv.wait(lock, [&] { return done || posted != seen; });
                seen = posted;
            }
        });
        std::thread sleeper([&] {
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (wall.elapsed() < qint64(seconds * 1000)) {
                next.tv_nsec += 80000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                {
                    std::lock_guard lock(m);
                    ++posted;
                }
                cv.notify_one();
            }
            {
                std::lock_guard lock(m);
                done = true;
            }
            cv.notify_one();
        });
        sleeper.join();
        waiter.join();
        const double cpu = BenchSupport::processSeconds() - cpu0;
        std::printf("wake-floor %.3f %.3f %ld\n", cpu, double(wall.elapsed()) / 1000.0, peakKb());
        return 0;
    }
    if (kind == QLatin1String("mpv-chain")) {
        mpv_handle *mpv = mpv_create();
        if (!mpv)
            return 1;
        mpv_set_option_string(mpv, "ao", "null");
        mpv_set_option_string(mpv, "vid", "no");
        mpv_set_option_string(mpv, "audio-display", "no");
        SoundSettings s;
        s.mode = QStringLiteral("dsd8");
        s.hp2 = true;
        s.chainOn = true;
        const FilterChain fc = FilterChain::build(s, 44100, FilterChain::resamplerPrecision(), false);
        if (!fc.sampleRate.isEmpty())
            mpv_set_option_string(mpv, "audio-samplerate", fc.sampleRate.toUtf8().constData());
        mpv_set_option_string(mpv, "audio-format", "s32");
        mpv_set_option_string(mpv, "af", fc.af.toUtf8().constData());
        if (mpv_initialize(mpv) < 0)
            return 1;
        const QByteArray file = (dir + QStringLiteral("/track.flac")).toUtf8();
        const char *cmd[] = {"loadfile", file.constData(), nullptr};
        mpv_command(mpv, cmd);
        sleepInLoop(warmUpMs);  // measured like the Player runs: after the start
        const double cpu0 = BenchSupport::processSeconds();
        QElapsedTimer wall;
        wall.start();
        sleepInLoop(int(seconds * 1000) - warmUpMs);
        const double cpu = BenchSupport::processSeconds() - cpu0;
        const double secs = double(wall.elapsed()) / 1000.0;
        mpv_terminate_destroy(mpv);
        std::printf("mpv-chain %.3f %.3f %ld\n", cpu, secs, peakKb());
        return 0;
    }
    Player player;
    player.setExtraMpvOptions({{"ao", "null"}});
    if (!player.init())
        return 1;
    player.setFolder(dir);
    const bool pure = kind == QLatin1String("pure");
    player.setSoundMode(pure ? QStringLiteral("pure") : QStringLiteral("dsd8"), false, !pure, QString());
    player.setChainEnabled(!pure);
    player.setDspOff(pure);
    sleepInLoop(300);
    const double cpu0 = BenchSupport::processSeconds();
    QElapsedTimer wall;
    wall.start();
    if (kind != QLatin1String("idle"))
        player.playIndex(0);
    // The steady state after the warm-up; the whole window is printed beside it.
    sleepInLoop(warmUpMs);
    const double cpuWarm = BenchSupport::processSeconds();
    const double wallWarm = double(wall.elapsed()) / 1000.0;
    sleepInLoop(int(seconds * 1000) - warmUpMs);
    const double cpuEnd = BenchSupport::processSeconds();
    const double cpuWhole = cpuEnd - cpu0;
    const double secsWhole = double(wall.elapsed()) / 1000.0;
    const double cpu = cpuEnd - cpuWarm;
    const double secs = secsWhole - wallWarm;
    if (kind != QLatin1String("idle"))
        std::printf("whole %.2f%% of a core over %.0f s from the start\n", 100.0 * cpuWhole / secsWhole, secsWhole);
    const bool native = player.isUsingNewEngine();
    if (native && kind == QLatin1String("native")) {
        // How long each control holds the GUI thread until the engine has
        // acted (the render thread halted, the rings emptied, the reopen done).
        QElapsedTimer t;
        const auto timed = [&t](const std::function<void()> &fn) {
            t.start();
            fn();
            return double(t.nsecsElapsed()) / 1e6;
        };
        // And how long until the device plays the first frame after the act:
        // the position stays where the act left it until then.
        const auto untilHeard = [&player, &t](double from) {
            while (player.position() <= from + 1e-4 && t.elapsed() < 3000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            return double(t.nsecsElapsed()) / 1e6;
        };
        const double pauseMs = timed([&] { player.pause(); });
        sleepInLoop(300);
        const double pausedAt = player.position();
        const double resumeMs = timed([&] { player.resume(); });
        const double resumeHeardMs = untilHeard(pausedAt);
        sleepInLoop(500);
        double seekHeardMs = 0;
        for (const double to : {2.0, 4.0, 6.0, 8.0, 10.0}) {
            // Several, so that the seeks fall on different points of the
            // device's wake-up cycle; the slowest is printed.
            timed([&] { player.seek(to); });
            seekHeardMs = std::max(seekHeardMs, untilHeard(to));
            sleepInLoop(137);
        }
        const double seekMs = timed([&] { player.seek(2.0); });
        sleepInLoop(500);
        const double modeAt = player.position();
        const double modeMs = timed([&] { player.setSoundMode(QStringLiteral("hires4"), false, true, QString()); });
        const double modeHeardMs = untilHeard(modeAt);
        sleepInLoop(500);
        const double stopMs = timed([&] { player.stop(); });
        std::printf("latency pause %.1f ms, resume %.1f ms, seek %.1f ms, mode change %.1f ms, stop %.1f ms\n",
                    pauseMs, resumeMs, seekMs, modeMs, stopMs);
        std::printf("latency heard: resume %.1f ms, seek %.1f ms (the slowest of five), mode change %.1f ms\n",
                    resumeHeardMs, seekHeardMs, modeHeardMs);
    }
    player.stop();
    const QByteArray name = kind == QLatin1String("idle") ? "idle"
        : native ? (pure ? QByteArray("pure") : kind.toUtf8())
                 : QByteArray("mpv");
    std::printf("%s %.3f %.3f %ld\n", name.constData(), cpu, secs, peakKb());
    return 0;
}

// One thread, as fast as it goes: the native engine's per-sample work for the
// "dsd8" + chain + HP2 job. Returns CPU seconds per second of audio.
double offlineCost(const QString &flac)
{
    auto dec = createPcmDecoder(QStringLiteral("flac"));
    if (!dec || !dec->open(flac))
        return -1;
    PolyphaseResampler rs;
    rs.prepare(44100, 352800);
    NativeDsp dsp;
    dsp.setMidDensity(true);
    dsp.setCrossfeedHp2(true);
    dsp.configure(352800);
    const size_t cap = size_t(4096 / rs.step()) + 64;
    std::vector<int32_t> in(2 * 4096), out(2 * cap);
    std::vector<float> fl(2 * cap);
    uint64_t frames = 0;
    const double t0 = BenchSupport::threadSeconds();
    for (;;) {
        const uint64_t n = dec->readFrames(in.data(), 4096);
        const size_t m = n ? rs.process(in.data(), n, out.data(), cap) : rs.flush(out.data(), cap);
        PcmConvert::toUnitFloats(out.data(), fl.data(), 2 * m);
        dsp.process(fl.data(), m);
        PcmConvert::fromUnitFloats(fl.data(), out.data(), 2 * m);
        frames += n;
        if (n == 0)
            break;
    }
    const double t = BenchSupport::threadSeconds() - t0;
    return frames ? t / (double(frames) / 44100.0) : -1;
}

bool makeFlac(const QString &path, double seconds)
{
    return BenchSupport::run(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-b"),
                              QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pinknoise"),
                              QStringLiteral("vol"), QStringLiteral("0.3")});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 5 && QByteArray(argv[1]) == "child")
        return child(QString::fromLocal8Bit(argv[2]), atof(argv[3]), QString::fromLocal8Bit(argv[4]));

    const double seconds = argc > 1 ? std::max(5.0, atof(argv[1])) : 60.0;
    const QString nativeDevice = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("null:");
    std::unique_ptr<PrivatePulse> pulse;
    if (AlsaPcmDevice::isSharedPcm(nativeDevice)) {
        pulse = std::make_unique<PrivatePulse>();
        if (!pulse->start() || !pulse->addNullSink(QStringLiteral("speakers"))
            || !pulse->setDefaultSink(QStringLiteral("speakers"))) {
            std::fprintf(stderr, "private PulseAudio: %s\n", qPrintable(pulse->error()));
            return 1;
        }
    }
    QTemporaryDir tmp;
    const QString music = tmp.path() + QStringLiteral("/music");
    QDir().mkpath(music);
    if (!makeFlac(music + QStringLiteral("/track.flac"), seconds + 5)) {
        std::fprintf(stderr, "could not make the FLAC (sox)\n");
        return 1;
    }
    std::printf("%.0f s of 44.1 kHz/16-bit FLAC; \"dsd8\" = 352.8 kHz, mid-density chain, HP2;\n"
                "CPU after the first %.0f s (the ring's fill)\n", seconds, std::min(12.0, seconds / 3.0));
    std::printf("%-11s %10s %12s %14s %14s %14s\n", "run", "CPU s", "% core", "above idle", "vs mpv-chain",
                "peak RSS MB");
    QMap<QByteArray, double> percent;
    QStringList kinds = {QStringLiteral("idle"), QStringLiteral("mpv"), QStringLiteral("mpv-chain"),
                         QStringLiteral("native"), QStringLiteral("pure"), QStringLiteral("native-wav"), QStringLiteral("wake-floor")};
    if (argc > 2) {
        // A chosen few, for alternating two builds within the same minutes.
        const QStringList chosen = QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts);
        kinds.removeIf([&chosen](const QString &k) { return !chosen.contains(k); });
    }
    for (const QString &kind : kinds) {
        const QString home = tmp.path() + QStringLiteral("/home-") + kind;
        QDir().mkpath(home);
        const QString device = kind == QLatin1String("mpv")
            ? QStringLiteral("wavfile:") + tmp.path() + QStringLiteral("/no-such-dir/played.wav")
            : kind == QLatin1String("native-wav") ? QStringLiteral("wavfile:") + tmp.path() + QStringLiteral("/played.wav")
                                                  : nativeDevice;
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
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), music, QString::number(seconds), kind});
        if (!p.waitForFinished(int(seconds * 1000) + 120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "%s run failed: %s\n", qPrintable(kind), p.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
        for (const QByteArray &l : lines)
            if (l.startsWith("latency ") || l.startsWith("whole "))
                std::printf("  %s: %s\n", qPrintable(kind), l.constData());
        const QList<QByteArray> f = lines.isEmpty() ? QList<QByteArray>() : lines.last().trimmed().split(' ');
        if (f.size() != 4) {
            std::fprintf(stderr, "%s run printed nothing usable\n", qPrintable(kind));
            return 1;
        }
        const double cpu = f[1].toDouble(), secs = f[2].toDouble();
        const double mb = f[3].toDouble() / 1024.0;
        const double pc = 100.0 * cpu / secs;
        percent.insert(f[0], pc);
        const double idle = percent.value("idle");
        const double chain = percent.value("mpv-chain");
        std::printf("%-11s %10.3f %11.2f%% %13.2f%% %14s %14.1f\n", f[0].constData(), cpu, pc, pc - idle,
                    chain > 0 && f[0] != "idle" ? qPrintable(QString::number((pc - idle) / (chain - idle), 'f', 2) + "x")
                                                : "",
                    mb);
        std::fflush(stdout);
        QFile::remove(tmp.path() + QStringLiteral("/played.wav"));
    }
    const double offline = offlineCost(music + QStringLiteral("/track.flac"));
    const double idle = percent.value("idle");
    std::printf("offline compute of the native job: %.2f%% of a core (%.0fx real time)\n", 100.0 * offline,
                offline > 0 ? 1.0 / offline : 0.0);
    if (percent.contains("native") && offline > 0)
        std::printf("native real time above idle / offline compute: %.2fx\n",
                    (percent.value("native") - idle) / (100.0 * offline));
    return 0;
}
