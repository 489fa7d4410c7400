/*
 * Bridges remote clients and the player window in both directions. Commands from the server are
 * dispatched to presses of the window's own buttons, to player calls or to window hooks, and most
 * of them end by publishing. The other way, a timer reads widgets and player into one status,
 * compares it with the last one sent and passes on a changed one, after any new cover. Folder work
 * runs as a queued job that returns a second function, which does the sending or the window work.
 * The widgets must exist before attach(), since they are looked up then and kept as pointers.
 */
#include "app/RemoteControl.h"

#include "app/MainWindow.h"
#include "library/FolderScanner.h"
#include "player/Player.h"
#include "remote/RemoteCommandArgs.h"
#include "remote/RemoteCoverEncoder.h"
#include "remote/RemoteFolderBrowser.h"
#include "remote/RemoteServer.h"
#include "remote/RemoteStatus.h"
#include "remote/RemoteWalkQueue.h"
#include "remote/RemoteWebServer.h"
#include "settings/SettingsFile.h"

#include <QDebug>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>

#include <cmath>

namespace {

// The order the status lists the sound modes in.
const char *const kModeOrder[] = {"pure", "hires4", "dsd8", "loudness"};

// Seconds for the status: rounded half away from zero; anything the engine
// reports that is not a sane number of seconds counts as 0.
double wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // The cap keeps the result within the whole numbers a double holds exactly: 12.5 gives 13,
    // while 3e15 gives 1e12.
    return std::round(std::min(seconds, 1e12));
}

// A label the window does not have reads as empty text, so readStatus() needs no null checks of
// its own.
QString textOf(const QLabel *label)
{
    return label ? label->text() : QString();
}

} // namespace

RemoteControl::Controls RemoteControl::Controls::find(QWidget *window)
{
    Controls c;
    // These buttons share one object name, so only the order findChildren() returns them in tells
    // them apart. Inserting another "ctrlBtn" or changing the order in which they are created
    // shifts the assignment; with fewer than five, the remaining pointers stay null.
    const QList<QPushButton *> transport = window->findChildren<QPushButton *>(QStringLiteral("ctrlBtn"));
    QPushButton **order[] = {&c.back, &c.pause, &c.start, &c.stop, &c.skip};
    for (qsizetype i = 0; i < transport.size() && i < 5; ++i)
        *order[i] = transport[i];

    // The leading arrow is the only mark of these two buttons. setRepeat() and setShuffle() keep
    // it in the texts they write, so a later lookup still recognises them.
    for (QPushButton *b : window->findChildren<QPushButton *>(QStringLiteral("toolBtn"))) {
        if (b->text().startsWith(QStringLiteral("↩")))
            c.repeat = b;
        else if (b->text().startsWith(QStringLiteral("⇌")))
            c.shuffle = b;
    }
    // Labels change with the source and CD mode, but each keeps its first word.
    for (QPushButton *b : window->findChildren<QPushButton *>(QStringLiteral("modeBtn"))) {
        // The keys inserted here are the ones clients send with "mode" and readStatus() reports,
        // so a renamed label that no longer matches its prefix drops that mode from both.
        const QString t = b->text();
        if (t.startsWith(QStringLiteral("ピュア")))
            c.modeButtons.insert(QStringLiteral("pure"), b);
        else if (t.startsWith(QStringLiteral("ハイレゾ")))
            c.modeButtons.insert(QStringLiteral("hires4"), b);
        else if (t.startsWith(QStringLiteral("疑似DSD")))
            c.modeButtons.insert(QStringLiteral("dsd8"), b);
        else if (t.startsWith(QStringLiteral("ラウドネス")))
            c.modeButtons.insert(QStringLiteral("loudness"), b);
        else if (t.startsWith(QStringLiteral("HP1")))
            c.hp1 = b;
        else if (t.startsWith(QStringLiteral("HP2")))
            c.hp2 = b;
    }
    // The first slider not named "seekSlider" is taken as the volume, so a further slider in the
    // window could be picked instead if it came earlier in the search order.
    for (QSlider *s : window->findChildren<QSlider *>()) {
        if (s->objectName() != QLatin1String("seekSlider")) {
            c.volume = s;
            break;
        }
    }
    c.title = window->findChild<QLabel *>(QStringLiteral("trackTitle"));
    c.subtitle = window->findChild<QLabel *>(QStringLiteral("trackSub"));
    c.jacket = window->findChild<QLabel *>(QStringLiteral("jacketLabel"));
    c.modeDesc = window->findChild<QLabel *>(QStringLiteral("modeDesc"));
    c.format = window->findChild<QLabel *>(QStringLiteral("infoLabel"));
    c.playlist = window->findChild<QListWidget *>(QStringLiteral("playlist"));
    c.pageStack = window->findChild<QStackedWidget *>(QStringLiteral("pageStack"));
    return c;
}

