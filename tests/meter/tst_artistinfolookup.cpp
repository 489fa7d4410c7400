// The artist lookup against a loopback MusicBrainz over real HTTP: names in
// an artist line, the Japanese article first, the English one through the
// translation proxy, the proxied search as the answer to every failure, and
// the rule that only the configured Wikipedia and proxy sites are ever
// accepted.
#include "cd/MusicBrainzPacer.h"
#include "meter/ArtistInfoLookup.h"
#include "MusicBrainzFixture.h"
#include "TempHome.h"

#include <QtTest>

namespace {

// Checks which page address the lookup chooses for an artist and which addresses it accepts. The
// lookup tests script a loopback MusicBrainzFixture with a search answer and an artist's links,
// call artistPageUrl, and compare the whole returned text with one built from the two constants
// below. Several also compare the requests the fixture recorded, because the search page is both a
// proper answer and the fallback, so the address alone can't show which path was taken. Name
// splitting, percent encoding, settings and the acceptance rule are tested without a server. The
// request spacing is set to zero before the first test runs.
const QString kProxy = QStringLiteral("https://en-m-wikipedia-org.translate.goog");
// Has no leading separator, so whoever appends it must choose one: '?' when the address has no
// query yet, '&' when it has one.
const QString kParams = QStringLiteral("_x_tr_sl=en&_x_tr_tl=ja&_x_tr_hl=ja");

using Relations = QList<MusicBrainzFixture::Relation>;

// The relation type counts as well as the address: the "wikidata" row below carries a Japanese
// Wikipedia address under another type and still ends in the search.
MusicBrainzFixture::Relation wiki(const QString &resource)
{
    return {QStringLiteral("wikipedia"), resource};
}

// The public Wikipedia and proxy origins, MusicBrainz on the loopback server.
ArtistInfoLookup lookupOn(const MusicBrainzFixture &mb)
{
    // Replaces just the MusicBrainz origin. The other three keep their defaults, so the expected
    // pages are public addresses that these tests compare as text. The fixture has to stay alive
    // while the returned lookup is used, since the requests go to its server.
    ArtistInfoLookup::Origins origins;
    origins.musicBrainz = mb.server.origin();
    return ArtistInfoLookup(origins);
}

// Inserts the name as given, so the caller must pass it percent-encoded already. The parameters
// follow with '&' because "search=" has opened the query: "X" ends in "search=X&" plus kParams.
QString searchPage(const QString &encodedName)
{
    return kProxy + QStringLiteral("/w/index.php?search=") + encodedName + QLatin1Char('&') + kParams;
}

} // namespace

// Qt Test runs initTestCase once before the other slots, and runs a slot that has a matching _data
// slot once per row of that table.
class TestArtistInfoLookup : public QObject {
    Q_OBJECT
private slots:
    // The pages chosen are what is tested here; the one-second spacing of
    // the requests is tested with the button (tst_artistinfo).
    void initTestCase() { MusicBrainzPacer::setSpacing(std::chrono::milliseconds(0)); }
    void artistNames_data();
    void artistNames();
    void percentEncoding();
    void pageForArtist_data();
    void pageForArtist();
    void failuresEndInTheSearch_data();
    void failuresEndInTheSearch();
    void idIsNotTakenIntoThePath();
    void originsFromSettings();
    void configuredOriginsDecide();
    void allowedPages_data();
    void allowedPages();
};

