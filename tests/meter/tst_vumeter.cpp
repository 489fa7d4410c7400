// The VU meter widget: scale mapping, ballistics, the readout and a painted
// frame, driven step by step with levels from a test source.
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "TempHome.h"

#include <QFont>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScopeGuard>
#include <QBackingStore>
#include <QTimer>
#include <QtTest>

#include <algorithm>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

QPointF polar(double cx, double cy, double radius, double p)
{
    const double t = -0.82 * kPi + 0.64 * kPi * p;
    return {cx + radius * std::cos(t), cy + radius * std::sin(t)};
}

QPen roundPen(const QColor &c, double width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QFont namedFont(const char *family, int pointSize, bool bold = false)
{
    QFont f(QString::fromLatin1(family));
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

// The meter's look drawn the plain way, every part with the painter in the
// order the dial is specified in: what every frame the meter shows must look
// like for the same needles and peaks.
QImage referenceFrame(const QSize &size, const double needle[2], const double peak[2], qreal ratio = 1.0)
{
    QImage img((QSizeF(size) * ratio).toSize(), QImage::Format_RGB32);
    img.setDevicePixelRatio(ratio);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect all(QPoint(), size);
    p.fillRect(all, QColor(2, 2, 2));
    p.setFont(namedFont("Meiryo", 8));
    p.setPen(QColor(12, 26, 38));
    p.drawText(all.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("VU METER  [ LIVE ]"));
    const double w = size.width(), h = size.height();
    const double cy = 0.9 * h, r = std::min(0.42 * w, 0.84 * h);
    for (int d = 0; d < 2; ++d) {
        const double cx = d == 0 ? 0.28 * w : 0.72 * w;
        for (int i = 0; i <= 31; ++i) {
            const double pos = i / 31.0;
            const bool major = i % 4 == 0;
            const QLineF tick(polar(cx, cy, 0.52 * r, pos), polar(cx, cy, 0.86 * r, pos));
            if (peak[d] > 0.05 && std::abs(pos - peak[d]) < 0.018) {
                p.setPen(roundPen(peak[d] >= 0.87 ? QColor(255, 80, 80, 220) : QColor(120, 200, 255, 220),
                                  major ? 3.0 : 2.0));
                p.drawLine(tick);
                continue;
            }
            if (needle[d] < pos) {
                p.setPen(roundPen(QColor(10, 20, 28), major ? 2.0 : 1.1));
                p.drawLine(tick);
                continue;
            }
            const double z = 23.0 * pos - 20.0;
            QColor glow, colour;
            double glowWidth;
            if (z >= 3) {
                glow = QColor(255, 60, 60, 60);
                glowWidth = major ? 4.0 : 2.5;
                colour = QColor(220, 55, 55, 210);
            } else if (z >= 0) {
                glow = QColor(50, 150, 255, 70);
                glowWidth = major ? 3.5 : 2.0;
                colour = QColor(40, 160 + int(std::floor(60 * pos)), 255, 235);
            } else {
                glow = QColor(30, 120, 255, 50);
                glowWidth = major ? 3.0 : 1.5;
                colour = QColor(20, int(std::floor(100 + 120 * pos)), 255, int(std::floor(100 + 155 * pos)));
            }
            p.setPen(roundPen(glow, glowWidth));
            p.drawLine(tick);
            p.setPen(roundPen(colour, major ? 2.0 : 1.1));
            p.drawLine(tick);
        }
        static const struct { double pos; const char *text; } labels[] = {
            {0.00, "-20"}, {0.25, "-10"}, {0.40, "-7"}, {0.52, "-5"}, {0.63, "-3"},
            {0.75, "-1"},  {0.83, "0"},   {0.90, "+1"}, {1.00, "+3"}};
        p.setFont(namedFont("Consolas", 7));
        for (const auto &label : labels) {
            const double z = 23.0 * label.pos - 20.0;
            p.setPen(z >= 1 ? QColor(30, 6, 6) : z >= 0 ? QColor(6, 16, 36) : QColor(6, 14, 22));
            const QPointF at = polar(cx, cy, 0.38 * r, label.pos);
            p.drawText(QRectF(at.x() - 12, at.y() - 7, 24, 14), Qt::AlignCenter, QString::fromLatin1(label.text));
        }
        const QPointF centre(cx, cy);
        const QPointF tip = polar(cx, cy, 0.8 * r, needle[d]);
        p.setPen(roundPen(QColor(100, 180, 255, 100), 4.0));
        p.drawLine(centre, tip);
        p.setPen(roundPen(QColor(180, 225, 255, 230), 1.2));
        p.drawLine(centre, tip);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(100, 180, 255, 220));
        p.drawEllipse(centre, 3.5, 3.5);
        p.setBrush(Qt::NoBrush);
        p.setFont(namedFont("Consolas", 9, true));
        p.setPen(QColor(14, 30, 46));
        p.drawText(QRectF(cx - 16, cy - 0.16 * r, 32, 14), Qt::AlignCenter, d == 0 ? QStringLiteral("L") : QStringLiteral("R"));
        p.setFont(namedFont("Consolas", 8));
        p.setPen(needle[d] >= 0.87 ? QColor(180, 40, 40) : needle[d] >= 0.83 ? QColor(40, 110, 180) : QColor(20, 60, 110));
        p.drawText(QRectF(cx - 30, cy + 0.06 * r, 60, 14), Qt::AlignCenter, VUMeter::readoutText(needle[d]));
    }
    return img;
}

// The largest difference of any colour channel between the two pictures.
int largestDifference(const QImage &a, const QImage &b, QPoint *where = nullptr)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 256;  // (a missing picture among them)
    int most = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > most) {
                most = d;
                if (where)
                    *where = {col, row};
            }
        }
    }
    return most;
}

