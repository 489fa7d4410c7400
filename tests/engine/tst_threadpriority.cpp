// Which audio threads share a CPU: the real-time render and pump threads do,
// everything else keeps the CPUs the process may use.

#include "engine/ThreadPriority.h"

#include <QTest>

#include <pthread.h>
#include <sched.h>
#include <thread>

// Checks which CPUs a thread may run on after its priority is raised. A fresh thread raises itself
// and reads back its own scheduling class and CPU mask; the test thread then compares that mask
// with the process mask or with the shared CPU. The real-time permission is global state, so it is
// set before the thread starts and restored after each test function. Where the system grants no
// real-time class, cases that depend on it skip instead of failing.
Q_DECLARE_METATYPE(ThreadPriority::Kind)

namespace {

struct Outcome {
    bool realtime = false;
    cpu_set_t cpus;
};

// Raises a fresh thread as `kind` and reports its class and CPUs afterwards.
Outcome raiseInThread(ThreadPriority::Kind kind)
{
    Outcome out;
    // cpu_set_t has no default value; once cleared, a failed affinity query leaves an empty set,
    // which cannot pass for the process mask.
    CPU_ZERO(&out.cpus);
    std::thread t([&] {
        ThreadPriority::raiseCurrent(kind);
        int policy = SCHED_OTHER;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        out.realtime = policy == SCHED_RR;
        pthread_getaffinity_np(pthread_self(), sizeof out.cpus, &out.cpus);
    });
    // The thread writes into out by reference, so out may be read only after the join.
    t.join();
    return out;
}

} // namespace

class TestThreadPriority : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ThreadPriority::setRealtimeAllowed(true); }

    void sharesACpuOnlyWhenRealtime_data()
    {
        QTest::addColumn<ThreadPriority::Kind>("kind");
        QTest::addColumn<bool>("realtimeAllowed");
        QTest::newRow("render, real-time not allowed") << ThreadPriority::Kind::Render << false;
        QTest::newRow("pump, real-time not allowed") << ThreadPriority::Kind::Pump << false;
        QTest::newRow("decode") << ThreadPriority::Kind::Decode << true;
        QTest::newRow("render") << ThreadPriority::Kind::Render << true;
        QTest::newRow("pump") << ThreadPriority::Kind::Pump << true;
    }

    void sharesACpuOnlyWhenRealtime()
    {
        QFETCH(ThreadPriority::Kind, kind);
        QFETCH(bool, realtimeAllowed);
        cpu_set_t process;
        CPU_ZERO(&process);
        QCOMPARE(sched_getaffinity(0, sizeof process, &process), 0);

        ThreadPriority::setRealtimeAllowed(realtimeAllowed);
        const Outcome out = raiseInThread(kind);
        if (!out.realtime) {
            // A free thread keeps every CPU the process has.
            QVERIFY(CPU_EQUAL(&out.cpus, &process));
            // Render or Pump with real-time allowed ends here as a skip; Decode, or real-time not
            // allowed, has met its expectation and passes.
            if (realtimeAllowed && kind != ThreadPriority::Kind::Decode)
                QSKIP("this system grants no real-time class");
            return;
        }
        QVERIFY(kind != ThreadPriority::Kind::Decode);
        QVERIFY(realtimeAllowed);
        QCOMPARE(CPU_COUNT(&out.cpus), 1);
        const int cpu = ThreadPriority::sharedCpu();
        QVERIFY(cpu >= 0);
        QVERIFY(CPU_ISSET(cpu, &out.cpus));
    }

    void renderAndPumpLandTogether()
    {
        const Outcome render = raiseInThread(ThreadPriority::Kind::Render);
        const Outcome pump = raiseInThread(ThreadPriority::Kind::Pump);
        if (!render.realtime || !pump.realtime)
            QSKIP("this system grants no real-time class");
        QCOMPARE(CPU_COUNT(&render.cpus), 1);
        // Both masks hold one CPU, so equal masks mean the same CPU.
        QVERIFY(CPU_EQUAL(&render.cpus, &pump.cpus));
    }
};

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"