void TestArtistInfoLookup::artistNames_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QStringList>("names");
    // The passage in parentheses goes, then the separators split the rest: "A, B (feat. C)"
    // becomes "A, B " and then A and B, so the featured C is not looked up.
    QTest::newRow("featuring") << "A, B (feat. C)" << QStringList{"A", "B"};
    // Removing the passage would leave nothing here, so the whole line serves as the name,
    // parentheses included.
    QTest::newRow("only a parenthesised passage") << "(Live)" << QStringList{"(Live)"};
    QTest::newRow("one name with a passage") << "Artist (Remastered)" << QStringList{"Artist"};
    QTest::newRow("every separator") << "A; B/C: D" << QStringList{"A", "B", "C", "D"};
    QTest::newRow("empty parts dropped") << "A,,B," << QStringList{"A", "B"};
    // Unlike "(Live)", this line still has commas once its passages are gone. They split into
    // blank parts, which are dropped, and the result is an empty list instead of the original
    // text.
    QTest::newRow("parts that vanish") << ", (x) ,(y)" << QStringList();
    QTest::newRow("blanks trimmed") << "  Spaced  " << QStringList{"Spaced"};
    QTest::newRow("two passages") << "(a) Name (b)" << QStringList{"Name"};
    // Without a closing parenthesis there is no passage to remove, and the text stays whole.
    QTest::newRow("unclosed parenthesis") << "Name (x" << QStringList{"Name (x"};
    // The ideographic comma is not a separator, so two artists joined by it stay one name.
    QTest::newRow("Japanese") << "宇多田ヒカル、椎名林檎" << QStringList{"宇多田ヒカル、椎名林檎"};
    QTest::newRow("empty") << "" << QStringList();
}

void TestArtistInfoLookup::artistNames()
{
    QFETCH(QString, artist);
    QFETCH(QStringList, names);
    QCOMPARE(ArtistInfoLookup::artistNames(artist), names);
}

void TestArtistInfoLookup::percentEncoding()
{
    // Letters, digits and "-._~" pass unchanged. Everything else in the sample becomes the
    // uppercase hex of its UTF-8 bytes, so é gives two groups, %C3%A9. Characters such as '&' and
    // '#' must not stay bare, as they would end the search value early.
    QCOMPARE(ArtistInfoLookup::percentEncoded(QStringLiteral("Az09-._~ /&?#+é")),
             QStringLiteral("Az09-._~%20%2F%26%3F%23%2B%C3%A9"));
    QCOMPARE(ArtistInfoLookup::percentEncoded(QStringLiteral("椎名")), QStringLiteral("%E6%A4%8E%E5%90%8D"));
}

