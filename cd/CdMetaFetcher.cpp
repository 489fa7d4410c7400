/*
 * Looks up album, artist, year, track titles and cover for a disc on public web services. fetch()
 * runs lookup() on the thread pool and delivers its result through metaReady. lookup() asks
 * MusicBrainz by disc ID, MusicBrainz by TOC, GnuDB and iTunes in that order, and the first source
 * to give an album title ends the search. The helpers report failure through empty values instead
 * of errors, so a failed request simply leads on to the next source. The lookup touches no member
 * of the object and works on its own copies of the disc and the service addresses.
 */
#include "cd/CdMetaFetcher.h"

#include "cd/DiscIdentifiers.h"
#include "cd/HttpClient.h"
#include "cd/JsonNumber.h"
#include "cd/MusicBrainzPacer.h"

#include <QBuffer>
#include <QDebug>
#include <QFutureWatcher>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>

namespace {

// iTunes numbers: collection ids stay within what a double holds exactly,
// track numbers within what a disc can have.
constexpr qint64 kMaxCollectionId = qint64(1) << 53;
constexpr int kMaxTrackNumber = 999;

QByteArray musicBrainzGet(const QString &url)
{
    // Both MusicBrainz requests of a lookup pass through the pacer, because that service limits
    // how often a client may ask. The other services are called directly.
    return MusicBrainzPacer::run([&url] { return HttpClient::metadataGet(url); });
}

QJsonObject parseObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object(); // not JSON: an empty object
}

QString placeholder(int position)
{
    // Two digits with a leading zero: position 3 gives "Track 03", position 10 "Track 10".
    return QStringLiteral("Track %1").arg(position, 2, 10, QLatin1Char('0'));
}

QString firstArtist(const QJsonObject &release)
{
    // Only the first credited artist is taken. A missing or mistyped level in the JSON turns into
    // an empty object, so the chain ends in an empty string instead of failing.
    const QJsonArray credits = release.value(QLatin1String("artist-credit")).toArray();
    if (credits.isEmpty())
        return QString();
    return credits.at(0).toObject().value(QLatin1String("artist")).toObject().value(QLatin1String("name")).toString();
}

QList<QStringList> mediaOf(const QJsonObject &release)
{
    QList<QStringList> media;
    for (const QJsonValue &m : release.value(QLatin1String("media")).toArray()) {
        // A medium without tracks still adds an empty list, and a track without a title an empty
        // string, so the list sizes stay equal to the track counts that titlesFromMedia compares.
        QStringList titles;
        for (const QJsonValue &t : m.toObject().value(QLatin1String("tracks")).toArray())
            titles << t.toObject().value(QLatin1String("title")).toString();
        media << titles;
    }
    return media;
}

// Rule M: the first medium with as many tracks as the disc, else the first.
QStringList titlesFromMedia(const QList<QStringList> &media, int trackCount)
{
    // Points into media, so nothing is copied while choosing. For a release with media of 12 and
    // 10 tracks, a 10-track disc takes the second; an 11-track disc matches neither and takes the
    // first 11 titles of the first.
    const QStringList *chosen = nullptr;
    for (const QStringList &m : media) {
        if (m.size() == trackCount) {
            chosen = &m;
            break;
        }
    }
    if (!chosen && !media.isEmpty())
        chosen = &media.first();
    QStringList titles;
    // The result has exactly trackCount entries, whatever the medium holds: surplus titles are
    // dropped and missing ones become placeholders.
    for (int i = 0; i < trackCount; ++i)
        titles << (chosen && i < chosen->size() ? chosen->at(i) : placeholder(i + 1));
    return titles;
}

// Rule A: the iTunes artwork of the album as the cover.
QImage itunesArtwork(const QString &artist, const QString &album, const ServiceOrigins &services)
{
    // This costs an album search, the track lookup that itunesAlbumSearch adds when it has a
    // collection id, and then the picture itself.
    const CdMetaFetcher::ItunesAlbum found = CdMetaFetcher::itunesAlbumSearch(artist, album, services);
    if (found.artworkUrl.isEmpty())
        return QImage();
    return CdMetaFetcher::decodeCover(HttpClient::metadataGet(found.artworkUrl, HttpClient::Body::Picture));
}

