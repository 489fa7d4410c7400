/*
 * Imitates a sound card by making one descriptor readable when periods are due: a timerfd when
 * paced, an eventfd when not. open creates it along with a one-period buffer, start arms it, and
 * periodsReady turns its readiness into a period count. Each period is then filled through
 * getBuffer and passed to the subclass by releaseBuffer. Without a successful open, start returns
 * false and getBuffer returns null.
 */
#include "engine/output/PacedPcmDevice.h"

#include <algorithm>
#include <cmath>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

PacedPcmDevice::PacedPcmDevice(double speedUp, double periodMs, uint32_t wakePeriods)
    : m_speedUp(speedUp), m_periodMs(periodMs > 0 ? periodMs : 5.0), m_wakePeriods(std::max<uint32_t>(1, wakePeriods))
{
}

PacedPcmDevice::~PacedPcmDevice()
{
    // Subclasses close their sink in their own destructors; here only the clock.
    if (m_timerFd >= 0)
        ::close(m_timerFd);
}

uint32_t PacedPcmDevice::containerBits(uint32_t sampleFormat)
{
    switch (sampleFormat) {
    case 0: return 16;
    case 2: return 32;
    default: return 24;
    }
}

int32_t PacedPcmDevice::open(const OutputFormat &format, uint32_t &periodFrames)
{
    // Runs before the format check, so a refused format also leaves the device closed.
    close();
    if (format.sampleRate == 0 || format.sampleRate > 1536000 || format.channels == 0 || format.channels > 8)
        return 2;
    // A free-running clock is an event that stays signalled; a paced one a timer.
    m_timerFd = m_speedUp > 0 ? ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)
                              : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_timerFd < 0)
        return 5;
    m_format = format;
    m_bytesPerFrame = format.channels * containerBits(format.sampleFormat) / 8;
    // At 44100 Hz and 5 ms this is 220.5, rounded to 221 frames; the floor keeps a very short
    // period at one frame.
    m_periodFrames = std::max<uint32_t>(1, uint32_t(std::lround(format.sampleRate * m_periodMs / 1000.0)));
    const int32_t code = openSink(format);
    // m_open is still false, so a later close will not call closeSink for a sink that failed to
    // open.
    if (code != 0) {
        ::close(m_timerFd);
        m_timerFd = -1;
        m_bytesPerFrame = 0;
        m_periodFrames = 0;
        return code;
    }
    m_buffer.assign(size_t(m_periodFrames) * m_bytesPerFrame, 0);
    m_open = true;
    periodFrames = m_periodFrames;
    return 0;
}

void PacedPcmDevice::arm(bool on)
{
    if (m_timerFd < 0)
        return;
    // The event's counter stays non-zero until it is read, and periodsReady does not read it when
    // unpaced, so poll returns at once until the disarm below resets it.
    if (m_speedUp <= 0) {
        if (on) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_timerFd, &one, sizeof one);
        } else {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(m_timerFd, &v, sizeof v);
        }
        return;
    }
    itimerspec period{};
    if (on) {
        // One firing covers a whole wake-up: 960-frame periods at 48000 Hz, 4 per wake-up and
        // speed 1, give 80 ms. The 1000 ns floor below keeps the interval from rounding to zero,
        // which would disarm the timer.
        const double ns = double(m_periodFrames) * double(m_wakePeriods) * 1e9 / double(m_format.sampleRate) / m_speedUp;
        const long long whole = std::max<long long>(1000, llround(ns));
        period.it_interval.tv_sec = time_t(whole / 1000000000LL);
        period.it_interval.tv_nsec = long(whole % 1000000000LL);
        period.it_value = period.it_interval;
    }
    ::timerfd_settime(m_timerFd, 0, &period, nullptr);
}

bool PacedPcmDevice::start()
{
    if (!m_open)
        return false;
    arm(true);
    return true;
}

void PacedPcmDevice::pause()
{
    arm(false);
    if (m_open)
        halted();
}

void PacedPcmDevice::stop()
{
    pause();
}

void PacedPcmDevice::close()
{
    if (m_open) {
        arm(false);
        halted();
        closeSink();
    }
    m_open = false;
    if (m_timerFd >= 0) {
        ::close(m_timerFd);
        m_timerFd = -1;
    }
    m_periodFrames = 0;
    m_bytesPerFrame = 0;
}

int PacedPcmDevice::pollDescriptors(pollfd *fds, int max)
{
    if (max < 1 || m_timerFd < 0)
        return 0;
    fds[0] = pollfd{m_timerFd, POLLIN, 0};
    return 1;
}

uint32_t PacedPcmDevice::periodsReady(pollfd *fds, int count)
{
    if (count < 1 || !(fds[0].revents & POLLIN))
        return 0;
    if (m_speedUp > 0) {
        // Like an auto-reset event: periods missed while the thread was late
        // collapse into one wake-up.
        uint64_t expirations = 0;
        if (::read(m_timerFd, &expirations, sizeof expirations) != sizeof expirations)
            return 0;
    }
    return m_wakePeriods;
}

// Hands out the same memory each time, so a period must be released before the next is requested;
// a request larger than one period gets null.
uint8_t *PacedPcmDevice::getBuffer(uint32_t frames)
{
    const size_t need = size_t(frames) * m_bytesPerFrame;
    if (!m_open || need > m_buffer.size())
        return nullptr;
    return m_buffer.data();
}

void PacedPcmDevice::releaseBuffer(uint32_t frames)
{
    const size_t size = std::min(m_buffer.size(), size_t(frames) * m_bytesPerFrame);
    consume(m_buffer.data(), size);
}
