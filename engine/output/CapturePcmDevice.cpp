#include "engine/output/CapturePcmDevice.h"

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

void CaptureStore::failNextBuffers(int count)
{
    std::lock_guard lock(m_mutex);
    m_failBuffers = count;
}

void CaptureStore::breakDevice(bool reportLost)
{
    std::lock_guard lock(m_mutex);
    m_broken = true;
    m_reportLost = reportLost;
}

int CaptureStore::failedBufferCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_failedCalls;
}

CapturePcmDevice::CapturePcmDevice(std::shared_ptr<CaptureStore> store, double speedUp, double periodMs,
                                   uint32_t wakePeriods)
    : PacedPcmDevice(speedUp, periodMs, wakePeriods), m_store(std::move(store))
{
}

CapturePcmDevice::~CapturePcmDevice()
{
    close();
}

int32_t CapturePcmDevice::openSink(const OutputFormat &format)
{
    std::lock_guard lock(m_store->m_mutex);
    ++m_store->m_opens;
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
    std::lock_guard lock(m_store->m_mutex);
    ++m_store->m_closes;
}

uint32_t CapturePcmDevice::periodsReady(pollfd *fds, int count)
{
    {
        std::lock_guard lock(m_store->m_mutex);
        if (m_store->m_broken)  // the clock's readiness is never taken: due for ever
            return count > 0 && (fds[0].revents & POLLIN) ? 1 : 0;
    }
    return PacedPcmDevice::periodsReady(fds, count);
}

bool CapturePcmDevice::isLost() const
{
    std::lock_guard lock(m_store->m_mutex);
    return m_store->m_broken && m_store->m_reportLost;
}

void CapturePcmDevice::consume(const uint8_t *bytes, size_t size)
{
    std::lock_guard lock(m_store->m_mutex);
    if (m_store->m_segments.isEmpty())
        return;
    auto &seg = m_store->m_segments.last();
    seg.bytes.append(reinterpret_cast<const char *>(bytes), qsizetype(size));
    ++seg.periods;
}
