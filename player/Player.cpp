#include "player/Player.h"

#include "engine/output/IAudioDeviceWatcher.h"
#include "library/AlbumArt.h"
#include "library/AudioExtensions.h"
#include "library/CuePlaylist.h"
#include "library/FolderScanner.h"
#include "library/TrackTags.h"
#include "player/ExclusiveOutputTasks.h"
#include "player/FilterChain.h"
#include "player/FormatLine.h"
#include "player/MpvPlayback.h"
#include "player/NativePlayback.h"
#include "player/OutputDeviceMonitor.h"
#include "settings/SettingsFile.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

#include <mpv/client.h>

namespace {

QString flag(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

Player::Player(QObject *parent)
    : QObject(parent),
      m_announcer(new TrackAnnouncer(this)),
      m_devices(new OutputDeviceMonitor(this)),
      m_native(std::make_unique<NativePlayback>(static_cast<ITrackPlanner *>(this), &m_levelTap)),
      m_mpv(std::make_unique<MpvPlayback>(static_cast<ITrackPlanner *>(this))),
      m_exclusive(std::make_unique<ExclusiveOutputTasks>(&m_levelMeterPseudo))
{
    // Nobody measures the levels until a level meter says it does.
    m_levelTap.setListening(false);
    m_lastFolderRecords.setMaxThreadCount(1);
    setTagReader({});

    connect(m_announcer, &TrackAnnouncer::announced, this, &Player::onAnnounced);
    connect(m_devices, &OutputDeviceMonitor::defaultChanged, this, &Player::onDefaultDeviceChanged,
            Qt::DirectConnection);
    connect(m_devices, &OutputDeviceMonitor::warningDue, this, &Player::deviceStopMessageRequested,
            Qt::DirectConnection);

    connect(m_native.get(), &NativePlayback::trackHeard, this, &Player::onTrackHeard);
    connect(m_native.get(), &NativePlayback::ended, this, [this] {
        if (m_active && m_engine == TrackPlan::Engine::Native)
            advanceAfterEnd();
    });
    connect(m_native.get(), &NativePlayback::outputLost, this, &Player::onOutputLost);

    connect(m_mpv.get(), &MpvPlayback::trackHeard, this, &Player::onTrackHeard);
    connect(m_mpv.get(), &MpvPlayback::playbackBegan, this, [this] {
        m_failuresInARow = 0;
        if (m_playing)
            emit playbackStarted();
    });
    connect(m_mpv.get(), &MpvPlayback::ended, this, [this] {
        if (m_active && m_engine == TrackPlan::Engine::Mpv)
            advanceAfterEnd();
    });
    connect(m_mpv.get(), &MpvPlayback::unplayable, this, [this](const QString &path, const QString &why) {
        if (m_active && m_engine == TrackPlan::Engine::Mpv)
            onTrackUnplayable(path, why);
    });
    connect(m_mpv.get(), &MpvPlayback::outputFailed, this, [this] {
        if (!m_active || m_engine != TrackPlan::Engine::Mpv)
            return;
        m_announcer->retire();  // a late announcement must not cover the message
        stop();
        emit errorOccurred(QStringLiteral("オーディオ出力を開けません"));
    });
}

Player::~Player()
{
    // The window is half destroyed when its children go; nobody may be called
    // back from here.
    blockSignals(true);
    m_devices->stop();
    stop();
    m_exclusive.reset();  // its tasks use the mpv handle
    m_lastFolderRecords.waitForDone();
    m_native.reset();
    m_mpv.reset();  // joins the event thread, then frees mpv
}

void Player::setTagReader(TagReader reader)
{
    m_tagReader = reader ? std::move(reader) : TagReader(&TrackTags::read);
    m_announcer->setTagReader(m_tagReader);
}

void Player::setExtraMpvOptions(const QList<QPair<QByteArray, QByteArray>> &options)
{
    m_mpv->setExtraOptions(options);
}

bool Player::init()
{
    if (!m_mpv->create()) {
        emit errorOccurred(QStringLiteral("mpv初期化失敗"));
        return false;
    }
    // A 1 ms timer resolution and a realtime process class have no Linux
    // counterpart worth asking for: timers are high-resolution already, and a
    // realtime class for the whole process would starve the rest of the desktop.
    m_devices->start();
    if (!m_mpv->initialize()) {
        emit errorOccurred(QStringLiteral("mpv初期化失敗"));
        return false;
    }
    return true;
}

mpv_handle *Player::mpvHandle() const
{
    return m_mpv->handle();
}

QString Player::mpvPropertyString(const char *name) const
{
    return m_mpv->propertyString(name);
}

// ---------------------------------------------------------------- the plan

SoundPolicy::ModeRule Player::ruleFor(const QueuePlace &place) const
{
    return place.valid() && place.index == m_modeChosenFor ? SoundPolicy::ModeRule::AsChosen
                                                           : SoundPolicy::ModeRule::Automatic;
}

QueuedTrack Player::trackAfter(const QueuePlace &place) const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.trackAt(m_queue.following(place));
}

TrackPlan Player::planFollowing(const QueuedTrack &track, TrackPlan::Engine engine, const SourceFacts &facts) const
{
    return SoundPolicy::plan(m_listener, track, engine, facts, ruleFor(track.place));
}

bool Player::announcementPending() const
{
    return m_announcer->busy();
}

TrackPlan Player::planInForce() const
{
    if (!m_active)
        return {};
    return m_engine == TrackPlan::Engine::Native ? m_native->planInForce() : m_mpv->planInForce();
}

QString Player::modeForSource(int sourceRate) const
{
    return SoundPolicy::modeFor(m_listener, sourceRate, SoundPolicy::ModeRule::Automatic);
}

TrackPlan Player::currentPlanAsChosen() const
{
    const TrackPlan now = planInForce();
    if (now.isValid())
        return SoundPolicy::plan(m_listener, now.track, now.engine, now.source, SoundPolicy::ModeRule::AsChosen);
    QueuedTrack track;
    {
        QMutexLocker locker(&m_playlistMutex);
        track = m_queue.current();
    }
    return SoundPolicy::plan(m_listener, track, TrackPlan::Engine::Mpv, SourceFacts{m_sampleRate, 0, m_bitDepth, 0},
                             SoundPolicy::ModeRule::AsChosen);
}

void Player::putInForce(const TrackPlan &plan)
{
    // The mode the track plays in is the one a change of settings starts
    // from; a mode the listener chose gives way once another track plays.
    m_listener.sound.mode = plan.sound.mode;
    if (plan.track.place.index != m_modeChosenFor)
        m_modeChosenFor = -1;
    m_sampleRate = plan.source.sampleRate;
    m_bitDepth = plan.source.bits;
}

// ---------------------------------------------------------------- playlist

QString Player::lastFolder()
{
    return SettingsFile::readLastFolder(SettingsFile::defaultPath());
}

void Player::setFolder(const QString &folder)
{
    setFolderScanned(folder, CuePlaylist::build(FolderScanner::scanFolder(folder)));
}

void Player::setFolderScanned(const QString &folder, const QList<PlaylistEntry> &entries)
{
    // stop() announces itself; it runs first so that a listener asking the
    // Player for its state sees the stop before the new playlist.
    stop();
    {
        QMutexLocker locker(&m_playlistMutex);
        m_queue.setEntries(entries);
        m_currentFolder = folder;
    }
    m_modeChosenFor = -1;
    // The record syncs the settings file to disk twice: on a thread of its
    // own, one record after another, so that the newest folder is the one
    // that stays.
    const QString path = SettingsFile::defaultPath();
    m_lastFolderRecords.start([folder, path] { SettingsFile::updateLastFolder(folder, path); });
}

QStringList Player::playlist() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.paths();
}

