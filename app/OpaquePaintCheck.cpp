/*
 * Certain events on the widget queue a check, which renders the widget into an off-screen picture
 * and scans its alpha values. The verdict is kept in the widget's WA_OpaquePaintEvent attribute,
 * and m_due folds a burst of events into one check.
 */
#include "app/OpaquePaintCheck.h"

#include <QEvent>
#include <QImage>
#include <QWidget>

OpaquePaintCheck *OpaquePaintCheck::watch(QWidget *widget)
{
    return new OpaquePaintCheck(widget);
}

OpaquePaintCheck::OpaquePaintCheck(QWidget *widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
    schedule();
}

bool OpaquePaintCheck::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        case QEvent::Polish:
            schedule();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OpaquePaintCheck::schedule()
{
    // After the change has been handled (a style change repolishes first).
    if (m_due)
        return;
    // A Resize and a FontChange in the same turn of the event loop share one check: the second
    // finds m_due set and returns.
    m_due = true;
    QMetaObject::invokeMethod(this, &OpaquePaintCheck::check, Qt::QueuedConnection);
}

void OpaquePaintCheck::check()
{
    // Cleared before the empty-size return, so that a later Resize can schedule again.
    m_due = false;
    if (m_widget->size().isEmpty())
        return;
    // Painted as it would be painted marked: Qt then leaves out the styled
    // background it paints for a widget before the widget paints itself.
    const bool was = m_widget->testAttribute(Qt::WA_OpaquePaintEvent);
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
    QImage probe(m_widget->size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    // Empty render flags leave out the window background and child widgets, whose pixels would
    // otherwise hide gaps.
    m_widget->render(&probe, QPoint(), QRegion(), QWidget::RenderFlags());
    bool opaque = true;
    for (int y = 0; y < probe.height() && opaque; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(probe.constScanLine(y));
        for (int x = 0; x < probe.width(); ++x) {
            if (qAlpha(row[x]) != 255) {
                opaque = false;
                break;
            }
        }
    }
    // This also takes back the temporary mark when a pixel failed.
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    if (opaque != was)
        m_widget->update();
}
