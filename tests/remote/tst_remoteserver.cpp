// The remote server over real sockets on 127.0.0.1 and ::1: greeting bytes,
// replay order for late clients, status suppression, the access rule, discovery,
// the line rules and clients that misbehave. Whatever concerns a client runs
// over both transports, the TCP port and the web client's WebSocket (one text
// frame a line), as rows of the same tests.

#include "remote/RemoteServer.h"
#include "remote/RemoteWebServer.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QWebSocket>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Starts a real server with its web endpoint on free loopback ports for nearly every test,
// connects clients to it and compares the exact bytes they receive with what was sent. Client
// hides the transport: it gathers TCP data and WebSocket frames into one buffer of lines, so the
// same test body can run for both. Server and clients share one thread, so progress depends on the
// event loop being run by the QTest waits. Tests therefore wait for the greeting or for the client
// count before they act, and for a condition before they compare. Where nothing is expected to
// happen, they wait a fixed time or send a later request whose effect marks the end.
enum class Transport { Tcp, WebSocket };
// QTest columns hold their values through Qt's metatype system, so the enum is declared to it. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Transport)

namespace {

// QJsonObject keeps its keys sorted, which makes the byte order predictable: app, build, type,
// version. The closing line feed is part of the constant, so tests that compare a split line add
// it back.
const QByteArray kGreeting =
    "{\"app\":\"Ondeva Player\",\"build\":\"20260926-0916\",\"type\":\"hello\",\"version\":\"9.0.0\"}\n";

// A client that collects every byte the server sends: over TCP the stream as
// it is, over the WebSocket each frame followed by the line feed it stands for.
struct Client {
    // Both sockets exist in every Client, but this value decides which of them the methods use. It
    // is set at construction and the signal handlers below capture this, so a Client stays where
    // it was built; containers hold pointers to it.
    Transport transport;
    QTcpSocket socket;
    QWebSocket ws;
    QByteArray received;
    QByteArray unsent;  // over the WebSocket: a line without its line feed yet

    explicit Client(Transport t = Transport::Tcp) : transport(t)
    {
        // Runs while events are processed, so received grows during the waits and not in between.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        // A text message arrives without a terminator. Adding the line feed here makes the buffer
        // equal to the TCP stream, so one expected byte string serves both transports.
        QObject::connect(&ws, &QWebSocket::textMessageReceived,
                         [this](const QString &frame) { received += frame.toUtf8() + '\n'; });
    }
    // The server's port for this transport (its web endpoint for the WebSocket).
    static quint16 port(RemoteServer *server, Transport t)
    {
        if (t == Transport::Tcp)
            return server->tcpPort();
        // Found through the QObject tree, which works because startServer() makes the web endpoint
        // a child of the server. Without such a child the result is port 0.
        const RemoteWebServer *web = server->findChild<RemoteWebServer *>();
        return web ? web->port() : 0;
    }
    bool connectTo(const QHostAddress &host, RemoteServer *server)
    {
        // True means connected, within five seconds at most. The greeting may still be on its way,
        // so callers go on to wait for a line.
        if (transport == Transport::Tcp) {
            socket.connectToHost(host, port(server, transport));
            return socket.waitForConnected(5000);
        }
        // An IPv6 address needs brackets in a URL so that its colons are not taken for the port
        // separator: ::1 becomes [::1], and the authority reads [::1]:port.
        const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                 : host.toString();
        const QString authority = name + QLatin1Char(':') + QString::number(port(server, transport));
        QNetworkRequest request(QUrl(QStringLiteral("ws://") + authority + QStringLiteral("/ws")));
        // The web endpoint is given an origin that matches the Host of the same request, scheme
        // http and port included, as isOwnOrigin() demands.
        request.setRawHeader("Origin", "http://" + authority.toLatin1());
        ws.open(request);
        QElapsedTimer t;
        t.start();
        // Waits on the event loop instead of blocking, because the server answering the handshake
        // lives in this thread and would never get its turn.
        while (ws.state() != QAbstractSocket::ConnectedState && t.elapsed() < 5000) {
            QTest::qWait(5);
            // A refused handshake ends up unconnected. Leaving at once saves the rest of the five
            // seconds.
            if (ws.state() == QAbstractSocket::UnconnectedState)
                return false;
        }
        return ws.state() == QAbstractSocket::ConnectedState;
    }
    QAbstractSocket::SocketState state() const
    {
        return transport == Transport::Tcp ? socket.state() : ws.state();
    }
    void disconnectFromHost()
    {
        if (transport == Transport::Tcp)
            socket.disconnectFromHost();
        else
            ws.close();
    }
    QList<QByteArray> lines() const
    {
        // split() returns at least one part, so removing the last is valid even for an empty
        // buffer. "a\nb" gives just "a", and b stays out until its line feed has come.
        QList<QByteArray> out = received.split('\n');
        out.removeLast();  // the part after the last line feed
        return out;
    }
    bool waitForLines(int n, int timeoutMs = 5000)
    {
        // Returns as soon as n or more lines are there. Surplus lines do not make it fail, so a
        // test that needs an exact number compares the size itself.
        QElapsedTimer t;
        t.start();
        while (lines().size() < n && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        return lines().size() >= n;
    }
    // Bytes as a TCP client writes them; over the WebSocket every line goes
    // out as one frame once its line feed is there.
    void sendLine(const QByteArray &bytes)
    {
        if (transport == Transport::Tcp) {
            socket.write(bytes);
            socket.flush();
            return;
        }
        // Keeps an unfinished line across calls. Given {"cmd":"play"} without a line feed nothing
        // is sent; the next call, starting with a line feed, sends it as a frame of its own.
        unsent += bytes;
        qsizetype nl;
        // Several lines in one call become several frames, and an empty line becomes an empty
        // frame. The line feed itself is cut off and not sent.
        while ((nl = unsent.indexOf('\n')) >= 0) {
            ws.sendTextMessage(QString::fromUtf8(unsent.left(nl)));
            unsent.remove(0, nl + 1);
        }
        ws.flush();
    }
    // Bytes without a line feed: TCP's stream as it is, one frame over the
    // WebSocket.
    void sendUnterminated(const QByteArray &bytes)
    {
        if (transport == Transport::Tcp) {
            socket.write(bytes);
            socket.flush();
        } else {
            // Bypasses unsent, so the frame goes out at once although no line feed was given. The
            // callers pass ASCII, whose size in UTF-8 is the number of bytes handed in.
            ws.sendTextMessage(QString::fromUtf8(bytes));
            ws.flush();
        }
    }
};

const char *transportName(Transport t)
{
    return t == Transport::Tcp ? "tcp" : "websocket";
}

// Loops over this build the rows, so a transport added here would reach every test that takes its
// rows from it.
const Transport kTransports[] = {Transport::Tcp, Transport::WebSocket};

// A test's only column when its cases differ by transport alone.
void transportRows()
{
    QTest::addColumn<Transport>("transport");
    for (Transport t : kTransports)
        QTest::newRow(transportName(t)) << t;
}

// The server with its web endpoint as a child, both on free ports.
std::unique_ptr<RemoteServer> startServer()
{
    // Port 0 lets the system choose a free port, so tests do not collide with a running player or
    // with each other. The real numbers are asked for afterwards.
    auto server = std::make_unique<RemoteServer>(quint16(0), quint16(0));
    // Besides keeping the log quiet this is a check: QtTest fails a test whose announced message
    // never appears. It has to be announced before the call that prints it.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listening on \\d+$")));
    if (!server->start())
        return nullptr;
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] web client on port \\d+$")));
    // The parent owns the web endpoint, so destroying the returned server removes both, also on
    // the early return here.
    if (!(new RemoteWebServer(server.get(), 0, server.get()))->start())
        return nullptr;
    return server;
}

} // namespace

