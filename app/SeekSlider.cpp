#include "app/SeekSlider.h"

#include "app/OpaquePaintCheck.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionSlider>

SeekSlider::SeekSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
    OpaquePaintCheck::watch(this);
}

QRect SeekSlider::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void SeekSlider::sliderChange(SliderChange change)
{
    if (change != SliderValueChange || m_drawnHandle.isNull()) {
        m_lastRepaint = rect();
        QSlider::sliderChange(change);
        return;
    }
    const QRect handle = handleRect();
    if (handle == m_drawnHandle) {
        m_lastRepaint = QRect();
        return;
    }
    // Along the groove from the old handle to the new one, across the whole
    // height (or width): the handle and the filled part's end both lie there.
    const QRect span = handle | m_drawnHandle;
    m_lastRepaint = orientation() == Qt::Horizontal ? QRect(span.left(), 0, span.width(), height())
                                                    : QRect(0, span.top(), width(), span.height());
    update(m_lastRepaint);
}

void SeekSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    m_drawnHandle = handleRect();
}

void SeekSlider::resizeEvent(QResizeEvent *event)
{
    m_drawnHandle = QRect();
    QSlider::resizeEvent(event);
}

void SeekSlider::changeEvent(QEvent *event)
{
    // A new style or state may move or redraw the handle: the next paint is
    // whole and tells again where it is.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::EnabledChange
        || event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        m_drawnHandle = QRect();
    QSlider::changeEvent(event);
}
