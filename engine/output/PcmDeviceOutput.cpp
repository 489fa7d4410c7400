#include "engine/output/PcmDeviceOutput.h"

#include "engine/output/PcmDeviceFactory.h"
#include "engine/output/RingMath.h"
#include "engine/ThreadPriority.h"
#include "settings/UserPaths.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kMaxDeviceFds = 8;

uint32_t containerBits(uint32_t sampleFormat)
{
    return sampleFormat == 0 ? 16 : sampleFormat == 2 ? 32 : 24;
}

int64_t monotonicNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The default notation of a C++ output stream: six significant digits, %g.
QByteArray real(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return QByteArray(buf);
}

} // namespace

PcmDeviceOutput::PcmDeviceOutput()
    : m_fixedDevice(false), m_wakeEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

PcmDeviceOutput::PcmDeviceOutput(std::unique_ptr<IPcmDevice> device)
    : m_device(std::move(device)), m_fixedDevice(true), m_wakeEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

PcmDeviceOutput::~PcmDeviceOutput()
{
    stop();
    waitForDiagnostics();
    releaseDevice();
    m_device.reset();
    if (m_wakeEvent >= 0)
        ::close(m_wakeEvent);
}

QString PcmDeviceOutput::name() const
{
    // A device reached through a sound server is not exclusive; say so.
    if (m_device && m_device->description().endsWith(QLatin1String("(shared)")))
        return QStringLiteral("WASAPI Exclusive [%1]").arg(m_device->description());
    return QStringLiteral("WASAPI Exclusive");
}

OutputFormat PcmDeviceOutput::format() const
{
    return OutputFormat{m_sampleRate, m_channels, m_sampleFormat};
}

void PcmDeviceOutput::releaseDevice()
{
    if (m_device)
        m_device->close();
    std::lock_guard lock(m_writerMutex);
    m_epoch.fetch_add(1);
    m_ring.clear();
    m_ring.shrink_to_fit();
    m_ringBytes = 0;
    m_writeIndex = 0;
    m_readIndex = 0;
    m_open = false;
    m_paused = false;
    wakeWriter();
}

int32_t PcmDeviceOutput::open(const OutputFormat &request)
{
    stop();
    releaseDevice();
    if (!m_fixedDevice) {
        const QString selection = PcmDeviceFactory::currentSelection();
        if (!m_device || selection != m_deviceSelection) {
            m_device.reset();
            m_device = PcmDeviceFactory::hasOverride() ? PcmDeviceFactory::createFromOverride()
                                                       : PcmDeviceFactory::create(selection);
            m_deviceSelection = selection;
        }
    }
    if (!m_device || m_wakeEvent < 0)
        return m_wakeEvent < 0 ? 5 : 1;

    m_proposed = request;
    if (m_proposed.sampleFormat > 2)
        m_proposed.sampleFormat = 1;
    uint32_t period = 0;
    const int32_t code = m_device->open(m_proposed, period);
    if (code != 0)
        return code;
    if (period == 0) {
        m_device->close();
        return 5;
    }
    m_bufferFrames = period;
    m_bytesPerFrame = uint32_t(m_proposed.channels) * containerBits(m_proposed.sampleFormat) / 8;
    m_sampleRate = m_proposed.sampleRate;
    m_channels = m_proposed.channels;
    m_sampleFormat = m_proposed.sampleFormat;
    m_latencyPeriods = m_device->latencyPeriods();
    {
        std::lock_guard lock(m_writerMutex);
        m_ringBytes = uint64_t(m_bufferFrames) * m_bytesPerFrame * kRingPeriods + 1;
        m_ring.assign(m_ringBytes, 0);
        m_writeIndex = 0;
        m_readIndex = 0;
        m_epoch.fetch_add(1);
        m_flushPending = false;
        m_open = true;
    }
    // Sixteen megabytes, allocated once and never while running. Entries past
    // wakeCount are never read, so they are not cleared: untouched pages then
    // cost neither time at open nor memory.
    if (!m_wakeStamps)
        m_wakeStamps.reset(new int64_t[kWakeCapacity]);
    m_wakeCapacity = kWakeCapacity;
    m_wakeCount = 0;
    m_underrunCount = 0;
    m_callbackCount = 0;
    m_playedFrames = 0;
    m_heardFrames = 0;
    std::fill(std::begin(m_playedHistory), std::end(m_playedHistory), 0);
    return 0;
}

