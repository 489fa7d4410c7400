#pragma once

#include "engine/output/IAudioDeviceWatcher.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

// The default-output watcher on libpulse (PulseAudio, or PipeWire's pulse
// server): the default sink's name is the device id, its description the
// friendly name, device.bus gives the enumerator and device.form_factor the
// form factor in the numbering the rest of the program uses.
//
// A threaded libpulse main loop lives from start to stop; server-change events
// are compared with the last default sink seen, so the callback runs once per
// real change, on the main loop's thread. Never autospawns a sound server.
// When the server goes away (a restart, a crash) the loop connects again,
// the attempts spaced from half a second up to 8 s apart; meanwhile
// isRunning() is false and queries connect on their own. A default that
// changed while nobody watched is reported once the connection is back.
//
// Without a running watcher each query connects afresh. After failed
// connects the next attempts are spaced 1, 2, 4 and then 8 s apart (queries in
// between fail at once with the last error), so a machine without a sound
// server does not pay for a connect on every poll; a server that appears is
// seen within 8 s.
class AudioDeviceWatcher final : public IAudioDeviceWatcher {
public:
    AudioDeviceWatcher();
    ~AudioDeviceWatcher() override;
    AudioDeviceWatcher(const AudioDeviceWatcher &) = delete;
    AudioDeviceWatcher &operator=(const AudioDeviceWatcher &) = delete;

    // A started watcher keeps its first callback; a second start returns
    // whether it is connected now.
    bool start(Callback callback) override;
    void stop() override;
    // Started and connected: a change would be seen now.
    bool isRunning() const override { return m_running.load() && m_connected.load(); }
    bool queryDefaultDevice(DeviceInfo &info, uint32_t *error = nullptr) override;

    // device.bus → enumerator name: "usb" → "USB", "bluetooth" → "BTHENUM",
    // anything else in upper case, empty when missing.
    static QString enumeratorFromBus(const QString &bus);
    // device.form_factor (and, when it is missing, an ALSA profile name such as
    // "hdmi-stereo" or "iec958-stereo") → form-factor number; 10 when unknown.
    static int32_t formFactorFrom(const QString &formFactor, const QString &profileName);

    struct Connection;

private:
    static void onSubscription(struct pa_context *context, int eventType, uint32_t index, void *self);
    static void onServerInfo(struct pa_context *context, const struct pa_server_info *info, void *self);
    // Loop thread (or its lock held): asks for server events on `conn`'s
    // context; `done` gets the answer, waited for when `wait`.
    void subscribe(Connection *conn, void (*done)(struct pa_context *, int, void *), void *userdata, bool wait);
    void onConnected(Connection *conn);
    void onConnectionLost(Connection *conn);

    std::unique_ptr<Connection> m_conn;  // while running
    Callback m_callback;
    std::atomic<bool> m_running{false};    // started and not stopped
    std::atomic<bool> m_connected{false};  // and its connection is up
    QString m_lastDefault;  // main loop thread (or under its lock)
    // Connect back-off of queryDefaultDevice (the Player's thread only).
    int m_connectFailures = 0;
    uint32_t m_connectError = 0;
    std::chrono::steady_clock::time_point m_retryAt{};
};
