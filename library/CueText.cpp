#include "library/CueText.h"

#include <QList>
#include <QStringDecoder>

namespace {

bool isKana(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F);
}

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Code page 932's structure, checked by hand so that the answer does not
// depend on how a converter treats user-defined areas: single bytes are ASCII
// or half-width katakana (A1-DF); a lead byte 81-9F or E0-EF takes a trail byte
// 40-7E or 80-FC; FA-FC lead the IBM extensions. Lead bytes F0-F9 (the
// user-defined area) never occur in real text and are refused, which keeps
// Latin-1's ð..ù out.
struct ShiftJisScan {
    bool valid = true;
    int doubleBytes = 0;
    int insideLatinWords = 0;  // double-byte characters with ASCII letters on both sides
};

ShiftJisScan scanShiftJis(const QByteArray &bytes)
{
    ShiftJisScan scan;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes.at(i));
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF))
            continue;
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF) || (b >= 0xFA && b <= 0xFC);
        if (!lead || i + 1 >= n) {
            scan.valid = false;
            return scan;
        }
        const auto t = static_cast<unsigned char>(bytes.at(i + 1));
        if (t < 0x40 || t == 0x7F || t > 0xFC) {
            scan.valid = false;
            return scan;
        }
        ++scan.doubleBytes;
        if (i > 0 && i + 2 < n && isAsciiLetter(bytes.at(i - 1)) && isAsciiLetter(bytes.at(i + 2)))
            ++scan.insideLatinWords;
        ++i;
    }
    return scan;
}

bool decodeStrictUtf8(QByteArrayView bytes, QString *out)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    *out = decoder.decode(bytes);
    return !decoder.hasError();
}

// Through ICU (Qt's converters for non-Unicode encodings); a converter that
// substitutes instead of reporting shows U+FFFD, so both count as failure.
bool decodeStrictIcu(const char *encoding, QByteArrayView bytes, QString *out)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return false;
    *out = decoder.decode(bytes);
    return !decoder.hasError() && !out->contains(QChar::ReplacementCharacter);
}

bool containsKana(const QString &text)
{
    for (const char32_t c : text.toUcs4())
        if (isKana(c))
            return true;
    return false;
}

} // namespace

namespace CueText {

const char *name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8: return "UTF-8";
    case Encoding::Utf8Bom: return "UTF-8 with BOM";
    case Encoding::Utf16: return "UTF-16";
    case Encoding::ShiftJis: return "Shift-JIS";
    case Encoding::Windows1252: return "Windows-1252";
    }
    return "";
}

QString decode(const QByteArray &bytes, Encoding *found)
{
    Encoding dummy;
    Encoding &enc = found ? *found : dummy;
    QString text;

    if (bytes.startsWith("\xEF\xBB\xBF")) {
        enc = Encoding::Utf8Bom;
        // Stray bytes after a UTF-8 mark are shown as U+FFFD rather than
        // guessing a second encoding for part of the sheet.
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        enc = Encoding::Utf16;
        const bool little = bytes.startsWith("\xFF\xFE");
        QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decoder.decode(QByteArrayView(bytes).sliced(2));
    }
    if (decodeStrictUtf8(bytes, &text)) {
        enc = Encoding::Utf8;
        return text;
    }
    const ShiftJisScan sjis = scanShiftJis(bytes);
    if (sjis.valid && sjis.doubleBytes > 0 && decodeStrictIcu("windows-31j", bytes, &text)
        && (sjis.insideLatinWords == 0 || containsKana(text))) {
        enc = Encoding::ShiftJis;
        return text;
    }
    enc = Encoding::Windows1252;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return cp1252.decode(bytes);
    return QString::fromLatin1(bytes);
}

} // namespace CueText
