#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The worker side of the artist-information button: the artist names in an
// artist line, and for each name the page to open — the Japanese Wikipedia
// article MusicBrainz links to, else the English one through the translation
// proxy, else the proxied Wikipedia search for the name.
//
// artistPageUrl blocks on its web requests: call it from a worker thread only
// (QtConcurrent), never the GUI thread. Its requests to MusicBrainz take their
// turn with every other one of the process (MusicBrainzPacer). The object is a value (origins and the
// fetcher); copies on several threads are independent. Every failure
// (network, empty reply, unexpected JSON) ends in the search page, so each
// name yields an address.
class ArtistInfoLookup {
public:
    // Where the services live: scheme, host and optional port, no trailing
    // "/". Read from the "[services]" section of the settings file, the
    // public services by default.
    struct Origins {
        QString musicBrainz = QStringLiteral("https://musicbrainz.org");
        QString wikipediaJa = QStringLiteral("https://ja.wikipedia.org");
        QString wikipediaEn = QStringLiteral("https://en.wikipedia.org");
        // The translation proxy's origin for the English Wikipedia mobile site.
        QString translateProxy = QStringLiteral("https://en-m-wikipedia-org.translate.goog");

        // "musicbrainz=", "wikipedia_ja=", "wikipedia_en=", "translate_proxy="
        // of "[services]" in the file at `settingsPath`; a key that is missing
        // or not an origin keeps its default.
        static Origins fromSettings(const QString &settingsPath);
    };

    // GETs `url` and returns the body, empty on failure. Blocking.
    using Fetcher = std::function<QByteArray(const QString &url)>;

    // The public services through the HTTP client's artist-information GET.
    ArtistInfoLookup();
    // With no fetcher the HTTP client's artist-information GET is used.
    explicit ArtistInfoLookup(Origins origins, Fetcher fetch = Fetcher());

    const Origins &origins() const { return m_origins; }

    // The names in an artist line: split at ",", ";", "/" and ":", with every
    // parenthesised passage removed and blanks trimmed; a name that is nothing
    // but a parenthesised passage stays as it is.
    static QStringList artistNames(const QString &artist);
    // Every character but ASCII letters, digits and "-", "." "_", "~" as %XX
    // of its UTF-8 bytes.
    static QString percentEncoded(const QString &text);

    // The page for one name (blocking, worker thread).
    QString artistPageUrl(const QString &name) const;
    // The proxied Wikipedia search for `name`.
    QString searchFallback(const QString &name) const;
    // True for an address the browser may be given: exactly one of the
    // configured Wikipedia or proxy origins (scheme, host and port), with no
    // user name or password in it.
    bool isAllowedPage(const QString &address) const;

private:
    static bool sameOrigin(const QUrl &url, const QString &origin);
    QByteArray musicBrainz(const QString &url) const;
    QString throughProxy(const QUrl &english) const;

    Origins m_origins;
    Fetcher m_fetch;
};
