#include "engine/ThreadPriority.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadPriority {

namespace {
std::atomic<bool> g_realtime{true};
std::atomic<int> g_sharedCpu{-1};

// Pins the calling thread to the shared CPU, choosing it (this thread's CPU)
// when none is chosen yet or the chosen one is refused (taken offline, or no
// longer in the process's CPU set). Leaves the thread free when that fails.
void keepOnSharedCpu() noexcept
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int cpu = g_sharedCpu.load();
        if (cpu < 0) {
            const int here = ::sched_getcpu();
            if (here < 0 || here >= CPU_SETSIZE)
                return;
            if (!g_sharedCpu.compare_exchange_strong(cpu, here))
                continue;  // another thread chose first: take its choice
            cpu = here;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0)
            return;
        g_sharedCpu.compare_exchange_strong(cpu, -1);
    }
}
} // namespace

void setRealtimeAllowed(bool allowed) noexcept
{
    g_realtime = allowed;
}

int sharedCpu() noexcept
{
    return g_sharedCpu.load();
}

void raiseCurrent(Kind kind) noexcept
{
    // Named so that per-thread figures (top -H, /proc) tell the three apart.
    pthread_setname_np(pthread_self(), kind == Kind::Render ? "ondeva-render" : kind == Kind::Pump ? "ondeva-pump" : "ondeva-decode");
    // The decode thread runs in long bursts (it fills seconds of audio ahead),
    // so it only gets a better nice value; the two short-wake threads try for a
    // real-time class.
    if (kind != Kind::Decode && g_realtime) {
        sched_param param{};
        param.sched_priority = kind == Kind::Render ? 20 : 15;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
            keepOnSharedCpu();
            return;
        }
    }
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), kind == Kind::Decode ? -5 : -10);
}

} // namespace ThreadPriority