QString year4(const QString &date)
{
    // Dates are expected as "1999-05-01"; a bare "1999" passes unchanged and an empty date stays
    // empty.
    return date.left(4);
}

QString enc(const QString &text)
{
    // Characters such as '&', '+' and '/' are escaped, so text taken from a service's reply cannot
    // add parameters or path segments to the next address.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString gnudbUrl(const ServiceOrigins &services, const QString &command)
{
    // The command goes in as it is: callers join its words with '+', which stands for a space in a
    // query, and encode any outside text first. The hello part is the client introduction CDDB
    // expects with each request, and protocol level 6 asks for UTF-8, which the callers rely on
    // when decoding.
    return services.gnudb + QStringLiteral("/~cddb/cddb.cgi?cmd=") + command
           + QStringLiteral("&hello=user+localhost+OndevaCDRipper+1.0&proto=6");
}

// Fetches one entry. The returned text still begins with the server's status line, which
// withoutFirstLine removes before parsing; an empty string means the request failed.
QString gnudbRead(const ServiceOrigins &services, const QString &category, const QString &discId, bool logIt)
{
    const QString url = gnudbUrl(services, QStringLiteral("cddb+read+") + enc(category) + QLatin1Char('+') + enc(discId));
    if (logIt)
        qDebug().noquote() << "[GnuDB] read URL:" << url;
    const QByteArray body = HttpClient::cddbGet(url);
    if (body.isEmpty()) {
        qWarning().noquote() << "[GnuDB] read request failed";
        return QString();
    }
    return QString::fromUtf8(body);
}

QString withoutFirstLine(const QString &text)
{
    const int nl = text.indexOf(QLatin1Char('\n'));
    // Text without a line break is a status line alone, so nothing is left of it.
    return nl < 0 ? QString() : text.mid(nl + 1);
}

} // namespace

QImage CdMetaFetcher::decodeCover(const QByteArray &bytes)
{
    // The format comes from the signature and is named to the reader: bytes
    // from the web never reach the other installed image plug-ins (TIFF, SVG,
    // …), whatever the address or the server says they are.
    QByteArray format;
    // Compares leading bytes only. An empty body, as after a failed download, matches neither
    // signature and returns a null image without a log entry.
    if (bytes.startsWith("\xFF\xD8\xFF"))
        format = "jpeg";
    else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        format = "png";
    if (format.isEmpty()) {
        if (!bytes.isEmpty())
            qDebug().noquote() << "[CdMetaFetcher] cover is neither JPEG nor PNG, ignored; size="
                                      + QString::number(bytes.size());
        return QImage();
    }
    // The reader works on this buffer, so the buffer is declared first and outlives it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // With both kinds of detection off, the format named above is the only one the reader tries.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        qDebug().noquote() << "[CdMetaFetcher] cover not decoded:" << reader.errorString();
    return image;
}

CdMetaFetcher::CdMetaFetcher(QObject *parent) : QObject(parent)
{
    // Registered so that Result can travel through queued connections, which must copy it by type.
    qRegisterMetaType<CdMetaFetcher::Result>();
}

void CdMetaFetcher::fetch(const DiscInfo &disc)
{
    // The service addresses are read here, on the caller's thread, and stay fixed for the whole
    // lookup.
    fetch(disc, ServiceOrigins::fromSettings());
}

void CdMetaFetcher::fetch(const DiscInfo &disc, const ServiceOrigins &services)
{
    // Each call has its own watcher, so overlapping fetches each emit metaReady, in the order they
    // finish rather than the order they were started. As a child of this object the watcher dies
    // with it, and no signal follows then.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        const Result result = watcher->result();
        emit metaReady(result);
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
    });
    // The lambda captures copies and not this, so the worker may outlive the fetcher.
    watcher->setFuture(QtConcurrent::run([disc, services] { return lookup(disc, services); }));
}