QList<PlaylistEntry> Player::entries() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.entries();
}

PlaylistEntry Player::entryAt(int index) const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.entryAt(index);
}

int Player::playlistCount() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.size();
}

int Player::currentIndex() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.index();
}

QString Player::currentPath() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.entryAt(m_queue.index()).path;
}

QString Player::trackArtworkPath() const
{
    return AlbumArt::trackArtworkPath(currentPath());
}

QString Player::pathAt(int index) const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.entryAt(index).path;
}

QString Player::fileNameAt(int index) const
{
    const QString path = pathAt(index);
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QList<int> Player::shuffleOrder() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.shuffleOrder();
}

int Player::shufflePosition() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.shufflePosition();
}

int Player::repeatMode() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.repeatMode();
}

int Player::shuffleMode() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.shuffleMode();
}

int Player::peekNextIndex(int from) const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_queue.peekNextIndex(from);
}

void Player::setRepeatMode(int mode)
{
    {
        QMutexLocker locker(&m_playlistMutex);
        if (m_queue.repeatMode() == mode)
            return;
        m_queue.setRepeatMode(mode);
    }
    replanFollowing(FollowingChange::Rules);
}

void Player::setShuffleMode(int mode)
{
    if (mode == 2) {
        // Every track of the folders, a cue sheet's tracks included.
        const QList<PlaylistEntry> tracks = CuePlaylist::build(PlayQueue::favouriteFiles(m_favoriteFolders));
        {
            QMutexLocker locker(&m_playlistMutex);
            m_queue.setFavouriteShuffle(tracks);
        }
        m_modeChosenFor = -1;
        replanFollowing(FollowingChange::Playlist);
        return;
    }
    {
        QMutexLocker locker(&m_playlistMutex);
        m_queue.setShuffleMode(mode);
    }
    replanFollowing(FollowingChange::Order);
}

