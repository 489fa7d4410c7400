#pragma once

#include <QFile>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

// How long the thread it lives on (the GUI thread) was held up: a 5 ms timer
// notes the longest gap between its ticks, minus the 5 ms. A test starts it,
// does what must not block, waits with QTRY_* (which runs the loop) and reads
// worstMs(). The album browser's benchmark measures the same way.
//
// On a shared or virtual machine a thread also waits for a core now and then,
// and a whole virtual CPU pauses for 100 ms or more (seen here). Neither is
// the GUI thread's doing, so each gap is reduced by the larger of the
// thread's own wait for a core (the kernel's schedstat) and the longest pause,
// within the gap, of a control thread pinned to the CPU the GUI thread ran
// on; control threads tick every 2 ms, one per CPU. What is left is what held
// the GUI thread itself: its own work or a blocking call. wallWorstMs() is
// the gap as it was.
class GuiStallProbe {
public:
    GuiStallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    ~GuiStallProbe() { stop(); }
    GuiStallProbe(const GuiStallProbe &) = delete;
    GuiStallProbe &operator=(const GuiStallProbe &) = delete;

    void start()
    {
        stop();
        m_worst = m_wallWorst = 0;
        m_stopControls = false;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            auto control = std::make_unique<Control>();
            control->cpu = cpu;
            Control *c = control.get();
            control->thread = std::thread([this, c] { c->run(m_stopControls); });
            m_controls.push_back(std::move(control));
        }
        m_last = now();
        m_lastCpu = sched_getcpu();
        m_lastQueued = runQueueWaitNs();
        m_timer.start();
    }
    void stop()
    {
        m_timer.stop();
        m_stopControls = true;
        for (auto &c : m_controls)
            c->thread.join();
        m_controls.clear();
    }
    double worstMs() const { return std::max<qint64>(0, m_worst - kTickMs * 1'000'000) / 1e6; }
    double wallWorstMs() const { return std::max<qint64>(0, m_wallWorst - kTickMs * 1'000'000) / 1e6; }

private:
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A thread pinned to one CPU that notes when it ran.
    struct Control {
        int cpu = 0;
        std::thread thread;
        std::mutex mutex;
        std::vector<qint64> ticks; // under mutex

        void run(const std::atomic<bool> &stopped)
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (!stopped.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard<std::mutex> lock(mutex);
                ticks.push_back(now());
            }
        }
        // The longest span without a tick within [from, to]; older ticks go.
        qint64 pause(qint64 from, qint64 to)
        {
            std::lock_guard<std::mutex> lock(mutex);
            qint64 prev = from, longest = 0;
            for (qint64 t : ticks) {
                if (t <= from)
                    continue;
                if (t > to)
                    break;
                longest = std::max(longest, t - prev);
                prev = t;
            }
            longest = std::max(longest, to - prev);
            const auto keep = std::lower_bound(ticks.begin(), ticks.end(), to);
            if (keep != ticks.begin())
                ticks.erase(ticks.begin(), keep - 1);
            return longest;
        }
    };

    // Nanoseconds this thread has spent runnable but waiting for a core; 0
    // where the kernel does not say.
    static qint64 runQueueWaitNs()
    {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
    }

    void tick()
    {
        const qint64 t = now();
        const int cpu = sched_getcpu();
        const qint64 queued = runQueueWaitNs();
        const qint64 gap = t - m_last;
        qint64 notOurs = std::max<qint64>(0, queued - m_lastQueued);
        for (auto &c : m_controls)
            if (c->cpu == cpu || c->cpu == m_lastCpu)
                notOurs = std::max(notOurs, c->pause(m_last, t) - kControlTickNs);
        m_wallWorst = std::max(m_wallWorst, gap);
        m_worst = std::max(m_worst, gap - notOurs);
        m_last = t;
        m_lastCpu = cpu;
        m_lastQueued = queued;
    }

    static constexpr int kTickMs = 5;
    static constexpr qint64 kControlTickNs = 2'000'000;
    QTimer m_timer;
    std::atomic<bool> m_stopControls{true};
    std::vector<std::unique_ptr<Control>> m_controls;
    qint64 m_last = 0;
    int m_lastCpu = -1;
    qint64 m_lastQueued = 0;
    qint64 m_worst = 0;
    qint64 m_wallWorst = 0;
};
