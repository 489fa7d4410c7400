// The Player's gapless chain on the mpv engine. While a track plays on mpv,
// the track that next would choose is appended to mpv's own playlist when it
// can follow without any change to what the output gets (same filter chain,
// output rate, format and channel count, the per-track automatic mode choice
// included). mpv then joins the two decoders with its audio output kept open.
// Anything else is left to the end of file, where next reloads as before.
//
// mpv begins the appended file as soon as the previous one is decoded, while
// the previous one's last fraction of a second still waits in the output
// buffer; the new file's "audio-pts" is negative until then. The Player moves
// its index, and announces the track, when that position reaches zero: the
// window and the remote follow what is heard, not what is decoded.
//
// Everything here runs on the GUI thread. The tag reads that decide whether a
// track may follow run on the global thread pool and share nothing.
#include "player/Player.h"

#include "library/AudioExtensions.h"
#include "library/NowPlayingText.h"

#include <QDebug>
#include <QFile>
#include <QFutureWatcher>
#include <QTimer>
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

// What decides whether two tracks can share one output stream.
struct StreamShape {
    int rate = 0;      // Hz, 0 unknown
    int channels = 0;
    double seconds = 0;  // length from the tags, for the display only
};

StreamShape readShape(const QString &path)
{
    StreamShape s;
    const QByteArray native = QFile::encodeName(path);
    TagLib::FileRef f(native.constData(), true, TagLib::AudioProperties::Fast);
    if (!f.isNull() && f.audioProperties()) {
        s.rate = f.audioProperties()->sampleRate();
        s.channels = f.audioProperties()->channels();
        s.seconds = f.audioProperties()->lengthInMilliseconds() / 1000.0;
    }
    return s;
}

} // namespace

struct Player::MpvChain {
    // One entry of mpv's playlist, known by mpv's entry id, with the playlist
    // index and shuffle position it stands for.
    struct Entry {
        qint64 id = -1;
        int index = -1;
        int shufflePos = -1;
        QString path;
        double duration = 0;   // seconds; from mpv once it plays, else from the tags
        bool valid() const { return id >= 0; }
    };
    // Entries appended ahead at most: enough that a run of short tracks (or an
    // output faster than real time) never finds mpv's playlist empty.
    static constexpr int kMaxAppended = 3;
    Entry decoding;            // the file mpv is on now
    QList<Entry> appended;     // waiting behind it in mpv's playlist, in order
    // Begun by mpv, not heard yet: the window still shows the one before the
    // first. More than one only when files shorter than the output buffer
    // follow each other (or the output runs faster than real time).
    QList<Entry> pending;
    bool decodingEnded = false; // mpv finished the last pending file: all of it is heard by now
    bool planning = false;     // a plan's tag reads are under way
    double shownDuration = 0;  // length of the track shown while a boundary is pending
    // The last position reported: while mpv opens the next file it has no
    // position at all for a moment.
    double lastShownPosition = 0;
    bool endLeftToMpv = false;     // the decoding file ended with an entry appended
    int generation = 0;            // a plan under way is void once this moves on
    // The settings a plan was made under: a change of them re-plans.
    SoundSettings plannedSound;
    bool plannedManual = false;
    int plannedManualRate = 0;
    QTimer boundaryTimer;          // single shot: look again for the audible boundary

    bool shuffling(const Player &p) const { return p.m_shuffleMode != 0 && !p.m_shuffleOrder.isEmpty(); }

