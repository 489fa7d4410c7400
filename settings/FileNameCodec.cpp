#include "settings/FileNameCodec.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 … U+DCFF carry the bytes 0x80 … 0xFF

// Length of the valid UTF-8 sequence starting at s[i], or 0 when there is none
// (overlong forms, surrogates and code points above U+10FFFF are not valid).
int validSequence(const unsigned char *s, qsizetype i, qsizetype n, char32_t *cp)
{
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    int len = 0;
    char32_t min = 0;
    char32_t v = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; v = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; v = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; v = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[i + k] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

bool isEscape(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// What would break a settings line or be read differently: control
// characters (C0, DEL, C1 with NEL) and the line and paragraph separators.
bool breaksLine(char32_t cp)
{
    const QChar::Category c = QChar::category(cp);
    return c == QChar::Other_Control || c == QChar::Separator_Line || c == QChar::Separator_Paragraph;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

void appendPercent(QString &out, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xF]);
}

} // namespace

namespace FileNameCodec {

QString decode(const QByteArray &bytes)
{
    // The common case, checked and converted by Qt's fast paths.
    if (QByteArrayView(bytes).isValidUtf8())
        return QString::fromUtf8(bytes);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int len = validSequence(s, i, n, &cp);
        if (len == 0) {
            out.append(QChar(char16_t(kEscapeBase + s[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype runStart = 0;
    // Plain stretches go through Qt's encoder; only lone escapes are special.
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += QStringView(text).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;  // a proper pair
            continue;
        }
        if (isEscape(u)) {
            flush(i);
            out += char(u - kEscapeBase);
            runStart = i + 1;
        }
    }
    flush(n);
    return out;
}

bool hasEscapedBytes(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (isEscape(u))
            return true;
    }
    return false;
}

bool needsLineEscape(const QString &text)
{
    if (text.isEmpty())
        return false;
    if (text.front().isSpace() || text.back().isSpace())
        return true;
    // Surrogates are neither controls nor separators: UTF-16 units will do.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return breaksLine(c.unicode()); });
}

QString escapeForLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            // Nothing above U+FFFF breaks a line.
            out += text.at(i);
            out += text.at(++i);
            continue;
        }
        if (isEscape(u)) {
            appendPercent(out, (unsigned char)(u - kEscapeBase));
            continue;
        }
        const bool atEnd = i == 0 || i == n - 1;
        if (u == '%' || u == '|' || breaksLine(u) || (atEnd && QChar::isSpace(u))) {
            for (const char byte : QString(QChar(u)).toUtf8())
                appendPercent(out, (unsigned char)byte);
            continue;
        }
        out += QChar(u);
    }
    return out;
}

QString unescapeFromLine(QStringView text)
{
    // The escapes are gathered as bytes and the whole decoded at once, so a
    // character written as several %XX comes back whole and a file-name byte
    // comes back as its escape.
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (text.at(i) != QLatin1Char('%') || i + 2 >= n)
            continue;
        const int hi = hexValue(text.at(i + 1));
        const int lo = hexValue(text.at(i + 2));
        if (hi < 0 || lo < 0)
            continue;
        bytes += encode(text.mid(runStart, i - runStart).toString());
        bytes += char(hi * 16 + lo);
        i += 2;
        runStart = i + 1;
    }
    bytes += encode(text.mid(runStart).toString());
    return decode(bytes);
}

} // namespace FileNameCodec
