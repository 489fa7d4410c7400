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

// Free text in a line of the settings file (a folder path, a list or display
// name). Written as it is, such a value must not hold what would end its line
// or change how the line reads: a control character (line feed, carriage
// return, NEL …), a line or paragraph separator, or a blank at either end
// (the reader trims lines). needsLineEscape() tells; escapeForLine() writes
// those characters, and "%" and "|", as "%XX" per byte of their UTF-8 form
// (an escaped byte of a file name as the byte itself), everything else
// unchanged; unescapeFromLine() undoes it exactly. So an escaped value is one
// line whatever it holds, and "|" in it is never a separator.
bool needsLineEscape(const QString &text);
QString escapeForLine(const QString &text);
// A "%" not followed by two hex digits stands for itself.
QString unescapeFromLine(QStringView text);

} // namespace FileNameCodec
