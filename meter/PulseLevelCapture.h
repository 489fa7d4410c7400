#pragma once

#include "meter/ILevelCapture.h"

#include <vector>

struct pa_simple;

// The level meter's capture on libpulse-simple: records the default sink's
// monitor ("@DEFAULT_MONITOR@") as 48 kHz stereo floats, 20 ms per read, which
// also paces the meter's thread. A mono sink is widened by the server, so both
// channels show it. Blocks of exact digital silence count as silent packets.
class PulseLevelCapture final : public ILevelCapture {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFramesPerRead = kRate / 50;

    PulseLevelCapture() = default;
    ~PulseLevelCapture() override;
    PulseLevelCapture(const PulseLevelCapture &) = delete;
    PulseLevelCapture &operator=(const PulseLevelCapture &) = delete;

    bool open() override;
    bool read(Block &block) override;
    void close() override;

    // The sums of one buffer of interleaved stereo floats.
    static Block sum(const float *interleaved, int frames);

private:
    pa_simple *m_stream = nullptr;
    std::vector<float> m_buffer;
};
