// The remote server over real sockets on 127.0.0.1 and ::1: greeting bytes,
// replay order for late clients, status suppression, the access rule, discovery,
// the line rules and clients that misbehave.

#include "remote/RemoteServer.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a server on ports chosen by the system and talks to it over loopback from the same thread.
// Server and clients therefore advance together while the event loop runs, which is why the tests
// wait with qWait or the QTRY macros before comparing. startServer supplies a fresh server, and
// Client gathers all received bytes so that whole lines can be compared in order. Refused
// connections are checked through an expected log message, the closed socket and the client count.
// Log messages have to be announced before the action that causes them.
const QByteArray kGreeting =
    "{\"app\":\"Ondeva Player\",\"build\":\"20260926-0916\",\"type\":\"hello\",\"version\":\"9.0.0\"}\n";

// A client that collects every byte the server sends.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    // The lambda holds the address of this object, so a Client must stay where it was created.
    // Tests that keep several in a container therefore hold them through unique_ptr.
    Client() { QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); }); }
    // Success means that the TCP connection stands, which can be before the server object has
    // accepted it. Tests that need the server's view wait for the greeting or for clientCount.
    bool connectTo(const QHostAddress &host, quint16 port)
    {
        socket.connectToHost(host, port);
        return socket.waitForConnected(5000);
    }
    // Splitting "a\nb" gives "a" and "b", and the unfinished "b" is dropped. For "a\n" the last
    // piece is empty and is dropped likewise, so just complete lines are returned, without their
    // line feeds.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> out = received.split('\n');
        out.removeLast();  // the part after the last line feed
        return out;
    }
    // Returns as soon as at least n lines are there, so it cannot show that no more will come.
    // Tests that need an exact number wait a little longer and then compare the size.
    bool waitForLines(int n, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // qWait runs the event loop, which also lets the server do its work; a plain sleep would
        // stall both ends.
        while (lines().size() < n && t.elapsed() < timeoutMs)
            QTest::qWait(5);
        return lines().size() >= n;
    }
    // Adds no line feed; the caller supplies it, or leaves it out on purpose. The flush hands the
    // bytes to the system without waiting for the event loop.
    void sendLine(const QByteArray &line)
    {
        socket.write(line);
        socket.flush();
    }
};

// Returns null when the server cannot listen, so callers check the pointer before using it.
std::unique_ptr<RemoteServer> startServer()
{
    // Port 0 lets the system pick free ports, so tests do not collide with a running player or
    // with each other. The real numbers come from tcpPort and discoveryPort.
    auto server = std::make_unique<RemoteServer>(quint16(0), quint16(0));
    // Has to come before start, which writes the message. Qt Test also fails a test in which an
    // announced message does not appear.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listening on \\d+$")));
    if (!server->start())
        return nullptr;
    return server;
}

} // namespace

// Has no data members, so the slots share no server or client and can be run singly.
class TestRemoteServer : public QObject {
    Q_OBJECT
private slots:
    void greetingBytes_data();
    void greetingBytes();
    void lateClientGetsHelloStatusCoverInOrder();
    void identicalStatusSentOnce();
    void coverSkippedForSameId();
    void broadcastReachesEveryClient();
    void lastClientGoneOnceWhenAllLeave();
    void peerFilter_data();
    void peerFilter();
    void refusedPeerReceivesNoByte();
    void discovery_data();
    void discovery();
    void discoveryIgnoresRefusedSender();
    void clientLines_data();
    void clientLines();
    void lineLimitBoundary();
    void hugeLineWithoutLineFeedIsCutOff();
    void manyClientsConnectingAndVanishing();
    void clientThatNeverReadsIsDropped();
    void listenFailureOnBusyPort();
    void commandBurstIsHandledInOrderWithoutHoldingTheLoop();
    void browserRequestRunsNothing();
    void httpFirstLinesCloseTheConnection_data();
    void httpFirstLinesCloseTheConnection();
    void clientsBeyondTheLimitAreClosed();
};

void TestRemoteServer::greetingBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("ipv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("ipv6") << QStringLiteral("::1");
}

