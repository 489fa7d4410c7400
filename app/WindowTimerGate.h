#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;

// Runs a window's display timers only while the window can be seen: shown and
// not minimised. Hidden in the tray or minimised, the timers stop, so a window
// left open all day costs nothing; shown again, they start at once.
//
// Built by the window it watches (its parent), GUI thread only. The timers
// stay owned by their creators; a timer deleted earlier is skipped.
class WindowTimerGate : public QObject {
    Q_OBJECT
public:
    WindowTimerGate(QWidget *window, const QList<QTimer *> &timers);

    // Whether the window counts as seen now (shown and not minimised).
    bool isOpen() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QWidget *const m_window;
    QList<QPointer<QTimer>> m_timers;
};
