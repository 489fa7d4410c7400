/*
 * Turns levels into needle and peak positions and paints them as two dials on one scale, where 0
 * is −20 dB and 1 is +3 dB. Each tick() moves the positions, reduces them with lookOf() to what a
 * viewer could tell apart, and asks for a repaint only when that differs from what was last shown.
 * updateTimer() alone starts and stops the timer; activation, show, hide and window state changes
 * call it, as does tick() once everything is at rest. lookOf() repeats the geometry and thresholds
 * of drawDial(), so the two must be changed together.
 */
#include "meter/VUMeter.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double theta(double p)
{
    // Position 0 lies at −147.6° and 1 at −32.4°. Widget y grows downwards, so negative angles
    // point up and 0.5 is upright.
    return -0.82 * kPi + 0.64 * kPi * p;
}

QPointF polar(double cx, double cy, double radius, double p)
{
    const double t = theta(p);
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

} // namespace

VUMeter::VUMeter(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(300, 160);
    m_timer = new QTimer(this);
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, &VUMeter::tick);
}

VUMeter::~VUMeter() = default;

void VUMeter::setActive(bool active)
{
    m_active = active;
    if (!active) {
        // Slightly above 0, so the meter is not yet at rest: if visible, the timer runs on for
        // some 42 ticks until fall() reaches zero.
        m_needleL = m_needleR = 0.02;
        m_peakL = m_peakR = 0.0;
    }
    updateTimer();
}

bool VUMeter::isTicking() const
{
    return m_timer->isActive();
}

bool VUMeter::isAtRest() const
{
    // Comparing with exactly 0.0 works because fall() sets tiny values to zero. An active meter is
    // never at rest, even in silence.
    return !m_active && m_needleL == 0.0 && m_needleR == 0.0 && m_peakL == 0.0 && m_peakR == 0.0;
}

void VUMeter::updateTimer()
{
    const QWidget *top = window();
    // Qt still calls a widget visible when its window is minimised, hence the second test.
    const bool seen = isVisible() && !(top && top->isMinimized());
    const bool run = seen && !isAtRest();
    if (run == m_timer->isActive())
        return;
    if (run)
        m_timer->start();
    else
        m_timer->stop();
    // Emitted only on a real change and after the timer has switched, so a listener that asks
    // isTicking() gets the new state.
    emit tickingChanged(run);
}

void VUMeter::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A minimised window is watched so that the meter stops with it and
    // starts again when it is restored.
    QWidget *top = window();
    // If the meter is shown in a different window later, the filter moves there. A meter that is
    // its own window installs none.
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        top->installEventFilter(this);
        m_watchedWindow = top;
    }
    updateTimer();
}

void VUMeter::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

bool VUMeter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        updateTimer();
    return QWidget::eventFilter(watched, event);
}

VUMeter::DialLook VUMeter::lookOf(double needle, double peak) const
{
    // As drawDial paints it: the needle tip at 0.8·r, the ticks at i/31, the
    // peak mark on the ticks within 0.018 of the peak above 0.05, the readout.
    const double r = std::min(0.42 * width(), 0.84 * height());
    DialLook look;
    // The length of the tip's arc in quarter pixels. At 600 × 220, r is 184.8 and the full sweep
    // about 1189 units, so a needle change of roughly 0.0008 is enough for a repaint.
    look.needleQuarterPixels = int(std::lround(4.0 * 0.8 * r * 0.64 * kPi * needle));
    // Ticks are 0.032 apart and the mark spans 0.036, so a peak marks one or two. Lit ticks run
    // from 0 up to the needle, so their count and the mask together fix the picture.
    for (int i = 0; i <= 31; ++i) {
        const double pos = i / 31.0;
        if (peak > 0.05 && std::abs(pos - peak) < 0.018)
            look.peakTicks |= 1u << i;
        else if (!(needle < pos))
            ++look.litTicks;
    }
    // Bit 31 is also tick 31's own mark, but that one needs a peak above 0.982, which is red
    // anyway, so both uses agree.
    if (look.peakTicks != 0 && peak >= 0.87)
        look.peakTicks |= 1u << 31;
    look.readout = std::lround(23.0 * needle - 20.0);
    return look;
}

