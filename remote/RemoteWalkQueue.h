#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <functional>

// Runs the file-system walks remote clients ask for (folder listings, folder
// covers, the read of a folder about to be opened) off the GUI thread, with
// bounds no client can talk its way past:
// - per key (a client and a kind of walk) at most one walk runs and one
//   waits; a newer request replaces the waiting one and makes the result of
//   the running one stale (it is dropped, only the newest is answered);
// - at most kMaxRunning walks run at once for the whole server, on a pool of
//   their own, so a flood of requests or a walk stuck on a dead mount never
//   occupies the program's global pool (tag reads, covers, CD lookups);
// - waiting walks start in the order their keys were first queued, so every
//   client gets its turn.
// What waits is at most one walk per key, so memory stays bounded by the
// number of clients.
//
// Owned by the remote bridge; submit(), forget() and every Finish run on the
// thread that owns the queue (the GUI thread). Walks run on the pool threads
// and must not touch objects of that thread; what they return runs back on
// it. The destructor waits for the walks that are running.
class RemoteWalkQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 2;

    enum class Kind { Browse, FolderArt, OpenFolder };
    // What to do with a walk's result on the owning thread.
    using Finish = std::function<void()>;
    // The walk itself, run on the pool; returns its Finish (may be empty).
    using Walk = std::function<Finish()>;

    explicit RemoteWalkQueue(QObject *parent = nullptr);
    ~RemoteWalkQueue() override;
    RemoteWalkQueue(const RemoteWalkQueue &) = delete;
    RemoteWalkQueue &operator=(const RemoteWalkQueue &) = delete;

    // Queues `walk` for `client` (any number; 0 is as good as another).
    void submit(quint64 client, Kind kind, Walk walk);
    // Drops every walk `client` has waiting; its running walks' results are
    // dropped when they come.
    void forget(quint64 client);

    int running() const { return m_running; }
    int waiting() const { return int(m_order.size()); }

private:
    struct Key {
        quint64 client;
        Kind kind;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) noexcept
    {
        return qHashMulti(seed, key.client, int(key.kind));
    }
    struct Slot {
        Walk waiting;               // empty when nothing waits
        bool running = false;
        quint64 generation = 0;     // bumped by each request: a result is current when it matches
    };

    void startWaiting();
    void start(const Key &key, Slot &slot);
    void finished(const Key &key, quint64 generation, const Finish &finish);

    QHash<Key, Slot> m_slots;
    QList<Key> m_order;  // keys with a waiting walk, oldest first
    int m_running = 0;
    QThreadPool m_pool;
};