// Only the pointers in `controls` are copied, so the widgets, the player and the server have to
// outlive this object. The queue and the timer are its children and go with it.
RemoteControl::RemoteControl(Player *player, RemoteServer *server, const Controls &controls,
                             const WindowOps &ops, QObject *parent)
    : QObject(parent), m_player(player), m_server(server), m_controls(controls), m_ops(ops)
{
    m_walks = new RemoteWalkQueue(this);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(kStatusIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, &RemoteControl::publishStatus);
}

RemoteControl::~RemoteControl() = default;

// Starts from the built-in ports and replaces each one only by a usable setting, so one bad entry
// does not affect the other two.
RemoteControl::Ports RemoteControl::configuredPorts(const QString &settingsPath)
{
    Ports ports{RemoteServer::kDefaultTcpPort, RemoteServer::kDefaultDiscoveryPort, RemoteWebServer::kDefaultPort};
    const auto port = [&settingsPath](const char *key, quint16 fallback, int lowest) {
        bool ok = false;
        const int value = SettingsFile::readValue(settingsPath, QStringLiteral("[remote]"),
                                                  QLatin1String(key)).toInt(&ok);
        // toInt() clears `ok` for missing or non-numeric text. "port=0" and "port=70000" both give
        // the fallback, while "web_port=0" passes because its lowest value is 0.
        return ok && value >= lowest && value <= 65535 ? quint16(value) : fallback;
    };
    ports.tcp = port("port", ports.tcp, 1);
    ports.discovery = port("discovery_port", ports.discovery, 1);
    ports.web = port("web_port", ports.web, 0);
    return ports;
}

// A server that cannot listen does not end the set-up: the bridge is still created and connected,
// so callers get a non-null pointer either way. Server, web endpoint and bridge all become
// children of `window`, which is also how webServer() finds the endpoint again.
RemoteControl *RemoteControl::attach(QWidget *window, Player *player, const WindowOps &ops)
{
    const Ports ports = configuredPorts(SettingsFile::defaultPath());
    auto *server = new RemoteServer(ports.tcp, ports.discovery, window);
    if (!server->start())
        qDebug().noquote() << "[Remote] disabled (port busy)";
    if (ports.web != 0)
        (new RemoteWebServer(server, ports.web, window))->start();
    // The lookup reads button labels and child order, so it depends on the window being fully
    // built at this point.
    auto *bridge = new RemoteControl(player, server, Controls::find(window), ops, window);
    bridge->connectServer();
    return bridge;
}

RemoteControl *RemoteControl::attach(MainWindow *window)
{
    // The hooks capture the bare window pointer. They stay within its lifetime because the bridge
    // that holds them is a child of that window.
    WindowOps ops;
    ops.showFolder = [window](const FolderListing &listing) { window->showFolder(listing); };
    ops.resetDisplay = [window] { window->resetDisplay(); };
    ops.switchBitPerfectOff = [window] { window->switchBitPerfectOff(); };
    ops.exitCdMode = [window] { window->exitCdMode(); };
    ops.hp1On = [window] { return window->hp1(); };
    ops.hp2On = [window] { return window->hp2(); };
    ops.cdState = [window] {
        CdState cd;
        cd.active = window->isCdMode();
        cd.playing = window->cdPlaying();
        cd.paused = window->cdPaused();
        cd.index = window->cdIndex();
        cd.trackCount = window->cdTrackCount();
        return cd;
    };
    ops.playCdTrack = [window](int index) { window->playCdTrack(index); };
    RemoteControl *bridge = attach(window, window->player(), ops);
    // The window's own map is authoritative for the mode buttons.
    static const char *const keys[] = {"pure", "hires4", "dsd8", "loudness"};
    for (const char *key : keys) {
        // A button the window knows replaces the one found by its label, or adds a key the search
        // missed; a null result leaves the found button in place.
        if (QPushButton *b = window->modeButton(QLatin1String(key)))
            bridge->m_controls.modeButtons.insert(QLatin1String(key), b);
    }
    return bridge;
}

