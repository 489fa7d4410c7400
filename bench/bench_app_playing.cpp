// What the window costs while music plays, against the Player alone playing
// the same job, in one run: a folder of 44.1 kHz / 16-bit FLAC with a cover,
// played natively into the real-time null device ("null:", periods taken and
// dropped as a sound card would) in "dsd8" with the mid-density chain and HP2.
// Each run is a child process of its own (a fresh home, its own remote
// ports) that warms up (the engine's ring fills at full speed, the cover and
// the first paints come) and then measures:
//   player          the Player alone, no window
//   cover           the whole program, the window shown with the cover
//   vu              the same with the VU meter page shown
//   hidden          the window hidden (as in the tray)
//   minimised       the window minimised
// and each of the window runs with "+remote": a remote client (this process,
// over loopback) connected for the whole run, reading every line.
// Per run: the process's CPU in % of a core, the GUI thread's share, what the
// other threads took, the paint events per second (with the busiest widgets)
// and the status lines the client got per second.
//
// The machine is shared, so a figure means something only against a
// reference measured in the same minutes: each window run is printed as the
// difference to the Player alone of the same round, and other builds of this
// benchmark can be named to alternate with this one run by run (the same
// kind, one binary after the other, the order turned round every other
// round), e.g. the build of the last release:
//
//   bench_app_playing [seconds=20] [kinds=all|player,cover,...] [rounds=1] [other bench_app_playing ...]
//
// Offscreen unless QT_QPA_PLATFORM is set (under xvfb-run with "xcb" the
// flushes to the X server are included on this side, not the server's).
#include "app/MainWindow.h"
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Nanoseconds each thread of this process has run so far (schedstat is exact,
// where the tick-based stat fields count in 10 ms steps), keyed by thread id.
struct ThreadTime {
    QString name;
    qint64 ns = 0;
};
QMap<QString, ThreadTime> threadTimes()
{
    QMap<QString, ThreadTime> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile sched(tasks.filePath(tid) + QStringLiteral("/schedstat"));
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (!sched.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        ThreadTime t;
        t.ns = sched.readAll().split(' ').value(0).toLongLong();
        t.name = QString::fromUtf8(comm.readAll().trimmed());
        out.insert(tid, t);
    }
    return out;
}

// How often the GUI thread has gone to sleep and been woken so far (its
// voluntary context switches).
qint64 guiWakes()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(getpid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    }
    return 0;
}

// "name 0.12%, ..." for the threads other than the GUI thread, busiest first.
QString otherThreads(const QMap<QString, ThreadTime> &before, const QMap<QString, ThreadTime> &after, double seconds)
{
    const QString self = QString::number(getpid());
    QMap<QString, double> byName;  // threads of one name (pool workers) together
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key() == self)
            continue;
        const double pc = 100.0 * double(it->ns - before.value(it.key()).ns) / 1e9 / seconds;
        if (pc >= 0.005)
            byName[it->name] += pc;
    }
    QList<QPair<double, QString>> list;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        list.append({it.value(), it.key()});
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (int i = 0; i < list.size() && i < 5; ++i)
        parts << QStringLiteral("%1 %2%").arg(list[i].second).arg(list[i].first, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

// One measured stretch of `seconds` of this process's event loop: its CPU
// and the GUI thread's in % of a core, the GUI thread's wake-ups per second
// and the other threads' shares.
struct Stretch {
    double seconds = 0;
    double process = 0;
    double gui = 0;
    double wakesPerSecond = 0;
    QString threads;
};
Stretch measure(double seconds)
{
    const auto threads0 = threadTimes();
    const double cpu0 = BenchSupport::processSeconds();
    const double gui0 = BenchSupport::threadSeconds();
    const qint64 wakes0 = guiWakes();
    QElapsedTimer wall;
    wall.start();
    BenchSupport::runEventLoop(int(seconds * 1000));
    Stretch s;
    s.seconds = double(wall.nsecsElapsed()) / 1e9;
    s.process = 100.0 * (BenchSupport::processSeconds() - cpu0) / s.seconds;
    s.gui = 100.0 * (BenchSupport::threadSeconds() - gui0) / s.seconds;
    s.wakesPerSecond = double(guiWakes() - wakes0) / s.seconds;
    s.threads = otherThreads(threads0, threadTimes(), s.seconds);
    return s;
}

// Counts the paint events of every widget (and the pixels they cover).
class PaintCounter : public QObject {
public:
    qint64 paints = 0;
    qint64 pixels = 0;
    QMap<QString, int> byWidget;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            ++paints;
            const QRegion &region = static_cast<QPaintEvent *>(event)->region();
            for (const QRect &r : region)
                pixels += qint64(r.width()) * r.height();
            const QString name = watched->objectName();
            ++byWidget[QString::fromLatin1(watched->metaObject()->className())
                       + (name.isEmpty() ? QString() : QLatin1Char('#') + name)];
        }
        return false;
    }
    void reset()
    {
        paints = pixels = 0;
        byWidget.clear();
    }
    QString busiest(double seconds) const
    {
        QList<QPair<int, QString>> list;
        for (auto it = byWidget.cbegin(); it != byWidget.cend(); ++it)
            list.append({it.value(), it.key()});
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList parts;
        for (int i = 0; i < list.size() && i < 4; ++i)
            parts << QStringLiteral("%1 %2/s").arg(list[i].second).arg(list[i].first / seconds, 0, 'f', 1);
        return parts.join(QStringLiteral(", "));
    }
};

