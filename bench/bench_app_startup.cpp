// Start-up to a visible main window: an empty start (no settings file) side
// by side with a start that lists a 1,000-track folder remembered as the last
// folder (its first track's tags read, its cover loaded). Wall time from the
// window's construction to the first painted frame, and the GUI thread's CPU
// time for the same stretch; best and median of several alternating runs.
//
//   bench_app_startup [runs]        (offscreen unless QT_QPA_PLATFORM is set)
#include "app/MainWindow.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    double wallMs;
    double cpuMs;
};

void writeSettings(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

Sample startOnce()
{
    QElapsedTimer wall;
    const double cpu0 = BenchSupport::threadSeconds();
    wall.start();
    Sample s{};
    {
        MainWindow w;
        w.showMaximized();
        // Until the window is on screen and its first frame painted.
        while (!w.windowHandle() || !w.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
        s.wallMs = wall.nsecsElapsed() / 1e6;
        s.cpuMs = (BenchSupport::threadSeconds() - cpu0) * 1e3;
    }
    QCoreApplication::processEvents();
    return s;
}

void report(const char *what, std::vector<Sample> v)
{
    std::sort(v.begin(), v.end(), [](const Sample &a, const Sample &b) { return a.wallMs < b.wallMs; });
    const Sample &best = v.front();
    const Sample &median = v[v.size() / 2];
    std::vector<double> cpu;
    for (const Sample &s : v)
        cpu.push_back(s.cpuMs);
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-28s wall best %7.1f ms  median %7.1f ms   GUI-thread CPU best %7.1f ms  median %7.1f ms\n",
                what, best.wallMs, median.wallMs, cpu.front(), cpu[cpu.size() / 2]);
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
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    MainWindow::setPlayerOptions({{"ao", "null"}});

    // 1,000 tracks: one short FLAC, hard-linked under 1,000 names, and a cover.
    const QString album = home + QStringLiteral("/music/Album");
    QDir().mkpath(album);
    const QString source = tmp.path() + QStringLiteral("/tone.flac");
    if (!BenchSupport::run(QStringLiteral("sox"),
                           {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                            QStringLiteral("2"), source, QStringLiteral("synth"),
                            QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")}))
        return 1;
    for (int i = 1; i <= 1000; ++i) {
        const QString name = QStringLiteral("%1/%2 Track %2.flac").arg(album).arg(i, 4, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(name).constData()) != 0)
            return 1;
    }
    QImage cover(600, 600, QImage::Format_RGB32);
    cover.fill(QColor(30, 60, 120));
    cover.save(album + QStringLiteral("/cover.jpg"));

    const QString settings = home + QStringLiteral("/OndevaPlayer.ini");
    const QByteArray withFolder = "[settings]\nlast_folder=" + QFile::encodeName(album) + "\n";

    // One unmeasured start warms the caches (fonts, libraries, the folder).
    startOnce();
    std::vector<Sample> empty, folder;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(settings);
        empty.push_back(startOnce());
        writeSettings(settings, withFolder);
        folder.push_back(startOnce());
    }
    std::printf("start-up to a visible window, %d runs each (%s)\n", runs,
                qPrintable(QGuiApplication::platformName()));
    report("empty start", empty);
    report("1,000-track folder", folder);
    return 0;
}
