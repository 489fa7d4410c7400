#include "player/MpvPlayback.h"

#include "player/MpvGaplessChain.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QtConcurrent>

#include <mpv/client.h>

namespace {

// Warms the page cache for the file that comes next; shares nothing.
void prefetchFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QByteArray block(65536, Qt::Uninitialized);
    while (f.read(block.data(), block.size()) > 0) {
    }
}

const mpv_node *mapValue(const mpv_node *node, const char *key)
{
    if (!node || node->format != MPV_FORMAT_NODE_MAP || !node->u.list)
        return nullptr;
    const mpv_node_list *map = node->u.list;
    for (int i = 0; i < map->num; ++i)
        if (qstrcmp(map->keys[i], key) == 0)
            return &map->values[i];
    return nullptr;
}

} // namespace

MpvPlayback::MpvPlayback(ITrackPlanner *planner, QObject *parent)
    : QObject(parent), m_planner(planner), m_chain(std::make_unique<MpvGaplessChain>(*this))
{
    m_prefetchTimer.setInterval(1000);
    connect(&m_prefetchTimer, &QTimer::timeout, this, &MpvPlayback::onPrefetchTick);
    m_stallCheck.setInterval(250);
    connect(&m_stallCheck, &QTimer::timeout, this, &MpvPlayback::checkStall);
}

MpvPlayback::~MpvPlayback()
{
    if (m_eventThread) {
        // mpv_wait_event must not run while the handle is destroyed, so the
        // loop is told to end and joined first.
        m_eventsQuit.store(true);
        if (m_mpv)
            mpv_wakeup(m_mpv);
        m_eventThread->wait();
    }
    m_chain.reset();
    if (m_mpv) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
    }
}

void MpvPlayback::setExtraOptions(const QList<QPair<QByteArray, QByteArray>> &options)
{
    m_extraOptions = options;
}

bool MpvPlayback::create()
{
    m_mpv = mpv_create();
    if (!m_mpv)
        return false;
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
    for (const auto &opt : std::as_const(m_extraOptions))
        mpv_set_option_string(m_mpv, opt.first.constData(), opt.second.constData());
    return true;
}

bool MpvPlayback::initialize()
{
    if (!m_mpv || mpv_initialize(m_mpv) < 0) {
        if (m_mpv)
            mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return false;
    }
    mpv_observe_property(m_mpv, 0, "playlist-pos", MPV_FORMAT_INT64);
    mpv_observe_property(m_mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "demuxer-cache-state", MPV_FORMAT_NODE);
    // Decoder errors tell a file of which no frame decodes from one whose
    // filters are slow to give their first output.
    mpv_request_log_messages(m_mpv, "error");

    m_eventThread = new QThread(this);
    connect(m_eventThread, &QThread::started, m_eventThread, [this] {
        QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
        eventLoop();
        QThread::currentThread()->quit();
    }, Qt::DirectConnection);
    m_eventThread->start(QThread::TimeCriticalPriority);
    return true;
}

