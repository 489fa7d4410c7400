/*
 * The constructor, and later the window's show, hide and state-change events, lead to apply(),
 * which compares each timer with isOpen() and changes only those that disagree.
 */
#include "app/WindowTimerGate.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

WindowTimerGate::WindowTimerGate(QWidget *window, const QList<QTimer *> &timers)
    : QObject(window), m_window(window)
{
    for (QTimer *t : timers)
        m_timers.append(QPointer<QTimer>(t));
    m_window->installEventFilter(this);
    apply();
}

bool WindowTimerGate::isOpen() const
{
    return m_window->isVisible() && !m_window->isMinimized();
}

bool WindowTimerGate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            apply();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowTimerGate::apply()
{
    const bool open = isOpen();
    for (const QPointer<QTimer> &t : m_timers) {
        if (!t)
            continue;
        // The isActive() test matters because start() on a running timer restarts its interval, so
        // a burst of window events would keep pushing the next tick back.
        if (open && !t->isActive())
            t->start();
        else if (!open && t->isActive())
            t->stop();
    }
}
