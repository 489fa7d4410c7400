/*
 * Compares the extension exactly and case-sensitively, and hands the caller ownership of a fresh
 * decoder behind the common interface; the file itself is not touched until open().
 */
#include "engine/decode/IPcmDecoder.h"

#include "engine/decode/AiffPcmDecoder.h"
#include "engine/decode/FlacPcmDecoder.h"
#include "engine/decode/WavPackPcmDecoder.h"
#include "engine/decode/WavPcmDecoder.h"

std::unique_ptr<IPcmDecoder> createPcmDecoder(const QString &extension)
{
    if (extension == QLatin1String("flac"))
        return std::make_unique<FlacPcmDecoder>();
    if (extension == QLatin1String("wav"))
        return std::make_unique<WavPcmDecoder>();
    if (extension == QLatin1String("aiff") || extension == QLatin1String("aif"))
        return std::make_unique<AiffPcmDecoder>();
    if (extension == QLatin1String("wv"))
        return std::make_unique<WavPackPcmDecoder>();
    // "FLAC" or ".wav" also ends here, because nothing normalises the string first.
    return nullptr;
}