class TestRemoteServer : public QObject {
    Q_OBJECT
private slots:
    void greetingBytes_data();
    void greetingBytes();
    // Rows by transport alone need no body of their own. The slot still has to exist under this
    // name, since QtTest finds the rows by it.
    void lateClientGetsHelloStatusCoverInOrder_data() { transportRows(); }
    void lateClientGetsHelloStatusCoverInOrder();
    void identicalStatusSentOnce();
    void coverSkippedForSameId();
    void broadcastReachesEveryClient_data() { transportRows(); }
    void broadcastReachesEveryClient();
    void lastClientGoneOnceWhenAllLeave();
    void peerFilter_data();
    void peerFilter();
    void refusedPeerReceivesNoByte_data() { transportRows(); }
    void refusedPeerReceivesNoByte();
    void discovery_data();
    void discovery();
    void discoveryIgnoresRefusedSender();
    void clientLines_data();
    void clientLines();
    void lineLimitBoundary_data() { transportRows(); }
    void lineLimitBoundary();
    void hugeLineWithoutLineFeedIsCutOff_data() { transportRows(); }
    void hugeLineWithoutLineFeedIsCutOff();
    void manyClientsConnectingAndVanishing();
    void clientThatNeverReadsIsDropped_data() { transportRows(); }
    void clientThatNeverReadsIsDropped();
    void listenFailureOnBusyPort();
    void commandBurstIsHandledInOrderWithoutHoldingTheLoop_data() { transportRows(); }
    void commandBurstIsHandledInOrderWithoutHoldingTheLoop();
    void browserRequestRunsNothing();
    void httpFirstLinesCloseTheConnection_data();
    void httpFirstLinesCloseTheConnection();
    void clientsBeyondTheLimitAreClosed_data();
    void clientsBeyondTheLimitAreClosed();
};

void TestRemoteServer::greetingBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Transport>("transport");
    // Four rows: either address family over either transport.
    for (Transport t : kTransports) {
        QTest::addRow("ipv4 %s", transportName(t)) << QStringLiteral("127.0.0.1") << t;
        QTest::addRow("ipv6 %s", transportName(t)) << QStringLiteral("::1") << t;
    }
}

