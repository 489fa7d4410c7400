/*
 * Runs the album lookup against loopback servers that play the parts of MusicBrainz, the Cover Art
 * Archive, GnuDB and iTunes. The lookup asks MusicBrainz by disc ID and then by TOC, goes on to
 * GnuDB and at last to iTunes, and each test decides how far it gets by which replies it
 * registers, since other paths get a 404. Tests check the result together with the requests the
 * server recorded and the log lines. The request deadline and the abort state of HttpClient are
 * shared by the whole process, so they are reset before each test.
 */
#include "cd/CdMetaFetcher.h"
#include "cd/DiscIdentifiers.h"
#include "cd/HttpClient.h"

#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "TempHome.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using namespace std::chrono_literals;
using Server = LoopbackHttpServer;
using Reads = QList<QPair<QByteArray, QByteArray>>; // read command part -> reply

namespace {

// Builds a disc whose track starts are not all on whole seconds: discOf(3) has starts 0, 15037 and
// 30074 and its lead-out at 45011. Another number of tracks gives another TOC, so tests can use
// discs that are told apart by their IDs.
DiscInfo discOf(int tracks)
{
    QList<int> starts;
    for (int i = 0; i < tracks; ++i)
        starts << i * 15000 + (i * 37) % 75;
    return DiscInfo::fromStarts(1, starts, tracks * 15000 + 11);
}

// A picture in one colour. PNG is lossless, so a test can tell by a single pixel which address a
// cover came from.
QByteArray png(QColor color = Qt::red)
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

QByteArray encoded(const char *format, QColor color = Qt::green)
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Returns no bytes when Qt has no writer for the format, which lets the caller notice that a
    // row has lost its point.
    return img.save(&buf, format) ? bytes : QByteArray();
}

// Titles count from 1: the prefix "M2-" with n = 10 gives "M2-1" to "M2-10".
QJsonArray tracksJson(const QString &prefix, int n)
{
    QJsonArray a;
    for (int i = 1; i <= n; ++i)
        a.append(QJsonObject{{QStringLiteral("title"), prefix + QString::number(i)}});
    return a;
}

// media holds the track count of each medium, and the titles carry the medium's number. {12, 10}
// gives M1-1 to M1-12 and M2-1 to M2-10, so the first title of a result shows which medium was
// chosen.
QByteArray mbRelease(const QString &title, const QString &artist, const QString &id, const QList<int> &media,
                     bool wrapInReleases = true)
{
    QJsonArray mediaJson;
    for (int m = 0; m < media.size(); ++m)
        mediaJson.append(QJsonObject{{QStringLiteral("tracks"), tracksJson(QStringLiteral("M%1-").arg(m + 1), media.at(m))}});
    const QJsonObject release{
        {QStringLiteral("title"), title},
        {QStringLiteral("id"), id},
        {QStringLiteral("date"), QStringLiteral("1999-04-01")},
        {QStringLiteral("artist-credit"),
         QJsonArray{QJsonObject{{QStringLiteral("artist"), QJsonObject{{QStringLiteral("name"), artist}}}}}},
        {QStringLiteral("media"), mediaJson}};
    Q_UNUSED(wrapInReleases);
    return QJsonDocument(QJsonObject{{QStringLiteral("releases"), QJsonArray{release}}}).toJson(QJsonDocument::Compact);
}

// Each artwork address contains the album's collection id, so the request that arrives shows whose
// picture was asked for. The replies name the 100x100 picture, while the tests expect a request
// for the 600x600 one.
QByteArray itunesAlbums(const QList<QPair<QString, qint64>> &albums, const QString &artworkBase)
{
    QJsonArray results;
    for (const auto &a : albums)
        results.append(QJsonObject{{QStringLiteral("collectionName"), a.first},
                                   {QStringLiteral("collectionId"), double(a.second)},
                                   {QStringLiteral("artistName"), QStringLiteral("iArtist")},
                                   {QStringLiteral("releaseDate"), QStringLiteral("2004-02-03T08:00:00Z")},
                                   {QStringLiteral("artworkUrl100"), artworkBase + QStringLiteral("/art/%1/100x100bb.jpg").arg(a.second)}});
    return QJsonDocument(QJsonObject{{QStringLiteral("resultCount"), int(results.size())}, {QStringLiteral("results"), results}})
        .toJson(QJsonDocument::Compact);
}

QByteArray itunesTracks(const QList<QPair<int, QString>> &tracks)
{
    // The list opens with an entry for the album itself, which has no track number and must not be
    // taken for a song. With no tracks given, it is the only entry.
    QJsonArray results{QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("collection")}}};
    for (const auto &t : tracks)
        results.append(QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                   {QStringLiteral("trackNumber"), t.first},
                                   {QStringLiteral("trackName"), t.second}});
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson(QJsonDocument::Compact);
}