RemoteWebServer *RemoteControl::webServer(const QWidget *window)
{
    return window->findChild<RemoteWebServer *>(QString(), Qt::FindDirectChildrenOnly);
}

QString RemoteControl::webAddressText(const QWidget *window)
{
    const RemoteWebServer *web = webServer(window);
    const QStringList addresses = web ? web->addresses() : QStringList();
    if (addresses.isEmpty())
        return QString();
    // The text starts with its own line breaks, so a caller can append it to other text without
    // testing whether it is empty.
    return QStringLiteral("\n\nブラウザから操作: ") + addresses.join(QStringLiteral("  "));
}

// Call this once per bridge, and not after attach(), which already does. The connections are not
// unique, so a second call would make one command act twice; a toggle would then undo itself.
void RemoteControl::connectServer()
{
    connect(m_server, &RemoteServer::commandReceived, this, &RemoteControl::onRemoteCommand);
    // The status goes out every 500 ms while someone listens; with nobody
    // connected the timer does not run (a window left open costs nothing).
    // A client that connects gets the whole status at once, whether or not it
    // changed since the last one sent.
    connect(m_server, &RemoteServer::clientConnected, this, [this] {
        // Goes through the server to whoever is connected, so clients already listening receive
        // the repeated status as well.
        resendStatus();
        if (!m_statusTimer->isActive())
            m_statusTimer->start();
    });
    connect(m_server, &RemoteServer::lastClientGone, this, [this] {
        m_statusTimer->stop();
        // With no status remembered, the first publish for the next client has nothing to compare
        // with and is sent.
        m_lastStatus.reset();
    });
    connect(m_server, &RemoteServer::clientGone, m_walks, &RemoteWalkQueue::forget);
    // A client that connected before the signals were wired did not trigger the handler above. The
    // timer is started for it here, and its first tick sends a status because none is remembered
    // yet.
    if (m_server->clientCount() > 0)
        m_statusTimer->start();
}

RemoteControl::CdState RemoteControl::cdState() const
{
    return m_ops.cdState ? m_ops.cdState() : CdState{};
}

// Going through click() runs the window's own handlers just as a local press does. Directly
// connected slots have finished when it returns, so the publish that follows a command reads the
// new state. A null or disabled button is ignored.
void RemoteControl::click(QPushButton *button)
{
    if (button && button->isEnabled())
        button->click();
}

// The map iterates in key order (dsd8, hires4, loudness, pure) and the first checked button wins:
// with hires4 and loudness both checked the answer is "hires4". With none checked it is "dsd8".
QString RemoteControl::currentModeKey() const
{
    for (auto it = m_controls.modeButtons.cbegin(); it != m_controls.modeButtons.cend(); ++it) {
        if (it.value() && it.value()->isChecked())
            return it.key();
    }
    return QStringLiteral("dsd8");
}

