/*
 * Turns the byte stream handed over by the paced base class into a WAV file through buffered
 * stdio. Opening either starts the file with a provisional header or resumes behind the data
 * already written, consuming adds sample bytes, and halting rewrites the header with the size
 * reached so far. The running byte count ties these together: it gives both the header sizes and
 * the position where writing resumes.
 */
#include "engine/output/WavFileDevice.h"

#include <QFile>
#include <cstring>

namespace {

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    // Low byte first, as RIFF wants on any host: 176400 (0x0002B110) is stored as 10 B1 02 00.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

constexpr size_t kHeaderBytes = 68;  // RIFF(12) + fmt (8 + 40) + data(8)

} // namespace

WavFileDevice::WavFileDevice(const QString &path, double speedUp, double periodMs, uint32_t wakePeriods)
    : PacedPcmDevice(speedUp, periodMs, wakePeriods), m_path(path)
{
}

WavFileDevice::~WavFileDevice()
{
    close();
}

int32_t WavFileDevice::openSink(const OutputFormat &format)
{
    const QByteArray name = QFile::encodeName(m_path);
    if (name.isEmpty())
        return 1;
    // "r+b" keeps the existing contents and fails if the file is gone, while "w+b" empties it.
    const bool append = m_started && format == m_fileFormat;
    m_file = std::fopen(name.constData(), append ? "r+b" : "w+b");
    if (!m_file)
        return 1;
    // One system call per period would cost more than the copying; the
    // buffer is flushed whenever the stream halts and at close.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    if (append) {
        // Go on after the data already there; a file changed behind our back
        // is cut back to what this object wrote.
        if (std::fseek(m_file, long(kHeaderBytes + m_dataBytes), SEEK_SET) != 0) {
            std::fclose(m_file);
            m_file = nullptr;
            return 5;
        }
        return 0;
    }
    m_fileFormat = format;
    m_dataBytes = 0;
    m_started = true;
    writeHeader();
    std::fseek(m_file, long(kHeaderBytes), SEEK_SET);
    return 0;
}

// Leaves the file position just behind the header, so a caller must seek before sample data
// follows.
void WavFileDevice::writeHeader()
{
    if (!m_file)
        return;
    const uint32_t bits = containerBits(m_fileFormat.sampleFormat);
    const uint16_t align = uint16_t(m_fileFormat.channels * bits / 8);
    // Capped so that the RIFF size below, data plus 60, still fits in 32 bits.
    const uint32_t data = m_dataBytes > 0xFFFFFFFFull - kHeaderBytes ? uint32_t(0xFFFFFFFFull - kHeaderBytes)
                                                                     : uint32_t(m_dataBytes);
    uint8_t h[kHeaderBytes] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, uint32_t(kHeaderBytes - 8) + data);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 40);
    put16(h + 20, 0xFFFE);
    put16(h + 22, m_fileFormat.channels);
    put32(h + 24, m_fileFormat.sampleRate);
    put32(h + 28, m_fileFormat.sampleRate * align);
    put16(h + 32, align);
    put16(h + 34, uint16_t(bits));
    put16(h + 36, 22);
    put16(h + 38, uint16_t(bits));
    put32(h + 40, m_fileFormat.channels == 2 ? 3u : 0u);
    // KSDATAFORMAT_SUBTYPE_PCM
    static const uint8_t pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(h + 44, pcmGuid, 16);
    std::memcpy(h + 60, "data", 4);
    put32(h + 64, data);
    std::fseek(m_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, m_file);
}

void WavFileDevice::consume(const uint8_t *bytes, size_t size)
{
    if (!m_file)
        return;
    // Counts only the bytes stdio accepted, so a short write does not inflate the header sizes.
    m_dataBytes += std::fwrite(bytes, 1, size, m_file);
}

void WavFileDevice::halted()
{
    if (!m_file)
        return;
    writeHeader();
    // Without this seek the next period would overwrite the first samples.
    std::fseek(m_file, long(kHeaderBytes + m_dataBytes), SEEK_SET);
    std::fflush(m_file);
}

void WavFileDevice::closeSink()
{
    if (!m_file)
        return;
    std::fclose(m_file);
    m_file = nullptr;
}