    // The entry after `from` in play order, as next would go; index -1 for
    // none. Caller holds the playlist mutex.
    Entry following(const Player &p, const Entry &from) const
    {
        if (p.m_playlist.isEmpty() || from.index < 0)
            return {};
        Entry e;
        if (p.m_repeatMode == 1) {
            e.index = from.index;
            e.shufflePos = from.shufflePos;
        } else if (shuffling(p)) {
            int pos = (from.shufflePos >= 0 ? from.shufflePos : p.m_shufflePos) + 1;
            if (pos >= p.m_shuffleOrder.size()) {
                if (p.m_repeatMode != 2)
                    return {};
                pos = 0;
            }
            e.index = p.m_shuffleOrder.at(pos);
            e.shufflePos = pos;
        } else if (from.index + 1 < p.m_playlist.size()) {
            e.index = from.index + 1;
        } else if (p.m_repeatMode == 2) {
            e.index = 0;
        } else {
            return {};
        }
        if (e.index < 0 || e.index >= p.m_playlist.size())
            return {};
        e.path = p.m_playlist.at(e.index);
        return e;
    }

    // Appends `next` behind the decoding file when its stream is the one in
    // force (same rate and channels, and the chain the window will choose for
    // it is the chain mpv runs now); otherwise its boundary stays a reload.
    void append(Player &p, Entry next, StreamShape now, StreamShape then);
};

void Player::MpvChain::append(Player &p, Entry next, StreamShape now, StreamShape then)
{
    const int rate = now.rate, channels = now.channels, nextRate = then.rate, nextChannels = then.channels;
    MpvChain &c = *this;
    if (!p.m_mpv || p.m_usingNewEngine || !(p.m_playing || p.m_paused) || c.appended.size() >= kMaxAppended)
        return;
    // The window chooses the mode again for every announced track unless a
    // rate was picked by hand: the chain the next track will get is the one
    // for that choice.
    SoundSettings predicted = p.m_sound;
    if (!p.m_manualBitPerfect)
        predicted.mode = NowPlayingText::autoModeFor(nextRate);
    const FilterChain nextChain =
        FilterChain::build(predicted, nextRate, Player::resamplerPrecision(), p.m_manualBitPerfect, p.m_manualRate);
    const bool sameStream = rate > 0 && rate == nextRate && channels == nextChannels;
    if (!sameStream || !p.m_hasAppliedChain || !(nextChain == p.m_appliedChain)) {
        qDebug() << "[Gapless] t=" << tickCount() << "MPV RELOAD AT END: nextIndex=" << next.index
                 << "rate=" << rate << "nextRate=" << nextRate << "channels=" << channels
                 << "nextChannels=" << nextChannels << "sameChain=" << (p.m_hasAppliedChain && nextChain == p.m_appliedChain);
        return;
    }
    const QByteArray utf8 = next.path.toUtf8();
    // "append-play": should mpv have finished the file before it (and gone
    // idle) just now, it starts this one at once instead of waiting forever.
    p.mpvCommand({"loadfile", utf8.constData(), "append-play"});
    int64_t count = 0;
    mpv_get_property(p.m_mpv, "playlist-count", MPV_FORMAT_INT64, &count);
    int64_t id = -1;
    if (count > 0) {
        const QByteArray key = "playlist/" + QByteArray::number(qint64(count - 1)) + "/id";
        mpv_get_property(p.m_mpv, key.constData(), MPV_FORMAT_INT64, &id);
    }
    if (id < 0 || id == c.decoding.id)
        return;
    next.id = id;
    next.duration = then.seconds;
    // mpv may not have told the decoding file's length yet; the window shows
    // it until the appended one is heard.
    if (c.appended.isEmpty() && c.decoding.duration <= 0)
        c.decoding.duration = now.seconds;
    c.appended.append(next);
    qDebug() << "[Gapless] t=" << tickCount() << "MPV APPENDED: index=" << next.index << "entry=" << id
             << "path=" << next.path;
}

void Player::MpvChainDeleter::operator()(MpvChain *c) const
{
    delete c;
}

Player::MpvChain &Player::mpvChain()
{
    if (!m_mpvChain) {
        m_mpvChain.reset(new MpvChain);
        m_mpvChain->boundaryTimer.setSingleShot(true);
        connect(&m_mpvChain->boundaryTimer, &QTimer::timeout, this, &Player::checkMpvBoundary);
    }
    return *m_mpvChain;
}

