/*
 * Scales an image and writes it as JPEG through an in-memory buffer.
 */
#include "remote/RemoteCoverEncoder.h"

#include <QBuffer>

QByteArray RemoteCoverEncoder::encode(const QImage &image)
{
    if (image.isNull())
        return {};
    // Smaller pictures are enlarged: 200 × 100 becomes 400 × 200. RGB32 drops alpha, which JPEG
    // lacks.
    const QImage scaled = image.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "JPEG", kQuality))
        return {};
    return jpeg;
}
