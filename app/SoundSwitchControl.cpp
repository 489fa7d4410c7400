#include "app/SoundSwitchControl.h"

#include "app/BitPerfectControl.h"
#include "library/NowPlayingText.h"
#include "player/Player.h"

#include <QLabel>
#include <QPushButton>

namespace {

const QString kPure = QStringLiteral("pure");

} // namespace

SoundSwitchControl::SoundSwitchControl(Player *player, BitPerfectControl *bitPerfect,
                                       Controls controls, WindowState state,
                                       std::function<void()> scheduleSave, QObject *parent)
    : QObject(parent),
      m_player(player),
      m_bitPerfect(bitPerfect),
      m_controls(std::move(controls)),
      m_state(state),
      m_scheduleSave(std::move(scheduleSave))
{
}

bool SoundSwitchControl::chainEnabled() const
{
    return m_player->chainEnabled();
}

QString SoundSwitchControl::effect() const
{
    return *m_state.effect;
}

bool SoundSwitchControl::dspOff() const
{
    return m_player->dspOff();
}

QString SoundSwitchControl::currentModeKey() const
{
    for (auto it = m_controls.modeButtons.cbegin(); it != m_controls.modeButtons.cend(); ++it)
        if (it.value()->isChecked())
            return it.key();
    return QStringLiteral("dsd8");
}

void SoundSwitchControl::showDescription(const QString &key)
{
    const QString text = NowPlayingText::modeDescription(key);
    if (m_controls.modeDesc && !text.isEmpty())
        m_controls.modeDesc->setText(text);
}

void SoundSwitchControl::setChainFromDialog(bool on)
{
    m_player->setChainEnabled(on);
    m_scheduleSave();
}

void SoundSwitchControl::setEffectFromDialog(const QString &effect, bool checked)
{
    // The effect reaches the settings file with the next save of any kind.
    *m_state.effect = checked ? effect : QString();
    m_bitPerfect->switchOff();
    m_player->setSoundMode(currentModeKey(), *m_state.hp1, *m_state.hp2, *m_state.effect);
}

void SoundSwitchControl::showBypassControls()
{
    for (auto it = m_controls.modeButtons.cbegin(); it != m_controls.modeButtons.cend(); ++it) {
        const bool pure = it.key() == kPure;
        it.value()->setEnabled(pure);
        it.value()->setText(NowPlayingText::modeLabel(it.key(), !pure));
        it.value()->setChecked(pure);
    }
    *m_state.hp1 = *m_state.hp2 = false;
    for (QPushButton *b : {m_controls.hp1, m_controls.hp2}) {
        b->setChecked(false);
        b->setEnabled(false);
    }
    m_player->setSoundMode(kPure, false, false, QString());
    showDescription(kPure);
}

void SoundSwitchControl::setDspOffFromDialog(bool off, bool chainBoxChecked)
{
    m_player->setDspOff(off);
    if (off) {
        *m_state.effect = QString();
        m_player->setChainEnabled(false);
        showBypassControls();
    } else {
        for (auto it = m_controls.modeButtons.cbegin(); it != m_controls.modeButtons.cend();
             ++it) {
            it.value()->setEnabled(true);
            it.value()->setText(NowPlayingText::modeLabel(it.key(), false));
        }
        for (QPushButton *b : {m_controls.hp1, m_controls.hp2})
            b->setEnabled(true);
        m_player->setChainEnabled(chainBoxChecked);
        m_player->setSoundMode(currentModeKey(), *m_state.hp1, *m_state.hp2, *m_state.effect);
    }
    m_scheduleSave();
}
