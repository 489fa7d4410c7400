#pragma once

#include "library/PlaylistEntry.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class MainWindow;
class PathKindProbe;
class Player;
class QLabel;
class QSlider;
class QTimer;
class RemoteControl;

// MPRIS2 over the session bus ("org.mpris.MediaPlayer2.OndevaPlayer", object
// "/org/mpris/MediaPlayer2"): media keys, desktop widgets and playerctl drive
// the player, and see what it plays.
//
// It acts through the same window operations as the LAN remote (the remote
// command set: clicks on the window's own buttons, the volume slider, the
// folder load), so the two behave alike; it reads the Player, the volume
// slider and the cover shown on "jacketLabel". Every change of a published
// property goes out as org.freedesktop.DBus.Properties.PropertiesChanged
// (Position excepted, as MPRIS asks; a jump in it is sent as Seeked). Changes
// are noticed from the Player's signals at once and by a 250 ms check.
//
// Created by the main window as its child after the remote bridge; lives as
// long as the window. GUI thread only; tag reads and the cover file go to the
// thread pool, and what an OpenUri names is found by a PathKindProbe (a dead
// network mount must not hold the bus or the window): the newest OpenUri wins.
// Without a session bus, or when the name is taken, start() logs it and
// returns false: the player runs on without MPRIS.
class MprisService : public QObject {
    Q_OBJECT
public:
    static const QString kServiceName;  // "org.mpris.MediaPlayer2.OndevaPlayer"
    static const QString kObjectPath;   // "/org/mpris/MediaPlayer2"
    static constexpr int kCheckIntervalMs = 250;

    // The window's side. `command` runs one remote command (name and JSON
    // arguments exactly as a LAN client sends them).
    struct Hooks {
        std::function<void(const QString &cmd, const QJsonObject &args)> command;
        std::function<void()> raise;
        std::function<void()> quit;
    };

    // Finds "jacketLabel" and the volume slider below `window`; does not
    // touch the bus.
    MprisService(Player *player, QWidget *window, const Hooks &hooks, QObject *parent = nullptr);
    ~MprisService() override;
    MprisService(const MprisService &) = delete;
    MprisService &operator=(const MprisService &) = delete;

    // The main window's start-up step: the service over `remote`'s command
    // set, started on the session bus. Returns it (a child of `window`) even
    // when the bus is missing.
    static MprisService *attach(MainWindow *window, RemoteControl *remote);

    // Registers the object and the name on `bus`. False (with a log line)
    // without a connection or when the name is owned by someone else.
    bool start(const QDBusConnection &bus = QDBusConnection::sessionBus());
    bool isRegistered() const { return m_registered; }

    // ---- org.mpris.MediaPlayer2 ----
    void raise();
    void quit();

    // ---- org.mpris.MediaPlayer2.Player: methods ----
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seek(qlonglong offsetUs);
    void setPosition(const QString &trackId, qlonglong positionUs);
    void openUri(const QString &uri);
    // Finds what OpenUri names (tests slow it down).
    PathKindProbe *pathProbe() const { return m_paths; }

    // ---- properties ----
    QString playbackStatus() const;   // "Playing", "Paused", "Stopped"
    QString loopStatus() const;       // "None", "Track", "Playlist"
    void setLoopStatus(const QString &status);
    bool shuffle() const;
    void setShuffle(bool on);
    double volume() const;            // 0.0 … 1.0
    void setVolume(double volume);
    qlonglong position() const;       // microseconds
    QVariantMap metadata() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;
    // The track id Metadata names ("…/track/<index>"), or the MPRIS NoTrack path.
    QString currentTrackId() const;

    // Compares every published property with what was last sent and sends
    // PropertiesChanged for the ones that differ (the 250 ms check).
    void refresh();

signals:
    void seeked(qlonglong positionUs);

private:
    struct TrackMeta {
        QString key;  // trackKey() of the track the tags are of
        QString title;
        QString artist;
        QString album;
        qint64 lengthUs = 0;
    };
    QVariantMap playerProperties() const;
    void readTagsIfNeeded();
    static QString trackKey(const PlaylistEntry &entry);
    void watchCover();
    void replaceCoverFile(const QString &file);
    void sendPropertiesChanged(const QString &interface, const QVariantMap &changed);
    void run(const QString &cmd, const QJsonObject &args = {});
    void afterSeek(double seconds);
    static QString fingerprint(const QVariant &value);
    static QString coverDir();

    Player *m_player;
    Hooks m_hooks;
    QPointer<QLabel> m_jacket;
    QPointer<QSlider> m_volume;
    QDBusConnection m_bus;
    bool m_registered = false;
    QTimer *m_check = nullptr;
    PathKindProbe *m_paths = nullptr;

    // What PropertiesChanged last reported, as comparable fingerprints.
    QMap<QString, QString> m_sent;
    bool m_published = false;
    // Position as last seen, to tell a seek from playing on.
    double m_lastPosition = 0;
    bool m_wasRunning = false;
    QElapsedTimer m_sincePosition;

    TrackMeta m_meta;            // tags of the track Metadata describes
    int m_tagGeneration = 0;
    qint64 m_coverKey = 0;       // cache key of the picture the cover file holds
    int m_coverGeneration = 0;
    QString m_coverFile;         // the cover file for mpris:artUrl, empty for none
    QString m_previousCoverFile; // the one before, removed at the next change
};
