#pragma once

#include <QFuture>
#include <QList>
#include <QObject>

class Player;
class QAction;
class QActionGroup;
class QMenu;
class QPushButton;
class QWidget;

// The window's side of BitPerfect output: the menu on the "BitPerfect ▼"
// button, its label, the listener's choice (OFF, a hand-picked rate, or
// following each track's sound mode) and the step run on every track change.
// It tells the Player which rate to ask mpv for; the property changes
// themselves run on the thread pool inside the Player.
//
// Owned by the main window; GUI thread only. Nothing here blocks: the mpv
// tasks are started and their futures kept for waitForTasks().
class BitPerfectControl : public QObject {
    Q_OBJECT
public:
    // Builds the menu (object name "bitPerfectMenu", parent `window`) and
    // attaches it to `button`.
    BitPerfectControl(QWidget *window, QPushButton *button, Player *player);
    ~BitPerfectControl() override;
    BitPerfectControl(const BitPerfectControl &) = delete;
    BitPerfectControl &operator=(const BitPerfectControl &) = delete;

    QMenu *menu() const { return m_menu; }
    QAction *offAction() const { return m_off; }
    QList<QAction *> rateActions() const { return m_rates; }
    // The rate entry carrying (rate, bits), or null.
    QAction *findRateAction(int rate, int bits) const;

    // A menu entry was triggered.
    void onAction(QAction *entry);
    // Back to shared mode on the menu (a folder loaded from the user interface,
    // a sound-field effect switched); the listener's choice flags stay.
    void switchOff();
    // A sound-mode button was clicked: forget the hand-picked rate.
    void clearManualRate();
    // The track-change step: `sampleRate`/`bits` of the new track, the mode in
    // force before the automatic choice runs.
    void onTrackChange(int sampleRate, int bits, const QString &modeKey);
    // While the native engine plays: the ticked entry and the label show the
    // rate its device runs at now, with the track's bit depth (what the device
    // receives, whatever was picked or shown before a reopen). Touches the
    // widgets only when that changed; does nothing on the mpv engine.
    void showNativeOutput();
    // Start-up restore from the settings file values.
    void restore(bool enabled, int rate, int bits);

    // What a save writes: enabled when OFF is not checked; the checked rate
    // entry's values (0 when none is checked).
    bool savedEnabled() const;
    int savedRate() const;
    int savedBits() const;

    bool manualOff() const { return m_manualOff; }
    bool manualRateChosen() const { return m_manualRateChosen; }
    int manualRate() const { return m_manualRate; }
    int manualBits() const { return m_manualBits; }
    int lastAppliedRate() const { return m_lastRate; }
    int lastAppliedBits() const { return m_lastBits; }
    QString label() const;

    // Waits for the mpv tasks started so far (tests, the quit path).
    void waitForTasks();

signals:
    // The listener changed the choice; the settings should be saved.
    void choiceChanged();

private:
    void setLabel(int rate, int bits);
    void checkOnly(QAction *entry);
    void startOff();
    void startOn(int rate);
    void remember(const QFuture<void> &task);

    Player *m_player;
    QPushButton *m_button;
    QMenu *m_menu = nullptr;
    QActionGroup *m_group = nullptr;
    QAction *m_off = nullptr;
    QList<QAction *> m_rates;
    bool m_manualOff = false;
    bool m_manualRateChosen = false;
    int m_manualRate = 0;
    int m_manualBits = 0;
    int m_lastRate = -1;
    int m_lastBits = -1;
    int m_labelRate = 0; // what the label shows now
    int m_labelBits = 0;
    QList<QFuture<void>> m_tasks;
};