void TestRemoteServer::greetingBytes()
{
    QFETCH(QString, host);
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy connected(server.get(), &RemoteServer::clientConnected);
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress(host), server.get()));
    QVERIFY(c.waitForLines(1));
    // Compares the whole buffer rather than the first line, so a status or cover sent to a client
    // when none has been set yet would show up here.
    QCOMPARE(c.received, kGreeting);
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::lateClientGetsHelloStatusCoverInOrder()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    // Sent while nobody is connected. The server has to remember both so that it can replay them
    // to the client that joins later.
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")},
                                   {QStringLiteral("volume"), 80}});
    // The length is given because these are raw bytes, not text. They come back as Base64 in the
    // third line.
    server->sendCover(3, QByteArray("\xFF\xD8jpeg", 6));

    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(3));
    const QList<QByteArray> lines = c.lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0] + '\n', kGreeting);
    // The type key was not in the object passed in; sendStatus() adds it, and sorting puts it
    // between state and volume.
    QCOMPARE(lines[1], QByteArray("{\"state\":\"playing\",\"type\":\"status\",\"volume\":80}"));
    QCOMPARE(lines[2], QByteArray("{\"data\":\"/9hqcGVn\",\"id\":3,\"mime\":\"image/jpeg\",\"type\":\"art\"}"));
}

void TestRemoteServer::identicalStatusSentOnce()
{
    auto server = startServer();
    QVERIFY(server);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));

    const QJsonObject a{{QStringLiteral("state"), QStringLiteral("paused")}, {QStringLiteral("pos"), 12}};
    const QJsonObject b{{QStringLiteral("state"), QStringLiteral("playing")}, {QStringLiteral("pos"), 12}};
    // Five calls in the order a, a, b, b, a produce three lines, because a status is compared with
    // the one sent just before it. With the greeting that makes four.
    server->sendStatus(a);
    server->sendStatus(a);
    server->sendStatus(b);
    server->sendStatus(b);
    server->sendStatus(a);
    QVERIFY(c.waitForLines(4));
    // Gives a wrongly repeated line time to arrive. Without the pause the exact count below could
    // pass too early.
    QTest::qWait(100);
    const QList<QByteArray> lines = c.lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[1], QByteArray("{\"pos\":12,\"state\":\"paused\",\"type\":\"status\"}"));
    QCOMPARE(lines[2], QByteArray("{\"pos\":12,\"state\":\"playing\",\"type\":\"status\"}"));
    // The first status is sent again once another has come between, so suppression does not cover
    // everything ever sent.
    QCOMPARE(lines[3], lines[1]);
}

void TestRemoteServer::coverSkippedForSameId()
{
    auto server = startServer();
    QVERIFY(server);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    server->sendCover(1, QByteArray("a"));
    // The bytes differ but the id is the same, so this call sends nothing. A caller with a new
    // picture has to give it a new id.
    server->sendCover(1, QByteArray("b"));
    // Id 0 with no bytes is still sent, as an art line with empty data, and is then suppressed
    // like any other repeated id.
    server->sendCover(0, QByteArray());
    server->sendCover(0, QByteArray());
    QVERIFY(c.waitForLines(3));
    QTest::qWait(100);
    const QList<QByteArray> lines = c.lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QByteArray("{\"data\":\"YQ==\",\"id\":1,\"mime\":\"image/jpeg\",\"type\":\"art\"}"));
    QCOMPARE(lines[2], QByteArray("{\"data\":\"\",\"id\":0,\"mime\":\"image/jpeg\",\"type\":\"art\"}"));
}

void TestRemoteServer::broadcastReachesEveryClient()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    // A TCP client and one of the row's transport see the same bytes.
    Client a, b(transport);
    QVERIFY(a.connectTo(QHostAddress::LocalHost, server.get()));
    // The second client comes in over IPv6, so the broadcast also crosses address families.
    QVERIFY(b.connectTo(QHostAddress::LocalHostIPv6, server.get()));
    QVERIFY(a.waitForLines(1));
    QVERIFY(b.waitForLines(1));
    // Connected on the client's side does not mean counted on the server's. Sending before both
    // are counted could miss one.
    QTRY_COMPARE(server->clientCount(), 2);
    // Non-ASCII text travels as UTF-8, not as escapes; nested keys are sorted too.
    server->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("tracks")},
                             {QStringLiteral("items"), QJsonArray{QStringLiteral("曲 1.flac"),
                                                                  QJsonObject{{QStringLiteral("z"), 1},
                                                                              {QStringLiteral("a"), true}}}}});
    QVERIFY(a.waitForLines(2));
    QVERIFY(b.waitForLines(2));
    // The inner object was built with z before a and comes out as a, z, while the array keeps the
    // order of its items.
    const QByteArray expected = QStringLiteral("{\"items\":[\"曲 1.flac\",{\"a\":true,\"z\":1}],\"type\":\"tracks\"}").toUtf8();
    QCOMPARE(a.lines()[1], expected);
    QCOMPARE(b.lines()[1], expected);
}