void TestRemoteServer::greetingBytes()
{
    QFETCH(QString, host);
    auto server = startServer();
    QVERIFY(server);
    // Set up before the client connects, or the signal could be missed.
    QSignalSpy connected(server.get(), &RemoteServer::clientConnected);
    Client c;
    QVERIFY(c.connectTo(QHostAddress(host), server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    // Compares everything received, not just the first line: without a status or cover to replay,
    // the greeting is all a new client gets.
    QCOMPARE(c.received, kGreeting);
    QTRY_COMPARE(connected.count(), 1);
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::lateClientGetsHelloStatusCoverInOrder()
{
    auto server = startServer();
    QVERIFY(server);
    // Nobody is connected yet. The server has to keep the latest status and cover for clients that
    // come later.
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")},
                                   {QStringLiteral("volume"), 80}});
    // The length is given explicitly: two bytes of a JPEG start plus the four letters, six in all.
    // In Base64 they become /9hqcGVn, as the third line expects.
    server->sendCover(3, QByteArray("\xFF\xD8jpeg", 6));

    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(3));
    const QList<QByteArray> lines = c.lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0] + '\n', kGreeting);
    // The type key is added by sendStatus, and the keys come out sorted: state, type, volume.
    QCOMPARE(lines[1], QByteArray("{\"state\":\"playing\",\"type\":\"status\",\"volume\":80}"));
    QCOMPARE(lines[2], QByteArray("{\"data\":\"/9hqcGVn\",\"id\":3,\"mime\":\"image/jpeg\",\"type\":\"art\"}"));
}

void TestRemoteServer::identicalStatusSentOnce()
{
    auto server = startServer();
    QVERIFY(server);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));

    const QJsonObject a{{QStringLiteral("state"), QStringLiteral("paused")}, {QStringLiteral("pos"), 12}};
    const QJsonObject b{{QStringLiteral("state"), QStringLiteral("playing")}, {QStringLiteral("pos"), 12}};
    // The calls a, a, b, b, a must produce a, b, a. A status is compared with the one sent last,
    // not with all earlier ones, so the final a goes out again.
    server->sendStatus(a);
    server->sendStatus(a);
    server->sendStatus(b);
    server->sendStatus(b);
    server->sendStatus(a);
    QVERIFY(c.waitForLines(4));
    // Gives a surplus line time to arrive before the number of lines is compared.
    QTest::qWait(100);
    const QList<QByteArray> lines = c.lines();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[1], QByteArray("{\"pos\":12,\"state\":\"paused\",\"type\":\"status\"}"));
    QCOMPARE(lines[2], QByteArray("{\"pos\":12,\"state\":\"playing\",\"type\":\"status\"}"));
    QCOMPARE(lines[3], lines[1]);
}

void TestRemoteServer::coverSkippedForSameId()
{
    auto server = startServer();
    QVERIFY(server);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    // The id alone decides. The second call brings other bytes under id 1 and is still skipped, so
    // the line that arrives holds YQ==, the Base64 form of "a".
    server->sendCover(1, QByteArray("a"));
    server->sendCover(1, QByteArray("b"));
    // Id 0 with no data is sent like any other change, which lets clients clear the picture, and
    // its repetition is skipped as well.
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
    auto server = startServer();
    QVERIFY(server);
    // One client uses IPv4 and the other IPv6, so both must be served through the same port.
    Client a, b;
    QVERIFY(a.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(b.connectTo(QHostAddress::LocalHostIPv6, server->tcpPort()));
    QVERIFY(a.waitForLines(1));
    QVERIFY(b.waitForLines(1));
    QTRY_COMPARE(server->clientCount(), 2);
    // Non-ASCII text travels as UTF-8, not as escapes; nested keys are sorted too.
    server->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("tracks")},
                             {QStringLiteral("items"), QJsonArray{QStringLiteral("曲 1.flac"),
                                                                  QJsonObject{{QStringLiteral("z"), 1},
                                                                              {QStringLiteral("a"), true}}}}});
    QVERIFY(a.waitForLines(2));
    QVERIFY(b.waitForLines(2));
    // The order of the array is kept while the keys inside its object are sorted, so "a" moves
    // ahead of "z".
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
    // Must exist before the clients leave so that no signal is lost.
    QSignalSpy gone(server.get(), &RemoteServer::lastClientGone);
    auto a = std::make_unique<Client>();
    auto b = std::make_unique<Client>();
    QVERIFY(a->connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(b->connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QTRY_COMPARE(server->clientCount(), 2);
    a->socket.disconnectFromHost();
    QTRY_COMPARE(server->clientCount(), 1);
    // Meaningful only after the count has dropped to 1: the server has then noticed the first
    // departure and still said nothing.
    QCOMPARE(gone.size(), 0);
    b->socket.disconnectFromHost();
    QTRY_COMPARE(server->clientCount(), 0);
    QTRY_COMPARE(gone.size(), 1);
    // A new client after that starts the count again.
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QTRY_COMPARE(server->clientCount(), 1);
    c.socket.disconnectFromHost();
    // A total of 2 shows that the signal is tied to the count reaching zero and is not limited to
    // once per server.
    QTRY_COMPARE(gone.size(), 2);
}

void TestRemoteServer::peerFilter_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback-range") << "127.255.0.9" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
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
    // Link-local addresses are fe80::/10, which runs from fe80 to febf, so fec0 is the first
    // prefix beyond it.
    QTest::newRow("febf edge") << "febf::1" << true;
    QTest::newRow("fec0 outside") << "fec0::1" << false;
    // The unique local range fc00::/7 takes in both fc and fd, hence the two rows.
    QTest::newRow("fc00::1") << "fc00::1" << true;
    QTest::newRow("fd ula") << "fd12:3456::1" << true;
    QTest::newRow("documentation") << "2001:db8::1" << false;
    // An IPv4 address wrapped in IPv6 is judged by the IPv4 address inside. Were it judged as
    // plain IPv6, home network clients reaching a dual-stack socket would be turned away.
    QTest::newRow("mapped private") << "::ffff:192.168.1.20" << true;
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("mapped public") << "::ffff:8.8.8.8" << false;
    QTest::newRow("mapped 172.32") << "::ffff:172.32.0.1" << false;
    // An empty string makes a null QHostAddress, which must be refused.
    QTest::newRow("empty") << "" << false;
}