RemoteStatus RemoteControl::readStatus() const
{
    RemoteStatus s;
    const CdState cd = cdState();
    if (cd.active) {
        // Paused is tested before playing, here and in the branch below, so a source that reports
        // both is shown as paused.
        s.state = cd.paused ? QStringLiteral("paused") : cd.playing ? QStringLiteral("playing") : QStringLiteral("stopped");
        s.index = cd.index;
        s.total = cd.trackCount;
    } else {
        s.state = m_player->isPaused()    ? QStringLiteral("paused")
                  : m_player->isPlaying() ? QStringLiteral("playing")
                                          : QStringLiteral("stopped");
        s.index = m_player->currentIndex();
        s.total = m_player->playlistCount();
    }
    // In CD mode and when stopped, both times keep the defaults of RemoteStatus. Rounding to whole
    // seconds is what lets publish() skip ticks: positions 12.6 and 13.1 both read 13 and compare
    // equal, and 13.6 reads 14 and is sent.
    if (!cd.active && s.state != QLatin1String("stopped")) {
        s.pos = wholeSeconds(m_player->position());
        s.dur = wholeSeconds(m_player->duration());
    }
    s.title = textOf(m_controls.title);
    s.artist = textOf(m_controls.subtitle);
    s.volume = m_controls.volume ? m_controls.volume->value() : 100;
    s.cd = cd.active;
    const bool hasCover = m_controls.jacket && !m_controls.jacket->pixmap().isNull();
    // The serial is advanced by publishCoverIfChanged(), so that has to run before this read;
    // otherwise the status would carry the previous cover's number. 0 means no cover is shown.
    s.artId = hasCover ? double(m_coverSerial) : 0.0;
    const int repeat = m_player->repeatMode();
    const int shuffle = m_player->shuffleMode();
    s.repeat = repeat == 1 ? QStringLiteral("one") : repeat == 2 ? QStringLiteral("all") : QStringLiteral("none");
    s.shuffle = shuffle == 1 ? QStringLiteral("folder") : shuffle == 2 ? QStringLiteral("favorites") : QStringLiteral("none");
    s.mode = currentModeKey();
    // The map would give the modes in alphabetical order, so the fixed list decides. A mode
    // without a button is left out of the status.
    for (const char *key : kModeOrder) {
        const QPushButton *b = m_controls.modeButtons.value(QLatin1String(key));
        if (b)
            s.modes.append({QLatin1String(key), b->text(), b->isEnabled()});
    }
    // The on state comes from the hook or the player and not from the button, so it is right even
    // when the button is missing; the text is then empty and the entry counts as disabled.
    const auto crossfeed = [](const char *key, const QPushButton *b, bool on) {
        return RemoteStatus::Crossfeed{QLatin1String(key), b ? b->text() : QString(), on, b && b->isEnabled()};
    };
    s.hp[0] = crossfeed("hp1", m_controls.hp1, m_ops.hp1On ? m_ops.hp1On() : m_player->hp1());
    s.hp[1] = crossfeed("hp2", m_controls.hp2, m_ops.hp2On ? m_ops.hp2On() : m_player->hp2());
    s.modeDesc = textOf(m_controls.modeDesc);
    s.format = textOf(m_controls.format);
    return s;
}

// Detects a new cover by the pixmap's cache key, without comparing pixels. Setting another pixmap
// with the same picture therefore counts as a change and is encoded again.
void RemoteControl::publishCoverIfChanged()
{
    const QPixmap shown = m_controls.jacket ? m_controls.jacket->pixmap() : QPixmap();
    // 0 stands for no cover and is also the starting value of m_coverKey, so a window that has not
    // shown a cover yet sends no empty cover message.
    const qint64 key = shown.isNull() ? 0 : shown.cacheKey();
    if (key == m_coverKey)
        return;
    m_coverKey = key;
    if (shown.isNull()) {
        m_server->sendCover(0, QByteArray());
        return;
    }
    const QByteArray jpeg = RemoteCoverEncoder::encode(shown.toImage());
    // The serial only grows, also across a cleared cover: a first cover gets 1, clearing sends 0,
    // the next cover gets 2. A number is thus not reused for a different picture during the life
    // of the bridge.
    ++m_coverSerial;
    m_server->sendCover(m_coverSerial, jpeg);
}

void RemoteControl::publishStatus()
{
    publish(false);
}

void RemoteControl::resendStatus()
{
    publish(true);
}

void RemoteControl::publish(bool evenIfUnchanged)
{
    // Leaving before the cover check keeps m_coverKey untouched while nobody listens, so a cover
    // that changed meanwhile is still noticed at the first publish with a client.
    if (!m_server || m_server->clientCount() == 0)
        return;
    // The cover goes first so that a status naming a new artId never reaches a
    // client before the picture it names.
    publishCoverIfChanged();
    // Read every tick, encoded only when it changed: while music plays that
    // is once a second, when the position moves on.
    RemoteStatus status = readStatus();
    // Only the comparison is skipped for a forced send; the status is still remembered below, so
    // the next tick does not send it a second time.
    if (!evenIfUnchanged && m_lastStatus && *m_lastStatus == status)
        return;
    // Encode before the move below, which leaves `status` without its contents.
    m_server->sendStatus(status.toJson());
    m_lastStatus = std::move(status);
    ++m_statusesSent;
}

void RemoteControl::browse(const QString &path, quint64 client)
{
    // Read here because the job runs on a pool thread and must not touch the player. The folder is
    // the one current when the request came, even if another is opened before the job runs.
    const QString current = m_player->currentFolder();
    m_walks->submit(client, RemoteWalkQueue::Kind::Browse, [this, path, current]() -> RemoteWalkQueue::Finish {
        const QJsonObject message = RemoteFolderBrowser::browse(path, current);
        // The outer function runs on the pool and only builds the message; the returned one runs
        // back on the GUI thread, where the server may be used. `client` selects the queue slot
        // and is not part of the send.
        return [this, message] { m_server->send(message); };
    });
}

