/*
 * Publishes the Player on the session bus as an MPRIS media player and turns client requests into
 * the command names the remote control understands. Requests go through run(), which calls the
 * command hook and then refresh(). refresh() also runs on a timer and after Player signals; it
 * compares the current properties with the fingerprints last sent and announces just the
 * differences. Tags and cover files are prepared on the thread pool, and a generation counter for
 * each drops results that a newer track or picture has overtaken. start() must succeed before
 * anything is sent on the bus.
 */
#include "app/MprisService.h"

#include "app/MainWindow.h"
#include "app/MprisPlayerAdaptor.h"
#include "app/MprisRootAdaptor.h"
#include "app/RemoteControl.h"
#include "library/PathKindProbe.h"
#include "library/TrackTags.h"
#include "player/Player.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

const QString MprisService::kServiceName = QStringLiteral("org.mpris.MediaPlayer2.OndevaPlayer");
const QString MprisService::kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Stands for "nothing loaded"; metadata() also uses it to decide that there is nothing more to
// report than the id.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// A position that moved this much more or less than the clock is a seek.
constexpr double kSeekJumpSeconds = 1.5;

// MPRIS counts in microseconds, the Player in seconds: 1.5 becomes 1500000. NaN, infinity, zero
// and negative values give 0. The cap of 1e9 seconds keeps the product at 1e15 at most, well
// inside a qint64, so llround cannot overflow.
qint64 toMicroseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qint64(std::llround(std::min(seconds, 1e9) * 1e6));
}

} // namespace

// Prepares everything but stays off the bus: m_bus begins as an unconnected placeholder until
// start() supplies a real connection, and the check timer is configured but not running.
MprisService::MprisService(Player *player, QWidget *window, const Hooks &hooks, QObject *parent)
    : QObject(parent), m_player(player), m_hooks(hooks), m_bus(QString())
{
    const RemoteControl::Controls controls = RemoteControl::Controls::find(window);
    m_jacket = controls.jacket;
    m_volume = controls.volume;

    // Neither pointer is kept: the adaptors become children of this object, are found there by
    // registerObject() and are deleted with it.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);

    m_paths = new PathKindProbe(this);
    m_check = new QTimer(this);
    m_check->setInterval(kCheckIntervalMs);
    connect(m_check, &QTimer::timeout, this, &MprisService::refresh);

    // The Player's announcements are published at once; the check catches the
    // rest (volume, repeat, shuffle, the cover, the length once it is known).
    const auto soon = [this] { QTimer::singleShot(0, this, &MprisService::refresh); };
    connect(m_player, &Player::trackChanged, this, soon);
    connect(m_player, &Player::playbackStarted, this, soon);
    connect(m_player, &Player::playbackStopped, this, soon);
    connect(m_player, &Player::playbackPaused, this, soon);
    // Without a slider volume() falls back to the Player's own value, and changes to it are
    // noticed by the periodic check.
    if (m_volume)
        connect(m_volume, &QSlider::valueChanged, this, soon);
}

MprisService::~MprisService()
{
    // Set only when both registrations succeeded, so a service that never got the name doesn't
    // unregister anything here.
    if (m_registered) {
        m_bus.unregisterObject(kObjectPath);
        m_bus.unregisterService(kServiceName);
    }
    // Two files can exist at once, since replaceCoverFile() keeps the one before the current.
    for (const QString &file : {m_coverFile, m_previousCoverFile}) {
        if (!file.isEmpty())
            QFile::remove(file);
    }
}

// Builds a service wired to the real window and starts it. The service is returned even when
// start() fails; it then lives on as a child of the window without sending any property changes.
MprisService *MprisService::attach(MainWindow *window, RemoteControl *remote)
{
    Hooks hooks;
    // The remote control may be destroyed before the service; the QPointer then turns null and
    // commands are dropped. The window needs no such guard because it is the service's parent.
    QPointer<RemoteControl> bridge(remote);
    hooks.command = [bridge](const QString &cmd, const QJsonObject &args) {
        if (bridge)
            bridge->onRemoteCommand(cmd, args);
    };
    hooks.raise = [window] { window->showAndActivate(); };
    hooks.quit = [window] { window->quitProcedure(); };
    auto *service = new MprisService(window->player(), window, hooks, window);
    service->start();
    return service;
}