// Builds the reply to a read command: status line, entry, and a lone dot as the end mark. Keys
// count from 0 but titles from 1, so TTITLE0 is "Song 1"; extra goes in after the generated
// titles.
QByteArray xmcd(const QString &dtitle, int titles, const QByteArray &extra = {})
{
    QByteArray t = "210 rock 8a0a9e0b CD database entry follows\n# xmcd\n#\nDISCID=8a0a9e0b\nDTITLE=" + dtitle.toUtf8()
                   + "\nDYEAR=1987\n";
    for (int i = 0; i < titles; ++i)
        t += "TTITLE" + QByteArray::number(i) + "=Song " + QByteArray::number(i + 1) + "\n";
    t += extra + "EXTD=\n.\n";
    return t;
}

} // namespace

class TestCdMetaFetcher : public QObject {
    Q_OBJECT

    Server *m_server = nullptr;
    Server *m_images = nullptr; // "another host" for redirects and artwork
    // All four services point to the same server in init(); the paths alone tell them apart.
    ServiceOrigins m_origins;

    // Routes (first matching prefix wins); anything else is a 404.
    QList<QPair<QByteArray, Server::Reply>> m_routes;
    // Puts the new route in front, so a later call wins over an earlier one with the same or a
    // shorter prefix. A test can replace a reply halfway through this way.
    void on(const QByteArray &prefix, const Server::Reply &reply) { m_routes.prepend({prefix, reply}); }

    // Looks at the service server only; requests for pictures on the other host are read from
    // m_images directly.
    QList<Server::Request> requestsTo(const QByteArray &prefix) const
    {
        QList<Server::Request> out;
        for (const auto &r : m_server->requests())
            if (r.target.startsWith(prefix))
                out << r;
        return out;
    }

private slots:
    void init()
    {
        // Both settings outlive a test. A failed check returns from its function at once, for
        // example between abortAll() and resumeAfterAbort(), and without this reset the tests
        // after it would fail as well.
        HttpClient::setRequestDeadline(HttpClient::kDefaultDeadline);
        HttpClient::resumeAfterAbort();
        m_server = new Server;
        m_images = new Server;
        m_routes.clear();
        // The routes are searched when a request comes in, not copied here, so a test may add them
        // after the server has started.
        m_server->setHandler([this](const Server::Request &r) {
            for (const auto &route : std::as_const(m_routes))
                if (r.target.startsWith(route.first))
                    return route.second;
            return Server::text(404, "{\"error\":\"Not Found\"}", "application/json");
        });
        // Red pictures under /img and blue ones under /art: the colour of a cover shows whether it
        // came by the redirect or as iTunes artwork.
        m_images->route("/img/*", Server::text(200, png(), "image/png"));
        m_images->route("/art/*", Server::text(200, png(Qt::blue), "image/png"));
        m_origins.musicBrainz = m_server->origin();
        m_origins.coverArtArchive = m_server->origin();
        m_origins.gnudb = m_server->origin();
        m_origins.itunes = m_server->origin();
    }

    void cleanup()
    {
        delete m_server;
        delete m_images;
        m_server = m_images = nullptr;
        m_routes.clear(); // the handler is gone with the server
    }

    void emptyDiscAsksNobody()
    {
        const auto r = CdMetaFetcher::lookup(DiscInfo(), m_origins);
        QVERIFY(!r.found);
        QVERIFY(r.cover.isNull());
        // A disc without tracks has nothing to identify it, so the lookup must give up before its
        // first request.
        QCOMPARE(m_server->requests().size(), 0);
    }