// The rule is a static function, so no server or connection is needed.
void TestRemoteServer::peerFilter()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    QCOMPARE(RemoteServer::isAllowedPeer(QHostAddress(address)), allowed);
}

void TestRemoteServer::refusedPeerReceivesNoByte()
{
    auto server = startServer();
    QVERIFY(server);
    // Loopback stands in for a public peer: the rule refuses it.
    server->setPeerFilter([](const QHostAddress &) { return false; });
    QSignalSpy connected(server.get(), &RemoteServer::clientConnected);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] rejected: 127.0.0.1");
    Client c;
    // The socket may close at various moments, so the wait below accepts either the signal or the
    // unconnected state.
    QSignalSpy gone(&c.socket, &QTcpSocket::disconnected);
    c.socket.connectToHost(QHostAddress::LocalHost, server->tcpPort());
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() == 1 || c.socket.state() == QAbstractSocket::UnconnectedState, 5000);
    // Not even the greeting may reach a refused peer, and the server must neither announce it nor
    // count it.
    QCOMPARE(c.received, QByteArray());
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server->clientCount(), 0);
}

void TestRemoteServer::discovery_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("answered");
    QTest::newRow("exact") << QByteArray("ONDEVA_DISCOVER") << true;
    // The request is recognised by its beginning, so bytes after it do not matter. The case must
    // match, and nothing may come before it.
    QTest::newRow("with more bytes") << QByteArray("ONDEVA_DISCOVER v2 please") << true;
    QTest::newRow("lower case") << QByteArray("ondeva_discover") << false;
    QTest::newRow("mixed case") << QByteArray("Ondeva_Discover") << false;
    QTest::newRow("truncated") << QByteArray("ONDEVA_DISCOVE") << false;
    QTest::newRow("leading byte") << QByteArray(" ONDEVA_DISCOVER") << false;
    // The length is passed because the data begins with a zero byte, at which a C string would
    // end.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << false;
    // 4015 bytes in one datagram: a request much longer than the keyword is still answered.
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
    // Binding gives the asker an address and port to which the reply can be sent.
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    QCOMPARE(asker.writeDatagram(datagram, QHostAddress::LocalHost, server->discoveryPort()), qint64(datagram.size()));
    if (answered) {
        QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
        QByteArray reply(1024, '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        // The buffer is cut to the number of bytes read, so the comparison below covers the exact
        // reply without trailing zeros.
        reply.resize(asker.readDatagram(reply.data(), reply.size(), &from, &fromPort));
        // The reply carries the TCP port and the host name, separated by spaces and with no line
        // feed. It names the TCP port because the client connects there next.
        QCOMPARE(reply, "ONDEVA_HERE " + QByteArray::number(server->tcpPort()) + ' '
                            + QHostInfo::localHostName().toUtf8());
        // The answer has to come from the port that was asked, so the asker can tell who replied.
        QCOMPARE(fromPort, server->discoveryPort());
    } else {
        // A valid request sent afterwards is answered; the first one was not.
        QVERIFY(asker.writeDatagram("ONDEVA_DISCOVER", QHostAddress::LocalHost, server->discoveryPort()) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
        // Leaves time for a second reply. If the first datagram had been answered too, one more
        // would be waiting after the single read below.
        QTest::qWait(50);
        QByteArray reply(1024, '\0');
        reply.resize(asker.readDatagram(reply.data(), reply.size()));
        QVERIFY(reply.startsWith("ONDEVA_HERE "));
        QVERIFY(!asker.hasPendingDatagrams());
    }
}

void TestRemoteServer::discoveryIgnoresRefusedSender()
{
    auto server = startServer();
    QVERIFY(server);
    // The same filter governs connections and discovery, so a refused sender does not learn that a
    // server is here.
    server->setPeerFilter([](const QHostAddress &) { return false; });
    QUdpSocket asker;
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    QVERIFY(asker.writeDatagram("ONDEVA_DISCOVER", QHostAddress::LocalHost, server->discoveryPort()) > 0);
    // Silence cannot be waited for, so a fixed pause stands in for it.
    QTest::qWait(200);
    QVERIFY(!asker.hasPendingDatagrams());
}

void TestRemoteServer::clientLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("cmd");  // empty: no signal
    QTest::newRow("plain") << QByteArray("{\"cmd\":\"play\"}\n") << "play";
    QTest::newRow("with args") << QByteArray("{\"value\":2.9,\"cmd\":\"playIndex\"}\n") << "playIndex";
    // Spaces, tabs and the carriage return around the object are ignored.
    QTest::newRow("padded crlf") << QByteArray("  \t{\"cmd\":\"stop\"}  \r\n") << "stop";
    // Lines that are empty or hold just white space are passed over without a signal and without
    // closing the connection.
    QTest::newRow("empty lines first") << QByteArray("\n\r\n   \n{\"cmd\":\"next\"}\n") << "next";
    QTest::newRow("utf8") << QStringLiteral("{\"cmd\":\"曲\"}\n").toUtf8() << QStringLiteral("曲");
    QTest::newRow("array") << QByteArray("[{\"cmd\":\"play\"}]\n") << "";
    QTest::newRow("not json") << QByteArray("play\n") << "";
    // The line feed ends the line even though the object is still open. The rest is not joined to
    // the next line, so the sentinel after it is read normally.
    QTest::newRow("truncated json") << QByteArray("{\"cmd\":\"play\"\n") << "";
    QTest::newRow("no cmd") << QByteArray("{\"value\":1}\n") << "";
    QTest::newRow("empty cmd") << QByteArray("{\"cmd\":\"\"}\n") << "";
    // A command must be a non-empty string. Numbers, null and objects are not converted.
    QTest::newRow("number cmd") << QByteArray("{\"cmd\":7}\n") << "";
    QTest::newRow("null cmd") << QByteArray("{\"cmd\":null}\n") << "";
    QTest::newRow("object cmd") << QByteArray("{\"cmd\":{\"x\":1}}\n") << "";
    QTest::newRow("string") << QByteArray("\"play\"\n") << "";
    QTest::newRow("number") << QByteArray("1e999\n") << "";
    // NaN is not valid JSON, so the whole line is dropped although its command would be fine.
    QTest::newRow("NaN") << QByteArray("{\"cmd\":\"volume\",\"value\":NaN}\n") << "";
    // Completed by the line feed that precedes the sentinel.
    QTest::newRow("line feed comes later") << QByteArray("{\"cmd\":\"play\"}") << "play";
}

