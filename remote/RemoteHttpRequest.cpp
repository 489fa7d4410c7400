/*
 * Splits the head of an HTTP request into method, target and fields, and judges Host and Origin
 * values. A caller finds the end of the head with headLength(), passes those bytes to parse() and
 * must look at isValid() before using the rest. parse() works on views into the caller's buffer
 * and copies what it keeps, so the result does not depend on that buffer. isOwnHost() and
 * isOwnOrigin() are separate checks on values the caller supplies; parse() does not apply them.
 */
#include "remote/RemoteHttpRequest.h"

#include <QHostAddress>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// RFC 9110 "tchar".
bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c)
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Empty text is no token, which is what rejects an empty method or field name.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Visible ASCII and blanks only: no control characters, no bytes above 0x7E
// (a browser percent-encodes everything else in the target and the host).
bool isPlainText(QByteArrayView text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u > 0x7E)
            return false;
    }
    return true;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "a.b.c.d", each part 0…255 in decimal without leading zeros.
bool isDottedQuad(QByteArrayView text)
{
    int parts = 0;
    qsizetype i = 0;
    // Runs once more at the end of the text, so the empty part after the last dot in "1.2.3." is
    // seen and refused.
    while (i <= text.size()) {
        qsizetype j = i;
        while (j < text.size() && isDigit(text[j]))
            ++j;
        const qsizetype n = j - i;
        // Three digits at most keep toInt() in range. Leading zeros are refused because some
        // parsers read 010 as octal.
        if (n == 0 || n > 3 || (n > 1 && text[i] == '0'))
            return false;
        if (text.sliced(i, n).toInt() > 255)
            return false;
        ++parts;
        if (j == text.size())
            break;
        if (text[j] != '.')
            return false;
        i = j + 1;
    }
    return parts == 4;
}

} // namespace

qsizetype RemoteHttpRequest::headLength(QByteArrayView buffer)
{
    // "GET / HTTP/1.1" is 14 bytes long, so with its CRLF and the empty line the result is 18.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end >= 0)
        return end + 4;
    // Bare line feeds as line ends are taken too.
    const qsizetype bare = buffer.indexOf("\n\n");
    return bare >= 0 ? bare + 2 : -1;
}

RemoteHttpRequest RemoteHttpRequest::parse(QByteArrayView head)
{
    RemoteHttpRequest r;
    QList<QByteArrayView> lines;
    qsizetype from = 0;
    while (from < head.size()) {
        qsizetype nl = head.indexOf('\n', from);
        if (nl < 0)
            nl = head.size();
        QByteArrayView line = head.sliced(from, nl - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        from = nl + 1;
    }
    // Only trailing empty lines go. One in the middle stays and fails the field check below, as it
    // has no colon.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || lines.size() > kMaxFields + 1)
        return r;

    const QByteArrayView requestLine = lines.first();
    // Exactly two blanks must split the line. In "GET / HTTP/1.1" a is 3 and b is 5, which leaves
    // one character for the target.
    const qsizetype a = requestLine.indexOf(' ');
    const qsizetype b = a < 0 ? -1 : requestLine.indexOf(' ', a + 1);
    if (a <= 0 || b <= a + 1 || requestLine.indexOf(' ', b + 1) >= 0)
        return r;
    const QByteArrayView method = requestLine.first(a);
    const QByteArrayView target = requestLine.sliced(a + 1, b - a - 1);
    const QByteArrayView version = requestLine.sliced(b + 1);
    // The leading slash rules out "*" and full URLs as targets.
    if (!isToken(method) || !target.startsWith('/') || !isPlainText(target) || target.contains(' ')
        || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return r;

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A blank before the colon, as in "Host : x", makes the name no token and fails the whole
        // request.
        if (colon <= 0 || !isToken(line.first(colon)) || !isPlainText(line))
            return r;  // also an obsolete folded line, which starts with a blank
        r.m_fields.append({line.first(colon).toByteArray().toLower(),
                           line.sliced(colon + 1).trimmed().toByteArray()});
    }
    // Set only after every field has passed, so an invalid result has no method or target, though
    // it may hold fields read before the failure.
    r.m_method = method.toByteArray();
    r.m_target = target.toByteArray();
    r.m_valid = true;
    return r;
}

QByteArray RemoteHttpRequest::path() const
{
    // Whichever stop comes first wins: "/a#b?c" gives "/a".
    qsizetype end = m_target.size();
    for (char stop : {'?', '#'}) {
        const qsizetype at = m_target.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return m_target.left(end);
}

QByteArray RemoteHttpRequest::field(QByteArrayView name) const
{
    // The first of several equal names wins; count() shows that there are more.
    for (const auto &[key, value] : m_fields) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return {};
}

int RemoteHttpRequest::count(QByteArrayView name) const
{
    int n = 0;
    for (const auto &entry : m_fields)
        n += equalsIgnoringCase(entry.first, name) ? 1 : 0;
    return n;
}

bool RemoteHttpRequest::fieldHasToken(QByteArrayView name, QByteArrayView token) const
{
    // Goes on through repeated fields, since a list may be spread over several of them.
    for (const auto &[key, value] : m_fields) {
        if (!equalsIgnoringCase(key, name))
            continue;
        for (const QByteArray &part : value.split(',')) {
            if (equalsIgnoringCase(part.trimmed(), token))
                return true;
        }
    }
    return false;
}

bool RemoteHttpRequest::isOwnHost(QByteArrayView host, const QString &hostName)
{
    if (host.isEmpty() || !isPlainText(host))
        return false;
    QByteArrayView name = host;
    // Colons inside brackets belong to the address, so the port is looked for after "]":
    // "[::1]:8080" splits into "[::1]" and ":8080".
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return false;
        name = host.first(close + 1);
    } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
        name = host.first(colon);
    }
    const QByteArrayView rest = host.sliced(name.size());
    if (!rest.isEmpty()) {
        // A colon and one to five digits; only this shape is checked, not the port's value.
        if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':')
            return false;
        for (char c : rest.sliced(1)) {
            if (!isDigit(c))
                return false;
        }
    }
    if (name.startsWith('[')) {
        // The name holds at least "[]" here, so the length cannot go negative. A zone index, which
        // follows "%", is refused.
        const QByteArrayView inner = name.sliced(1, name.size() - 2);
        QHostAddress address;
        return !inner.contains('%') && address.setAddress(QString::fromLatin1(inner))
            && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    if (isDottedQuad(name) || equalsIgnoringCase(name, "localhost"))
        return true;
    // Without the empty test, an unknown host name would match the empty name in ":80".
    const QByteArray own = hostName.toUtf8();
    if (own.isEmpty())
        return false;
    return equalsIgnoringCase(name, own) || equalsIgnoringCase(name, own + ".local");
}

bool RemoteHttpRequest::isOwnOrigin(QByteArrayView origin, QByteArrayView host)
{
    return !host.isEmpty() && origin.size() == host.size() + 7 && equalsIgnoringCase(origin.first(7), "http://")
        && equalsIgnoringCase(origin.sliced(7), host);
}
