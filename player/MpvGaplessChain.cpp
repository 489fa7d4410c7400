#include "player/MpvGaplessChain.h"

#include "library/AudioExtensions.h"
#include "player/MpvPlayback.h"

#include <QDebug>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <mpv/client.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <cmath>
#include <ctime>

namespace {

qint64 tickCount()
{
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What decides whether two tracks can share one output stream, read fast
// from the file's header.
SourceFacts readShape(const QString &path)
{
    SourceFacts s;
    const QByteArray native = QFile::encodeName(path);
    TagLib::FileRef f(native.constData(), true, TagLib::AudioProperties::Fast);
    if (!f.isNull() && f.audioProperties()) {
        s.sampleRate = f.audioProperties()->sampleRate();
        s.channels = f.audioProperties()->channels();
        s.seconds = f.audioProperties()->lengthInMilliseconds() / 1000.0;
    }
    return s;
}

} // namespace

MpvGaplessChain::MpvGaplessChain(MpvPlayback &mpv) : m_mpv(mpv)
{
    m_boundaryTimer.setSingleShot(true);
    connect(&m_boundaryTimer, &QTimer::timeout, this, &MpvGaplessChain::checkBoundary);
}

void MpvGaplessChain::loaded(qint64 entryId, const TrackPlan &plan)
{
    reset();
    m_decoding = Entry{entryId, plan, 0.0};
    m_lastShownPosition = 0;
}

void MpvGaplessChain::reset()
{
    ++m_generation;
    m_boundaryTimer.stop();
    m_decoding = {};
    m_shown = {};
    m_appended.clear();
    m_pending.clear();
    m_decodingEnded = false;
    m_planning = false;
    m_endLeftToMpv = false;
}

void MpvGaplessChain::setDecodingDuration(double seconds)
{
    if (m_pending.isEmpty() && seconds > 0)
        m_decoding.duration = seconds;
}

void MpvGaplessChain::plan()
{
    if (!m_mpv.handle() || !m_mpv.isActive())
        return;
    setDecodingDuration(m_mpv.doubleProperty("duration"));
    if (!m_decoding.valid() || m_planning || m_appended.size() >= kMaxAppended)
        return;
    const int generation = ++m_generation;
    const Entry &from = m_appended.isEmpty() ? m_decoding : m_appended.last();
    const QueuedTrack next = m_mpv.m_planner->trackAfter(from.plan.track.place);
    if (!next.valid())
        return;
    const QString ext = AudioExtensions::suffixOf(next.entry.path);
    // Lossless files are offered to the native engine first, which only a
    // reload at the boundary can do; but the next track of the image mpv
    // plays now (the native engine has already declined that file) follows
    // on mpv's open output.
    const bool sameImage = next.entry.hasRange && next.entry.path == from.plan.track.entry.path;
    if (!AudioExtensions::playable().contains(ext) || (AudioExtensions::lossless().contains(ext) && !sameImage))
        return;
    m_plannedUnder = m_mpv.m_plan;
    m_planning = true;
    auto *watcher = new QFutureWatcher<SourceFacts>(this);
    connect(watcher, &QFutureWatcher<SourceFacts>::finished, this, [this, watcher, generation, next] {
        const SourceFacts facts = watcher->result();
        watcher->deleteLater();
        if (m_generation != generation)
            return;
        m_planning = false;
        const qsizetype before = m_appended.size();
        append(next, facts);
        if (m_appended.size() > before)
            plan();  // and the one after it
    });
    watcher->setFuture(QtConcurrent::run([entry = next.entry] {
        SourceFacts facts = readShape(entry.path);
        if (entry.hasRange) {
            const double span = entry.spanSeconds();
            facts.seconds = span > 0 ? span : qMax(0.0, facts.seconds - entry.startSeconds());
        }
        return facts;
    }));
}

void MpvGaplessChain::append(const QueuedTrack &next, const SourceFacts &facts)
{
    if (!m_mpv.handle() || !m_mpv.isActive() || m_appended.size() >= kMaxAppended)
        return;
    const TrackPlan &before = m_appended.isEmpty() ? m_decoding.plan : m_appended.last().plan;
    const TrackPlan plan = m_mpv.m_planner->planFollowing(next, TrackPlan::Engine::Mpv, facts);
    const bool sameChain = m_mpv.m_hasAppliedChain && plan.mpvChain == m_mpv.m_appliedChain;
    if (!plan.followsGaplesslyAfter(before) || !sameChain) {
        qDebug() << "[Gapless] t=" << tickCount() << "MPV RELOAD AT END: nextIndex=" << next.place.index
                 << "rate=" << before.source.sampleRate << "nextRate=" << facts.sampleRate
                 << "channels=" << before.source.channels << "nextChannels=" << facts.channels
                 << "sameChain=" << sameChain;
        return;
    }
    // "append-play": should mpv have finished the file before it (and gone
    // idle) just now, it starts this one at once instead of waiting forever.
    m_mpv.load(next.entry, "append-play", 0.0);
    int64_t count = 0;
    mpv_get_property(m_mpv.handle(), "playlist-count", MPV_FORMAT_INT64, &count);
    int64_t id = -1;
    if (count > 0) {
        const QByteArray key = "playlist/" + QByteArray::number(qint64(count - 1)) + "/id";
        mpv_get_property(m_mpv.handle(), key.constData(), MPV_FORMAT_INT64, &id);
    }
    if (id < 0 || id == m_decoding.id)
        return;
    // mpv may not have told the decoding file's length yet; the window shows
    // it until the appended one is heard.
    if (m_appended.isEmpty() && m_decoding.duration <= 0)
        m_decoding.duration = before.source.seconds;
    m_appended.append(Entry{id, plan, facts.seconds});
    qDebug() << "[Gapless] t=" << tickCount() << "MPV APPENDED: index=" << next.place.index << "entry=" << id
             << "path=" << next.entry.path;
}

bool MpvGaplessChain::dropAppended()
{
    if (m_appended.isEmpty())
        return true;
    const Entry was = m_appended.first();
    // Clears all but the file playing now, in one step of mpv's core: if mpv
    // has already moved on to the appended file, that one stays.
    m_mpv.command({"playlist-clear"});
    int64_t count = 0, survivor = -1;
    mpv_get_property(m_mpv.handle(), "playlist-count", MPV_FORMAT_INT64, &count);
    if (count > 0)
        mpv_get_property(m_mpv.handle(), "playlist/0/id", MPV_FORMAT_INT64, &survivor);
    for (qsizetype k = 0; k < m_appended.size(); ++k) {
        if (m_appended.at(k).id != survivor)
            continue;
        qDebug() << "[Gapless] t=" << tickCount() << "MPV KEEP: already begun, entry=" << survivor;
        m_appended = m_appended.mid(0, k + 1);
        return false;  // the START_FILE events on their way follow them
    }
    qDebug() << "[Gapless] t=" << tickCount() << "MPV DROP: index=" << was.plan.track.place.index
             << "entry=" << was.id << "count=" << m_appended.size();
    m_appended.clear();
    if (count == 0 && m_endLeftToMpv) {
        // The decoding file had already ended, counting on the dropped entry.
        m_endLeftToMpv = false;
        const qint64 id = m_decoding.id;
        QMetaObject::invokeMethod(&m_mpv, [this, id] { m_mpv.followEnd(id); }, Qt::QueuedConnection);
    }
    return true;
}

void MpvGaplessChain::replan(FollowingChange change)
{
    if (!m_decoding.valid())
        return;
    ++m_generation;
    m_planning = false;
    if (!dropAppended())
        return;  // committed: the new rules apply after it
    if (change == FollowingChange::Playlist) {
        m_decoding.plan.track.place = {};  // the decoding file belongs to no playlist now
        return;
    }
    if (change == FollowingChange::Order)
        m_decoding.plan.track.place.shufflePos = -1;  // goes on from the order's current place
    plan();
}

void MpvGaplessChain::soundChanged(const TrackPlan &wanted)
{
    if (m_appended.isEmpty())
        return;
    // The tracks that follow take the automatic mode, whatever the listener
    // chose for this one, unless a rate picked by hand holds every mode.
    SoundSettings then = m_plannedUnder.sound;
    SoundSettings now = wanted.sound;
    if (!wanted.manualBitPerfect)
        then.mode = now.mode;
    const bool same = then == now && m_plannedUnder.manualBitPerfect == wanted.manualBitPerfect
        && m_plannedUnder.manualRate == wanted.manualRate;
    if (!same)
        replan(FollowingChange::Rules);
}

void MpvGaplessChain::onStartFile(qint64 entryId)
{
    if (m_appended.isEmpty() || entryId != m_appended.first().id)
        return;
    if (m_pending.isEmpty()) {
        m_shownDuration = m_decoding.duration;
        m_shown = m_decoding;
    }
    m_pending.append(m_appended.takeFirst());
    m_decoding = m_pending.last();
    m_decodingEnded = false;
    m_endLeftToMpv = false;
    m_mpv.m_entryId = entryId;
    m_mpv.m_plan = m_decoding.plan;
    qDebug() << "[Gapless] t=" << tickCount() << "MPV START: index=" << m_decoding.plan.track.place.index
             << "entry=" << entryId;
    checkBoundary();
    plan();
}

void MpvGaplessChain::checkBoundary()
{
    if (m_pending.isEmpty() || !m_mpv.handle())
        return;
    double pts = 0;
    const bool known = mpv_get_property(m_mpv.handle(), "audio-pts", MPV_FORMAT_DOUBLE, &pts) >= 0;
    pts -= m_pending.last().plan.track.entry.startSeconds();  // a cue track counts from its start
    // All but the newest pending file began before it, so they are heard by
    // the time it is; the newest when its position reaches zero.
    if (m_pending.size() > 1 || m_decodingEnded || (known && pts >= 0)) {
        // The track before is announced first, so that every track is shown
        // in turn when boundaries come close together.
        if (m_mpv.m_planner->announcementPending()) {
            m_boundaryTimer.start(5);
            return;
        }
        followBoundary(true);
        if (!m_pending.isEmpty())
            m_boundaryTimer.start(5);
        return;
    }
    // Until the old file's last audio has left the buffer; paused, the
    // position stands still and is looked at twice a second.
    double speed = m_mpv.doubleProperty("speed");
    if (speed <= 0)
        speed = 1.0;
    const int ms = known ? qBound(5, int(std::ceil(-pts * 1000.0 / speed)), 500) : 20;
    m_boundaryTimer.start(ms);
}

void MpvGaplessChain::followBoundary(bool announce)
{
    m_boundaryTimer.stop();
    if (m_pending.isEmpty())
        return;
    const Entry e = m_pending.takeFirst();
    m_shown = e;
    m_shownDuration = e.duration;
    qDebug() << "[Gapless] t=" << tickCount() << "MPV BOUNDARY HEARD: index=" << e.plan.track.place.index
             << "entry=" << e.id;
    emit m_mpv.trackHeard(e.plan, announce);
}

bool MpvGaplessChain::takesEnd(qint64 entryId)
{
    // The end of a file the listener has already left.
    if (m_decoding.valid() && entryId != m_decoding.id)
        return true;
    if (!m_appended.isEmpty()) {
        m_endLeftToMpv = true;  // mpv goes on to the appended file by itself
        return true;
    }
    if (!m_pending.isEmpty()) {
        // Heard by now, however briefly: reported in turn, then the end is
        // followed (MpvPlayback waits for the boundary).
        m_decodingEnded = true;
        checkBoundary();
    }
    return false;
}

void MpvGaplessChain::settle(qint64 entryId)
{
    if (!m_appended.isEmpty() && m_appended.first().id == entryId)
        onStartFile(entryId);  // failed before mpv said it began
    if (!m_pending.isEmpty() && m_pending.last().id == entryId) {
        while (m_pending.size() > 1)
            followBoundary(true);
        followBoundary(false);  // the failure is said for it instead
    }
}

void MpvGaplessChain::followAll()
{
    while (!m_pending.isEmpty())
        followBoundary(m_pending.size() == 1);
}

double MpvGaplessChain::shownPosition() const
{
    // The new file's position is negative by what the old one still has to
    // play. Until the new file has a position of its own (mpv may still report
    // the old file's for a moment) the last one stands.
    double pts = 0;
    if (!m_mpv.handle() || mpv_get_property(m_mpv.handle(), "audio-pts", MPV_FORMAT_DOUBLE, &pts) < 0)
        return m_lastShownPosition;
    pts -= m_decoding.plan.track.entry.startSeconds();
    if (pts >= 0)
        return m_lastShownPosition;
    // Once mpv has decoded a file to its end its own position may already
    // stand at the end: the shown track then waits there for its last audio.
    const double shown = qBound(m_lastShownPosition, m_shownDuration + pts, qMax(m_lastShownPosition, m_shownDuration));
    m_lastShownPosition = shown;
    return shown;
}

double MpvGaplessChain::plainPosition() const
{
    // Positions count from the track's start: a cue track's from its span.
    const double start = m_decoding.plan.track.entry.startSeconds();
    // Just after a boundary mpv's coarser "time-pos" can still be a few
    // milliseconds short of the file's start.
    double pos = qMax(0.0, m_mpv.doubleProperty("time-pos") - start);
    // With a file lined up, "time-pos" jumps to the end of the decoded audio
    // once mpv has read the file to its end, while the output still holds a
    // fraction of a second of it; "audio-pts" counts what has been heard.
    double pts = 0;
    if (!m_appended.isEmpty() && m_mpv.handle()
        && mpv_get_property(m_mpv.handle(), "audio-pts", MPV_FORMAT_DOUBLE, &pts) >= 0)
        pos = qMax(0.0, pts - start);
    // mpv may already have begun the appended file, and have no position
    // for it yet, before its start event reaches this thread: the track heard
    // does not go back.
    if (!m_appended.isEmpty() && pos < m_lastShownPosition - 0.05)
        return m_lastShownPosition;
    m_lastShownPosition = pos;
    return pos;
}

void MpvGaplessChain::seekedTo(double seconds)
{
    m_lastShownPosition = qMax(0.0, seconds);
}