// Registers the object first and the name second, so that a client reacting to the new name
// already finds the object behind it. Each failure returns false with nothing left registered.
bool MprisService::start(const QDBusConnection &bus)
{
    m_bus = bus;
    if (!m_bus.isConnected()) {
        qDebug().noquote() << "[MPRIS] no session bus, MPRIS is off";
        return false;
    }
    if (!m_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        qDebug().noquote() << "[MPRIS] object registration failed:" << m_bus.lastError().message();
        return false;
    }
    if (!m_bus.registerService(kServiceName)) {
        qDebug().noquote() << "[MPRIS] bus name not available:" << m_bus.lastError().message();
        // Takes back the first step, otherwise the object would stay exported on the connection
        // without its name.
        m_bus.unregisterObject(kObjectPath);
        return false;
    }
    m_registered = true;
    // Covers a crashed run left behind.
    const QString dir = coverDir();
    // The directory is read and emptied on the thread pool to keep the disk off the GUI thread;
    // the returned future isn't needed.
    static_cast<void>(QtConcurrent::run([dir] {
        QDir d(dir);
        for (const QString &name : d.entryList({QStringLiteral("mpris-cover-*")}, QDir::Files))
            d.remove(name);
    }));
    // The clock and the starting position must be set before refresh(), which computes the
    // expected position from them. If the Player is already paused, this position is the one that
    // will be reported.
    m_sincePosition.start();
    m_lastPosition = m_player->position();
    refresh();
    m_check->start();
    qDebug().noquote() << "[MPRIS] registered as" << kServiceName;
    return true;
}

QString MprisService::coverDir()
{
    // Only the running copy (there is one per user) writes here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/OndevaPlayer/mpris");
}

// The single way from a client request to the application. Refreshing straight after the command
// publishes its effect without waiting for the next check.
void MprisService::run(const QString &cmd, const QJsonObject &args)
{
    if (m_hooks.command)
        m_hooks.command(cmd, args);
    refresh();
}

// ------------------------------------------------------------------ methods --

void MprisService::raise()
{
    if (m_hooks.raise)
        m_hooks.raise();
}

void MprisService::quit()
{
    // Quitting inside the D-Bus call would tear the service down while its caller still waits, so
    // the hook runs from the event loop.
    if (m_hooks.quit)
        QTimer::singleShot(0, this, [this] { m_hooks.quit(); });  // after the reply
}

void MprisService::play()
{
    run(QStringLiteral("play"));
}

void MprisService::pause()
{
    run(QStringLiteral("pause"));
}

void MprisService::playPause()
{
    run(QStringLiteral("toggle"));
}

void MprisService::stop()
{
    run(QStringLiteral("stop"));
}

void MprisService::next()
{
    run(QStringLiteral("next"));
}

void MprisService::previous()
{
    run(QStringLiteral("prev"));
}

// Makes the new position the base for the clock before announcing it, so that the next refresh()
// doesn't take the same move for another jump.
void MprisService::afterSeek(double seconds)
{
    m_lastPosition = seconds;
    m_sincePosition.restart();
    emit seeked(toMicroseconds(seconds));
}

// Moves relative to the current position. At 30 s an offset of -40000000 gives -10 s and is raised
// to 0; in a 200 s track, +180000000 gives 210 s and goes to the next track instead. A target
// exactly at the end is still a seek.
void MprisService::seek(qlonglong offsetUs)
{
    if (!canSeek())
        return;
    const double length = m_player->duration();
    double target = m_player->position() + double(offsetUs) / 1e6;
    if (target < 0)
        target = 0;
    // Past the end: as MPRIS asks, the next track.
    if (target > length) {
        next();
        return;
    }
    run(QStringLiteral("seek"), QJsonObject{{QStringLiteral("value"), target}});
    afterSeek(target);
}

void MprisService::setPosition(const QString &trackId, qlonglong positionUs)
{
    // A stale track id (the track changed meanwhile) is ignored.
    if (!canSeek() || trackId != currentTrackId() || positionUs < 0)
        return;
    const double target = double(positionUs) / 1e6;
    // Unlike seek(), a target past the end is ignored here and doesn't move on to the next track.
    if (target > m_player->duration())
        return;
    run(QStringLiteral("seek"), QJsonObject{{QStringLiteral("value"), target}});
    afterSeek(target);
}

