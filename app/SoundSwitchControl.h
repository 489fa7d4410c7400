#pragma once

#include "system/ISoundSwitches.h"

#include <QObject>
#include <QString>

#include <functional>

class BitPerfectControl;
class Player;
class SoundModeControl;

// The window's handlers for the switches of the settings dialog: the
// mid-density chain, the sound-field effects and the DSP bypass. They change
// the Player and put the window's sound-mode controls (SoundModeControl: the
// mode and crossfeed buttons, the description line, the crossfeed and effect
// choices) in step with it.
//
// Owned by the main window, which hands in its SoundModeControl (it outlives
// this object). GUI thread only; the Player may reload the playing track
// inside a handler.
class SoundSwitchControl : public QObject, public ISoundSwitches {
    Q_OBJECT
public:
    SoundSwitchControl(Player *player, BitPerfectControl *bitPerfect, SoundModeControl *modes,
                       std::function<void()> scheduleSave, QObject *parent = nullptr);

    bool chainEnabled() const override;
    QString effect() const override;
    bool dspOff() const override;
    void setChainFromDialog(bool on) override;
    void setEffectFromDialog(const QString &effect, bool checked) override;
    void setDspOffFromDialog(bool off, bool chainBoxChecked) override;

private:
    Player *m_player;
    BitPerfectControl *m_bitPerfect;
    SoundModeControl *m_modes;
    std::function<void()> m_scheduleSave;
};
