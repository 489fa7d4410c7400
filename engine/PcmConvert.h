#pragma once

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

// Conversions into native PCM shared by the decoders (and their tests), kept
// inline because they sit in the per-sample loops.
namespace PcmConvert {

// Left-justifies a right-justified sample. Done on the unsigned pattern so that
// negative values shift without sign games.
inline int32_t shiftLeft(int32_t v, unsigned bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) << bits);
}

// A float in nominal [-1, +1] as native PCM: clamped, scaled by 2^31,
// truncated toward zero, saturated (+1.0 gives 2^31-1). NaN carries no value
// and becomes silence rather than undefined behaviour in the conversion.
inline int32_t fromFloat(float f)
{
    if (!(f == f))
        return 0;
    const double v = static_cast<double>(f < -1.0f ? -1.0f : (f > 1.0f ? 1.0f : f)) * 2147483648.0;
    if (v >= 2147483647.0)
        return 2147483647;
    return static_cast<int32_t>(v);
}

inline float floatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
        | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Opens a file by its UTF-16 path for untranslated reading.
inline void openBinary(std::ifstream &in, const QString &path)
{
    in.open(QFile::encodeName(path).constData(), std::ios::in | std::ios::binary);
}

// Bytes from the current position to the end of the stream (0 if unknown);
// leaves the position where it was.
inline uint64_t remainingBytes(std::ifstream &in)
{
    const std::streamoff here = in.tellg();
    if (here < 0)
        return 0;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(here);
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

} // namespace PcmConvert
