#pragma once

#include "engine/decode/IPcmDecoder.h"

typedef struct WavpackContext WavpackContext;

// WavPack (integer and float, lossless and hybrid) through libwavpack,
// delivered as native PCM. Any channel count is opened here; the engine is the
// one that insists on stereo. Threading and failure rules as IPcmDecoder.
class WavPackPcmDecoder final : public IPcmDecoder {
public:
    WavPackPcmDecoder() = default;
    ~WavPackPcmDecoder() override;

    bool open(const QString &path) override;
    void close() override;
    uint32_t sampleRate() const override { return m_sampleRate; }
    uint32_t channels() const override { return m_channels; }
    uint32_t bitsPerSample() const override { return m_bitsPerSample; }
    uint64_t totalFrames() const override { return m_totalFrames; }
    uint64_t readFrames(int32_t *buffer, uint64_t frameCount) override;
    bool seekToFrame(uint64_t frame) override;

private:
    WavpackContext *m_context = nullptr;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint64_t m_totalFrames = 0;
    bool m_isFloat = false;
    int32_t m_leftShift = 0;
};