void TestArtistInfoLookup::pageForArtist_data()
{
    QTest::addColumn<Relations>("relations");
    QTest::addColumn<QString>("page");

    // The English link comes first in the list, so this row fails if the lookup simply takes the
    // first usable link.
    QTest::newRow("Japanese and English: Japanese wins")
        << Relations{wiki("https://en.wikipedia.org/wiki/Shiina_Ringo"),
                     wiki("https://ja.wikipedia.org/wiki/%E6%A4%8E%E5%90%8D%E6%9E%97%E6%AA%8E")}
        << "https://ja.wikipedia.org/wiki/%E6%A4%8E%E5%90%8D%E6%9E%97%E6%AA%8E";
    // The address comes back exactly as the service gave it, with no encoding added.
    QTest::newRow("Japanese title not encoded")
        << Relations{wiki("https://ja.wikipedia.org/wiki/椎名林檎")}
        << "https://ja.wikipedia.org/wiki/椎名林檎";
    QTest::newRow("a later Japanese link replaces an earlier one")
        << Relations{wiki("https://ja.wikipedia.org/wiki/First"),
                     wiki("https://ja.wikipedia.org/wiki/Second")}
        << "https://ja.wikipedia.org/wiki/Second";
    // The proxy origin takes the place of the English one while the path is kept, parentheses
    // included. There is no query yet, so the parameters start with '?'.
    QTest::newRow("English through the proxy")
        << Relations{wiki("https://en.wikipedia.org/wiki/The_Band_(group)")}
        << kProxy + "/wiki/The_Band_(group)?" + kParams;
    // The existing query is kept and the parameters join it with '&'. They must stand before '#':
    // anything after it belongs to the fragment, which a browser does not send to the proxy.
    QTest::newRow("English with a query and a fragment")
        << Relations{wiki("https://en.wikipedia.org/w/index.php?title=X&oldid=1#Career")}
        << kProxy + "/w/index.php?title=X&oldid=1&" + kParams + "#Career";
    QTest::newRow("no Wikipedia link: the search")
        << Relations{{QStringLiteral("official homepage"), QStringLiteral("https://example.com/")},
                     {QStringLiteral("wikidata"), QStringLiteral("https://ja.wikipedia.org/wiki/X")}}
        << searchPage("Some%20Artist");
    QTest::newRow("other language only: the search")
        << Relations{wiki("https://de.wikipedia.org/wiki/X")} << searchPage("Some%20Artist");
    // Links from the service that only look like the expected sites.
    QTest::newRow("lookalike host")
        << Relations{wiki("https://ja.wikipedia.org.evil.example/wiki/X")} << searchPage("Some%20Artist");
    // The scheme is part of the origin, so the right host over http matches neither Wikipedia
    // site.
    QTest::newRow("plain http")
        << Relations{wiki("http://ja.wikipedia.org/wiki/X"), wiki("http://en.wikipedia.org/wiki/X")}
        << searchPage("Some%20Artist");
    // The host here really is the Japanese Wikipedia, with the text before '@' as a user name. The
    // link is refused all the same.
    QTest::newRow("user name before the host")
        << Relations{wiki("https://evil.example@ja.wikipedia.org/wiki/X")} << searchPage("Some%20Artist");
    QTest::newRow("another port")
        << Relations{wiki("https://ja.wikipedia.org:8443/wiki/X")} << searchPage("Some%20Artist");
    QTest::newRow("script address")
        << Relations{wiki("javascript:alert(1)//ja.wikipedia.org/wiki/X")} << searchPage("Some%20Artist");
    // A refused link is passed over and does not end the choice, so the English article beside it
    // is still found.
    QTest::newRow("a bad link beside a good one")
        << Relations{wiki("file:///etc/passwd"), wiki("https://en.wikipedia.org/wiki/X")}
        << kProxy + "/wiki/X?" + kParams;
}

void TestArtistInfoLookup::pageForArtist()
{
    QFETCH(Relations, relations);
    QFETCH(QString, page);
    MusicBrainzFixture mb;
    // Stops the row if the server did not start. Without this, the rows expecting the search page
    // could match merely because the request failed.
    QVERIFY(mb.server.isListening());
    mb.addArtist(QStringLiteral("Some Artist"), QStringLiteral("0383dadf-2a4e-4d10-a46a-e9e041da8eb3"),
                 relations);
    const ArtistInfoLookup lookup = lookupOn(mb);
    QCOMPARE(lookup.artistPageUrl(QStringLiteral("Some Artist")), page);
    // The chosen page must also pass the acceptance rule, so the two halves of the class are held
    // to the same set of sites.
    QVERIFY(lookup.isAllowedPage(page));
    // One search and one request for the links, with the expected name and id. This shows that a
    // search page came from judging the links and not from an earlier failure.
    QCOMPARE(mb.searchedNames(), QStringList{"Some Artist"});
    QCOMPARE(mb.relationIds(), QStringList{"0383dadf-2a4e-4d10-a46a-e9e041da8eb3"});
}

void TestArtistInfoLookup::failuresEndInTheSearch_data()
{
    QTest::addColumn<QByteArray>("searchBody");  // "none": the artist has no relations page
    // The rows fail at successive stages: an empty result, an unreadable answer, a missing id, an
    // empty id, and finally a usable id whose links can't be fetched.
    QTest::newRow("not found") << QByteArray(R"({"artists":[]})");
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
    QTest::newRow("no id") << QByteArray(R"({"artists":[{"name":"X"}]})");
    QTest::newRow("empty id") << QByteArray(R"({"artists":[{"id":""}]})");
    QTest::newRow("relations missing") << QByteArray("none");
}

