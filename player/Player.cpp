#include "player/Player.h"

#include "library/AlbumArt.h"
#include "library/AudioExtensions.h"
#include "library/FolderScanner.h"
#include "player/FilterChain.h"
#include "settings/SettingsFile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <mpv/client.h>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>

#include <random>

namespace {

QString toQString(const TagLib::String &s)
{
    return QString::fromUtf8(s.toCString(true));
}

} // namespace

Player::Player(QObject *parent) : QObject(parent)
{
    // Nobody measures the levels until a level meter says it does.
    m_levelTap.setListening(false);
}

Player::~Player()
{
    // The window is half destroyed when its children go; nobody may be called
    // back from here.
    blockSignals(true);
    stopDeviceWatch();
    stop();
    for (QFuture<void> &f : m_bitPerfectTasks)
        f.waitForFinished();
    if (m_eventThread) {
        // mpv_wait_event must not run while the handle is destroyed, so the
        // loop is told to end and joined first.
        m_eventsQuit.store(true);
        if (m_mpv)
            mpv_wakeup(m_mpv);
        m_eventThread->wait();
    }
    m_newEngine.reset();
    if (m_mpv) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
    }
}

void Player::setExtraMpvOptions(const QList<QPair<QByteArray, QByteArray>> &options)
{
    m_extraMpvOptions = options;
}

bool Player::init()
{
    m_mpv = mpv_create();
    if (!m_mpv) {
        emit errorOccurred(QStringLiteral("mpv初期化失敗"));
        return false;
    }
    static const char *const kOptions[][2] = {
        {"config", "no"},
        {"no-resume-playback", "yes"},
        {"video", "no"},
        {"really-quiet", "yes"},
        {"cache", "yes"},
        {"demuxer-max-bytes", "512MiB"},
        {"demuxer-readahead-secs", "300"},
        {"audio-buffer", "0.1"},
        {"audio-device-buffer", "0.02"},
        {"demuxer", "lavf"},
        // Consecutive files of one format share the open output; a file in
        // another format reopens it at its own rate ("yes" would resample it
        // to the first file's rate instead).
        {"gapless-audio", "weak"},
        {"prefetch-playlist", "yes"},
    };
    for (const auto &opt : kOptions)
        mpv_set_option_string(m_mpv, opt[0], opt[1]);
    for (const auto &opt : std::as_const(m_extraMpvOptions))
        mpv_set_option_string(m_mpv, opt.first.constData(), opt.second.constData());

    // A 1 ms timer resolution and a realtime process class have no Linux
    // counterpart worth asking for: timers are high-resolution already, and a
    // realtime class for the whole process would starve the rest of the desktop.

    m_preArmTimer = new QTimer(this);
    m_preArmTimer->setInterval(1000);
    connect(m_preArmTimer, &QTimer::timeout, this, &Player::onPreArmTick);
    // The position tick is set anew after each run, to when it next has
    // something to do (see onPositionTick).
    m_tickTimer = new QTimer(this);
    m_tickTimer->setSingleShot(true);
    connect(m_tickTimer, &QTimer::timeout, this, &Player::onPositionTick);
    // Both ticks run while something plays (keepTicking) and stop themselves
    // once nothing does: a stopped player wakes nobody.
    createNewEngine();
    startDeviceWatch();

    if (mpv_initialize(m_mpv) < 0) {
        emit errorOccurred(QStringLiteral("mpv初期化失敗"));
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return false;
    }
    mpv_observe_property(m_mpv, 0, "playlist-pos", MPV_FORMAT_INT64);
    mpv_observe_property(m_mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "demuxer-cache-state", MPV_FORMAT_NODE);

    m_eventThread = new QThread(this);
    connect(m_eventThread, &QThread::started, m_eventThread, [this] {
        QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
        eventLoop();
        QThread::currentThread()->quit();
    }, Qt::DirectConnection);
    m_eventThread->start(QThread::TimeCriticalPriority);
    return true;
}

