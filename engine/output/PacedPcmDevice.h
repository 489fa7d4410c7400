#pragma once

#include "engine/output/IPcmDevice.h"

#include <atomic>
#include <vector>

// A device without hardware: its clock is a monotonic timer running at
// `speedUp` times real time (0 or less: no pacing at all, periods are always
// due) that fires once every `wakePeriods` periods and then reports that many
// periods due. Every period the render thread hands over is passed to
// consume() in order, which is what the wav-file and capture devices record.
// Owned by the exclusive output backend; see IPcmDevice for the threads.
class PacedPcmDevice : public IPcmDevice {
public:
    // `periodMs` is the device period at real time; `wakePeriods` (at least 1)
    // the periods served per wake-up.
    explicit PacedPcmDevice(double speedUp = 1.0, double periodMs = 5.0, uint32_t wakePeriods = 1);
    ~PacedPcmDevice() override;
    PacedPcmDevice(const PacedPcmDevice &) = delete;
    PacedPcmDevice &operator=(const PacedPcmDevice &) = delete;

    int32_t open(const OutputFormat &format, uint32_t &periodFrames) override;
    bool start() override;
    void pause() override;
    void stop() override;
    void close() override;
    int pollDescriptors(pollfd *fds, int max) override;
    uint32_t periodsReady(pollfd *fds, int count) override;
    uint8_t *getBuffer(uint32_t frames) override;
    void releaseBuffer(uint32_t frames) override;
    uint32_t latencyPeriods() const override { return 0; }

    // Bytes per frame of the open format (0 when closed).
    uint32_t bytesPerFrame() const { return m_bytesPerFrame; }
    uint32_t periodFrames() const { return m_periodFrames; }
    uint32_t wakePeriods() const { return m_wakePeriods; }
    static uint32_t containerBits(uint32_t sampleFormat);

protected:
    // Called by open after the format checks; returns a device open code.
    virtual int32_t openSink(const OutputFormat &format) = 0;
    // One period's bytes, on the render thread.
    virtual void consume(const uint8_t *bytes, size_t size) = 0;
    // The stream halted (pause, stop) or the device closes.
    virtual void halted() {}
    virtual void closeSink() = 0;

    OutputFormat m_format;

private:
    void arm(bool on);

    const double m_speedUp;
    const double m_periodMs;
    const uint32_t m_wakePeriods;
    int m_timerFd = -1;
    uint32_t m_periodFrames = 0;
    uint32_t m_bytesPerFrame = 0;
    bool m_open = false;
    std::vector<uint8_t> m_buffer;
};
