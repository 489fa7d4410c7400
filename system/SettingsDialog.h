#pragma once

#include "system/PowerTweaks.h"

#include <QDialog>

class ISoundSwitches;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The "Settings" dialog: the power plan and USB tweaks, the mid-density chain,
// the sound-field effects, the DSP bypass and the restore-defaults button. It
// keeps no state of its own: it is built from the current state each time it
// opens and every control acts at once (no OK/Cancel).
//
// GUI thread only. Opened modally by the main window through run(), which
// deletes it afterwards. Nothing here waits for a tool: what the system runs
// now (the active profile when no plan was chosen here, the USB parameter) is
// read on the tool thread as the dialog opens and shown when it comes, unless
// the listener has set that control meanwhile. A power button starts its
// tools there too; the three power buttons stay disabled until the answer,
// which comes in a message box. One still waiting for authentication is
// reported as such, and its final result shows on the status line under the
// power row (with the USB box read again) when it comes.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(QWidget *window, PowerTweaks *power, ISoundSwitches *sound);

    // Builds the dialog over `window`, runs it modally, deletes it when it closes.
    static void run(QWidget *window, PowerTweaks *power, ISoundSwitches *sound);

    // The text of the information label at the bottom.
    static QString aboutLine();

    QRadioButton *highPerformanceButton() const { return m_high; }
    QRadioButton *balancedButton() const { return m_balanced; }
    QRadioButton *powerSaverButton() const { return m_saver; }
    QPushButton *planButton() const { return m_planBtn; }
    QCheckBox *selectiveSuspendBox() const { return m_usbSuspend; }
    QCheckBox *fastStartupBox() const { return m_fastStartup; }
    QPushButton *usbButton() const { return m_usbBtn; }
    QCheckBox *chainBox() const { return m_chain; }
    QCheckBox *wowFlutterBox() const { return m_wow; }
    QCheckBox *hallToneBox() const { return m_hall; }
    QCheckBox *dspOffBox() const { return m_dspOff; }
    QPushButton *restoreButton() const { return m_restoreBtn; }
    QPushButton *closeButton() const { return m_closeBtn; }
    // The final result of an action that waited for authentication.
    QLabel *powerStatus() const { return m_powerStatus; }
    // The system's state read at opening has been shown.
    bool isSystemStateKnown() const { return m_stateKnown; }
    // A power action is waiting for its tools.
    bool isBusy() const { return m_busy; }

private:
    QWidget *buildPowerRow();
    QWidget *buildSoundRow();
    QWidget *buildBypassBox();
    void onApplyPlan();
    void onApplyUsb();
    void onRestoreDefaults();
    void onWowFlutterClicked(bool checked);
    void onHallToneClicked(bool checked);
    void onDspOffClicked(bool checked);
    void showPlan(const QString &plan);
    void onSystemState(const PowerTweaks::SystemState &state, bool withPlan);
    void setBusy(bool busy);
    // The answer of an action started from a button.
    PowerTweaks::Done answer(const QString &doneText);
    void report(const PowerTweaks::Outcome &out, const QString &doneText);
    void onSettled(PowerTweaks::Action action, const PowerTweaks::Outcome &out);

    PowerTweaks *m_power;
    ISoundSwitches *m_sound;
    QRadioButton *m_high = nullptr;
    QRadioButton *m_balanced = nullptr;
    QRadioButton *m_saver = nullptr;
    QPushButton *m_planBtn = nullptr;
    QCheckBox *m_usbSuspend = nullptr;
    QCheckBox *m_fastStartup = nullptr;
    QPushButton *m_usbBtn = nullptr;
    QCheckBox *m_chain = nullptr;
    QCheckBox *m_wow = nullptr;
    QCheckBox *m_hall = nullptr;
    QCheckBox *m_dspOff = nullptr;
    QPushButton *m_restoreBtn = nullptr;
    QPushButton *m_closeBtn = nullptr;
    QLabel *m_powerStatus = nullptr;
    bool m_planTouched = false;  // the listener chose a plan here
    bool m_usbTouched = false;   // the listener set the USB box here
    bool m_stateKnown = false;
    bool m_busy = false;
};
