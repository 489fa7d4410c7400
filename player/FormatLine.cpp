/*
 * Takes the device's rate when there is one, otherwise works the rate out from mode and source,
 * then joins the parts into one string.
 */
#include "player/FormatLine.h"

QString FormatLine::text() const
{
    const int r = sourceRate;
    const int b = sourceBits;
    double khz = -1;
    int bits = 24;
    if (deviceRate > 0) {
        khz = deviceRate / 1000.0;
        if (deviceRate == r && (mode == QLatin1String("pure") || dspOff) && b >= 1)
            bits = b;
    } else if (r >= 1) {
        if (mode == QLatin1String("dsd8")) {
            khz = 352.8;
        } else if ((mode == QLatin1String("hires4") || mode == QLatin1String("loudness")) && r <= 48000) {
            // 44100 Hz under hires4 reads 176.4 kHz; 96000 Hz falls through and reads 96.0.
            khz = 176.4;
        } else {
            khz = r / 1000.0;
            if (mode == QLatin1String("pure") && r <= 48000 && b >= 1)
                bits = b;
        }
    }
    QString out = codec + QStringLiteral(" | %1 kbps").arg(kbps);
    // Still -1 with both rates unknown: no kHz part.
    if (khz >= 0)
        out += QStringLiteral(" | %1 kHz").arg(khz, 0, 'f', 1);
    out += QStringLiteral(" / %1bit").arg(bits);
    return out;
}