// Runs on the event thread: only waits, stores the live bitrate and queues work
// onto the GUI thread. Never touches the playlist.
void Player::eventLoop()
{
    while (!m_eventsQuit.load()) {
        mpv_event *ev = mpv_wait_event(m_mpv, -1);  // the destructor wakes it
        if (!ev || ev->event_id == MPV_EVENT_NONE)
            continue;
        switch (ev->event_id) {
        case MPV_EVENT_SHUTDOWN:
            return;
        case MPV_EVENT_END_FILE: {
            const auto *ef = static_cast<const mpv_event_end_file *>(ev->data);
            if (ef && ef->reason == MPV_END_FILE_REASON_EOF) {
                const qint64 entry = ef->playlist_entry_id;
                QMetaObject::invokeMethod(this, [this, entry] { onMpvEndOfFile(entry); }, Qt::QueuedConnection);
            } else if (ef && ef->reason == MPV_END_FILE_REASON_ERROR) {
                const qint64 entry = ef->playlist_entry_id;
                const int error = ef->error;
                QMetaObject::invokeMethod(this, [this, entry, error] { onMpvLoadFailed(entry, error); },
                                          Qt::QueuedConnection);
            }
            break;
        }
        case MPV_EVENT_START_FILE: {
            const auto *sf = static_cast<const mpv_event_start_file *>(ev->data);
            const qint64 entry = sf ? sf->playlist_entry_id : -1;
            QMetaObject::invokeMethod(this, [this, entry] { onMpvStartFile(entry); }, Qt::QueuedConnection);
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            QMetaObject::invokeMethod(this, [this] {
                m_failuresInARow = 0;
                m_mpvStartedEntryId = m_mpvEntryId;
            }, Qt::QueuedConnection);
            emit playbackStarted();
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *prop = static_cast<const mpv_event_property *>(ev->data);
            if (!prop || qstrcmp(prop->name, "demuxer-cache-state") != 0
                || prop->format != MPV_FORMAT_NODE || !prop->data)
                break;
            const auto *node = static_cast<const mpv_node *>(prop->data);
            if (node->format != MPV_FORMAT_NODE_MAP || !node->u.list)
                break;
            const mpv_node_list *map = node->u.list;
            for (int i = 0; i < map->num; ++i) {
                if (qstrcmp(map->keys[i], "packet-bitrate") != 0)
                    continue;
                const mpv_node &v = map->values[i];
                if (v.format == MPV_FORMAT_DOUBLE && v.u.double_ > 0)
                    m_liveBitrate.store(int(v.u.double_ / 1000), std::memory_order_relaxed);
            }
            break;
        }
        default:
            break;
        }
    }
}

void Player::onMpvEndOfFile(qint64 entryId)
{
    if (mpvChainTakesEnd(entryId))
        return;
    advanceAfterAnnouncement(m_mpvEntryId);
}

void Player::advanceAfterAnnouncement(qint64 entryId)
{
    // A track shorter than the output buffer ends right after its boundary
    // was heard: its announcement comes first, so that none is overtaken.
    if (entryId != m_mpvEntryId || m_usingNewEngine)
        return;
    if (!m_playing) {
        // Paused after mpv had already played the file out: the end is kept
        // for resume(), which would otherwise unpause an idle mpv.
        if (m_paused)
            m_mpvEndedWhilePaused = entryId;
        return;
    }
    if (announcementPending() || mpvBoundaryPending()) {
        QTimer::singleShot(5, this, [this, entryId] { advanceAfterAnnouncement(entryId); });
        return;
    }
    qDebug().noquote() << "[Player] EOF → next()";
    advanceAfterEnd();
}

void Player::advanceAfterEnd()
{
    if (peekNextIndex(currentIndex()) < 0) {
        qDebug().noquote() << "[Player] 再生リストの終わり → 停止";
        stop();
        return;
    }
    next();
}