void TestRemoteServer::clientLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, cmd);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    c.sendLine(line);
    // A sentinel after the line: once it has arrived the line has been handled.
    c.sendLine("\n{\"cmd\":\"sentinel\"}\n");
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toString() == QLatin1String("sentinel"), 5000);
    if (cmd.isEmpty()) {
        // The sentinel alone was reported, so the line under test was ignored.
        QCOMPARE(spy.count(), 1);
    } else {
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), cmd);
        // The second argument is the whole object as received, which is how a command's other
        // values reach the receiver.
        const QJsonObject object = spy.at(0).at(1).toJsonObject();
        QCOMPARE(object.value(QStringLiteral("cmd")).toString(), cmd);
    }
    // A line that cannot be used does not cost the client its connection.
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::lineLimitBoundary()
{
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    // Exactly the limit without a line feed is still tolerated...
    c.sendLine(QByteArray(int(RemoteServer::kMaxPendingLine), 'x'));
    // The client should stay connected, and there is no event for that, so the test waits a fixed
    // time before it looks at the count.
    QTest::qWait(200);
    QCOMPARE(server->clientCount(), 1);
    // The line feed completes the long run of x, which is not JSON and gives no signal. The next
    // line is then read as usual, so "after" is the first command seen.
    c.sendLine("\n{\"cmd\":\"after\"}\n");
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("after"));

    // ...one byte more is not.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] line too long, closing 127.0.0.1");
    Client d;
    QVERIFY(d.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(d.waitForLines(1));
    d.sendLine(QByteArray(int(RemoteServer::kMaxPendingLine) + 1, 'y'));
    QTRY_COMPARE_WITH_TIMEOUT(d.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    // Only the second client is closed; the first one remains.
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::hugeLineWithoutLineFeedIsCutOff()
{
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy spy(server.get(), &RemoteServer::commandReceived);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] line too long, closing 127.0.0.1");
    Client flood;
    QVERIFY(flood.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(flood.waitForLines(1));
    // write just queues the 10 MiB. They travel while the next line runs the event loop, and the
    // server has to close the connection with much of it still to come.
    flood.socket.write(QByteArray(10 * 1024 * 1024, '{'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(server->clientCount(), 0);
    QCOMPARE(spy.count(), 0);

    // A well-behaved client afterwards is served as usual.
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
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
    // Even numbers connect over IPv4 and odd ones over IPv6. Most do not wait for the connection,
    // so some may leave while it is still being set up.
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(i % 2 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, server->tcpPort());
        if (i % 3 == 0) {
            // Some say something half-finished or broken before leaving.
            s->waitForConnected(5000);
            // Among the multiples of three, the odd ones send the start of an object and the even
            // ones a complete array followed by an unclosed object. None of this is a full
            // command, so the spy must stay empty.
            s->write(i % 2 ? "{\"cmd\":" : "[1,2,3]\n{\"cmd\":\"x\"");
            s->flush();
        }
        sockets.push_back(std::move(s));
        // After every tenth client the event loop runs briefly, so that arrivals are handled in
        // between and not all at the end.
        if (i % 10 == 9)
            QTest::qWait(1);
    }
    for (int i = 0; i < 200; ++i) {
        // Odd sockets are dropped at once and even ones close in the regular way, so the server
        // meets both kinds of ending mixed together.
        if (i % 2)
            sockets[size_t(i)]->abort();
        else
            sockets[size_t(i)]->disconnectFromHost();
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->clientCount(), 0, 20000);
    sockets.clear();
    QCOMPARE(spy.count(), 0);

    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    // No status was sent during the rush, so a new client still gets nothing but the greeting.
    QCOMPARE(c.received, kGreeting);
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("stopped")}});
    QVERIFY(c.waitForLines(2));
    QCOMPARE(c.lines()[1], QByteArray("{\"state\":\"stopped\",\"type\":\"status\"}"));
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::clientThatNeverReadsIsDropped()
{
    auto server = startServer();
    QVERIFY(server);

    // A plain socket with a small receive window that is never read.
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(raw >= 0);
    // The small receive buffer is set before connecting, because the window offered to the server
    // depends on it. With it the unread data soon backs up on the server's side.
    const int small = 4096;
    ::setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    addr.sin_port = htons(server->tcpPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Being counted shows that the server has accepted the silent client before the other one
    // joins.
    QTRY_COMPARE(server->clientCount(), 1);

    Client good;
    QVERIFY(good.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(good.waitForLines(1));
    QTRY_COMPARE(server->clientCount(), 2);

    QTest::ignoreMessage(QtDebugMsg, "[Remote] client not reading, closing 127.0.0.1");
    const QString blob(256 * 1024, QLatin1Char('b'));
    // Starts with what has already arrived, so the total can be compared with all bytes received
    // and not just with the new ones.
    qint64 expected = good.received.size();
    int rounds = 0;
    // Bounded: far more than the kernel buffers plus the backlog limit.
    while (server->clientCount() == 2 && rounds < 400) {
        // Encodes the same object as the send below, to learn how many bytes the reading client
        // has to receive for this round.
        const QByteArray line = RemoteServer::encodeLine(QJsonObject{{QStringLiteral("blob"), blob},
                                                                     {QStringLiteral("n"), rounds}});
        // The changing round number makes each line distinct. With 256 KiB of text per round, 400
        // rounds come to about 100 MiB.
        server->send(QJsonObject{{QStringLiteral("blob"), blob}, {QStringLiteral("n"), rounds}});
        expected += line.size();
        ++rounds;
        // Let the reading client keep up, so only the other one falls behind.
        QTRY_COMPARE_WITH_TIMEOUT(qint64(good.received.size()), expected, 10000);
    }
    ::close(raw);
    // The loop also ends after 400 rounds, so this check is what proves that the silent client was
    // dropped.
    QCOMPARE(server->clientCount(), 1);
    QCOMPARE(good.socket.state(), QAbstractSocket::ConnectedState);
    // The remaining client must still get new messages after the other one was closed.
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("paused")}});
    QTRY_VERIFY(good.received.endsWith("{\"state\":\"paused\",\"type\":\"status\"}\n"));
}

