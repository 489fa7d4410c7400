/*
 * Replaces characters that would disturb a one-line display, then adds the escaping each kind of
 * widget needs. line() is the common step: it swaps one UTF-16 unit for one, so it never changes a
 * text's length.
 */
#include "library/PlainText.h"

#include <QTextDocument>

namespace {

constexpr char16_t kEllipsis = 0x2026;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kNewlineSymbol = 0x2424;

char16_t standIn(char16_t c, bool loneSurrogate)
{
    // The symbols lie in the same order as the controls: "\n" is 0x0A and becomes U+240A.
    if (c < 0x20)
        return char16_t(0x2400 + c);
    if (c == 0x7F)
        return 0x2421;
    if (c >= 0x80 && c <= 0x9F)
        return kReplacement;
    if (c == 0x2028 || c == 0x2029)
        return kNewlineSymbol;
    return loneSurrogate ? kReplacement : c;
}

} // namespace

QString PlainText::line(const QString &text)
{
    // Stays null until something changes, so ordinary text is returned without being copied.
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        bool lone = false;
        // A high surrogate needs a low one right after it, a low one a high one right before it;
        // otherwise it is half a character.
        if (c.isHighSurrogate())
            lone = i + 1 >= n || !text.at(i + 1).isLowSurrogate();
        else if (c.isLowSurrogate())
            lone = i == 0 || !text.at(i - 1).isHighSurrogate();
        const char16_t shown = standIn(c.unicode(), lone);
        if (shown == c.unicode() && out.isNull())
            continue;
        // Copied only from the first character that changes.
        if (out.isNull()) {
            out.reserve(n);
            out.append(QStringView(text).left(i));
        }
        out.append(QChar(shown));
    }
    return out.isNull() ? text : out;
}

QString PlainText::capped(const QString &text, int limit)
{
    if (limit < 1 || text.size() <= limit)
        return text;
    // One place is kept for the ellipsis: "abcdefg" at limit 5 gives "abcd…". Dropping half a pair
    // makes the result one shorter still.
    qsizetype keep = limit - 1;
    // Never split a surrogate pair.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(kEllipsis);
}

QString PlainText::toolTip(const QString &text)
{
    // Cut first, so that line() never walks a huge text.
    const QString shown = line(capped(text, kToolTipChars));
    if (!Qt::mightBeRichText(shown))
        return shown;
    // Escaping turns "<" into an entity; pre-wrap stops HTML from merging runs of blanks.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + shown.toHtmlEscaped()
           + QStringLiteral("</p>");
}

QString PlainText::windowTitle(const QString &text)
{
    return line(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString PlainText::buttonText(const QString &text)
{
    // "R&B" becomes "R&&B", which Qt draws as "R&B".
    return line(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