void Player::onMpvLoadFailed(qint64 entryId, int error)
{
    // Only the file loaded last: an error of one the listener already left
    // must not skip the one playing now.
    if (!m_usingNewEngine && m_playing)
        settleMpvEntry(entryId);
    if (m_usingNewEngine || !m_playing || entryId != m_mpvEntryId)
        return;
    if (error == MPV_ERROR_AO_INIT_FAILED) {
        qDebug().noquote() << "[Player] オーディオ出力を開けません: mpv ao" << mpvPropertyString("ao")
                           << "/ native output refused or not tried";
        ++m_trackInfoGeneration;  // a late announcement must not cover the message
        stop();
        emit errorOccurred(QStringLiteral("オーディオ出力を開けません"));
        return;
    }
    // (mpv reports a failed audio output after its playback restart, so that
    // case comes first.)
    if (entryId == m_mpvStartedEntryId) {
        // It played, and broke off later (a cut-short file): an end like any other.
        qDebug().noquote() << "[Player] EOF (" + QString::fromUtf8(mpv_error_string(error)) + ") → next()";
        advanceAfterEnd();
        return;
    }
    onTrackUnplayable(currentPath(), QString::fromUtf8(mpv_error_string(error)));
}

void Player::onTrackUnplayable(const QString &path, const QString &why)
{
    ++m_failuresInARow;
    qDebug().noquote() << "[Player] 再生できません:" << path << "(" + why + ")";
    emit errorOccurred(QStringLiteral("再生できません: %1").arg(QFileInfo(path).fileName()));
    if (m_failuresInARow >= qMin(10, int(playlistCount()))) {
        qDebug().noquote() << "[Player] 再生できる曲がありません → 停止 (" << m_failuresInARow << "failures in a row)";
        m_failuresInARow = 0;
        stop();
        return;
    }
    advanceAfterEnd();
}

// ---------------------------------------------------------------- playlist

QString Player::lastFolder()
{
    return SettingsFile::readLastFolder(SettingsFile::defaultPath());
}

void Player::setFolder(const QString &folder)
{
    // stop() announces itself; it runs before the lock so that a listener
    // asking the Player for its state cannot deadlock on the playlist mutex.
    stop();
    const QStringList files = FolderScanner::scanFolder(folder);
    {
        QMutexLocker locker(&m_playlistMutex);
        m_playlist = files;
        m_index = 0;
        m_currentFolder = folder;
    }
    SettingsFile::updateLastFolder(folder, SettingsFile::defaultPath());
}

QStringList Player::playlist() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_playlist;
}

int Player::playlistCount() const
{
    QMutexLocker locker(&m_playlistMutex);
    return int(m_playlist.size());
}

int Player::currentIndex() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_index;
}

QString Player::currentPath() const
{
    QMutexLocker locker(&m_playlistMutex);
    return (m_index >= 0 && m_index < m_playlist.size()) ? m_playlist.at(m_index) : QString();
}

QString Player::trackArtworkPath() const
{
    return AlbumArt::trackArtworkPath(currentPath());
}

QString Player::pathAt(int index) const
{
    QMutexLocker locker(&m_playlistMutex);
    return (index >= 0 && index < m_playlist.size()) ? m_playlist.at(index) : QString();
}

QString Player::fileNameAt(int index) const
{
    const QString path = pathAt(index);
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QList<int> Player::shuffleOrder() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_shuffleOrder;
}

int Player::shufflePosition() const
{
    QMutexLocker locker(&m_playlistMutex);
    return m_shufflePos;
}

void Player::playIndex(int i)
{
    QMutexLocker locker(&m_playlistMutex);
    m_stoppedByDeviceChange = false;
    if (m_playlist.isEmpty())
        return;
    if (i >= 0)
        m_index = i;
    if (m_index < 0 || m_index >= m_playlist.size())
        return;
    const QString path = m_playlist.at(m_index);
    const int index = m_index;
    clearPreArm();
    stopNewEngine();

    const QString ext = AudioExtensions::suffixOf(path);
    if (!AudioExtensions::playable().contains(ext)) {
        locker.unlock();
        emit errorOccurred(QStringLiteral("非対応フォーマット: %1").arg(ext));
        return;
    }

    bool onNewEngine = false;
    if (AudioExtensions::lossless().contains(ext)) {
        mpvCommand({"stop"});
        onNewEngine = tryPlayViaNewEngine(path);
    }
    if (onNewEngine) {
        m_failuresInARow = 0;
        m_usingNewEngine = true;
        m_playing = true;
        keepTicking();
        m_paused = false;
        m_newEngineIndex = index;
        resetMpvChain();
        afterNewEngineStart();
    } else {
        m_usingNewEngine = false;
        applyFilterChain();
        // A track chosen while paused is heard: mpv would keep the pause.
        mpvSetFlag("pause", false);
        mpvLoadReplacing(path.toUtf8(), 0.0);
        m_mpvEntryId = mpvCurrentEntryId();
        mpvChainLoaded(index, path);
        m_playing = true;
        keepTicking();
        m_paused = false;
        mpvSetDouble("volume", m_volume);
    }
    locker.unlock();
    if (onNewEngine)
        emit playbackStarted();  // the native engine has no event of its own for it
    startTrackInfo(path, index);
}