// The status timer's owner stops it on this: said once, when the last
// client has gone, not when one of several leaves.
void TestRemoteServer::lastClientGoneOnceWhenAllLeave()
{
    auto server = startServer();
    QVERIFY(server);
    // Must exist before the first client leaves, since a spy records only what is emitted after it
    // was made.
    QSignalSpy gone(server.get(), &RemoteServer::lastClientGone);
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>(Transport::WebSocket);
    QVERIFY(a->connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(b->connectTo(QHostAddress::LocalHost, server.get()));
    QTRY_COMPARE(server->clientCount(), 2);
    a->disconnectFromHost();
    // Waiting for the count to fall first proves that the server has noticed the departure. Only
    // then does the zero below mean that no signal was given for it.
    QTRY_COMPARE(server->clientCount(), 1);
    QCOMPARE(gone.size(), 0);
    b->disconnectFromHost();
    QTRY_COMPARE(server->clientCount(), 0);
    QTRY_COMPARE(gone.size(), 1);
    // A new client after that starts the count again.
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QTRY_COMPARE(server->clientCount(), 1);
    c.socket.disconnectFromHost();
    // The spy keeps its earlier entry, so the second time the server becomes empty brings the
    // total to 2.
    QTRY_COMPARE(gone.size(), 2);
}

void TestRemoteServer::peerFilter_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback-range") << "127.255.0.9" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
    // The prefix of 12 bits fixes the upper four bits of the second number, so it runs from 16 to
    // 31. These rows test both ends and the first address outside on either side.
    QTest::newRow("172.16/12 low") << "172.16.0.0" << true;
    QTest::newRow("172.16/12 high") << "172.31.255.255" << true;
    QTest::newRow("above 172.16/12") << "172.32.0.1" << false;
    QTest::newRow("below 172.16/12") << "172.15.255.255" << false;
    QTest::newRow("192.168/16") << "192.168.1.20" << true;
    QTest::newRow("192.169") << "192.169.0.1" << false;
    QTest::newRow("link-local v4") << "169.254.10.1" << true;
    QTest::newRow("public v4") << "8.8.8.8" << false;
    QTest::newRow("unspecified v4") << "0.0.0.0" << false;
    QTest::newRow("broadcast") << "255.255.255.255" << false;
    QTest::newRow("v6 loopback") << "::1" << true;
    QTest::newRow("v6 unspecified") << "::" << false;
    QTest::newRow("fe80::1") << "fe80::1" << true;
    // fe80::/10 fixes ten bits and so reaches up to febf; fec0 is the first block beyond it.
    QTest::newRow("febf edge") << "febf::1" << true;
    QTest::newRow("fec0 outside") << "fec0::1" << false;
    QTest::newRow("fc00::1") << "fc00::1" << true;
    QTest::newRow("fd ula") << "fd12:3456::1" << true;
    QTest::newRow("documentation") << "2001:db8::1" << false;
    // IPv4 peers can appear in this mapped form on a socket that serves both families. The rule
    // has to judge the IPv4 address inside, with the same result as for the plain one.
    QTest::newRow("mapped private") << "::ffff:192.168.1.20" << true;
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("mapped public") << "::ffff:8.8.8.8" << false;
    QTest::newRow("mapped 172.32") << "::ffff:172.32.0.1" << false;
    // An empty string gives a null QHostAddress, which is refused, so an unknown peer address does
    // not pass.
    QTest::newRow("empty") << "" << false;
}

void TestRemoteServer::peerFilter()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(RemoteServer::isAllowedPeer(QHostAddress(address)), allowed);
}

void TestRemoteServer::refusedPeerReceivesNoByte()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    // Loopback stands in for a public peer: the rule refuses it, on both ports.
    server->setPeerFilter([](const QHostAddress &) { return false; });
    QSignalSpy connected(server.get(), &RemoteServer::clientConnected);
    QTest::ignoreMessage(QtDebugMsg, transport == Transport::Tcp
                                         ? "[Remote] rejected: 127.0.0.1"
                                         : "[Remote] web request refused (not a local address): 127.0.0.1");
    // A plain socket either way: not even an HTTP answer may come back.
    Client c;
    // Made before connecting, because the server may close the connection as soon as it has
    // accepted it.
    QSignalSpy gone(&c.socket, &QTcpSocket::disconnected);
    c.socket.connectToHost(QHostAddress::LocalHost, Client::port(server.get(), transport));
    // The web endpoint gets a request to react to, so the silence checked below is not merely that
    // of a server still waiting for input.
    if (transport == Transport::WebSocket && c.socket.waitForConnected(5000))
        c.socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n\r\n");
    // Either sign is enough: disconnected is emitted for a connection that was established, while
    // a failed attempt leaves just the state.
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() == 1 || c.socket.state() == QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(c.received, QByteArray());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server->clientCount(), 0);
}

void TestRemoteServer::discovery_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // A request counts when its bytes begin with the exact keyword. Case matters, nothing may come
    // before it, and whatever follows is ignored, even 4000 more bytes.
    QTest::addColumn<bool>("answered");
    QTest::newRow("exact") << QByteArray("ONDEVA_DISCOVER") << true;
    QTest::newRow("with more bytes") << QByteArray("ONDEVA_DISCOVER v2 please") << true;
    QTest::newRow("lower case") << QByteArray("ondeva_discover") << false;
    QTest::newRow("mixed case") << QByteArray("Ondeva_Discover") << false;
    QTest::newRow("truncated") << QByteArray("ONDEVA_DISCOVE") << false;
    QTest::newRow("leading byte") << QByteArray(" ONDEVA_DISCOVER") << false;
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << false;
    QTest::newRow("long") << QByteArray("ONDEVA_DISCOVER") + QByteArray(4000, 'x') << true;
}

