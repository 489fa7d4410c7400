/*
 * Turns a device setting into a PCM output device. configuredDevice reads the setting from an INI
 * file and create maps it to a device: text starting with "wavfile:" gives a file device for the
 * path after it, and other text, empty included, goes to ALSA. A factory installed by setOverride
 * is kept beside this under g_mutex; create does not consult it, so callers choose
 * createFromOverride themselves.
 */
#include "engine/PcmDeviceFactory.h"

#include "engine/WavFileDevice.h"
#include "engine/linux/AlsaPcmDevice.h"

#include <QDir>
#include <QFile>
#include <mutex>

namespace PcmDeviceFactory {

namespace {
std::mutex g_mutex;
Factory g_override;
} // namespace

QString configuredDevice(const QString &settingsPath)
{
    const QString path = settingsPath.isEmpty() ? QDir::homePath() + QStringLiteral("/OndevaPlayer.ini") : settingsPath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    bool inOutput = false;
    // The settings file is small; anything larger is not ours to trust.
    const QByteArray content = file.read(4 * 1024 * 1024);
    for (const QByteArray &raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inOutput = line == QLatin1String("[output]");
            continue;
        }
        if (inOutput && line.startsWith(QLatin1String("device=")))
            return line.mid(7).trimmed();
    }
    return QString();
}

std::unique_ptr<IPcmDevice> create(const QString &deviceSetting)
{
    if (deviceSetting.startsWith(QLatin1String("wavfile:"))) {
        const QString path = deviceSetting.mid(8);
        return std::make_unique<WavFileDevice>(path);
    }
    return std::make_unique<AlsaPcmDevice>(deviceSetting);
}

QString currentSelection()
{
    {
        // The inner scope releases the mutex before the settings file is read.
        std::lock_guard lock(g_mutex);
        if (g_override)
            return QStringLiteral("<override>");
    }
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
    // The factory runs with g_mutex held, so it must not call back into the override functions
    // here: std::mutex is not recursive.
    std::lock_guard lock(g_mutex);
    return g_override ? g_override() : nullptr;
}

} // namespace PcmDeviceFactory