void Player::startTrackInfo(const QString &path, int index)
{
    const int generation = ++m_trackInfoGeneration;
    m_announcingGeneration = generation;
    m_announceClock.restart();
    auto *watcher = new QFutureWatcher<TrackInfo>(this);
    connect(watcher, &QFutureWatcher<TrackInfo>::finished, this, [this, watcher] {
        const TrackInfo info = watcher->result();
        if (m_announcingGeneration == info.generation)
            m_announcingGeneration = 0;
        onTrackInfoReady(info);
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(&Player::readTrackInfo, path, index, generation));
}

bool Player::announcementPending() const
{
    // A tag read that hangs (a dead network mount) holds back a second at most.
    return m_announcingGeneration != 0 && m_announcingGeneration == m_trackInfoGeneration
        && m_announceClock.isValid() && m_announceClock.elapsed() < 1000;
}

void Player::next()
{
    {
        QMutexLocker locker(&m_playlistMutex);
        if (m_repeatMode == 1) {
            // the same entry again
        } else if (m_shuffleMode != 0 && !m_shuffleOrder.isEmpty()) {
            ++m_shufflePos;
            if (m_shufflePos >= m_shuffleOrder.size()) {
                if (m_repeatMode != 2)
                    return;
                m_shufflePos = 0;
            }
            m_index = m_shuffleOrder.at(m_shufflePos);
        } else if (m_index + 1 < m_playlist.size()) {
            ++m_index;
        } else if (m_repeatMode == 2) {
            m_index = 0;
        } else {
            return;
        }
    }
    playIndex(-1);
}

void Player::previous()
{
    {
        QMutexLocker locker(&m_playlistMutex);
        if (m_shuffleMode != 0 && !m_shuffleOrder.isEmpty()) {
            if (m_shufflePos < 1)
                return;
            --m_shufflePos;
            m_index = m_shuffleOrder.at(m_shufflePos);
        } else {
            if (m_index <= 0)
                return;
            --m_index;
        }
    }
    playIndex(-1);
}

int Player::peekNextIndex(int from) const
{
    QMutexLocker locker(&m_playlistMutex);
    return peekNextIndexLocked(from);
}

int Player::peekNextIndexLocked(int from) const
{
    if (m_playlist.isEmpty())
        return -1;
    if (m_repeatMode == 1)
        return from;
    if (m_shuffleMode != 0 && !m_shuffleOrder.isEmpty()) {
        int p = m_shufflePos + 1;
        if (p >= m_shuffleOrder.size()) {
            if (m_repeatMode != 2)
                return -1;
            p = 0;
        }
        return m_shuffleOrder.at(p);
    }
    if (from + 1 < m_playlist.size())
        return from + 1;
    return m_repeatMode == 2 ? 0 : -1;
}

void Player::setRepeatMode(int mode)
{
    if (m_repeatMode == mode)
        return;
    m_repeatMode = mode;
    replanNewEngine(false);
    replanMpvChain(false);
}

QList<int> Player::shuffled(int count)
{
    QList<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::random_device rd;
    std::mt19937 gen(rd());
    // Fisher–Yates, drawn from the top down.
    for (int i = count - 1; i > 0; --i) {
        std::uniform_int_distribution<int> pick(0, i);
        std::swap(order[i], order[pick(gen)]);
    }
    return order;
}

void Player::setShuffleMode(int mode)
{
    m_shuffleMode = quint8(mode);
    if (mode == 2) {
        // Files directly in each favourite folder and in its immediate
        // subfolders; the extension filters carry the dot so that a name that
        // merely ends in letters like "mp3" is not taken for audio.
        QStringList files;
        const QStringList filters = AudioExtensions::nameFilters();
        for (const QString &folder : std::as_const(m_favoriteFolders)) {
            QDir dir(folder);
            if (folder.isEmpty() || !dir.exists())
                continue;
            for (const QFileInfo &fi : dir.entryInfoList(filters, QDir::Files))
                files << fi.absoluteFilePath();
            for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QDir subDir(dir.absoluteFilePath(sub));
                for (const QFileInfo &fi : subDir.entryInfoList(filters, QDir::Files))
                    files << fi.absoluteFilePath();
            }
        }
        const QList<int> perm = shuffled(int(files.size()));
        QStringList list;
        list.reserve(files.size());
        for (int k : perm)
            list << files.at(k);
        QList<int> order(list.size());
        for (int k = 0; k < order.size(); ++k)
            order[k] = k;
        QMutexLocker locker(&m_playlistMutex);
        m_playlist = list;
        m_index = 0;
        m_shuffleOrder = order;
        m_shufflePos = 0;
        locker.unlock();
        replanNewEngine(true);
        replanMpvChain(true);
        return;
    }
    {
        QMutexLocker locker(&m_playlistMutex);
        m_shufflePos = 0;
        m_shuffleOrder = mode == 1 ? shuffled(int(m_playlist.size())) : QList<int>();
    }
    replanNewEngine(true);
    replanMpvChain(true);
}

