/*
 * Plays paced PCM periods into memory and fails on request, so that playback can be checked
 * without a sound card. A successful open adds a segment to the store; periods then reach its
 * bytes either directly or through a held queue that the clock drains. The store's setters arm
 * failures, which the device looks up in the matching call. Both sides meet under the store's
 * mutex, which is not recursive, so the device lets go of it before calling into its base class.
 * The held queue has no lock of its own.
 */
#include "engine/output/CapturePcmDevice.h"

#include <algorithm>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

QList<CaptureStore::Segment> CaptureStore::segments() const
{
    std::lock_guard lock(m_mutex);
    return m_segments;
}

CaptureStore::Segment CaptureStore::lastSegment() const
{
    std::lock_guard lock(m_mutex);
    return m_segments.isEmpty() ? Segment{} : m_segments.last();
}

int CaptureStore::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int CaptureStore::closeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_closes;
}

void CaptureStore::queueOpenResults(const QList<int32_t> &codes)
{
    std::lock_guard lock(m_mutex);
    for (int32_t c : codes)
        m_openResults.push_back(c);
}

// Replaces what is left of an earlier count rather than adding to it, so 0 cancels pending
// failures.
void CaptureStore::failNextBuffers(int count)
{
    std::lock_guard lock(m_mutex);
    m_failBuffers = count;
}

void CaptureStore::refuseRates(const QList<uint32_t> &rates)
{
    std::lock_guard lock(m_mutex);
    m_refusedRates = rates;
}

void CaptureStore::failNextStarts(int count)
{
    std::lock_guard lock(m_mutex);
    m_failStarts = count;
}

int CaptureStore::failedStarts() const
{
    std::lock_guard lock(m_mutex);
    return m_failedStarts;
}

void CaptureStore::breakDevice(bool reportLost)
{
    std::lock_guard lock(m_mutex);
    m_broken = true;
    m_reportLost = reportLost;
}

void CaptureStore::setReadiness(Readiness readiness)
{
    std::lock_guard lock(m_mutex);
    m_readiness = readiness;
}

int CaptureStore::renderCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_renderCalls;
}

double CaptureStore::renderCpuSeconds() const
{
    std::lock_guard lock(m_mutex);
    return m_renderCpu;
}

int CaptureStore::failedBufferCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_failedCalls;
}

CapturePcmDevice::CapturePcmDevice(std::shared_ptr<CaptureStore> store, double speedUp, double periodMs,
                                   uint32_t wakePeriods, uint32_t bufferPeriods)
    : PacedPcmDevice(speedUp, periodMs, wakePeriods), m_store(std::move(store)), m_bufferPeriods(bufferPeriods)
{
}

CapturePcmDevice::~CapturePcmDevice()
{
    // Closing here, not in the base destructor, matters: virtual calls still reach this class's
    // overrides while its members are alive.
    close();
    for (int fd : m_readinessFds)
        if (fd >= 0)
            ::close(fd);
}

void CapturePcmDevice::stop()
{
    m_held.clear();
    PacedPcmDevice::stop();
}

void CapturePcmDevice::discard()
{
    m_held.clear();
}

// With three periods of 240 frames held, this gives 720; the cast widens the count before the
// multiplication.
int64_t CapturePcmDevice::heldFrames()
{
    if (m_bufferPeriods == 0)
        return -1;
    return int64_t(m_held.size()) * periodFrames();
}

// The clock counts the calling thread's CPU time since that thread began, so the value is
// overwritten, not summed. 1 s and 500,000,000 ns become 1.5.
void CapturePcmDevice::noteRenderCall()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    std::lock_guard lock(m_store->m_mutex);
    ++m_store->m_renderCalls;
    m_store->m_renderCpu = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int CapturePcmDevice::pollDescriptors(pollfd *fds, int max)
{
    noteRenderCall();
    CaptureStore::Readiness readiness;
    {
        std::lock_guard lock(m_store->m_mutex);
        readiness = m_store->m_readiness;
    }
    if (readiness == CaptureStore::Readiness::Clock || max < 1)
        return PacedPcmDevice::pollDescriptors(fds, max);
    // The descriptor is made on first need, reused by later calls and closed in the destructor.
    if (m_readinessFds[0] < 0) {
        if (readiness == CaptureStore::Readiness::HangUp) {
            if (::pipe(m_readinessFds) != 0)
                return 0;
            ::close(m_readinessFds[1]);  // the other end is gone: POLLHUP for ever
            m_readinessFds[1] = -1;
        } else {
            m_readinessFds[0] = ::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // readable for ever
        }
    }
    // poll reports POLLHUP even though only POLLIN is asked for, so one entry serves both cases.
    fds[0] = pollfd{m_readinessFds[0], POLLIN, 0};
    return 1;
}

