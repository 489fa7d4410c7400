#pragma once

#include "app/SoundModeControl.h"
#include "library/FolderListing.h"
#include "settings/SettingsFile.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QStringList>

#include <functional>

class AlbumBrowserPage;
class ArtistInfo;
class ArtworkDisplay;
class BitPerfectControl;
class CdMode;
class CdModeView;
class Favorites;
class FolderLoader;
class Player;
class PositionDisplay;
class PowerTweaks;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class SettingsSaver;
class SleepTimer;
class SoundSwitchControl;
class TrayManager;
class LevelMeter;
class VUMeter;

// The program's only top-level window and the hub between the controls, the
// tray, the Player and the other subsystems. Its constructor runs the start-up
// sequence; quitProcedure() and the close event take everything down and save.
// Lives on the GUI thread. File work (tags of the first track, folder artwork)
// goes through the library helpers; the track artwork lookup runs on the
// thread pool and comes back here.
class MainWindow : public QMainWindow {
    Q_OBJECT
    friend class CdModeView;
public:
    // Asks for a folder; empty means cancelled. The default opens the
    // directory chooser; tests put their own answer here.
    using FolderChooser =
        std::function<QString(QWidget *parent, const QString &title, const QString &start)>;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Extra mpv options for every window constructed afterwards (tests and
    // benchmarks choose a silent audio output with them); empty by default.
    static void setPlayerOptions(const QList<QPair<QByteArray, QByteArray>> &options);

    Player *player() const { return m_player; }
    VUMeter *vuMeter() const { return m_vuMeter; }
    TrayManager *trayManager() const { return m_tray; }
    BitPerfectControl *bitPerfect() const { return m_bitPerfect; }
    PowerTweaks *powerTweaks() const { return m_power; }
    SleepTimer *sleepTimer() const { return m_sleepTimer; }
    SoundSwitchControl *soundSwitches() const { return m_soundSwitches; }
    SoundModeControl *soundModes() const { return m_modes; }
    ArtistInfo *artistInfo() const { return m_artistInfo; }
    Favorites *favorites() const { return m_favorites; }
    AlbumBrowserPage *albumBrowser() const { return m_albumBrowser; }
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    // Marks the settings dirty; they are saved 2 s after the last change.
    void scheduleSettingsSave();
    // Synchronous full save on the calling thread.
    void saveSettingsNow();

    // Lists `folder` in the playlist and shows its first track; never plays.
    // Stops at once; the folder is read off the GUI thread and shown when it
    // has been (folderShown), then `then` runs. A newer load or a folder shown
    // by other means wins (its `then` is dropped with it).
    void loadFolder(const QString &folder, std::function<void()> then = {});
    // Shows a folder read elsewhere (the remote's walk): no file system access.
    void showFolder(const FolderListing &listing);
    // Stops playback and returns the window to its empty state.
    void resetDisplay();
    // The key of the first checked mode button in key order; "dsd8" if none.
    QString currentModeKey() const { return m_modes->currentModeKey(); }
    // Back to shared mode on the BitPerfect menu.
    void switchBitPerfectOff();
    // Leaves CD mode: every mode and crossfeed button usable with its own label.
    void exitCdMode();
    // A size × size picture for an album folder, or a null pixmap. GUI thread
    // only (a pixmap); workers use AlbumArt::folderArt for an image.
    static QPixmap findAlbumArt(const QString &folder, int size);

    // A flat square transport button ("ctrlBtn") of `side` pixels showing the
    // image; without a loadable image it has neither icon nor text.
    static QPushButton *makeControlButton(const QString &imagePath, int side);

    // The about box's title and text.
    static QString aboutTitle();
    static QString aboutText();

    // State the display logic keeps (read by tests and other parts).
    QString currentFolder() const { return m_currentFolder; }
    QString currentArtist() const { return m_currentArtist; }
    bool isVuMeterShown() const;
    bool isArtworkAvailable() const;
    bool isSeekDragging() const { return m_seekDragging; }
    bool isCdMode() const;
    // CD mode's state and track start (the remote control uses them).
    CdMode *cdMode() const { return m_cd; }
    bool cdPlaying() const;
    bool cdPaused() const;
    int cdIndex() const;
    int cdTrackCount() const;
    void playCdTrack(int index);
    bool hp1() const { return m_modes->hp1(); }
    bool hp2() const { return m_modes->hp2(); }
    QString effect() const { return m_modes->effect(); }
    QPushButton *modeButton(const QString &key) const { return m_modes->modeButton(key); }
    // Runs the 100 ms display refresh once (the timer's handler).
    void refreshDisplay();
    // Pending track-artwork lookups finished and shown (tests).
    bool artworkLookupIdle() const;

signals:
    // A folder's playlist is listed and its first track shown.
    void folderShown(const QString &folder);

public slots:
    void onSelectFolder();
    void onTrackChanged(int index, QString filename, QString title, QString artist);
    // The announced track's rates, read off the GUI thread.
    void onPlaybackStarted();
    void onPlaybackStopped();
    void onPlaybackPaused();
    void onSearchChanged(const QString &text);
    void onFavoriteClicked();
    void onShowFavorites();
    void showAbout();
    void showSettings();
    void showArtistInfo();
    void onBrowseAlbums();

    // Stop playback, save the settings at once, quit the application.
    void quitProcedure();
    // Show, raise and activate the window (a second copy or the tray asked).
    // With a Wayland activation token from a second start the compositor lets
    // the window take the focus; the token is used once and never passed on.
    void bringToFront(const QString &activationToken = QString());
    // Show (restored when minimised), raise and activate: the tray's and
    // MPRIS's "bring the window back".
    void showAndActivate();
    // "▼ トレイ": hides the window when a tray can bring it back, otherwise
    // minimises it (a hidden window without a tray icon would be lost).
    void hideToTray();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setupUI();
    QWidget *buildToolbar();
    QWidget *buildPlayerPage();
    void installStyle();
    void createTray();
    void connectPlayer();
    void loadSettings();
    SettingsValues settingsSnapshot() const;

    // Transport and sliders.
    void onBackClicked();
    void onPauseClicked();
    void onStartClicked();
    void onStopClicked();
    void onSkipClicked();
    void onVolumeChanged(int value);
    void onSeekPressed();
    void onSeekReleased();
    void onPlaylistDoubleClicked(QListWidgetItem *item);
    // Lists the Player's playlist in the playlist view.
    void showPlaylist(const QList<PlaylistEntry> &entries);
    // A card of the album browser was pressed.
    void onAlbumActivated(const QString &path);
    void refreshFormatLine();

    Player *m_player = nullptr;
    FolderLoader *m_folderLoader = nullptr;
    std::function<void()> m_afterFolder;  // what waits for the folder being read
    SettingsSaver *m_settingsSaver = nullptr;
    bool m_quitting = false;  // the quit procedure or the close event has run
    TrayManager *m_tray = nullptr;
    BitPerfectControl *m_bitPerfect = nullptr;
    PowerTweaks *m_power = nullptr;
    SleepTimer *m_sleepTimer = nullptr;
    SoundModeControl *m_modes = nullptr;
    SoundSwitchControl *m_soundSwitches = nullptr;
    ArtistInfo *m_artistInfo = nullptr;
    Favorites *m_favorites = nullptr;
    AlbumBrowserPage *m_albumBrowser = nullptr;
    QTimer *m_refreshTimer = nullptr;
    FolderChooser m_chooseFolder;
    // What the file held, as the base of the next save; the favourites live in
    // m_favorites.
    SettingsValues m_saved;

    // Widgets.
    QPushButton *m_albumsBtn = nullptr;
    QPushButton *m_folderBtn = nullptr;
    QPushButton *m_shuffleBtn = nullptr;
    QPushButton *m_repeatBtn = nullptr;
    QPushButton *m_timerBtn = nullptr;
    QPushButton *m_artistBtn = nullptr;
    QPushButton *m_bitPerfectBtn = nullptr;
    QLabel *m_infoLabel = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    ArtworkDisplay *m_artwork = nullptr;
    VUMeter *m_vuMeter = nullptr;
    LevelMeter *m_levelMeter = nullptr;
    QLabel *m_trackTitle = nullptr;
    QLabel *m_trackSub = nullptr;
    QSlider *m_volumeSlider = nullptr;
    QLabel *m_volumeLabel = nullptr;
    QSlider *m_seekSlider = nullptr;
    QLabel *m_timeLabel = nullptr;
    PositionDisplay *m_positionDisplay = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QListWidget *m_playlist = nullptr;
    QLabel *m_statusBar = nullptr;

    // Display state.
    bool m_seekDragging = false;
    QString m_currentFolder;
    QStringList m_playlistNames;
    QList<int> m_playlistIndices;
    QString m_currentArtist;

    // CD mode: its state machine and the window's side of it.
    CdModeView *m_cdView = nullptr;
    CdMode *m_cd = nullptr;
};
