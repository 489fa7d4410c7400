#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class BitPerfectControl;
class Player;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The sound-mode controls under the track title: the row of mode buttons
// ("pure", "hires4", "dsd8", "loudness"), the HP1/HP2 crossfeed buttons and
// the mode description line, with the listener's crossfeed and sound-field
// effect choices that go to the Player with every mode change.
//
// Built and owned by the main window; the settings-dialog switches
// (SoundSwitchControl) and the CD view (CdModeView) change the controls only
// through this class. GUI thread only. Nothing here blocks on its own, but
// every change of mode, crossfeed or effect is passed to
// Player::setSoundMode(), which may reload the playing track.
class SoundModeControl : public QObject {
    Q_OBJECT
public:
    // What the window does around a listener's click: `beforeChange` runs
    // first (leaves CD mode), `modeShown` after a mode button took effect
    // (refreshes the format line). Either may be empty.
    struct Hooks {
        std::function<void()> beforeChange;
        std::function<void()> modeShown;
    };

    // Builds the widgets as children of `page`; addTo() puts them in a layout.
    SoundModeControl(Player *player, BitPerfectControl *bitPerfect, QWidget *page, Hooks hooks,
                     QObject *parent = nullptr);

    // Adds the mode row, the crossfeed row and the description line, in
    // that order, to `column`.
    void addTo(QVBoxLayout *column) const;

    // The button of mode `key` (null for an unknown key), the crossfeed
    // buttons and the description line.
    QPushButton *modeButton(const QString &key) const { return m_modeButtons.value(key); }
    QPushButton *hp1Button() const { return m_hp1Btn; }
    QPushButton *hp2Button() const { return m_hp2Btn; }
    QLabel *descriptionLabel() const { return m_modeDesc; }

    // The key of the first checked mode button in key order; "dsd8" if none.
    QString currentModeKey() const;
    // The crossfeed and effect choices passed with every mode change.
    bool hp1() const { return m_hp1; }
    bool hp2() const { return m_hp2; }
    QString effect() const { return m_effect; }
    // Changes the remembered effect only; the Player hears of it with the
    // next mode change or applyToPlayer().
    void setEffect(const QString &effect) { m_effect = effect; }
    // Forgets both crossfeed choices; the buttons follow (unchecked).
    void forgetCrossfeed();
    // Passes the current mode, crossfeed and effect to the Player.
    void applyToPlayer();

    // The description of mode `key` on the description line; an unknown key
    // leaves the line as it is.
    void showDescription(const QString &key);
    // The automatic choice for a new track: `mode` checked, its description
    // shown; for a high-rate source only "pure" usable, the others with
    // their unavailable labels. Does not tell the Player.
    void applyModeButtons(const QString &mode, bool highRateSource);
    // A new folder is being chosen: every mode button usable, "dsd8" checked.
    void showFolderChoiceModes();
    // Every mode button usable (labels and checks unchanged).
    void enableModeButtons();
    // The non-"pure" buttons with their own labels (a folder is loaded).
    void showOwnLabels();

    // The DSP bypass: only "pure" usable and checked, the others with their
    // unavailable labels, both crossfeed buttons cleared and disabled, "pure"
    // without crossfeed or effect given to the Player. The remembered effect
    // stays.
    void showBypassControls();
    // Out of the DSP bypass: every button usable with its own label. Does not
    // tell the Player (the caller decides the chain first).
    void releaseBypassControls();
    // CD mode. Locked: only "pure" usable and checked, the others and HP1/HP2
    // labelled as unavailable, the crossfeed buttons cleared and not
    // checkable; unlocked: every button usable with its own label.
    void lockForCd(bool locked);

    // The label a button shows while CD mode locks it ("hires4", "dsd8",
    // "loudness", "hp1", "hp2"; other keys get their own label).
    static QString lockedModeLabel(const QString &key);

private:
    void onModeClicked(const QString &key);
    void onHp1Clicked(bool checked);
    void onHp2Clicked(bool checked);

    Player *m_player;
    BitPerfectControl *m_bitPerfect;
    Hooks m_hooks;
    QMap<QString, QPushButton *> m_modeButtons;  // by mode key
    QPushButton *m_hp1Btn = nullptr;
    QPushButton *m_hp2Btn = nullptr;
    QLabel *m_modeDesc = nullptr;
    bool m_hp1 = false;
    bool m_hp2 = false;
    QString m_effect;
};
