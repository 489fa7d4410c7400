/*
 * Turns the device setting into an IPcmDevice, or lets a process-wide override supply one. The
 * backend compares currentSelection with the selection it last used to decide whether to build a
 * new device, then calls createFromOverride or create. One mutex guards the override.
 */
#include "engine/output/PcmDeviceFactory.h"

#include "engine/output/NullPcmDevice.h"
#include "engine/output/WavFileDevice.h"
#include "engine/output/linux/AlsaPcmDevice.h"
#include "settings/SettingsFile.h"

#include <mutex>

namespace PcmDeviceFactory {

namespace {
std::mutex g_mutex;
Factory g_override;
} // namespace

QString configuredDevice(const QString &settingsPath)
{
    const QString path = settingsPath.isEmpty() ? SettingsFile::defaultPath() : settingsPath;
    return SettingsFile::readValue(path, QStringLiteral("[output]"), QStringLiteral("device"));
}

std::unique_ptr<IPcmDevice> create(const QString &deviceSetting)
{
    if (deviceSetting.startsWith(QLatin1String("wavfile:"))) {
        // Skips the eight characters of the prefix: "wavfile:/tmp/a.wav" gives "/tmp/a.wav".
        const QString path = deviceSetting.mid(8);
        return std::make_unique<WavFileDevice>(path);
    }
    if (deviceSetting == QLatin1String("null:"))
        return std::make_unique<NullPcmDevice>();
    return std::make_unique<AlsaPcmDevice>(deviceSetting);
}

QString currentSelection()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return QStringLiteral("<override>");
    }
    // Reached with the lock released, so reading the file does not hold up other users of the
    // override.
    return configuredDevice();
}

void setOverride(Factory factory)
{
    std::lock_guard lock(g_mutex);
    g_override = std::move(factory);
}

bool hasOverride()
{
    std::lock_guard lock(g_mutex);
    return bool(g_override);
}

std::unique_ptr<IPcmDevice> createFromOverride()
{
    // The factory runs with the mutex held, so it must not call setOverride, hasOverride or
    // currentSelection: the mutex is not recursive.
    std::lock_guard lock(g_mutex);
    return g_override ? g_override() : nullptr;
}

} // namespace PcmDeviceFactory