// Runs on the event thread: only waits, stores the live bitrate and queues
// work onto the GUI thread. The events of one file come after its start-file
// event, so what it reports is tagged with the entry mpv started last.
void MpvPlayback::eventLoop()
{
    qint64 started = -1;   // the entry of the last start-file event
    qint64 loaded = -1;    // the entry whose file-loaded event came
    int decodeErrors = 0;  // the audio decoder's errors since that start-file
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
                QMetaObject::invokeMethod(this, [this, entry] { onEndOfFile(entry); }, Qt::QueuedConnection);
            } else if (ef && ef->reason == MPV_END_FILE_REASON_ERROR) {
                const qint64 entry = ef->playlist_entry_id;
                const int error = ef->error;
                QMetaObject::invokeMethod(this, [this, entry, error] { onLoadFailed(entry, error); },
                                          Qt::QueuedConnection);
            }
            break;
        }
        case MPV_EVENT_START_FILE: {
            const auto *sf = static_cast<const mpv_event_start_file *>(ev->data);
            const qint64 entry = sf ? sf->playlist_entry_id : -1;
            started = entry;
            decodeErrors = 0;
            QMetaObject::invokeMethod(this, [this, entry] { m_chain->onStartFile(entry); }, Qt::QueuedConnection);
            break;
        }
        case MPV_EVENT_FILE_LOADED:
            loaded = started;
            break;
        case MPV_EVENT_LOG_MESSAGE: {
            const auto *msg = static_cast<const mpv_event_log_message *>(ev->data);
            // The first error of the decoder on the file loaded last: the GUI
            // thread watches whether its playback begins at all.
            if (msg && qstrcmp(msg->prefix, "ad") == 0 && ++decodeErrors == 1 && loaded >= 0 && loaded == started) {
                const qint64 entry = started;
                QMetaObject::invokeMethod(this, [this, entry] { onDecodeErrors(entry); }, Qt::QueuedConnection);
            }
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            QMetaObject::invokeMethod(this, [this] {
                m_startedEntryId = m_entryId;
                if (m_state == State::Playing)
                    emit playbackBegan();
            }, Qt::QueuedConnection);
            break;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *prop = static_cast<const mpv_event_property *>(ev->data);
            if (!prop || qstrcmp(prop->name, "demuxer-cache-state") != 0 || prop->format != MPV_FORMAT_NODE
                || !prop->data)
                break;
            const auto *node = static_cast<const mpv_node *>(prop->data);
            const mpv_node *rate = mapValue(node, "packet-bitrate");
            if (rate && rate->format == MPV_FORMAT_DOUBLE && rate->u.double_ > 0)
                m_liveBitrate.store(int(rate->u.double_ / 1000), std::memory_order_relaxed);
            break;
        }
        default:
            break;
        }
    }
}

void MpvPlayback::onEndOfFile(qint64 entryId)
{
    if (m_chain->takesEnd(entryId))
        return;
    followEnd(m_entryId);
}

void MpvPlayback::followEnd(qint64 entryId)
{
    if (entryId != m_entryId || m_state == State::Idle)
        return;
    if (m_state == State::Paused) {
        // Paused after mpv had already played the file out: the end is kept
        // for resume(), which would otherwise unpause an idle mpv.
        m_endedWhilePaused = entryId;
        return;
    }
    // A track shorter than the output buffer ends right after its boundary
    // was heard: the boundary is reported first.
    if (m_chain->boundaryPending()) {
        QTimer::singleShot(5, this, [this, entryId] { followEnd(entryId); });
        return;
    }
    qDebug().noquote() << "[Player] EOF → next()";
    emit ended();
}

void MpvPlayback::onLoadFailed(qint64 entryId, int error)
{
    // Only the file loaded last: an error of one the listener already left
    // must not skip the one playing now.
    if (m_state == State::Playing)
        m_chain->settle(entryId);
    if (m_state != State::Playing || entryId != m_entryId)
        return;
    if (error == MPV_ERROR_AO_INIT_FAILED) {
        qDebug().noquote() << "[Player] オーディオ出力を開けません: mpv ao" << propertyString("ao")
                           << "/ native output refused or not tried";
        emit outputFailed();
        return;
    }
    // (mpv reports a failed audio output after its playback restart, so that
    // case comes first.) A file that played and broke off later (cut short)
    // ends like any other; one of which nothing could be played is the
    // file's fault, whether or not mpv had begun it.
    if (entryId == m_startedEntryId && error != MPV_ERROR_NOTHING_TO_PLAY) {
        qDebug().noquote() << "[Player] EOF (" + QString::fromUtf8(mpv_error_string(error)) + ") → next()";
        emit ended();
        return;
    }
    emit unplayable(m_plan.track.entry.path, QString::fromUtf8(mpv_error_string(error)));
}

void MpvPlayback::onDecodeErrors(qint64 entryId)
{
    if (entryId != m_entryId || m_startedEntryId == entryId)
        return;
    m_failingEntryId = entryId;
    m_stallCheck.start();
}