    // A disc-ID hit whose release has a 12- and a 10-track medium: a 10-track
    // disc takes the second. The cover comes through a redirect to another host.
    void musicBrainzDiscIdHit()
    {
        const DiscInfo disc = discOf(10);
        // The route contains the computed disc ID, so a wrong ID would run into the 404 and not
        // count as a hit.
        on("/ws/2/discid/" + DiscIdentifiers::musicBrainzDiscId(disc).toLatin1(),
           Server::text(200, mbRelease(QStringLiteral("Album"), QStringLiteral("Artist"), QStringLiteral("rel-1"), {12, 10})));
        on("/release/rel-1/front", Server::redirect((m_images->origin() + QStringLiteral("/img/rel-1.png")).toLatin1(), 307));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(r.found);
        QCOMPARE(r.album, QStringLiteral("Album"));
        QCOMPARE(r.artist, QStringLiteral("Artist"));
        QCOMPARE(r.year, QStringLiteral("1999"));
        QCOMPARE(r.tracks.size(), 10);
        QCOMPARE(r.tracks.first(), QStringLiteral("M2-1"));
        QCOMPARE(r.tracks.last(), QStringLiteral("M2-10"));
        QVERIFY(!r.cover.isNull());
        // Red is the picture behind the redirect, so the cover was fetched from the second host
        // and not from iTunes.
        QCOMPARE(r.cover.pixel(0, 0), QColor(Qt::red).rgb());
        QCOMPARE(r.toc, DiscIdentifiers::tocString(disc));
        QCOMPARE(m_images->requests().size(), 1);
        const auto mb = requestsTo("/ws/2/discid/");
        // A hit by disc ID makes the TOC request needless, so exactly one request may reach
        // MusicBrainz.
        QCOMPARE(mb.size(), 1);
        QCOMPARE(mb.first().target, "/ws/2/discid/" + DiscIdentifiers::musicBrainzDiscId(disc).toLatin1()
                                        + "?inc=recordings+artists&fmt=json&cdstubs=no");
        QCOMPARE(mb.first().header("User-Agent"), HttpClient::metadataUserAgent());
        QCOMPARE(log.containing(QStringLiteral("[CdMetaFetcher] MB hit: Album / Artist tracks: 10 art: true")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[CAA] OK, format=PNG")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[MB] found: Album / Artist mbid=rel-1")).size(), 1);
    }

    // A miss by disc ID, a hit by TOC; the only medium is short; the Cover Art
    // Archive answers with an HTML page, so the iTunes artwork is used.
    void tocFuzzyHitWithHtmlInsteadOfImage()
    {
        const DiscInfo disc = discOf(6);
        const QByteArray toc = DiscIdentifiers::tocString(disc).toLatin1();
        // The disc ID path is "-" when only the TOC is searched. The request by ID before it has
        // no route here and gets the 404, which is the miss this test needs.
        on("/ws/2/discid/-?toc=" + toc, Server::text(200, mbRelease(QStringLiteral("Fuzzy"), QStringLiteral("Band"), QStringLiteral("rel-2"), {4})));
        on("/release/rel-2/front", Server::text(200, "<html><body>Not an image</body></html>", "text/html"));
        // The search term is artist, then album, taken from the MusicBrainz hit. The album found
        // is named "Fuzzy (Remaster)", so a name that merely contains the wanted one is good
        // enough for its artwork.
        on("/search?term=Band+Fuzzy&", Server::text(200, itunesAlbums({{QStringLiteral("Fuzzy (Remaster)"), 77}}, m_images->origin())));
        on("/lookup?id=77&", Server::text(200, itunesTracks({})));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(r.found);
        QCOMPARE(r.album, QStringLiteral("Fuzzy"));
        // The release knows 4 titles and the disc has 6 tracks. The known titles are kept and the
        // rest filled with numbered placeholders, so the list is as long as the disc.
        QCOMPARE(r.tracks, (QStringList{QStringLiteral("M1-1"), QStringLiteral("M1-2"), QStringLiteral("M1-3"),
                                        QStringLiteral("M1-4"), QStringLiteral("Track 05"), QStringLiteral("Track 06")}));
        QVERIFY(!r.cover.isNull());
        // Blue means iTunes artwork: the archive's reply had status 200, but its bytes were no
        // picture and were turned down.
        QCOMPARE(r.cover.pixel(0, 0), QColor(Qt::blue).rgb());
        QCOMPARE(m_images->requests().first().target, QByteArray("/art/77/600x600bb.jpg"));
        QCOMPARE(log.containing(QStringLiteral("[CAA] unexpected data (not JPEG/PNG), size=")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[CdMetaFetcher] MB TOC hit: Fuzzy / Band")).size(), 1);
        QCOMPARE(requestsTo("/search").first().header("User-Agent"), HttpClient::itunesUserAgent());
    }

    // Two MusicBrainz requests in a row (a miss) are a second apart or more.
    void musicBrainzRequestsAreSpaced()
    {
        const DiscInfo disc = discOf(3);
        const auto first = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(!first.found);
        CdMetaFetcher::lookup(disc, m_origins); // and across lookups
        const auto mb = requestsTo("/ws/2/");
        // Each lookup asks twice, by disc ID and by TOC, so two lookups make four requests. The
        // gap between the second and the third is the one across lookups.
        QCOMPARE(mb.size(), 4);
        // The gaps are measured by arrival at the server, so what counts is what the service sees,
        // not when the client meant to send.
        for (int i = 1; i < mb.size(); ++i)
            QVERIFY2(mb.at(i).arrivalMs - mb.at(i - 1).arrivalMs >= 1000,
                     qPrintable(QStringLiteral("%1 ms").arg(mb.at(i).arrivalMs - mb.at(i - 1).arrivalMs)));
    }

    void gnudb_data()
    {
        QTest::addColumn<QByteArray>("queryReply");
        QTest::addColumn<Reads>("reads");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("title1");
        QTest::addColumn<QByteArray>("readTarget"); // the read that was used last

        // The "&" closes the disc ID in the prefix, so the route answers for this one entry and no
        // longer ID.
        const Reads exact{{"cddb+read+rock+8a0a9e0b&", xmcd(QStringLiteral("Art / Exact"), 4)}};
        // Code 200 carries the only match in the status line itself, with no list after it.
        QTest::newRow("200 exact") << QByteArray("200 rock 8a0a9e0b Art / Exact\n") << exact << QStringLiteral("Exact")
                                   << QStringLiteral("Song 1") << QByteArray("cddb+read+rock+8a0a9e0b&");
        // The entries have 3, 4 and 4 titles and the disc has 4 tracks. The second is the first
        // that fits, and as it must also be the last one read, the third may not be fetched
        // although it would fit too.
        const Reads three{
            {"cddb+read+rock+aaaa0001&", xmcd(QStringLiteral("A / One"), 3)},
            {"cddb+read+jazz+aaaa0002&", xmcd(QStringLiteral("B / Two"), 4)},
            {"cddb+read+misc+aaaa0003&", xmcd(QStringLiteral("C / Three"), 4)}};
        QTest::newRow("211 second matches")
            << QByteArray("211 close matches found\nrock aaaa0001 A / One\njazz aaaa0002 B / Two\nmisc aaaa0003 C / Three\n.\n")
            << three << QStringLiteral("Two") << QStringLiteral("Song 1") << QByteArray("cddb+read+jazz+aaaa0002&");
        // Code 210 also brings a list, and the entries are tried in the same way as for 211.
        QTest::newRow("210 second matches")
            << QByteArray("210 found exact matches\nrock aaaa0001 A / One\njazz aaaa0002 B / Two\n.\n")
            << three << QStringLiteral("Two") << QStringLiteral("Song 1") << QByteArray("cddb+read+jazz+aaaa0002&");
        // With 2 and 7 titles neither entry fits a disc of 4 tracks. The first candidate is used
        // after all and its two missing titles are filled up to four.
        const Reads none{
            {"cddb+read+rock+aaaa0001&", xmcd(QStringLiteral("A / One"), 2)},
            {"cddb+read+jazz+aaaa0002&", xmcd(QStringLiteral("B / Two"), 7)}};
        QTest::newRow("211 none matches: the first, read again")
            << QByteArray("211 close matches found\nrock aaaa0001 A / One\njazz aaaa0002 B / Two\n.\n") << none
            << QStringLiteral("One") << QStringLiteral("Song 1") << QByteArray("cddb+read+rock+aaaa0001&");
        // A repeated key continues the title before it. Both parts are trimmed and joined without
        // a space, so "A very long" and " title continued " become "A very longtitle continued".
        const Reads cont{
            {"cddb+read+rock+8a0a9e0b&",
             xmcd(QStringLiteral("Art / Cont"), 0,
                  "TTITLE0=A very long\nTTITLE0= title continued \nTTITLE1=Two\nTTITLE2=Three\nTTITLE3=Four\n")}};
        QTest::newRow("xmcd continuation lines") << QByteArray("200 rock 8a0a9e0b Art / Cont\n") << cont
                                                 << QStringLiteral("Cont") << QStringLiteral("A very longtitle continued")
                                                 << QByteArray("cddb+read+rock+8a0a9e0b&");
    }

    void gnudb()
    {
        QFETCH(QByteArray, queryReply);
        QFETCH(Reads, reads);
        QFETCH(QString, album);
        QFETCH(QString, title1);
        QFETCH(QByteArray, readTarget);
        const DiscInfo disc = discOf(4);
        // MusicBrainz has no route in this test, so both of its requests miss and the lookup
        // arrives at GnuDB.
        on("/~cddb/cddb.cgi?cmd=cddb+query+", Server::text(200, queryReply));
        for (const auto &r : reads)
            on("/~cddb/cddb.cgi?cmd=" + r.first, Server::text(200, r.second));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(r.found);
        QCOMPARE(r.album, album);
        QCOMPARE(r.tracks.size(), 4);
        QCOMPARE(r.tracks.first(), title1);
        QCOMPARE(log.containing(QStringLiteral("[CdMetaFetcher] GnuDB hit:")).size(), 1);
        const auto gnudb = requestsTo("/~cddb/");
        // The last read is the entry that was used: the chosen match, or the first candidate read
        // a second time when none fitted.
        QVERIFY(gnudb.last().target.contains(readTarget));
        QVERIFY(gnudb.last().target.endsWith("&hello=user+localhost+OndevaCDRipper+1.0&proto=6"));
        // The query names the disc as CDDB does.
        QStringList offsets;
        for (const CdTrack &t : disc.tracks)
            offsets << QString::number(t.startLba + 150);
        // CDDB counts from 150 frames before LBA 0 and wants the length in whole seconds. For this
        // disc the offsets are 150, 15187, 30224 and 45186, and the length is (60011 + 150) / 75 =
        // 802.
        QCOMPARE(gnudb.first().target,
                 QStringLiteral("/~cddb/cddb.cgi?cmd=cddb+query+%1+4+%2+%3&hello=user+localhost+OndevaCDRipper+1.0&proto=6")
                     .arg(DiscIdentifiers::cddbDiscId(disc), offsets.join(QLatin1Char('+')))
                     .arg((disc.leadOut + 150) / 75)
                     .toLatin1());
    }

    // GnuDB has nothing (202); the iTunes TOC lookup names the album, but the
    // album search has two tracks more than the disc: placeholders.
    void gnudbNoMatchThenItunes_data()
    {
        QTest::addColumn<int>("searchTracks");
        QTest::addColumn<bool>("titlesUsed");
        // The disc has 5 tracks. One track more or less is tolerated, two are not: 7 against 5
        // gives placeholders, 6 against 5 still gives titles.
        QTest::newRow("differs by 2") << 7 << false;
        QTest::newRow("differs by 1") << 6 << true;
        QTest::newRow("same") << 5 << true;
    }

    void gnudbNoMatchThenItunes()
    {
        QFETCH(int, searchTracks);
        QFETCH(bool, titlesUsed);
        const DiscInfo disc = discOf(5);
        on("/~cddb/", Server::text(200, "202 No match for disc ID 8a0a9e0b.\n"));
        // The first album has no name and must be passed over, so the second names the disc. Its
        // name then goes into the search below, percent-encoded as UTF-8.
        on("/lookup?toc=" + DiscIdentifiers::tocString(disc).toLatin1() + "&country=JP&lang=ja_jp&entity=album",
           Server::text(200, itunesAlbums({{QString(), 1}, {QStringLiteral("東京"), 42}}, m_images->origin())));
        // The first result does not match and the second contains the wanted name, so the songs
        // have to be asked for with id 43 and not 41.
        on("/search?term=iArtist+%E6%9D%B1%E4%BA%AC&entity=album&limit=10&country=JP&lang=ja_jp",
           Server::text(200, itunesAlbums({{QStringLiteral("Other"), 41}, {QStringLiteral("東京 Deluxe"), 43}}, m_images->origin())));
        QList<QPair<int, QString>> tracks;
        for (int i = 1; i <= searchTracks; ++i)
            tracks << qMakePair(i, QStringLiteral("曲%1").arg(i));
        // Tracks are counted by their distinct numbers, not by entries. In the row with 6 tracks
        // the reply has 7 entries, which would already be too many for a disc of 5.
        tracks << qMakePair(2, QStringLiteral("曲2 (disc 2)")); // same number: the later wins
        on("/lookup?id=43&entity=song&country=JP&lang=ja_jp", Server::text(200, itunesTracks(tracks)));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QCOMPARE(log.containing(QStringLiteral("[GnuDB] no match (code=202)")).size(), 1);
        QVERIFY(r.found);
        // The name comes from the TOC lookup, not from the search, whose best match is the Deluxe
        // album; the search only supplies the titles.
        QCOMPARE(r.album, QStringLiteral("東京"));
        QCOMPARE(r.artist, QStringLiteral("iArtist"));
        QCOMPARE(r.year, QStringLiteral("2004"));
        // The length follows the disc in each row, also where the search brought 6 titles.
        QCOMPARE(r.tracks.size(), 5);
        if (titlesUsed) {
            QCOMPARE(r.tracks.at(0), QStringLiteral("曲1"));
            QCOMPARE(r.tracks.at(1), QStringLiteral("曲2 (disc 2)"));
            QCOMPARE(r.tracks.at(4), searchTracks >= 5 ? QStringLiteral("曲5") : QStringLiteral("Track 05"));
        } else {
            QCOMPARE(r.tracks.at(0), QStringLiteral("Track 01"));
        }
        QVERIFY(!r.cover.isNull());
        QCOMPARE(log.containing(QStringLiteral("[iTunes] best album: 東京 Deluxe")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[CdMetaFetcher] iTunes TOC resultCount=2")).size(), 1);
    }

    // An album search whose results hold no matching name takes the first.
    void itunesSearchTakesFirstWithoutMatch()
    {
        on("/search?", Server::text(200, itunesAlbums({{QStringLiteral("Alpha"), 5}, {QStringLiteral("Beta"), 6}}, m_images->origin())));
        // Called directly, without the chain around it. The songs have no route and get a 404,
        // which must not cost the album its name or its artwork.
        const auto a = CdMetaFetcher::itunesAlbumSearch(QStringLiteral("X"), QStringLiteral("Gamma"), m_origins);
        QCOMPARE(a.album, QStringLiteral("Alpha"));
        QCOMPARE(a.artworkUrl, m_images->origin() + QStringLiteral("/art/5/600x600bb.jpg"));
        QCOMPARE(requestsTo("/search?").first().target,
                 QByteArray("/search?term=X+Gamma&entity=album&limit=10&country=JP&lang=ja_jp"));
    }

    // A server that never answers: each request times out and the chain goes
    // on to the next source.
    void silentServerTimesOutAndChainGoesOn()
    {
        HttpClient::setRequestDeadline(300ms);
        const DiscInfo disc = discOf(4);
        // Covers the request by disc ID and the one by TOC, so the lookup has to sit out two
        // deadlines before it gets to GnuDB.
        on("/ws/2/", Server::silence());
        on("/~cddb/cddb.cgi?cmd=cddb+query+", Server::text(200, "200 rock 8a0a9e0b Art / Exact\n"));
        on("/~cddb/cddb.cgi?cmd=cddb+read+", Server::text(200, xmcd(QStringLiteral("Art / After Timeout"), 4)));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        // Put back before the checks, as a failing check would leave the function and skip this
        // line.
        HttpClient::setRequestDeadline(HttpClient::kDefaultDeadline);
        QVERIFY(r.found);
        QCOMPARE(r.album, QStringLiteral("After Timeout"));
        QCOMPARE(requestsTo("/ws/2/").size(), 2);
        QVERIFY(log.containing(QStringLiteral("[HTTP] request failed, err=")).size() >= 2);
    }

    // A 211 reply listing 1,000 candidates, none of which matches: only the
    // first 20 are read (and the first once more), not 1,001 requests.
    void gnudbManyCandidates()
    {
        const DiscInfo disc = discOf(4);
        QByteArray reply = "211 close matches found\n";
        // The IDs count up from a0000000 in hex, so each candidate is a different entry and none
        // can be dropped as a duplicate.
        for (int i = 0; i < 1000; ++i)
            reply += "rock " + QByteArray::number(0xa0000000u + quint32(i), 16) + " Band / Album " + QByteArray::number(i) + "\n";
        reply += ".\n";
        on("/~cddb/cddb.cgi?cmd=cddb+query+", Server::text(200, reply));
        // Each candidate has 2 titles while the disc has 4 tracks, so none fits and the search
        // runs to its limit.
        on("/~cddb/cddb.cgi?cmd=cddb+read+", Server::text(200, xmcd(QStringLiteral("Band / Album 0"), 2)));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(r.found);
        QCOMPARE(r.album, QStringLiteral("Album 0"));
        // The limit's 20 reads and one more for the first candidate, which is used when none fits:
        // 21 in all.
        QCOMPARE(requestsTo("/~cddb/cddb.cgi?cmd=cddb+read+").size(), CdMetaFetcher::kMaxGnudbCandidates + 1);
        QCOMPARE(log.containing(QStringLiteral("[GnuDB] candidates: 20")).size(), 1);
    }

    // The artwork address says .jpg; what comes back is another picture
    // format (or no picture): no cover, and the program's other image
    // plug-ins never see the bytes.
    void coverThatIsNotJpegOrPng_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cover");
        const QByteArray tiff = encoded("TIFF");
        // Without a writer the row's bytes are empty. It still passes, as empty data is no cover
        // either, but then says nothing about TIFF.
        if (tiff.isEmpty())
            qWarning("no TIFF writer here: the TIFF row proves less");
        QTest::newRow("TIFF") << tiff << false;
        QTest::newRow("SVG") << QByteArray("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" "
                                         "height=\"6\"><rect width=\"8\" height=\"6\" fill=\"green\"/></svg>")
                             << false;
        QTest::newRow("BMP") << encoded("BMP") << false;
        // The start looks like a JPEG, so a look at the signature is not enough to accept it; the
        // bytes must also decode.
        QTest::newRow("JPEG signature, then garbage") << QByteArray("\xFF\xD8\xFF\xE0garbage", 11) << false;
        QTest::newRow("JPEG") << encoded("JPEG") << true;
        QTest::newRow("PNG") << encoded("PNG") << true;
    }

    void coverThatIsNotJpegOrPng()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cover);
        const DiscInfo disc = discOf(5);
        on("/~cddb/", Server::text(200, "202 No match for disc ID 8a0a9e0b.\n"));
        on("/lookup?toc=", Server::text(200, itunesAlbums({{QStringLiteral("Shape"), 42}}, m_images->origin())));
        // Each row is sent as image/jpeg from an address ending in .jpg. Name and content type are
        // thus the same for all rows, and only the bytes can make the difference.
        m_images->route("/art/*", Server::text(200, bytes, "image/jpeg"));
        const auto r = CdMetaFetcher::lookup(disc, m_origins);
        QVERIFY(r.found);
        // One request for a picture in all: a cover that was turned down is not fetched again or
        // looked for at another address.
        QCOMPARE(m_images->requests().size(), 1);
        QVERIFY(m_images->requests().first().target.endsWith(".jpg"));
        QCOMPARE(!r.cover.isNull(), cover);
    }

    // Numbers in iTunes replies that do not fit what they count: no request
    // for an impossible collection id, no title at an impossible position.
    void itunesNumbersOutOfRange_data()
    {
        // The columns hold QJsonValue so that a row can put a number or a string in the same
        // field. JSON has no NaN number, so that row can only send the word.
        QTest::addColumn<QJsonValue>("collectionId");
        QTest::addColumn<QJsonValue>("trackNumber");
        QTest::addColumn<bool>("tracksAsked");
        QTest::newRow("fine") << QJsonValue(43) << QJsonValue(2) << true;
        QTest::newRow("1e300") << QJsonValue(1e300) << QJsonValue(1e300) << false;
        QTest::newRow("negative") << QJsonValue(-1) << QJsonValue(-1) << false;
        QTest::newRow("NaN as a string") << QJsonValue(QStringLiteral("NaN")) << QJsonValue(QStringLiteral("NaN")) << false;
        // A double holds whole numbers exactly up to 2^53, about 9.0e15. 1.8e19 lies beyond that
        // and may not be the id that was sent.
        QTest::newRow("beyond 2^53") << QJsonValue(1.8e19) << QJsonValue(-1e300) << false;
    }

    void itunesNumbersOutOfRange()
    {
        QFETCH(QJsonValue, collectionId);
        QFETCH(QJsonValue, trackNumber);
        QFETCH(bool, tracksAsked);
        QJsonObject album{{QStringLiteral("collectionName"), QStringLiteral("Gamma")},
                          {QStringLiteral("collectionId"), collectionId},
                          {QStringLiteral("artistName"), QStringLiteral("X")}};
        on("/search?", Server::text(200, QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{album}}}).toJson()));
        // The song with the row's number comes before the one with number 1. In the row with
        // number 2 the expected result is the other way round, so titles are ordered by track
        // number and not by their place in the reply.
        const QJsonArray tracks{QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                            {QStringLiteral("trackNumber"), trackNumber},
                                            {QStringLiteral("trackName"), QStringLiteral("Odd")}},
                                QJsonObject{{QStringLiteral("wrapperType"), QStringLiteral("track")},
                                            {QStringLiteral("trackNumber"), 1},
                                            {QStringLiteral("trackName"), QStringLiteral("First")}}};
        on("/lookup?id=", Server::text(200, QJsonDocument(QJsonObject{{QStringLiteral("results"), tracks}}).toJson()));
        const auto a = CdMetaFetcher::itunesAlbumSearch(QStringLiteral("X"), QStringLiteral("Gamma"), m_origins);
        // A bad id costs the album its track list but not its name.
        QCOMPARE(a.album, QStringLiteral("Gamma"));
        QCOMPARE(requestsTo("/lookup?id=").size(), tracksAsked ? 1 : 0);
        if (tracksAsked)
            QCOMPARE(a.tracks, (QStringList{QStringLiteral("First"), QStringLiteral("Odd")}));
        // A track list whose numbers are hostile keeps only the sound ones.
        if (!tracksAsked) {
            // In these rows the id was bad as well, so the songs were never asked for. A second
            // album with a good id, which takes precedence over the first route, brings the bad
            // track number to the parser.
            on("/search?", Server::text(200, itunesAlbums({{QStringLiteral("Gamma"), 7}}, m_images->origin())));
            const auto b = CdMetaFetcher::itunesAlbumSearch(QStringLiteral("X"), QStringLiteral("Gamma"), m_origins);
            QCOMPARE(b.tracks, QStringList{QStringLiteral("First")});
        }
    }

    // A MusicBrainz request that stalls holds only its own turn: a lookup of
    // another disc started next gets its answer long before the stalled
    // request's deadline.
    void stalledRequestDoesNotBlockOthers()
    {
        // Different track counts give different disc IDs, so one can be met with silence while the
        // other is answered.
        const DiscInfo stalled = discOf(3), other = discOf(7);
        on("/ws/2/discid/" + DiscIdentifiers::musicBrainzDiscId(stalled).toLatin1(), Server::silence());
        on("/ws/2/discid/" + DiscIdentifiers::musicBrainzDiscId(other).toLatin1(),
           Server::text(200, mbRelease(QStringLiteral("Other"), QStringLiteral("Band"), QString(), {7})));
        // A local copy, so the lambdas on the pool threads capture values and do not reach into
        // the test object.
        const ServiceOrigins origins = m_origins;
        QFuture<CdMetaFetcher::Result> first = QtConcurrent::run([=] { return CdMetaFetcher::lookup(stalled, origins); });
        // Waits until the first request has reached the server. Started earlier, the second lookup
        // might go first and there would be no stalled request to get past.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/ws/2/discid/").size(), 1, 10000);
        QElapsedTimer clock;
        clock.start();
        QFuture<CdMetaFetcher::Result> second = QtConcurrent::run([=] { return CdMetaFetcher::lookup(other, origins); });
        // The stalled request waits 15 s for its deadline; the other lookup
        // needs its one-second turn.
        QTRY_VERIFY_WITH_TIMEOUT(second.isFinished(), 8000);
        qDebug("measured: second lookup done after %lld ms while the first stalls", qlonglong(clock.elapsed()));
        // The first lookup must still be waiting, or the second would not have finished beside a
        // stalled request.
        QVERIFY(!first.isFinished());
        QCOMPARE(second.result().album, QStringLiteral("Other"));
        // Quitting: the stalled lookup ends at once, the rest of its chain too.
        clock.restart();
        HttpClient::abortAll();
        first.waitForFinished();
        const qint64 ms = clock.elapsed();
        qDebug("measured: abort to the stalled lookup's end %lld ms", qlonglong(ms));
        QVERIFY2(ms < 1000, QByteArray::number(ms));
        // The abort has to hold for the rest of the chain too: a lookup that went on to the next
        // source would not end within the second allowed above.
        QVERIFY(!first.result().found);
        // The abort stays in force until it is lifted, and requests made before that would fail.
        HttpClient::resumeAfterAbort();
    }

    void nothingAnywhere()
    {
        // The status is 200 and only the body reports the error, so a miss has to be recognised
        // from the JSON. The prefix also covers the TOC request, yet the error line is expected
        // just once.
        on("/ws/2/discid/", Server::text(200, "{\"error\":\"Not Found\",\"help\":\"x\"}", "application/json"));
        LogCapture log;
        const auto r = CdMetaFetcher::lookup(discOf(2), m_origins);
        QVERIFY(!r.found);
        QVERIFY(r.tracks.isEmpty());
        QCOMPARE(log.containing(QStringLiteral("[CdMetaFetcher] no fallback info, giving up")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[MB] error: Not Found")).size(), 1);
        QCOMPARE(log.containing(QStringLiteral("[MB] DiscID miss -> iTunes fallback will handle")).size(), 1);
    }

    void parseXmcd()
    {
        // The comment line and the keys without a number are ignored. A second DTITLE replaces the
        // first, whereas a second TTITLE3 is appended to it; a title without " / " has no artist
        // part.
        const auto rec = CdMetaFetcher::parseXmcd(QStringLiteral(
            "# comment TTITLE9=no\nDTITLE=Only Album\nDYEAR= 2001 \nTTITLE3=Fourth \nTTITLE0=First\nTTITLE3= part two\n"
            "TTITLEx=bad\nTTITLE=bad\nDTITLE=Artist / Real Album\n"));
        QCOMPARE(rec.artist, QStringLiteral("Artist"));
        QCOMPARE(rec.album, QStringLiteral("Real Album"));
        QCOMPARE(rec.year, QStringLiteral("2001"));
        QCOMPARE(rec.tracks.size(), 2);
        // Keys count from 0 and the result from 1, sorted by number. The gap between tracks 1 and
        // 4 stays open here; placeholders are not the parser's business.
        QCOMPARE(rec.tracks.at(0), qMakePair(1, QStringLiteral("First")));
        QCOMPARE(rec.tracks.at(1), qMakePair(4, QStringLiteral("Fourthpart two")));
    }

    // fetch() runs the chain on the pool and reports on the GUI thread.
    void fetchDeliversOnTheGuiThread()
    {
        CdMetaFetcher fetcher;
        QSignalSpy spy(&fetcher, &CdMetaFetcher::metaReady);
        Qt::HANDLE deliveredOn = nullptr;
        connect(&fetcher, &CdMetaFetcher::metaReady, this, [&] { deliveredOn = QThread::currentThreadId(); });
        fetcher.fetch(discOf(2), m_origins);
        // Waiting runs the event loop, which the delivery needs. No service has a route, so the
        // chain goes through all its misses, including the pause between the two MusicBrainz
        // requests, and the limit leaves time for that.
        QVERIFY(spy.wait(20000));
        QCOMPARE(deliveredOn, QThread::currentThreadId());
        QVERIFY(!spy.first().first().value<CdMetaFetcher::Result>().found);
    }

    void originsFromSettings()
    {
        TempHome home;
        // One value of each kind: a plain http origin is taken without its final slash, while
        // another scheme or an address with a path is refused and the default stays. The archive
        // is not mentioned and keeps its default too.
        home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                       "[services]\nmusicbrainz=http://127.0.0.1:8080/\nitunes=ftp://x\ngnudb=http://h/path\n");
        const ServiceOrigins o = ServiceOrigins::fromSettings();
        QCOMPARE(o.musicBrainz, QStringLiteral("http://127.0.0.1:8080"));
        QCOMPARE(o.itunes, ServiceOrigins().itunes);
        QCOMPARE(o.gnudb, ServiceOrigins().gnudb);
        QCOMPARE(o.coverArtArchive, QStringLiteral("https://coverartarchive.org"));
    }
};

QTEST_GUILESS_MAIN(TestCdMetaFetcher)
#include "tst_cdmetafetcher.moc"