void MprisService::openUri(const QString &uri)
{
    const QUrl url(uri);
    if (!url.isValid() || !url.isLocalFile()) {
        qDebug().noquote() << "[MPRIS] OpenUri: not a local file:" << uri;
        return;
    }
    // Names only: QFileInfo touches the disk when asked what is there.
    const QFileInfo fi(url.toLocalFile());
    const QString path = fi.absoluteFilePath();
    const QString folder = fi.absolutePath();
    // The answer comes through a callback, so the command is issued from there and openUri()
    // itself never waits to learn what the path is.
    m_paths->ask(path, [this, uri, path, folder](PathKindProbe::Kind kind) {
        switch (kind) {
        case PathKindProbe::Kind::Folder:
            run(QStringLiteral("openFolder"), QJsonObject{{QStringLiteral("path"), path}});
            break;
        case PathKindProbe::Kind::File:
            // A file: its folder, then that file.
            run(QStringLiteral("openFolder"),
                QJsonObject{{QStringLiteral("path"), folder}, {QStringLiteral("file"), path}});
            break;
        case PathKindProbe::Kind::None:
            qDebug().noquote() << "[MPRIS] OpenUri: no such file or folder:" << uri;
            break;
        }
    });
}

// --------------------------------------------------------------- properties --

QString MprisService::playbackStatus() const
{
    // Tested before isPlaying(), so a Player that reports both counts as paused.
    if (m_player->isPaused())
        return QStringLiteral("Paused");
    if (m_player->isPlaying())
        return QStringLiteral("Playing");
    return QStringLiteral("Stopped");
}

QString MprisService::loopStatus() const
{
    switch (m_player->repeatMode()) {
    case 1:
        return QStringLiteral("Track");
    case 2:
        return QStringLiteral("Playlist");
    default:
        return QStringLiteral("None");
    }
}

void MprisService::setLoopStatus(const QString &status)
{
    // Any text other than the two known values switches repeat off.
    const QString mode = status == QLatin1String("Track")      ? QStringLiteral("one")
                         : status == QLatin1String("Playlist") ? QStringLiteral("all")
                                                               : QStringLiteral("none");
    run(QStringLiteral("repeat"), QJsonObject{{QStringLiteral("mode"), mode}});
}

bool MprisService::shuffle() const
{
    // Every mode except 0 reads as on, so the two-state property can't tell the different shuffles
    // apart.
    return m_player->shuffleMode() != 0;
}

void MprisService::setShuffle(bool on)
{
    // Shuffle over the favourites is left as it is when asked to stay on.
    if (on == shuffle())
        return;
    run(QStringLiteral("shuffle"), QJsonObject{{QStringLiteral("mode"), on ? QStringLiteral("folder") : QStringLiteral("off")}});
}

// The slider or Player value is a percentage: 40 is published as 0.4, and setVolume() converts
// back the same way.
double MprisService::volume() const
{
    return (m_volume ? m_volume->value() : m_player->volume()) / 100.0;
}

void MprisService::setVolume(double volume)
{
    if (!std::isfinite(volume))
        return;
    // Values out of range are limited, not refused: 1.7 sets 100 and -0.2 sets 0. NaN has to be
    // turned away beforehand because clamp would let it through.
    run(QStringLiteral("volume"), QJsonObject{{QStringLiteral("value"), std::clamp(volume, 0.0, 1.0) * 100.0}});
}

qlonglong MprisService::position() const
{
    // Paused: the position last seen while playing holds.
    if (m_player->isPaused())
        return toMicroseconds(m_lastPosition);
    if (!m_player->isPlaying())
        return 0;
    return toMicroseconds(m_player->position());
}

bool MprisService::canGoNext() const
{
    return m_player->playlistCount() > 0;
}

bool MprisService::canGoPrevious() const
{
    return m_player->playlistCount() > 0;
}

bool MprisService::canPlay() const
{
    return m_player->playlistCount() > 0;
}

bool MprisService::canPause() const
{
    return m_player->playlistCount() > 0;
}

bool MprisService::canSeek() const
{
    // A length of 0 means it isn't known yet, and no target could be checked against it.
    return m_player->isPlaying() && m_player->duration() > 0;
}

QString MprisService::currentTrackId() const
{
    if (m_player->playlistCount() == 0 || m_player->currentPath().isEmpty())
        return kNoTrack;
    // Built from the playlist index, so the entry at index 4 ends in "/track/4". setPosition()
    // compares this text with the id the client sends.
    return QStringLiteral("/org/mpris/MediaPlayer2/OndevaPlayer/track/%1").arg(m_player->currentIndex());
}