void TestRemoteServer::discovery()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, answered);
    auto server = startServer();
    QVERIFY(server);
    QVERIFY(server->discoveryPort() != 0);

    QUdpSocket asker;
    // Binding gives the asker a port of its own on loopback, to which the replies come back.
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(asker.writeDatagram(datagram, QHostAddress::LocalHost, server->discoveryPort()), qint64(datagram.size()));
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    // Reads one datagram and shrinks the buffer to the bytes it held, so the comparisons see no
    // padding. The sender's port is stored only when asked for.
    const auto readReply = [&asker](quint16 *fromPort = nullptr) {
        QByteArray reply(1024, '\0');
        reply.resize(asker.readDatagram(reply.data(), reply.size(), nullptr, fromPort));
        return reply;
    };
    if (answered) {
        QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
        quint16 fromPort = 0;
        QCOMPARE(readReply(&fromPort), "ONDEVA_HERE " + QByteArray::number(server->tcpPort()) + ' ' + host);
        // The answer has to come from the port that was asked, or a client that filters by sender
        // would drop it.
        QCOMPARE(fromPort, server->discoveryPort());
        // Then, in a datagram of its own, the web client's port.
        QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
        QCOMPARE(readReply(), "ONDEVA_WEB " + QByteArray::number(Client::port(server.get(), Transport::WebSocket)) + ' ' + host);
    } else {
        // A valid request sent afterwards is answered; the first one was not.
        QVERIFY(asker.writeDatagram("ONDEVA_DISCOVER", QHostAddress::LocalHost, server->discoveryPort()) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
        QTest::qWait(50);
        QVERIFY(readReply().startsWith("ONDEVA_HERE "));
        QVERIFY(readReply().startsWith("ONDEVA_WEB "));
        // One request yields two datagrams. Had the first been answered too, something would still
        // be pending after these two reads.
        QVERIFY(!asker.hasPendingDatagrams());
    }
}

void TestRemoteServer::discoveryIgnoresRefusedSender()
{
    auto server = startServer();
    QVERIFY(server);
    server->setPeerFilter([](const QHostAddress &) { return false; });
    QUdpSocket asker;
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    QVERIFY(asker.writeDatagram("ONDEVA_DISCOVER", QHostAddress::LocalHost, server->discoveryPort()) > 0);
    // With this filter no later request would be answered either, so there is no marker to send
    // and a fixed wait has to do.
    QTest::qWait(200);
    QVERIFY(!asker.hasPendingDatagrams());
}

void TestRemoteServer::clientLines_data()
{
    QTest::addColumn<Transport>("transport");
    // Raw bytes as a TCP client would write them, line feeds included. Over the WebSocket
    // sendLine() turns them into frames.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("cmd");  // empty: no signal
    const struct {
        const char *name;
        QByteArray line;
        QString cmd;
    } rows[] = {
        {"plain", QByteArray("{\"cmd\":\"play\"}\n"), "play"},
        {"with args", QByteArray("{\"value\":2.9,\"cmd\":\"playIndex\"}\n"), "playIndex"},
        {"padded crlf", QByteArray("  \t{\"cmd\":\"stop\"}  \r\n"), "stop"},
        {"empty lines first", QByteArray("\n\r\n   \n{\"cmd\":\"next\"}\n"), "next"},
        {"utf8", QStringLiteral("{\"cmd\":\"曲\"}\n").toUtf8(), QStringLiteral("曲")},
        {"array", QByteArray("[{\"cmd\":\"play\"}]\n"), QString()},
        {"not json", QByteArray("play\n"), QString()},
        {"truncated json", QByteArray("{\"cmd\":\"play\"\n"), QString()},
        {"no cmd", QByteArray("{\"value\":1}\n"), QString()},
        {"empty cmd", QByteArray("{\"cmd\":\"\"}\n"), QString()},
        {"number cmd", QByteArray("{\"cmd\":7}\n"), QString()},
        {"null cmd", QByteArray("{\"cmd\":null}\n"), QString()},
        {"object cmd", QByteArray("{\"cmd\":{\"x\":1}}\n"), QString()},
        {"string", QByteArray("\"play\"\n"), QString()},
        {"number", QByteArray("1e999\n"), QString()},
        {"NaN", QByteArray("{\"cmd\":\"volume\",\"value\":NaN}\n"), QString()},
        // Completed by the line feed that precedes the sentinel.
        {"line feed comes later", QByteArray("{\"cmd\":\"play\"}"), "play"},
    };
    // Crosses 17 inputs with both transports, giving 34 rows whose names end in the transport.
    for (Transport t : kTransports) {
        for (const auto &row : rows)
            QTest::addRow("%s %s", row.name, transportName(t)) << t << row.line << row.cmd;
    }
}

