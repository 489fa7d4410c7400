#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// What the system says about its default output device.
struct DeviceInfo {
    QString id;              // stable identifier (the sound server's sink name)
    QString friendlyName;    // what the user sees in the sound settings
    QString enumeratorName;  // the bus: "USB", "BTHENUM", "PCI", …; empty when unknown
    int32_t formFactor = 10; // 1 speakers, 2 line, 3 headphones, 5 headset, 8 S/PDIF, 9 HDMI, 10 unknown, …
    int32_t kind = 0;        // IAudioDeviceWatcher::Kind, 0 until classified
};

// Watches the system's default output device: calls back once per change of the
// default device and describes the current default on request.
//
// Owned by the Player. start, stop and queryDefaultDevice are called on the
// Player's thread; the callback runs on the watcher's own thread and must only
// queue work elsewhere (it must not block and must be safe from any thread).
class IAudioDeviceWatcher {
public:
    using Callback = std::function<void(const QString &deviceId)>;

    enum Kind : int32_t { Usb = 1, Bluetooth = 2, Headphones = 3, LineOrDigital = 4, Other = 5 };

    virtual ~IAudioDeviceWatcher() = default;

    // Begins watching; true when watching (also when it already was: the new
    // callback is then discarded). False when the system service cannot be
    // reached; the caller then relies on polling queryDefaultDevice.
    virtual bool start(Callback callback) = 0;
    // Ends watching; no callback runs after it returns. Idempotent.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Describes the current default output device. Blocks for one round trip to
    // the sound service. False (with a non-zero code in *error, when given, and
    // `info` reset) when there is no service or no default device.
    virtual bool queryDefaultDevice(DeviceInfo &info, uint32_t *error = nullptr) = 0;

    // The kind of a device from its enumerator name, friendly name and form
    // factor (case-insensitive): Bluetooth by enumerator or name first, then an
    // enumerator of exactly "USB", then line/digital and headphone form factors.
    static int32_t classify(const QString &enumerator, const QString &name, int32_t formFactor);
};
