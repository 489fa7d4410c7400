#pragma once

#include "engine/decode/IPcmDecoder.h"

#include <vector>

#include <FLAC/stream_decoder.h>

// Native and Ogg FLAC through libFLAC, delivered as native PCM. libFLAC hands
// out whole frames through a write callback; what a frame holds beyond the
// current request waits in a small buffer for the next readFrames. A bad frame
// is reported by the library and skipped over, so one damaged frame does not
// end the track. Threading and failure rules as IPcmDecoder.
class FlacPcmDecoder final : public IPcmDecoder {
public:
    FlacPcmDecoder() = default;
    ~FlacPcmDecoder() override;

    bool open(const QString &path) override;
    void close() override;
    uint32_t sampleRate() const override { return m_sampleRate; }
    uint32_t channels() const override { return m_channels; }
    uint32_t bitsPerSample() const override { return m_bitsPerSample; }
    uint64_t totalFrames() const override { return m_totalFrames; }
    uint64_t readFrames(int32_t *buffer, uint64_t frameCount) override;
    bool seekToFrame(uint64_t frame) override;

    // libFLAC's callbacks (C linkage friendly statics forward here).
    void onFrame(uint32_t channels, uint32_t bits, uint64_t count, const int32_t *const *planes);
    void onStreamInfo(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t total, uint32_t maxBlock);

private:
    FLAC__StreamDecoder *m_decoder = nullptr;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_bitsPerSample = 0;
    uint64_t m_totalFrames = 0;

    bool m_streamInfoSeen = false;
    bool m_atEnd = false;
    // Where the write callback puts frames: first the caller's buffer, the
    // rest into m_pending (interleaved, from m_pendingPos on).
    int32_t *m_out = nullptr;
    uint64_t m_outWanted = 0;
    uint64_t m_outGot = 0;
    std::vector<int32_t> m_pending;
    size_t m_pendingPos = 0;
};
