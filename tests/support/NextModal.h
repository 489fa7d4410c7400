#pragma once

// For tests that drive modal dialogs: a dialog's exec() does not return until
// it is closed, so the test says beforehand what to do with it.

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs `act` once on the next modal widget of type T (polled every 20 ms on
// the GUI thread, also inside exec()'s own event loop). `act` must close the
// dialog, or the exec() that shows it never returns. Delete the returned
// timer to stop waiting.
template <typename T>
QTimer *onNextModal(std::function<void(T *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
    return timer;
}
