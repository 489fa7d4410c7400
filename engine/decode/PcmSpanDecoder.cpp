#include "engine/decode/PcmSpanDecoder.h"

#include <algorithm>
#include <limits>

// The file decoder the spans of one file read in turn, with where it stands.
// What open read from the file is fixed from then on, so a span may be shared
// while another thread reads through it; the position belongs to whichever
// span reads.
struct PcmSpanDecoder::SharedFile {
    static constexpr uint64_t kUnknownPosition = std::numeric_limits<uint64_t>::max();

    std::unique_ptr<IPcmDecoder> decoder;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint64_t frames = 0;  // 0: the file does not state its length
    uint64_t position = 0;

    ~SharedFile()
    {
        if (decoder)
            decoder->close();
    }
};

PcmSpanDecoder::PcmSpanDecoder(FileDecoderFactory makeFileDecoder, const FrameSpan &span)
    : m_makeFileDecoder(std::move(makeFileDecoder)), m_requested(span)
{
}

PcmSpanDecoder::~PcmSpanDecoder()
{
    close();
}

bool PcmSpanDecoder::place(const FrameSpan &span, uint64_t fileFrames)
{
    if (span.end != 0 && span.end <= span.start)
        return false;  // empty or backwards: nothing to play
    if (fileFrames != 0) {
        if (span.start >= fileFrames)
            return false;
        m_end = span.end == 0 ? fileFrames : std::min(span.end, fileFrames);
        m_bounded = true;
    } else {
        m_end = span.end;
        m_bounded = span.end != 0;
    }
    m_start = span.start;
    m_position = 0;
    return true;
}

bool PcmSpanDecoder::open(const QString &path)
{
    close();
    auto decoder = m_makeFileDecoder ? m_makeFileDecoder() : nullptr;
    if (!decoder || !decoder->open(path))
        return false;
    auto file = std::make_shared<SharedFile>();
    file->sampleRate = decoder->sampleRate();
    file->channels = decoder->channels();
    file->bits = decoder->bitsPerSample();
    file->frames = decoder->totalFrames();
    file->decoder = std::move(decoder);
    if (!place(m_requested, file->frames)) {
        close();
        return false;  // the file closes with `file`
    }
    m_file = std::move(file);
    return true;
}

void PcmSpanDecoder::close()
{
    m_file.reset();
    m_start = m_end = m_position = 0;
    m_bounded = false;
}

uint32_t PcmSpanDecoder::sampleRate() const
{
    return m_file ? m_file->sampleRate : 0;
}

uint32_t PcmSpanDecoder::channels() const
{
    return m_file ? m_file->channels : 0;
}

uint32_t PcmSpanDecoder::bitsPerSample() const
{
    return m_file ? m_file->bits : 0;
}

uint64_t PcmSpanDecoder::totalFrames() const
{
    return m_file && m_bounded ? m_end - m_start : 0;
}

bool PcmSpanDecoder::isAtSpanEnd() const
{
    return m_file && m_bounded && m_start + m_position >= m_end;
}

bool PcmSpanDecoder::sharesFileWith(const PcmSpanDecoder &other) const
{
    return m_file && m_file == other.m_file;
}

uint64_t PcmSpanDecoder::readFrames(int32_t *buffer, uint64_t frameCount)
{
    if (!m_file || frameCount == 0)
        return 0;
    if (m_bounded) {
        const uint64_t left = m_end - m_start - std::min(m_position, m_end - m_start);
        if (left == 0)
            return 0;
        frameCount = std::min(frameCount, left);
    }
    SharedFile &file = *m_file;
    const uint64_t at = m_start + m_position;
    if (file.position != at) {
        if (!file.decoder->seekToFrame(at)) {
            file.position = SharedFile::kUnknownPosition;
            return 0;
        }
        file.position = at;
    }
    const uint64_t n = file.decoder->readFrames(buffer, frameCount);
    file.position += n;
    m_position += n;
    return n;
}

bool PcmSpanDecoder::seekToFrame(uint64_t frame)
{
    if (!m_file)
        return false;
    if (m_bounded && frame >= m_end - m_start) {
        // Nothing is left to read, so the file decoder need not move: a span
        // that follows on finds it where it was, or seeks it itself.
        m_position = m_end - m_start;
        return true;
    }
    if (!m_bounded)
        frame = std::min(frame, std::numeric_limits<uint64_t>::max() - 1 - m_start);
    m_position = frame;
    SharedFile &file = *m_file;
    const uint64_t at = m_start + frame;
    if (!file.decoder->seekToFrame(at)) {
        file.position = SharedFile::kUnknownPosition;
        return false;
    }
    file.position = at;
    return true;
}

std::unique_ptr<PcmSpanDecoder> PcmSpanDecoder::share(const FrameSpan &span) const
{
    if (!m_file)
        return nullptr;
    auto other = std::make_unique<PcmSpanDecoder>(m_makeFileDecoder, span);
    if (!other->place(span, m_file->frames))
        return nullptr;
    other->m_file = m_file;
    return other;
}
