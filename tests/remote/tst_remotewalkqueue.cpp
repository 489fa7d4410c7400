// The bounds on remote file-system walks, with walks that wait on a gate the
// test opens: how many run, which wait, which results are answered, and that
// the program's global pool is never used.

#include "remote/RemoteWalkQueue.h"

#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Kind = RemoteWalkQueue::Kind;

// Walks that block until the test opens the gate, counting how many run at
// once; each finished walk that is answered records its name. (The standard
// library's locks: the thread sanitizer sees through them.)
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> started{0};
    QStringList answered;  // GUI thread only

    RemoteWalkQueue::Walk walk(const QString &name)
    {
        return [this, name]() -> RemoteWalkQueue::Finish {
            ++started;
            const int now = ++inside;
            int most = mostInside.load();
            while (now > most && !mostInside.compare_exchange_weak(most, now)) {
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                opened.wait(lock, [this] { return open; });
            }
            --inside;
            return [this, name] { answered << name; };
        };
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};

} // namespace

class TestRemoteWalkQueue : public QObject {
    Q_OBJECT
private slots:
    void floodRunsAFewAtOnceOffTheGlobalPool();
    void newestRequestOfAKeyIsAnswered();
    void kindsAndClientsAreSeparateKeys();
    void everyClientGetsItsTurn();
    void forgottenClientIsNotAnswered();
    void destructionWaitsForRunningWalks();
};

void TestRemoteWalkQueue::floodRunsAFewAtOnceOffTheGlobalPool()
{
    Gate gate;
    RemoteWalkQueue queue;
    for (int i = 0; i < 10000; ++i)
        queue.submit(quint64(i % 40), i % 3 ? Kind::Browse : Kind::FolderArt, gate.walk(QString::number(i)));
    QTRY_COMPARE(gate.inside.load(), RemoteWalkQueue::kMaxRunning);
    QCOMPARE(queue.running(), RemoteWalkQueue::kMaxRunning);
    // One waiting walk per client and kind, whatever was sent.
    QCOMPARE(queue.waiting(), 40 * 2);

    // The global pool is free: a task there runs while the walks are held.
    QFuture<int> tagRead = QtConcurrent::run([] { return 42; });
    QTRY_VERIFY(tagRead.isFinished());
    QCOMPARE(tagRead.result(), 42);

    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(queue.running() + queue.waiting(), 0, 20000);
    QCOMPARE(gate.mostInside.load(), RemoteWalkQueue::kMaxRunning);
    // The two first walks and one per key after them; only the newest of each
    // key is answered.
    QCOMPARE(gate.started.load(), 40 * 2 + RemoteWalkQueue::kMaxRunning);
    QCOMPARE(gate.answered.size(), 40 * 2);
    for (const QString &name : std::as_const(gate.answered))
        QVERIFY2(name.toInt() >= 10000 - 120, qPrintable(name));
}

void TestRemoteWalkQueue::newestRequestOfAKeyIsAnswered()
{
    Gate gate;
    RemoteWalkQueue queue;
    queue.submit(7, Kind::Browse, gate.walk(QStringLiteral("a")));
    QTRY_COMPARE(gate.inside.load(), 1);
    queue.submit(7, Kind::Browse, gate.walk(QStringLiteral("b")));
    queue.submit(7, Kind::Browse, gate.walk(QStringLiteral("c")));
    // The same key never runs twice at once, even with a free place.
    QCOMPARE(queue.running(), 1);
    QCOMPARE(queue.waiting(), 1);
    gate.release();
    QTRY_COMPARE(queue.running() + queue.waiting(), 0);
    QCOMPARE(gate.started.load(), 2);  // "b" was replaced before it ran
    QCOMPARE(gate.answered, QStringList{QStringLiteral("c")});  // "a" came back stale
}

void TestRemoteWalkQueue::kindsAndClientsAreSeparateKeys()
{
    Gate gate;
    gate.release();
    RemoteWalkQueue queue;
    queue.submit(1, Kind::Browse, gate.walk(QStringLiteral("1 browse")));
    queue.submit(1, Kind::FolderArt, gate.walk(QStringLiteral("1 art")));
    queue.submit(1, Kind::OpenFolder, gate.walk(QStringLiteral("1 open")));
    queue.submit(2, Kind::Browse, gate.walk(QStringLiteral("2 browse")));
    QTRY_COMPARE(gate.answered.size(), 4);
    gate.answered.sort();
    QCOMPARE(gate.answered, (QStringList{"1 art", "1 browse", "1 open", "2 browse"}));
}

void TestRemoteWalkQueue::everyClientGetsItsTurn()
{
    Gate gate;
    RemoteWalkQueue queue;
    // One client keeps both places busy with two kinds and floods both...
    queue.submit(1, Kind::Browse, gate.walk(QStringLiteral("flood browse")));
    queue.submit(1, Kind::FolderArt, gate.walk(QStringLiteral("flood art")));
    for (int i = 0; i < 1000; ++i) {
        queue.submit(1, Kind::Browse, gate.walk(QStringLiteral("flood browse")));
        queue.submit(1, Kind::FolderArt, gate.walk(QStringLiteral("flood art")));
    }
    // ...another asks once: it waits behind one walk of each key, not 2000.
    queue.submit(2, Kind::Browse, gate.walk(QStringLiteral("other")));
    QCOMPARE(queue.waiting(), 3);
    gate.release();
    QTRY_VERIFY(gate.answered.contains(QStringLiteral("other")));
    QTRY_COMPARE(queue.running() + queue.waiting(), 0);
    QCOMPARE(gate.started.load(), 5);
}

void TestRemoteWalkQueue::forgottenClientIsNotAnswered()
{
    Gate gate;
    RemoteWalkQueue queue;
    queue.submit(3, Kind::Browse, gate.walk(QStringLiteral("running")));
    queue.submit(3, Kind::FolderArt, gate.walk(QStringLiteral("running too")));
    QTRY_COMPARE(gate.inside.load(), 2);
    queue.submit(3, Kind::Browse, gate.walk(QStringLiteral("waiting")));
    queue.submit(4, Kind::Browse, gate.walk(QStringLiteral("other client")));
    queue.forget(3);
    QCOMPARE(queue.waiting(), 1);
    gate.release();
    QTRY_COMPARE(queue.running() + queue.waiting(), 0);
    QCOMPARE(gate.answered, QStringList{QStringLiteral("other client")});
    QCOMPARE(gate.started.load(), 3);
}

void TestRemoteWalkQueue::destructionWaitsForRunningWalks()
{
    auto gate = std::make_shared<Gate>();
    auto queue = std::make_unique<RemoteWalkQueue>();
    queue->submit(1, Kind::Browse, gate->walk(QStringLiteral("a")));
    queue->submit(2, Kind::Browse, gate->walk(QStringLiteral("b")));
    queue->submit(3, Kind::Browse, gate->walk(QStringLiteral("never")));
    QTRY_COMPARE(gate->inside.load(), 2);
    // Opened from another thread while the queue is being destroyed.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate->release();
    });
    queue.reset();  // returns once both running walks have ended
    QCOMPARE(gate->inside.load(), 0);
    QCOMPARE(gate->started.load(), 2);
    QTest::qWait(50);  // what they posted went with the queue
    QVERIFY(gate->answered.isEmpty());
    opener.join();
}

QTEST_GUILESS_MAIN(TestRemoteWalkQueue)
#include "tst_remotewalkqueue.moc"
