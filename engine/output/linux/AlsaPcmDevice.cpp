#include "engine/output/linux/AlsaPcmDevice.h"

#include <QDebug>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

// alsa-lib prints its own errors to stderr (a missing card, an unknown PCM
// name); the open codes already say what went wrong.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

// The playback device a listener most likely means, as "hw:C,D": a USB
// interface (a DAC) before an analogue output, HDMI and DisplayPort last (on
// many desktops the first card is the graphics card's HDMI output, which is
// silent unless a screen with speakers is attached). `label` gets the card and
// device names for the log.
QString bestHardwarePlayback(QString &label)
{
    QString best;
    int bestRank = 1 << 30;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        snd_ctl_t *ctl = nullptr;
        if (snd_ctl_open(&ctl, QStringLiteral("hw:%1").arg(card).toLatin1().constData(), 0) < 0)
            continue;
        snd_ctl_card_info_t *cardInfo;
        snd_ctl_card_info_alloca(&cardInfo);
        QString driver, cardName;
        if (snd_ctl_card_info(ctl, cardInfo) == 0) {
            driver = QString::fromUtf8(snd_ctl_card_info_get_driver(cardInfo));
            cardName = QString::fromUtf8(snd_ctl_card_info_get_name(cardInfo));
        }
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            snd_pcm_info_t *info;
            snd_pcm_info_alloca(&info);
            snd_pcm_info_set_device(info, unsigned(device));
            snd_pcm_info_set_subdevice(info, 0);
            snd_pcm_info_set_stream(info, SND_PCM_STREAM_PLAYBACK);
            if (snd_ctl_pcm_info(ctl, info) != 0)
                continue;
            const QString deviceName = QString::fromUtf8(snd_pcm_info_get_name(info));
            const int rank = AlsaPcmDevice::playbackRank(driver, cardName, deviceName) * 1000 + card * 10 + device;
            if (rank < bestRank) {
                bestRank = rank;
                best = QStringLiteral("hw:%1,%2").arg(card).arg(device);
                label = cardName + QStringLiteral(" - ") + deviceName;
            }
        }
        snd_ctl_close(ctl);
    }
    return best;
}

snd_pcm_format_t alsaFormat(uint32_t sampleFormat)
{
    switch (sampleFormat) {
    case 0: return SND_PCM_FORMAT_S16_LE;
    case 2: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_S24_3LE;
    }
}

} // namespace

int AlsaPcmDevice::playbackRank(const QString &driver, const QString &cardName, const QString &deviceName)
{
    const auto has = [&](const char *word) {
        return cardName.contains(QLatin1String(word), Qt::CaseInsensitive)
            || deviceName.contains(QLatin1String(word), Qt::CaseInsensitive);
    };
    if (has("HDMI") || has("DisplayPort") || deviceName.contains(QLatin1String("DP"), Qt::CaseSensitive))
        return 2;
    if (driver.compare(QLatin1String("USB-Audio"), Qt::CaseInsensitive) == 0 || has("USB"))
        return 0;
    return 1;
}

bool AlsaPcmDevice::isSharedPcm(const QString &name)
{
    for (const char *server : {"default", "pulse", "pipewire"}) {
        const QLatin1String n(server);
        if (name == n || (name.startsWith(n) && name.mid(n.size()).startsWith(QLatin1Char(':'))))
            return true;
    }
    return false;
}

AlsaPcmDevice::AlsaPcmDevice(const QString &pcmName, double periodMs)
    : m_configured(pcmName), m_periodMs(periodMs > 0 ? periodMs : kPeriodMs)
{
}

AlsaPcmDevice::~AlsaPcmDevice()
{
    close();
}

QString AlsaPcmDevice::description() const
{
    if (!m_pcm)
        return m_configured.isEmpty() ? QStringLiteral("alsa") : m_configured;
    return m_shared ? QStringLiteral("%1 (shared)").arg(m_openedName) : m_openedName;
}