void Player::mpvChainLoaded(int index, const QString &path)
{
    MpvChain &c = mpvChain();
    ++c.generation;
    c.boundaryTimer.stop();
    c.appended.clear();
    c.pending.clear();
    c.decodingEnded = false;
    c.planning = false;
    c.endLeftToMpv = false;
    const bool shuffling = c.shuffling(*this);
    c.decoding = MpvChain::Entry{m_mpvEntryId, index, shuffling ? m_shufflePos : -1, path, 0.0};
    c.lastShownPosition = 0;
}

void Player::resetMpvChain()
{
    if (!m_mpvChain)
        return;
    MpvChain &c = *m_mpvChain;
    ++c.generation;
    c.boundaryTimer.stop();
    c.decoding = {};
    c.appended.clear();
    c.pending.clear();
    c.decodingEnded = false;
    c.planning = false;
    c.endLeftToMpv = false;
}

void Player::planMpvChain()
{
    if (!m_mpv || !m_mpvChain || m_usingNewEngine || !(m_playing || m_paused))
        return;
    MpvChain &c = *m_mpvChain;
    if (c.pending.isEmpty() && mpvGetDouble("duration") > 0)
        c.decoding.duration = mpvGetDouble("duration");
    if (!c.decoding.valid() || c.planning || c.appended.size() >= MpvChain::kMaxAppended)
        return;
    const int generation = ++c.generation;
    const MpvChain::Entry from = c.appended.isEmpty() ? c.decoding : c.appended.last();
    MpvChain::Entry next;
    {
        QMutexLocker locker(&m_playlistMutex);
        next = c.following(*this, from);
    }
    if (next.index < 0)
        return;
    const QString ext = AudioExtensions::suffixOf(next.path);
    // Lossless files are offered to the native engine first, which only a
    // reload at the boundary can do.
    if (!AudioExtensions::playable().contains(ext) || AudioExtensions::lossless().contains(ext))
        return;
    c.plannedSound = m_sound;
    c.plannedManual = m_manualBitPerfect;
    c.plannedManualRate = m_manualRate;
    const QString current = from.path;
    c.planning = true;
    using Shapes = QPair<StreamShape, StreamShape>;
    auto *watcher = new QFutureWatcher<Shapes>(this);
    connect(watcher, &QFutureWatcher<Shapes>::finished, this, [this, watcher, generation, next] {
        const Shapes shapes = watcher->result();
        watcher->deleteLater();
        if (!m_mpvChain || m_mpvChain->generation != generation)
            return;
        m_mpvChain->planning = false;
        const qsizetype before = m_mpvChain->appended.size();
        m_mpvChain->append(*this, next, shapes.first, shapes.second);
        if (m_mpvChain->appended.size() > before)
            planMpvChain();  // and the one after it
    });
    watcher->setFuture(QtConcurrent::run([current, path = next.path] {
        return Shapes(readShape(current), readShape(path));
    }));
}

bool Player::dropMpvAppended()
{
    MpvChain &c = *m_mpvChain;
    if (c.appended.isEmpty())
        return true;
    const MpvChain::Entry was = c.appended.first();
    // Clears all but the file playing now, in one step of mpv's core: if mpv
    // has already moved on to the appended file, that one stays.
    mpvCommand({"playlist-clear"});
    int64_t count = 0, survivor = -1;
    mpv_get_property(m_mpv, "playlist-count", MPV_FORMAT_INT64, &count);
    if (count > 0)
        mpv_get_property(m_mpv, "playlist/0/id", MPV_FORMAT_INT64, &survivor);
    for (qsizetype k = 0; k < c.appended.size(); ++k) {
        if (c.appended.at(k).id != survivor)
            continue;
        qDebug() << "[Gapless] t=" << tickCount() << "MPV KEEP: already begun, entry=" << survivor;
        c.appended = c.appended.mid(0, k + 1);
        return false;  // the START_FILE events on their way follow them
    }
    qDebug() << "[Gapless] t=" << tickCount() << "MPV DROP: index=" << was.index << "entry=" << was.id
             << "count=" << c.appended.size();
    c.appended.clear();
    if (count == 0 && c.endLeftToMpv) {
        // The decoding file had already ended, counting on the dropped entry.
        c.endLeftToMpv = false;
        QMetaObject::invokeMethod(this, [this] { advanceAfterEnd(); }, Qt::QueuedConnection);
    }
    return true;
}