void PcmDeviceOutput::wakeRenderThread()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeEvent, &one, sizeof one);
}

void PcmDeviceOutput::drainWakeEvent()
{
    uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(m_wakeEvent, &v, sizeof v);
}

int32_t PcmDeviceOutput::start()
{
    if (m_running)
        return 0;
    if (!m_open || !m_device)
        return 5;
    // The device first: its calls from this thread must not meet a render
    // thread, and a device that cannot start must leave none behind.
    if (!m_device->start()) {
        if (m_callback)
            m_callback(5, m_callbackOpaque);
        return 5;
    }
    drainWakeEvent();
    m_running = true;
    m_thread = std::thread([this] { renderLoop(); });
    m_paused = false;
    return 0;
}

void PcmDeviceOutput::joinRenderThread()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void PcmDeviceOutput::emptyRing()
{
    std::lock_guard lock(m_writerMutex);
    m_epoch.fetch_add(1);
    m_writeIndex = 0;
    m_readIndex = 0;
    m_flushPending = false;
    wakeWriter();
}

bool PcmDeviceOutput::applyPendingFlush()
{
    if (!m_flushPending.exchange(false))
        return false;
    m_readIndex.store(m_flushTo.load(), std::memory_order_release);
    // A writer that found the ring full before the flush waits for readIndex
    // to move; it just did, even if nothing is left to play.
    wakeWriter();
    return true;
}

int32_t PcmDeviceOutput::stop()
{
    if (!m_running) {
        // Stopping a paused output still drops what waited for the resume.
        if (m_paused) {
            if (m_device)
                m_device->stop();
            m_paused = false;
            emptyRing();
        }
        return 0;
    }
    m_running = false;
    wakeRenderThread();
    joinRenderThread();
    if (m_device)
        m_device->stop();
    emptyRing();
    m_paused = false;
    writeDiagnostics();
    return 0;
}

int32_t PcmDeviceOutput::pause()
{
    if (!m_running)
        return 0;
    m_running = false;
    wakeRenderThread();
    joinRenderThread();
    if (m_device) {
        m_device->pause();
        // A flush the render thread did not get to: its device part too.
        if (applyPendingFlush())
            m_device->discard();
    }
    m_paused = true;
    writeDiagnostics();
    return 0;
}

void PcmDeviceOutput::flush()
{
    std::lock_guard lock(m_writerMutex);
    m_epoch.fetch_add(1);
    if (m_running) {
        // Only the render thread moves readIndex while it runs: woken here,
        // it skips to this point at once (it sees running, so this is no
        // stop). What the writer adds after this stays.
        m_flushTo = m_writeIndex.load();
        m_flushPending = true;
        wakeRenderThread();
    } else {
        m_readIndex.store(m_writeIndex.load());
        m_flushPending = false;
        // A paused device still holds audio as old as the ring's (a card that
        // halts in place keeps up to its whole buffer): it goes too.
        if (m_paused && m_device)
            m_device->discard();
    }
    wakeWriter();
}

bool PcmDeviceOutput::playedOut() const
{
    if (!m_running)
        return false;
    if (RingMath::available(m_writeIndex.load(), m_readIndex.load(), m_ringBytes) != 0)
        return false;
    return m_heardFrames.load(std::memory_order_acquire) >= m_playedFrames.load(std::memory_order_acquire);
}

uint64_t PcmDeviceOutput::queuedFrames() const
{
    if (m_bytesPerFrame == 0)
        return 0;
    return RingMath::available(m_writeIndex.load(), m_readIndex.load(), m_ringBytes) / m_bytesPerFrame;
}

void PcmDeviceOutput::setEventCallback(EventCallback callback, void *opaque)
{
    m_callback = callback;
    m_callbackOpaque = opaque;
}

