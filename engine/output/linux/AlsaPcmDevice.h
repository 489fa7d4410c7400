#pragma once

#include "engine/output/IPcmDevice.h"

#include <QString>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

// A sound card through ALSA: the configured PCM, or by default the best hw:
// playback device (exclusive by nature: USB first, then analogue, HDMI and
// DisplayPort last; the choice is logged with the card's name), opened
// non-blocking with exactly the asked rate, channel count and sample format;
// wake-ups come from the PCM's poll descriptors. When the hw: device is busy (a
// sound server holds it) the shared "default" PCM is used instead and
// description() says so.
//
// A card's buffer holds 2 x kWakePeriods periods and it wakes the render thread
// once kWakePeriods of them are free (avail_min), so every wake-up writes
// several periods while the other half still plays.
// A PCM that goes through a sound server ("default", "pulse", "pipewire")
// holds kSharedBufferMs instead, still woken every kWakePeriods periods: what
// carries the audio to the server is the plugin's own thread in this process,
// an ordinary thread that a busy machine can hold up for a few hundred
// milliseconds, longer than a card's 80 ms last. A seek, stop or mode change
// drops what it holds (discard, drop), so the deeper buffer delays none of them.
// Owned by the exclusive output backend; see IPcmDevice for the threads.
class AlsaPcmDevice final : public IPcmDevice {
public:
    // `pcmName` empty: automatic choice as above.
    // 10 ms periods and a buffer of eight: a wake-up every 40 ms.
    static constexpr double kPeriodMs = 10.0;
    // The buffer of a PCM through a sound server.
    static constexpr int kSharedBufferMs = 600;

    explicit AlsaPcmDevice(const QString &pcmName = QString(), double periodMs = kPeriodMs);
    ~AlsaPcmDevice() override;
    AlsaPcmDevice(const AlsaPcmDevice &) = delete;
    AlsaPcmDevice &operator=(const AlsaPcmDevice &) = delete;

    int32_t open(const OutputFormat &format, uint32_t &periodFrames) override;
    bool start() override;
    void pause() override;
    void stop() override;
    void close() override;
    int pollDescriptors(pollfd *fds, int max) override;
    uint32_t periodsReady(pollfd *fds, int count) override;
    uint8_t *getBuffer(uint32_t frames) override;
    void releaseBuffer(uint32_t frames) override;
    bool isLost() const override { return m_lost; }
    uint32_t latencyPeriods() const override { return m_periodsInBuffer; }
    int64_t heldFrames() override;
    void discard() override;
    QString description() const override;

    bool isShared() const { return m_shared; }
    // A PCM name that reaches a sound server rather than a card.
    static bool isSharedPcm(const QString &name);

    // How much a listener is likely to want this playback device when none is
    // configured: 0 a USB interface, 1 an analogue (or other) output, 2 HDMI or
    // DisplayPort. From the card's driver and names as ALSA reports them.
    static int playbackRank(const QString &driver, const QString &cardName, const QString &deviceName);

private:
    int32_t configure(const OutputFormat &format);
    void recover(int err);

    const QString m_configured;
    const double m_periodMs;
    snd_pcm_t *m_pcm = nullptr;
    QString m_openedName;
    bool m_shared = false;
    bool m_canPause = false;
    bool m_paused = false;
    uint32_t m_periodFrames = 0;
    uint32_t m_periodsInBuffer = 0;
    uint32_t m_bufferFrames = 0;
    uint32_t m_bytesPerFrame = 0;
    std::vector<uint8_t> m_buffer;
    bool m_lost = false;          // render thread; reset at open
    int m_failedRecoveries = 0;   // in a row
};
