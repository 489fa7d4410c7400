/*
 * Runs the four GET variants of HttpClient against loopback servers inside the test process. Most
 * tests script a server with a handler or routes, send the request through fetchOnWorker(), then
 * check the returned body, the requests the server recorded and the captured log lines. A failed
 * request shows up as an empty body, so the recorded requests and the log tell the reasons apart.
 * The deadline and the abort state belong to HttpClient as a whole, which is why init() resets
 * both before a test runs.
 */
#include "cd/HttpClient.h"

#include "LogCapture.h"
#include "LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Names the HttpClient entry point a data row exercises; fetch() maps it to the call, so one test
// body can cover all four.
enum class Variant { Metadata, Cddb, Itunes, ArtistInfo };

QByteArray fetch(Variant v, const QString &url)
{
    switch (v) {
    case Variant::Metadata: return HttpClient::metadataGet(url);
    case Variant::Cddb: return HttpClient::cddbGet(url);
    case Variant::Itunes: return HttpClient::itunesGet(url);
    case Variant::ArtistInfo: return HttpClient::artistInfoGet(url);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

// Runs the GET on a pool thread, the way the lookups do.
QByteArray fetchOnWorker(Variant v, const QString &url)
{
    // The lambda keeps its own copy of `url`. result() blocks the test thread until the request is
    // over, so a server has to answer without that thread's event loop.
    QFuture<QByteArray> f = QtConcurrent::run([v, url] { return fetch(v, url); });
    return f.result();
}

} // namespace

// Lets the data tables carry a Variant column. The macro has to stand at global scope, hence its
// place after the unnamed namespace.
Q_DECLARE_METATYPE(Variant)

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so it is done by the time noRedirectFromHttpsToHttp()
    // starts its https servers.
    void initTestCase() { LoopbackHttpServer::trustCertificate(); }
    // Qt Test calls this before each test function and each data row. A failing QVERIFY returns
    // from its test at once, so a shortened deadline or an abort still in force is undone here,
    // not at the end of the test that set it.
    void init()
    {
        HttpClient::setRequestDeadline(HttpClient::kDefaultDeadline);
        HttpClient::resumeAfterAbort();
    }
    void cleanupTestCase() { HttpClient::setRequestDeadline(HttpClient::kDefaultDeadline); }

    void agentsAreTheAnnouncedNames()
    {
        QVERIFY(HttpClient::metadataUserAgent().startsWith("OndevaCDRipper/1.0 ( "));
        QVERIFY(HttpClient::metadataUserAgent().endsWith(" )"));
        QVERIFY(HttpClient::itunesUserAgent().startsWith("OndevaCDRipper/1.0 ( "));
        QVERIFY(HttpClient::itunesUserAgent() != HttpClient::metadataUserAgent());
        QVERIFY(HttpClient::artistInfoUserAgent().startsWith("OndevaPlayer/5.0 ( "));
        // 16 and 18 are the lengths of the two name-and-version prefixes; what follows them, the
        // part in parentheses, must be the same in both agents.
        QCOMPARE(HttpClient::artistInfoUserAgent().mid(16), HttpClient::metadataUserAgent().mid(18));
    }

    // The variants treat the same kind of address differently, and these rows fix how: whether
    // escapes in the path are decoded, and what becomes of a question mark with nothing behind it.
    // An empty path turns into "/" for all four.
    void requestLine_data()
    {
        QTest::addColumn<Variant>("variant");
        QTest::addColumn<QString>("suffix");      // appended to the server's origin
        QTest::addColumn<QByteArray>("target");   // as the server must see it
        QTest::addColumn<QByteArray>("agent");

        const QByteArray meta = HttpClient::metadataUserAgent();
        const QByteArray itunes = HttpClient::itunesUserAgent();
        const QByteArray artist = HttpClient::artistInfoUserAgent();

        QTest::newRow("metadata path and query")
            << Variant::Metadata << "/ws/2/discid/Wn8eRBtfLDfM0qjYPdxrz.Zjs_U-?inc=artist-credits+recordings&fmt=json"
            << QByteArray("/ws/2/discid/Wn8eRBtfLDfM0qjYPdxrz.Zjs_U-?inc=artist-credits+recordings&fmt=json") << meta;
        QTest::newRow("metadata empty query drops the mark")
            << Variant::Metadata << "/release/abc/front?" << QByteArray("/release/abc/front") << meta;
        QTest::newRow("metadata empty path") << Variant::Metadata << "" << QByteArray("/") << meta;
        // %2F becomes a real slash, so the server sees three path segments instead of two. The
        // iTunes variant keeps the escape, as a later row shows.
        QTest::newRow("metadata decodes the path")
            << Variant::Metadata << "/a%2Fb/c" << QByteArray("/a/b/c") << meta;
        QTest::newRow("cddb query")
            << Variant::Cddb << "/~cddb/cddb.cgi?cmd=cddb+query+8a0a9e0b+11+150+24300&hello=user+host+OndevaPlayer+1.0&proto=6"
            << QByteArray("/~cddb/cddb.cgi?cmd=cddb+query+8a0a9e0b+11+150+24300&hello=user+host+OndevaPlayer+1.0&proto=6")
            << meta;
        QTest::newRow("cddb empty path") << Variant::Cddb << "" << QByteArray("/") << meta;
        QTest::newRow("itunes keeps the escapes")
            << Variant::Itunes << "/search?term=%E3%81%82%E3%81%84+abc&entity=album&country=JP"
            << QByteArray("/search?term=%E3%81%82%E3%81%84+abc&entity=album&country=JP") << itunes;
        QTest::newRow("itunes keeps an escaped slash")
            << Variant::Itunes << "/a%2Fb?x=1" << QByteArray("/a%2Fb?x=1") << itunes;
        QTest::newRow("itunes empty path") << Variant::Itunes << "?id=5" << QByteArray("/?id=5") << itunes;
        // The mark is added even without a query. Routes used with this variant elsewhere
        // therefore end in * to match the longer target.
        QTest::newRow("artist info adds the mark")
            << Variant::ArtistInfo << "/ws/2/artist/0383dadf" << QByteArray("/ws/2/artist/0383dadf?") << artist;
        QTest::newRow("artist info with query")
            << Variant::ArtistInfo << "/ws/2/artist?query=abc&fmt=json"
            << QByteArray("/ws/2/artist?query=abc&fmt=json") << artist;
        QTest::newRow("artist info empty path") << Variant::ArtistInfo << "" << QByteArray("/?") << artist;
    }

    void requestLine()
    {
        QFETCH(Variant, variant);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, agent);

        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        server.setHandler([](const LoopbackHttpServer::Request &) {
            return LoopbackHttpServer::text(200, "hello");
        });
        QCOMPARE(fetchOnWorker(variant, server.origin() + suffix), QByteArray("hello"));

        const auto requests = server.requests();
        // One recorded request also rules out a silent retry.
        QCOMPARE(requests.size(), 1);
        const auto &r = requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, target);
        // Counted as well as compared: a default agent sent next to the chosen one would not show
        // in the value alone.
        QCOMPARE(r.headerCount("User-Agent"), 1);
        QCOMPARE(r.header("User-Agent"), agent);
        QCOMPARE(r.header("Host"), QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    }

    // Metadata and CDDB turn the error statuses listed here into an empty result, while iTunes and
    // artist info hand back the page whatever the status. A caller of the latter two cannot take a
    // non-empty body as success.
    void statusRules_data()
    {
        QTest::addColumn<Variant>("variant");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("bodyExpected");

        QTest::newRow("metadata 200") << Variant::Metadata << 200 << true;
        QTest::newRow("metadata 404") << Variant::Metadata << 404 << false;
        QTest::newRow("metadata 503") << Variant::Metadata << 503 << false;
        QTest::newRow("cddb 200") << Variant::Cddb << 200 << true;
        QTest::newRow("cddb 404") << Variant::Cddb << 404 << false;
        QTest::newRow("itunes 200") << Variant::Itunes << 200 << true;
        QTest::newRow("itunes 404 error page") << Variant::Itunes << 404 << true;
        QTest::newRow("itunes 500 error page") << Variant::Itunes << 500 << true;
        QTest::newRow("artist info 200") << Variant::ArtistInfo << 200 << true;
        QTest::newRow("artist info 503 error page") << Variant::ArtistInfo << 503 << true;
    }

    void statusRules()
    {
        QFETCH(Variant, variant);
        QFETCH(int, status);
        QFETCH(bool, bodyExpected);

        LoopbackHttpServer server;
        const QByteArray page = "<html><body>status page</body></html>";
        server.setHandler([&](const LoopbackHttpServer::Request &) {
            return LoopbackHttpServer::text(status, page, "text/html");
        });
        QCOMPARE(fetchOnWorker(variant, server.origin() + "/x"), bodyExpected ? page : QByteArray());
        // An error status such as 503 must not lead to a second try.
        QCOMPARE(server.requests().size(), 1);
    }

    // Calls HttpClient directly on the test thread. The host is logged without its port, and the
    // path together with its query.
    void metadataLogLines()
    {
        LoopbackHttpServer server;
        server.route("/found", LoopbackHttpServer::text(200, "{}"));
        LogCapture log;
        QCOMPARE(HttpClient::metadataGet(server.origin() + "/found"), QByteArray("{}"));
        QCOMPARE(log.containing("[HTTP] host=").value(0), QStringLiteral("[HTTP] host=127.0.0.1 path=/found"));
        QVERIFY(log.lines().contains(QStringLiteral("[HTTP] status=200")));

        // Without clearing, value(0) below would still find the line of the first request.
        log.clear();
        // No route matches this path, and the server's answer to that is a 404.
        QVERIFY(HttpClient::metadataGet(server.origin() + "/missing?a=1").isEmpty());
        QCOMPARE(log.containing("[HTTP] host=").value(0), QStringLiteral("[HTTP] host=127.0.0.1 path=/missing?a=1"));
        QVERIFY(log.lines().contains(QStringLiteral("[HTTP] status=404")));

        // The other variants stay silent.
        log.clear();
        HttpClient::cddbGet(server.origin() + "/found");
        HttpClient::itunesGet(server.origin() + "/found");
        HttpClient::artistInfoGet(server.origin() + "/found");
        // The silence covers ordinary replies only: endlessBodyIsCut() and
        // noRedirectFromHttpsToHttp() expect an [HTTP] line from each variant when a reply is
        // dropped or a redirect refused.
        QCOMPARE(log.containing("[HTTP]").size(), 0);
    }

    // A plain table with one row per variant. Other tests reuse it by calling it from their own
    // _data() slot, because Qt Test finds a table by the name of the test.
    void redirects_data()
    {
        QTest::addColumn<Variant>("variant");
        QTest::newRow("metadata") << Variant::Metadata;
        QTest::newRow("cddb") << Variant::Cddb;
        QTest::newRow("itunes") << Variant::Itunes;
        QTest::newRow("artist info") << Variant::ArtistInfo;
    }

    // A redirect to another host (here another port) is followed; the second
    // host sees the same agent.
    void redirects()
    {
        QFETCH(Variant, variant);
        LoopbackHttpServer first, second;
        // The * is needed for the artist info variant, which asks for "/release/r1/front?" with
        // the mark added.
        first.route("/release/r1/front*",
                    LoopbackHttpServer::redirect((second.origin() + "/img/r1.jpg").toLatin1(), 307));
        second.route("/img/r1.jpg", LoopbackHttpServer::text(200, "JPEGDATA", "image/jpeg"));
        QCOMPARE(fetchOnWorker(variant, first.origin() + "/release/r1/front"), QByteArray("JPEGDATA"));
        QCOMPARE(second.requests().size(), 1);
        QCOMPARE(second.requests().first().header("User-Agent"), first.requests().first().header("User-Agent"));
    }

    // A redirect to something that is not a web address is not followed.
    void redirectToAnotherSchemeIsRefused()
    {
        LoopbackHttpServer server;
        server.route("/r", LoopbackHttpServer::redirect("file:///etc/passwd"));
        QVERIFY(fetchOnWorker(Variant::Metadata, server.origin() + "/r").isEmpty());
        // iTunes otherwise returns the body of a non-200 reply, so this shows that a refused
        // redirect is not handled like an error page.
        QVERIFY(fetchOnWorker(Variant::Itunes, server.origin() + "/r").isEmpty());
    }

    void redirectLoopEnds()
    {
        LoopbackHttpServer server;
        // The address redirects to itself, so only a limit in the client can end the chain.
        server.route("/loop*", LoopbackHttpServer::redirect((server.origin() + "/loop").toLatin1()));
        for (Variant v : {Variant::Metadata, Variant::Cddb, Variant::Itunes, Variant::ArtistInfo}) {
            // The counts below are per variant, so what the previous one sent has to go first.
            server.clearRequests();
            QVERIFY(fetchOnWorker(v, server.origin() + "/loop").isEmpty());
            // More than one request proves that the redirect was followed at all; the upper bound
            // proves that the client gave up.
            QVERIFY(server.requests().size() > 1);
            QVERIFY2(server.requests().size() <= 12, QByteArray::number(server.requests().size()));
        }
    }

    void silentServerTimesOut_data() { redirects_data(); }

    void silentServerTimesOut()
    {
        QFETCH(Variant, variant);
        // Short, so that four rows of waiting stay quick; init() restores the default for the next
        // row.
        HttpClient::setRequestDeadline(300ms);
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::silence(); });
        LogCapture log;
        QVERIFY(fetchOnWorker(variant, server.origin() + "/slow").isEmpty());
        // The request did arrive, so the empty result comes from the missing reply and not from a
        // failed connection.
        QCOMPARE(server.requests().size(), 1);
        if (variant == Variant::Metadata) {
            QCOMPARE(log.containing("[HTTP] request failed, err=").size(), 1);
            // Status 0 stands for a request that ended without any HTTP status.
            QVERIFY(log.lines().contains(QStringLiteral("[HTTP] status=0")));
        }
    }

    void unreachableAndMalformed_data()
    {
        QTest::addColumn<QString>("url");
        // Holds the same empty string as the "empty" row, so the test tells the two apart by their
        // tags.
        QTest::newRow("refused") << QString();  // filled with a closed port below
        QTest::newRow("no host") << QStringLiteral("http:///path");
        QTest::newRow("garbage") << QStringLiteral("::not a url::");
        QTest::newRow("empty") << QString();
    }

    void unreachableAndMalformed()
    {
        QFETCH(QString, url);
        if (QByteArray(QTest::currentDataTag()) == "refused") {
            quint16 port;
            {
                // The inner scope destroys the server and closes its port before the request is
                // made. Taking a port that was just in use gives an address where nothing listens
                // any more.
                LoopbackHttpServer gone;
                port = gone.port();
            }
            url = QStringLiteral("http://127.0.0.1:%1/x").arg(port);
        }
        for (Variant v : {Variant::Metadata, Variant::Cddb, Variant::Itunes, Variant::ArtistInfo})
            QVERIFY(fetchOnWorker(v, url).isEmpty());
    }

    // Independent calls on several threads at once.
    void concurrentCalls()
    {
        LoopbackHttpServer server;
        // Echoes the target, so a reply handed to the wrong call would be noticed.
        server.setHandler([](const LoopbackHttpServer::Request &r) {
            return LoopbackHttpServer::text(200, r.target);
        });
        QList<QFuture<QByteArray>> futures;
        for (int i = 0; i < 8; ++i) {
            const QString url = server.origin() + "/n" + QString::number(i);
            futures.append(QtConcurrent::run([url] { return HttpClient::metadataGet(url); }));
        }
        // Results are read in the order of the calls, whichever finishes first; result() waits for
        // the ones still running.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(futures[i].result(), QByteArray("/n") + QByteArray::number(i));
    }

    // A picture may be larger than a metadata reply may.
    void largeBody()
    {
        LoopbackHttpServer server;
        // 3 MiB lies between the metadata limit of 2097152 bytes and the picture limit of
        // 16777216, so the same body must pass as one kind and be dropped as the other.
        QByteArray big(3 * 1024 * 1024, '\0');
        // i * 131 alone repeats every 256 bytes. The shifted term adds 1 every 512 bytes (byte 0
        // is 0, byte 512 is 1), so a lost or doubled block changes the comparison.
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 131 + (i >> 9));
        server.route("/big", LoopbackHttpServer::text(200, big, "image/png"));
        // Called directly because fetch() has no way to ask for the picture limit. Capturing by
        // reference works since result() waits before the locals go away.
        QCOMPARE(QtConcurrent::run([&] {
                     return HttpClient::metadataGet(server.origin() + "/big", HttpClient::Body::Picture);
                 }).result(),
                 big);
        LogCapture log;
        QVERIFY(fetchOnWorker(Variant::Metadata, server.origin() + "/big").isEmpty());
        QCOMPARE(log.containing(QStringLiteral("[HTTP] reply over 2097152 bytes dropped")).size(), 1);
    }

    // A server that trickles its reply cannot stretch a request past its
    // deadline: each byte used to restart the wait.
    void slowBytesMeetTheDeadline_data() { redirects_data(); }

    void slowBytesMeetTheDeadline()
    {
        QFETCH(Variant, variant);
        HttpClient::setRequestDeadline(600ms);
        LoopbackHttpServer server;
        // 60 bytes at 50 ms each. A gap is far shorter than the 600 ms deadline, so a timer
        // restarted by each byte would never fire.
        const QByteArray body(60, 'a');
        server.route("/slow*", LoopbackHttpServer::dribble(body, 50)); // 3 s in all
        // Empty, not the bytes received so far: a partial body is not passed on.
        QVERIFY(fetchOnWorker(variant, server.origin() + "/slow").isEmpty());
    }

    // One deadline for the whole request: redirects that are each quick
    // enough cannot add up past it.
    void deadlineCoversRedirects_data() { redirects_data(); }

    // Runs the same chain twice. With 600 ms it must fail although a single hop takes only about
    // 150 ms; with 3 s it must arrive, which shows that the first failure came from the deadline
    // and not from a limit on the number of redirects.
    void deadlineCoversRedirects()
    {
        QFETCH(Variant, variant);
        HttpClient::setRequestDeadline(600ms);
        LoopbackHttpServer server;
        const QString origin = server.origin();
        server.setHandler([origin](const LoopbackHttpServer::Request &r) {
            QThread::msleep(150);
            // "/hop/3" gives 3. The artist info variant starts with "/hop/1?", where toInt() fails
            // and gives 0, so it is sent to /hop/1 and makes one hop more than the others.
            const int hop = r.target.mid(5).toInt(); // "/hop/N"
            if (hop >= 8)
                return LoopbackHttpServer::text(200, "arrived");
            return LoopbackHttpServer::redirect((origin + QStringLiteral("/hop/%1").arg(hop + 1)).toLatin1());
        });
        QVERIFY(fetchOnWorker(variant, origin + "/hop/1").isEmpty());
        // Eight requests would need at least 1200 ms, so the deadline has to stop the chain before
        // the last hop.
        QVERIFY(server.requests().size() < 8);
        // Room for the full chain: nine requests of 150 ms, the longest case, take about 1.35 s.
        HttpClient::setRequestDeadline(3000ms);
        server.clearRequests();
        QCOMPARE(fetchOnWorker(variant, origin + "/hop/1"), QByteArray("arrived"));
    }

    // A reply that never ends is cut at the limit, for every variant, and is
    // never held whole.
    void endlessBodyIsCut_data() { redirects_data(); }

    void endlessBodyIsCut()
    {
        QFETCH(Variant, variant);
        LoopbackHttpServer server;
        server.route("/endless*", LoopbackHttpServer::endless());
        LogCapture log;
        QVERIFY(fetchOnWorker(variant, server.origin() + "/endless").isEmpty());
        // 2097152 bytes is 2 MiB; the limit is reported once and is the same for all four
        // variants.
        QCOMPARE(log.containing(QStringLiteral("[HTTP] reply over 2097152 bytes dropped")).size(), 1);
        // What the server got rid of before the client hung up: the limit and
        // what the socket buffers held, nowhere near an endless stream.
        QVERIFY2(server.bytesStreamed() < HttpClient::kMetadataLimit + 16 * 1024 * 1024,
                 QByteArray::number(server.bytesStreamed()));
    }

    // 200 MB: refused from its declared length before the body is read, and cut
    // at the picture limit when no length is declared.
    void hugeBody_data()
    {
        QTest::addColumn<bool>("declared");
        QTest::newRow("with Content-Length") << true;
        QTest::newRow("without Content-Length") << false;
    }

    void hugeBody()
    {
        QFETCH(bool, declared);
        LoopbackHttpServer server;
        // The flag decides whether the reply announces its length. Both rows must end in the same
        // log line and an empty result.
        server.route("/huge.jpg", LoopbackHttpServer::large(200LL * 1024 * 1024, declared));
        LogCapture log;
        const QByteArray got = QtConcurrent::run([&] {
            return HttpClient::metadataGet(server.origin() + "/huge.jpg", HttpClient::Body::Picture);
        }).result();
        QVERIFY(got.isEmpty());
        QCOMPARE(log.containing(QStringLiteral("[HTTP] reply over 16777216 bytes dropped")).size(), 1);
        // The bound is 48 MiB, far enough under 200 MiB to tell a cut transfer from a complete
        // one, with room for data already buffered.
        QVERIFY2(server.bytesStreamed() < HttpClient::kPictureLimit + 32 * 1024 * 1024,
                 QByteArray::number(server.bytesStreamed()));
    }

    // What came over TLS is never followed to plain http, for any variant; a
    // redirect within https is.
    void noRedirectFromHttpsToHttp_data() { redirects_data(); }

    void noRedirectFromHttpsToHttp()
    {
        QFETCH(Variant, variant);
        LoopbackHttpServer secure(LoopbackHttpServer::Scheme::Https), plain, secureToo(LoopbackHttpServer::Scheme::Https);
        QVERIFY(secure.origin().startsWith(QLatin1String("https://")));
        // The plain server does have an answer ready, so a client that followed the redirect would
        // return "PLAIN" instead of failing for another reason.
        plain.route("/img.jpg*", LoopbackHttpServer::text(200, "PLAIN"));
        secureToo.route("/img.jpg*", LoopbackHttpServer::text(200, "SECURE"));
        secure.route("/down*", LoopbackHttpServer::redirect((plain.origin() + "/img.jpg").toLatin1()));
        secure.route("/up*", LoopbackHttpServer::redirect((secureToo.origin() + "/img.jpg").toLatin1()));
        // Done first as a control: it shows that TLS and redirects work here, so the empty result
        // for /down can only be read as a refusal.
        QCOMPARE(fetchOnWorker(variant, secure.origin() + "/up"), QByteArray("SECURE"));
        LogCapture log;
        QVERIFY(fetchOnWorker(variant, secure.origin() + "/down").isEmpty());
        // The refusal must come before any contact with the plain server, not after fetching and
        // discarding its reply.
        QCOMPARE(plain.requests().size(), 0);
        QCOMPARE(log.containing(QStringLiteral("[HTTP] redirect from https to http refused:")).size(), 1);
    }

    // The application's end aborts a request that waits on a silent server:
    // it returns at once instead of at its deadline, and later ones fail
    // without a connection.
    void abortAllEndsWaitingRequests()
    {
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::silence(); });
        QFuture<QByteArray> waiting =
            QtConcurrent::run([&] { return HttpClient::metadataGet(server.origin() + "/stalled"); });
        // Waits until the server has the request. An abort sent earlier would test a request that
        // had not started instead of one that is waiting.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        QElapsedTimer clock;
        clock.start();
        HttpClient::abortAll();
        // Ends the wait being measured, and makes sure the lambda no longer uses `server` by
        // reference.
        waiting.waitForFinished();
        const qint64 ms = clock.elapsed();
        qDebug("measured: abort to the request's return %lld ms", qlonglong(ms));
        QVERIFY2(ms < 1000, QByteArray::number(ms));
        QVERIFY(waiting.result().isEmpty());
        QVERIFY(fetchOnWorker(Variant::Itunes, server.origin() + "/later").isEmpty());
        // Still the one stalled request: after abortAll() the later call never reached the server.
        QCOMPARE(server.requests().size(), 1);
        // The abort stays in force until this call, so without it later requests would go on
        // failing.
        HttpClient::resumeAfterAbort();
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
