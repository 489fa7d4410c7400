#include "meter/VUMeter.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

VUMeter::VUMeter(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(300, 160);
    // Every pixel is painted here (the static picture is opaque): nothing
    // behind the meter needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    return VUDials::readoutText(std::lround(23.0 * needle - 20.0));
}

QRect VUMeter::needleRect(int dial, double needle) const
{
    return VUDials::needleRect(size(), dial, needle);
}

VUDials::State VUMeter::state() const
{
    return {{m_needleL, m_needleR}, {m_peakL, m_peakR}};
}

void VUMeter::tick()
{
    if (m_active && m_player) {
        const QPair<float, float> levels = m_source ? m_source() : QPair<float, float>(0.f, 0.f);
        const auto follow = [](double level, double &needle, double &peak) {
            const double p = positionOf(level);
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
            if (v < 1e-4)
                v = 0.0;
        };
        fall(m_needleL, 0.88);
        fall(m_needleR, 0.88);
        fall(m_peakL, 0.97);
        fall(m_peakR, 0.97);
    }
    const qreal ratio = devicePixelRatioF();
    if (m_dials.isFor(size(), ratio)) {
        const QRegion changed = m_dials.advance(state());
        // Painted at once, in this wake-up: a posted update would cost the
        // event loop another round for every frame.
        if (!changed.isEmpty())
            repaint(changed);
    } else {
        update();  // the next paint draws the dials for this size
    }
    if (isAtRest())
        updateTimer();
}

void VUMeter::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    if (!m_dials.isFor(size(), ratio) && !m_dials.rebuild(size(), ratio, state()))
        return;
    QPainter p(this);
    // Where the painter fills an image of 32-bit pixels at this pixel ratio,
    // shifted by whole pixels (the window's backing store, a grab), the dials
    // are drawn straight into its pixels, inside the area the painter may
    // fill: no picture of the whole frame is kept and copied.
    QPaintEngine *engine = p.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    const QTransform t = p.deviceTransform();
    const auto whole = [](qreal v) { return v == std::floor(v); };
    if (device && device->devType() == QInternal::Image && t.type() <= QTransform::TxScale
        && t.m11() == ratio && t.m22() == ratio && whole(t.dx()) && whole(t.dy())) {
        auto *image = static_cast<QImage *>(device);
        if (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied) {
            const QPoint offset(int(t.dx()), int(t.dy()));
            // The area asked for in the image's pixels, inside the painter's
            // own clip (which as a rule is just that area) and the image.
            QRegion parts;
            if (ratio == 1.0) {
                parts = event->region().translated(offset);
            } else {
                for (const QRect &r : event->region())
                    parts += VUDials::deviceRect(r, ratio).translated(offset);
            }
            const QRegion clip = engine->systemClip();
            if (!clip.isEmpty() && clip != parts)
                parts &= clip;
            if (!image->rect().contains(parts.boundingRect()))
                parts &= image->rect();
            QVarLengthArray<QRect, 32> areas;
            for (const QRect &part : parts)
                areas.push_back(part.translated(-offset));
            m_dials.draw(areas, image->bits(), image->bytesPerLine(), offset);
            return;
        }
    }
    // Anywhere else, rectangle by rectangle through a picture of its own.
    for (const QRect &r : event->region()) {
        const QRect area = VUDials::deviceRect(r, ratio) & QRect(QPoint(), m_dials.pixelSize());
        if (area.isEmpty())
            continue;
        if (m_scratch.width() < area.width() || m_scratch.height() < area.height())
            m_scratch = QImage(area.size().expandedTo(m_scratch.size()), QImage::Format_RGB32);
        m_dials.draw({&area, 1}, m_scratch.bits(), m_scratch.bytesPerLine(), -area.topLeft());
        p.drawImage(QRectF(QPointF(area.topLeft()) / ratio, QSizeF(area.size()) / ratio), m_scratch,
                    QRectF(QPointF(), QSizeF(area.size())));
    }
}