void Player::setFavoriteFolders(const QStringList &folders)
{
    m_favoriteFolders = folders;
}

void Player::replanFollowing(FollowingChange change)
{
    if (!m_active)
        return;
    if (m_engine == TrackPlan::Engine::Native)
        m_native->replan(change);
    else
        m_mpv->replan(change);
}

// ---------------------------------------------------------------- transport

void Player::playIndex(int i)
{
    m_devices->cancelWarning();
    QueuedTrack track;
    {
        QMutexLocker locker(&m_playlistMutex);
        if (m_queue.isEmpty())
            return;
        if (i >= 0)
            m_queue.setIndex(i);
        if (m_queue.index() < 0 || m_queue.index() >= m_queue.size())
            return;
        track = m_queue.current();
    }
    startTrack(track, Announce::Chosen);
}

void Player::startTrack(const QueuedTrack &track, Announce announce, double startSeconds)
{
    stopEngines();
    const QString ext = AudioExtensions::suffixOf(track.entry.path);
    if (!AudioExtensions::playable().contains(ext)) {
        // Nothing starts, and nothing of the track before goes on.
        m_mpv->halt();
        m_playing = false;
        m_paused = false;
        emit errorOccurred(QStringLiteral("非対応フォーマット: %1").arg(ext));
        emit playbackStopped();
        return;
    }
    const SoundPolicy::ModeRule rule = ruleFor(track.place);
    bool onNative = false;
    if (AudioExtensions::lossless().contains(ext)) {
        m_mpv->halt();
        const ListenerSound listener = m_listener;
        onNative = m_native->play(track, [listener, track, rule](const SourceFacts &facts) {
            return SoundPolicy::plan(listener, track, TrackPlan::Engine::Native, facts, rule);
        }, startSeconds);
    }
    m_playing = true;
    m_paused = false;
    if (!onNative) {
        startOnMpv(track, startSeconds, announce);
        return;
    }
    m_failuresInARow = 0;
    m_engine = TrackPlan::Engine::Native;
    m_active = true;
    putInForce(m_native->planInForce());
    emit playbackStarted();  // the native engine has no event of its own for it
    announceTrack(track, announce);
}

void Player::startOnMpv(const QueuedTrack &track, double startSeconds, Announce announce)
{
    // The mode and chain depend on the source's rate, read from its header
    // on the pool before mpv is told anything (a file on a sleeping disk
    // holds a worker, not the window). Nothing of the track before goes on
    // meanwhile.
    m_engine = TrackPlan::Engine::Mpv;
    m_active = true;
    m_mpv->halt();
    // A track chosen while paused is heard: mpv would keep its pause.
    m_mpv->setFlag("pause", false);
    const int start = ++m_mpvStarts;
    auto *watcher = new QFutureWatcher<TrackTags>(this);
    connect(watcher, &QFutureWatcher<TrackTags>::finished, this,
            [this, watcher, start, track, startSeconds, announce] {
                const TrackTags tags = watcher->result();
                watcher->deleteLater();
                if (start != m_mpvStarts || !m_active || m_engine != TrackPlan::Engine::Mpv)
                    return;  // stopped, or another track came first
                SourceFacts facts{tags.sampleRate, tags.channels, tags.bitDepth, tags.lengthMs / 1000.0};
                if (track.entry.hasRange) {
                    // A cue track lasts its span, not the whole image.
                    const double span = track.entry.spanSeconds();
                    facts.seconds = span > 0 ? span : qMax(0.0, facts.seconds - track.entry.startSeconds());
                }
                // The settings as they are now: a change made while the header
                // was read is in the plan.
                const TrackPlan plan =
                    SoundPolicy::plan(m_listener, track, TrackPlan::Engine::Mpv, facts, ruleFor(track.place));
                m_mpv->play(plan, startSeconds);
                m_mpv->setVolume(m_volume);
                if (m_paused)
                    m_mpv->pause();
                putInForce(plan);
                announceTrack(track, announce);
            });
    watcher->setFuture(QtConcurrent::run(m_tagReader, track.entry.path));
}

