#pragma once

#include "settings/SettingsFile.h"

#include <QMainWindow>

class Player;
class SettingsSaver;

// The program's only top-level window and the hub between the controls, the
// Player and the other subsystems. Its constructor runs the start-up sequence;
// quitProcedure() and the close event take everything down and save.
// Lives on the GUI thread.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Player *player() const { return m_player; }

    // Marks the settings dirty; they are saved 2 s after the last change.
    void scheduleSettingsSave();
    // Synchronous full save on the calling thread.
    void saveSettingsNow();

public slots:
    // Stop playback, save the settings at once, quit the application.
    void quitProcedure();
    // Show, raise and activate the window (a second copy asked for it).
    void bringToFront();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void loadSettings();
    void loadFolder(const QString &folder);
    SettingsValues settingsSnapshot() const;

    Player *m_player = nullptr;
    SettingsSaver *m_settingsSaver = nullptr;
    // What the next save writes; the values whose controls come later keep
    // what the file held so that a save never drops them.
    SettingsValues m_saved;
};
