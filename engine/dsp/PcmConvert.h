#pragma once

#include <QFile>
#include <QString>

#include <emmintrin.h>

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

// Native PCM as floats in [-1, +1): each sample divided by 2^31, rounded to
// the nearest float. Four samples per instruction (SSE2, every x86-64 has
// it): the integer rounds to 24 bits first and the power-of-two scaling is
// exact, which is the same float as the quotient computed in double.
inline void toUnitFloats(const int32_t *in, float *out, size_t samples)
{
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
    for (; i < samples; ++i)
        out[i] = static_cast<float>(static_cast<double>(in[i]) * (1.0 / 2147483648.0));
}

// fromFloat over a block: scaled by 2^31 and truncated toward zero; +1.0
// and above saturate at 2^31-1, -1.0 and below at -2^31, NaN becomes 0.
// Four at a time: the float product is exact, the truncating conversion
// gives 0x80000000 for anything out of range, which is right for the
// negative side and turned into 0x7FFFFFFF (or 0 for NaN) for the rest.
inline void fromUnitFloats(const float *in, int32_t *out, size_t samples)
{
    const __m128 scale = _mm_set1_ps(2147483648.0f);
    size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        const __m128 y = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        __m128i v = _mm_cvttps_epi32(y);
        v = _mm_xor_si128(v, _mm_castps_si128(_mm_cmpge_ps(y, scale)));
        v = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(y, y)), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), v);
    }
    for (; i < samples; ++i)
        out[i] = fromFloat(in[i]);
}

} // namespace PcmConvert
