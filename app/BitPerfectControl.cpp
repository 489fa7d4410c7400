/*
 * Keeps the output menu, the button label and the Player in step. A menu click goes through
 * onAction(), a new track through onTrackChange() and saved settings through restore(); they set
 * the tick and the label and, where needed, start a Player task whose future is kept in m_tasks.
 * m_lastRate and m_lastBits hold the last request so that a track with the same values does not
 * repeat it. Ticks set from code do not emit triggered(), so they do not come back as a listener's
 * choice.
 */
#include "app/BitPerfectControl.h"

#include "library/NowPlayingText.h"
#include "player/Player.h"

#include <QAction>
#include <QActionGroup>
#include <QDebug>
#include <QMenu>
#include <QPushButton>
#include <QVariantList>

#include <algorithm>

BitPerfectControl::BitPerfectControl(QWidget *window, QPushButton *button, Player *player)
    : QObject(window), m_player(player), m_button(button)
{
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("bitPerfectMenu"));
    m_group = new QActionGroup(m_menu);
    m_group->setExclusive(true);

    m_off = m_menu->addAction(QStringLiteral("OFF（共有モード）"));
    m_off->setCheckable(true);
    m_off->setChecked(true);
    m_group->addAction(m_off);
    m_menu->addSeparator();

    // Eight rates at two depths give 16 entries; the pair stored as data is read back by
    // findRateAction(), onAction() and the save getters, in the order rate, bits.
    static const int rates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (const int rate : rates) {
        for (const int bits : {16, 24}) {
            QAction *a = m_menu->addAction(QStringLiteral("%1 Hz / %2bit").arg(rate).arg(bits));
            a->setCheckable(true);
            a->setData(QVariantList{rate, bits});
            m_group->addAction(a);
            m_rates.append(a);
        }
    }
    connect(m_menu, &QMenu::triggered, this, &BitPerfectControl::onAction);
    m_button->setMenu(m_menu);
}

BitPerfectControl::~BitPerfectControl()
{
    waitForTasks();
}

QAction *BitPerfectControl::findRateAction(int rate, int bits) const
{
    for (QAction *a : m_rates) {
        const QVariantList d = a->data().toList();
        if (d.size() == 2 && d.at(0).toInt() == rate && d.at(1).toInt() == bits)
            return a;
    }
    return nullptr;
}

QString BitPerfectControl::label() const
{
    return m_button->text();
}

void BitPerfectControl::setLabel(int rate, int bits)
{
    m_labelRate = rate;
    m_labelBits = bits;
    m_button->setText(NowPlayingText::bitPerfectLabel(rate, bits));
}

void BitPerfectControl::showNativeOutput()
{
    if (!m_player->isUsingNewEngine())
        return;
    const int rate = m_player->outputRateInForce();
    const int bits = m_player->bitDepth();
    // A rate below 1 cannot be shown, and an unchanged pair needs no widget work; the window calls
    // this repeatedly during playback.
    if (rate < 1 || (rate == m_labelRate && bits == m_labelBits))
        return;
    checkOnly(findRateAction(rate, bits));
    setLabel(rate, bits);
}

void BitPerfectControl::remember(const QFuture<void> &task)
{
    // Dropping finished futures here keeps the list from growing over a long session.
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(),
                                 [](const QFuture<void> &f) { return f.isFinished(); }),
                  m_tasks.end());
    m_tasks.append(task);
}

void BitPerfectControl::startOff()
{
    remember(m_player->startExclusiveOff());
}

void BitPerfectControl::startOn(int rate)
{
    remember(m_player->startExclusiveOn(rate));
}

void BitPerfectControl::waitForTasks()
{
    for (QFuture<void> &f : m_tasks)
        f.waitForFinished();
    m_tasks.clear();
}

void BitPerfectControl::onAction(QAction *entry)
{
    if (!entry)
        return;
    if (entry == m_off) {
        m_manualOff = true;
        m_manualRateChosen = false;
        m_player->setManualBitPerfect(false);
        setLabel(0, 0);
        qDebug().noquote() << "[BitPerfect] OFF (manual)";
        m_lastRate = m_lastBits = -1;
        startOff();
    } else {
        const QVariantList d = entry->data().toList();
        if (d.size() != 2)
            return;
        const int rate = d.at(0).toInt();
        const int bits = d.at(1).toInt();
        m_manualOff = false;
        m_manualRateChosen = true;
        m_manualRate = rate;
        m_manualBits = bits;
        m_player->setManualBitPerfect(true);
        setLabel(rate, bits);
        qDebug().noquote() << "[BitPerfect] rate=" + QString::number(rate)
                           << "bits=" + QString::number(bits);
        m_lastRate = rate;
        m_lastBits = bits;
        startOn(rate);
    }
    // Sent last, when flags, label and tick already hold the new choice, so a save started by the
    // signal records it.
    emit choiceChanged();
}

