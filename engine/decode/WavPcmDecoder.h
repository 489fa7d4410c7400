#pragma once

#include "engine/decode/IPcmDecoder.h"

#include <fstream>

// Reads RIFF/WAVE files holding two channels of 8/16/24/32-bit integer or
// 32-bit float samples. A parser of our own: the container is walked chunk by
// chunk and the samples are converted straight into the caller's buffer.
// Threading and failure rules as IPcmDecoder.
class WavPcmDecoder final : public IPcmDecoder {
public:
    WavPcmDecoder() = default;
    ~WavPcmDecoder() override;

    bool open(const QString &path) override;
    void close() override;
    uint32_t sampleRate() const override { return m_sampleRate; }
    uint32_t channels() const override { return m_channels; }
    uint32_t bitsPerSample() const override { return m_bitsPerSample; }
    uint64_t totalFrames() const override { return m_totalFrames; }
    uint64_t readFrames(int32_t *buffer, uint64_t frameCount) override;
    bool seekToFrame(uint64_t frame) override;

private:
    bool fail();

    std::ifstream m_file;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_blockAlign = 0;
    uint64_t m_totalFrames = 0;
    uint64_t m_dataOffset = 0;
    uint64_t m_dataSize = 0;
    uint64_t m_framePosition = 0;
    bool m_isFloat = false;
};