void TestRemoteServer::clientLines()
{
    QFETCH(Transport, transport);
    QFETCH(QByteArray, line);
    QFETCH(QString, cmd);
    auto server = startServer();
    QVERIFY(server);
    // Created before connecting so that no command can slip past it.
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    c.sendLine(line);
    // A sentinel after the line: once it has arrived the line has been handled.
    c.sendLine("\n{\"cmd\":\"sentinel\"}\n");
    // Checks for an empty spy first because last() needs at least one entry.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toString() == QLatin1String("sentinel"), 5000);
    if (cmd.isEmpty()) {
        // The sentinel alone: the line was dropped without a signal.
        QCOMPARE(spy.count(), 1);
    } else {
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), cmd);
        // The second argument carries the whole parsed object, so a receiver can read further
        // values beside the command name.
        const QJsonObject object = spy.at(0).at(1).toJsonObject();
        QCOMPARE(object.value(QStringLiteral("cmd")).toString(), cmd);
    }
    // A line that cannot be used is skipped and does not cost the client its connection.
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::lineLimitBoundary()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    // Exactly the limit without a line feed (over the WebSocket: a frame of
    // that size) is still tolerated...
    c.sendUnterminated(QByteArray(int(RemoteServer::kMaxPendingLine), 'x'));
    // A closing would come a little later than the write, so the server gets time to do it before
    // the count is checked.
    QTest::qWait(200);
    QCOMPARE(server->clientCount(), 1);
    // Over TCP the first line feed ends the long run of x, which is then dropped as no valid
    // command; over the WebSocket it is an empty frame. Either way the next line must work.
    c.sendLine("\n{\"cmd\":\"after\"}\n");
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("after"));

    // ...one byte more is not.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] line too long, closing 127.0.0.1");
    Client d(transport);
    QVERIFY(d.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(d.waitForLines(1));
    d.sendUnterminated(QByteArray(int(RemoteServer::kMaxPendingLine) + 1, 'y'));
    QTRY_COMPARE_WITH_TIMEOUT(d.state(), QAbstractSocket::UnconnectedState, 5000);
    // Back to one, not zero: the client that kept to the limit is still connected while the other
    // has been closed.
    QTRY_COMPARE(server->clientCount(), 1);
}

void TestRemoteServer::hugeLineWithoutLineFeedIsCutOff()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] line too long, closing 127.0.0.1");
    Client flood(transport);
    QVERIFY(flood.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(flood.waitForLines(1));
    // 10 MiB, or 10,485,760 bytes, in one go. The server must cut this off while it is arriving;
    // opening braces also make sure that no complete JSON value is ever there.
    flood.sendUnterminated(QByteArray(10 * 1024 * 1024, '{'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE(server->clientCount(), 0);
    QCOMPARE(spy.count(), 0);

    // A well-behaved client afterwards is served as usual.
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    c.sendLine("{\"cmd\":\"play\"}\n");
    QTRY_COMPARE(spy.count(), 1);
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")}});
    QVERIFY(c.waitForLines(2));
    QCOMPARE(c.lines()[1], QByteArray("{\"state\":\"playing\",\"type\":\"status\"}"));
}

void TestRemoteServer::manyClientsConnectingAndVanishing()
{
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        // Mostly without waiting for the connection, so sockets may be left at various stages. Odd
        // numbers use IPv6, even ones IPv4.
        s->connectToHost(i % 2 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, server->tcpPort());
        if (i % 3 == 0) {
            // Some say something half-finished or broken before leaving.
            s->waitForConnected(5000);
            // Odd numbers send an unfinished object. Even ones send a complete line that is no
            // command, then one without its line feed. Neither may raise a signal, which the empty
            // spy confirms later.
            s->write(i % 2 ? "{\"cmd\":" : "[1,2,3]\n{\"cmd\":\"x\"");
            s->flush();
        }
        sockets.push_back(std::move(s));
        // A short turn of the event loop after every tenth socket lets the server accept some
        // while others are still to come.
        if (i % 10 == 9)
            QTest::qWait(1);
    }
    for (int i = 0; i < 200; ++i) {
        // Two ways to leave: abort() drops the connection at once, disconnectFromHost() sends
        // pending data first. The server has to clear away both kinds.
        if (i % 2)
            sockets[size_t(i)]->abort();
        else
            sockets[size_t(i)]->disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 20000);
    sockets.clear();
    QCOMPARE(spy.count(), 0);

    // A fresh client shows that nothing is left over: it gets the plain greeting, then a live
    // status, and is the only one counted.
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    QCOMPARE(c.received, kGreeting);
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("stopped")}});
    QVERIFY(c.waitForLines(2));
    QCOMPARE(c.lines()[1], QByteArray("{\"state\":\"stopped\",\"type\":\"status\"}"));
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::clientThatNeverReadsIsDropped()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);

    // A plain socket with a small receive window that is never read (over
    // the WebSocket it sends its handshake first and reads no answer).
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(raw >= 0);
    // Set before connecting, so that the small buffer already limits the window offered to the
    // server and its data backs up sooner.
    const int small = 4096;
    ::setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    const quint16 port = Client::port(server.get(), transport);
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocks, yet works in the server's own thread: the kernel completes the connection from
    // the listen queue before the server accepts it.
    QCOMPARE(::connect(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    if (transport == Transport::WebSocket) {
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(port);
        const QByteArray handshake = "GET /ws HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority
                                   + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that
        // would end the test program.
        QCOMPARE(::send(raw, handshake.constData(), size_t(handshake.size()), MSG_NOSIGNAL), ssize_t(handshake.size()));
    }
    QTRY_COMPARE(server->clientCount(), 1);

    Client good(transport);
    QVERIFY(good.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(good.waitForLines(1));
    // Both have to be counted before the loop, which runs for as long as the count is 2.
    QTRY_COMPARE(server->clientCount(), 2);

    QTest::ignoreMessage(QtDebugMsg, "[Remote] client not reading, closing 127.0.0.1");
    const QString blob(256 * 1024, QLatin1Char('b'));
    // Starts at the size of the greeting, since the total received is compared and not just what
    // the rounds add.
    qint64 expected = good.received.size();
    int rounds = 0;
    // Bounded: far more than the kernel buffers plus the backlog limit.
    while (server->clientCount() == 2 && rounds < 400) {
        // Encoded once more here only to learn its size; send() takes the object. The size
        // includes the line feed, as received does on both transports.
        const QByteArray line = RemoteServer::encodeLine(QJsonObject{{QStringLiteral("blob"), blob},
                                                                     {QStringLiteral("n"), rounds}});
        server->send(QJsonObject{{QStringLiteral("blob"), blob}, {QStringLiteral("n"), rounds}});
        expected += line.size();
        ++rounds;
        // Let the reading client keep up, so only the other one falls behind.
        QTRY_COMPARE_WITH_TIMEOUT(qint64(good.received.size()), expected, 10000);
    }
    ::close(raw);
    // No events have run since the descriptor was closed, so this count shows that the server
    // dropped the client itself. Had the loop ended at 400 rounds instead, it would still be 2.
    QCOMPARE(server->clientCount(), 1);
    QCOMPARE(good.state(), QAbstractSocket::ConnectedState);
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("paused")}});
    QTRY_VERIFY(good.received.endsWith("{\"state\":\"paused\",\"type\":\"status\"}\n"));
}

