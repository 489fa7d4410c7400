/*
 * Keeps the table of admitted clients and sorts each incoming line into skip, command or refuse.
 * take() tries JSON first and turns to the HTTP shape tests when parsing fails and the client has
 * not yet sent any JSON. Those tests scan views of the line without copying it. Two sets of peer
 * addresses, both kept through firstTime(), hold back repeated log lines.
 */
#include "remote/RemoteClientTable.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Enough for every address of a busy home network; past it the memory of who
// was logged starts afresh.
constexpr qsizetype kMaxLoggedPeers = 256;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// RFC 9110 "tchar": what a method or a header field name is made of.
bool isTokenChar(char c)
{
    return isAlpha(c) || isDigit(c) || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Gives 0 when the first character is no token character, and the full size when all of them are.
qsizetype tokenLength(QByteArrayView text)
{
    qsizetype n = 0;
    while (n < text.size() && isTokenChar(text[n]))
        ++n;
    return n;
}

// " HTTP/1.1", " HTTP/2", " http/1.0" … at the very end.
bool endsWithHttpVersion(QByteArrayView line)
{
    const qsizetype blank = line.lastIndexOf(' ');
    if (blank < 0)
        return false;
    QByteArrayView version = line.sliced(blank + 1);
    // Six characters are "HTTP/" and one digit; the size is tested first because first(5) needs
    // that many.
    if (version.size() < 6 || version.first(5).compare("HTTP/", Qt::CaseInsensitive) != 0)
        return false;
    version = version.sliced(5);
    qsizetype i = 0;
    while (i < version.size() && isDigit(version[i]))
        ++i;
    if (i == 0)
        return false;
    if (i == version.size())
        return true;
    // A dot needs a digit after it, so "HTTP/1." fails here, while "HTTP/1.1.1" fails in the loop
    // below at its second dot.
    if (version[i] != '.' || i + 1 == version.size())
        return false;
    for (++i; i < version.size(); ++i) {
        if (!isDigit(version[i]))
            return false;
    }
    return true;
}

// The request-target forms: origin ("/…"), asterisk ("*"), absolute
// ("scheme://…") and authority ("host:port", for CONNECT).
bool isRequestTarget(QByteArrayView target)
{
    if (target.isEmpty())
        return false;
    if (target[0] == '/' || target == "*")
        return true;
    const qsizetype scheme = target.indexOf("://");
    if (scheme > 0 && isAlpha(target[0])) {
        bool schemeChars = true;
        for (char c : target.first(scheme))
            schemeChars = schemeChars && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (schemeChars)
            return true;
    }
    // The last colon is the one before the port, so "[::1]:443" is split into "[::1]" and "443".
    const qsizetype colon = target.lastIndexOf(':');
    if (colon <= 0 || colon + 1 == target.size())
        return false;
    for (char c : target.sliced(colon + 1)) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

} // namespace

QString RemoteClientTable::peerText(const QHostAddress &address)
{
    // Both forms of an IPv4 address end as the same text, so the log sets count them as one peer.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

bool RemoteClientTable::firstTime(QSet<QString> &logged, const QString &peer)
{
    if (logged.contains(peer))
        return false;
    // Reached by new peers alone: the 257th empties the set and becomes its single entry, after
    // which earlier peers are logged once more.
    if (logged.size() >= kMaxLoggedPeers)
        logged.clear();
    logged.insert(peer);
    return true;
}

RemoteClientTable::Id RemoteClientTable::admit(const QHostAddress &peer)
{
    const QString text = peerText(peer);
    if (m_clients.size() >= kMaxClients) {
        if (firstTime(m_loggedFull, text))
            qDebug().noquote() << "[Remote] too many clients, closing" << text;
        return 0;
    }
    // Ids count upwards and are not handed out again after remove(), so an old id cannot reach a
    // newer client.
    const Id id = m_nextId++;
    m_clients.insert(id, Client{text});
    return id;
}

void RemoteClientTable::remove(Id id)
{
    // An unknown id removes nothing and leaves the log set as it was.
    if (m_clients.remove(id) && m_clients.size() < kMaxClients)
        m_loggedFull.clear();
}

bool RemoteClientTable::isHttpRequestLine(QByteArrayView line)
{
    if (endsWithHttpVersion(line))
        return true;
    const qsizetype method = tokenLength(line);
    // For "GET /x" the token length is 3 and the blank stands at index 3; the size test keeps that
    // index inside the line.
    if (method == 0 || method >= line.size() || line[method] != ' ')
        return false;
    QByteArrayView target = line.sliced(method + 1);
    const qsizetype blank = target.indexOf(' ');
    if (blank >= 0)
        target = target.first(blank);
    return isRequestTarget(target);
}

bool RemoteClientTable::isHttpHeaderLine(QByteArrayView line)
{
    const qsizetype name = tokenLength(line);
    return name > 0 && name < line.size() && line[name] == ':';
}

RemoteClientTable::Line RemoteClientTable::take(Id id, QByteArrayView raw)
{
    Line out;
    const auto client = m_clients.find(id);
    if (client == m_clients.end())
        return out;
    // HTTP lines end in CR LF; trimming takes off the CR, which would otherwise spoil the match on
    // the version's digits.
    const QByteArrayView line = raw.trimmed();
    if (line.isEmpty())
        return out;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        // Other text that is not JSON, such as "hello", is skipped and the client stays.
        if (!client->sawJson && (isHttpRequestLine(line) || isHttpHeaderLine(line))) {
            if (firstTime(m_loggedHttp, client->peer))
                qDebug().noquote() << "[Remote] HTTP request refused, closing" << client->peer;
            out.verdict = Verdict::Refuse;
        }
        return out;
    }
    // Set before the content is looked at, so an array or an object without "cmd" also ends the
    // HTTP check for this client.
    client->sawJson = true;
    if (!doc.isObject())
        return out;
    const QJsonObject object = doc.object();
    const QJsonValue cmd = object.value(QStringLiteral("cmd"));
    // A missing "cmd" comes back as an undefined value, which isString() rejects too.
    if (!cmd.isString() || cmd.toString().isEmpty())
        return out;
    out.verdict = Verdict::Command;
    out.cmd = cmd.toString();
    out.object = object;
    return out;
}
