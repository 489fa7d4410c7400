/*
 * Runs walks on a private thread pool and brings their results back to the owning thread. submit()
 * stores a walk in its key's slot, startWaiting() picks keys that are free to run, and finished()
 * arrives as a queued call, frees the place and starts the next. Slots, order and counter are
 * touched only on the owning thread, so they need no lock.
 */
#include "remote/RemoteWalkQueue.h"

#include <QMetaObject>

RemoteWalkQueue::RemoteWalkQueue(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(kMaxRunning);
}

RemoteWalkQueue::~RemoteWalkQueue()
{
    // Running walks post their results to this object: let them end while it
    // is still whole (what they post is then discarded with it).
    m_pool.waitForDone();
}

void RemoteWalkQueue::submit(quint64 client, Kind kind, Walk walk)
{
    const Key key{client, kind};
    Slot &slot = m_slots[key];
    // If walk 1 is running when this makes the generation 2, finished() compares 1 with 2 and
    // discards its result.
    ++slot.generation;
    if (!slot.waiting)
        m_order.append(key);
    slot.waiting = std::move(walk);
    startWaiting();
}

void RemoteWalkQueue::forget(quint64 client)
{
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it.key().client != client) {
            ++it;
            continue;
        }
        ++it->generation;
        if (it->waiting) {
            it->waiting = nullptr;
            m_order.removeOne(it.key());
        }
        // A running slot must stay, or a new submit() could start a second walk for the same key.
        it = it->running ? std::next(it) : m_slots.erase(it);
    }
}

void RemoteWalkQueue::startWaiting()
{
    for (qsizetype i = 0; i < m_order.size() && m_running < kMaxRunning;) {
        const Key key = m_order.at(i);
        Slot &slot = m_slots[key];
        if (slot.running) {
            ++i;  // its turn comes when the walk of the same key has ended
            continue;
        }
        m_order.removeAt(i);
        start(key, slot);
    }
}

void RemoteWalkQueue::start(const Key &key, Slot &slot)
{
    Walk walk = std::move(slot.waiting);
    slot.waiting = nullptr;
    slot.running = true;
    ++m_running;
    const quint64 generation = slot.generation;
    m_pool.start([this, key, generation, walk = std::move(walk)] {
        Finish finish = walk();
        QMetaObject::invokeMethod(
            this, [this, key, generation, finish = std::move(finish)] { finished(key, generation, finish); },
            Qt::QueuedConnection);
    });
}

void RemoteWalkQueue::finished(const Key &key, quint64 generation, const Finish &finish)
{
    --m_running;
    bool current = false;
    const auto it = m_slots.find(key);
    if (it != m_slots.end()) {
        it->running = false;
        current = it->generation == generation;
        if (!it->waiting)
            m_slots.erase(it);
    }
    // The freed place is refilled first; the finish callback comes last, when no iterator into
    // m_slots is in use, since it may call submit() or forget().
    startWaiting();
    if (current && finish)
        finish();
}
