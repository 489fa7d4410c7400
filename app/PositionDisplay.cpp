#include "app/PositionDisplay.h"

#include "library/NowPlayingText.h"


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