// Levels that swing the needles across most of the scale and back, loud
// enough for the peak marks to turn red at times.
QPair<float, float> swingingLevels(int step)
{
    const double t = 0.033 * step;
    const double base = 0.42 + 0.3 * std::sin(1.3 * t) + 0.12 * std::sin(4.7 * t);
    return {float(std::max(0.0, base)), float(std::max(0.0, 0.9 * base + 0.12 * std::sin(2.9 * t)))};
}

// A meter with a Player, in a home of its own.
struct MeterRig {
    TempHome home;
    Player player;
    VUMeter meter;
    MeterRig() { meter.setPlayer(&player); }
};

// Shows the meter at `size`, active, with its own timer stopped: the test
// takes the steps.
bool showStepped(VUMeter &meter, const QSize &size)
{
    meter.resize(size);
    meter.show();
    if (!QTest::qWaitForWindowExposed(meter.window()))
        return false;
    meter.setActive(true);
    meter.findChild<QTimer *>()->stop();
    return true;
}

// `n` ballistics steps, each painted as the event loop paints it.
void step(VUMeter &meter, int n)
{
    for (int i = 0; i < n; ++i) {
        meter.tick();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// What the window shows of `widget`: the pixels its window's backing store
// holds (device pixels), as frame after frame of partial repaints left them;
// a null picture where that store is not an image.
QImage onScreen(const QWidget &widget)
{
    const QWidget *top = widget.window();
    QBackingStore *store = top->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return QImage();
    const qreal ratio = top->devicePixelRatioF();
    QImage part = static_cast<QImage *>(device)->copy(
        QRectF(QPointF(widget.mapTo(top, QPoint())) * ratio, QSizeF(widget.size()) * ratio).toAlignedRect());
    part.setDevicePixelRatio(ratio);
    return part;
}

// How far what the meter shows is from the plain drawing of its state: on
// screen, where each frame repainted only what changed, and drawn whole
// again into a picture of its own.
int differenceFromWholeDrawing(VUMeter &meter, QPoint *where = nullptr)
{
    const double needles[2] = {meter.needleLeft(), meter.needleRight()};
    const double peaks[2] = {meter.peakLeft(), meter.peakRight()};
    const QImage reference = referenceFrame(meter.size(), needles, peaks, meter.devicePixelRatioF());
    QPoint redrawnAt;
    const int shown = largestDifference(onScreen(meter), reference, where);
    const int redrawn = largestDifference(meter.grab().toImage(), reference, &redrawnAt);
    if (redrawn > shown && where)
        *where = redrawnAt;
    return std::max(shown, redrawn);
}

class PaintCounter : public QObject {
public:
    int count = 0;
    qint64 area = 0;  // of the regions painted
    QRegion region;   // the last one
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            region = static_cast<QPaintEvent *>(event)->region();
            for (const QRect &r : region)
                area += qint64(r.width()) * r.height();
        }
        return false;
    }
};
} // namespace

