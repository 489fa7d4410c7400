#pragma once

#include <QString>

// The processing switches the settings dialog shows and changes: the
// mid-density chain, the two sound-field effects and the DSP bypass. The main
// window implements it over the Player and its own sound controls.
//
// Called on the GUI thread by the settings dialog: the getters while it is
// built, the handlers when the listener clicks a box (never when a box is set
// from code). The handlers act at once (a reload of the playing track may
// follow inside the Player) and schedule the settings save where the switch is
// saved; they do not fail.
class ISoundSwitches {
public:
    virtual ~ISoundSwitches() = default;

    virtual bool chainEnabled() const = 0;
    // The window's effect: "", "wowflutter" or "halltone".
    virtual QString effect() const = 0;
    virtual bool dspOff() const = 0;

    // The chain box was clicked to `on`.
    virtual void setChainFromDialog(bool on) = 0;
    // An effect box ("wowflutter" or "halltone") was clicked to `checked`.
    virtual void setEffectFromDialog(const QString &effect, bool checked) = 0;
    // The DSP bypass box was clicked to `off`; `chainBoxChecked` is the chain
    // box's state, which the chain takes back when the bypass ends.
    virtual void setDspOffFromDialog(bool off, bool chainBoxChecked) = 0;
};