void TestRemoteServer::listenFailureOnBusyPort()
{
    auto first = startServer();
    QVERIFY(first);
    // Asks for the TCP port that the first server holds, so start() must fail there; first has to
    // stay alive until the end.
    RemoteServer second(first->tcpPort(), 0);
    // A pattern, because the reason after the colon is the system's wording and can differ.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listen failed: .+")));
    QVERIFY(!second.start());
    QVERIFY(!second.isListening());
    QCOMPARE(second.clientCount(), 0);
    second.send(QJsonObject{{QStringLiteral("x"), 1}});  // harmless without clients
}

void TestRemoteServer::commandBurstIsHandledInOrderWithoutHoldingTheLoop()
{
    QFETCH(Transport, transport);
    auto server = startServer();
    QVERIFY(server);
    QList<int> order;
    int ticks = 0;
    // Together with order this records, for each command, how often the event loop had come round
    // before it.
    QList<int> ticksAt;  // ticks seen at each command
    connect(server.get(), &RemoteServer::commandReceived, this, [&](const QString &, const QJsonObject &o) {
        order << o.value(QStringLiteral("n")).toInt();
        ticksAt << ticks;
    });
    QTimer ticker;
    // An interval of 0 fires once per pass of the event loop, so ticks counts the turns that other
    // work could have had.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    // More than the socket layers read ahead at once, so that the reading
    // is held back while the lines wait.
    QByteArray burst;
    // The lines carry their own number, 0 to 9999, and come to 208,890 bytes in total, or 10,000
    // frames over the WebSocket.
    for (int i = 0; i < 10000; ++i)
        burst += "{\"cmd\":\"x\",\"n\":" + QByteArray::number(i) + "}\n";
    ticker.start();
    c.sendLine(burst);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 10000, 30000);
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(order[i], i);
    // If everything were handled inside one call, the ticker could not run in between and both
    // values would be equal. A larger last value proves that the loop got its turn during the
    // burst.
    QVERIFY(ticksAt.last() > ticksAt.first());
    QCOMPARE(server->clientCount(), 1);
}

