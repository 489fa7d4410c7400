// What the main window costs while nothing or little happens: the whole
// process's CPU (GUI thread, player and engine threads, mpv) with a folder
// loaded and playback stopped, the window shown, hidden in the tray and
// minimised, and while the native engine plays into the real-time WAV-file
// device (in the sound mode a new user starts with). A bare event loop with one window is measured first, in the same
// run, as the floor of the machine.
//
//   bench_app_idle [seconds per state=10]   (offscreen unless QT_QPA_PLATFORM is set)
#include "app/MainWindow.h"
#include "player/Player.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// Which threads woke during the last measure(), and how often.
QString g_wakes;

// Percent of one core the process spends over `seconds` of event loop.
double measure(double seconds)
{
    const auto wakes0 = BenchSupport::threadWakes();
    const double cpu0 = BenchSupport::processSeconds();
    QElapsedTimer wall;
    wall.start();
    BenchSupport::runEventLoop(int(seconds * 1000));
    const double cpu = BenchSupport::processSeconds() - cpu0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    g_wakes = BenchSupport::wakeSummary(wakes0, BenchSupport::threadWakes(), elapsed);
    return 100.0 * cpu / elapsed;
}

void line(const char *what, double percent, double floor)
{
    std::printf("%-34s %8.3f %% of a core   %8.3f %% above the floor\n", what, percent, std::max(0.0, percent - floor));
    std::printf("    switches: %s\n", qPrintable(g_wakes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    const QString home = BenchSupport::isolateHome(tmp.path());

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const double seconds = argc > 1 ? std::max(2.0, atof(argv[1])) : 10.0;
    MainWindow::setPlayerOptions({{"ao", "null"}});

    // A folder of ten one-minute tracks with a cover.
    const QString album = home + QStringLiteral("/music/Album");
    QDir().mkpath(album);
    const QString source = album + QStringLiteral("/01 Track.flac");
    if (!BenchSupport::run(QStringLiteral("sox"),
                           {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("2"),
                            source, QStringLiteral("synth"), QStringLiteral("60"), QStringLiteral("pinknoise"),
                            QStringLiteral("vol"), QStringLiteral("0.3")}))
        return 1;
    for (int i = 2; i <= 10; ++i)
        QFile::copy(source, QStringLiteral("%1/%2 Track.flac").arg(album).arg(i, 2, 10, QLatin1Char('0')));
    QImage cover(600, 600, QImage::Format_RGB32);
    cover.fill(QColor(30, 60, 120));
    cover.save(album + QStringLiteral("/cover.jpg"));
    QFile ini(home + QStringLiteral("/OndevaPlayer.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[settings]\nlast_folder=" + QFile::encodeName(album) + "\n[output]\ndevice=wavfile:"
              + QFile::encodeName(tmp.path()) + "/played.wav\n");
    ini.close();

    std::printf("idle CPU of the main window, %.0f s per state (%s)\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    double floor = 0;
    {
        QWidget bare;
        bare.resize(800, 600);
        bare.show();
        BenchSupport::runEventLoop(1000);
        floor = measure(seconds);
        line("floor: bare event loop and window", floor, floor);
    }

    MainWindow w;
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    BenchSupport::runEventLoop(3000);  // the folder listed, the needles fallen back to rest
    line("shown, folder loaded, stopped", measure(seconds), floor);
    w.hide();
    BenchSupport::runEventLoop(500);
    line("hidden (tray), stopped", measure(seconds), floor);
    w.show();
    w.setWindowState(Qt::WindowMinimized);
    BenchSupport::runEventLoop(500);
    line("minimised, stopped", measure(seconds), floor);
    w.setWindowState(Qt::WindowNoState);
    w.show();
    BenchSupport::runEventLoop(1000);
    w.player()->playIndex(0);
    BenchSupport::runEventLoop(2000);
    const bool native = w.player()->isUsingNewEngine();
    line(native ? "shown, playing (native)" : "shown, playing (mpv)", measure(seconds), floor);
    w.hide();
    BenchSupport::runEventLoop(500);
    line(native ? "hidden, playing (native)" : "hidden, playing (mpv)", measure(seconds), floor);
    w.player()->stop();
    BenchSupport::runEventLoop(500);
    return 0;
}