void MpvPlayback::checkStall()
{
    // mpv waits for ever once its filters found no audio to configure on: a
    // file whose decoder failed, whose demuxed data the decoder has taken,
    // all of it, and whose playback has not begun, never plays.
    if (m_failingEntryId != m_entryId || m_startedEntryId == m_entryId || m_state == State::Idle) {
        m_stallCheck.stop();
        return;
    }
    if (m_state != State::Playing || !m_mpv)
        return;  // paused: looked at again once it goes on
    mpv_node node;
    if (mpv_get_property(m_mpv, "demuxer-cache-state", MPV_FORMAT_NODE, &node) < 0)
        return;
    const mpv_node *eof = mapValue(&node, "eof");
    const mpv_node *ahead = mapValue(&node, "fw-bytes");
    const bool drained = eof && eof->format == MPV_FORMAT_FLAG && eof->u.flag && ahead
        && ahead->format == MPV_FORMAT_INT64 && ahead->u.int64 == 0;
    mpv_free_node_contents(&node);
    if (!drained)
        return;
    m_stallCheck.stop();
    command({"stop"});
    emit unplayable(m_plan.track.entry.path, QStringLiteral("no audio decoded"));
}

void MpvPlayback::play(const TrackPlan &plan, double startSeconds)
{
    m_plan = plan;
    applyChain(plan);
    // A track chosen while paused is heard: mpv would keep the pause.
    setFlag("pause", false);
    load(plan.track.entry, "replace", startSeconds > 0 ? startSeconds : 0.0);
    m_entryId = currentEntryId();
    m_endedWhilePaused = -1;
    m_chain->loaded(m_entryId, plan);
    m_failingEntryId = -1;
    m_stallCheck.stop();
    m_state = State::Playing;
    m_prefetched = false;
    m_prefetchTimer.start();
    m_chain->plan();
}

void MpvPlayback::stop()
{
    halt();
    command({"playlist-clear"});
}

void MpvPlayback::halt()
{
    m_chain->reset();
    command({"stop"});
    m_state = State::Idle;
    m_endedWhilePaused = -1;
    m_prefetchTimer.stop();
    m_stallCheck.stop();
    m_liveBitrate.store(0);
}

void MpvPlayback::pause()
{
    if (m_state != State::Playing)
        return;
    setFlag("pause", true);
    m_state = State::Paused;
    m_prefetchTimer.stop();
}

bool MpvPlayback::resume()
{
    if (m_state != State::Paused)
        return true;
    m_state = State::Playing;
    setFlag("pause", false);
    m_prefetchTimer.start();
    if (m_endedWhilePaused >= 0 && m_endedWhilePaused == m_entryId) {
        // mpv had played the file out: go on as its end says.
        m_endedWhilePaused = -1;
        QMetaObject::invokeMethod(this, [this, id = m_entryId] { followEnd(id); }, Qt::QueuedConnection);
        return false;
    }
    return true;
}

void MpvPlayback::seek(double seconds)
{
    // The listener acts on the track being heard: a boundary about to be
    // heard is taken now, and the seek goes to the file mpv plays.
    m_chain->followAll();
    const PlaylistEntry &e = m_plan.track.entry;
    const double length = e.spanSeconds();
    const double target = length > 0 ? qBound(0.0, seconds, length) : seconds;
    m_chain->seekedTo(target);
    setDouble("time-pos", e.startSeconds() + target);
}

void MpvPlayback::setVolume(int volume)
{
    setDouble("volume", volume);
}

void MpvPlayback::reloadOutput()
{
    command({"ao-reload"});
}

TrackPlan MpvPlayback::planInForce() const
{
    if (m_state == State::Idle)
        return {};
    return m_chain->boundaryPending() ? m_chain->shownPlan() : m_plan;
}

