#pragma once

#include "library/FolderListing.h"
#include "remote/RemoteStatus.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MainWindow;
class Player;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class QWidget;
class RemoteServer;
class RemoteWalkQueue;
class RemoteWebServer;

// The main window's side of remote control: turns each client command into
// the click, slider move or window operation a local user would make, answers
// the browsing commands, and publishes the player's state (a status line every
// 500 ms when something changed and after commands, a cover message when the
// shown cover changes).
//
// Created by the main window during construction as its child, together with
// the RemoteServer it listens to; lives as long as the window. GUI thread only.
// No command blocks the GUI thread on the file system: folder listings, folder
// covers and the walk of a folder to open run on the RemoteWalkQueue's own
// small pool (never the global one), and their result is applied back on the
// GUI thread. Each client has at most one listing and one cover walk running
// and one waiting, and only its newest request of a kind is answered; opening
// a folder is one slot for all clients, so the newest "openFolder" wins.
// Nothing here fails loudly: bad arguments are ignored.
class RemoteControl : public QObject {
    Q_OBJECT
public:
    // The window's controls the commands act through and the status reads.
    // Any of them may be missing; a command on a missing control does nothing.
    struct Controls {
        QPushButton *back = nullptr;
        QPushButton *pause = nullptr;
        QPushButton *start = nullptr;
        QPushButton *stop = nullptr;
        QPushButton *skip = nullptr;
        QPushButton *repeat = nullptr;
        QPushButton *shuffle = nullptr;
        QPushButton *hp1 = nullptr;
        QPushButton *hp2 = nullptr;
        QMap<QString, QPushButton *> modeButtons;  // "pure", "hires4", "dsd8", "loudness"
        QSlider *volume = nullptr;
        QLabel *title = nullptr;      // "trackTitle"
        QLabel *subtitle = nullptr;   // "trackSub"
        QLabel *jacket = nullptr;     // "jacketLabel"
        QLabel *modeDesc = nullptr;   // "modeDesc"
        QLabel *format = nullptr;     // "infoLabel", the format line
        QListWidget *playlist = nullptr;
        QStackedWidget *pageStack = nullptr;

        // Looks the controls up below `window` by their object names; buttons
        // that share a name are told apart by their label (mode and crossfeed
        // buttons, repeat and shuffle) or by their order (the transport row:
        // back, pause, start, stop, skip). The volume slider is the slider that
        // is not "seekSlider".
        static Controls find(QWidget *window);
    };

    // CD mode as the window keeps it.
    struct CdState {
        bool active = false;
        bool playing = false;
        bool paused = false;
        int index = 0;
        int trackCount = 0;
    };

    // Window operations the commands need beyond clicking. Each may be left
    // empty: it is then skipped (no CD hooks: CD mode is never on).
    struct WindowOps {
        // Shows a folder the remote has read (its walk on the pool).
        std::function<void(const FolderListing &)> showFolder;
        std::function<void()> resetDisplay;
        std::function<void()> switchBitPerfectOff;
        std::function<void()> exitCdMode;
        std::function<CdState()> cdState;
        std::function<void(int)> playCdTrack;
        // The window's own crossfeed switches; the Player's when empty.
        std::function<bool()> hp1On;
        std::function<bool()> hp2On;
    };

    static constexpr int kStatusIntervalMs = 500;

    // Does not start anything: call attach() or connect the server yourself.
    RemoteControl(Player *player, RemoteServer *server, const Controls &controls, const WindowOps &ops,
                  QObject *parent = nullptr);
    ~RemoteControl() override;
    RemoteControl(const RemoteControl &) = delete;
    RemoteControl &operator=(const RemoteControl &) = delete;

    // The main window's start-up step: creates the server on the ports the
    // settings file names (see configuredPorts) as a child of `window`, starts
    // it ("[Remote] disabled (port busy)" when it cannot listen), starts the
    // web client's endpoint next to it unless its port is 0 (a taken port
    // leaves the rest running), creates the bridge with the window's controls,
    // connects it and starts the status timer. Returns the bridge (a child of
    // `window`).
    static RemoteControl *attach(QWidget *window, Player *player, const WindowOps &ops);
    // The same for the program's main window, with its own operations.
    static RemoteControl *attach(MainWindow *window);

    // The ports from the optional "[remote]" section of the settings file
    // ("port=" for TCP, "discovery_port=" for UDP, "web_port=" for the web
    // client); the built-in ports where the file, the section or a valid
    // number (1 to 65535) is missing. "web_port=0" switches the web client off.
    struct Ports {
        quint16 tcp;
        quint16 discovery;
        quint16 web;  // 0: no web client
    };
    static Ports configuredPorts(const QString &settingsPath);

    RemoteServer *server() const { return m_server; }
    // The web client's endpoint that attach() started below `window`, or null.
    static RemoteWebServer *webServer(const QWidget *window);
    // For the About box: a blank line and the addresses to open in a browser,
    // or nothing when the web client is off.
    static QString webAddressText(const QWidget *window);
    qint64 coverSerial() const { return m_coverSerial; }
    // Statuses encoded and handed to the server so far (tests).
    qint64 statusesSent() const { return m_statusesSent; }

    // Wires the server's signals to this bridge and starts the status timer.
    void connectServer();

public slots:
    // `client` is the RemoteServer's id of the sender (its walks are limited
    // per client and dropped when it goes); 0 for callers of their own.
    void onRemoteCommand(const QString &cmd, const QJsonObject &object, quint64 client = 0);
    // The status to every client when something in it changed since the last
    // one sent (the cover message first when the shown cover changed).
    void publishStatus();
    // The status even when it is the last one sent (a client just came).
    void resendStatus();
    // Answered when the pool has read the folder (browse: "folders";
    // sendFolderArt: "folderArt"); an older request of the same client not
    // answered yet is dropped.
    void browse(const QString &path, quint64 client = 0);
    void sendFolderArt(const QString &path, quint64 client = 0);

private:
    CdState cdState() const;
    QString currentModeKey() const;
    RemoteStatus readStatus() const;
    void publish(bool evenIfUnchanged);
    void publishCoverIfChanged();
    void sendTracks();
    void setRepeat(const QString &mode);
    void setShuffle(const QString &mode);
    // Loads the folder and plays it, from `startFile` when it is one of its
    // tracks (else from the first).
    void openFolder(const QString &path, const QString &startFile = QString());
    void openWalkedFolder(const FolderListing &listing, const QString &startFile);
    static void click(QPushButton *button);

    Player *m_player;
    RemoteServer *m_server;
    Controls m_controls;
    WindowOps m_ops;
    QTimer *m_statusTimer = nullptr;
    qint64 m_coverKey = 0;
    qint64 m_coverSerial = 0;
    // The status last sent; none while no client listens.
    std::optional<RemoteStatus> m_lastStatus;
    qint64 m_statusesSent = 0;
    RemoteWalkQueue *m_walks = nullptr;
};
