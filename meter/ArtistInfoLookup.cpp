/*
 * Finds the page to open for an artist name by asking MusicBrainz twice: a search yields the
 * artist's id, and the id yields its links. Links are matched against the configured origins, and
 * an English article is rewritten to go through the translation proxy. A step that brings nothing
 * usable returns the search address, which is prepared before the first request. The same origin
 * comparison later decides which addresses may reach the browser.
 */
#include "meter/ArtistInfoLookup.h"

#include "cd/HttpClient.h"
#include "cd/MusicBrainzPacer.h"
#include "settings/SettingsFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Ask the proxy to translate from English to Japanese; used for both articles and searches.
const QString kTranslateParams = QStringLiteral("_x_tr_sl=en&_x_tr_tl=ja&_x_tr_hl=ja");

// Lets an address without a port equal one that spells out the default: no port and ":443" are the
// same under https.
int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// "scheme://host[:port]" when `text` is exactly an http(s) origin, else empty.
QString cleanOrigin(const QString &text)
{
    // Trailing slashes go first, since even a single "/" would count as a path and have the origin
    // refused. Callers append paths that begin with "/".
    QString s = text.trimmed();
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    const QUrl url(s, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QString();
    return s;
}

} // namespace

ArtistInfoLookup::Origins ArtistInfoLookup::Origins::fromSettings(const QString &settingsPath)
{
    Origins o;
    const QString section = QStringLiteral("[services]");
    const struct {
        const char *key;
        QString *value;
    } keys[] = {{"musicbrainz", &o.musicBrainz},
                {"wikipedia_ja", &o.wikipediaJa},
                {"wikipedia_en", &o.wikipediaEn},
                {"translate_proxy", &o.translateProxy}};
    // Each field already holds its default, and an empty or refused setting leaves it untouched.
    for (const auto &k : keys) {
        const QString origin =
            cleanOrigin(SettingsFile::readValue(settingsPath, section, QString::fromLatin1(k.key)));
        if (!origin.isEmpty())
            *k.value = origin;
    }
    return o;
}

ArtistInfoLookup::ArtistInfoLookup() : ArtistInfoLookup(Origins()) {}

ArtistInfoLookup::ArtistInfoLookup(Origins origins, Fetcher fetch)
    : m_origins(std::move(origins)), m_fetch(std::move(fetch))
{
    // Calling an empty std::function throws, so a working fetcher is put in place here.
    if (!m_fetch)
        m_fetch = [](const QString &url) { return HttpClient::artistInfoGet(url); };
}

QStringList ArtistInfoLookup::artistNames(const QString &artist)
{
    static const QRegularExpression separators(QStringLiteral("[,;/:]"));
    static const QRegularExpression parenthesised(QStringLiteral("\\([^)]*\\)"));
    QStringList names;
    if (artist.isEmpty())
        return names;
    if (artist.contains(separators)) {
        for (QString part : artist.split(separators, Qt::SkipEmptyParts)) {
            // Parts left blank are dropped: "(Live); Name" gives just "Name". A line made only of
            // separators therefore gives an empty list.
            part = part.remove(parenthesised).trimmed();
            if (!part.isEmpty())
                names << part;
        }
        return names;
    }
    const QString stripped = QString(artist).remove(parenthesised).trimmed();
    // Without separators there is always one name: "Name (Live)" gives "Name", while "(Name)"
    // would strip to nothing and is kept whole.
    names << (stripped.isEmpty() ? artist : stripped);
    return names;
}

