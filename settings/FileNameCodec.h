#pragma once

#include <QByteArray>
#include <QString>

// Lossless conversion between the bytes of file names and settings lines and
// QString. Valid UTF-8 decodes as usual; each byte that is not part of a valid
// UTF-8 sequence becomes the lone low surrogate U+DC80 + byte (the scheme
// Python calls "surrogateescape"), and encode() turns exactly those back into
// the original bytes. So a path holding Latin-1 or Shift-JIS bytes survives a
// decode/encode round trip byte for byte, where QFile::decodeName replaces them
// with U+FFFD for good. Pure functions, callable from any thread.
namespace FileNameCodec {

QString decode(const QByteArray &bytes);
QByteArray encode(const QString &text);

// True when `text` holds escaped bytes (it names something Qt's own file
// classes cannot reach, since they encode file names as plain UTF-8).
bool hasEscapedBytes(const QString &text);

} // namespace FileNameCodec