// An empty title in the returned release means a miss, whether the request failed, the service
// reported an error or no release was listed.
CdMetaFetcher::MbRelease CdMetaFetcher::mbLookupByDiscId(const DiscInfo &disc, const ServiceOrigins &services)
{
    MbRelease release;
    const QString id = DiscIdentifiers::musicBrainzDiscId(disc);
    if (id.isEmpty())
        return release;
    // inc=recordings+artists brings the track titles and artist credits along in this one reply,
    // and cdstubs=no leaves out entries that are only stubs, not full releases.
    const QString url = services.musicBrainz + QStringLiteral("/ws/2/discid/") + id
                        + QStringLiteral("?inc=recordings+artists&fmt=json&cdstubs=no");
    qDebug().noquote() << "[MB] DiscID URL:" << url;
    const QByteArray body = musicBrainzGet(url);
    qDebug().noquote() << "[MB] DiscID response:" << QString::fromUtf8(body.left(300));
    if (!body.isEmpty()) {
        const QJsonObject root = parseObject(body);
        if (root.contains(QLatin1String("error"))) {
            qWarning().noquote() << "[MB] error:" << root.value(QLatin1String("error")).toString();
        } else {
            const QJsonArray releases = root.value(QLatin1String("releases")).toArray();
            if (releases.isEmpty()) {
                qWarning().noquote() << "[MB] no releases found";
            } else {
                // Only the first release is used, even when several share the disc ID.
                const QJsonObject r = releases.at(0).toObject();
                release.title = r.value(QLatin1String("title")).toString();
                release.year = year4(r.value(QLatin1String("date")).toString());
                release.releaseId = r.value(QLatin1String("id")).toString();
                release.artist = firstArtist(r);
                qDebug().noquote() << "[MB] found:" << release.title << "/" << release.artist
                                   << "mbid=" + release.releaseId;
                release.media = mediaOf(r);
            }
        }
    }
    if (release.title.isEmpty())
        qWarning().noquote() << "[MB] DiscID miss -> iTunes fallback will handle";
    else
        qDebug().noquote() << "[MB] DiscID hit:" << release.title;
    return release;
}

// Returns the front cover's raw bytes, or nothing when the reply does not start like a JPEG or
// PNG, for instance when it is an error page. Decoding is left to decodeCover, which checks the
// signature again.
QByteArray CdMetaFetcher::coverArt(const QString &releaseId, const ServiceOrigins &services)
{
    if (releaseId.isEmpty()) {
        qWarning().noquote() << "[CAA] mbid is empty";
        return {};
    }
    const QString url = services.coverArtArchive + QStringLiteral("/release/") + enc(releaseId)
                        + QStringLiteral("/front");
    qDebug().noquote() << "[CAA] fetching:" << url;
    const QByteArray bytes = HttpClient::metadataGet(url, HttpClient::Body::Picture);
    qDebug().noquote() << "[CAA] received bytes:" << bytes.size();
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        qDebug().noquote() << "[CAA] OK, format=JPEG";
        return bytes;
    }
    if (bytes.startsWith("\x89PNG")) {
        qDebug().noquote() << "[CAA] OK, format=PNG";
        return bytes;
    }
    qWarning().noquote() << "[CAA] unexpected data (not JPEG/PNG), size=" + QString::number(bytes.size());
    qDebug().noquote() << "[CAA] head:" << bytes.left(100);
    return {};
}

