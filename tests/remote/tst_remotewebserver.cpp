// The web client's endpoint over real sockets on 127.0.0.1: the page's files
// with their fields, and every request it must refuse (foreign Host, foreign
// Origin, paths that climb out, heads too large or too slow, refused peers),
// without hurting the clients it serves. The WebSocket's lines and limits are
// tested with the TCP ones in tst_remoteserver.

#include "remote/RemoteServer.h"
#include "remote/RemoteWebServer.h"

#include "LogCapture.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <vector>

namespace {

// Runs a RemoteServer and a RemoteWebServer on loopback and talks to them as a browser would, with
// raw HTTP bytes or a QWebSocket. startServers() builds the pair for one test, exchange() and
// get() fetch a reply, and headOf(), bodyOf() and field() take it apart for the checks. Servers
// and clients are created on the same thread, so a test has to wait through QTest::qWait() or the
// QTRY macros, which let the event loop serve both ends. Log lines announced with ignoreMessage()
// must be announced before the step that causes them.
struct Servers {
    std::unique_ptr<RemoteServer> remote;
    // Null when startServers() failed, which is why the tests check it first. It works on the
    // server held in remote and must not be used after that one is gone.
    RemoteWebServer *web = nullptr;
};

// Port 0 lets the system pick a free port, so a test never depends on a fixed one being unused;
// the real number is read back with port() or tcpPort().
Servers startServers()
{
    Servers s;
    s.remote = std::make_unique<RemoteServer>(quint16(0), quint16(0));
    // Announced before start(), which logs the line. QtTest also fails a test whose announced
    // message never comes, so this checks the line as well as hiding it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listening on \\d+$")));
    if (!s.remote->start())
        return {};
    s.web = new RemoteWebServer(s.remote.get(), 0, s.remote.get());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] web client on port \\d+$")));
    if (!s.web->start())
        return {};
    return s;
}

// One request on a fresh connection; everything the server sent until it
// closed (or `timeoutMs` passed).
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives an empty result, the same as a server that closes without sending
    // a byte; a caller that expects emptiness needs a second sign that the server was reached.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.flush();
    QByteArray received;
    QElapsedTimer t;
    t.start();
    // The end of the reply is the server closing the connection; no length is parsed. qWait() runs
    // the event loop in which the server answers, so a blocking read here would starve it. At the
    // time limit the bytes received so far are returned.
    while (socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
        QTest::qWait(5);
        received += socket.readAll();
    }
    // Fetches what is still buffered, also when the connection had already left the connected
    // state and the loop never ran.
    return received + socket.readAll();
}

// The Host field names the server's own address and port, because a foreign one is answered with
// 403 before the path matters.
QByteArray get(quint16 port, const QByteArray &path, const QByteArray &method = "GET")
{
    return exchange(port, method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                              + "\r\nAccept: */*\r\n\r\n");
}

// Keeps the line end of the last field but not the blank line: for "A: 1\r\n\r\nxy" the separator
// is found at 4 and the first 6 bytes are returned. Without a blank line the whole input counts as
// head.
QByteArray headOf(const QByteArray &response)
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? response : response.left(end + 2);
}