void RemoteControl::sendFolderArt(const QString &path, quint64 client)
{
    m_walks->submit(client, RemoteWalkQueue::Kind::FolderArt, [this, path]() -> RemoteWalkQueue::Finish {
        const QJsonObject message = RemoteFolderBrowser::folderArt(path);
        return [this, message] { m_server->send(message); };
    });
}

void RemoteControl::sendTracks()
{
    QJsonArray items;
    // In CD mode the names come from the window's list widget, since the player's entries do not
    // describe the disc. Without that widget the answer is an empty list.
    if (cdState().active) {
        if (m_controls.playlist) {
            for (int i = 0; i < m_controls.playlist->count(); ++i)
                items.append(m_controls.playlist->item(i)->text());
        }
    } else {
        // A cue sheet's tracks by their "NN Title", files by their names.
        for (const PlaylistEntry &e : m_player->entries())
            items.append(e.displayName());
    }
    m_server->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("tracks")}, {QStringLiteral("items"), items}});
}

// Sets the player directly and then brings the button in line with it. setChecked() emits
// toggled() but not clicked(), so handlers tied to a click do not run. An unknown mode means off.
void RemoteControl::setRepeat(const QString &mode)
{
    int repeat = 0;
    QString text = QStringLiteral("↩ Repeat");
    if (mode == QLatin1String("one")) {
        repeat = 1;
        text = QStringLiteral("↩ 1曲");
    } else if (mode == QLatin1String("all")) {
        repeat = 2;
        text = QStringLiteral("↩ 全曲");
    }
    m_player->setRepeatMode(repeat);
    if (m_controls.repeat) {
        m_controls.repeat->setChecked(repeat != 0);
        m_controls.repeat->setText(text);
    }
}

// Only "folder" turns shuffle on; any other word sets the player's mode 0 and unchecks the button.
void RemoteControl::setShuffle(const QString &mode)
{
    const bool folder = mode == QLatin1String("folder");
    m_player->setShuffleMode(folder ? 1 : 0);
    if (m_controls.shuffle) {
        m_controls.shuffle->setChecked(folder);
        m_controls.shuffle->setText(folder ? QStringLiteral("⇌ フォルダ内") : QStringLiteral("⇌ Shuffle"));
    }
}

void RemoteControl::openFolder(const QString &path, const QString &startFile)
{
    if (path.isEmpty())
        return;
    // The walk on the pool reads the whole tree once, so the load that follows
    // on the GUI thread finds it at hand; a folder that hangs (a dead network
    // mount) hangs a pool thread, never the window. The window shows one
    // folder, so one slot serves every client: the newest request wins.
    m_walks->submit(0, RemoteWalkQueue::Kind::OpenFolder, [this, path, startFile]() -> RemoteWalkQueue::Finish {
        // The check touches the file system, so it belongs in the job. An empty function means
        // there is nothing to apply: for a path that is not a folder, playback and display stay as
        // they are.
        if (!FolderScanner::isFolder(path))
            return {};
        const FolderListing listing = FolderListing::read(path);
        return [this, listing, startFile] { openWalkedFolder(listing, startFile); };
    });
}

// The GUI half of openFolder(). CD mode is left first, because while it is active the status and
// track commands read the disc and not the player; playback is stopped before the new list
// replaces the old one.
void RemoteControl::openWalkedFolder(const FolderListing &listing, const QString &startFile)
{
    if (m_ops.exitCdMode)
        m_ops.exitCdMode();
    if (m_ops.resetDisplay)
        m_ops.resetDisplay();
    m_player->stop();
    if (m_ops.switchBitPerfectOff)
        m_ops.switchBitPerfectOff();
    // The folder was read once, on the walk: the window shows that listing.
    if (m_ops.showFolder)
        m_ops.showFolder(listing);
    else
        m_player->setFolderScanned(listing.folder, listing.entries);
    // The showFolder hook must have loaded the player by now, since the count and the index come
    // from its playlist. indexOf() gives -1 for an empty or unlisted file, which qMax turns into
    // 0, the first track; a file in third place gives 2. An empty folder starts nothing.
    if (m_player->playlistCount() > 0)
        m_player->playIndex(qMax(0, int(m_player->playlist().indexOf(startFile))));
    if (m_controls.pageStack)
        m_controls.pageStack->setCurrentIndex(0);
    // onRemoteCommand() returned long before this point without publishing, so the result of
    // opening a folder is announced from here.
    publishStatus();
}