double VUMeter::positionOf(double level)
{
    // Written as a negation so that NaN also ends up at 0, and log10 never sees zero or less.
    if (!(level > 0))
        return 0.0;
    // A level of 0.1 is −20 dB and gives 0, 0.5 gives about 0.608, and full scale gives 20 ÷ 23,
    // about 0.87.
    return std::clamp((20.0 * std::log10(level) + 20.0) / 23.0, 0.0, 1.0);
}

QString VUMeter::readoutText(double needle)
{
    // The same rounding as in lookOf(), so the text cannot change without a repaint. A needle at
    // 0.608 reads "-6 dB".
    const long n = std::lround(23.0 * needle - 20.0);
    return (n >= 1 ? QStringLiteral("+") : QString()) + QString::number(n) + QStringLiteral(" dB");
}

void VUMeter::tick()
{
    if (m_active && m_player) {
        const QPair<float, float> levels = m_source ? m_source() : QPair<float, float>(0.f, 0.f);
        const auto follow = [](double level, double &needle, double &peak) {
            const double p = positionOf(level);
            // Each tick closes 90 % of the gap: from 0 towards 0.6 the needle goes to 0.54, then
            // 0.594. The peak rises with the needle at once but sinks only 0.5 % a tick, about 14
            // % a second.
            needle += 0.9 * (p - needle);
            peak = needle > peak ? needle : peak * 0.995;
        };
        follow(levels.first, m_needleL, m_peakL);
        follow(levels.second, m_needleR, m_peakR);
    } else {
        // Falling back; far below anything visible they are at rest, and the
        // timer stops.
        const auto fall = [](double &v, double factor) {
            v *= factor;
            // Multiplying alone would only creep towards zero; the cut gives the exact 0.0 that
            // isAtRest() tests for.
            if (v < 1e-4)
                v = 0.0;
        };
        fall(m_needleL, 0.88);
        fall(m_needleR, 0.88);
        fall(m_peakL, 0.97);
        fall(m_peakR, 0.97);
    }
    const DialLook left = lookOf(m_needleL, m_peakL);
    const DialLook right = lookOf(m_needleR, m_peakR);
    if (!(left == m_shownLeft) || !(right == m_shownRight)) {
        m_shownLeft = left;
        m_shownRight = right;
        update();
    }
    if (isAtRest())
        updateTimer();
}

void VUMeter::paintEvent(QPaintEvent *)
{
    // Recorded here too because a repaint may come from a resize, which changes the look without a
    // tick; the next tick then compares with what is really on screen.
    m_shownLeft = lookOf(m_needleL, m_peakL);
    m_shownRight = lookOf(m_needleR, m_peakR);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect(), QColor(2, 2, 2));

    p.setFont(namedFont("Meiryo", 8));
    p.setPen(QColor(12, 26, 38));
    p.drawText(rect().adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("VU METER  [ LIVE ]"));

    const double w = width();
    const double h = height();
    const double cy = 0.9 * h;
    const double r = std::min(0.42 * w, 0.84 * h);
    drawDial(p, 0.28 * w, cy, r, m_needleL, m_peakL, QStringLiteral("L"));
    drawDial(p, 0.72 * w, cy, r, m_needleR, m_peakR, QStringLiteral("R"));
}

