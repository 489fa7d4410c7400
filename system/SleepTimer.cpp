/*
 * Runs one countdown on a push button and, at zero, requests a playback stop and then a systemctl
 * suspend or poweroff. A click leads through showMenu() and buildMenu() to onMenuChoice(), which
 * calls start() or cancel(); the one-second QTimer then drives tick() until it hands over to
 * finish(). They share m_countdown, m_remaining and m_action, where a non-null m_countdown may
 * already have stopped.
 */
#include "system/SleepTimer.h"

#include "system/ToolPool.h"
#include "system/ToolRunMessage.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kIdleText = QStringLiteral("Timer");

QString actionName(SleepTimer::Action action)
{
    return action == SleepTimer::Sleep ? QStringLiteral("スリープ") : QStringLiteral("シャットダウン");
}

// Two is a minimum width: 5 becomes "05", while 120 stays "120".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// Leaves the button's text as it is; the idle label is written only by cancel() and finish().
SleepTimer::SleepTimer(QPushButton *button, std::shared_ptr<ISystemToolRunner> runner,
                       QObject *parent)
    : QObject(parent), m_button(button), m_runner(std::move(runner))
{
    connect(m_button, &QPushButton::clicked, this, &SleepTimer::showMenu);
}

QString SleepTimer::entryText(int minutes, Action action)
{
    return QString::number(minutes) + QStringLiteral("分（") + actionName(action) +
           QStringLiteral("）");
}

// After zero this is false although hasCountdown() stays true, because finish() stops the timer
// without deleting it.
bool SleepTimer::isCounting() const
{
    return m_countdown && m_countdown->isActive();
}

QMenu *SleepTimer::buildMenu(QWidget *parent) const
{
    auto *menu = new QMenu(parent);
    // A child of the menu, so deleting the menu frees the group too.
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    QAction *off = menu->addAction(QStringLiteral("OFF"));
    off->setCheckable(true);
    off->setChecked(!m_countdown);
    off->setData(0);
    group->addAction(off);
    for (int minutes : kDurations) {
        menu->addSeparator();
        for (Action a : {Sleep, Shutdown}) {
            QAction *entry = menu->addAction(entryText(minutes, a));
            entry->setCheckable(true);
            // Only the entry that was started, and only during its first minute.
            entry->setChecked(m_countdown && m_action == a &&
                              minutes * 60 - 60 < m_remaining && m_remaining <= minutes * 60);
            entry->setData(minutes * 10 + a);
            group->addAction(entry);
        }
    }
    return menu;
}

void SleepTimer::showMenu()
{
    QMenu *menu = buildMenu(m_button ? m_button->window() : nullptr);
    const QAction *chosen = menu->exec(QCursor::pos());
    // The chosen entry belongs to the menu, so it must be read before the menu is deleted.
    onMenuChoice(chosen);
    delete menu;
}

void SleepTimer::onMenuChoice(const QAction *entry)
{
    if (!entry)
        return;
    // For example, 152 splits into 15 minutes and 2, Shutdown.
    const int data = entry->data().toInt();
    if (data == 0)
        cancel();
    else
        start(data / 10, data % 10 == Shutdown ? Shutdown : Sleep);
}

void SleepTimer::start(int minutes, Action action)
{
    if (m_countdown) {
        m_countdown->stop();
        delete m_countdown;
    }
    m_remaining = minutes * 60;
    m_action = action;
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &SleepTimer::tick);
    m_countdown->start();
    // The first tick comes a second later, so the full time is written here; 15 minutes shows
    // "15:00" with the action's name, then "14:59" without it.
    m_button->setText(twoDigits(minutes) + QStringLiteral(":00 ") + actionName(action));
}

void SleepTimer::cancel()
{
    if (!m_countdown)
        return;
    m_countdown->stop();
    delete m_countdown;
    m_countdown = nullptr;
    m_button->setText(kIdleText);
}

void SleepTimer::tick()
{
    // Makes a direct call harmless without a running countdown, and keeps finish() from running
    // twice for one start.
    if (!isCounting())
        return;
    --m_remaining;
    m_button->setText(twoDigits(m_remaining / 60) + QLatin1Char(':') + twoDigits(m_remaining % 60));
    if (m_remaining <= 0)
        finish();
}

void SleepTimer::finish()
{
    // The timer stays allocated until the next start or cancel.
    m_countdown->stop();
    m_button->setText(kIdleText);
    emit stopPlaybackRequested();

    // The lambdas hold copies: a new start() may change m_action before the result arrives, and
    // the shared runner must outlive this object if the tool is still queued.
    const QString verb = m_action == Shutdown ? QStringLiteral("poweroff") : QStringLiteral("suspend");
    // Started from the tool thread: finding and starting it touches the disk.
    ToolPool::run<ToolRunResult>(
        this, [runner = m_runner, verb] { return runner->startDetached(QStringLiteral("systemctl"), {verb}); },
        [this, action = m_action, verb](const ToolRunResult &r) {
            if (!r.succeeded())
                warnNotStarted(action, verb, r);
        });
}

void SleepTimer::warnNotStarted(Action action, const QString &verb, const ToolRunResult &r)
{
    const QString why = ToolRunMessage::failure(r);
    // replace() edits in place, so it works on a copy; the box below still needs the line breaks.
    qDebug().noquote() << "SleepTimer: systemctl" << verb << "not started:"
                       << QString(why).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The listener finds this when back; it must not hold up anything meanwhile.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("エラー"),
                                (action == Shutdown ? QStringLiteral("シャットダウンできませんでした。")
                                                      : QStringLiteral("スリープできませんでした。")) +
                                    QStringLiteral("\n") + why,
                                QMessageBox::Ok, m_button ? m_button->window() : nullptr);
    box->setTextFormat(Qt::PlainText);  // the reason may quote the tool
    // show() returns at once and no pointer is kept, so the box has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("sleepTimerWarning"));
    box->setWindowModality(Qt::NonModal);
    box->show();
}
