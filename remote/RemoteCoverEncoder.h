#pragma once

#include <QByteArray>
#include <QImage>

// Turns the picture shown as the now-playing cover into the JPEG sent to remote
// clients. Done once per new cover, not per status tick, because it is the
// costliest step of publishing. Pure; any thread.
class RemoteCoverEncoder {
public:
    RemoteCoverEncoder() = delete;

    static constexpr int kMaxSide = 400;
    static constexpr int kQuality = 85;

    // Scaled to fit 400 × 400 keeping the aspect ratio (smooth), JPEG quality
    // 85. A null image, or one that cannot be encoded, gives empty bytes.
    static QByteArray encode(const QImage &image);
};
