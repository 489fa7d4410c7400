#pragma once

#include "engine/output/PacedPcmDevice.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <memory>
#include <mutex>

// What a CapturePcmDevice has played, kept apart from the device so that a test
// can read it while the device lives inside a backend (and after it is gone).
// Every open starts a new segment. Thread-safe.
class CaptureStore {
public:
    struct Segment {
        OutputFormat format;
        uint32_t periodFrames = 0;
        QByteArray bytes;
        uint64_t periods = 0;
    };

    QList<Segment> segments() const;
    Segment lastSegment() const;
    int openCount() const;
    int closeCount() const;  // opened devices released since
    // Codes for the next opens, in order (0 lets the open proceed).
    void queueOpenResults(const QList<int32_t> &codes);
    // The next `count` getBuffer calls fail.
    void failNextBuffers(int count);
    // Opens at these rates are refused as a format the device cannot play
    // (code 2), as a card that stops below them does.
    void refuseRates(const QList<uint32_t> &rates);
    // The next `count` starts fail (a device gone while paused).
    void failNextStarts(int count);
    int failedStarts() const;
    // How the device's descriptor behaves from the next render thread start:
    // its clock, a hang-up (a pipe whose writer is gone, as when a sound
    // server dies), or ready for ever; in both of the latter no period is ever
    // due.
    enum class Readiness { Clock, HangUp, ReadyForever };
    void setReadiness(Readiness readiness);
    // Device calls the render thread made, and its CPU time at the latest.
    int renderCalls() const;
    double renderCpuSeconds() const;
    // From now on every getBuffer fails while the device keeps saying a period
    // is due (as a card whose recovery failed does); with `reportLost` it also
    // says it is gone.
    void breakDevice(bool reportLost);
    int failedBufferCalls() const;

private:
    friend class CapturePcmDevice;
    mutable std::mutex m_mutex;
    QList<Segment> m_segments;
    std::deque<int32_t> m_openResults;
    int m_failBuffers = 0;
    QList<uint32_t> m_refusedRates;
    int m_failStarts = 0;
    int m_failedStarts = 0;
    int m_opens = 0;
    int m_closes = 0;
    bool m_broken = false;
    bool m_reportLost = false;
    int m_failedCalls = 0;
    Readiness m_readiness = Readiness::Clock;
    int m_renderCalls = 0;
    double m_renderCpu = 0;
};

// The test device: a paced device (see PacedPcmDevice, with its speed-up) that
// records every byte it plays into a CaptureStore.
//
// With `bufferPeriods` it has a buffer of its own, as a card does: it asks for
// as many periods as it has room for, a period handed over is recorded only
// once its clock has played the ones before it (`wakePeriods` a tick),
// heldFrames tells how much waits there, pause keeps it, and stop, discard and
// close drop it unrecorded.
class CapturePcmDevice final : public PacedPcmDevice {
public:
    CapturePcmDevice(std::shared_ptr<CaptureStore> store, double speedUp, double periodMs = 5.0,
                     uint32_t wakePeriods = 1, uint32_t bufferPeriods = 0);
    ~CapturePcmDevice() override;

    bool start() override;
    void stop() override;
    void discard() override;
    int pollDescriptors(pollfd *fds, int max) override;
    uint8_t *getBuffer(uint32_t frames) override;
    uint32_t periodsReady(pollfd *fds, int count) override;
    bool isLost() const override;
    uint32_t latencyPeriods() const override { return m_bufferPeriods; }
    int64_t heldFrames() override;
    QString description() const override { return QStringLiteral("capture"); }

protected:
    int32_t openSink(const OutputFormat &format) override;
    void consume(const uint8_t *bytes, size_t size) override;
    void closeSink() override;

private:
    void record(const QByteArray &period);
    void noteRenderCall();

    std::shared_ptr<CaptureStore> m_store;
    const uint32_t m_bufferPeriods;
    std::deque<QByteArray> m_held;  // render thread, or the owner while it is not running
    int m_readinessFds[2] = {-1, -1};
};
