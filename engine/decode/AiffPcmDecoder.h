#pragma once

#include "engine/decode/IPcmDecoder.h"

#include <fstream>

// Reads AIFF and AIFF-C files holding two channels of 8/16/24/32-bit
// big-endian integer samples (the AIFF-C compression type is not looked at).
// A parser of our own. Threading and failure rules as IPcmDecoder.
class AiffPcmDecoder final : public IPcmDecoder {
public:
    AiffPcmDecoder() = default;
    ~AiffPcmDecoder() override;

    bool open(const QString &path) override;
    void close() override;
    uint32_t sampleRate() const override { return m_sampleRate; }
    uint32_t channels() const override { return m_channels; }
    uint32_t bitsPerSample() const override { return m_bitsPerSample; }
    uint64_t totalFrames() const override { return m_totalFrames; }
    uint64_t readFrames(int32_t *buffer, uint64_t frameCount) override;
    bool seekToFrame(uint64_t frame) override;

    // The 80-bit IEEE extended number of a COMM chunk (10 bytes, big-endian)
    // as a double; NaN/infinity patterns come out as the arithmetic gives them.
    static double extendedToDouble(const uint8_t *bytes);

private:
    bool fail();

    std::ifstream m_file;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_bytesPerSample = 0;
    uint32_t m_frameBytes = 0;
    uint64_t m_totalFrames = 0;
    uint64_t m_soundOffset = 0;
    uint64_t m_framePosition = 0;
};