void Player::setFavoriteFolders(const QStringList &folders)
{
    m_favoriteFolders = folders;
}

// ---------------------------------------------------------------- transport

void Player::pause()
{
    if (!m_playing)
        return;
    if (m_usingNewEngine)
        pauseNewEngine();
    else
        mpvSetFlag("pause", true);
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
    m_playing = true;
    m_paused = false;
    if (m_usingNewEngine) {
        resumeNewEngine();
    } else {
        mpvSetFlag("pause", false);
        if (m_mpvEndedWhilePaused >= 0 && m_mpvEndedWhilePaused == m_mpvEntryId) {
            // mpv had played the file out: go on as its end says.
            m_mpvEndedWhilePaused = -1;
            advanceAfterAnnouncement(m_mpvEntryId);
            return;
        }
        // The sound was changed during the pause (the window shows it
        // already): the track goes on with it, reloaded as on any change.
        if (mpvWouldChange())
            reloadCurrentTrack();
    }
    keepTicking();
    emit playbackStarted();
}

void Player::stop()
{
    stopNewEngine();
    m_usingNewEngine = false;
    resetMpvChain();
    mpvCommand({"stop"});
    mpvCommand({"playlist-clear"});
    m_playing = false;
    m_paused = false;
    m_liveBitrate.store(0);
    emit playbackStopped();
}

void Player::seek(double seconds)
{
    if (m_usingNewEngine) {
        seekNewEngine(seconds);
        return;
    }
    // The listener acts on the track being heard: a boundary about to be
    // heard is taken now, and the seek goes to the file mpv plays.
    followAllMpvBoundaries();
    mpvSeekedTo(seconds);
    mpvSetDouble("time-pos", seconds);
}

double Player::position() const
{
    if (m_usingNewEngine)
        return newEnginePosition();
    // Paused, mpv holds the file and its position: the remote status and the
    // window show where playback will go on, not 0.
    if (!m_playing && !m_paused)
        return 0.0;
    if (mpvBoundaryPending())
        return mpvShownPosition();
    return mpvPlainPosition();
}

double Player::duration() const
{
    if (m_usingNewEngine)
        return newEngineDuration();
    if (mpvBoundaryPending())
        return mpvShownDuration();
    return mpvGetDouble("duration");
}

void Player::setVolume(int volume)
{
    m_volume = qBound(0, volume, 100);
    mpvSetDouble("volume", m_volume);
}