void Player::announceTrack(const QueuedTrack &track, Announce announce)
{
    m_announcer->announce(track, announce == Announce::Chosen ? TrackAnnouncer::Order::Supersede
                                                              : TrackAnnouncer::Order::InTurn);
}

void Player::stopEngines()
{
    ++m_mpvStarts;  // a header read still under way starts nothing
    m_native->stop();
    m_active = false;
}

void Player::next()
{
    {
        QMutexLocker locker(&m_playlistMutex);
        if (!m_queue.advance())
            return;
    }
    playIndex(-1);
}

void Player::previous()
{
    {
        QMutexLocker locker(&m_playlistMutex);
        if (!m_queue.stepBack())
            return;
    }
    playIndex(-1);
}

void Player::advanceAfterEnd()
{
    QueuedTrack track;
    {
        QMutexLocker locker(&m_playlistMutex);
        if (m_queue.peekNextIndex(m_queue.index()) < 0) {
            locker.unlock();
            qDebug().noquote() << "[Player] 再生リストの終わり → 停止";
            // The tracks heard up to here are still announced.
            stopPlayback(KeepAnnouncements);
            return;
        }
        m_queue.advance();
        track = m_queue.current();
    }
    if (!track.valid())
        return;
    // Played on by itself: whatever is still announced comes first.
    startTrack(track, Announce::InTurn);
}

void Player::onTrackUnplayable(const QString &path, const QString &why)
{
    ++m_failuresInARow;
    qDebug().noquote() << "[Player] 再生できません:" << path << "(" + why + ")";
    emit errorOccurred(QStringLiteral("再生できません: %1").arg(QFileInfo(path).fileName()));
    if (m_failuresInARow >= qMin(10, playlistCount())) {
        qDebug().noquote() << "[Player] 再生できる曲がありません → 停止 (" << m_failuresInARow << "failures in a row)";
        m_failuresInARow = 0;
        stop();
        return;
    }
    advanceAfterEnd();
}

void Player::onOutputLost()
{
    if (!m_active || m_engine != TrackPlan::Engine::Native)
        return;
    stop();
    emit errorOccurred(QStringLiteral("オーディオ出力が失われました"));
}

void Player::onTrackHeard(const TrackPlan &plan, bool announce)
{
    bool samePlaylist = false;
    {
        QMutexLocker locker(&m_playlistMutex);
        samePlaylist = plan.track.place.valid() && m_queue.entryAt(plan.track.place.index) == plan.track.entry;
        if (samePlaylist)
            m_queue.moveTo(plan.track.place);
    }
    putInForce(plan);
    if (announce && samePlaylist)
        m_announcer->announce(plan.track, TrackAnnouncer::Order::InTurn);
}

void Player::onAnnounced(const TrackAnnouncer::Info &info)
{
    m_bitrate = info.bitrate;
    if (!isUsingNewEngine() && info.index == currentIndex()) {
        m_sampleRate = info.sampleRate;
        m_bitDepth = info.bitDepth;
    }
    emit trackChanged(info.index, info.fileName, info.title, info.artist);
}

int Player::trackInfoGeneration() const
{
    return m_announcer->generation();
}

void Player::pause()
{
    if (!m_playing)
        return;
    if (isUsingNewEngine())
        m_native->pause();
    else
        m_mpv->pause();
    m_playing = false;
    m_paused = true;
    emit playbackPaused();
}

void Player::resume()
{
    if (!m_paused) {
        playIndex(-1);
        return;
    }
    if (!m_active) {
        playIndex(-1);
        return;
    }
    m_playing = true;
    m_paused = false;
    if (isUsingNewEngine()) {
        const TrackPlan was = m_native->planInForce();
        const double at = m_native->position();
        if (!m_native->resume()) {
            // The device went away during the pause: the track goes on where
            // it was on whatever plays now (another device, or mpv).
            qDebug().noquote() << "[Player] 再開: 出力デバイスを開き直します:" << was.track.entry.path;
            startTrack(was.track, Announce::InTurn, at);
            return;
        }
    } else {
        if (!m_mpv->resume())
            return;  // mpv had played the file out: its end is followed
        // The sound was changed during the pause (the window shows it
        // already): the track goes on with it, reloaded as on any change.
        if (m_mpv->chainDiffers(currentPlanAsChosen()))
            reloadCurrentTrack();
    }
    emit playbackStarted();
}