void TestArtistInfoLookup::failuresEndInTheSearch()
{
    QFETCH(QByteArray, searchBody);
    MusicBrainzFixture mb;
    const QString name = QStringLiteral("宇多田 ヒカル");
    // "none" is a marker and is never served. The search then succeeds with an id the fixture has
    // no artist for, which moves the failure to the second request.
    if (searchBody == "none")
        mb.setSearchBody(name, R"({"artists":[{"id":"unknown-id"}]})");
    else
        mb.setSearchBody(name, searchBody);
    QCOMPARE(lookupOn(mb).artistPageUrl(name),
             searchPage("%E5%AE%87%E5%A4%9A%E7%94%B0%20%E3%83%92%E3%82%AB%E3%83%AB"));
    QCOMPARE(mb.searchedNames(), QStringList{name});

    // Nothing listening at all: the search as well.
    ArtistInfoLookup::Origins origins;
    const quint16 port = mb.server.port();
    origins.musicBrainz = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // From here the server answers with status 503 and an empty body, so the search request itself
    // fails.
    mb.server.setHandler([](const LoopbackHttpServer::Request &) {
        return LoopbackHttpServer::text(503, QByteArray());
    });
    QCOMPARE(ArtistInfoLookup(origins).artistPageUrl(QStringLiteral("X")), searchPage("X"));
}

void TestArtistInfoLookup::idIsNotTakenIntoThePath()
{
    // An id from the service that would walk the request elsewhere on the host.
    MusicBrainzFixture mb;
    mb.setSearchBody(QStringLiteral("X"), R"({"artists":[{"id":"../../admin?x=1"}]})");
    QCOMPARE(lookupOn(mb).artistPageUrl(QStringLiteral("X")), searchPage("X"));
    // The single request is the search. The page compared above would be the same if a second
    // request had been sent and had failed, so only this count shows that the id was never used.
    QCOMPARE(mb.server.requests().size(), 1);
}

void TestArtistInfoLookup::originsFromSettings()
{
    TempHome home;
    // The services section sits between two others, so its keys must be read by section. Each
    // value is judged alone: the two unusable ones fall back to their defaults without affecting
    // the valid ones. A trailing slash and surrounding blanks are tolerated and removed.
    home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                   "[settings]\nlast_folder=/x\n[services]\n"
                   "musicbrainz=http://127.0.0.1:8080/\n"
                   "wikipedia_ja=ftp://ja.example\n"
                   "wikipedia_en=https://en.example/path\n"
                   "translate_proxy= https://proxy.example:8443 \n"
                   "[dsp]\ndsp_off=0\n");
    const ArtistInfoLookup::Origins o = ArtistInfoLookup::Origins::fromSettings(home.settingsPath());
    QCOMPARE(o.musicBrainz, QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(o.wikipediaJa, QStringLiteral("https://ja.wikipedia.org"));    // not an origin
    QCOMPARE(o.wikipediaEn, QStringLiteral("https://en.wikipedia.org"));    // has a path
    QCOMPARE(o.translateProxy, QStringLiteral("https://proxy.example:8443"));

    // A missing settings file is no error and yields the public defaults.
    const ArtistInfoLookup::Origins none =
        ArtistInfoLookup::Origins::fromSettings(home.path() + QStringLiteral("/missing.ini"));
    QCOMPARE(none.musicBrainz, QStringLiteral("https://musicbrainz.org"));
    QCOMPARE(none.translateProxy, kProxy);
}

