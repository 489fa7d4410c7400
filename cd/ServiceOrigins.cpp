/*
 * Starts from the built-in service addresses and lays the settings entries over them one key at a
 * time, so a rejected entry costs only its own service.
 */
#include "cd/ServiceOrigins.h"

#include "settings/SettingsFile.h"

#include <QUrl>

namespace {

void override(QString &origin, const QString &settingsPath, const char *key)
{
    QString value = SettingsFile::readValue(settingsPath, QStringLiteral("[services]"), QLatin1String(key));
    // Stripped before parsing because the test below demands an empty path: a host followed by
    // "//" passes, one followed by "/x" keeps the default.
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    const QUrl url(value, QUrl::StrictMode);
    // QUrl lowercases the scheme, so "HTTPS" matches too; an empty value has none and fails here.
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    // An origin only: no path, query, fragment or user information.
    if (web && !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty())
        origin = value;
}

} // namespace

ServiceOrigins ServiceOrigins::fromSettings(const QString &settingsPath)
{
    const QString path = settingsPath.isEmpty() ? SettingsFile::defaultPath() : settingsPath;
    ServiceOrigins o;
    override(o.musicBrainz, path, "musicbrainz");
    override(o.coverArtArchive, path, "coverartarchive");
    override(o.gnudb, path, "gnudb");
    override(o.itunes, path, "itunes");
    override(o.wikipediaJa, path, "wikipedia_ja");
    override(o.wikipediaEn, path, "wikipedia_en");
    override(o.translateProxy, path, "translate_proxy");
    return o;
}
