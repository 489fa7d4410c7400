// Dropouts under load: a gapless album played through a sound server while the
// machine is busy, recorded from the server's own output and searched for
// silences. In every run, at the same time and under the same load:
//   native  the Player on the native engine into ALSA's shared "default" PCM
//           (what a desktop with PulseAudio or PipeWire gives it), to the null
//           sink "native";
//   mpv     libmpv with its PulseAudio output and its own default buffering,
//           playing the same album to the null sink "mpv".
// A private PulseAudio serves both; parec records each sink's monitor. Every
// run of silent frames longer than 5 ms between the album's first and last
// sound counts as a dropout (the album is continuous noise with gapless
// boundaries, so nothing in it is silent).
//
//   bench_player_loaddropouts [runs=3] [load=build|hog|none] [mode=pure|dsd8] [seconds=60] [jobs=cores]
//
// Loads: "build" keeps `jobs` compilers busy on a generated C++ file (a
// parallel build: processes, memory, files); "hog" keeps `jobs` busy loops
// running; "none" leaves the machine as it is.
#include "BenchSupport.h"
#include "PrivatePulse.h"
#include "player/Player.h"

#include <mpv/client.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTracks = 4;
constexpr int kRate = 44100;
constexpr double kDropoutMs = 5.0;

struct Silences {
    int dropouts = 0;        // runs longer than kDropoutMs
    double longestMs = 0;
    double totalMs = 0;      // of those runs
    double spanSeconds = 0;  // first to last sound
    bool heard = false;
};

// Raw 16-bit stereo at 44.1 kHz. A frame is silent when both channels are
// within a few steps of zero (the server inserts exact zeros; the album's noise
// never stays that quiet for more than a sample or two).
Silences findSilences(const QString &rawPath)
{
    Silences s;
    QFile f(rawPath);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QByteArray bytes = f.readAll();
    const auto *x = reinterpret_cast<const int16_t *>(bytes.constData());
    const qsizetype frames = bytes.size() / 4;
    const auto silent = [x](qsizetype i) { return std::abs(int(x[2 * i])) <= 4 && std::abs(int(x[2 * i + 1])) <= 4; };
    qsizetype first = 0, last = frames - 1;
    while (first < frames && silent(first))
        ++first;
    while (last > first && silent(last))
        --last;
    if (first >= frames)
        return s;
    s.heard = true;
    s.spanSeconds = double(last - first + 1) / kRate;
    qsizetype run = 0;
    const auto endRun = [&] {
        const double ms = double(run) * 1000.0 / kRate;
        if (ms > kDropoutMs) {
            ++s.dropouts;
            s.totalMs += ms;
            s.longestMs = std::max(s.longestMs, ms);
        }
        run = 0;
    };
    for (qsizetype i = first; i <= last; ++i) {
        if (silent(i))
            ++run;
        else if (run)
            endRun();
    }
    return s;
}

void waitInLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Child: the Player on the native engine ([output] device= from the settings
// file the parent wrote) plays the album to its end.
int nativeChild(const QString &dir, const QString &mode, double albumSeconds)
{
    auto owned = std::make_unique<Player>();
    Player &player = *owned;
    player.setExtraMpvOptions({{"ao", "null"}});
    if (!player.init())
        return 1;
    player.setFolder(dir);
    const bool pure = mode == QLatin1String("pure");
    player.setSoundMode(mode, false, false, QString());
    player.setDspOff(pure);
    QEventLoop loop;
    QObject::connect(&player, &Player::playbackStopped, &loop, &QEventLoop::quit);
    QTimer::singleShot(int(albumSeconds * 1000) + 30000, &loop, &QEventLoop::quit);
    player.playIndex(0);
    waitInLoop(500);
    const bool native = player.isUsingNewEngine();
    if (player.isPlaying())
        loop.exec();
    player.stop();
    owned.reset();  // the diagnostic file is complete once the Player is gone
    // The output's own statistics: under-runs are periods the engine could
    // not fill in time; the longest wake interval says how late the render
    // thread ran at worst.
    QFile diag(QDir::homePath() + QStringLiteral("/.local/state/OndevaPlayer/wasapi_diag_v9.csv"));
    QByteArray under = "?", maxWake = "?", period = "?";
    if (diag.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : diag.readAll().split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.startsWith("underrun_count,"))
                under = l.mid(15);
            else if (l.startsWith("wake_interval_max_ms,"))
                maxWake = l.mid(21);
            else if (l.startsWith("buffer_frame_count,"))
                period = l.mid(19);
        }
    }
    std::printf("engine %s underruns %s period %s max-wake-ms %s\n", native ? "native" : "mpv-fallback",
                under.constData(), period.constData(), maxWake.constData());
    return 0;
}

