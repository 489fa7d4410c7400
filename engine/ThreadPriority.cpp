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
}

void setRealtimeAllowed(bool allowed) noexcept
{
    g_realtime = allowed;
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
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
            return;
    }
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, id_t(tid), kind == Kind::Decode ? -5 : -10);
}

} // namespace ThreadPriority