void TestArtistInfoLookup::configuredOriginsDecide()
{
    // Test origins on loopback: the rule is "exactly the configured sites",
    // whatever their scheme and port.
    MusicBrainzFixture mb;
    // Four different loopback addresses, so an expected page shows which origin it was built from.
    // The test starts a server just for the first; the others appear only in compared text.
    ArtistInfoLookup::Origins origins;
    origins.musicBrainz = mb.server.origin();
    origins.wikipediaJa = QStringLiteral("http://127.0.0.2:8001");
    origins.wikipediaEn = QStringLiteral("http://127.0.0.3:8002");
    origins.translateProxy = QStringLiteral("http://127.0.0.4:8003");
    const ArtistInfoLookup lookup(origins);

    // The public Japanese address is no longer accepted once another site is configured, so the
    // choice falls on the second link.
    mb.addArtist(QStringLiteral("J"), QStringLiteral("id-j"),
                 {wiki("https://ja.wikipedia.org/wiki/Public"), wiki("http://127.0.0.2:8001/wiki/J")});
    mb.addArtist(QStringLiteral("E"), QStringLiteral("id-e"),
                 {wiki("https://ja.wikipedia.org/wiki/Public"), wiki("http://127.0.0.3:8002/wiki/E")});
    // Each link misses the configured Japanese origin in one point: the first has https instead of
    // http, the second port 8009 instead of 8001. Neither counts, which leaves the search on the
    // configured proxy.
    mb.addArtist(QStringLiteral("P"), QStringLiteral("id-p"),
                 {wiki("https://127.0.0.2:8001/wiki/P"), wiki("http://127.0.0.2:8009/wiki/P")});
    QCOMPARE(lookup.artistPageUrl(QStringLiteral("J")), QStringLiteral("http://127.0.0.2:8001/wiki/J"));
    QCOMPARE(lookup.artistPageUrl(QStringLiteral("E")),
             QStringLiteral("http://127.0.0.4:8003/wiki/E?") + kParams);
    QCOMPARE(lookup.artistPageUrl(QStringLiteral("P")),
             QStringLiteral("http://127.0.0.4:8003/w/index.php?search=P&") + kParams);
}

void TestArtistInfoLookup::allowedPages_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("Japanese article") << "https://ja.wikipedia.org/wiki/X" << true;
    // Host names compare without regard to case.
    QTest::newRow("host in capitals") << "https://JA.Wikipedia.org/wiki/X" << true;
    QTest::newRow("title in Japanese, not encoded") << "https://ja.wikipedia.org/wiki/椎名林檎" << true;
    QTest::newRow("title with parentheses and a blank") << "https://ja.wikipedia.org/wiki/A (band)" << true;
    // Port 443 is the default for https, so naming it gives the same origin as leaving it out.
    QTest::newRow("explicit default port") << "https://ja.wikipedia.org:443/wiki/X" << true;
    // Accepted directly as well, although artistPageUrl hands out English articles through the
    // proxy.
    QTest::newRow("English article") << "https://en.wikipedia.org/wiki/X" << true;
    QTest::newRow("proxy") << kProxy + "/wiki/X?" + kParams << true;
    QTest::newRow("http") << "http://ja.wikipedia.org/wiki/X" << false;
    QTest::newRow("other port") << "https://ja.wikipedia.org:444/wiki/X" << false;
    QTest::newRow("other host") << "https://evil.example/wiki/X" << false;
    QTest::newRow("subdomain of another host") << "https://ja.wikipedia.org.evil.example/" << false;
    QTest::newRow("mobile Japanese site") << "https://ja.m.wikipedia.org/wiki/X" << false;
    QTest::newRow("user info") << "https://a:b@ja.wikipedia.org/wiki/X" << false;
    // The C++ escape leaves one backslash in the address. Parsers differ on whether it ends the
    // host or belongs to the user name before '@', so the address must be refused under either
    // reading.
    QTest::newRow("backslash before @") << "https://ja.wikipedia.org\\@evil.example/" << false;
    // %2E decodes to a dot, which would make this a host under evil.example.
    QTest::newRow("encoded dot in host") << "https://ja.wikipedia%2Eorg.evil.example/" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("relative") << "/wiki/X" << false;
    QTest::newRow("empty") << "" << false;
}

void TestArtistInfoLookup::allowedPages()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // A default-built lookup holds the public origins the rows are written for, and no request is
    // made.
    QCOMPARE(ArtistInfoLookup().isAllowedPage(address), allowed);
}

QTEST_GUILESS_MAIN(TestArtistInfoLookup)
#include "tst_artistinfolookup.moc"