// The first four commands return early because they answer with a message of their own or finish
// later in the queue. The others, unknown ones included, reach the publish at the end, which sends
// nothing if the status is unchanged.
void RemoteControl::onRemoteCommand(const QString &cmd, const QJsonObject &object, quint64 client)
{
    if (cmd == QLatin1String("browse")) {
        browse(RemoteCommandArgs::path(object), client);
        return;
    }
    if (cmd == QLatin1String("tracks")) {
        sendTracks();
        return;
    }
    if (cmd == QLatin1String("folderArt")) {
        sendFolderArt(RemoteCommandArgs::path(object), client);
        return;
    }
    if (cmd == QLatin1String("openFolder")) {
        openFolder(RemoteCommandArgs::path(object),
                   object.value(QStringLiteral("file")).toString());
        return;
    }

    if (cmd == QLatin1String("playIndex")) {
        const int i = RemoteCommandArgs::trackIndex(RemoteCommandArgs::value(object));
        const CdState cd = cdState();
        // Indexes count from 0 and a negative one marks an unusable argument. With 12 tracks, 0 to
        // 11 are accepted and 12 is ignored, against the disc's count in CD mode and the player's
        // otherwise.
        if (i >= 0) {
            if (cd.active) {
                if (i < cd.trackCount && m_ops.playCdTrack)
                    m_ops.playCdTrack(i);
            } else if (i < m_player->playlistCount()) {
                m_player->playIndex(i);
            }
        }
    } else if (cmd == QLatin1String("repeat")) {
        setRepeat(RemoteCommandArgs::mode(object));
    } else if (cmd == QLatin1String("shuffle")) {
        setShuffle(RemoteCommandArgs::mode(object));
    } else if (cmd == QLatin1String("hp")) {
        // Any value other than "hp2", including a missing one, presses the first button.
        click(RemoteCommandArgs::mode(object) == QLatin1String("hp2") ? m_controls.hp2 : m_controls.hp1);
    } else if (cmd == QLatin1String("mode")) {
        // An unknown key yields a null pointer from the map, which click() ignores.
        click(m_controls.modeButtons.value(RemoteCommandArgs::mode(object)));
    } else if (cmd == QLatin1String("play")) {
        click(m_controls.start);
    } else if (cmd == QLatin1String("pause")) {
        const CdState cd = cdState();
        const bool paused = cd.active ? cd.paused : m_player->isPaused();
        // The same button also resumes, as "toggle" relies on, so pressing it while paused would
        // start playback again. The test makes a repeated "pause" harmless.
        if (!paused)
            click(m_controls.pause);
    } else if (cmd == QLatin1String("toggle")) {
        const CdState cd = cdState();
        const bool paused = cd.active ? cd.paused : m_player->isPaused();
        const bool playing = cd.active ? cd.playing : m_player->isPlaying();
        // Pause serves both directions while a track is loaded and running or held; only from the
        // stopped state is start pressed.
        click(paused || playing ? m_controls.pause : m_controls.start);
    } else if (cmd == QLatin1String("stop")) {
        click(m_controls.stop);
    } else if (cmd == QLatin1String("next")) {
        click(m_controls.skip);
    } else if (cmd == QLatin1String("prev")) {
        click(m_controls.back);
    } else if (cmd == QLatin1String("volume")) {
        const int v = RemoteCommandArgs::volume(RemoteCommandArgs::value(object));
        // A negative number marks an unusable argument. setValue() keeps the rest within the
        // slider's range and signals a change as a drag would.
        if (v >= 0 && m_controls.volume)
            m_controls.volume->setValue(v);
    } else if (cmd == QLatin1String("seek")) {
        const double target = RemoteCommandArgs::value(object);
        // Seeking goes to the player alone, so it is ignored in CD mode and when the player is not
        // playing.
        if (!cdState().active && m_player->isPlaying() && RemoteCommandArgs::isSeekTarget(target))
            m_player->seek(target);
    }
    publishStatus();
}
