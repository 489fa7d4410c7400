/*
 * Carries the settings dialog's switches to the Player and the sound-mode controls, and reads
 * their state back from those two, keeping no copy of its own.
 */
#include "app/SoundSwitchControl.h"

#include "app/BitPerfectControl.h"
#include "app/SoundModeControl.h"
#include "player/Player.h"

// `scheduleSave` must not be empty: the handlers call it without testing it.
SoundSwitchControl::SoundSwitchControl(Player *player, BitPerfectControl *bitPerfect,
                                       SoundModeControl *modes,
                                       std::function<void()> scheduleSave, QObject *parent)
    : QObject(parent),
      m_player(player),
      m_bitPerfect(bitPerfect),
      m_modes(modes),
      m_scheduleSave(std::move(scheduleSave))
{
}

bool SoundSwitchControl::chainEnabled() const
{
    return m_player->chainEnabled();
}

QString SoundSwitchControl::effect() const
{
    return m_modes->effect();
}

bool SoundSwitchControl::dspOff() const
{
    return m_player->dspOff();
}

void SoundSwitchControl::setChainFromDialog(bool on)
{
    m_player->setChainEnabled(on);
    m_scheduleSave();
}

void SoundSwitchControl::setEffectFromDialog(const QString &effect, bool checked)
{
    // The effect reaches the settings file with the next save of any kind.
    m_modes->setEffect(checked ? effect : QString());
    m_bitPerfect->switchOff();
    m_modes->applyToPlayer();
}

void SoundSwitchControl::setDspOffFromDialog(bool off, bool chainBoxChecked)
{
    m_player->setDspOff(off);
    if (off) {
        // showBypassControls() keeps the remembered effect, so it is cleared here; otherwise the
        // applyToPlayer() on leaving the bypass would bring it back.
        m_modes->setEffect(QString());
        m_player->setChainEnabled(false);
        m_modes->showBypassControls();
    } else {
        m_modes->releaseBypassControls();
        m_player->setChainEnabled(chainBoxChecked);
        // Sends whatever mode is checked; straight after a bypass that is "pure" without
        // crossfeed.
        m_modes->applyToPlayer();
    }
    m_scheduleSave();
}