// Puts together what is known at this moment; missing fields are left out, not sent empty. Since
// refresh() compares the whole map, the arrival of tags, a length or a cover each leads to a new
// announcement.
QVariantMap MprisService::metadata() const
{
    QVariantMap m;
    const QString id = currentTrackId();
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(id)));
    if (id == kNoTrack)
        return m;
    const PlaylistEntry entry = m_player->entryAt(m_player->currentIndex());
    const QString path = entry.path;
    // m_meta may still belong to another track, so its fields count only when the keys match.
    const bool tagsKnown = m_meta.key == trackKey(entry);
    // A cue track can't be named after its file, which it shares with others. For a plain file
    // only the last suffix goes: "01. Intro.flac" becomes "01. Intro".
    const QString fallback = entry.hasRange ? entry.displayName() : QFileInfo(path).completeBaseName();
    const QString title = tagsKnown && !m_meta.title.isEmpty() ? m_meta.title : fallback;
    m.insert(QStringLiteral("xesam:title"), title);
    m.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(path).toString());
    if (tagsKnown && !m_meta.artist.isEmpty())
        m.insert(QStringLiteral("xesam:artist"), QStringList{m_meta.artist});
    if (tagsKnown && !m_meta.album.isEmpty())
        m.insert(QStringLiteral("xesam:album"), m_meta.album);
    // The engine's length once it plays the track, the tags' before.
    qint64 length = 0;
    if (m_player->isPlaying() || m_player->isPaused())
        length = toMicroseconds(m_player->duration());
    if (length <= 0 && tagsKnown)
        length = m_meta.lengthUs;
    if (length > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(length));
    if (!m_coverFile.isEmpty())
        m.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(m_coverFile).toString());
    return m;
}

// The set that refresh() watches. Position is absent because it changes all the time during
// playback; clients follow it by the clock and learn of jumps from Seeked.
QVariantMap MprisService::playerProperties() const
{
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("LoopStatus"), loopStatus()},
        {QStringLiteral("Shuffle"), shuffle()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPause()},
        {QStringLiteral("CanSeek"), canSeek()},
    };
}

// ------------------------------------------------------------- publishing --

QString MprisService::fingerprint(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = value.toMap();
        QString out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out += it.key() + QLatin1Char('=') + fingerprint(it.value()) + QLatin1Char('\n');
        return out;
    }
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList().join(QLatin1Char('\x1f'));
    // 17 significant digits are enough to distinguish any two doubles, so no change of volume is
    // lost to rounding.
    if (value.metaType() == QMetaType::fromType<double>())
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

QString MprisService::trackKey(const PlaylistEntry &entry)
{
    // The tracks of one image share its file: a cue track is known by its span too.
    return entry.hasRange ? entry.path + QLatin1Char('@') + QString::number(entry.startFrame) : entry.path;
}

// Starts one background read per track. The key is stored before the read begins, so the calls
// refresh() makes meanwhile return early and don't start another.
void MprisService::readTagsIfNeeded()
{
    const PlaylistEntry entry = m_player->entryAt(m_player->currentIndex());
    const QString key = trackKey(entry);
    if (entry.path.isEmpty() || key == m_meta.key)
        return;
    // Until the tags are back Metadata names the file; a newer track wins.
    m_meta = TrackMeta{key, {}, {}, {}, 0};
    const int generation = ++m_tagGeneration;
    auto *watcher = new QFutureWatcher<TrackTags>(this);
    connect(watcher, &QFutureWatcher<TrackTags>::finished, this, [this, watcher, generation, key, entry] {
        const TrackTags tags = watcher->result();
        watcher->deleteLater();
        // Another track was announced while this one was being read; its entry in m_meta must not
        // be overwritten.
        if (generation != m_tagGeneration)
            return;
        m_meta = TrackMeta{key, tags.title, tags.artist, tags.album, tags.lengthMs * 1000};
        if (entry.hasRange) {
            // What the cue sheet says of the track wins over the image's tags.
            if (!entry.title.isEmpty())
                m_meta.title = entry.title;
            if (!entry.performer.isEmpty())
                m_meta.artist = entry.performer;
            if (!entry.album.isEmpty())
                m_meta.album = entry.album;
            // The tags give the length of the whole image, so the track's own comes from its
            // frames: 441000 frames at 44100 Hz are 10000000 µs. Multiplying first keeps the
            // fraction of a second.
            m_meta.lengthUs = entry.sampleRate > 0 && entry.frameCount() > 0
                ? entry.frameCount() * 1000000 / entry.sampleRate
                : 0;
        }
        refresh();
    });
    watcher->setFuture(QtConcurrent::run(&TrackTags::read, entry.path));
}