void PcmDeviceOutput::close()
{
    stop();
    releaseDevice();
}

void PcmDeviceOutput::interruptWrite()
{
    m_interrupted = true;
    wakeWriter();
}

void PcmDeviceOutput::wakeWriter() noexcept
{
    m_wakeSeq.bump();
    m_wakeSeq.notifyAll();
}

void PcmDeviceOutput::wakeWriterIfRoom() noexcept
{
    // Pairs with the writer's announcement in write(): either this sees what
    // the writer waits for, or the writer reads the counter after this bump
    // (and with it the index just moved), so its wait returns at once.
    m_wakeSeq.bump();
    const uint64_t wanted = m_writerWants.load(std::memory_order_seq_cst);
    if (wanted == 0)
        return;
    const uint64_t space = RingMath::freeSpace(m_writeIndex.load(std::memory_order_acquire),
                                               m_readIndex.load(std::memory_order_acquire), m_ringBytes);
    if (space >= wanted)
        m_wakeSeq.notifyAll();
}

void PcmDeviceOutput::clearWriteInterrupt()
{
    m_interrupted = false;
}

int32_t PcmDeviceOutput::write(const void *data, uint32_t frames)
{
    const uint64_t total = uint64_t(frames) * m_bytesPerFrame;
    if (total == 0)
        return kWriteDone;
    const auto *src = static_cast<const uint8_t *>(data);
    const uint64_t epoch = m_epoch.load();
    uint64_t done = 0;
    while (done < total) {
        if (m_interrupted.load())
            return kWriteInterrupted;
        // The ring's size as this write knows it: close and open change it
        // under the mutex (and bump the epoch, which ends this write).
        uint64_t ringBytes = 0;
        {
            std::lock_guard lock(m_writerMutex);
            ringBytes = m_ringBytes;
            if (m_epoch.load() != epoch || ringBytes == 0)
                return kWriteInterrupted;
            const uint64_t w = m_writeIndex.load(std::memory_order_relaxed);
            const uint64_t r = m_readIndex.load(std::memory_order_acquire);
            const uint64_t space = RingMath::freeSpace(w, r, m_ringBytes);
            if (space > 0) {
                const uint64_t n = std::min(space, total - done);
                const uint64_t next = RingMath::copyIn(m_ring.data(), m_ringBytes, w, src + done, n);
                m_writeIndex.store(next, std::memory_order_seq_cst);
                done += n;
                // Pairs with the render thread's announcement in
                // waitForWriter(): either it sees this index, or this sees it waiting.
                if (m_renderWantsData.load(std::memory_order_seq_cst) && m_renderWantsData.exchange(false))
                    wakeRenderThread();
                continue;
            }
        }
        // Full: sleep until the render thread has freed half the ring (or the
        // ring was emptied, or an interrupt came), then fill it again in one
        // go: one wake-up of this thread per render wake-up, not per period.
        // The wish is announced and the counter read before the conditions
        // are checked again, so a bump in between is not lost.
        const uint64_t wanted = std::max<uint64_t>(std::min(total - done, ringBytes - 1), ringBytes / 2);
        m_writerWants.store(wanted, std::memory_order_seq_cst);
        const uint32_t seq = m_wakeSeq.value();
        const uint64_t noted = m_readIndex.load(std::memory_order_seq_cst);
        if (m_interrupted.load() || m_epoch.load() != epoch) {
            m_writerWants.store(0);
            return kWriteInterrupted;
        }
        if (RingMath::freeSpace(m_writeIndex.load(std::memory_order_relaxed), noted, ringBytes) < wanted)
            m_wakeSeq.wait(seq);
        m_writerWants.store(0);
    }
    return kWriteDone;
}

bool PcmDeviceOutput::waitForWriter(uint64_t need)
{
    // Announced before the ring is looked at again, so a write in between
    // either is seen here or sees the announcement (and wakes this thread).
    m_renderWantsData.store(true, std::memory_order_seq_cst);
    const uint64_t avail = RingMath::available(m_writeIndex.load(std::memory_order_seq_cst),
                                               m_readIndex.load(std::memory_order_relaxed), m_ringBytes);
    if (avail < need)
        return true;
    m_renderWantsData.store(false);
    return false;
}

