#pragma once

#include <QString>

// Where the web lookups go: scheme, host and optional port of each service,
// without a trailing slash. Built-in defaults are the public services; the
// [services] section of OndevaPlayer.ini overrides each (tests point them at a
// loopback server):
//   [services]
//   musicbrainz=https://musicbrainz.org
//   coverartarchive=https://coverartarchive.org
//   gnudb=http://gnudb.gnudb.org
//   itunes=https://itunes.apple.com
//   wikipedia_ja=https://ja.wikipedia.org
//   wikipedia_en=https://en.wikipedia.org
//   translate_proxy=https://translate.google.com
// A value that is not an http or https origin is ignored (the default stays).
// A plain value type; read on the GUI thread, handed to workers by copy.
struct ServiceOrigins {
    QString musicBrainz = QStringLiteral("https://musicbrainz.org");
    QString coverArtArchive = QStringLiteral("https://coverartarchive.org");
    QString gnudb = QStringLiteral("http://gnudb.gnudb.org");
    QString itunes = QStringLiteral("https://itunes.apple.com");
    QString wikipediaJa = QStringLiteral("https://ja.wikipedia.org");
    QString wikipediaEn = QStringLiteral("https://en.wikipedia.org");
    QString translateProxy = QStringLiteral("https://translate.google.com");

    // The defaults overridden by the settings file ($HOME/OndevaPlayer.ini when
    // `settingsPath` is empty); a missing file gives the defaults.
    static ServiceOrigins fromSettings(const QString &settingsPath = QString());
};