void Player::reloadCurrentTrack()
{
    if (!m_mpv || !m_playing || m_usingNewEngine)
        return;
    followAllMpvBoundaries();  // the file mpv plays is the one to reload
    const QString path = currentPath();
    if (path.isEmpty())
        return;
    const double pos = mpvGetDouble("time-pos");
    mpvCommand({"stop"});
    m_playing = false;
    applyFilterChain();
    // The place goes with the load (mpv starts the file there): nothing of the
    // track's beginning is heard first, and a load that takes its time (a busy
    // machine, a sleeping network drive) cannot lose it. Within the first
    // second the track starts over.
    mpvLoadReplacing(path.toUtf8(), pos > 1.0 ? pos : 0.0);
    m_mpvEntryId = mpvCurrentEntryId();
    mpvChainLoaded(currentIndex(), path);
    m_playing = true;
    keepTicking();
    mpvSetDouble("volume", m_volume);
    planMpvChain();
}

// ---------------------------------------------------------------- track info

Player::TrackInfo Player::readTrackInfo(const QString &path, int index, int generation)
{
    TrackInfo info;
    info.index = index;
    info.path = path;
    info.generation = generation;
    const QString ext = AudioExtensions::suffixOf(path);
    const QByteArray native = QFile::encodeName(path);
    auto take = [&](const TagLib::Tag *t, const TagLib::AudioProperties *p) {
        if (t) {
            info.title = toQString(t->title());
            info.artist = toQString(t->artist());
        }
        if (p) {
            info.bitrate = p->bitrate();
            info.sampleRate = p->sampleRate();
        }
    };
    if (ext == QLatin1String("flac")) {
        TagLib::FLAC::File f(native.constData());
        if (f.isValid()) {
            take(f.tag(), f.audioProperties());
            if (f.audioProperties())
                info.bitDepth = f.audioProperties()->bitsPerSample();
        }
    } else if (ext == QLatin1String("mp3")) {
        TagLib::MPEG::File f(native.constData());
        if (f.isValid())
            take(f.tag(), f.audioProperties());
    } else if (ext == QLatin1String("m4a") || ext == QLatin1String("mp4")
               || ext == QLatin1String("aac")) {
        TagLib::MP4::File f(native.constData());
        if (f.isValid()) {
            take(f.tag(), f.audioProperties());
            if (f.audioProperties())
                info.bitDepth = f.audioProperties()->bitsPerSample();
        }
    } else if (ext == QLatin1String("wav") || ext == QLatin1String("aiff")
               || ext == QLatin1String("wv")) {
        TagLib::FileRef f(native.constData());
        if (!f.isNull())
            take(f.tag(), f.audioProperties());
    }
    if (info.title.isEmpty())
        info.title = QFileInfo(path).completeBaseName();
    return info;
}

void Player::onTrackInfoReady(const TrackInfo &info)
{
    if (info.generation != m_trackInfoGeneration) {
        qDebug() << "[Player] trackChanged discarded (stale):" << info.generation;
        return;
    }
    m_bitrate = info.bitrate;
    if (!m_usingNewEngine) {
        m_sampleRate = info.sampleRate;
        m_bitDepth = info.bitDepth;
    }
    emit trackChanged(info.index, QFileInfo(info.path).fileName(), info.title, info.artist);
    // What follows on mpv is planned once the window has chosen this track's mode.
    if (!m_usingNewEngine)
        planMpvChain();
}

void Player::setSourceProperties(int kbps, int hz, int bits)
{
    m_bitrate = kbps;
    m_sampleRate = hz;
    m_bitDepth = bits;
}

