/*
 * Reads uncompressed stereo samples from an AIFF or AIFC container and delivers them as native
 * 32-bit PCM, with narrower samples shifted to the top bits. open walks the chunks for the format
 * and the place of the sound data, checks them, and leaves the stream at the first frame.
 * readFrames then loads stored bytes straight into the caller's buffer and widens them there,
 * while seekToFrame moves the stream and the frame position together. A failed open goes through
 * close, so no half-read state remains.
 */
#include "engine/decode/AiffPcmDecoder.h"

#include "engine/dsp/PcmConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace PcmConvert;

namespace {

// Stored big-endian samples packed at the start of `buffer` to native PCM, in
// place, walking backwards so no stored sample is overwritten before it is read.
void convertInPlace(int32_t *buffer, uint64_t samples, uint32_t bytesPerSample)
{
    auto *bytes = reinterpret_cast<const uint8_t *>(buffer);
    switch (bytesPerSample) {
    case 1:
        for (uint64_t i = samples; i-- > 0;)
            buffer[i] = shiftLeft(static_cast<int8_t>(bytes[i]), 24);
        break;
    case 2:
        // With four samples, sample 3 is read from bytes 6 and 7 and written to bytes 12 to 15;
        // walking forwards, writing sample 0 would destroy sample 1.
        for (uint64_t i = samples; i-- > 0;)
            buffer[i] = shiftLeft(static_cast<int16_t>(be16(bytes + 2 * i)), 16);
        break;
    case 3:
        for (uint64_t i = samples; i-- > 0;) {
            const uint8_t *p = bytes + 3 * i;
            buffer[i] = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24)
                                             | (static_cast<uint32_t>(p[1]) << 16)
                                             | (static_cast<uint32_t>(p[2]) << 8));
        }
        break;
    case 4:
        // Stored and native samples have the same size, so each one overwrites only itself and the
        // direction does not matter.
        for (uint64_t i = 0; i < samples; ++i)
            buffer[i] = static_cast<int32_t>(be32(bytes + 4 * i));
        break;
    default:
        break;
    }
}

} // namespace

double AiffPcmDecoder::extendedToDouble(const uint8_t *b)
{
    const bool negative = (b[0] & 0x80) != 0;
    const int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | b[i];
    if (exponent == 0 && mantissa == 0)
        return 0.0;
    // The mantissa is taken as a 64-bit integer, so the exponent loses its bias of 16383 and
    // another 63. For 44100 the exponent is 16398 and the mantissa 44100 * 2^48; 16398 - 16446 =
    // -48 gives back 44100.
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
    return negative ? -value : value;
}

AiffPcmDecoder::~AiffPcmDecoder()
{
    close();
}

bool AiffPcmDecoder::fail()
{
    close();
    return false;
}

void AiffPcmDecoder::close()
{
    if (m_file.is_open())
        m_file.close();
    // Error flags outlive the closing, and the same stream object is used by the next open.
    m_file.clear();
    m_sampleRate = m_channels = m_bitsPerSample = m_bytesPerSample = m_frameBytes = 0;
    m_totalFrames = m_soundOffset = m_framePosition = 0;
}