class TestVUMeter : public QObject {
    Q_OBJECT

private slots:
    // The position is (20·log10(level) + 20) / 23, held between 0 and 1. Level 1.0 is 0 dB and
    // gives 20/23, about 0.870; level 2.0 is about +6 dB, which would give 1.13 and is cut to 1.
    void positionOfLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("position");
        // Zero and negative levels have no usable logarithm and must still give the bottom of the
        // scale.
        QTest::newRow("silence") << 0.0 << 0.0;
        QTest::newRow("negative") << -0.5 << 0.0;
        QTest::newRow("-20 dB") << 0.1 << 0.0;
        QTest::newRow("below the scale") << 0.01 << 0.0;
        QTest::newRow("full-scale sine") << 0.707 << (20 * std::log10(0.707) + 20) / 23;
        QTest::newRow("0 dB") << 1.0 << 20.0 / 23.0;
        QTest::newRow("above the scale") << 2.0 << 1.0;
    }
    void positionOfLevel()
    {
        QFETCH(double, level);
        QFETCH(double, position);
        QVERIFY(qAbs(VUMeter::positionOf(level) - position) < 1e-9);
    }

    // Reverses the scale, needle · 23 - 20, and rounds to whole decibels: 0.02 gives -19.54 and
    // reads "-20 dB", 0.739 gives about -3.003 and reads "-3 dB". Positive values carry a plus
    // sign, zero has none.
    void readout_data()
    {
        QTest::addColumn<double>("needle");
        QTest::addColumn<QString>("text");
        QTest::newRow("rest") << 0.02 << QStringLiteral("-20 dB");
        QTest::newRow("sine") << 0.739 << QStringLiteral("-3 dB");
        QTest::newRow("zero") << 20.0 / 23.0 << QStringLiteral("0 dB");
        QTest::newRow("plus one") << 21.0 / 23.0 << QStringLiteral("+1 dB");
        QTest::newRow("top") << 1.0 << QStringLiteral("+3 dB");
    }
    void readout()
    {
        QFETCH(double, needle);
        QFETCH(QString, text);
        QCOMPARE(VUMeter::readoutText(needle), text);
    }

    void settlesOnAFullScaleSine()
    {
        // Declared before the player, so it is in place when the player is built and is destroyed
        // after it.
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(0.707f, 0.1f); });
        meter.setActive(true);
        // A step closes nine tenths of the remaining gap, so after 30 steps the needle stands on
        // its target for all practical purposes.
        for (int i = 0; i < 30; ++i)
            meter.tick();
        QVERIFY(qAbs(meter.needleLeft() - 0.739) < 0.001);
        QCOMPARE(VUMeter::readoutText(meter.needleLeft()), QStringLiteral("-3 dB"));
        QVERIFY(meter.needleRight() < 0.001);
        // A steady needle: the peak alternates between holding it and sinking
        // by one step of 0.995.
        QVERIFY(meter.peakLeft() <= meter.needleLeft() + 1e-12);
        // Allows for the peak being one step down at this moment; the 1e-12 absorbs rounding.
        QVERIFY(meter.peakLeft() >= meter.needleLeft() * 0.995 - 1e-12);

        // The peak holds and sinks by 0.995 per step once the needle drops.
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        // Must be read before the next tick, which already lowers it.
        const double peak = meter.peakLeft();
        meter.tick();
        // One step towards silence leaves a tenth of 0.739. The peak stays far above the needle
        // and therefore sinks by its own factor.
        QVERIFY(qAbs(meter.needleLeft() - 0.0739) < 0.001);
        QVERIFY(qAbs(meter.peakLeft() - peak * 0.995) < 1e-9);
    }

    void firstStepMovesNinetyPercent()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        QCOMPARE(meter.needleLeft(), 0.02);
        meter.tick();
        // The target is 20/23, so the needle goes from 0.02 to about 0.785 in one step.
        QVERIFY(qAbs(meter.needleLeft() - (0.02 + 0.9 * (20.0 / 23.0 - 0.02))) < 1e-9);
        // A rising needle takes the peak along at once.
        QCOMPARE(meter.peakLeft(), meter.needleLeft());
    }

    void inactiveFallsBack()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        meter.tick();
        // The second step is needed: the first reaches about 0.785, the second about 0.861, which
        // passes the check below.
        meter.tick();
        QVERIFY(meter.needleLeft() > 0.8);
        meter.setActive(false);
        // Switching off resets the needles and peaks at once, before any tick. Later steps
        // multiply the needle by 0.88, so 0.02 becomes 0.0176.
        QCOMPARE(meter.needleLeft(), 0.02);
        QCOMPARE(meter.needleRight(), 0.02);
        QCOMPARE(meter.peakLeft(), 0.0);
        meter.tick();
        QVERIFY(qAbs(meter.needleLeft() - 0.02 * 0.88) < 1e-12);
    }

    void withoutAPlayerTheNeedlesRest()
    {
        VUMeter meter;
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        meter.tick();
        // The meter is active and its source reports full level, yet without a player the needle
        // decays just as in an inactive meter.
        QVERIFY(qAbs(meter.needleLeft() - 0.02 * 0.88) < 1e-12);
    }

    void timerDrivesTheBallistics()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        QVERIFY(!meter.isTicking());  // not shown: nothing runs
        meter.show();
        // The timer starts within show() itself, so no waiting is needed here. The needle check
        // after it does wait, since timer steps need the event loop.
        QVERIFY(meter.isTicking());
        QTRY_VERIFY(meter.needleLeft() > 0.8);
        meter.hide();
        QVERIFY(!meter.isTicking());
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        meter.show();
        QTRY_VERIFY(meter.needleLeft() < 0.1);
    }

    void stopsWithAMinimisedWindow()
    {
        TempHome home;
        Player player;
        // Owns the meter as its child and is declared after the player, so the meter is gone
        // before the player it refers to.
        QWidget window;
        auto *meter = new VUMeter(&window);
        meter->setPlayer(&player);
        meter->setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        // Attached before the meter is activated, so that the first start is recorded too.
        QSignalSpy ticking(meter, &VUMeter::tickingChanged);
        meter->setActive(true);
        window.show();
        QVERIFY(meter->isTicking());
        window.setWindowState(Qt::WindowMinimized);
        // Minimising may reach the widget through later events, so this waits, whereas the effect
        // of hide() below is checked at once.
        QTRY_VERIFY(!meter->isTicking());
        window.setWindowState(Qt::WindowNoState);
        window.show();
        QTRY_VERIFY(meter->isTicking());
        window.hide();
        QVERIFY(!meter->isTicking());
        // Each start and stop is told once, in order (a level meter rests
        // while the needles are not seen).
        QList<bool> told;
        for (const QList<QVariant> &args : std::as_const(ticking))
            told << args.at(0).toBool();
        QCOMPARE(told, (QList<bool>{true, false, true, false}));
    }

    // Paint events are counted while the ballistics step: moving needles
    // repaint, needles held by a steady level or resting do not, and a resting
    // meter stops its timer.
    void paintsOnlyWhatMoves()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.resize(600, 220);
        PaintCounter paints;
        meter.installEventFilter(&paints);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&meter));
        meter.setActive(true);
        // Delivers the pending paints after each tick, so movement shows up in the count before
        // the next step. The widget's own timer may tick as well while events are processed, so n
        // is the least number of steps and not an exact one.
        const auto step = [&meter](int n) {
            for (int i = 0; i < n; ++i) {
                meter.tick();
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        };
        // Discards the paints from first showing the window.
        paints.count = 0;
        step(3);
        QVERIFY(paints.count >= 1);  // rising needles are painted
        step(40);                    // a steady level: the needles settle
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);

        meter.setActive(false);
        step(1);
        QVERIFY(paints.count >= 1);  // dropped to the rest position
        // 200 steps of 0.88 leave roughly 1.6e-13 of the 0.02. The comparison with 0.0 below would
        // fail on that remainder, so the meter has to settle on zero exactly for its rest state.
        step(200);
        QVERIFY(meter.isAtRest());
        QVERIFY(!meter.isTicking());
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);
        QCOMPARE(meter.needleLeft(), 0.0);

        // Active again with silence: the needles stay down and nothing is painted.
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        meter.setActive(true);
        QVERIFY(meter.isTicking());
        // Takes up any repaint caused by switching on again before the count restarts.
        step(5);
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);
    }

    // Frame after frame, each repainting only what changed, the meter shows
    // what a whole frame drawn the plain way shows for the same needles: no
    // needle left behind, no tick in a stale look, no readout out of date. (A
    // needle that moved less than a quarter pixel is not drawn again, so its
    // edge may differ a little; anything left behind differs by far more.)
    void framesMatchTheirWholeDrawing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("inWindow");
        QTest::newRow("default") << QSize(600, 220) << false;
        QTest::newRow("arcs meet") << QSize(700, 330) << false;
        QTest::newRow("smallest") << QSize(300, 160) << false;
        QTest::newRow("inside a window") << QSize(600, 220) << true;
    }
    void framesMatchTheirWholeDrawing()
    {
        QFETCH(QSize, size);
        QFETCH(bool, inWindow);
        MeterRig rig;
        VUMeter &meter = rig.meter;
        int n = 0;
        meter.setLevelSource([&n] { return swingingLevels(++n); });
        // Inside a window the meter paints into the window's pixels at its
        // place there, and nowhere else: the window around it keeps its colour.
        const QColor around(255, 0, 255);
        QWidget window;
        const auto unparent = qScopeGuard([&meter] { meter.setParent(nullptr); });
        if (inWindow) {
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, around);
            window.setPalette(palette);
            window.setAutoFillBackground(true);
            window.resize(size + QSize(38 + 10, 24 + 8));
            meter.setParent(&window);
            meter.move(38, 24);  // whole device pixels at a ratio of 1.5 as well
            window.show();
        }
        QVERIFY(showStepped(meter, size));
        const auto aroundIsKept = [&] {
            if (!inWindow)
                return true;
            const QImage all = onScreen(window);
            if (all.isNull())
                return false;
            const qreal ratio = window.devicePixelRatioF();
            const QRect inside = QRectF(QPointF(meter.pos()) * ratio, QSizeF(meter.size()) * ratio).toAlignedRect();
            for (int y = 0; y < all.height(); ++y) {
                for (int x = 0; x < all.width(); ++x) {
                    if (!inside.contains(x, y) && all.pixelColor(x, y) != around) {
                        qWarning("window pixel %d,%d changed", x, y);
                        return false;
                    }
                }
            }
            return true;
        };
        for (int i = 1; i <= 15; ++i) {
            step(meter, 10);
            QPoint at;
            const int most = differenceFromWholeDrawing(meter, &at);
            QVERIFY2(most <= 80, qPrintable(QStringLiteral("step %1: %2 at %3,%4").arg(10 * i).arg(most).arg(at.x()).arg(at.y())));
            QVERIFY(aroundIsKept());
        }
        // And a meter that falls back to rest ends on the rest picture.
        meter.setActive(false);
        for (int i = 0; i < 300 && !meter.isAtRest(); ++i)
            step(meter, 1);
        QVERIFY(meter.isAtRest());
        QVERIFY(differenceFromWholeDrawing(meter) <= 80);
        QVERIFY(aroundIsKept());
    }

    // Painted through a painter that does not fill 32-bit pixels one to one
    // (a 24-bit picture, a painter that scales), the meter still shows its
    // dials.
    void drawsForAnyPainter()
    {
        MeterRig rig;
        VUMeter &meter = rig.meter;
        int n = 0;
        meter.setLevelSource([&n] { return swingingLevels(++n); });
        QVERIFY(showStepped(meter, QSize(600, 220)));
        step(meter, 25);
        const double needles[2] = {meter.needleLeft(), meter.needleRight()};
        const double peaks[2] = {meter.peakLeft(), meter.peakRight()};
        const qreal ratio = meter.devicePixelRatioF();
        const QImage reference = referenceFrame(meter.size(), needles, peaks, ratio);
        const QSize pixels = (QSizeF(meter.size()) * ratio).toSize();

        QImage rgb888(pixels, QImage::Format_RGB888);
        rgb888.setDevicePixelRatio(ratio);
        rgb888.fill(Qt::white);
        meter.render(&rgb888);
        QPoint at;
        int most = largestDifference(rgb888, reference, &at);
        QVERIFY2(most <= 80, qPrintable(QStringLiteral("24-bit: %1 at %2,%3").arg(most).arg(at.x()).arg(at.y())));

        QImage doubled(pixels * 2, QImage::Format_RGB32);
        doubled.setDevicePixelRatio(ratio);
        doubled.fill(Qt::white);
        {
            QPainter p(&doubled);
            p.scale(2, 2);
            meter.render(&p);
        }
        const QImage halved = doubled.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Every second pixel of the scaled picture is its neighbour's copy:
        // the halved one is the dials again, up to the smoothing of edges.
        most = largestDifference(halved, reference, &at);
        QVERIFY2(most <= 80, qPrintable(QStringLiteral("scaled: %1 at %2,%3").arg(most).arg(at.x()).arg(at.y())));
    }

    // A resized meter draws its dials for the new size at once and goes on
    // repainting only what changes, at the new size.
    void dialsRedrawnAfterAResize()
    {
        MeterRig rig;
        VUMeter &meter = rig.meter;
        int n = 0;
        meter.setLevelSource([&n] { return swingingLevels(++n); });
        QVERIFY(showStepped(meter, QSize(600, 220)));
        step(meter, 20);
        for (const QSize &size : {QSize(760, 340), QSize(420, 180)}) {
            meter.resize(size);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            step(meter, 12);
            QCOMPARE(meter.grab().deviceIndependentSize().toSize(), size);
            QVERIFY(differenceFromWholeDrawing(meter) <= 80);
        }
    }

    // Where the dials are close enough for their arcs to meet, the outer
    // ticks of the one cross the other's. A tick that changes look there
    // keeps the other dial's tick over it: away from the needles and the
    // readouts (whose antialiasing differs from the painter's) the ticks on
    // screen are the plain drawing's to a few levels, through a swing to
    // full scale and back.
    void ticksWhereTheArcsMeet()
    {
        MeterRig rig;
        VUMeter &meter = rig.meter;
        float level = 0.f;
        meter.setLevelSource([&level] { return QPair<float, float>(level, level); });
        QVERIFY(showStepped(meter, QSize(700, 330)));
        const auto ticksOff = [&meter](QPoint *where) {
            const double needles[2] = {meter.needleLeft(), meter.needleRight()};
            const double peaks[2] = {meter.peakLeft(), meter.peakRight()};
            const qreal ratio = meter.devicePixelRatioF();
            const QImage shown = onScreen(meter).convertToFormat(QImage::Format_RGB32);
            const QImage plain = referenceFrame(meter.size(), needles, peaks, ratio);
            if (shown.size() != plain.size())
                return 256;
            // Above the pivots' row and clear of both needles.
            const double cy = 0.9 * meter.height();
            const QRect needleBoxes[2] = {meter.needleRect(0, needles[0]).adjusted(-3, -3, 3, 3),
                                          meter.needleRect(1, needles[1]).adjusted(-3, -3, 3, 3)};
            int most = 0;
            for (int y = 0; y < int((cy - 40) * ratio); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QPoint logical(int(x / ratio), int(y / ratio));
                    if (needleBoxes[0].contains(logical) || needleBoxes[1].contains(logical))
                        continue;
                    const QRgb a = shown.pixel(x, y), b = plain.pixel(x, y);
                    const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                            std::abs(qBlue(a) - qBlue(b))});
                    if (d > most) {
                        most = d;
                        *where = {x, y};
                    }
                }
            }
            return most;
        };
        for (const float l : {1.5f, 0.02f, 1.5f, 0.3f}) {
            level = l;
            for (int i = 0; i < 40; ++i) {
                step(meter, 1);
                QPoint at;
                const int most = ticksOff(&at);
                QVERIFY2(most <= 12, qPrintable(QStringLiteral("level %1, step %2: %3 at %4,%5")
                                                    .arg(l).arg(i).arg(most).arg(at.x()).arg(at.y())));
            }
        }
    }

    // A small move of the needles repaints the strips along them and the
    // ticks that changed, not the dials.
    void repaintsOnlyAlongTheNeedles()
    {
        MeterRig rig;
        VUMeter &meter = rig.meter;
        float level = 0.3f;
        meter.setLevelSource([&level] { return QPair<float, float>(level, level); });
        PaintCounter paints;
        meter.installEventFilter(&paints);
        QVERIFY(showStepped(meter, QSize(600, 220)));
        step(meter, 60);  // settled
        paints.count = 0;
        paints.area = 0;
        level = 0.33f;
        step(meter, 1);
        QCOMPARE(paints.count, 1);
        // Each needle is nearly upright: the boxes around their strips are a
        // small part of the meter.
        QVERIFY2(paints.area < 600 * 220 / 5, qPrintable(QString::number(paints.area)));
        QVERIFY(paints.region.intersects(meter.needleRect(0, meter.needleLeft())));
        QVERIFY(paints.region.intersects(meter.needleRect(1, meter.needleRight())));
    }

    void paintsTheDials()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        QCOMPARE(meter.minimumSize(), QSize(300, 160));
        meter.resize(600, 220);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 0.f); });
        meter.setActive(true);
        for (int i = 0; i < 10; ++i)
            meter.tick();
        const QImage img = meter.grab().toImage();
        QCOMPARE(img.deviceIndependentSize().toSize(), QSize(600, 220));
        // The colour at the middle of logical pixel `p`, at any pixel ratio.
        const qreal ratio = img.devicePixelRatio();
        const auto at = [&](const QPoint &p) {
            return img.pixel(int((p.x() + 0.5) * ratio), int((p.y() + 0.5) * ratio));
        };
        QCOMPARE(QColor(at(QPoint(2, 2))), QColor(2, 2, 2));
        // A major tick low on the scale is lit blue on the left dial; the right
        // dial's matching tick stays dark.
        const double r = std::min(0.42 * 600, 0.84 * 220);
        const double cy = 0.9 * 220;
        const double t = -0.82 * M_PI + 0.64 * M_PI * (8.0 / 31.0);  // a major tick
        const QPoint left(int(0.28 * 600 + 0.7 * r * std::cos(t)), int(cy + 0.7 * r * std::sin(t)));
        const QPoint right(int(0.72 * 600 + 0.7 * r * std::cos(t)), int(cy + 0.7 * r * std::sin(t)));
        QVERIFY2(qBlue(at(left)) > 100, qPrintable(QColor(at(left)).name()));
        QVERIFY2(qBlue(at(right)) < 60, qPrintable(QColor(at(right)).name()));
        // The needle rests near 0 dB: the +3 dB tick stays unlit.
        const double tTop = -0.82 * M_PI + 0.64 * M_PI * 1.0;
        const QPoint top(int(0.28 * 600 + 0.7 * r * std::cos(tTop)), int(cy + 0.7 * r * std::sin(tTop)));
        QVERIFY(qRed(at(top)) < 120);
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestVUMeter)
#include "tst_vumeter.moc"