void VUMeter::drawDial(QPainter &p, double cx, double cy, double r, double needle, double peak,
                       const QString &letter) const
{
    // Ticks.
    for (int i = 0; i <= 31; ++i) {
        const double pos = i / 31.0;
        const bool major = (i % 4) == 0;
        const QLineF tickLine(polar(cx, cy, 0.52 * r, pos), polar(cx, cy, 0.86 * r, pos));
        // The peak mark replaces the tick's usual colours, whether or not the needle has reached
        // it.
        if (peak > 0.05 && std::abs(pos - peak) < 0.018) {
            const QColor c = peak >= 0.87 ? QColor(255, 80, 80, 220) : QColor(120, 200, 255, 220);
            p.setPen(roundPen(c, major ? 3.0 : 2.0));
            p.drawLine(tickLine);
            continue;
        }
        if (needle < pos) {
            p.setPen(roundPen(QColor(10, 20, 28), major ? 2.0 : 1.1));
            p.drawLine(tickLine);
            continue;
        }
        // The tick's value in dB. It reaches 0 from tick 27 on and 3 at tick 31 alone.
        const double z = 23.0 * pos - 20.0;
        QColor glow, tick;
        double glowWidth;
        if (z >= 3) {
            glow = QColor(255, 60, 60, 60);
            glowWidth = major ? 4.0 : 2.5;
            tick = QColor(220, 55, 55, 210);
        } else if (z >= 0) {
            glow = QColor(50, 150, 255, 70);
            glowWidth = major ? 3.5 : 2.0;
            tick = QColor(40, 160 + static_cast<int>(std::floor(60 * pos)), 255, 235);
        } else {
            glow = QColor(30, 120, 255, 50);
            glowWidth = major ? 3.0 : 1.5;
            // Green and opacity grow along the scale: 100 and 100 at the left end, 160 and 177 at
            // the middle.
            tick = QColor(20, static_cast<int>(std::floor(100 + 120 * pos)), 255,
                          static_cast<int>(std::floor(100 + 155 * pos)));
        }
        // The wide translucent stroke goes first, so that the narrow tick lies on top of its glow.
        p.setPen(roundPen(glow, glowWidth));
        p.drawLine(tickLine);
        p.setPen(roundPen(tick, major ? 2.0 : 1.1));
        p.drawLine(tickLine);
    }

    // Scale labels.
    static const struct { double pos; const char *text; } labels[] = {
        {0.00, "-20"}, {0.25, "-10"}, {0.40, "-7"}, {0.52, "-5"}, {0.63, "-3"},
        {0.75, "-1"},  {0.83, "0"},   {0.90, "+1"}, {1.00, "+3"}};
    p.setFont(namedFont("Consolas", 7));
    for (const auto &label : labels) {
        const double z = 23.0 * label.pos - 20.0;
        p.setPen(z >= 1 ? QColor(30, 6, 6) : z >= 0 ? QColor(6, 16, 36) : QColor(6, 14, 22));
        const QPointF at = polar(cx, cy, 0.38 * r, label.pos);
        p.drawText(QRectF(at.x() - 12, at.y() - 7, 24, 14), Qt::AlignCenter,
                   QString::fromLatin1(label.text));
    }

    // Needle and pivot.
    const QPointF centre(cx, cy);
    // The 0.8 is the tip radius that lookOf() measures by; a longer needle here would move in
    // steps coarser than a quarter pixel.
    const QPointF tip = polar(cx, cy, 0.8 * r, needle);
    p.setPen(roundPen(QColor(100, 180, 255, 100), 4.0));
    p.drawLine(centre, tip);
    p.setPen(roundPen(QColor(180, 225, 255, 230), 1.2));
    p.drawLine(centre, tip);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(100, 180, 255, 220));
    p.drawEllipse(centre, 3.5, 3.5);
    p.setBrush(Qt::NoBrush);

    // Channel letter.
    p.setFont(namedFont("Consolas", 9, true));
    p.setPen(QColor(14, 30, 46));
    p.drawText(QRectF(cx - 16, cy - 0.16 * r, 32, 14), Qt::AlignCenter, letter);

    // Readout.
    p.setFont(namedFont("Consolas", 8));
    p.setPen(needle >= 0.87   ? QColor(180, 40, 40)
             : needle >= 0.83 ? QColor(40, 110, 180)
                              : QColor(20, 60, 110));
    p.drawText(QRectF(cx - 30, cy + 0.06 * r, 60, 14), Qt::AlignCenter, readoutText(needle));
}
