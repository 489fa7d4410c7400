#pragma once

#include "engine/output/PacedPcmDevice.h"

#include <QString>
#include <cstdio>

// Writes exactly what the engine plays into a WAV file (extensible header,
// integer PCM in the negotiated format), paced by its own clock at real time
// (or `speedUp` times faster), so that a listener can check the output bit for
// bit. Selected by "device=wavfile:<path>" in the [output] section.
//
// The first open of this object, and any open with another format, starts the
// file afresh; a later open with the same format (the next track, a reopen)
// appends, so one session at one rate lands in one file. The header sizes are
// brought up to date whenever the stream halts and at close.
class WavFileDevice final : public PacedPcmDevice {
public:
    // 20 ms periods: a wake-up every 80 ms at real time. Nothing sounds
    // after the ring, so a longer period delays no pause, stop or seek.
    static constexpr double kPeriodMs = 20.0;

    explicit WavFileDevice(const QString &path, double speedUp = 1.0, double periodMs = kPeriodMs,
                           uint32_t wakePeriods = kWakePeriods);
    ~WavFileDevice() override;

    QString description() const override { return QStringLiteral("wavfile:") + m_path; }
    QString path() const { return m_path; }

protected:
    int32_t openSink(const OutputFormat &format) override;
    void consume(const uint8_t *bytes, size_t size) override;
    void halted() override;
    void closeSink() override;

private:
    void writeHeader();

    const QString m_path;
    FILE *m_file = nullptr;
    uint64_t m_dataBytes = 0;
    bool m_started = false;
    OutputFormat m_fileFormat;
};
