#pragma once

#include "system/ISystemToolRunner.h"

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QPushButton;
class QTimer;
class QWidget;

// The "Timer" button's sleep timer: a menu of 15 to 120 minutes ending in
// sleep or power-off, the countdown on the button, and at zero playback
// stopped (stopPlaybackRequested) before `systemctl suspend` or
// `systemctl poweroff` is started detached.
//
// Owned by the main window; GUI thread only. The countdown timer is a child
// of this object; tick() is its handler and may be called directly (tests).
// The system action is started on the tool thread; one that cannot be
// started is logged and shown in a warning box that does not block.
class SleepTimer : public QObject {
    Q_OBJECT
public:
    enum Action { Sleep = 1, Shutdown = 2 };
    static constexpr int kDurations[] = {15, 30, 60, 90, 120};

    // Connects itself to `button`'s clicks and owns the button's text.
    SleepTimer(QPushButton *button, std::shared_ptr<ISystemToolRunner> runner,
               QObject *parent = nullptr);

    // The menu as it opens now: "OFF", then per duration a separator, its
    // sleep and its shutdown entry, checked by the rules of the countdown.
    // Each entry's data is minutes × 10 + action (0 for "OFF"). Owned by the
    // caller.
    QMenu *buildMenu(QWidget *parent) const;
    // Opens the menu at the mouse position and acts on the choice.
    void showMenu();
    // Acts on an entry of buildMenu (null: the menu was dismissed).
    void onMenuChoice(const QAction *entry);

    void start(int minutes, Action action);
    void cancel();
    // One second of the countdown.
    void tick();

    bool hasCountdown() const { return m_countdown != nullptr; }
    bool isCounting() const;
    int remainingSeconds() const { return m_remaining; }
    Action action() const { return m_action; }
    QTimer *countdownTimer() const { return m_countdown; }

    // "15分（スリープ）" and so on.
    static QString entryText(int minutes, Action action);

signals:
    // The countdown reached zero: playback must stop now, before the system
    // goes down.
    void stopPlaybackRequested();

private:
    void finish();
    void warnNotStarted(Action action, const QString &verb, const ToolRunResult &result);

    QPushButton *m_button;
    std::shared_ptr<ISystemToolRunner> m_runner;
    QTimer *m_countdown = nullptr;
    int m_remaining = 0;
    Action m_action = Sleep;
};