void BitPerfectControl::checkOnly(QAction *entry)
{
    if (entry) {
        // The group is exclusive, so this also clears the entry ticked before.
        entry->setChecked(true);
        return;
    }
    // No entry fits (a 32-bit source, a rate outside the menu): the label still
    // tells, and no entry claims to be in force.
    if (QAction *checked = m_group->checkedAction()) {
        // Exclusivity is lifted just for this uncheck and then put back, so that later ticks clear
        // each other again.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
}

void BitPerfectControl::switchOff()
{
    if (m_off->isChecked())
        return;
    m_off->setChecked(true);
    setLabel(0, 0);
    // The stored -1 pair cannot equal a real rate, so the next track change on the mpv engine asks
    // for exclusive output again unless m_manualOff is set.
    m_lastRate = m_lastBits = -1;
    startOff();
}

void BitPerfectControl::clearManualRate()
{
    // m_manualRate and m_manualBits keep their old values, which onTrackChange() ignores while
    // this flag is false.
    m_manualRateChosen = false;
    m_player->setManualBitPerfect(false);
}

void BitPerfectControl::onTrackChange(int sampleRate, int bits, const QString &modeKey)
{
    if (sampleRate < 1)
        return;

    if (m_player->isUsingNewEngine()) {
        // The native engine's output is exclusive in every case: the menu only
        // shows what it plays.
        // The rate of the mode in force now; a reopen by the automatic mode
        // choice that follows is picked up by showNativeOutput().
        const int inForce = m_player->outputRateInForce();
        // The rate in force wins; the target rate stands in when the former is 0 or less.
        const int outRate = inForce > 0 ? inForce : m_player->targetOutputRate(sampleRate);
        checkOnly(findRateAction(outRate, bits));
        setLabel(outRate, bits);
        m_player->setLevelMeterPseudoMode(true);
        return;
    }

    // A hand-picked pair comes first, then the DSP bypass, which keeps the source rate, then the
    // mode key. At 44100 Hz the key hires4 gives 176400, while a 96000 Hz source stays at 96000;
    // dsd8 asks for 352800 whatever the source. Without a hand-picked pair the depth is 24.
    int rate = sampleRate;
    int outBits = 24;
    if (m_manualRateChosen) {
        rate = m_manualRate;
        outBits = m_manualBits;
    } else if (m_player->dspOff()) {
        rate = sampleRate;
    } else if (modeKey == QLatin1String("dsd8")) {
        rate = 352800;
    } else if (modeKey == QLatin1String("hires4") || modeKey == QLatin1String("loudness")) {
        rate = sampleRate <= 48000 ? 176400 : sampleRate;
    }

    checkOnly(findRateAction(rate, outBits));
    setLabel(rate, outBits);

    if (m_manualOff) {
        m_player->setLevelMeterPseudoMode(false);
        qDebug().noquote() << "[BitPerfect] display-only (manual OFF active, mpv command skipped)";
    } else if (rate != m_lastRate || outBits != m_lastBits) {
        m_lastRate = rate;
        m_lastBits = outBits;
        startOn(rate);
    } else {
        m_player->setLevelMeterPseudoMode(true);
        qDebug().noquote() << "[BitPerfect] reset skipped (same rate/bits as previous track):"
                           << rate << outBits;
    }
}

void BitPerfectControl::restore(bool enabled, int rate, int bits)
{
    if (enabled && rate > 0 && bits > 0) {
        m_manualOff = false;
        // A saved pair with no menu entry starts nothing and leaves the tick and the label as they
        // are.
        if (QAction *a = findRateAction(rate, bits)) {
            a->setChecked(true);
            setLabel(rate, bits);
            m_lastRate = rate;
            m_lastBits = bits;
            m_manualRateChosen = true;
            m_manualRate = rate;
            m_manualBits = bits;
            m_player->setManualBitPerfect(true);
            startOn(rate);
        }
        return;
    }
    // Anything else, such as enabled with rate 0, ends as a manual OFF. No task is started and
    // choiceChanged() is not sent.
    m_manualOff = true;
    m_manualRateChosen = false;
    m_player->setManualBitPerfect(false);
    m_off->setChecked(true);
    setLabel(0, 0);
}

bool BitPerfectControl::savedEnabled() const
{
    return !m_off->isChecked();
}

int BitPerfectControl::savedRate() const
{
    // A menu with no tick and the OFF entry both give 0.
    if (QAction *a = m_group->checkedAction(); a && a != m_off)
        return a->data().toList().value(0).toInt();
    return 0;
}

int BitPerfectControl::savedBits() const
{
    if (QAction *a = m_group->checkedAction(); a && a != m_off)
        return a->data().toList().value(1).toInt();
    return 0;
}
