/*
 * Works out the play order in two ways that have to agree: advance() and stepBack() move the
 * stored index and shuffle position, while peekNextIndex() and following() only compute an answer.
 * The three that look forward test repeat one first, then shuffle, then plain order, with repeat
 * all deciding what happens at the end. A change to one of them belongs in the others too, since
 * the Player peeks before it advances and the engines line up tracks through following().
 */
#include "player/PlayQueue.h"

#include "library/AudioExtensions.h"

#include <QDir>
#include <QFileInfo>

#include <random>

void PlayQueue::setEntries(const QList<PlaylistEntry> &entries)
{
    m_entries = entries;
    m_index = 0;
}

QStringList PlayQueue::paths() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const PlaylistEntry &e : m_entries)
        out << e.path;
    return out;
}

QueuePlace PlayQueue::place() const
{
    return QueuePlace{m_index, shuffling() ? m_shufflePos : -1};
}

void PlayQueue::moveTo(const QueuePlace &place)
{
    m_index = place.index;
    // A position beyond the present order is ignored and the old one kept, though the index has
    // already moved.
    if (place.shufflePos >= 0 && place.shufflePos < m_shuffleOrder.size())
        m_shufflePos = place.shufflePos;
}

QueuedTrack PlayQueue::trackAt(const QueuePlace &place) const
{
    if (place.index < 0 || place.index >= m_entries.size())
        return {};
    return QueuedTrack{place, m_entries.at(place.index)};
}

PlaylistEntry PlayQueue::entryAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index) : PlaylistEntry{};
}

void PlayQueue::setShuffleMode(int mode)
{
    m_shuffleMode = mode;
    m_shufflePos = 0;
    // An empty playlist gives an empty order; shuffling() is then false and the plain order
    // applies even in mode 1.
    m_shuffleOrder = mode == 1 ? shuffled(int(m_entries.size())) : QList<int>();
}

void PlayQueue::setFavouriteShuffle(const QList<PlaylistEntry> &entries)
{
    m_shuffleMode = 2;
    const QList<int> perm = shuffled(int(entries.size()));
    m_entries.clear();
    m_entries.reserve(entries.size());
    // With entries A, B, C and the permutation 2, 0, 1 the playlist becomes C, A, B and the order
    // 0, 1, 2, so the shuffle code serves both modes.
    for (int k : perm)
        m_entries << entries.at(k);
    m_shuffleOrder.resize(m_entries.size());
    for (int k = 0; k < m_shuffleOrder.size(); ++k)
        m_shuffleOrder[k] = k;
    m_shufflePos = 0;
    m_index = 0;
}

bool PlayQueue::advance()
{
    if (m_repeatMode == 1)
        return true;  // the same entry again
    if (shuffling()) {
        ++m_shufflePos;
        // In an order of 3, position 2 becomes 3 here and wraps to 0 under repeat all.
        if (m_shufflePos >= m_shuffleOrder.size()) {
            if (m_repeatMode != 2)
                return false;
            m_shufflePos = 0;
        }
        m_index = m_shuffleOrder.at(m_shufflePos);
        return true;
    }
    if (m_index + 1 < m_entries.size()) {
        ++m_index;
        return true;
    }
    if (m_repeatMode == 2) {
        m_index = 0;
        return true;
    }
    return false;
}

bool PlayQueue::stepBack()
{
    if (shuffling()) {
        if (m_shufflePos < 1)
            return false;
        --m_shufflePos;
        m_index = m_shuffleOrder.at(m_shufflePos);
        return true;
    }
    if (m_index <= 0)
        return false;
    --m_index;
    return true;
}

int PlayQueue::peekNextIndex(int from) const
{
    if (m_entries.isEmpty())
        return -1;
    if (m_repeatMode == 1)
        return from;
    // While shuffling, the stored position decides and `from` is not used.
    if (shuffling()) {
        int p = m_shufflePos + 1;
        if (p >= m_shuffleOrder.size()) {
            if (m_repeatMode != 2)
                return -1;
            p = 0;
        }
        return m_shuffleOrder.at(p);
    }
    if (from + 1 < m_entries.size())
        return from + 1;
    return m_repeatMode == 2 ? 0 : -1;
}

QueuePlace PlayQueue::following(const QueuePlace &from) const
{
    if (m_entries.isEmpty() || from.index < 0)
        return {};
    QueuePlace next;
    if (m_repeatMode == 1) {
        next = from;
    } else if (shuffling()) {
        // Counting from the given place lets the result be fed back in to look several tracks
        // ahead. With the order 2, 0, 1 the place at position 0 leads to index 0 at position 1,
        // then to index 1 at position 2.
        int pos = (from.shufflePos >= 0 ? from.shufflePos : m_shufflePos) + 1;
        if (pos >= m_shuffleOrder.size()) {
            if (m_repeatMode != 2)
                return {};
            pos = 0;
        }
        next = QueuePlace{m_shuffleOrder.at(pos), pos};
    } else if (from.index + 1 < m_entries.size()) {
        next = QueuePlace{from.index + 1, -1};
    } else if (m_repeatMode == 2) {
        next = QueuePlace{0, -1};
    } else {
        return {};
    }
    // The order can be older than the playlist: an order made for 10 entries may name index 7 when
    // only 4 are left.
    if (next.index < 0 || next.index >= m_entries.size())
        return {};
    return next;
}

QList<int> PlayQueue::shuffled(int count)
{
    QList<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::random_device rd;
    std::mt19937 gen(rd());
    // Fisher–Yates, drawn from the top down.
    for (int i = count - 1; i > 0; --i) {
        // The range includes i, so an element may stay where it is; leaving it out would make some
        // orders impossible.
        std::uniform_int_distribution<int> pick(0, i);
        std::swap(order[i], order[pick(gen)]);
    }
    return order;
}

QStringList PlayQueue::favouriteFiles(const QStringList &folders)
{
    // The extension filters carry the dot, so that a name that merely ends in
    // letters like "mp3" is not taken for audio.
    QStringList files;
    const QStringList filters = AudioExtensions::nameFilters();
    for (const QString &folder : folders) {
        QDir dir(folder);
        // QDir takes an empty path for the current directory, so an empty string has to be skipped
        // explicitly.
        if (folder.isEmpty() || !dir.exists())
            continue;
        for (const QFileInfo &fi : dir.entryInfoList(filters, QDir::Files))
            files << fi.absoluteFilePath();
        // Goes one level down and no further. A folder listed along with its parent yields its
        // files twice, as duplicates are not removed.
        for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir subDir(dir.absoluteFilePath(sub));
            for (const QFileInfo &fi : subDir.entryInfoList(filters, QDir::Files))
                files << fi.absoluteFilePath();
        }
    }
    return files;
}