QString Player::formatText(const QString &modeKey) const
{
    if (!m_mpv)
        return QString();
    QString codec;
    int kbps = 0;
    if (m_playing) {
        // mpv is stopped while the native engine plays and reports nothing;
        // it is not asked then (each question wakes its core thread, and the
        // window asks ten times a second).
        int mpvRate = 0;
        if (!m_usingNewEngine) {
            codec = mpvPropertyString("audio-codec-name").toUpper();
            mpvRate = int(mpvGetDouble("audio-bitrate") / 1000);
        }
        const int live = liveBitrate();
        kbps = live > 0 ? live : (mpvRate > 0 ? mpvRate : m_bitrate);
    } else {
        const QString path = currentPath();
        if (!path.isEmpty())
            codec = AudioExtensions::suffixOf(path).toUpper();
    }
    const QString mode = modeKey.isEmpty() ? m_sound.mode : modeKey;
    const int r = m_sampleRate;
    const int b = m_bitDepth;
    double khz = -1;
    int bits = 24;
    const int native = modeKey.isEmpty() ? outputRateInForce() : 0;
    if (native > 0) {
        // The native engine: what its device really gets.
        khz = native / 1000.0;
        if (native == r && (mode == QLatin1String("pure") || m_sound.dspOff) && b >= 1)
            bits = b;
    } else if (r >= 1) {
        if (mode == QLatin1String("dsd8")) {
            khz = 352.8;
        } else if ((mode == QLatin1String("hires4") || mode == QLatin1String("loudness"))
                   && r <= 48000) {
            khz = 176.4;
        } else {
            khz = r / 1000.0;
            if (mode == QLatin1String("pure") && r <= 48000 && b >= 1)
                bits = b;
        }
    }
    QString text = codec + QStringLiteral(" | %1 kbps").arg(kbps);
    if (khz >= 0)
        text += QStringLiteral(" | %1 kHz").arg(khz, 0, 'f', 1);
    text += QStringLiteral(" / %1bit").arg(bits);
    return text;
}

// ---------------------------------------------------------------- sound settings

void Player::keepTicking()
{
    // Before init (tests drive the playlist alone) there are no timers yet.
    // A new start may bring a boundary near: the next tick comes soon.
    tickSoon();
    if (m_preArmTimer && !m_preArmTimer->isActive())
        m_preArmTimer->start();
}

int Player::resamplerPrecision()
{
    return FilterChain::resamplerPrecision();
}

int Player::targetOutputRate(int sourceRate) const
{
    return FilterChain::targetOutputRate(m_sound, sourceRate);
}

void Player::applyFilterChain()
{
    if (!m_mpv)
        return;
    const FilterChain fc = FilterChain::build(m_sound, m_sampleRate, resamplerPrecision(),
                                              m_manualBitPerfect, m_manualRate);
    if (!fc.sampleRate.isEmpty())
        mpv_set_property_string(m_mpv, "audio-samplerate", fc.sampleRate.toUtf8().constData());
    // Older libmpv knows no "s24"; a 32-bit container carries 24-bit samples
    // exactly, so that is the next best request.
    if (mpv_set_property_string(m_mpv, "audio-format", fc.format.toUtf8().constData()) < 0
        && fc.format == QLatin1String("s24"))
        mpv_set_property_string(m_mpv, "audio-format", "s32");
    mpv_set_property_string(m_mpv, "af", fc.af.toUtf8().constData());
    m_appliedChain = fc;
    m_hasAppliedChain = true;
}

bool Player::mpvWouldChange() const
{
    if (!m_hasAppliedChain)
        return true;
    const FilterChain fc = FilterChain::build(m_sound, m_sampleRate, resamplerPrecision(),
                                              m_manualBitPerfect, m_manualRate);
    return !(fc == m_appliedChain);
}

void Player::reapply(bool chainSwitchOnly)
{
    if (m_usingNewEngine) {
        refreshNewEngineFlags();
        if (chainSwitchOnly)
            return;  // the native processing reads the switch on the fly
        if ((m_playing || m_paused) && newEngineWouldChange())
            reloadOnNewEngine();
        return;
    }
    if (m_playing && mpvWouldChange())
        reloadCurrentTrack();
    else
        soundChangedWithoutReload();
}

void Player::setSoundMode(const QString &mode, bool hp1, bool hp2, const QString &effect)
{
    m_sound.mode = mode;
    m_sound.hp1 = hp1;
    m_sound.hp2 = hp2;
    m_sound.effect = effect;
    reapply(false);
}

void Player::setDspOff(bool off)
{
    m_sound.dspOff = off;
    reapply(false);
}

void Player::setChainEnabled(bool on)
{
    m_sound.chainOn = on;
    reapply(true);
}

