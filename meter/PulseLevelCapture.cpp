/*
 * Records through libpulse's blocking simple API and reduces each buffer to two sums of squares. A
 * null m_stream is the closed state: read() then fails and close() does nothing, so close() may be
 * called repeatedly.
 */
#include "meter/PulseLevelCapture.h"

#include <QDebug>

#include <pulse/error.h>
#include <pulse/simple.h>

PulseLevelCapture::~PulseLevelCapture()
{
    close();
}

bool PulseLevelCapture::open()
{
    // Frees a stream left from an earlier open(), which would otherwise leak when m_stream is
    // overwritten.
    close();
    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = kRate;
    format.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    // 960 frames × 2 channels × 4 bytes = 7680 bytes, 20 ms. This asks the server for fragments of
    // one read's size, so that blocks arrive evenly instead of in bursts.
    attr.fragsize = uint32_t(kFramesPerRead * 2 * sizeof(float));
    int error = 0;
    m_stream = pa_simple_new(nullptr, "Ondeva Player", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                             "level meter", &format, nullptr, &attr, &error);
    if (!m_stream) {
        qWarning().noquote() << QStringLiteral("[WasapiLevelMeter] monitor capture failed")
                             << QString::fromUtf8(pa_strerror(error));
        return false;
    }
    m_buffer.assign(size_t(kFramesPerRead) * 2, 0.f);
    qDebug().noquote() << QStringLiteral("[WasapiLevelMeter] loopback started (shared mode)");
    return true;
}

bool PulseLevelCapture::read(Block &block)
{
    if (!m_stream)
        return false;
    int error = 0;
    if (pa_simple_read(m_stream, m_buffer.data(), m_buffer.size() * sizeof(float), &error) < 0) {
        qWarning().noquote() << QStringLiteral("[WasapiLevelMeter] read failed")
                             << QString::fromUtf8(pa_strerror(error));
        return false;
    }
    block = sum(m_buffer.data(), kFramesPerRead);
    return true;
}

void PulseLevelCapture::close()
{
    if (!m_stream)
        return;
    pa_simple_free(m_stream);
    m_stream = nullptr;
    qDebug().noquote() << QStringLiteral("[WasapiLevelMeter] loopback stopped");
}

ILevelCapture::Block PulseLevelCapture::sum(const float *interleaved, int frames)
{
    Block b;
    bool silent = true;
    for (int i = 0; i < frames; ++i) {
        const double l = interleaved[2 * i];
        const double r = interleaved[2 * i + 1];
        // One sample that is not exactly zero makes the whole block count as sound.
        silent = silent && l == 0.0 && r == 0.0;
        b.sumLeft += l * l;
        b.sumRight += r * r;
    }
    // Zero frames make the meter's level decay; zero sums with a frame count would drop it to 0 at
    // once.
    if (silent)
        return Block();
    b.frames = uint64_t(frames);
    return b;
}
