#pragma once

// One fuzz input through one decoder: the bytes become an in-memory file
// (memfd, reached by its /proc path, since the decoders open paths), which is
// opened, read to the end, sought and read again; then read again as two
// tracks of an image, the second on the first one's decoder.

#include "engine/decode/IPcmDecoder.h"
#include "engine/decode/PcmSpanDecoder.h"

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace FuzzDecoder {

inline int memoryFile()
{
    static const int fd = [] {
        const int f = memfd_create("ondeva-fuzz", 0);
        if (f < 0)
            std::abort();
        return f;
    }();
    return fd;
}

// Reads on to the end, or 256 blocks of 4096 frames at the most (a header may
// claim any length); returns the frames read.
inline uint64_t readBounded(IPcmDecoder &decoder, std::vector<int32_t> &buffer)
{
    uint64_t total = 0;
    for (int i = 0; i < 256; ++i) {
        const uint64_t n = decoder.readFrames(buffer.data(), 4096);
        if (n > 4096)
            std::abort();
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

// The stated length cut in three: the middle third, then the rest on the same
// decoder; neither may deliver more than its span holds.
inline void spans(const char *extension, const QString &path, uint64_t frames)
{
    const QString ext = QString::fromLatin1(extension);
    const FrameSpan middle{frames / 3, frames / 3 * 2 + 1};
    PcmSpanDecoder first([ext] { return createPcmDecoder(ext); }, middle);
    if (!first.open(path))
        return;
    auto rest = first.share(FrameSpan{middle.end, 0});
    const uint32_t channels = first.channels();
    if (channels == 0 || channels > 64)
        std::abort();
    std::vector<int32_t> buffer(static_cast<size_t>(4096) * channels);
    for (PcmSpanDecoder *span : {&first, rest.get()}) {
        if (!span)
            continue;
        const uint64_t length = span->totalFrames();
        const uint64_t total = readBounded(*span, buffer);
        if (length != 0 && total > length)
            std::abort();
        span->seekToFrame(length / 2);
        if (span->readFrames(buffer.data(), 1000) > 1000)
            std::abort();
    }
}

inline int run(const char *extension, const uint8_t *data, size_t size)
{
    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    auto decoder = createPcmDecoder(QString::fromLatin1(extension));
    if (!decoder->open(path))
        return 0;
    const uint32_t channels = decoder->channels();
    if (channels == 0 || channels > 64)
        std::abort(); // an open decoder always reports a sane layout
    std::vector<int32_t> buffer(static_cast<size_t>(4096) * channels);
    const uint64_t total = readBounded(*decoder, buffer);
    const uint64_t frames = decoder->totalFrames();
    const uint64_t targets[] = {0, frames / 2, frames, frames + 1, total / 3, ~uint64_t(0)};
    for (const uint64_t at : targets) {
        decoder->seekToFrame(at);
        if (decoder->readFrames(buffer.data(), 1000) > 1000)
            std::abort();
    }
    decoder->close();
    if (decoder->readFrames(buffer.data(), 10) != 0)
        std::abort();
    spans(extension, path, frames);
    return 0;
}

} // namespace FuzzDecoder