void Player::reloadOnNewEngine()
{
    if (!m_usingNewEngine || !(m_playing || m_paused))
        return;
    const QString path = currentPath();
    if (path.isEmpty())
        return;
    const bool wasPaused = m_paused;
    const double pos = position();
    if (tryPlayViaNewEngine(path)) {
        m_usingNewEngine = true;
        m_playing = true;
        keepTicking();
        m_paused = false;
        m_newEngineIndex = currentIndex();
        clearPreArm();
        if (pos > 0.1)
            seekNewEngine(qBound(0.0, pos, newEngineDuration()));
        if (wasPaused) {
            pauseNewEngine();
            m_playing = false;
            m_paused = true;
            emit playbackPaused();
        }
        return;
    }
    stopNewEngine();
    m_usingNewEngine = false;
    m_playing = false;
    m_paused = false;
    emit playbackStopped();
}

// ---------------------------------------------------------------- BitPerfect

QFuture<void> Player::startExclusiveOff()
{
    mpv_handle *h = m_mpv;
    QFuture<void> f = QtConcurrent::run([this, h] {
        if (h)
            mpv_set_property_string(h, "audio-exclusive", "no");
        setLevelMeterPseudoMode(false);
    });
    rememberTask(f);
    return f;
}

QFuture<void> Player::startExclusiveOn(int rate)
{
    m_manualRate = rate;
    mpv_handle *h = m_mpv;
    QFuture<void> f = QtConcurrent::run([this, h, rate] {
        if (h)
            mpv_set_property_string(h, "audio-exclusive", "yes");
        setLevelMeterPseudoMode(true);
        if (h)
            mpv_set_property_string(h, "audio-samplerate", QByteArray::number(rate).constData());
    });
    rememberTask(f);
    return f;
}

void Player::rememberTask(const QFuture<void> &f)
{
    // The tasks use the mpv handle, so the destructor waits for them.
    m_bitPerfectTasks.removeIf([](const QFuture<void> &t) { return t.isFinished(); });
    m_bitPerfectTasks.append(f);
}

void Player::setLevelMeterPseudoMode(bool on)
{
    m_levelMeterPseudo.store(on);
}

// ---------------------------------------------------------------- mpv helpers

void Player::mpvCommand(std::initializer_list<const char *> args)
{
    if (!m_mpv)
        return;
    QList<const char *> argv(args.begin(), args.end());
    argv.append(nullptr);
    mpv_command(m_mpv, argv.data());
}

void Player::mpvLoadReplacing(const QByteArray &path, double startSeconds)
{
    if (!m_mpv)
        return;
    // Named arguments: the positional form of loadfile gained an argument
    // before its options in later mpv versions.
    const QByteArray options = "start=" + QByteArray::number(startSeconds, 'f', 6);
    const auto text = [](const char *s) {
        mpv_node n;
        n.format = MPV_FORMAT_STRING;
        n.u.string = const_cast<char *>(s);
        return n;
    };
    mpv_node values[] = {text("loadfile"), text(path.constData()), text("replace"), text(options.constData())};
    const char *keys[] = {"name", "url", "flags", "options"};
    mpv_node_list args{startSeconds > 0 ? 4 : 3, values, const_cast<char **>(keys)};
    mpv_node command;
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &args;
    mpv_node result;
    if (mpv_command_node(m_mpv, &command, &result) >= 0)
        mpv_free_node_contents(&result);
}

void Player::mpvSetDouble(const char *name, double value)
{
    if (m_mpv)
        mpv_set_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value);
}

void Player::mpvSetFlag(const char *name, bool value)
{
    if (!m_mpv)
        return;
    int flag = value ? 1 : 0;
    mpv_set_property(m_mpv, name, MPV_FORMAT_FLAG, &flag);
}

qint64 Player::mpvCurrentEntryId() const
{
    // "replace" leaves the new file as the playlist's only entry.
    int64_t id = -1;
    if (m_mpv)
        mpv_get_property(m_mpv, "playlist/0/id", MPV_FORMAT_INT64, &id);
    return id;
}

double Player::mpvGetDouble(const char *name) const
{
    double value = 0.0;
    if (!m_mpv || mpv_get_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value) < 0)
        return 0.0;
    return value;
}

QString Player::mpvPropertyString(const char *name) const
{
    if (!m_mpv)
        return QString();
    char *s = mpv_get_property_string(m_mpv, name);
    if (!s)
        return QString();
    const QString out = QString::fromUtf8(s);
    mpv_free(s);
    return out;
}