void Player::replanMpvChain(bool orderChanged)
{
    if (!m_mpvChain || m_usingNewEngine || !m_mpvChain->decoding.valid())
        return;
    MpvChain &c = *m_mpvChain;
    ++c.generation;
    c.planning = false;
    if (!dropMpvAppended())
        return;  // committed: the new rules apply after it
    if (orderChanged) {
        if (m_shuffleMode == 2) {
            c.decoding.index = -1;  // a new playlist: the decoding file belongs to none
            return;
        }
        c.decoding.shufflePos = c.shuffling(*this) ? m_shufflePos : -1;
    }
    planMpvChain();
}

void Player::soundChangedWithoutReload()
{
    if (!m_mpvChain || m_mpvChain->appended.isEmpty())
        return;
    const MpvChain &c = *m_mpvChain;
    if (c.plannedSound == m_sound && c.plannedManual == m_manualBitPerfect && c.plannedManualRate == m_manualRate)
        return;
    replanMpvChain(false);
}

void Player::onMpvStartFile(qint64 entryId)
{
    if (!m_mpvChain || m_usingNewEngine)
        return;
    MpvChain &c = *m_mpvChain;
    if (c.appended.isEmpty() || entryId != c.appended.first().id)
        return;
    if (c.pending.isEmpty())
        c.shownDuration = c.decoding.duration;
    c.pending.append(c.appended.takeFirst());
    c.decoding = c.pending.last();
    c.decodingEnded = false;
    c.endLeftToMpv = false;
    m_mpvEntryId = entryId;
    qDebug() << "[Gapless] t=" << tickCount() << "MPV START: index=" << c.decoding.index << "entry=" << entryId;
    checkMpvBoundary();
    planMpvChain();
}

void Player::checkMpvBoundary()
{
    if (!m_mpvChain || m_mpvChain->pending.isEmpty() || !m_mpv)
        return;
    MpvChain &c = *m_mpvChain;
    double pts = 0;
    const bool known = mpv_get_property(m_mpv, "audio-pts", MPV_FORMAT_DOUBLE, &pts) >= 0;
    // All but the newest pending file began before it, so they are heard by
    // the time it is; the newest when its position reaches zero.
    if (c.pending.size() > 1 || c.decodingEnded || (known && pts >= 0)) {
        // The track before is announced first, so that none is overtaken
        // (and dropped as stale) when boundaries come close together.
        if (announcementPending()) {
            c.boundaryTimer.start(5);
            return;
        }
        followMpvBoundary(true);
        if (!c.pending.isEmpty())
            c.boundaryTimer.start(5);
        return;
    }
    // Until the old file's last audio has left the buffer; paused, the
    // position stands still and is looked at twice a second.
    double speed = mpvGetDouble("speed");
    if (speed <= 0)
        speed = 1.0;
    const int ms = known ? qBound(5, int(std::ceil(-pts * 1000.0 / speed)), 500) : 20;
    m_mpvChain->boundaryTimer.start(ms);
}

void Player::followMpvBoundary(bool announce)
{
    MpvChain &c = *m_mpvChain;
    c.boundaryTimer.stop();
    if (c.pending.isEmpty())
        return;
    const MpvChain::Entry e = c.pending.takeFirst();
    {
        QMutexLocker locker(&m_playlistMutex);
        m_index = e.index;
        if (e.shufflePos >= 0 && e.shufflePos < m_shuffleOrder.size())
            m_shufflePos = e.shufflePos;
    }
    qDebug() << "[Gapless] t=" << tickCount() << "MPV BOUNDARY HEARD: index=" << e.index << "entry=" << e.id;
    if (announce && m_playlist.value(e.index) == e.path)
        startTrackInfo(e.path, e.index);
}

