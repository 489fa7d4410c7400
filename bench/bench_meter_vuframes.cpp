// What one frame of the VU meter costs the GUI thread: the meter alone in a
// window, at the size the main window gives it (1240×220 in a 1280×860
// window) and at a few others, stepped with levels that swing the needles as
// music does, each step followed by the paint the event loop would run, with the caches
// emptied before each frame as a busy machine empties them. Offscreen unless
// QT_QPA_PLATFORM is set.
//
//   [BENCH_WARM=1] bench_meter_vuframes [frames=3000] [WxH ...]
//
// Prints, per size, the GUI thread's CPU time per frame (tick and paint
// apart), the pixels painted per frame and what 30 frames a second make of a
// core. Other builds are compared by running them one after the other.
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

class PaintArea : public QObject {
public:
    qint64 pixels = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
};

// RMS levels of loud music: the needles swing over the upper half of the
// scale with fast small moves on slow large ones, the two channels apart,
// and each 20 ms measure a little off the last (as the level of noise or of
// music measured over 20 ms is), so that the needles move every frame.
QPair<float, float> musicLevels(int step)
{
    const double t = 0.033 * step;
    const double base = 0.32 + 0.12 * std::sin(0.9 * t) + 0.05 * std::sin(7.3 * t) + 0.03 * std::sin(19.0 * t);
    static uint32_t seed = 12345;
    const auto jitter = [] {
        seed = seed * 1664525u + 1013904223u;
        return 1.0 + 0.12 * (double(seed >> 8) / double(1u << 24) * 2.0 - 1.0);
    };
    const double left = std::max(0.0, base) * jitter();
    const double right = std::max(0.0, base + 0.04 * std::sin(11.0 * t)) * jitter();
    return {float(left), float(right)};
}

// Between two frames a playing program runs its engine, the rest of the
// window and other programs: what the meter read last is mostly out of the
// caches when the next frame comes. A walk over a buffer larger than the
// caches puts it out before each frame (not counted).
std::vector<uint64_t> evictBuffer(size_t(48) << 20 >> 3, 1);
uint64_t evictSum = 0;
bool warm = false;  // BENCH_WARM=1: the caches are left as they are
void evict()
{
    if (warm)
        return;
    for (size_t i = 0; i < evictBuffer.size(); i += 8)
        evictSum += evictBuffer[i]++;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tmp;
    BenchSupport::isolateHome(tmp.path());
    QApplication app(argc, argv);
    warm = qEnvironmentVariableIntValue("BENCH_WARM") == 1;
    const int frames = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
    QList<QSize> sizes;
    for (int i = 2; i < argc; ++i) {
        const QStringList wh = QString::fromLatin1(argv[i]).split(QLatin1Char('x'));
        if (wh.size() == 2)
            sizes << QSize(wh[0].toInt(), wh[1].toInt());
    }
    if (sizes.isEmpty())
        sizes = {QSize(1240, 220), QSize(600, 220), QSize(1000, 500)};

    Player player;
    std::printf("%d frames per size, %s, %s caches\n", frames, qgetenv("QT_QPA_PLATFORM").constData(),
                warm ? "warm" : "cold");
    std::printf("%-10s %12s %12s %12s %14s\n", "size", "tick µs", "paint µs", "kpx painted", "% core at 30/s");
    for (const QSize &size : sizes) {
        // In a window, as the main window holds it: its own widget at a
        // place inside the window's.
        QWidget window;
        window.resize(size + QSize(40, 640));
        VUMeter meter(&window);
        meter.setPlayer(&player);
        int n = 0;
        meter.setLevelSource([&n] { return musicLevels(++n); });
        PaintArea area;
        meter.installEventFilter(&area);
        meter.setGeometry(QRect(QPoint(20, 380), size));
        window.show();
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        meter.setActive(true);
        if (QTimer *timer = meter.findChild<QTimer *>())
            timer->stop();
        const auto frame = [&](double &tickSeconds, double &paintSeconds) {
            evict();
            const double t0 = BenchSupport::threadSeconds();
            meter.tick();
            const double t1 = BenchSupport::threadSeconds();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            paintSeconds += BenchSupport::threadSeconds() - t1;
            tickSeconds += t1 - t0;
        };
        double tick = 0, paint = 0;
        for (int i = 0; i < 200; ++i)
            frame(tick, paint);
        tick = paint = 0;
        area.pixels = 0;
        for (int i = 0; i < frames; ++i)
            frame(tick, paint);
        const double tickUs = 1e6 * tick / frames, paintUs = 1e6 * paint / frames;
        std::printf("%-10s %12.2f %12.2f %12.2f %14.3f\n",
                    qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())), tickUs, paintUs,
                    double(area.pixels) / frames / 1000.0, (tickUs + paintUs) * 30.0 / 1e4);
        std::fflush(stdout);
    }
    return 0;
}
