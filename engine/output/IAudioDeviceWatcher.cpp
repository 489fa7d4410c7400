/*
 * Sorts an output device by ordered tests in which the first match wins, so form factor 5 on
 * "BTHENUM" is Bluetooth, not Headphones.
 */
#include "engine/output/IAudioDeviceWatcher.h"

int32_t IAudioDeviceWatcher::classify(const QString &enumerator, const QString &name,
                                      int32_t formFactor)
{
    const QString e = enumerator.toUpper();
    const QString n = name.toUpper();
    if (e.size() > 2 && e.contains(QLatin1String("BTH")))
        return Bluetooth;
    if (n.size() >= 9 && n.contains(QLatin1String("BLUETOOTH")))
        return Bluetooth;
    if (n.size() >= 4 && n.contains(QLatin1String("A2DP")))
        return Bluetooth;
    // Unlike the substring tests above, this needs the whole name: "USBAUDIO" falls through to the
    // form factor.
    if (e == QLatin1String("USB"))
        return Usb;
    switch (formFactor) {
    case 2: case 7: case 8: case 9:
        return LineOrDigital;
    case 3: case 5:
        return Headphones;
    default:
        return Other;
    }
}