bool Player::mpvChainTakesEnd(qint64 entryId)
{
    if (!m_mpvChain)
        return false;
    MpvChain &c = *m_mpvChain;
    // The end of a file the listener has already left.
    if (c.decoding.valid() && entryId != c.decoding.id)
        return true;
    if (!c.appended.isEmpty()) {
        c.endLeftToMpv = true;  // mpv goes on to the appended file by itself
        return true;
    }
    if (!c.pending.isEmpty()) {
        // Heard by now, however briefly: announced in turn, then the end is
        // followed (advanceAfterAnnouncement waits for both).
        c.decodingEnded = true;
        checkMpvBoundary();
    }
    return false;
}

void Player::settleMpvEntry(qint64 entryId)
{
    if (!m_mpvChain)
        return;
    MpvChain &c = *m_mpvChain;
    if (!c.appended.isEmpty() && c.appended.first().id == entryId)
        onMpvStartFile(entryId);  // failed before mpv said it began
    if (!c.pending.isEmpty() && c.pending.last().id == entryId) {
        while (c.pending.size() > 1)
            followMpvBoundary(true);
        followMpvBoundary(false);  // the failure is said for it instead
    }
}

bool Player::mpvBoundaryPending() const
{
    return m_mpvChain && !m_mpvChain->pending.isEmpty();
}

void Player::followAllMpvBoundaries()
{
    while (mpvBoundaryPending())
        followMpvBoundary(m_mpvChain->pending.size() == 1);
}

double Player::mpvShownPosition() const
{
    // The new file's position is negative by what the old one still has to play.
    // Until the new file has a position of its own (mpv may still report the
    // old file's for a moment) the last one stands.
    double pts = 0;
    if (!m_mpv || mpv_get_property(m_mpv, "audio-pts", MPV_FORMAT_DOUBLE, &pts) < 0 || pts >= 0)
        return m_mpvChain->lastShownPosition;
    // Once mpv has decoded a file to its end its own position may already
    // stand at the end: the shown track then waits there for its last audio.
    const double shown = qBound(m_mpvChain->lastShownPosition, m_mpvChain->shownDuration + pts,
                                qMax(m_mpvChain->lastShownPosition, m_mpvChain->shownDuration));
    m_mpvChain->lastShownPosition = shown;
    return shown;
}

double Player::mpvPlainPosition() const
{
    // Just after a boundary mpv's coarser "time-pos" can still be a few
    // milliseconds short of the file's start.
    double pos = qMax(0.0, mpvGetDouble("time-pos"));
    if (!m_mpvChain)
        return pos;
    // With a file lined up, "time-pos" jumps to the end of the decoded audio
    // once mpv has read the file to its end, while the output still holds a
    // fraction of a second of it; "audio-pts" counts what has been heard.
    double pts = 0;
    if (!m_mpvChain->appended.isEmpty() && m_mpv
        && mpv_get_property(m_mpv, "audio-pts", MPV_FORMAT_DOUBLE, &pts) >= 0)
        pos = qMax(0.0, pts);
    // mpv may already have begun the appended file, and have no position
    // for it yet, before its start event reaches this thread: the track heard
    // does not go back.
    if (!m_mpvChain->appended.isEmpty() && pos < m_mpvChain->lastShownPosition - 0.05)
        return m_mpvChain->lastShownPosition;
    m_mpvChain->lastShownPosition = pos;
    return pos;
}

void Player::mpvSeekedTo(double seconds)
{
    if (m_mpvChain)
        m_mpvChain->lastShownPosition = qMax(0.0, seconds);
}

double Player::mpvShownDuration() const
{
    return m_mpvChain->shownDuration;
}