QString ArtistInfoLookup::percentEncoded(const QString &text)
{
    // Encoding keeps a name inside its query value: "A&B" becomes "A%26B" and cannot start a new
    // parameter.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString ArtistInfoLookup::searchFallback(const QString &name) const
{
    return m_origins.translateProxy + QStringLiteral("/w/index.php?search=") + percentEncoded(name) +
           QLatin1Char('&') + kTranslateParams;
}

// The whole host is compared, so a longer host that merely starts or ends like the origin's does
// not match. The scheme counts as well: an http link does not match an https origin.
bool ArtistInfoLookup::sameOrigin(const QUrl &url, const QString &origin)
{
    const QUrl o(origin);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && scheme == o.scheme().toLower() &&
           url.host().compare(o.host(), Qt::CaseInsensitive) == 0 && !url.host().isEmpty() &&
           url.port(defaultPort(scheme)) == o.port(defaultPort(o.scheme().toLower())) &&
           url.userInfo().isEmpty();
}

bool ArtistInfoLookup::isAllowedPage(const QString &address) const
{
    // Parsed in the same tolerant mode ArtistInfo uses when it opens the address, so the URL
    // checked is the URL opened. The MusicBrainz origin is not among those accepted.
    const QUrl url(address, QUrl::TolerantMode);
    for (const QString *origin :
         {&m_origins.wikipediaJa, &m_origins.wikipediaEn, &m_origins.translateProxy})
        if (sameOrigin(url, *origin))
            return true;
    return false;
}

// Keeps the article's path, query and fragment but swaps its origin for the proxy's. The fragment
// must come last: parameters placed after "#" would belong to it and not reach the proxy.
// "/wiki/X#Y" becomes "/wiki/X?", the parameters, then "#Y".
QString ArtistInfoLookup::throughProxy(const QUrl &english) const
{
    const QString query = english.query(QUrl::FullyEncoded);
    QString out = m_origins.translateProxy + english.path(QUrl::FullyEncoded) + QLatin1Char('?');
    if (!query.isEmpty())
        out += query + QLatin1Char('&');
    out += kTranslateParams;
    if (english.hasFragment())
        out += QLatin1Char('#') + english.fragment(QUrl::FullyEncoded);
    return out;
}

QByteArray ArtistInfoLookup::musicBrainz(const QString &url) const
{
    // In turn with every other request to MusicBrainz (the CD lookups too).
    return MusicBrainzPacer::run([this, &url] { return m_fetch(url); });
}

// Each of the two requests waits its own turn with the pacer, so one name can block for two turns
// plus the network time.
QString ArtistInfoLookup::artistPageUrl(const QString &name) const
{
    const QString fallback = searchFallback(name);
    // The search asks for one result, and that first match is taken as the artist.
    const QByteArray found = musicBrainz(m_origins.musicBrainz + QStringLiteral("/ws/2/artist/?query=artist:") +
                                         percentEncoded(name) + QStringLiteral("&fmt=json&limit=1"));
    if (found.isEmpty())
        return fallback;
    // Malformed JSON gives a null document, which reads as an empty object and then an empty
    // array, so the check below covers parse errors too.
    const QJsonArray artists = QJsonDocument::fromJson(found).object().value(QLatin1String("artists")).toArray();
    if (artists.isEmpty())
        return fallback;
    const QString id = artists.first().toObject().value(QLatin1String("id")).toString();
    // The id goes into the request path: only what a MusicBrainz id is made of.
    static const QRegularExpression idForm(QStringLiteral("^[0-9A-Za-z-]+$"));
    if (id.isEmpty() || !idForm.match(id).hasMatch())
        return fallback;

    const QByteArray details = musicBrainz(m_origins.musicBrainz + QStringLiteral("/ws/2/artist/") + id +
                                           QStringLiteral("?inc=url-rels&fmt=json"));
    if (details.isEmpty())
        return fallback;
    // The loop visits all relations because the Japanese link may come after the English one. If
    // several match the same origin, the last one stays.
    QString japanese;
    QUrl english;
    const QJsonArray relations =
        QJsonDocument::fromJson(details).object().value(QLatin1String("relations")).toArray();
    for (const QJsonValue &rel : relations) {
        const QJsonObject r = rel.toObject();
        if (r.value(QLatin1String("type")).toString() != QLatin1String("wikipedia"))
            continue;
        const QString resource =
            r.value(QLatin1String("url")).toObject().value(QLatin1String("resource")).toString();
        const QUrl url(resource, QUrl::TolerantMode);
        // Links to Wikipedia in other languages match neither origin and are ignored.
        if (sameOrigin(url, m_origins.wikipediaJa))
            japanese = resource;
        else if (sameOrigin(url, m_origins.wikipediaEn))
            english = url;
    }
    if (!japanese.isEmpty())
        return japanese;
    if (!english.isEmpty())
        return throughProxy(english);
    return fallback;
}