// Child: `kind` as above (without "+remote": the parent is the client);
// prints "RESULT process% gui% paints/s kpixels/s" and detail lines.
int child(const QString &music, double warmUp, double seconds, const QString &kind)
{
    int argc = 1;
    char arg0[] = "bench";
    char *argv[] = {arg0, nullptr};
    if (kind == QLatin1String("player")) {
        QCoreApplication app(argc, argv);
        Player player;
        player.setExtraMpvOptions({{"ao", "null"}});
        if (!player.init())
            return 1;
        player.setFolder(music);
        player.setSoundMode(QStringLiteral("dsd8"), false, true, QString());
        player.setChainEnabled(true);
        player.playIndex(0);
        BenchSupport::runEventLoop(int(warmUp * 1000));
        const Stretch s = measure(seconds);
        std::printf("engine %s, GUI thread woken %.1f/s\n", player.isUsingNewEngine() ? "native" : "mpv",
                    s.wakesPerSecond);
        std::printf("threads %s\n", qPrintable(s.threads));
        std::printf("RESULT %.4f %.4f 0 0\n", s.process, s.gui);
        player.stop();
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow::setPlayerOptions({{"ao", "null"}});
    MainWindow w;
    w.resize(1280, 860);
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    BenchSupport::runEventLoop(500);
    if (w.player()->playlistCount() < 1) {
        std::fprintf(stderr, "the folder was not loaded\n");
        return 1;
    }
    // HP2, as the listener of the Player-alone run has it.
    if (QPushButton *hp2 = w.soundModes()->hp2Button())
        hp2->click();
    w.player()->playIndex(0);
    BenchSupport::runEventLoop(1500);
    if (kind == QLatin1String("vu")) {
        if (QWidget *wrap = w.findChild<QWidget *>(QStringLiteral("displayWrap"))) {
            const QPointF at(wrap->width() / 2.0, wrap->height() / 2.0);
            QMouseEvent press(QEvent::MouseButtonPress, at, wrap->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(wrap, &press);
        }
    } else if (kind == QLatin1String("hidden")) {
        w.hide();
    } else if (kind == QLatin1String("minimised")) {
        w.setWindowState(Qt::WindowMinimized);
    }
    PaintCounter paints;
    app.installEventFilter(&paints);
    BenchSupport::runEventLoop(int(warmUp * 1000));
    paints.reset();
    const Stretch s = measure(seconds);
    std::printf("engine %s, hp2 %d, vu shown %d active %d ticking %d, needle %.2f, vu %dx%d, GUI thread woken %.1f/s\n",
                w.player()->isUsingNewEngine() ? "native" : "mpv", int(w.player()->hp2()), int(w.isVuMeterShown()),
                int(w.vuMeter()->isActive()), int(w.vuMeter()->isTicking()), w.vuMeter()->needleLeft(),
                w.vuMeter()->width(), w.vuMeter()->height(), s.wakesPerSecond);
    std::printf("threads %s\n", qPrintable(s.threads));
    std::printf("paints %s\n", qPrintable(paints.busiest(s.seconds)));
    std::printf("RESULT %.4f %.4f %.2f %.1f\n", s.process, s.gui, double(paints.paints) / s.seconds,
                double(paints.pixels) / s.seconds / 1000.0);
    std::fflush(stdout);
    w.player()->stop();
    BenchSupport::runEventLoop(200);
    return 0;
}

// A free loopback port of the kind, for one child's remote server.
quint16 freeTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// The remote client: connects to the child's server as soon as it listens
// and reads every line until the child goes.
class Client {
public:
    explicit Client(quint16 port) : m_thread([this, port] { run(port); }) {}
    ~Client()
    {
        m_stop = true;
        m_thread.join();
    }
    int lines() const { return m_lines.load(); }
    void resetCount() { m_lines = 0; }

private:
    void run(quint16 port)
    {
        int fd = -1;
        while (!m_stop) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                break;
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd < 0)
            return;
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<char> buf(1 << 16);
        while (!m_stop) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n == 0)
                break;
            if (n < 0)
                continue;
            for (ssize_t i = 0; i < n; ++i) {
                // While music plays, what comes is the status (the
                // greeting and the cover come before the count starts).
                if (buf[size_t(i)] == '\n')
                    ++m_lines;
            }
        }
        ::close(fd);
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lines{0};
    std::thread m_thread;
};