bool CapturePcmDevice::start()
{
    {
        std::lock_guard lock(m_store->m_mutex);
        if (m_store->m_failStarts > 0) {
            --m_store->m_failStarts;
            ++m_store->m_failedStarts;
            return false;
        }
    }
    return PacedPcmDevice::start();
}

int32_t CapturePcmDevice::openSink(const OutputFormat &format)
{
    std::lock_guard lock(m_store->m_mutex);
    // Refused opens count too. A refused rate returns before the queue is read and so uses up no
    // code: with 96000 refused and {0, 3} queued, an open at 96000 gives 2, the next at 44100
    // succeeds, and the one after gives 3.
    ++m_store->m_opens;
    if (m_store->m_refusedRates.contains(format.sampleRate))
        return 2;
    if (!m_store->m_openResults.empty()) {
        const int32_t code = m_store->m_openResults.front();
        m_store->m_openResults.pop_front();
        if (code != 0)
            return code;
    }
    CaptureStore::Segment s;
    s.format = format;
    s.periodFrames = periodFrames();
    m_store->m_segments.append(s);
    return 0;
}

uint8_t *CapturePcmDevice::getBuffer(uint32_t frames)
{
    {
        std::lock_guard lock(m_store->m_mutex);
        // Checked first, so a broken device leaves the armed failure count untouched.
        if (m_store->m_broken) {
            ++m_store->m_failedCalls;
            return nullptr;
        }
        if (m_store->m_failBuffers > 0) {
            --m_store->m_failBuffers;
            ++m_store->m_failedCalls;
            return nullptr;
        }
    }
    return PacedPcmDevice::getBuffer(frames);
}

void CapturePcmDevice::closeSink()
{
    m_held.clear();
    std::lock_guard lock(m_store->m_mutex);
    ++m_store->m_closes;
}

uint32_t CapturePcmDevice::periodsReady(pollfd *fds, int count)
{
    noteRenderCall();
    {
        std::lock_guard lock(m_store->m_mutex);
        if (m_store->m_broken)  // the clock's readiness is never taken: due for ever
            return count > 0 && (fds[0].revents & POLLIN) ? 1 : 0;
        if (m_store->m_readiness != CaptureStore::Readiness::Clock)
            return 0;
    }
    const uint32_t due = PacedPcmDevice::periodsReady(fds, count);
    if (m_bufferPeriods == 0)
        return due;
    // The clock has played as many periods as it asks for at a tick; the
    // device then takes what room it has, as a card's buffer does.
    for (uint32_t i = 0; i < due && !m_held.empty(); ++i) {
        record(m_held.front());
        m_held.pop_front();
    }
    // With room for 4, 4 held and 1 due, one period is recorded and 1 is asked for. With none due
    // and 2 held, the answer is still 2. The clamp keeps the unsigned subtraction from wrapping.
    return m_bufferPeriods - uint32_t(std::min<size_t>(m_held.size(), m_bufferPeriods));
}

bool CapturePcmDevice::isLost() const
{
    std::lock_guard lock(m_store->m_mutex);
    return m_store->m_broken && m_store->m_reportLost;
}

void CapturePcmDevice::consume(const uint8_t *bytes, size_t size)
{
    // This constructor copies the bytes, so a held period stays intact when the caller reuses its
    // buffer.
    const QByteArray period(reinterpret_cast<const char *>(bytes), qsizetype(size));
    if (m_bufferPeriods > 0)
        m_held.push_back(period);
    else
        record(period);
}

// Takes the store's lock itself, so a caller must not hold it. Without a segment the period is
// dropped.
void CapturePcmDevice::record(const QByteArray &period)
{
    std::lock_guard lock(m_store->m_mutex);
    if (m_store->m_segments.isEmpty())
        return;
    auto &seg = m_store->m_segments.last();
    seg.bytes.append(period);
    ++seg.periods;
}
