#include "cd/MusicBrainzPacer.h"

#include "cd/HttpClient.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>

namespace MusicBrainzPacer {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting request looks at the abort flag.
constexpr std::chrono::milliseconds kAbortPoll{20};

QMutex g_mutex;
Clock::time_point g_nextFree; // under g_mutex: the earliest start of the next turn
std::atomic<long long> g_spacingMs{kSpacing.count()};

Clock::duration spacingNow()
{
    return std::chrono::milliseconds(g_spacingMs.load(std::memory_order_relaxed));
}

// Waits until `when`; false when the HTTP client was aborted meanwhile.
bool waitUntil(Clock::time_point when)
{
    for (;;) {
        if (HttpClient::aborted())
            return false;
        const auto now = Clock::now();
        if (now >= when)
            return true;
        const auto step = std::min<Clock::duration>(when - now, kAbortPoll);
        QThread::usleep(ulong(std::chrono::ceil<std::chrono::microseconds>(step).count()));
    }
}

} // namespace

QByteArray run(const std::function<QByteArray()> &request)
{
    Clock::time_point turn;
    {
        QMutexLocker lock(&g_mutex);
        turn = std::max(Clock::now(), g_nextFree);
        g_nextFree = turn + spacingNow();
    }
    if (!waitUntil(turn))
        return {};
    const QByteArray body = request();
    {
        QMutexLocker lock(&g_mutex);
        g_nextFree = std::max(g_nextFree, Clock::now() + spacingNow());
    }
    return body;
}

std::chrono::milliseconds spacing()
{
    return std::chrono::milliseconds(g_spacingMs.load(std::memory_order_relaxed));
}

void setSpacing(std::chrono::milliseconds spacing)
{
    g_spacingMs.store(std::max<long long>(0, spacing.count()), std::memory_order_relaxed);
}

} // namespace MusicBrainzPacer