bool AiffPcmDecoder::open(const QString &path)
{
    close();
    openBinary(m_file, path);
    if (!m_file.is_open())
        return fail();

    uint8_t form[12];
    if (!m_file.read(reinterpret_cast<char *>(form), sizeof form) || std::memcmp(form, "FORM", 4) != 0
        || (std::memcmp(form + 8, "AIFF", 4) != 0 && std::memcmp(form + 8, "AIFC", 4) != 0))
        return fail();

    bool commSeen = false;
    bool ssndSeen = false;
    uint16_t channels = 0;
    uint32_t commFrames = 0;
    uint16_t bits = 0;
    double rate = 0.0;
    uint32_t soundBytes = 0;

    while (m_file.good()) {
        uint8_t header[8];
        if (!m_file.read(reinterpret_cast<char *>(header), sizeof header))
            break;
        const uint32_t size = be32(header + 4);
        const std::streamoff chunkStart = m_file.tellg();
        if (chunkStart < 0)
            break;

        if (std::memcmp(header, "COMM", 4) == 0 && size >= 18) {
            uint8_t comm[18];
            if (!m_file.read(reinterpret_cast<char *>(comm), sizeof comm))
                return fail();
            channels = be16(comm);
            commFrames = be32(comm + 2);
            bits = be16(comm + 6);
            rate = extendedToDouble(comm + 8);
            commSeen = true;
            m_file.seekg(chunkStart + static_cast<std::streamoff>(size), std::ios::beg);
            continue;
        }
        if (std::memcmp(header, "SSND", 4) == 0 && size >= 8) {
            uint8_t ssnd[8];
            if (!m_file.read(reinterpret_cast<char *>(ssnd), sizeof ssnd))
                return fail();
            const uint32_t offset = be32(ssnd);
            // The sound data follows the chunk's two 4-byte fields and the stored offset. With a
            // plain 18-byte COMM first, chunkStart is 46 and the samples begin at 54.
            m_soundOffset = static_cast<uint64_t>(chunkStart) + 8 + offset;
            soundBytes = size - offset - 8; // unsigned 32-bit on purpose
            ssndSeen = true;
            // When the sound chunk comes first, the walk must go on to find COMM.
            if (commSeen)
                break;
            m_file.seekg(chunkStart + static_cast<std::streamoff>(size), std::ios::beg);
            continue;
        }
        // Chunks are padded to an even length: one of 5 bytes takes up 6.
        m_file.seekg(chunkStart + static_cast<std::streamoff>(size) + (size & 1), std::ios::beg);
    }

    if (!commSeen || !ssndSeen || channels != 2 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return fail();
    // A rate that no 32-bit count can hold (negative, NaN, huge) has no
    // meaning; converting it would be undefined, so the file is refused.
    const double rounded = rate + 0.5;
    // Written as a negated range test because NaN fails both comparisons and is thus refused.
    if (!(rounded >= 0.0 && rounded < 4294967296.0))
        return fail();

    m_channels = channels;
    m_bitsPerSample = bits;
    m_bytesPerSample = bits / 8;
    m_frameBytes = 2 * m_bytesPerSample;
    m_sampleRate = static_cast<uint32_t>(rounded);
    const uint64_t available = soundBytes / m_frameBytes;
    // The declared count is used only if the sound data can hold it. 176400 bytes of 16-bit stereo
    // hold 44100 frames, so a declared 50000 becomes 44100.
    m_totalFrames = (commFrames == 0 || commFrames > available) ? available : commFrames;
    m_framePosition = 0;
    // Walking to the end of the file leaves the fail flag set, and seekg would then do nothing.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(m_soundOffset), std::ios::beg);
    if (m_file.fail())
        return fail();
    return true;
}

uint64_t AiffPcmDecoder::readFrames(int32_t *buffer, uint64_t frameCount)
{
    if (!m_file.is_open() || frameCount == 0 || m_framePosition >= m_totalFrames)
        return 0;
    const uint64_t frames = std::min(frameCount, m_totalFrames - m_framePosition);
    // The buffer needs room for frameCount * 2 native samples; the stored bytes never take more
    // than that.
    m_file.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(frames * m_frameBytes));
    // A file cut short may end inside a frame; only whole frames are converted and counted. Later
    // reads return 0 until a seek clears the stream.
    const uint64_t complete = static_cast<uint64_t>(m_file.gcount()) / m_frameBytes;
    convertInPlace(buffer, complete * m_channels, m_bytesPerSample);
    m_framePosition += complete;
    return complete;
}

bool AiffPcmDecoder::seekToFrame(uint64_t frame)
{
    if (!m_file.is_open())
        return false;
    // Seeking past the end lands on the end, where readFrames returns 0.
    frame = std::min(frame, m_totalFrames);
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(m_soundOffset + frame * m_frameBytes), std::ios::beg);
    m_framePosition = frame;
    return true;
}
