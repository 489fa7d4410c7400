#pragma once

#include <QByteArray>
#include <QString>

// Turns the bytes of a cue sheet into text. Sheets carry no declaration of
// their encoding, and the ones met in collections are written by Windows
// rippers in the system code page of their time, so the encoding is found by a
// fixed order of strict tests, the first that holds wins:
//   1. a byte-order mark: UTF-8, UTF-16 LE or BE (the mark is dropped);
//   2. valid UTF-8 (plain ASCII is valid UTF-8);
//   3. Shift-JIS (Windows code page 932, the usual encoding of Japanese rips):
//      every byte sequence valid, at least one double-byte character, and the
//      text reads as Japanese rather than as accented Latin words (a sheet
//      with no kana whose double-byte characters sit inside Latin words,
//      "Pok" + E9 6D + "on", is Windows-1252);
//   4. Windows-1252, the superset of Latin-1 (never fails: its five unused
//      bytes become the Latin-1 control characters).
// Pure; callable from any thread.
namespace CueText {

enum class Encoding { Utf8, Utf8Bom, Utf16, ShiftJis, Windows1252 };

QString decode(const QByteArray &bytes, Encoding *found = nullptr);
const char *name(Encoding encoding);

} // namespace CueText
