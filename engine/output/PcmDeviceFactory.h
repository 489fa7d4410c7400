#pragma once

#include "engine/output/IPcmDevice.h"

#include <QString>
#include <functional>
#include <memory>

// Builds the device under the exclusive output backend from the "device=" line
// of the [output] section of OndevaPlayer.ini:
//   empty or absent    the first ALSA hw: playback device (shared "default" when busy)
//   "wavfile:<path>"   a WAV file of exactly what is played, at real time
//   "null:"            nothing kept, paced at real time
//   anything else      that ALSA PCM name
// Called by the backend on the Player's thread at each open; reads the file,
// nothing else blocks. An unreadable settings file means "automatic".
namespace PcmDeviceFactory {

using Factory = std::function<std::unique_ptr<IPcmDevice>()>;

// The raw "device=" value (trimmed), or empty.
QString configuredDevice(const QString &settingsPath = QString());
std::unique_ptr<IPcmDevice> create(const QString &deviceSetting);
// The setting as it would be used now: the override when one is set, else the
// configured device.
QString currentSelection();
// Test seam for hardware this machine lacks: while set, every backend builds its
// device with `factory` instead of reading the settings. Pass an empty function
// to go back. Not for use while a backend is opening.
void setOverride(Factory factory);
bool hasOverride();
std::unique_ptr<IPcmDevice> createFromOverride();

} // namespace PcmDeviceFactory