// What a browser sends when a web page runs
//   fetch("http://127.0.0.1:50505/", {method: "POST", mode: "no-cors",
//         body: "\n{\"cmd\":\"volume\",\"value\":100}\n"})
// (the request line and headers as Chromium writes them, then the body).
void TestRemoteServer::browserRequestRunsNothing()
{
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy commands(server.get(), &RemoteServer::commandReceived);
    QSignalSpy gone(server.get(), &RemoteServer::clientGone);
    // The leading line feed puts the command on a line of its own, so a server that merely skipped
    // the HTTP lines as junk would carry it out.
    const QByteArray body = "\n{\"cmd\":\"volume\",\"value\":100}\n";
    const QByteArray request = "POST / HTTP/1.1\r\n"
                               "Host: 127.0.0.1:" + QByteArray::number(server->tcpPort()) + "\r\n"
                               "Connection: keep-alive\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                               "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                               "Content-Type: text/plain;charset=UTF-8\r\n"
                               "Accept: */*\r\n"
                               "Origin: https://attacker.example\r\n"
                               "Sec-Fetch-Mode: no-cors\r\n"
                               "Referer: https://attacker.example/\r\n"
                               "\r\n" + body;
    // Announced once for three attempts, which fits a server that logs just the first of them.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] HTTP request refused, closing 127.0.0.1");
    for (int attempt = 0; attempt < 3; ++attempt) {  // logged for the first only
        Client page;
        QVERIFY(page.connectTo(QHostAddress::LocalHost, server.get()));
        QVERIFY(page.waitForLines(1));
        page.sendLine(request);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket.state(), QAbstractSocket::UnconnectedState, 5000);
        // The greeting goes out before anything is read, so the page's connection does get that.
        // Nothing follows it, not even an HTTP error.
        QCOMPARE(page.received, kGreeting);
    }
    QCOMPARE(gone.count(), 3);

    // A client of the protocol sending the same body is served.
    Client app;
    QVERIFY(app.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(app.waitForLines(1));
    app.sendLine(body);
    // The spy has been listening since before the three attempts, so a total of 1 also proves that
    // none of them ran the command.
    QTRY_COMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).toString(), QStringLiteral("volume"));
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::httpFirstLinesCloseTheConnection_data()
{
    QTest::addColumn<Transport>("transport");
    // The rows show what is enough to be taken for HTTP: a request line with or without version,
    // or a single header line. Blank lines or junk ahead of it do not hide it.
    QTest::addColumn<QByteArray>("start");  // sent before a command line
    const struct {
        const char *name;
        QByteArray start;
    } rows[] = {
        {"GET", QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
        {"OPTIONS preflight", QByteArray("OPTIONS * HTTP/1.1\r\n")},
        {"HTTP/0.9 form", QByteArray("GET /\r\n")},
        {"absolute form", QByteArray("POST http://127.0.0.1/ HTTP/1.0\r\n")},
        {"after blank lines", QByteArray("\r\n\r\nPUT /x HTTP/1.1\r\n")},
        {"header alone", QByteArray("Content-Type: text/plain\r\n")},
        {"junk, then a header", QByteArray("hello\nX-Forwarded-For: 10.0.0.1\n")},
    };
    for (Transport t : kTransports) {
        for (const auto &row : rows)
            QTest::addRow("%s %s", row.name, transportName(t)) << t << row.start;
    }
}

void TestRemoteServer::httpFirstLinesCloseTheConnection()
{
    QFETCH(Transport, transport);
    QFETCH(QByteArray, start);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy commands(server.get(), &RemoteServer::commandReceived);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] HTTP request refused, closing 127.0.0.1");
    Client c(transport);
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server.get()));
    QVERIFY(c.waitForLines(1));
    // All in one write: the command is already buffered when the first line is judged.
    c.sendLine(start + "{\"cmd\":\"play\"}\n");
    QTRY_COMPARE_WITH_TIMEOUT(c.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(server->clientCount(), 0);
    // Checked after the connection has gone, when no further line can arrive from this client.
    QCOMPARE(commands.count(), 0);
}

void TestRemoteServer::clientsBeyondTheLimitAreClosed_data()
{
    QTest::addColumn<Transport>("admitted");  // every other one over TCP when "mixed"
    QTest::addColumn<bool>("mixed");
    QTest::addColumn<Transport>("extra");
    // With mixed set, the places are filled from both transports in turn. The last two rows then
    // try one more client of each kind, so separate limits per transport would be noticed.
    QTest::newRow("tcp") << Transport::Tcp << false << Transport::Tcp;
    QTest::newRow("websocket") << Transport::WebSocket << false << Transport::WebSocket;
    QTest::newRow("mixed, websocket last") << Transport::WebSocket << true << Transport::WebSocket;
    QTest::newRow("mixed, tcp last") << Transport::WebSocket << true << Transport::Tcp;
}

// The limit counts the clients of both transports together.
void TestRemoteServer::clientsBeyondTheLimitAreClosed()
{
    QFETCH(Transport, admitted);
    QFETCH(bool, mixed);
    QFETCH(Transport, extra);
    auto server = startServer();
    QVERIFY(server);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < RemoteClientTable::kMaxClients; ++i) {
        // The condition groups as (mixed and odd number), so without mixed each client uses the
        // admitted transport.
        clients.push_back(std::make_unique<Client>(mixed && i % 2 ? Transport::Tcp : admitted));
        QVERIFY(clients.back()->connectTo(QHostAddress::LocalHost, server.get()));
        // The greeting shows that this client was really taken in, before the next one is opened.
        QVERIFY(clients.back()->waitForLines(1));
    }
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);

    QTest::ignoreMessage(QtDebugMsg, "[Remote] too many clients, closing 127.0.0.1");
    // The result of connecting is ignored on purpose: it is true over TCP, where the connection
    // exists for a moment, and false over the WebSocket.
    Client refused(extra);
    // Over TCP the connection is taken and closed; the WebSocket handshake is
    // answered 503 and never completes.
    refused.connectTo(QHostAddress::LocalHost, server.get());
    QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, 5000);
    // Not even the greeting is sent, so a refused client can tell that it was never admitted.
    QCOMPARE(refused.received, QByteArray());
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);

    // Everyone admitted is still served.
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")}});
    // Two lines each, the greeting and this status; the refused attempt has cost nobody their
    // place.
    for (const auto &c : clients)
        QVERIFY(c->waitForLines(2));

    // A place set free is taken by the next client.
    clients.front()->disconnectFromHost();
    // The server has to notice the departure first. Connecting sooner would meet a full table and
    // be refused.
    QTRY_COMPARE(server->clientCount(), RemoteClientTable::kMaxClients - 1);
    Client next(extra);
    QVERIFY(next.connectTo(QHostAddress::LocalHost, server.get()));
    // This client joined after the status was sent, so its second line is the replayed one.
    QVERIFY(next.waitForLines(2));
    QCOMPARE(next.lines()[0] + '\n', kGreeting);
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);
}

// Creates a QCoreApplication, which gives the sockets and timers their event loop without needing
// a display.
QTEST_GUILESS_MAIN(TestRemoteServer)
#include "tst_remoteserver.moc"