void Player::stop()
{
    stopPlayback(RetireAnnouncements);
}

void Player::stopPlayback(Announcements announcements)
{
    stopEngines();
    m_mpv->stop();
    if (announcements == RetireAnnouncements)
        m_announcer->retire();
    m_playing = false;
    m_paused = false;
    emit playbackStopped();
}

void Player::seek(double seconds)
{
    if (!m_active)
        return;
    if (m_engine == TrackPlan::Engine::Mpv) {
        m_mpv->seek(seconds);
        return;
    }
    if (!m_native->seek(seconds)) {
        m_active = false;
        QTimer::singleShot(0, this, [this] { advanceAfterEnd(); });
    }
}

double Player::position() const
{
    if (!m_active)
        return 0.0;
    return m_engine == TrackPlan::Engine::Native ? m_native->position() : m_mpv->position();
}

double Player::duration() const
{
    if (m_active && m_engine == TrackPlan::Engine::Native)
        return m_native->duration();
    return m_mpv->duration();
}

void Player::setVolume(int volume)
{
    m_volume = qBound(0, volume, 100);
    m_mpv->setVolume(m_volume);
}

int Player::liveBitrate() const
{
    return m_mpv->liveBitrate();
}

void Player::reloadCurrentTrack()
{
    if (!m_mpv->handle() || !m_playing || !m_active || m_engine != TrackPlan::Engine::Mpv)
        return;
    if (!m_mpv->planInForce().isValid())
        return;  // its header is still being read: it loads with the settings as they are then
    m_mpv->settleBoundaries();  // the file mpv plays is the one to reload
    const TrackPlan plan = currentPlanAsChosen();
    if (!plan.isValid())
        return;
    const double pos = m_mpv->doubleProperty("time-pos");
    // The place goes with the load (mpv starts the file there): nothing of the
    // track's beginning is heard first, and a load that takes its time (a busy
    // machine, a sleeping network drive) cannot lose it. Within the first
    // second the track starts over.
    m_mpv->play(plan, pos > 1.0 ? pos : 0.0);
    m_mpv->setVolume(m_volume);
    putInForce(plan);
}

void Player::reloadOnNewEngine()
{
    if (!isUsingNewEngine() || !(m_playing || m_paused))
        return;
    const TrackPlan was = m_native->planInForce();
    if (!was.isValid())
        return;
    const bool wasPaused = m_paused;
    const double pos = position();
    const ListenerSound listener = m_listener;
    const QueuedTrack track = was.track;
    if (m_native->play(track, [listener, track](const SourceFacts &facts) {
            return SoundPolicy::plan(listener, track, TrackPlan::Engine::Native, facts,
                                     SoundPolicy::ModeRule::AsChosen);
        }, pos)) {
        putInForce(m_native->planInForce());
        m_playing = true;
        m_paused = false;
        if (wasPaused) {
            m_native->pause();
            m_playing = false;
            m_paused = true;
            emit playbackPaused();
        }
        return;
    }
    // The device will not take the new settings: the track goes on where it
    // was on mpv, which says so itself when it cannot play either.
    qDebug().noquote() << "[Player] native output refused the new settings → mpv:" << track.entry.path;
    m_active = false;
    m_playing = !wasPaused;
    m_paused = wasPaused;
    startOnMpv(track, pos, Announce::InTurn);
    if (wasPaused)
        emit playbackPaused();
}

// ---------------------------------------------------------------- sound settings

void Player::setSourceProperties(int kbps, int hz, int bits)
{
    m_bitrate = kbps;
    m_sampleRate = hz;
    m_bitDepth = bits;
}

int Player::resamplerPrecision()
{
    return FilterChain::resamplerPrecision();
}

int Player::targetOutputRate(int sourceRate) const
{
    return SoundPolicy::nativeOutputRate(m_listener.sound, sourceRate);
}

void Player::applyFilterChain()
{
    const TrackPlan plan = SoundPolicy::plan(m_listener, QueuedTrack{}, TrackPlan::Engine::Mpv,
                                             SourceFacts{m_sampleRate, 0, m_bitDepth, 0},
                                             SoundPolicy::ModeRule::AsChosen);
    m_mpv->applyChain(plan);
}

