#include "app/PositionDisplay.h"

#include "library/NowPlayingText.h"

#include <QEvent>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// The whole seconds the label writes for `seconds` (truncated; 0 for
// anything that is not a positive number).
qint64 shownSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? static_cast<qint64>(std::min(seconds, 9e15)) : 0;
}

} // namespace

PositionDisplay::PositionDisplay(QSlider *slider, QLabel *label, QObject *parent)
    : QObject(parent), m_slider(slider), m_label(label)
{
    label->installEventFilter(this);
}

bool PositionDisplay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_label) {
        switch (event->type()) {
        case QEvent::Resize:
            // Laid out (or resized by a layout that was let go): held from
            // the next turn of the event loop, once the layout has settled.
            if (!m_heightHeld)
                QMetaObject::invokeMethod(this, &PositionDisplay::holdHeight, Qt::QueuedConnection);
            break;
        case QEvent::StyleChange:
        case QEvent::FontChange:
            releaseHeight();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PositionDisplay::holdHeight()
{
    if (m_heightHeld || m_label->height() <= 0)
        return;
    m_heightHeld = true;
    m_label->setFixedHeight(m_label->height());
}

void PositionDisplay::releaseHeight()
{
    if (!m_heightHeld)
        return;
    m_heightHeld = false;
    m_label->setMinimumHeight(0);
    m_label->setMaximumHeight(QWIDGETSIZE_MAX);
}

void PositionDisplay::show(double position, double duration)
{
    if (!(duration > 0))
        return;
    const int value = NowPlayingText::sliderValue(position, duration);
    if (m_slider->value() != value)
        m_slider->setValue(value);
    const qint64 pos = shownSeconds(position);
    const qint64 dur = shownSeconds(duration);
    if (pos == m_shownPosition && dur == m_shownDuration && m_label->text() == m_text)
        return;
    m_text = NowPlayingText::timeLabel(position, duration);
    m_shownPosition = pos;
    m_shownDuration = dur;
    if (m_label->text() != m_text)
        m_label->setText(m_text);
}