int32_t AlsaPcmDevice::open(const OutputFormat &format, uint32_t &periodFrames)
{
    close();
    snd_lib_error_set_handler(&quietAlsa);
    QString name = m_configured;
    bool automatic = name.isEmpty();
    QString label;
    if (automatic)
        name = bestHardwarePlayback(label);
    int err = -ENODEV;
    if (!name.isEmpty())
        err = snd_pcm_open(&m_pcm, name.toLocal8Bit().constData(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0 && automatic) {
        // The card is owned by a sound server (or there is none): go through it.
        m_pcm = nullptr;
        name = QStringLiteral("default");
        err = snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        m_shared = err >= 0;
    }
    if (err < 0) {
        m_pcm = nullptr;
        m_shared = false;
        return 1;
    }
    m_openedName = name;
    m_shared = m_shared || isSharedPcm(name);
    if (automatic && !m_shared && !label.isEmpty())
        qDebug().noquote() << "[Device] native output:" << name << "(" + label + ")";
    m_lost = false;
    m_failedRecoveries = 0;
    const int32_t code = configure(format);
    if (code != 0) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
        m_shared = false;
        return code;
    }
    periodFrames = m_periodFrames;
    return 0;
}

int32_t AlsaPcmDevice::configure(const OutputFormat &format)
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(m_pcm, hw) < 0)
        return 5;
    // No conversion anywhere: the device plays the engine's samples as they are.
    snd_pcm_hw_params_set_rate_resample(m_pcm, hw, 0);
    if (snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return 3;
    const snd_pcm_format_t fmt = alsaFormat(format.sampleFormat);
    if (snd_pcm_hw_params_test_format(m_pcm, hw, fmt) < 0
        || snd_pcm_hw_params_test_channels(m_pcm, hw, format.channels) < 0
        || snd_pcm_hw_params_test_rate(m_pcm, hw, format.sampleRate, 0) < 0)
        return 2;
    if (snd_pcm_hw_params_set_format(m_pcm, hw, fmt) < 0
        || snd_pcm_hw_params_set_channels(m_pcm, hw, format.channels) < 0
        || snd_pcm_hw_params_set_rate(m_pcm, hw, format.sampleRate, 0) < 0)
        return 2;
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(16, snd_pcm_uframes_t(format.sampleRate * m_periodMs / 1000.0));
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, &dir);
    unsigned periods = m_shared ? unsigned(std::lround(kSharedBufferMs / m_periodMs)) : 2 * kWakePeriods;
    periods = std::max(periods, 2 * kWakePeriods);
    snd_pcm_hw_params_set_periods_near(m_pcm, hw, &periods, &dir);
    if (snd_pcm_hw_params(m_pcm, hw) < 0)
        return 3;
    snd_pcm_uframes_t buffer = 0;
    if (snd_pcm_hw_params_get_period_size(hw, &period, &dir) < 0 || snd_pcm_hw_params_get_buffer_size(hw, &buffer) < 0
        || period == 0)
        return 5;
    m_canPause = snd_pcm_hw_params_can_pause(hw) == 1;

    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(m_pcm, sw) < 0)
        return 5;
    // Woken once kWakePeriods periods are free (half a card's buffer, at least
    // one period): a few dozen wake-ups a second, each writing what is due.
    const snd_pcm_uframes_t wake = std::min<snd_pcm_uframes_t>((buffer / period / 2) * period, kWakePeriods * period);
    snd_pcm_sw_params_set_avail_min(m_pcm, sw, std::max(period, wake));
    // A card starts once its buffer is full, so the first wake-ups fill it; a
    // sound server once it holds what a card would, so that the deeper buffer
    // does not delay the first sound.
    const snd_pcm_uframes_t start = m_shared ? std::min(buffer, 2 * kWakePeriods * period) : buffer;
    snd_pcm_sw_params_set_start_threshold(m_pcm, sw, start - start % period);
    if (snd_pcm_sw_params(m_pcm, sw) < 0)
        return 5;

    m_periodFrames = uint32_t(period);
    m_periodsInBuffer = uint32_t(std::max<snd_pcm_uframes_t>(1, buffer / period));
    m_bufferFrames = uint32_t(buffer);
    m_bytesPerFrame = uint32_t(snd_pcm_format_physical_width(fmt) / 8) * format.channels;
    m_buffer.assign(size_t(m_periodFrames) * m_bytesPerFrame, 0);
    m_paused = false;
    return 0;
}

bool AlsaPcmDevice::start()
{
    if (!m_pcm)
        return false;
    if (m_paused) {
        m_paused = false;
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED && snd_pcm_pause(m_pcm, 0) == 0)
            return true;
    }
    const snd_pcm_state_t state = snd_pcm_state(m_pcm);
    if (state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING)
        return true;
    return snd_pcm_prepare(m_pcm) == 0;
}