// Reads the KEY=value lines of a CDDB entry whose status line has already been removed. Comment
// lines and unknown keys are skipped, and trimming each line also removes the carriage return of
// CRLF line ends.
CdMetaFetcher::CddbRecord CdMetaFetcher::parseXmcd(const QString &text)
{
    CddbRecord record;
    QMap<int, QString> titles;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("DTITLE="))) {
            const QString value = line.mid(7).trimmed();
            // Splits at the first " / ": "A / B / C" gives artist "A" and album "B / C". Without a
            // separator the whole value is the album and the artist stays as it was.
            const int sep = value.indexOf(QLatin1String(" / "));
            if (sep >= 0) {
                record.artist = value.left(sep).trimmed();
                record.album = value.mid(sep + 3).trimmed();
            } else {
                record.album = value;
            }
        } else if (line.startsWith(QLatin1String("DYEAR="))) {
            record.year = line.mid(6).trimmed();
        } else if (line.startsWith(QLatin1String("TTITLE"))) {
            const int eq = line.indexOf(QLatin1Char('='));
            // The key TTITLE is six characters long, so an '=' at index 6 leaves no track number,
            // and -1 means there is no '=' at all.
            if (eq <= 6)
                continue;
            bool ok = false;
            const int n = line.mid(6, eq - 6).toInt(&ok);
            // Numbers in the file start at 0, so 98 is track 99, the highest a CD can have.
            if (!ok || n < 0 || n > 98)
                continue;
            const QString value = line.mid(eq + 1).trimmed();
            // A long title may be spread over several lines with the same key; the pieces are
            // joined in file order.
            if (titles.contains(n))
                titles[n] += value;
            else
                titles.insert(n, value);
        }
    }
    // The map is sorted by key, so tracks come out in ascending order. Adding 1 turns TTITLE0 into
    // track 1, the numbering lookup() compares with.
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        record.tracks.append({it.key() + 1, it.value()});
    qDebug().noquote() << "[GnuDB] parsed:" << record.artist << "/" << record.album << "year=" + record.year
                       << "tracks=" + QString::number(record.tracks.size());
    return record;
}

CdMetaFetcher::CddbRecord CdMetaFetcher::gnudbLookup(const DiscInfo &disc, const ServiceOrigins &services)
{
    const int count = int(disc.tracks.size());
    QStringList offsets;
    // CDDB counts offsets from the absolute start of the disc, so the lead-in is added: with 150
    // frames, a track at address 0 is sent as 150.
    for (const CdTrack &t : disc.tracks)
        offsets << QString::number(t.startLba + DiscInfo::kLeadIn);
    const QString discId = DiscIdentifiers::cddbDiscId(disc);
    // The last field is the disc length in whole seconds. A lead-out at 200000 with a 150-frame
    // lead-in gives 200150 / 75 = 2668, the fraction being dropped.
    const QString query = QStringLiteral("cddb+query+%1+%2+%3+%4")
                              .arg(discId)
                              .arg(count)
                              .arg(offsets.join(QLatin1Char('+')))
                              .arg((disc.leadOut + DiscInfo::kLeadIn) / DiscInfo::kFramesPerSecond);
    const QString url = gnudbUrl(services, query);
    qDebug().noquote() << "[GnuDB] query URL:" << url;
    const QByteArray body = HttpClient::cddbGet(url);
    if (body.isEmpty()) {
        qWarning().noquote() << "[GnuDB] query request failed";
        return {};
    }
    const QString text = QString::fromUtf8(body);
    qDebug().noquote() << "[GnuDB] query response:" << text.left(200);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The reply opens with a three-digit status. Text that is not a number becomes 0 and ends in
    // the "no match" branch.
    const int code = lines.value(0).left(3).trimmed().toInt();

    QString category, id;
    if (code == 200) {
        // Code 200 is a single exact match on the status line itself, "200 <category> <disc id>
        // <title>", so the second and third words name the entry.
        const QStringList parts = lines.value(0).split(QLatin1Char(' '));
        if (parts.size() > 2) {
            category = parts.at(1);
            id = parts.at(2);
        }
    } else if (code == 210 || code == 211) {
        QList<QPair<QString, QString>> candidates;
        int listed = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line == QLatin1String("."))
                break;
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() < 2)
                continue;
            // Each candidate costs a read request: a reply cannot make us
            // send more than a few.
            if (++listed <= kMaxGnudbCandidates)
                candidates.append({parts.at(0), parts.at(1)});
        }
        qDebug().noquote() << "[GnuDB] candidates:" << candidates.size();
        if (listed > kMaxGnudbCandidates)
            qDebug().noquote() << "[GnuDB] candidates listed:" << listed << "- only the first"
                               << kMaxGnudbCandidates << "are read";
        // Entries are read in list order until one has as many TTITLE lines as the disc has
        // tracks. That reply is kept whole, so the entry need not be requested again.
        QString retained;
        for (const auto &c : candidates) {
            const QString reply = gnudbRead(services, c.first, c.second, false);
            if (reply.isEmpty())
                continue;
            int titles = 0;
            for (const QString &l : reply.split(QLatin1Char('\n')))
                if (l.trimmed().startsWith(QLatin1String("TTITLE")))
                    ++titles;
            qDebug().noquote() << "[GnuDB] candidate" << c.first << c.second << "tracks=" + QString::number(titles)
                               << "(need" << count << ")";
            if (titles == count) {
                retained = reply;
                qDebug().noquote() << "[GnuDB] track count matched!";
                break;
            }
        }
        if (!retained.isEmpty())
            return parseXmcd(withoutFirstLine(retained));
        // Without a matching count the first candidate is still preferred to no answer, and it
        // takes the same path below as a single match. An empty list leaves category and id empty,
        // and the check below ends the lookup.
        if (!candidates.isEmpty()) {
            category = candidates.first().first;
            id = candidates.first().second;
            qDebug().noquote() << "[GnuDB] no track count match, using first candidate";
        }
    } else {
        qWarning().noquote() << "[GnuDB] no match (code=" + QString::number(code) + ")";
        return {};
    }
    if (category.isEmpty() || id.isEmpty())
        return {};
    qDebug().noquote() << "[GnuDB] found: category=" + category << "discid=" + id;
    // Uses the id from the server's reply, not the one computed above, because an inexact match is
    // filed under a different id.
    const QString reply = gnudbRead(services, category, id, true);
    if (reply.isEmpty())
        return {};
    return parseXmcd(withoutFirstLine(reply));
}

