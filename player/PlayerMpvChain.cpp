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
};

StreamShape readShape(const QString &path)
{
    StreamShape s;
    const QByteArray native = QFile::encodeName(path);
    TagLib::FileRef f(native.constData(), true, TagLib::AudioProperties::Fast);
    if (!f.isNull() && f.audioProperties()) {
        s.rate = f.audioProperties()->sampleRate();
        s.channels = f.audioProperties()->channels();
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
        bool valid() const { return id >= 0; }
    };
    Entry decoding;            // the file mpv is on now
    Entry appended;            // waiting behind it in mpv's playlist
    Entry pending;             // begun by mpv, not heard yet: the window still shows the one before
    double decodingDuration = 0;   // length of `decoding`, read when something was appended
    double shownDuration = 0;      // length of the track shown while a boundary is pending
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
    void append(Player &p, const Entry &next, StreamShape now, StreamShape then);
};

void Player::MpvChain::append(Player &p, const Entry &next, StreamShape now, StreamShape then)
{
    const int rate = now.rate, channels = now.channels, nextRate = then.rate, nextChannels = then.channels;
    MpvChain &c = *this;
    if (!p.m_mpv || p.m_usingNewEngine || !(p.m_playing || p.m_paused) || c.appended.valid() || c.pending.valid())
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
    p.mpvCommand({"loadfile", utf8.constData(), "append"});
    int64_t count = 0;
    mpv_get_property(p.m_mpv, "playlist-count", MPV_FORMAT_INT64, &count);
    int64_t id = -1;
    if (count > 0) {
        const QByteArray key = "playlist/" + QByteArray::number(qint64(count - 1)) + "/id";
        mpv_get_property(p.m_mpv, key.constData(), MPV_FORMAT_INT64, &id);
    }
    if (id < 0 || id == c.decoding.id)
        return;
    c.appended = next;
    c.appended.id = id;
    c.decodingDuration = p.mpvGetDouble("duration");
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
    c.appended = {};
    c.pending = {};
    c.endLeftToMpv = false;
    const bool shuffling = c.shuffling(*this);
    c.decoding = MpvChain::Entry{m_mpvEntryId, index, shuffling ? m_shufflePos : -1, path};
}

void Player::resetMpvChain()
{
    if (!m_mpvChain)
        return;
    MpvChain &c = *m_mpvChain;
    ++c.generation;
    c.boundaryTimer.stop();
    c.decoding = {};
    c.appended = {};
    c.pending = {};
    c.endLeftToMpv = false;
}

void Player::planMpvChain()
{
    if (!m_mpv || !m_mpvChain || m_usingNewEngine || !(m_playing || m_paused))
        return;
    MpvChain &c = *m_mpvChain;
    if (!c.decoding.valid() || c.appended.valid() || c.pending.valid())
        return;
    const int generation = ++c.generation;
    MpvChain::Entry next;
    {
        QMutexLocker locker(&m_playlistMutex);
        next = c.following(*this, c.decoding);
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
    const QString current = c.decoding.path;
    using Shapes = QPair<StreamShape, StreamShape>;
    auto *watcher = new QFutureWatcher<Shapes>(this);
    connect(watcher, &QFutureWatcher<Shapes>::finished, this, [this, watcher, generation, next] {
        const Shapes shapes = watcher->result();
        watcher->deleteLater();
        if (!m_mpvChain || m_mpvChain->generation != generation)
            return;
        m_mpvChain->append(*this, next, shapes.first, shapes.second);
    });
    watcher->setFuture(QtConcurrent::run([current, path = next.path] {
        return Shapes(readShape(current), readShape(path));
    }));
}

bool Player::dropMpvAppended()
{
    MpvChain &c = *m_mpvChain;
    if (!c.appended.valid())
        return true;
    const MpvChain::Entry was = c.appended;
    // Clears all but the file playing now, in one step of mpv's core: if mpv
    // has already moved on to the appended file, that one stays.
    mpvCommand({"playlist-clear"});
    int64_t count = 0, survivor = -1;
    mpv_get_property(m_mpv, "playlist-count", MPV_FORMAT_INT64, &count);
    if (count > 0)
        mpv_get_property(m_mpv, "playlist/0/id", MPV_FORMAT_INT64, &survivor);
    if (survivor == was.id) {
        qDebug() << "[Gapless] t=" << tickCount() << "MPV KEEP: already begun, entry=" << was.id;
        return false;  // its START_FILE is on its way and follows it
    }
    c.appended = {};
    qDebug() << "[Gapless] t=" << tickCount() << "MPV DROP: index=" << was.index << "entry=" << was.id;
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
    if (!m_mpvChain || !m_mpvChain->appended.valid())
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
    if (!c.appended.valid() || entryId != c.appended.id)
        return;
    if (c.pending.valid())
        followMpvBoundary(false);  // a file shorter than the output buffer
    c.shownDuration = c.decodingDuration;
    c.pending = c.appended;
    c.decoding = c.appended;
    c.appended = {};
    c.endLeftToMpv = false;
    m_mpvEntryId = entryId;
    qDebug() << "[Gapless] t=" << tickCount() << "MPV START: index=" << c.pending.index << "entry=" << entryId;
    checkMpvBoundary();
}

void Player::checkMpvBoundary()
{
    if (!m_mpvChain || !m_mpvChain->pending.valid() || !m_mpv)
        return;
    double pts = 0;
    const bool known = mpv_get_property(m_mpv, "audio-pts", MPV_FORMAT_DOUBLE, &pts) >= 0;
    if (known && pts >= 0) {
        followMpvBoundary(true);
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
    const MpvChain::Entry e = c.pending;
    c.pending = {};
    c.boundaryTimer.stop();
    if (!e.valid())
        return;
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
    if (c.appended.valid()) {
        if (mpvPropertyString("idle-active") != QLatin1String("yes")) {
            c.endLeftToMpv = true;  // mpv goes on to the appended file by itself
            return true;
        }
        // Appended too late: mpv had already gone idle.
        mpvCommand({"playlist-clear"});
        c.appended = {};
    }
    if (c.pending.valid())
        followMpvBoundary(true);  // heard by now, however briefly
    return false;
}

void Player::settleMpvEntry(qint64 entryId)
{
    if (!m_mpvChain)
        return;
    MpvChain &c = *m_mpvChain;
    if (c.appended.valid() && c.appended.id == entryId)
        onMpvStartFile(entryId);  // failed before mpv said it began
    if (c.pending.valid() && c.pending.id == entryId)
        followMpvBoundary(false);
}

bool Player::mpvBoundaryPending() const
{
    return m_mpvChain && m_mpvChain->pending.valid();
}

double Player::mpvShownPosition() const
{
    // The new file's position is negative by what the old one still has to play.
    return qBound(0.0, m_mpvChain->shownDuration + mpvGetDouble("audio-pts"), m_mpvChain->shownDuration);
}

double Player::mpvShownDuration() const
{
    return m_mpvChain->shownDuration;
}