// Skips the four separator bytes, so "A: 1\r\n\r\nxy" gives "xy". A reply whose head never ended
// has no body.
QByteArray bodyOf(const QByteArray &response)
{
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

// Returns the first field of that name, compared without regard to case. An absent field and an
// empty one both give an empty array.
QByteArray field(const QByteArray &response, const QByteArray &name)
{
    for (const QByteArray &line : headOf(response).split('\n')) {
        // The status line has no colon and is passed over. Splitting at the line feed leaves a
        // carriage return on each line, which trimmed() removes together with the space after the
        // colon.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// A greeted browser-like WebSocket client of `port`.
bool openWebSocket(QWebSocket &ws, quint16 port)
{
    const QString authority = QStringLiteral("127.0.0.1:%1").arg(port);
    QNetworkRequest request(QUrl(QStringLiteral("ws://") + authority + QStringLiteral("/ws")));
    // The Origin must match the address and port being opened, as a browser would send it for the
    // server's own page; without it the handshake is refused.
    request.setRawHeader("Origin", "http://" + authority.toLatin1());
    ws.open(request);
    QElapsedTimer t;
    t.start();
    // The handshake needs the event loop at both ends, so the state is polled for up to 5 seconds.
    // A true result means the handshake is done, not that the first message has been read.
    while (ws.state() != QAbstractSocket::ConnectedState && t.elapsed() < 5000)
        QTest::qWait(5);
    return ws.state() == QAbstractSocket::ConnectedState;
}

// Searches the whole object tree below root, so timers owned by children of children count too.
// Stopped timers are left out, since an idle one costs nothing.
int activeTimers(const QObject *root)
{
    int n = 0;
    for (const QTimer *t : root->findChildren<QTimer *>())
        n += t->isActive() ? 1 : 0;
    return n;
}

} // namespace

// Each test, and each row of a table, starts its own servers. Shortened deadlines, peer filters
// and the memory of reasons already logged therefore do not carry over; several refusal rows share
// one reason and still each expect its line.
class TestRemoteWebServer : public QObject {
    Q_OBJECT
private slots:
    void servesThePage_data();
    void servesThePage();
    void headHasNoBody();
    void pageKeepsToItsPolicy();
    void refusals_data();
    void refusals();
    void refusedPeerReceivesNoByte();
    void webSocketFromAnotherSiteNeverOpens();
    void brokenHandshakeGivesItsPlaceBack();
    void hugeHeadAndSlowClientsDoNotHurtOthers();
    void crowdOfOpenRequestsIsBounded();
    void busyPortLeavesTheRestRunning();
    void noTimerRunsWhileIdle();
};

void TestRemoteWebServer::servesThePage_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    // A piece of the body that tells the right file was sent, not just a reply with the right
    // type.
    QTest::addColumn<QByteArray>("marker");
    QTest::newRow("/") << QByteArray("/") << QByteArray("text/html; charset=utf-8") << QByteArray("<title>Ondeva Player</title>");
    QTest::newRow("index") << QByteArray("/index.html") << QByteArray("text/html; charset=utf-8") << QByteArray("app.js");
    QTest::newRow("query ignored") << QByteArray("/?from=phone") << QByteArray("text/html; charset=utf-8") << QByteArray("<html");
    QTest::newRow("script") << QByteArray("/app.js") << QByteArray("text/javascript; charset=utf-8") << QByteArray("\"use strict\"");
    QTest::newRow("style") << QByteArray("/style.css") << QByteArray("text/css; charset=utf-8") << QByteArray("#060606");
    // The hex escape ends before the P, which is not a hex digit, so the marker is the byte 0x89
    // followed by "PNG".
    QTest::newRow("icon") << QByteArray("/icon.png") << QByteArray("image/png") << QByteArray("\x89PNG");
    QTest::newRow("button") << QByteArray("/pause.png") << QByteArray("image/png") << QByteArray("\x89PNG");
}

void TestRemoteWebServer::servesThePage()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, marker);
    Servers s = startServers();
    QVERIFY(s.web);
    const QByteArray r = get(s.web->port(), path);
    QVERIFY2(r.startsWith("HTTP/1.1 200 OK\r\n"), r.left(80).constData());
    QCOMPARE(field(r, "Content-Type"), type);
    // exchange() reads until the server closes, so the body here is all that was sent, and the
    // announced length must equal it to the byte.
    QCOMPARE(field(r, "Content-Length").toLongLong(), bodyOf(r).size());
    QCOMPARE(field(r, "Cache-Control"), QByteArray("no-cache"));
    QCOMPARE(field(r, "X-Content-Type-Options"), QByteArray("nosniff"));
    const QByteArray csp = field(r, "Content-Security-Policy");
    QVERIFY(csp.startsWith("default-src 'none'; script-src 'self';"));
    // Rules out the 'unsafe-...' keywords, plain http sources and wildcards anywhere in the
    // policy, beyond the fixed beginning checked above.
    QVERIFY(!csp.contains("unsafe") && !csp.contains("http:") && !csp.contains('*'));
    // No other site may read anything from here.
    QVERIFY(!headOf(r).toLower().contains("access-control-"));
    QVERIFY(bodyOf(r).contains(marker));
}

