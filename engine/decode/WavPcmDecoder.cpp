/*
 * Walks the RIFF chunks in open() to find the sample format and the data range, then serves frames
 * from that range. readFrames() reads stored bytes into the caller's buffer and widens them there
 * through convertInPlace(). m_framePosition mirrors the file position in whole frames, so reading
 * and seeking must move both together.
 */
#include "engine/decode/WavPcmDecoder.h"

#include "engine/dsp/PcmConvert.h"

#include <algorithm>
#include <cstring>

using namespace PcmConvert;

namespace {

constexpr uint16_t TagPcm = 1;
constexpr uint16_t TagFloat = 3;
constexpr uint16_t TagExtensible = 0xFFFE;

// Converts `samples` stored samples, packed at the start of `buffer`, into
// native PCM in place. Walks backwards: sample i is read from byte i*width and
// written to byte 4*i, which never overlaps a stored sample not yet read.
void convertInPlace(int32_t *buffer, uint64_t samples, uint32_t bits, bool isFloat)
{
    auto *bytes = reinterpret_cast<const uint8_t *>(buffer);
    switch (bits) {
    case 8:
        // 8-bit WAV samples are unsigned with silence at 128: byte 128 gives 0, and byte 0 gives
        // -128, which shifts to -2^31.
        for (uint64_t i = samples; i-- > 0;)
            buffer[i] = shiftLeft(static_cast<int32_t>(bytes[i]) - 128, 24);
        break;
    case 16:
        for (uint64_t i = samples; i-- > 0;)
            buffer[i] = shiftLeft(static_cast<int16_t>(le16(bytes + 2 * i)), 16);
        break;
    case 24:
        for (uint64_t i = samples; i-- > 0;) {
            const uint8_t *p = bytes + 3 * i;
            // Bytes 56 34 12 become 0x12345600: the sample's sign bit lands in bit 31 and the low
            // byte stays zero.
            buffer[i] = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8)
                                             | (static_cast<uint32_t>(p[1]) << 16)
                                             | (static_cast<uint32_t>(p[2]) << 24));
        }
        break;
    case 32:
        if (isFloat) {
            // Stored and native samples are both four bytes wide, so each overwrites only itself
            // and the direction does not matter.
            for (uint64_t i = 0; i < samples; ++i)
                buffer[i] = fromFloat(floatFromBits(le32(bytes + 4 * i)));
        } else {
            for (uint64_t i = 0; i < samples; ++i)
                buffer[i] = static_cast<int32_t>(le32(bytes + 4 * i));
        }
        break;
    default:
        break;
    }
}

} // namespace

WavPcmDecoder::~WavPcmDecoder()
{
    close();
}

// Lets every failing exit of open() drop the fields already filled in, such as a data offset found
// before the format proved unusable.
bool WavPcmDecoder::fail()
{
    close();
    return false;
}

void WavPcmDecoder::close()
{
    if (m_file.is_open())
        m_file.close();
    // Closing the file leaves the stream's error flags set, and they would carry over to the next
    // use.
    m_file.clear();
    m_sampleRate = m_channels = m_bitsPerSample = m_blockAlign = 0;
    m_totalFrames = m_dataOffset = m_dataSize = m_framePosition = 0;
    m_isFloat = false;
}

bool WavPcmDecoder::open(const QString &path)
{
    close();
    openBinary(m_file, path);
    if (!m_file.is_open())
        return fail();

    uint8_t riff[12];
    if (!m_file.read(reinterpret_cast<char *>(riff), sizeof riff)
        || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail();

    bool formatSeen = false;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t rate = 0;

    while (m_file.good()) {
        uint8_t header[8];
        if (!m_file.read(reinterpret_cast<char *>(header), sizeof header))
            break;
        const uint32_t size = le32(header + 4);
        const std::streamoff chunkStart = m_file.tellg();
        if (chunkStart < 0)
            break;

        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The whole chunk must be there; only its first 40 bytes carry
            // anything we read, so a huge size costs no memory.
            if (remainingBytes(m_file) < size)
                return fail();
            // Zero-filled, so a chunk too short to hold the bit depth leaves it 0 and the check
            // after the walk rejects the file.
            uint8_t fmt[40] = {};
            const uint32_t wanted = std::min<uint32_t>(size, sizeof fmt);
            if (!m_file.read(reinterpret_cast<char *>(fmt), wanted))
                return fail();
            tag = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            bits = le16(fmt + 14);
            // An extensible header keeps the real format tag in the first two bytes of its
            // sub-format field, at offset 24.
            if (tag == TagExtensible && size >= 40)
                tag = le16(fmt + 24);
            formatSeen = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            m_dataOffset = static_cast<uint64_t>(chunkStart);
            m_dataSize = size;
            // If the data comes before the format, its place is remembered and the walk goes on
            // until the format has been found too.
            if (formatSeen)
                break;
        }
        // Chunks are padded to an even length: a size of 5 moves on 6 bytes.
        m_file.seekg(chunkStart + static_cast<std::streamoff>(size) + (size & 1), std::ios::beg);
    }

    if (!formatSeen || m_dataSize == 0 || channels != 2 || (tag != TagPcm && tag != TagFloat)
        || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return fail();

    m_sampleRate = rate;
    m_channels = channels;
    m_bitsPerSample = bits;
    m_isFloat = tag == TagFloat;
    m_blockAlign = bits / 8 * channels;
    // The division drops an incomplete last frame: 100 bytes of 24-bit stereo, 6 bytes a frame,
    // give 16 frames.
    m_totalFrames = m_dataSize / m_blockAlign;
    m_framePosition = 0;
    // The walk may have run into the end of the file, and a seek does nothing while the fail flag
    // is set.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(m_dataOffset), std::ios::beg);
    if (m_file.fail())
        return fail();
    return true;
}

uint64_t WavPcmDecoder::readFrames(int32_t *buffer, uint64_t frameCount)
{
    // Stopping at m_totalFrames keeps chunks stored after the data from being read as audio.
    if (!m_file.is_open() || frameCount == 0 || m_framePosition >= m_totalFrames)
        return 0;
    const uint64_t frames = std::min(frameCount, m_totalFrames - m_framePosition);
    // The stored frame is never wider than the native one, so the bytes fit in
    // the caller's buffer and are converted where they landed.
    m_file.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(frames * m_blockAlign));
    const uint64_t got = static_cast<uint64_t>(m_file.gcount());
    // A truncated file can end inside a frame; only whole frames are converted and counted. The
    // short read leaves the stream failed, so later reads give 0 until a seek.
    const uint64_t complete = got / m_blockAlign;
    convertInPlace(buffer, complete * m_channels, m_bitsPerSample, m_isFloat);
    m_framePosition += complete;
    return complete;
}

bool WavPcmDecoder::seekToFrame(uint64_t frame)
{
    if (!m_file.is_open())
        return false;
    frame = std::min(frame, m_totalFrames);
    // Must come before the seek, or a decoder that had hit the end of the file could not go back.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(m_dataOffset + frame * m_blockAlign), std::ios::beg);
    m_framePosition = frame;
    return true;
}