void PcmDeviceOutput::updateHeard(uint32_t latency)
{
    const uint64_t count = m_callbackCount.load(std::memory_order_relaxed);
    const uint64_t behind = std::min<uint64_t>(latency, kPlayedHistory - 1);
    m_heardFrames.store(count > behind ? m_playedHistory[(count - behind) % kPlayedHistory] : 0,
                        std::memory_order_release);
}

uint32_t PcmDeviceOutput::heldPeriods()
{
    const int64_t held = m_device->heldFrames();
    if (held < 0)
        return m_latencyPeriods;
    // A period partly sounded is not heard yet.
    return uint32_t(std::min<int64_t>((held + m_bufferFrames - 1) / m_bufferFrames, kPlayedHistory - 1));
}

void PcmDeviceOutput::renderLoop()
{
    ThreadPriority::raiseCurrent(ThreadPriority::Kind::Render);
    pollfd fds[1 + kMaxDeviceFds];
    fds[0] = pollfd{m_wakeEvent, POLLIN, 0};
    const int deviceFds = m_device->pollDescriptors(fds + 1, kMaxDeviceFds);
    const uint64_t need = uint64_t(m_bufferFrames) * m_bytesPerFrame;
    const int periodMs = std::max(1, int(std::lround(double(m_bufferFrames) * 1000.0 / std::max(1u, m_sampleRate))));
    // A device with a buffer of its own is asked anyway once half of it has
    // had time to play: a plugin may miss a wake-up (see periodsReady).
    const int askAfterMs = m_latencyPeriods > 1 ? std::max(periodMs, periodMs * int(m_latencyPeriods) / 2) : 2000;
    // A device that says what it holds is never handed silence while it still
    // holds this much: the render thread waits for the writer instead.
    const bool knowsHeld = m_device->heldFrames() >= 0;
    constexpr uint32_t kMinHeldPeriods = 2;
    int64_t troubleSince = 0;  // since when the device has taken no period, 0 while it does
    bool quietWait = false;    // the next wait is for the wake event alone, one period long
    bool askNow = false;       // the next wait is none: the device was just emptied
    // Priming: after a start or a flush the stream begins only once the ring
    // holds a whole wake-up's worth, so that a writer still filling it (a
    // loaded machine, a drive spinning up) puts silence before the music
    // rather than a hole into it (a device that says what it holds gets no
    // silence: it waits). Priming ends early when the writer added nothing
    // since the last wake-up (all there is: a short track, the end of a
    // stream) and after kMaxPrimingWakes wake-ups in any case.
    bool priming = true;
    uint32_t primingWakes = 0;
    uint64_t primedBytes = UINT64_MAX;
    // Applies a flush asked for: the device drops what it holds, priming starts
    // again and the device is asked at once. True when it did.
    const auto flushed = [&] {
        if (!applyPendingFlush())
            return false;
        m_device->discard();
        priming = true;
        primingWakes = 0;
        primedBytes = UINT64_MAX;
        askNow = true;
        return true;
    };
    // The device takes no period although it says it is ready (or fails the
    // one it is given): it is asked again a period later, never at once, and
    // counts as gone after kLostAfterMs. True when it is gone.
    const auto noProgress = [&] {
        const int64_t now = monotonicNow();
        if (troubleSince == 0)
            troubleSince = now;
        quietWait = true;
        return m_device->isLost() || now - troubleSince >= int64_t(kLostAfterMs) * 1000000;
    };
    bool gone = false;
    while (!gone && m_running.load()) {
        int timeout = askNow ? 0 : askAfterMs;
        if (quietWait) {
            // Only the wake event (the writer, a flush, a stop) ends this wait;
            // the device's readiness is then taken as it stands.
            ::poll(fds, 1, periodMs);
            timeout = 0;
        }
        quietWait = askNow = false;
        for (int i = 0; i <= deviceFds; ++i)
            fds[i].revents = 0;
        if (::poll(fds, nfds_t(1 + deviceFds), timeout) < 0)
            continue;  // a signal: only re-check running
        m_renderWantsData.store(false);
        if (fds[0].revents & POLLIN) {
            drainWakeEvent();
            if (!m_running.load())
                break;
            // A flush while running: what waits in the ring and in the device
            // goes now, not at the next period, so the writer can refill the
            // ring before then and the new audio starts with that period.
            flushed();
        }
        bool signalled = false;
        bool hungUp = false;
        for (int i = 1; i <= deviceFds; ++i) {
            signalled = signalled || fds[i].revents != 0;
            hungUp = hungUp || (fds[i].revents & (POLLHUP | POLLNVAL)) != 0;
        }
        // A hang-up (a sound server gone) stays ready for ever: asking the
        // device would only spin.
        const uint32_t due = hungUp ? 0 : m_device->periodsReady(fds + 1, deviceFds);
        if (knowsHeld)
            updateHeard(heldPeriods());
        if (due == 0) {
            if (hungUp || m_device->isLost() || (signalled && noProgress()))
                gone = true;
            continue;
        }

        const uint64_t slot = m_wakeCount.fetch_add(1);
        if (slot < m_wakeCapacity)
            m_wakeStamps[slot] = monotonicNow();

        flushed();
        bool silent = false;
        if (priming) {
            const uint64_t avail = RingMath::available(m_writeIndex.load(std::memory_order_acquire),
                                                       m_readIndex.load(std::memory_order_relaxed), m_ringBytes);
            const bool whole = avail >= std::min<uint64_t>(uint64_t(due) * need, m_ringBytes / 2);
            const bool stalled = avail > 0 && avail == primedBytes;
            if (whole || stalled || ++primingWakes > kMaxPrimingWakes) {
                priming = false;
            } else {
                primedBytes = avail;
                silent = true;
                if (knowsHeld) {
                    quietWait = waitForWriter(m_ringBytes / 2);
                    askNow = !quietWait;
                    continue;
                }
            }
        }

        bool tookData = false;
        for (uint32_t period = 0; period < due; ++period) {
            if (flushed()) {
                // Flushed within this wake-up: prime again from the next one;
                // an emptied device waits for the new audio rather than silence.
                if (knowsHeld)
                    break;
                silent = true;
            }
            if (knowsHeld && !silent && heldPeriods() >= kMinHeldPeriods && waitForWriter(need)) {
                quietWait = true;
                break;
            }
            uint8_t *dst = m_device->isLost() ? nullptr : m_device->getBuffer(m_bufferFrames);
            if (!dst) {
                if (m_callback)
                    m_callback(4, m_callbackOpaque);
                // Gone (unplugged, or failing for a second): the ring would
                // otherwise be emptied at full speed into nothing.
                gone = noProgress();
                break;
            }
            troubleSince = 0;
            const uint64_t readAt = m_readIndex.load(std::memory_order_relaxed);
            const uint64_t avail = silent
                ? 0
                : RingMath::available(m_writeIndex.load(std::memory_order_acquire), readAt, m_ringBytes);
            const uint64_t take = std::min(avail, need);
            const uint64_t next = RingMath::copyOut(m_ring.data(), m_ringBytes, readAt, dst, take);
            if (take < need) {
                std::memset(dst + take, 0, need - take);
                if (!silent)
                    m_underrunCount.fetch_add(1);
            }
            m_readIndex.store(next, std::memory_order_release);
            m_device->releaseBuffer(m_bufferFrames);
            const uint64_t count = m_callbackCount.fetch_add(1) + 1;
            const uint64_t played = m_playedFrames.load(std::memory_order_relaxed) + take / m_bytesPerFrame;
            m_playedFrames.store(played, std::memory_order_release);
            m_playedHistory[count % kPlayedHistory] = played;
            updateHeard(knowsHeld ? heldPeriods() : m_latencyPeriods);
            tookData = tookData || take > 0;
        }
        if (tookData)
            wakeWriterIfRoom();
    }
    if (gone && m_callback)
        m_callback(6, m_callbackOpaque);
}