void TestRemoteWebServer::headHasNoBody()
{
    Servers s = startServers();
    QVERIFY(s.web);
    const QByteArray full = get(s.web->port(), "/");
    const QByteArray head = get(s.web->port(), "/", "HEAD");
    QVERIFY(head.startsWith("HTTP/1.1 200 OK\r\n"));
    // A HEAD reply must announce the length that GET would send, so the value is taken from a real
    // GET and not written down here, where it would go stale with each edit of the page.
    QCOMPARE(field(head, "Content-Length"), field(full, "Content-Length"));
    QCOMPARE(bodyOf(head), QByteArray());
}

// The policy allows no inline script or style and no markup made from text;
// the page's own files keep to that, so the browser has nothing to refuse.
void TestRemoteWebServer::pageKeepsToItsPolicy()
{
    Servers s = startServers();
    QVERIFY(s.web);
    const QByteArray html = bodyOf(get(s.web->port(), "/"));
    QVERIFY(!html.isEmpty());
    qsizetype at = 0;
    // Visits each script tag in turn. The step past the found position at the end of the loop is
    // needed, or indexOf() would find the same tag forever.
    while ((at = html.indexOf("<script", at)) >= 0) {
        const QByteArray tag = html.mid(at, html.indexOf('>', at) - at);
        QVERIFY2(tag.contains(" src=\""), tag.constData());
        // The closing tag must follow the opening one directly; even a space between them would be
        // inline content and fails.
        QVERIFY(html.mid(html.indexOf('>', at) + 1).startsWith("</script>"));
        ++at;
    }
    QVERIFY(!html.contains("<style"));
    QVERIFY(!html.contains(" style="));
    // Matches white space, "on", lower-case letters and an equals sign, so " onload =" is caught
    // too, while a name that merely contains "on" without white space before it is not.
    QVERIFY(!QString::fromUtf8(html).contains(QRegularExpression(QStringLiteral("\\son[a-z]+\\s*="))));  // no onclick=
    QVERIFY(!html.contains("http://") && !html.contains("https://"));
    const QByteArray js = bodyOf(get(s.web->port(), "/app.js"));
    // A plain text search: one of these names in a comment of the script fails the test just as a
    // call would.
    for (const char *sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function"})
        QVERIFY2(!js.contains(sink), sink);
}

void TestRemoteWebServer::refusals_data()
{
    QTest::addColumn<QByteArray>("request");  // "PORT" stands for the server's port
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logged");      // the reason in the log line, empty: none
    // A Host line the server accepts, so that rows using it are refused for what else they
    // contain. It ends its own line; a request still needs a final empty line.
    const QByteArray own = "Host: 127.0.0.1:PORT\r\n";
    // A complete set of handshake fields, so a refused WebSocket row fails on its Host or Origin
    // and not on a missing field.
    const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    QTest::newRow("foreign Host") << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n") << 403
                                  << "Host attacker.example";
    QTest::newRow("rebound name with our port") << QByteArray("GET / HTTP/1.1\r\nHost: attacker.example:PORT\r\n\r\n")
                                                << 403 << "Host attacker.example:PORT";
    // The name begins with the right address, so comparing only the start of the Host would let it
    // through.
    QTest::newRow("name of a loopback service") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1.nip.io:PORT\r\n\r\n")
                                                << 403 << "Host 127.0.0.1.nip.io:PORT";
    // HTTP/1.0 does not require a Host, so this request is well formed and gets 403 from the Host
    // rule, not 400.
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 403 << "Host (none)";
    // The first Host is the right one, yet the second makes the request refused. The log names the
    // first.
    QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\n" + own + "Host: attacker.example\r\n\r\n") << 403
                               << "Host 127.0.0.1:PORT";
    // Host and Origin agree with each other here, so comparing just those two would accept the
    // request; the Host itself has to be known.
    QTest::newRow("foreign Host on the WebSocket")
        << QByteArray("GET /ws HTTP/1.1\r\nHost: attacker.example\r\nOrigin: http://attacker.example\r\n" + upgrade + "\r\n")
        << 403 << "Host attacker.example";
    QTest::newRow("foreign Origin") << QByteArray("GET /ws HTTP/1.1\r\n" + own + "Origin: http://attacker.example\r\n"
                                                  + upgrade + "\r\n")
                                    << 403 << "Origin http://attacker.example";
    QTest::newRow("no Origin") << QByteArray("GET /ws HTTP/1.1\r\n" + own + upgrade + "\r\n") << 403 << "Origin (none)";
    // An origin is scheme, host and port together. This row differs in the port alone and the next
    // one in the scheme alone.
    QTest::newRow("Origin of another port") << QByteArray("GET /ws HTTP/1.1\r\n" + own + "Origin: http://127.0.0.1:1\r\n"
                                                          + upgrade + "\r\n")
                                            << 403 << "Origin http://127.0.0.1:1";
    QTest::newRow("Origin over https") << QByteArray("GET /ws HTTP/1.1\r\n" + own + "Origin: https://127.0.0.1:PORT\r\n"
                                                     + upgrade + "\r\n")
                                       << 403 << "Origin https://127.0.0.1:PORT";
    QTest::newRow("Origin null") << QByteArray("GET /ws HTTP/1.1\r\n" + own + "Origin: null\r\n" + upgrade + "\r\n") << 403
                                 << "Origin null";
    QTest::newRow("climbing out") << QByteArray("GET /../../etc/passwd HTTP/1.1\r\n" + own + "\r\n") << 404 << "";
    QTest::newRow("climbing out, encoded") << QByteArray("GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + own + "\r\n")
                                           << 404 << "";
    QTest::newRow("encoded dots") << QByteArray("GET /%2e%2e/ HTTP/1.1\r\n" + own + "\r\n") << 404 << "";
    // A leading ":/" names a file in Qt's resource system, so the request path must not be handed
    // to a file lookup as it stands.
    QTest::newRow("resource path") << QByteArray("GET /:/web/app.js HTTP/1.1\r\n" + own + "\r\n") << 404 << "";
    QTest::newRow("absolute file") << QByteArray("GET //etc/passwd HTTP/1.1\r\n" + own + "\r\n") << 404 << "";
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\n" + own + "Content-Length: 2\r\n\r\n{}") << 405
                          << "method POST";
    // A browser asks this way before some requests to another site. The answer is a plain 405, and
    // refusals() also checks that no field grants access.
    QTest::newRow("OPTIONS preflight") << QByteArray("OPTIONS /ws HTTP/1.1\r\n" + own
                                                     + "Origin: http://attacker.example\r\n"
                                                       "Access-Control-Request-Method: GET\r\n\r\n")
                                       << 405 << "method OPTIONS";
    QTest::newRow("no request line") << QByteArray("{\"cmd\":\"play\"}\r\n\r\n") << 400 << "not an HTTP request";
    QTest::newRow("absolute form") << QByteArray("GET http://127.0.0.1/ HTTP/1.1\r\n" + own + "\r\n") << 400
                                   << "not an HTTP request";
    // The escape ends at z, which is not a hex digit, so the field holds the single control byte
    // 0x01 between two letters.
    QTest::newRow("control byte in a field") << QByteArray("GET / HTTP/1.1\r\n" + own + "X: a\x01z\r\n\r\n") << 400
                                             << "not an HTTP request";
    // Host and Origin are right and just the upgrade is missing, so the answer is 426 and nothing
    // is logged.
    QTest::newRow("WebSocket path without upgrade") << QByteArray("GET /ws HTTP/1.1\r\n" + own
                                                                  + "Origin: http://127.0.0.1:PORT\r\n\r\n")
                                                    << 426 << "";
}

void TestRemoteWebServer::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, logged);
    Servers s = startServers();
    QVERIFY(s.web);
    const QByteArray port = QByteArray::number(s.web->port());
    // The port is known once the server runs, so the placeholder is filled in here, in the request
    // and in the expected log text alike. QFETCH made local copies, so the table stays as it was.
    request.replace("PORT", port);
    logged.replace(QStringLiteral("PORT"), QString::fromLatin1(port));
    // Stands before the first request, because the lines of all three requests are counted
    // together at the end.
    LogCapture log;
    QSignalSpy connected(s.remote.get(), &RemoteServer::clientConnected);
    const QByteArray r = exchange(s.web->port(), request);
    // The status and its short text, nothing else: no page, no file, no
    // handshake, no frame.
    QVERIFY2(r.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), r.left(80).constData());
    // "HTTP/1.1 " is 9 bytes long, so for "HTTP/1.1 404 Not Found" the text from byte 9 to the
    // line end, 22 - 9 = 13 bytes, is "404 Not Found". The body must be exactly that and a line
    // feed.
    QCOMPARE(bodyOf(r), r.mid(9, r.indexOf("\r\n") - 9) + '\n');
    QVERIFY(!headOf(r).toLower().contains("access-control-"));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(s.remote->clientCount(), 0);
    QCOMPARE(s.web->openRequests(), 0);
    QCOMPARE(s.remote->clientTable().count(), 0);

    // Logged once with its reason, however often it comes and whatever
    // value it names the next time.
    QCOMPARE(exchange(s.web->port(), request).left(12), r.left(12));
    // Rows that contain the foreign name now send another value for the same reason; the others
    // simply send the same request a third time. The first 12 bytes, such as "HTTP/1.1 403", hold
    // the status to compare.
    QByteArray varied = request;
    varied.replace("attacker.example", "attacker2.example");
    QCOMPARE(exchange(s.web->port(), varied).left(12), r.left(12));
    const QStringList lines = log.containing(QStringLiteral("[Remote] web request refused"));
    // An empty reason demands that none of the three requests left a line; otherwise there must be
    // exactly one, with the value of the first request.
    if (logged.isEmpty())
        QCOMPARE(lines, QStringList());
    else
        QCOMPARE(lines, QStringList{QStringLiteral("[Remote] web request refused (%1): 127.0.0.1").arg(logged)});
}

