#pragma once

#include "engine/output/PacedPcmDevice.h"

// A device that takes every period and keeps nothing, paced by its own clock
// at real time with the same 20 ms periods as the WAV-file device: the cost of
// playback without any sink behind it (what a sound card's DMA buffer costs,
// not what a file system costs). Selected by "device=null:" in the [output]
// section; used to measure the engine and to play where no sound is wanted.
class NullPcmDevice final : public PacedPcmDevice {
public:
    static constexpr double kPeriodMs = 20.0;

    explicit NullPcmDevice(double speedUp = 1.0, double periodMs = kPeriodMs,
                           uint32_t wakePeriods = kWakePeriods);
    ~NullPcmDevice() override;

    QString description() const override { return QStringLiteral("null:"); }
    // Bytes handed over since construction (any thread).
    uint64_t consumedBytes() const { return m_consumed.load(); }

protected:
    int32_t openSink(const OutputFormat &format) override;
    void consume(const uint8_t *bytes, size_t size) override;
    void closeSink() override {}

private:
    std::atomic<uint64_t> m_consumed{0};
};
