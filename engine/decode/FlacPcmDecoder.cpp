#include "engine/decode/FlacPcmDecoder.h"

#include "engine/dsp/PcmConvert.h"

#include <FLAC/stream_decoder.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                             const FLAC__int32 *const buffer[], void *client)
{
    static_cast<FlacPcmDecoder *>(client)->onFrame(frame->header.channels, frame->header.bits_per_sample,
                                                   frame->header.blocksize, buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadataCallback(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto &si = metadata->data.stream_info;
    static_cast<FlacPcmDecoder *>(client)->onStreamInfo(si.sample_rate, si.channels, si.bits_per_sample,
                                                        si.total_samples, si.max_blocksize);
}

// Lost sync, a bad header or a CRC mismatch: libFLAC resynchronises on its
// own and goes on with the next frame, which is what we want for playback.
void errorCallback(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

// A decoder that keeps returning without producing audio or reaching the end
// is given up after this many steps instead of spinning forever.
constexpr int MaxIdleSteps = 4096;

// Interleaves one frame's two planes, left-justified, into `out`.
void interleave(int32_t *out, const int32_t *left, const int32_t *right, uint64_t count, unsigned shift)
{
    for (uint64_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(left[i]) << shift);
        out[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(right[i]) << shift);
    }
}

} // namespace

FlacPcmDecoder::~FlacPcmDecoder()
{
    close();
}

void FlacPcmDecoder::close()
{
    if (m_decoder) {
        FLAC__stream_decoder_finish(m_decoder); // closes the FILE as well
        FLAC__stream_decoder_delete(m_decoder);
        m_decoder = nullptr;
    }
    m_sampleRate = m_channels = m_bitsPerSample = 0;
    m_totalFrames = 0;
    m_streamInfoSeen = false;
    m_atEnd = false;
    m_out = nullptr;
    m_outWanted = m_outGot = 0;
    m_pending.clear();
    m_pendingPos = 0;
}

void FlacPcmDecoder::onStreamInfo(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t total,
                                  uint32_t maxBlock)
{
    m_sampleRate = rate;
    m_channels = channels;
    m_bitsPerSample = bits;
    m_totalFrames = total;
    m_streamInfoSeen = true;
    m_pending.reserve(static_cast<size_t>(std::max<uint32_t>(maxBlock, 4608)) * 2);
}

void FlacPcmDecoder::onFrame(uint32_t channels, uint32_t bits, uint64_t count, const int32_t *const *planes)
{
    // A frame whose header disagrees with the stream's two channels cannot be
    // laid out as stereo; it is dropped like any other bad frame.
    if (channels != 2 || bits == 0 || bits > 32)
        return;
    const unsigned shift = 32 - bits;
    uint64_t direct = 0;
    if (m_out) {
        direct = std::min(count, m_outWanted - m_outGot);
        interleave(m_out + 2 * m_outGot, planes[0], planes[1], direct, shift);
        m_outGot += direct;
    }
    if (direct < count) {
        // Compact before growing so the buffer stays at one frame's size.
        if (m_pendingPos >= m_pending.size()) {
            m_pending.clear();
            m_pendingPos = 0;
        }
        const size_t at = m_pending.size();
        m_pending.resize(at + 2 * (count - direct));
        interleave(m_pending.data() + at, planes[0] + direct, planes[1] + direct, count - direct, shift);
    }
}

bool FlacPcmDecoder::open(const QString &path)
{
    close();
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;

    // libFLAC has separate entry points for the two containers; the first
    // bytes tell them apart.
    char magic[4] = {};
    const bool ogg = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "OggS", 4) == 0;
    std::rewind(file);

    m_decoder = FLAC__stream_decoder_new();
    if (!m_decoder) {
        std::fclose(file);
        return false;
    }
    const FLAC__StreamDecoderInitStatus status = ogg
        ? FLAC__stream_decoder_init_ogg_FILE(m_decoder, file, writeCallback, metadataCallback, errorCallback, this)
        : FLAC__stream_decoder_init_FILE(m_decoder, file, writeCallback, metadataCallback, errorCallback, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        std::fclose(file);
        FLAC__stream_decoder_delete(m_decoder);
        m_decoder = nullptr;
        close();
        return false;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || !m_streamInfoSeen
        || m_channels != 2 || m_bitsPerSample == 0 || m_bitsPerSample > 32) {
        close();
        return false;
    }
    return true;
}

uint64_t FlacPcmDecoder::readFrames(int32_t *buffer, uint64_t frameCount)
{
    if (!m_decoder || frameCount == 0 || m_atEnd)
        return 0;

    uint64_t delivered = 0;
    if (m_pendingPos < m_pending.size()) {
        const uint64_t have = (m_pending.size() - m_pendingPos) / 2;
        delivered = std::min(have, frameCount);
        std::memcpy(buffer, m_pending.data() + m_pendingPos, delivered * 2 * sizeof(int32_t));
        m_pendingPos += delivered * 2;
    }

    int idle = 0;
    while (delivered < frameCount) {
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
            || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR || state == FLAC__STREAM_DECODER_UNINITIALIZED)
            break;
        if (state == FLAC__STREAM_DECODER_SEEK_ERROR) {
            FLAC__stream_decoder_flush(m_decoder);
            break;
        }
        m_out = buffer + 2 * delivered;
        m_outWanted = frameCount - delivered;
        m_outGot = 0;
        const bool ok = FLAC__stream_decoder_process_single(m_decoder);
        m_out = nullptr;
        delivered += m_outGot;
        if (!ok)
            break;
        if (m_outGot == 0 && ++idle > MaxIdleSteps)
            break;
        if (m_outGot != 0)
            idle = 0;
    }
    return delivered;
}

bool FlacPcmDecoder::seekToFrame(uint64_t frame)
{
    if (!m_decoder)
        return false;
    m_pending.clear();
    m_pendingPos = 0;
    // libFLAC refuses a target at or past the end; the end itself is a valid
    // place to stand (the next read simply ends the stream).
    if (m_totalFrames != 0 && frame >= m_totalFrames) {
        m_atEnd = true;
        return true;
    }
    m_atEnd = false;
    m_out = nullptr;
    const bool ok = FLAC__stream_decoder_seek_absolute(m_decoder, frame);
    if (!ok && FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(m_decoder);
    return ok;
}
