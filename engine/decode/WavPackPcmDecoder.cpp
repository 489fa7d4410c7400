/*
 * Wraps a libwavpack context: open() takes the format from the library and settles once how
 * samples must be converted, and readFrames() applies that to each block in the caller's buffer.
 * The float flag and the left shift are the state the two share. Seeking is left to the library.
 */
#include "engine/decode/WavPackPcmDecoder.h"

#include "engine/dsp/PcmConvert.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <limits>

WavPackPcmDecoder::~WavPackPcmDecoder()
{
    close();
}

void WavPackPcmDecoder::close()
{
    if (m_context)
        WavpackCloseFile(m_context);
    m_context = nullptr;
    m_sampleRate = m_channels = m_bitsPerSample = 0;
    m_totalFrames = 0;
    m_isFloat = false;
    m_leftShift = 0;
}

bool WavPackPcmDecoder::open(const QString &path)
{
    close();
    const QByteArray utf8 = path.toUtf8();
    char error[128] = {};
    // OPEN_NORMALIZE has the library scale float data to +-1.0.
    m_context = WavpackOpenFileInput(utf8.constData(), error, OPEN_FILE_UTF8 | OPEN_NORMALIZE, 0);
    if (!m_context)
        return false;

    m_sampleRate = WavpackGetSampleRate(m_context);
    const int channels = WavpackGetNumChannels(m_context);
    const int bits = WavpackGetBitsPerSample(m_context);
    m_channels = channels > 0 ? static_cast<uint32_t>(channels) : 0;
    m_bitsPerSample = bits > 0 ? static_cast<uint32_t>(bits) : 0;
    // The library answers -1 for an unknown length, which becomes the interface's 0.
    const int64_t total = WavpackGetNumSamples64(m_context);
    m_totalFrames = total < 0 ? 0 : static_cast<uint64_t>(total);
    m_isFloat = (WavpackGetMode(m_context) & MODE_FLOAT) != 0;
    // Integer samples arrive right-justified, so a 16-bit file needs a shift of 16 and a 32-bit
    // one none.
    m_leftShift = std::max(0, 32 - static_cast<int32_t>(m_bitsPerSample));

    if (m_sampleRate == 0 || m_channels == 0) {
        close();
        return false;
    }
    return true;
}

uint64_t WavPackPcmDecoder::readFrames(int32_t *buffer, uint64_t frameCount)
{
    if (!m_context || frameCount == 0)
        return 0;
    // The library counts in 32 bits; a larger request is simply served in part.
    const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(frameCount, std::numeric_limits<int32_t>::max()));
    const uint32_t frames = WavpackUnpackSamples(m_context, buffer, ask);
    if (frames == 0)
        return 0;
    const uint64_t samples = static_cast<uint64_t>(frames) * m_channels;
    // For float files the library has put float bit patterns in the integer buffer, so each is
    // reinterpreted, then converted.
    if (m_isFloat) {
        for (uint64_t i = 0; i < samples; ++i)
            buffer[i] = PcmConvert::fromFloat(PcmConvert::floatFromBits(static_cast<uint32_t>(buffer[i])));
    } else if (m_leftShift > 0) {
        const unsigned shift = static_cast<unsigned>(m_leftShift);
        for (uint64_t i = 0; i < samples; ++i)
            buffer[i] = PcmConvert::shiftLeft(buffer[i], shift);
    }
    return frames;
}

bool WavPackPcmDecoder::seekToFrame(uint64_t frame)
{
    if (!m_context)
        return false;
    // A total of 0 means unknown; clamping to it would send every seek to the start.
    if (m_totalFrames != 0 && frame > m_totalFrames)
        frame = m_totalFrames;
    return WavpackSeekSample64(m_context, static_cast<int64_t>(std::min<uint64_t>(
                                                frame, std::numeric_limits<int64_t>::max())))
        != 0;
}