// Child: libmpv with its default buffering plays the album gaplessly through
// PulseAudio to `sink`.
int mpvChild(const QString &dir, const QString &sink, double albumSeconds)
{
    mpv_handle *mpv = mpv_create();
    if (!mpv)
        return 1;
    mpv_set_option_string(mpv, "ao", "pulse");
    mpv_set_option_string(mpv, "audio-device", ("pulse/" + sink.toUtf8()).constData());
    mpv_set_option_string(mpv, "vid", "no");
    mpv_set_option_string(mpv, "audio-display", "no");
    mpv_set_option_string(mpv, "gapless-audio", "yes");
    if (mpv_initialize(mpv) < 0)
        return 1;
    for (int i = 1; i <= kTracks; ++i) {
        const QByteArray file = QStringLiteral("%1/%2.flac").arg(dir).arg(i, 2, 10, QLatin1Char('0')).toUtf8();
        const char *cmd[] = {"loadfile", file.constData(), i == 1 ? "replace" : "append", nullptr};
        mpv_command(mpv, cmd);
    }
    QElapsedTimer wall;
    wall.start();
    int ended = 0;
    while (ended < kTracks && wall.elapsed() < qint64(albumSeconds * 1000) + 30000) {
        const mpv_event *e = mpv_wait_event(mpv, 1.0);
        if (e->event_id == MPV_EVENT_END_FILE)
            ++ended;
    }
    mpv_terminate_destroy(mpv);
    std::printf("engine mpv\n");
    return 0;
}

// Runs `command` through sh in a session of its own, so that it and all it
// starts can be ended together.
struct Load {
    std::vector<std::unique_ptr<QProcess>> procs;

    void start(const QString &command, int copies)
    {
        for (int i = 0; i < copies; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setChildProcessModifier([] { ::setsid(); });
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), command.arg(i)});
            p->waitForStarted();
            procs.push_back(std::move(p));
        }
    }
    ~Load()
    {
        for (auto &p : procs) {
            if (p->processId() > 0)
                ::kill(-pid_t(p->processId()), SIGKILL);
            p->waitForFinished(5000);
        }
    }
};

// A translation unit that keeps a compiler busy for a few seconds.
bool writeBuildSource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray src = "#include <algorithm>\n#include <functional>\n#include <map>\n#include <regex>\n"
                     "#include <sstream>\n#include <string>\n#include <unordered_map>\n#include <vector>\n";
    for (int i = 0; i < 40; ++i)
        src += QByteArray("std::string f") + QByteArray::number(i)
             + "(const std::string &s) { std::map<std::string, std::vector<int>> m; std::regex r(\"([a-z]+)"
             + QByteArray::number(i) + "\"); std::smatch k; std::unordered_map<int, std::string> u;"
               " std::ostringstream o; if (std::regex_search(s, k, r)) m[k[1]].push_back(int(s.size()));"
               " for (auto &[a, b] : m) { std::sort(b.begin(), b.end()); o << a << b.size(); u[int(b.size())] = a; }"
               " std::function<std::string(int)> g = [&](int n) { return n ? g(n - 1) + u[n] : o.str(); };"
               " return g(3); }\n";
    return f.write(src) == src.size();
}