struct Run {
    double process = -1;
    double gui = -1;
    double paintsPerSecond = 0;
    double kpixels = 0;
    double linesPerSecond = 0;
    QString detail;
};

bool makeFolder(const QString &album)
{
    QDir().mkpath(album);
    const QString first = album + QStringLiteral("/01 Track.flac");
    if (!BenchSupport::run(QStringLiteral("sox"),
                           {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-b"),
                            QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2"), first,
                            QStringLiteral("synth"), QStringLiteral("240"), QStringLiteral("pinknoise"),
                            // Loud enough to move the needles as music does
                            // (RMS -16 to -8 dB): the scale starts at -20 dB.
                            QStringLiteral("overdrive"), QStringLiteral("12"), QStringLiteral("tremolo"),
                            QStringLiteral("0.4"), QStringLiteral("50"), QStringLiteral("vol"), QStringLiteral("0.9")}))
        return false;
    for (int i = 2; i <= 4; ++i)
        QFile::copy(first, QStringLiteral("%1/%2 Track.flac").arg(album).arg(i, 2, 10, QLatin1Char('0')));
    QImage cover(600, 600, QImage::Format_RGB32);
    cover.fill(QColor(30, 60, 120));
    return cover.save(album + QStringLiteral("/cover.jpg"));
}