void AlsaPcmDevice::pause()
{
    if (!m_pcm)
        return;
    // Keep what the card holds when it can halt in place; otherwise it is lost.
    if (m_canPause && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(m_pcm, 1) == 0) {
        m_paused = true;
        return;
    }
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED) {
        // Nothing sounded yet: the queued frames stay for the start.
        return;
    }
    snd_pcm_drop(m_pcm);
}

void AlsaPcmDevice::stop()
{
    if (!m_pcm)
        return;
    m_paused = false;
    snd_pcm_drop(m_pcm);
}

void AlsaPcmDevice::close()
{
    if (m_pcm) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
    m_shared = false;
    m_paused = false;
    m_periodFrames = 0;
    m_periodsInBuffer = 0;
    m_bufferFrames = 0;
    m_bytesPerFrame = 0;
}

int AlsaPcmDevice::pollDescriptors(pollfd *fds, int max)
{
    if (!m_pcm)
        return 0;
    const int n = snd_pcm_poll_descriptors(m_pcm, fds, unsigned(max));
    return n < 0 ? 0 : n;
}

void AlsaPcmDevice::recover(int err)
{
    // An unplugged card answers ENODEV (or EBADFD once its state is gone); no
    // recovery brings it back. Three failed recoveries in a row count the same.
    if (err == -ENODEV || err == -EBADFD) {
        m_lost = true;
        return;
    }
    if (snd_pcm_recover(m_pcm, err, 1) < 0 && snd_pcm_prepare(m_pcm) < 0) {
        if (++m_failedRecoveries >= 3)
            m_lost = true;
        return;
    }
    m_failedRecoveries = 0;
}

uint32_t AlsaPcmDevice::periodsReady(pollfd *fds, int count)
{
    if (!m_pcm || m_lost)
        return 0;
    unsigned short revents = 0;
    bool polled = false;
    for (int i = 0; i < count; ++i)
        polled = polled || fds[i].revents != 0;
    const int err = polled ? snd_pcm_poll_descriptors_revents(m_pcm, fds, unsigned(count), &revents) : 0;
    // A plugin whose server went away answers with an error here (EIO from
    // the pulse plugin, while its descriptor stays readable): a failed
    // recovery, three of which in a row make the device lost.
    if (err < 0 || (revents & POLLERR))
        recover(err < 0 ? err : -EPIPE);
    if (m_lost)
        return 0;
    // Asked from the buffer itself, not from the readiness alone: after a
    // recovery or a discard the stream is prepared and empty, and the pulse
    // plugin may not signal that before its next timing update (seconds).
    snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
    if (avail < 0) {
        recover(int(avail));
        avail = m_lost ? 0 : snd_pcm_avail_update(m_pcm);
        if (avail < 0)
            return 0;
    }
    // Never more than the buffer holds (an xrun just recovered may say more).
    const snd_pcm_sframes_t periods = avail / snd_pcm_sframes_t(m_periodFrames);
    return uint32_t(std::min<snd_pcm_sframes_t>(periods, m_periodsInBuffer));
}

int64_t AlsaPcmDevice::heldFrames()
{
    if (!m_pcm || m_lost)
        return 0;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm);
    if (avail < 0)
        return 0;  // run dry (an xrun): it holds nothing
    return std::max<int64_t>(0, int64_t(m_bufferFrames) - int64_t(avail));
}

void AlsaPcmDevice::discard()
{
    if (!m_pcm || m_lost)
        return;
    // Dropped and prepared again: the next frames written start afresh (a
    // paused stream stays halted until start).
    snd_pcm_drop(m_pcm);
    if (snd_pcm_prepare(m_pcm) < 0)
        recover(-EBADFD);
}

uint8_t *AlsaPcmDevice::getBuffer(uint32_t frames)
{
    if (!m_pcm || m_lost || size_t(frames) * m_bytesPerFrame > m_buffer.size())
        return nullptr;
    return m_buffer.data();
}

void AlsaPcmDevice::releaseBuffer(uint32_t frames)
{
    if (!m_pcm)
        return;
    const uint8_t *p = m_buffer.data();
    uint32_t left = frames;
    for (int tries = 0; left > 0 && tries < 3; ++tries) {
        const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, p, left);
        if (n == -EAGAIN)
            break;
        if (n < 0) {
            recover(int(n));
            continue;
        }
        p += size_t(n) * m_bytesPerFrame;
        left -= uint32_t(n);
    }
}