// Shifts the files along by one: with A previous and B current, a new C deletes A, keeps B and
// becomes current. An empty name means no cover. If the new file is the previous one again, it is
// not deleted.
void MprisService::replaceCoverFile(const QString &file)
{
    // The file before stays one change longer: a client that has just read
    // the old URL can still open it.
    if (!m_previousCoverFile.isEmpty() && m_previousCoverFile != file)
        QFile::remove(m_previousCoverFile);
    m_previousCoverFile = m_coverFile;
    m_coverFile = file;
}

void MprisService::watchCover()
{
    const QPixmap shown = m_jacket ? m_jacket->pixmap() : QPixmap();
    // The cache key identifies the pixmap's content cheaply, so unchanged artwork costs one
    // comparison per check; 0 stands for no picture.
    const qint64 key = shown.isNull() ? 0 : shown.cacheKey();
    if (key == m_coverKey)
        return;
    m_coverKey = key;
    // Raised before the empty case too, so that a save still under way for the old picture is
    // discarded when it finishes.
    const int generation = ++m_coverGeneration;
    if (key == 0) {
        replaceCoverFile(QString());
        return;
    }
    // The picture as shown goes to a file of its own name (clients cache by
    // URL), written on the thread pool.
    const QImage image = shown.toImage();
    const QString file = coverDir() + QStringLiteral("/mpris-cover-%1-%2.png")
                                          .arg(QCoreApplication::applicationPid())
                                          .arg(key);
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, generation, file] {
        const bool saved = watcher->result();
        watcher->deleteLater();
        if (generation != m_coverGeneration) {
            // A newer picture took over during the save, so this file was never published and is
            // removed at once.
            QFile::remove(file);
            return;
        }
        // A failed save publishes no cover instead of a URL to a file that isn't there.
        replaceCoverFile(saved ? file : QString());
        refresh();
    });
    watcher->setFuture(QtConcurrent::run([image, file] {
        QDir().mkpath(QFileInfo(file).absolutePath());
        return image.save(file, "PNG");
    }));
}

void MprisService::sendPropertiesChanged(const QString &interface, const QVariantMap &changed)
{
    if (!m_registered || changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The last argument lists properties changed without a value; it stays empty because the new
    // values are always sent along.
    signal << interface << changed << QStringList();
    m_bus.send(signal);
}

// One round of looking and announcing. Tags and cover come first, so that a new track's key is
// already in place when the properties are collected.
void MprisService::refresh()
{
    readTagsIfNeeded();
    watchCover();

    QVariantMap changed;
    const QVariantMap now = playerProperties();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QString print = fingerprint(it.value());
        const auto sent = m_sent.constFind(it.key());
        if (sent != m_sent.cend() && *sent == print)
            continue;
        m_sent.insert(it.key(), print);
        changed.insert(it.key(), it.value());
    }
    // The first round only records: nobody has been told anything yet.
    if (m_published)
        sendPropertiesChanged(kPlayerInterface, changed);
    m_published = true;

    // A position that does not follow the clock was moved: Seeked. While
    // paused the position reached when the pause came (carried on by the
    // clock since the last look) holds.
    const bool running = m_player->isPlaying() && !m_player->isPaused();
    // Where playback should be by now: the last position plus the time since, provided it was
    // running then. Last seen at 10.0 s and 0.2 s ago gives 10.2; a Player at 42 s is a jump, one
    // at 10.4 s is not.
    const double carried = m_lastPosition + (m_wasRunning ? m_sincePosition.elapsed() / 1000.0 : 0.0);
    double pos = 0;
    if (running)
        pos = m_player->position();
    else if (m_player->isPaused())
        pos = carried;
    const bool trackChangedNow = changed.contains(QStringLiteral("Metadata"));
    // A new track also moves the position, but the changed Metadata already tells clients so. Any
    // Metadata change suppresses the signal for that round.
    if (running && !trackChangedNow && std::abs(pos - carried) > kSeekJumpSeconds)
        emit seeked(toMicroseconds(pos));
    // Stored for the next round, and position() answers with it while paused. Because m_wasRunning
    // is then false, the time spent paused isn't added.
    m_lastPosition = pos;
    m_wasRunning = running;
    m_sincePosition.restart();
}