QString PcmDeviceOutput::diagnosticFileName() const
{
    if (!m_diagnosticPath.isEmpty())
        return m_diagnosticPath;
    const QString dir = UserPaths::privateStateDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/wasapi_diag_v9.csv");
}

void PcmDeviceOutput::waitForDiagnostics()
{
    if (m_diagnosticWriter.joinable())
        m_diagnosticWriter.join();
}

void PcmDeviceOutput::writeDiagnostics()
{
    if (m_callbackCount.load() == 0 && m_wakeCount.load() == 0)
        return;
    DiagnosticStats s;
    s.sampleRate = m_sampleRate;
    s.bufferFrames = m_bufferFrames;
    s.callbacks = m_callbackCount.load();
    s.underruns = m_underrunCount.load();
    s.wakeCount = m_wakeCount.load();
    s.wakeCapacity = m_wakeCapacity;
    s.frequency = m_frequency;
    const QString path = diagnosticFileName();
    if (path.isEmpty())
        return;
    // Formatting two million stamps takes half a second: the caller (stop or
    // pause on the GUI thread) only copies them; the text is made and written
    // on a thread of its own. The previous file is finished first.
    std::vector<int64_t> stamps(m_wakeStamps.get(), m_wakeStamps.get() + std::min(s.wakeCount, s.wakeCapacity));
    waitForDiagnostics();
    m_diagnosticWriter = std::thread([s, path, stamps = std::move(stamps)] {
        const QByteArray text = renderDiagnostics(s, stamps.data());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);  // a file that cannot be written is not worth a failure
    });
}