void TestRemoteServer::listenFailureOnBusyPort()
{
    auto first = startServer();
    QVERIFY(first);
    // Asks for the very port the first server is listening on, so start has to fail.
    RemoteServer second(first->tcpPort(), 0);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listen failed: .+")));
    // Failure is reported by the return value and the log, and the object stays usable: its count
    // is 0 and send has no effect.
    QVERIFY(!second.start());
    QVERIFY(!second.isListening());
    QCOMPARE(second.clientCount(), 0);
    second.send(QJsonObject{{QStringLiteral("x"), 1}});  // harmless without clients
}

void TestRemoteServer::commandBurstIsHandledInOrderWithoutHoldingTheLoop()
{
    auto server = startServer();
    QVERIFY(server);
    QList<int> order;
    int ticks = 0;
    QList<int> ticksAt;  // ticks seen at each command
    connect(server.get(), &RemoteServer::commandReceived, this, [&](const QString &, const QJsonObject &o) {
        order << o.value(QStringLiteral("n")).toInt();
        ticksAt << ticks;
    });
    // A timer with interval 0 fires whenever the event loop comes round, so ticks shows how often
    // the loop has turned.
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    QByteArray burst;
    // The commands are numbered 0 to 999 and written together, so they lie in the server's buffer
    // in large pieces and any change of order would show.
    for (int i = 0; i < 1000; ++i)
        burst += "{\"cmd\":\"x\",\"n\":" + QByteArray::number(i) + "}\n";
    ticker.start();
    c.sendLine(burst);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 1000, 10000);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(order[i], i);
    // If all commands had been handled in one go, the timer could not have fired between the first
    // and the last and the two values would be equal.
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
    // The leading line feed puts the command on a line of its own, where a server reading line by
    // line would find it after the headers.
    const QByteArray body = "\n{\"cmd\":\"volume\",\"value\":100}\n";
    // The length and the port are taken from the real values, so the request is well formed and is
    // refused for being HTTP, not for a mistake in it.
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
    // Announces a single message, while three requests follow.
    QTest::ignoreMessage(QtDebugMsg, "[Remote] HTTP request refused, closing 127.0.0.1");
    for (int attempt = 0; attempt < 3; ++attempt) {  // logged for the first only
        Client page;
        QVERIFY(page.connectTo(QHostAddress::LocalHost, server->tcpPort()));
        QVERIFY(page.waitForLines(1));
        page.sendLine(request);
        QTRY_COMPARE_WITH_TIMEOUT(page.socket.state(), QAbstractSocket::UnconnectedState, 5000);
        // Nothing follows the greeting, not even an HTTP error reply.
        QCOMPARE(page.received, kGreeting);
    }
    // Clients that were refused for speaking HTTP had already been admitted, so each departure is
    // reported.
    QCOMPARE(gone.count(), 3);

    // A client of the protocol sending the same body is served.
    Client app;
    QVERIFY(app.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(app.waitForLines(1));
    app.sendLine(body);
    // A count of exactly 1 also shows that none of the three page requests had its command run.
    QTRY_COMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).toString(), QStringLiteral("volume"));
    QCOMPARE(server->clientCount(), 1);
}

