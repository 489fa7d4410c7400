#include "app/MinimumWidthKeeper.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

MinimumWidthKeeper::MinimumWidthKeeper(QWidget *window, QWidget *row, int baseWidth)
    : QObject(row), m_window(window), m_row(row), m_base(baseWidth)
{
    row->installEventFilter(this);
    update();
}

void MinimumWidthKeeper::update()
{
    // The row's minimum includes its margins and spacing; the row spans the
    // window's whole width (a toolbar at the top of the central widget).
    const int wanted = qMax(m_base, m_row->minimumSizeHint().width());
    if (m_window->minimumWidth() != wanted)
        m_window->setMinimumWidth(wanted);
}

bool MinimumWidthKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_row) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::Polish:
            // After the layout has taken the change in.
            QMetaObject::invokeMethod(this, &MinimumWidthKeeper::update, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