QByteArray PcmDeviceOutput::renderDiagnostics(const DiagnosticStats &s, const int64_t *stamps)
{
    QByteArray out;
    const auto line = [&out](const QByteArray &text) { out += text + "\r\n"; };
    const double ideal = s.sampleRate == 0 ? 0.0 : double(s.bufferFrames) * 1000.0 / double(s.sampleRate);
    const uint64_t n = std::min(s.wakeCount, s.wakeCapacity);
    const uint64_t dropped = s.wakeCount > s.wakeCapacity ? s.wakeCount - s.wakeCapacity : 0;
    line("summary_field,value");
    line("backend,v9_lockfree_ring");
    line("sample_rate," + QByteArray::number(s.sampleRate));
    line("buffer_frame_count," + QByteArray::number(s.bufferFrames));
    line("ideal_period_ms," + real(ideal));
    line("total_callbacks," + QByteArray::number(quint64(s.callbacks)));
    line("underrun_count," + QByteArray::number(quint64(s.underruns)));
    line("wake_timestamps_recorded," + QByteArray::number(quint64(n)));
    line("wake_timestamps_dropped_capacity_exceeded," + QByteArray::number(quint64(dropped)));
    const bool stats = n >= 2 && s.frequency > 0 && stamps;
    QByteArray raw;
    if (stats) {
        double sum = 0, sumSq = 0, mn = 1e9, mx = 0;
        for (uint64_t i = 1; i < n; ++i) {
            const double ms = double(stamps[i] - stamps[i - 1]) * 1000.0 / double(s.frequency);
            sum += ms;
            sumSq += ms * ms;
            mn = std::min(mn, ms);
            mx = std::max(mx, ms);
            raw += real(ms) + "\r\n";
        }
        const double count = double(n - 1);
        const double mean = sum / count;
        const double var = sumSq / count - mean * mean;
        line("wake_interval_mean_ms," + real(mean));
        line("wake_interval_stddev_ms," + real(var > 0 ? std::sqrt(var) : 0.0));
        line("wake_interval_min_ms," + real(mn));
        line("wake_interval_max_ms," + real(mx));
        line("wake_interval_max_deviation_from_ideal_ms," + real(mx - ideal));
    }
    line("");
    line("raw_wake_interval_ms");
    out += raw;
    return out;
}