void TestRemoteWebServer::refusedPeerReceivesNoByte()
{
    Servers s = startServers();
    QVERIFY(s.web);
    // Refuses each peer, loopback included, so the test's own connection plays the unwanted one.
    s.remote->setPeerFilter([](const QHostAddress &) { return false; });
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (not a local address): 127.0.0.1");
    const QByteArray port = QByteArray::number(s.web->port());
    // An empty result could also come from a failed connection; the log line announced above is
    // what shows that the server saw this peer and turned it away.
    QCOMPARE(exchange(s.web->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"), QByteArray());
    QCOMPARE(s.web->openRequests(), 0);
}

// A page of another site opens a WebSocket to the player: the browser sends
// its own Origin, and the handshake never completes.
void TestRemoteWebServer::webSocketFromAnotherSiteNeverOpens()
{
    Servers s = startServers();
    QVERIFY(s.web);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (Origin https://attacker.example): 127.0.0.1");
    QWebSocket ws;
    QByteArray frames;
    connect(&ws, &QWebSocket::textMessageReceived, this, [&frames](const QString &m) { frames += m.toUtf8(); });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(s.web->port())));
    request.setRawHeader("Origin", "https://attacker.example");
    ws.open(request);
    QTRY_COMPARE_WITH_TIMEOUT(ws.state(), QAbstractSocket::UnconnectedState, 5000);
    // Leaves time for a frame that might still arrive after the close, so the empty check below
    // means something.
    QTest::qWait(100);
    QCOMPARE(frames, QByteArray());
    QCOMPARE(s.remote->clientCount(), 0);

    // The page's own Origin is let in and greeted.
    QWebSocket own;
    QString greeting;
    // Connected before the socket opens, because the greeting may arrive while openWebSocket() is
    // still waiting and would otherwise be lost.
    connect(&own, &QWebSocket::textMessageReceived, this, [&greeting](const QString &m) { greeting = m; });
    QVERIFY(openWebSocket(own, s.web->port()));
    QTRY_VERIFY(greeting.startsWith(QStringLiteral("{\"app\":\"Ondeva Player\"")));
    QCOMPARE(s.remote->clientCount(), 1);
}

// A handshake that passes the Host and Origin rules but that the WebSocket
// layer refuses (no key): the place it held among the clients is free again.
void TestRemoteWebServer::brokenHandshakeGivesItsPlaceBack()
{
    Servers s = startServers();
    QVERIFY(s.web);
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(s.web->port());
    // Host, Origin and the upgrade fields are right; the key and version fields are left out, so
    // the request gets past the first rules and fails in the handshake.
    const QByteArray r = exchange(s.web->port(), "GET /ws HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority
                                                     + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    QVERIFY2(!r.startsWith("HTTP/1.1 101"), r.constData());
    // Polled, since the place may be given back only when the event loop handles the end of the
    // connection. The table and the client count are separate figures, and both must return to 0.
    QTRY_COMPARE(s.remote->clientTable().count(), 0);
    QCOMPARE(s.remote->clientCount(), 0);
    QWebSocket page;
    QVERIFY(openWebSocket(page, s.web->port()));
    QTRY_COMPARE(s.remote->clientCount(), 1);
}

void TestRemoteWebServer::hugeHeadAndSlowClientsDoNotHurtOthers()
{
    Servers s = startServers();
    QVERIFY(s.web);
    // Shortens the wait for a complete head to 1.5 seconds, so that the slow client is cut off
    // within the test's own limits.
    s.web->setRequestDeadline(1500);
    const quint16 port = s.web->port();
    QWebSocket page;
    QVERIFY(openWebSocket(page, port));

    // 10 MB of header without an end.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (request header too large): 127.0.0.1");
    QTcpSocket huge;
    huge.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(huge.waitForConnected(5000));
    // write() only queues the 10 MiB; they go out while the event loop runs, during the waits
    // below. The missing blank line means the head never completes, so the server has to stop on
    // size.
    huge.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(10 * 1024 * 1024, 'a'));
    // A byte every 100 ms.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (request too slow): 127.0.0.1");
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(slow.waitForConnected(5000));
    // 16 + 17 + 3 + 200 = 236 bytes, which at one per 100 ms would take 23.6 seconds. The deadline
    // falls after about 15 of them.
    const QByteArray trickle = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + QByteArray(200, 'b');
    QTimer drip;
    qsizetype sent = 0;
    connect(&drip, &QTimer::timeout, this, [&] {
        // Stops counting once the connection is cut, so the final comparison with the full length
        // shows how far the client got. A steady drip also means that a limit on silence alone
        // would not end it.
        if (sent < trickle.size() && slow.state() == QAbstractSocket::ConnectedState)
            slow.write(trickle.mid(sent++, 1));
    });
    drip.start(100);

    // Meanwhile the page and other requests are served as usual.
    const QByteArray r = get(port, "/style.css");
    QVERIFY(r.startsWith("HTTP/1.1 200 OK\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(huge.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(sent < trickle.size());  // cut off at the deadline, long before its end
    QCOMPARE(s.web->openRequests(), 0);
    QCOMPARE(page.state(), QAbstractSocket::ConnectedState);
    QString seen;
    connect(&page, &QWebSocket::textMessageReceived, this, [&seen](const QString &m) { seen = m; });
    s.remote->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")}});
    // The server adds the "type" member, and QJsonObject writes its keys sorted, which puts
    // "state" first.
    QTRY_COMPARE(seen, QStringLiteral("{\"state\":\"playing\",\"type\":\"status\"}"));
}

void TestRemoteWebServer::crowdOfOpenRequestsIsBounded()
{
    Servers s = startServers();
    QVERIFY(s.web);
    s.web->setRequestDeadline(1000);
    // One announcement each is enough: eight connections are over the limit and many more run into
    // the deadline, but a reason is logged once.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (too many open requests): 127.0.0.1");
    QTest::ignoreMessage(QtDebugMsg, "[Remote] web request refused (request too slow): 127.0.0.1");
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < RemoteWebServer::kMaxOpenRequests + 8; ++i) {
        // Sockets can be neither copied nor moved, so the vector holds pointers. It also keeps the
        // connections open until the end of the test.
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, s.web->port());
        QVERIFY(crowd.back()->waitForConnected(5000));
    }
    // The system completes a connection before the server has accepted it, so the count climbs
    // only as the event loop runs. It must stop at the limit, not at the limit plus 8.
    QTRY_COMPARE(s.web->openRequests(), RemoteWebServer::kMaxOpenRequests);
    // The deadline frees every place again, and the page loads.
    QTRY_COMPARE_WITH_TIMEOUT(s.web->openRequests(), 0, 10000);
    QVERIFY(get(s.web->port(), "/").startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestRemoteWebServer::busyPortLeavesTheRestRunning()
{
    Servers s = startServers();
    QVERIFY(s.web);
    // Asks for the very port the first endpoint holds, so listening has to fail.
    RemoteWebServer second(s.remote.get(), s.web->port());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] web listen failed: .+")));
    QVERIFY(!second.start());
    QVERIFY(!second.isListening());
    QVERIFY(second.addresses().isEmpty());
    // The TCP port and the first endpoint are untouched.
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, s.remote->tcpPort());
    QVERIFY(tcp.waitForConnected(5000));
    // A line arrives without the client having sent anything, which shows that the server still
    // serves this port and that the connection is not merely waiting to be accepted.
    QTRY_VERIFY(tcp.canReadLine());
    QVERIFY(get(s.web->port(), "/").startsWith("HTTP/1.1 200 OK\r\n"));
}

// Opening the page must cost nothing while no browser is connected.
void TestRemoteWebServer::noTimerRunsWhileIdle()
{
    Servers s = startServers();
    QVERIFY(s.web);
    // The starting level, taken before the first request, so a timer found running later was left
    // by a connection.
    QCOMPARE(activeTimers(s.remote.get()), 0);
    QVERIFY(get(s.web->port(), "/").startsWith("HTTP/1.1 200 OK\r\n"));
    {
        // The scope destroys the socket before the last checks, so no client object remains while
        // the timers are counted.
        QWebSocket page;
        QVERIFY(openWebSocket(page, s.web->port()));
        QTRY_COMPARE(s.remote->clientCount(), 1);
        page.close();
        QTRY_COMPARE(s.remote->clientCount(), 0);
    }
    QTRY_COMPARE(s.web->openRequests(), 0);
    // Polled, because finished connections may be cleaned up later from the event loop. A deadline
    // timer that outlived its request would keep this above 0.
    QTRY_COMPARE(activeTimers(s.remote.get()), 0);
}

// Supplies the core application and event loop that the sockets and timers need, without requiring
// a display.
QTEST_GUILESS_MAIN(TestRemoteWebServer)
#include "tst_remotewebserver.moc"