void MpvPlayback::applyChain(const TrackPlan &plan)
{
    if (!m_mpv)
        return;
    const FilterChain &fc = plan.mpvChain;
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

bool MpvPlayback::chainDiffers(const TrackPlan &plan) const
{
    return !m_hasAppliedChain || !(plan.mpvChain == m_appliedChain);
}

double MpvPlayback::position() const
{
    // Paused, mpv holds the file and its position: the remote status and the
    // window show where playback will go on, not 0.
    if (m_state == State::Idle)
        return 0.0;
    if (m_chain->boundaryPending())
        return m_chain->shownPosition();
    return m_chain->plainPosition();
}

double MpvPlayback::duration() const
{
    if (m_chain->boundaryPending())
        return m_chain->shownDuration();
    if (const double length = m_plan.track.entry.spanSeconds(); length > 0)
        return length;
    if (m_plan.track.entry.hasRange)  // the last track of a file: from its start to the end
        return qMax(0.0, doubleProperty("duration") - m_plan.track.entry.startSeconds());
    return doubleProperty("duration");
}

void MpvPlayback::replan(FollowingChange change)
{
    if (m_state != State::Idle)
        m_chain->replan(change);
}

void MpvPlayback::soundChanged(const TrackPlan &wanted)
{
    m_chain->soundChanged(wanted);
}

void MpvPlayback::settleBoundaries()
{
    m_chain->followAll();
}

void MpvPlayback::onPrefetchTick()
{
    // Warms the page cache for the following file in the last five seconds.
    if (m_state != State::Playing || m_prefetched)
        return;
    const double dur = duration();
    if (dur <= 0 || dur - position() > 5.0)
        return;
    const QueuedTrack next = m_planner->trackAfter(planInForce().track.place);
    if (!next.valid())
        return;
    m_prefetched = true;
    (void)QtConcurrent::run(prefetchFile, next.entry.path);
}

// ---------------------------------------------------------------- libmpv calls

void MpvPlayback::command(std::initializer_list<const char *> args)
{
    if (!m_mpv)
        return;
    QList<const char *> argv(args.begin(), args.end());
    argv.append(nullptr);
    mpv_command(m_mpv, argv.data());
}

void MpvPlayback::load(const PlaylistEntry &entry, const char *flags, double startSeconds)
{
    if (!m_mpv)
        return;
    // A cue track is its span of the file: mpv starts there and, unless the
    // track runs to the file's end, stops at the next track's start.
    QByteArray options;
    const double from = entry.startSeconds() + qMax(0.0, startSeconds);
    if (from > 0)
        options = "start=" + QByteArray::number(from, 'f', 6);
    if (entry.hasRange && !entry.endsWithFile && entry.endFrame != PlaylistEntry::kUnknownEnd) {
        if (!options.isEmpty())
            options += ',';
        options += "end=" + QByteArray::number(entry.startSeconds() + entry.spanSeconds(), 'f', 6);
    }
    // Named arguments: the positional form of loadfile gained an argument
    // before its options in later mpv versions.
    const QByteArray path = entry.path.toUtf8();
    const auto text = [](const char *s) {
        mpv_node n;
        n.format = MPV_FORMAT_STRING;
        n.u.string = const_cast<char *>(s);
        return n;
    };
    mpv_node values[] = {text("loadfile"), text(path.constData()), text(flags), text(options.constData())};
    const char *keys[] = {"name", "url", "flags", "options"};
    mpv_node_list args{options.isEmpty() ? 3 : 4, values, const_cast<char **>(keys)};
    mpv_node cmd;
    cmd.format = MPV_FORMAT_NODE_MAP;
    cmd.u.list = &args;
    mpv_node result;
    if (mpv_command_node(m_mpv, &cmd, &result) >= 0)
        mpv_free_node_contents(&result);
}

qint64 MpvPlayback::currentEntryId() const
{
    // "replace" leaves the new file as the playlist's only entry.
    int64_t id = -1;
    if (m_mpv)
        mpv_get_property(m_mpv, "playlist/0/id", MPV_FORMAT_INT64, &id);
    return id;
}

void MpvPlayback::setDouble(const char *name, double value)
{
    if (m_mpv)
        mpv_set_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayback::setFlag(const char *name, bool value)
{
    if (!m_mpv)
        return;
    int flag = value ? 1 : 0;
    mpv_set_property(m_mpv, name, MPV_FORMAT_FLAG, &flag);
}

double MpvPlayback::doubleProperty(const char *name) const
{
    double value = 0.0;
    if (!m_mpv || mpv_get_property(m_mpv, name, MPV_FORMAT_DOUBLE, &value) < 0)
        return 0.0;
    return value;
}

QString MpvPlayback::propertyString(const char *name) const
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