// Finds the album that best fits the names and, given a usable collection id, its track titles.
// Empty fields mean nothing was found; a failed track lookup leaves only the track list empty.
CdMetaFetcher::ItunesAlbum CdMetaFetcher::itunesAlbumSearch(const QString &artist, const QString &album,
                                                           const ServiceOrigins &services)
{
    ItunesAlbum out;
    QString term = QString::fromLatin1(QUrl::toPercentEncoding(artist + QLatin1Char(' ') + album));
    // Spaces become '+' as in a form query. This cannot clash with a plus sign in a name, which
    // has already been encoded as %2B.
    term.replace(QLatin1String("%20"), QLatin1String("+"));
    const QString url = services.itunes + QStringLiteral("/search?term=") + term
                        + QStringLiteral("&entity=album&limit=10&country=JP&lang=ja_jp");
    qDebug().noquote() << "[iTunes] album search:" << url;
    const QByteArray body = HttpClient::itunesGet(url);
    if (body.isEmpty()) {
        qWarning().noquote() << "[iTunes] album search failed";
        return out;
    }
    const QJsonArray results = parseObject(body).value(QLatin1String("results")).toArray();
    qDebug().noquote() << "[iTunes] album results:" << results.size();
    if (results.isEmpty())
        return out;
    // The first result is the fallback when no name fits.
    QJsonObject best = results.at(0).toObject();
    for (const QJsonValue &v : results) {
        const QString name = v.toObject().value(QLatin1String("collectionName")).toString();
        // Containment is tried both ways because either side may carry a suffix: "Blue" fits "Blue
        // (Remastered)" and the reverse.
        if (name.contains(album, Qt::CaseInsensitive) || album.contains(name, Qt::CaseInsensitive)) {
            best = v.toObject();
            break;
        }
    }
    const qint64 collectionId =
        JsonNumber::integerPart(best.value(QLatin1String("collectionId")), 1, kMaxCollectionId).value_or(0);
    out.artist = best.value(QLatin1String("artistName")).toString();
    out.album = best.value(QLatin1String("collectionName")).toString();
    out.year = year4(best.value(QLatin1String("releaseDate")).toString());
    out.artworkUrl = best.value(QLatin1String("artworkUrl100")).toString();
    // The size is part of the picture's address, so replacing it asks for a larger one. An address
    // without that text stays unchanged.
    out.artworkUrl.replace(QLatin1String("100x100bb"), QLatin1String("600x600bb"));
    qDebug().noquote() << "[iTunes] best album:" << out.album << "artist:" << out.artist << "year:" << out.year
                       << "collectionId:" << collectionId;
    if (collectionId > 0) {
        const QString tracksUrl = services.itunes + QStringLiteral("/lookup?id=") + QString::number(collectionId)
                                  + QStringLiteral("&entity=song&country=JP&lang=ja_jp");
        qDebug().noquote() << "[iTunes] track lookup:" << tracksUrl;
        const QByteArray tracksBody = HttpClient::itunesGet(tracksUrl);
        if (!tracksBody.isEmpty()) {
            QMap<int, QString> titles;
            for (const QJsonValue &v : parseObject(tracksBody).value(QLatin1String("results")).toArray()) {
                const QJsonObject o = v.toObject();
                // The reply also contains the album itself as an entry, which is not a track.
                if (o.value(QLatin1String("wrapperType")).toString() != QLatin1String("track"))
                    continue;
                const int n = int(JsonNumber::integerPart(o.value(QLatin1String("trackNumber")), 1, kMaxTrackNumber)
                                      .value_or(0));
                const QString name = o.value(QLatin1String("trackName")).toString();
                // Entries without a usable number or name are left out. The map puts the rest in
                // track order, whatever order the service sent them in.
                if (n > 0 && !name.isEmpty())
                    titles.insert(n, name);
            }
            out.tracks = titles.values();
            qDebug().noquote() << "[iTunes] tracks:" << out.tracks.size();
        }
    }
    return out;
}

