#pragma once

#include "system/ISoundSwitches.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class BitPerfectControl;
class Player;
class QLabel;
class QPushButton;

// The window's handlers for the switches of the settings dialog: the
// mid-density chain, the sound-field effects and the DSP bypass. They change
// the Player and put the window's own sound controls (mode and crossfeed
// buttons, the description line, its copies of HP1, HP2 and the effect) in
// step with it.
//
// Owned by the main window, which hands in its controls and its copies of
// the crossfeed switches and the effect (they outlive this object). GUI
// thread only; the Player may reload the playing track inside a handler.
class SoundSwitchControl : public QObject, public ISoundSwitches {
    Q_OBJECT
public:
    struct Controls {
        QMap<QString, QPushButton *> modeButtons;  // by mode key
        QPushButton *hp1 = nullptr;
        QPushButton *hp2 = nullptr;
        QLabel *modeDesc = nullptr;
    };
    // The window's copies, passed with every mode change.
    struct WindowState {
        bool *hp1 = nullptr;
        bool *hp2 = nullptr;
        QString *effect = nullptr;
    };

    SoundSwitchControl(Player *player, BitPerfectControl *bitPerfect, Controls controls,
                       WindowState state, std::function<void()> scheduleSave,
                       QObject *parent = nullptr);

    bool chainEnabled() const override;
    QString effect() const override;
    bool dspOff() const override;
    void setChainFromDialog(bool on) override;
    void setEffectFromDialog(const QString &effect, bool checked) override;
    void setDspOffFromDialog(bool off, bool chainBoxChecked) override;

    // The mode controls as the DSP bypass leaves them: only "pure" usable and
    // checked, the others with their unavailable labels, both crossfeed
    // buttons cleared and disabled, and "pure" applied.
    void showBypassControls();

private:
    QString currentModeKey() const;
    void showDescription(const QString &key);

    Player *m_player;
    BitPerfectControl *m_bitPerfect;
    Controls m_controls;
    WindowState m_state;
    std::function<void()> m_scheduleSave;
};