bool makeAlbum(const QString &dir, double seconds)
{
    // Pink noise from independent seeds: continuous within a track, and a
    // gapless boundary between tracks shows no silence either.
    for (int i = 1; i <= kTracks; ++i) {
        const QString path = QStringLiteral("%1/%2.flac").arg(dir).arg(i, 2, 10, QLatin1Char('0'));
        if (!BenchSupport::run(QStringLiteral("sox"),
                               {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kRate),
                                QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2"),
                                path, QStringLiteral("synth"), QString::number(seconds / kTracks),
                                QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.3")}))
            return false;
    }
    return true;
}

std::unique_ptr<QProcess> record(const QString &source, const QString &file)
{
    auto p = std::make_unique<QProcess>();
    p->setStandardOutputFile(file);
    p->start(QStringLiteral("parec"), {QStringLiteral("-d"), source, QStringLiteral("--raw"),
                                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                                       QStringLiteral("--channels=2")});
    p->waitForStarted();
    return p;
}

QString lastLine(QProcess &p)
{
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray what = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (what == "native-child" && argc >= 5)
        return nativeChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atof(argv[4]));
    if (what == "mpv-child" && argc >= 5)
        return mpvChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atof(argv[4]));

    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString load = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("build");
    const QString mode = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("pure");
    const double seconds = argc > 4 ? std::max(8.0, atof(argv[4])) : 60.0;
    const int jobs = argc > 5 ? std::max(1, atoi(argv[5])) : QThread::idealThreadCount();
    if (!PrivatePulse::available()) {
        std::fprintf(stderr, "pulseaudio and pactl are needed\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString album = tmp.path() + QStringLiteral("/album");
    QDir().mkpath(album);
    if (!makeAlbum(album, seconds) || !writeBuildSource(tmp.path() + QStringLiteral("/load.cpp"))) {
        std::fprintf(stderr, "could not make the fixtures (sox)\n");
        return 1;
    }
    PrivatePulse pulse;
    if (!pulse.start() || !pulse.addNullSink(QStringLiteral("native")) || !pulse.addNullSink(QStringLiteral("mpv"))
        || !pulse.setDefaultSink(QStringLiteral("native"))) {
        std::fprintf(stderr, "private PulseAudio: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    const QString home = tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    QFile ini(home + QStringLiteral("/OndevaPlayer.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[output]\ndevice=default\n");
    ini.close();

    std::printf("%d x %.0f s gapless album (%d tracks, 44.1 kHz/16-bit), native mode \"%s\", load \"%s\" x %d;\n"
                "silences > %.0f ms between the first and the last sound, per sink monitor\n",
                runs, seconds, kTracks, qPrintable(mode), qPrintable(load), jobs, kDropoutMs);
    std::printf("%-4s %-7s %9s %12s %11s %10s  %s\n", "run", "engine", "dropouts", "longest ms", "total ms", "span s",
                "engine's own figures");
    int totals[2] = {0, 0};
    for (int run = 1; run <= runs; ++run) {
        const QString rawNative = tmp.path() + QStringLiteral("/native.raw");
        const QString rawMpv = tmp.path() + QStringLiteral("/mpv.raw");
        auto recNative = record(QStringLiteral("native.monitor"), rawNative);
        auto recMpv = record(QStringLiteral("mpv.monitor"), rawMpv);
        Load busy;
        if (load == QLatin1String("build")) {
            busy.start(QStringLiteral("while :; do c++ -O2 -std=c++20 -c '") + tmp.path() + QStringLiteral("/load.cpp' -o '")
                           + tmp.path() + QStringLiteral("/load-%1.o'; done"),
                       jobs);
        } else if (load == QLatin1String("hog")) {
            busy.start(QStringLiteral("while :; do :; done # %1"), jobs);
        }
        waitInLoop(3000);  // the load at full strength before the music starts

        QProcess native, mpv;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        native.setProcessEnvironment(env);
        native.setWorkingDirectory(home);
        native.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("native-child"), album, mode, QString::number(seconds)});
        mpv.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("mpv-child"), album, QStringLiteral("mpv"), QString::number(seconds)});
        const int timeout = int(seconds * 1000) + 90000;
        native.waitForFinished(timeout);
        mpv.waitForFinished(timeout);
        waitInLoop(500);
        recNative->terminate();
        recMpv->terminate();
        recNative->waitForFinished(5000);
        recMpv->waitForFinished(5000);

        const struct {
            const char *name;
            QString raw;
            QProcess *child;
        } rows[] = {{"native", rawNative, &native}, {"mpv", rawMpv, &mpv}};
        for (int i = 0; i < 2; ++i) {
            const Silences s = findSilences(rows[i].raw);
            totals[i] += s.dropouts;
            std::printf("%-4d %-7s %9d %12.1f %11.1f %10.2f  %s\n", run, rows[i].name, s.dropouts, s.longestMs,
                        s.totalMs, s.spanSeconds,
                        s.heard ? qPrintable(lastLine(*rows[i].child)) : "nothing recorded");
            QFile::remove(rows[i].raw);
        }
        std::fflush(stdout);
    }
    std::printf("dropouts > %.0f ms over %d runs: native %d, mpv %d\n", kDropoutMs, runs, totals[0], totals[1]);
    return 0;
}