CdMetaFetcher::Result CdMetaFetcher::lookup(const DiscInfo &disc, const ServiceOrigins &services)
{
    Result result;
    // Set before the first return, so even a result with nothing found carries the TOC of its
    // disc.
    result.toc = DiscIdentifiers::tocString(disc);
    if (disc.tracks.isEmpty())
        return result;
    const int count = int(disc.tracks.size());

    // 1. MusicBrainz by disc ID.
    const MbRelease release = mbLookupByDiscId(disc, services);
    // A title alone makes a hit. Artist, year or cover may be missing, and later sources are not
    // asked to fill in text fields.
    if (!release.title.isEmpty()) {
        result.album = release.title;
        result.found = true;
        result.artist = release.artist;
        result.year = release.year;
        result.tracks = titlesFromMedia(release.media, count);
        if (!release.releaseId.isEmpty())
            result.cover = decodeCover(coverArt(release.releaseId, services));
        // Reached when the archive had no picture or one that could not be decoded. The search
        // needs an artist, so a release without one stays without a cover.
        if (result.cover.isNull() && !result.artist.isEmpty())
            result.cover = itunesArtwork(result.artist, result.album, services);
        qDebug().noquote() << "[CdMetaFetcher] MB hit:" << result.album << "/" << result.artist << "tracks:"
                           << result.tracks.size() << "art:" << !result.cover.isNull();
        return result;
    }

    // 2. MusicBrainz by TOC, fuzzy.
    const QString toc = DiscIdentifiers::tocString(disc);
    // The "-" stands where a disc ID would be, so MusicBrainz matches by the track layout alone
    // and may return releases whose discs differ slightly.
    const QString tocUrl = services.musicBrainz + QStringLiteral("/ws/2/discid/-?toc=") + toc
                           + QStringLiteral("&inc=recordings+artists&fmt=json&cdstubs=no");
    qDebug().noquote() << "[CdMetaFetcher] MB TOC fuzzy URL:" << tocUrl;
    const QByteArray tocBody = musicBrainzGet(tocUrl);
    if (!tocBody.isEmpty()) {
        const QJsonArray releases = parseObject(tocBody).value(QLatin1String("releases")).toArray();
        qDebug().noquote() << "[CdMetaFetcher] MB TOC releases:" << releases.size();
        if (!releases.isEmpty()) {
            const QJsonObject r = releases.at(0).toObject();
            const QString title = r.value(QLatin1String("title")).toString();
            const QString id = r.value(QLatin1String("id")).toString();
            const QString artist = firstArtist(r);
            // A first release without a title is no hit; the code then falls through to GnuDB.
            if (!title.isEmpty()) {
                qDebug().noquote() << "[CdMetaFetcher] MB TOC hit:" << title << "/" << artist;
                result.album = title;
                result.found = true;
                result.artist = artist;
                result.year = year4(r.value(QLatin1String("date")).toString());
                result.tracks = titlesFromMedia(mediaOf(r), count);
                if (!id.isEmpty())
                    result.cover = decodeCover(coverArt(id, services));
                if (result.cover.isNull() && !artist.isEmpty())
                    result.cover = itunesArtwork(artist, title, services);
                return result;
            }
        }
    }

    // 3. GnuDB.
    qDebug().noquote() << "[CdMetaFetcher] trying GnuDB";
    const CddbRecord record = gnudbLookup(disc, services);
    if (!record.album.isEmpty()) {
        qDebug().noquote() << "[CdMetaFetcher] GnuDB hit:" << record.album << "/" << record.artist;
        result.album = record.album;
        result.found = true;
        result.artist = record.artist;
        result.year = record.year;
        // Titles are matched by track number and not by list position, so a gap in the entry gives
        // a placeholder for that track only. Numbers beyond the disc's count are ignored.
        for (int i = 1; i <= count; ++i) {
            QString title = placeholder(i);
            for (const auto &t : record.tracks) {
                if (t.first == i) {
                    title = t.second;
                    break;
                }
            }
            result.tracks << title;
        }
        // CDDB entries carry no picture, so the cover can only come from iTunes, and only when the
        // entry named an artist.
        if (!record.artist.isEmpty() && !record.album.isEmpty())
            result.cover = itunesArtwork(record.artist, record.album, services);
        return result;
    }

    // 4. iTunes by TOC.
    const QString itunesUrl = services.itunes + QStringLiteral("/lookup?toc=") + toc
                              + QStringLiteral("&country=JP&lang=ja_jp&entity=album");
    qDebug().noquote() << "[CdMetaFetcher] iTunes TOC URL:" << itunesUrl;
    const QByteArray itunesBody = HttpClient::metadataGet(itunesUrl);
    if (!itunesBody.isEmpty()) {
        const QJsonObject root = parseObject(itunesBody);
        // Used for the log only; the loop below goes by the results array itself.
        const qint64 resultCount = JsonNumber::integerPart(root.value(QLatin1String("resultCount")), 0,
                                                           std::numeric_limits<int>::max())
                                       .value_or(0);
        qDebug().noquote() << "[CdMetaFetcher] iTunes TOC resultCount=" + QString::number(resultCount);
        for (const QJsonValue &v : root.value(QLatin1String("results")).toArray()) {
            const QJsonObject o = v.toObject();
            const QString name = o.value(QLatin1String("collectionName")).toString();
            // Entries without a collection name are passed over. The first named one decides the
            // result, since the loop returns at its end.
            if (name.isEmpty())
                continue;
            const QString artist = o.value(QLatin1String("artistName")).toString();
            QString artwork = o.value(QLatin1String("artworkUrl100")).toString();
            artwork.replace(QLatin1String("100x100bb"), QLatin1String("600x600bb"));
            qDebug().noquote() << "[CdMetaFetcher] iTunes TOC hit:" << name << "/" << artist;
            // Needed only for the track titles; album, artist, year and cover all come from the
            // TOC entry.
            const ItunesAlbum search = itunesAlbumSearch(artist, name, services);
            result.album = name;
            result.found = true;
            result.artist = artist;
            result.year = year4(o.value(QLatin1String("releaseDate")).toString());
            // The search goes by name and may find another edition, so its titles count only if
            // their number is within one of the disc's. For 12 tracks, 11, 12 or 13 are accepted;
            // with 11 the last becomes "Track 12", with 13 the extra one is dropped.
            const bool usable = !search.album.isEmpty() && qAbs(int(search.tracks.size()) - count) <= 1;
            for (int i = 0; i < count; ++i)
                result.tracks << (usable && i < search.tracks.size() ? search.tracks.at(i) : placeholder(i + 1));
            if (!artwork.isEmpty())
                result.cover = decodeCover(HttpClient::metadataGet(artwork, HttpClient::Body::Picture));
            return result;
        }
    }

    qDebug().noquote() << "[CdMetaFetcher] no fallback info, giving up";
    // Nothing but the TOC has been filled in at this point.
    return result;
}