int Player::outputRateInForce() const
{
    return isUsingNewEngine() ? m_native->outputRate() : 0;
}

bool Player::nativeLoudnessOn() const
{
    return isUsingNewEngine() && m_native->loudnessOn();
}

void Player::reapply(bool chainSwitchOnly)
{
    if (!m_active)
        return;
    const TrackPlan wanted = currentPlanAsChosen();
    if (m_engine == TrackPlan::Engine::Native) {
        m_native->setSwitches(wanted);
        if (chainSwitchOnly)
            return;  // the native processing reads the switch on the fly
        if ((m_playing || m_paused) && wanted.outputDiffersFrom(m_native->planInForce()))
            reloadOnNewEngine();
        return;
    }
    if (m_playing && m_mpv->chainDiffers(wanted))
        reloadCurrentTrack();
    else
        m_mpv->soundChanged(wanted);
}

void Player::setSoundMode(const QString &mode, bool hp1, bool hp2, const QString &effect)
{
    m_listener.sound.mode = mode;
    m_listener.sound.hp1 = hp1;
    m_listener.sound.hp2 = hp2;
    m_listener.sound.effect = effect;
    m_modeChosenFor = currentIndex();
    reapply(false);
}

void Player::setDspOff(bool off)
{
    m_listener.sound.dspOff = off;
    reapply(false);
}

void Player::setChainEnabled(bool on)
{
    m_listener.sound.chainOn = on;
    reapply(true);
}

QString Player::formatText(const QString &modeKey) const
{
    if (!m_mpv->handle())
        return QString();
    QString codec;
    int kbps = 0;
    if (m_playing) {
        // mpv is stopped while the native engine plays and reports nothing;
        // it is not asked then (each question wakes its core thread, and the
        // window asks ten times a second).
        int mpvRate = 0;
        if (!isUsingNewEngine()) {
            codec = m_mpv->propertyString("audio-codec-name").toUpper();
            mpvRate = int(m_mpv->doubleProperty("audio-bitrate") / 1000);
        }
        const int live = liveBitrate();
        kbps = live > 0 ? live : (mpvRate > 0 ? mpvRate : m_bitrate);
    }
    // The native engine's files, and mpv's before it names the codec: the
    // file's type.
    if (codec.isEmpty())
        codec = AudioExtensions::suffixOf(currentPath()).toUpper();
    FormatLine line;
    line.codec = codec;
    line.kbps = kbps;
    line.mode = modeKey.isEmpty() ? m_listener.sound.mode : modeKey;
    line.dspOff = m_listener.sound.dspOff;
    line.sourceRate = m_sampleRate;
    line.sourceBits = m_bitDepth;
    line.deviceRate = modeKey.isEmpty() ? outputRateInForce() : 0;
    return line.text();
}

// ---------------------------------------------------------------- BitPerfect

QFuture<void> Player::startExclusiveOff()
{
    return m_exclusive->switchOff(m_mpv->handle());
}

QFuture<void> Player::startExclusiveOn(int rate)
{
    m_listener.manualRate = rate;
    return m_exclusive->switchOn(m_mpv->handle(), rate);
}

void Player::setLevelMeterPseudoMode(bool on)
{
    m_levelMeterPseudo.store(on);
}

// ---------------------------------------------------------------- output-device changes

void Player::onDeviceCheck(const QString &source)
{
    m_devices->check(source);
}

bool Player::deviceWatcherRunning() const
{
    return m_devices->watcherRunning();
}

QString Player::defaultDeviceId() const
{
    return m_devices->defaultDeviceId();
}

void Player::onDefaultDeviceChanged(const QString &source, const DeviceInfo &info)
{
    OutputDeviceMonitor::log(
        QStringLiteral("[%1] CHANGED -> \"%2\" enumerator=%3 formFactor=%4 kind=%5 | playing=%6 paused=%7 newEngine=%8")
            .arg(source, info.friendlyName, info.enumeratorName)
            .arg(info.formFactor)
            .arg(info.kind)
            .arg(flag(m_playing), flag(m_paused), flag(isUsingNewEngine())));
    if (m_playing || m_paused) {
        stopEngines();
        m_mpv->halt();
        m_announcer->retire();
        m_playing = false;
        m_paused = false;
        emit playbackStopped();
        m_devices->markStoppedByChange();
        OutputDeviceMonitor::log(QStringLiteral("  -> playback stopped"));
    }
    m_mpv->reloadOutput();
}