void TestRemoteServer::httpFirstLinesCloseTheConnection_data()
{
    QTest::addColumn<QByteArray>("start");  // sent before a command line
    QTest::newRow("GET") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("OPTIONS preflight") << QByteArray("OPTIONS * HTTP/1.1\r\n");
    // The oldest form of request has no version at the end, so looking for "HTTP/" alone would
    // miss it.
    QTest::newRow("HTTP/0.9 form") << QByteArray("GET /\r\n");
    QTest::newRow("absolute form") << QByteArray("POST http://127.0.0.1/ HTTP/1.0\r\n");
    // Blank lines do not use up the check: the request line after them is still recognised.
    QTest::newRow("after blank lines") << QByteArray("\r\n\r\nPUT /x HTTP/1.1\r\n");
    QTest::newRow("header alone") << QByteArray("Content-Type: text/plain\r\n");
    // "hello" alone is merely ignored, but the header on the next line closes the connection, so
    // checking must go on after an unusable first line.
    QTest::newRow("junk, then a header") << QByteArray("hello\nX-Forwarded-For: 10.0.0.1\n");
}

void TestRemoteServer::httpFirstLinesCloseTheConnection()
{
    QFETCH(QByteArray, start);
    auto server = startServer();
    QVERIFY(server);
    QSignalSpy commands(server.get(), &RemoteServer::commandReceived);
    QTest::ignoreMessage(QtDebugMsg, "[Remote] HTTP request refused, closing 127.0.0.1");
    Client c;
    QVERIFY(c.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QVERIFY(c.waitForLines(1));
    // All in one write: the command is already buffered when the first line is judged.
    c.sendLine(start + "{\"cmd\":\"play\"}\n");
    QTRY_COMPARE_WITH_TIMEOUT(c.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(server->clientCount(), 0);
    // The play command came in the same write, and closing has to discard it along with the rest
    // of the buffer.
    QCOMPARE(commands.count(), 0);
}

void TestRemoteServer::clientsBeyondTheLimitAreClosed()
{
    auto server = startServer();
    QVERIFY(server);
    std::vector<std::unique_ptr<Client>> admitted;
    for (int i = 0; i < RemoteClientTable::kMaxClients; ++i) {
        admitted.push_back(std::make_unique<Client>());
        QVERIFY(admitted.back()->connectTo(QHostAddress::LocalHost, server->tcpPort()));
        // Waiting for the greeting makes sure that this client holds its place before the next one
        // connects.
        QVERIFY(admitted.back()->waitForLines(1));
    }
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);

    QTest::ignoreMessage(QtDebugMsg, "[Remote] too many clients, closing 127.0.0.1");
    Client extra;
    // The connection itself succeeds, since the system completes it. The server then closes it
    // without a greeting.
    QVERIFY(extra.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    QTRY_COMPARE_WITH_TIMEOUT(extra.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(extra.received, QByteArray());
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);

    // Everyone admitted is still served.
    server->sendStatus(QJsonObject{{QStringLiteral("state"), QStringLiteral("playing")}});
    // Two lines are the greeting and the status just sent.
    for (const auto &c : admitted)
        QVERIFY(c->waitForLines(2));

    // A place set free is taken by the next client.
    admitted.front()->socket.disconnectFromHost();
    // The place is free only once the server has noticed the departure. Connecting earlier could
    // get the next client refused.
    QTRY_COMPARE(server->clientCount(), RemoteClientTable::kMaxClients - 1);
    Client next;
    QVERIFY(next.connectTo(QHostAddress::LocalHost, server->tcpPort()));
    // The second line is the replayed status, so a client that takes over a freed place is brought
    // up to date like any late one.
    QVERIFY(next.waitForLines(2));
    QCOMPARE(next.lines()[0] + '\n', kGreeting);
    QCOMPARE(server->clientCount(), RemoteClientTable::kMaxClients);
}

QTEST_GUILESS_MAIN(TestRemoteServer)
#include "tst_remoteserver.moc"