Run runChild(const QString &binary, const QString &root, const QString &music, double warmUp, double seconds,
             const QString &kind)
{
    static int serial = 0;
    const bool remote = kind.endsWith(QLatin1String("+remote"));
    const QString base = remote ? kind.chopped(7) : kind;
    const QString home = root + QStringLiteral("/home-%1").arg(++serial);
    QDir().mkpath(home);
    const quint16 tcp = freeTcpPort();
    const quint16 udp = freeUdpPort();
    QFile ini(home + QStringLiteral("/OndevaPlayer.ini"));
    Run out;
    if (!ini.open(QIODevice::WriteOnly))
        return out;
    ini.write("[settings]\nlast_folder=" + QFile::encodeName(music) + "\n[output]\ndevice=null:\n[remote]\nport="
              + QByteArray::number(tcp) + "\ndiscovery_port=" + QByteArray::number(udp) + "\n");
    ini.close();
    for (const char *d : {"/tmp", "/run"})
        QDir().mkpath(home + QLatin1String(d));
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                          "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QLatin1String(v));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home);
    p.start(binary, {QStringLiteral("child"), music, QString::number(warmUp), QString::number(seconds), base});
    std::unique_ptr<Client> client;
    if (remote)
        client = std::make_unique<Client>(tcp);
    // The lines counted are those of the measured stretch.
    if (!p.waitForStarted(30000))
        return out;
    QElapsedTimer t;
    t.start();
    const qint64 measureFrom = qint64((2.0 + warmUp) * 1000);
    while (t.elapsed() < measureFrom && p.state() == QProcess::Running)
        p.waitForFinished(50);
    if (client)
        client->resetCount();
    if (!p.waitForFinished(int((warmUp + seconds) * 1000) + 120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s (%s) failed: %s\n", qPrintable(kind), qPrintable(binary),
                     p.readAllStandardError().constData());
        return out;
    }
    if (client)
        out.linesPerSecond = client->lines() / seconds;
    client.reset();
    QStringList detail;
    for (const QByteArray &l : p.readAllStandardOutput().split('\n')) {
        if (l.startsWith("RESULT ")) {
            const QList<QByteArray> f = l.mid(7).split(' ');
            if (f.size() == 4) {
                out.process = f[0].toDouble();
                out.gui = f[1].toDouble();
                out.paintsPerSecond = f[2].toDouble();
                out.kpixels = f[3].toDouble();
            }
        } else if (!l.trimmed().isEmpty()) {
            detail << QString::fromUtf8(l.trimmed());
        }
    }
    out.detail = detail.join(QStringLiteral("; "));
    return out;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 6 && QByteArray(argv[1]) == "child")
        return child(QString::fromLocal8Bit(argv[2]), atof(argv[3]), atof(argv[4]), QString::fromLocal8Bit(argv[5]));

    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(5.0, atof(argv[1])) : 20.0;
    QStringList kinds = {QStringLiteral("player"), QStringLiteral("cover"), QStringLiteral("cover+remote"),
                         QStringLiteral("vu"), QStringLiteral("vu+remote"), QStringLiteral("hidden"),
                         QStringLiteral("hidden+remote")};
    if (argc > 2 && QByteArray(argv[2]) != "all")
        kinds = QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!kinds.contains(QStringLiteral("player")))
        kinds.prepend(QStringLiteral("player"));  // the reference of every round
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 1;
    QStringList binaries{QCoreApplication::applicationFilePath()};
    for (int i = 4; i < argc; ++i)
        binaries << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    const double warmUp = 12.0;

    QTemporaryDir tmp;
    const QString music = tmp.path() + QStringLiteral("/music/Album");
    if (!makeFolder(music)) {
        std::fprintf(stderr, "could not make the folder (sox)\n");
        return 1;
    }
    std::printf("%d round(s), %.0f s measured per run after %.0f s, native \"dsd8\" + chain + HP2 into null: (%s)\n",
                rounds, seconds, warmUp + 2, qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? "offscreen"
                                                                                            : qgetenv("QT_QPA_PLATFORM").constData());
    for (int b = 0; b < binaries.size(); ++b)
        std::printf("build %c: %s\n", 'A' + b, qPrintable(binaries[b]));
    std::printf("%-5s %-14s %-2s %9s %9s %10s %9s %8s %8s\n", "round", "run", "bd", "% core", "GUI %", "vs player",
                "paints/s", "kpx/s", "lines/s");
    // [kind][binary] → the process figures and the differences to the player of the same round.
    QMap<QString, QMap<int, QList<double>>> diffs;
    QMap<QString, QMap<int, QList<double>>> guis;
    QMap<QString, QMap<int, QList<double>>> totals;
    for (int round = 1; round <= rounds; ++round) {
        QMap<int, double> reference;
        for (const QString &kind : kinds) {
            // The builds take turns going first: the first run of a kind
            // after another kind measures a little higher.
            for (int turn = 0; turn < binaries.size(); ++turn) {
                const int b = round % 2 ? turn : int(binaries.size()) - 1 - turn;
                const Run r = runChild(binaries[b], tmp.path(), music, warmUp, seconds, kind);
                if (r.process < 0)
                    return 1;
                if (kind == QLatin1String("player"))
                    reference[b] = r.process;
                const double diff = r.process - reference.value(b);
                diffs[kind][b] << diff;
                guis[kind][b] << r.gui;
                totals[kind][b] << r.process;
                std::printf("%-5d %-14s %-2c %8.3f%% %8.3f%% %+9.3f%% %9.1f %8.0f %8.2f\n", round, qPrintable(kind),
                            'A' + b, r.process, r.gui, kind == QLatin1String("player") ? 0.0 : diff,
                            r.paintsPerSecond, r.kpixels, r.linesPerSecond);
                std::printf("      %s\n", qPrintable(r.detail));
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nmedian [min … max] over %d round(s), %% of a core\n", rounds);
    std::printf("%-14s %-2s %-26s %-26s %-26s\n", "run", "bd", "whole process", "above the player", "GUI thread");
    for (const QString &kind : kinds) {
        for (int b = 0; b < binaries.size(); ++b) {
            const auto cell = [](const QList<double> &v) {
                return QStringLiteral("%1 [%2 … %3]")
                    .arg(median(v), 0, 'f', 3)
                    .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 3)
                    .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 3);
            };
            std::printf("%-14s %-2c %-26s %-26s %-26s\n", qPrintable(kind), 'A' + b, qPrintable(cell(totals[kind][b])),
                        kind == QLatin1String("player") ? "" : qPrintable(cell(diffs[kind][b])),
                        qPrintable(cell(guis[kind][b])));
        }
    }
    return 0;
}
