// The request head of the web endpoint, read without trusting it, and the
// Host and Origin rules that keep other web sites out (DNS rebinding,
// cross-site WebSockets).

#include "remote/RemoteHttpRequest.h"

#include <QTest>

// Feeds literal byte strings to the static functions and accessors of RemoteHttpRequest and
// compares the results, with no socket or server involved. QtTest pairs a slot with the one of the
// same name ending in _data: that one declares typed columns and adds rows, and the test slot then
// runs once per row, fetching its columns by name. The cases go from finding the end of a request
// head, through splitting it into request line and fields, to deciding whether a Host value or an
// Origin value belongs to this machine. The slot for field lookups has no rows and works on a
// single head that it parses itself.
class TestRemoteHttpRequest : public QObject {
    Q_OBJECT
private slots:
    void headLength_data();
    void headLength();
    void parse_data();
    void parse();
    void fields();
    void ownHost_data();
    void ownHost();
    void ownOrigin_data();
    void ownOrigin();
};

void TestRemoteHttpRequest::headLength_data()
{
    // A row's length counts the bytes up to and including the blank line, so it is also the offset
    // where a body starts. For "complete" that is 16 for the request line, 9 for the Host line and
    // 2 for the empty one: 27.
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("length");
    QTest::newRow("complete") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << 27;
    // The three bytes after the blank line are not counted: 16 + 2 = 18 of the 21 in the buffer.
    QTest::newRow("body follows") << QByteArray("GET / HTTP/1.1\r\n\r\nxyz") << 18;
    QTest::newRow("bare line feeds") << QByteArray("GET / HTTP/1.1\nHost: a\n\n") << 24;
    // The last field line is finished but no empty line follows, so more input is needed. That is
    // reported as -1, which cannot be mistaken for a length.
    QTest::newRow("incomplete") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestRemoteHttpRequest::headLength()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, length);
    // QCOMPARE wants the same type on both sides, so the int column is converted to the qsizetype
    // that headLength is compared as.
    QCOMPARE(RemoteHttpRequest::headLength(buffer), qsizetype(length));
}

void TestRemoteHttpRequest::parse_data()
{
    QTest::addColumn<QByteArray>("head");
    // In rows with valid set to false the method and path columns are placeholders; parse() does
    // not look at them.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("GET") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << true << QByteArray("GET") << QByteArray("/");
    QTest::newRow("HTTP/1.0") << QByteArray("HEAD /app.js HTTP/1.0\r\n\r\n") << true << QByteArray("HEAD") << QByteArray("/app.js");
    // The path ends at the question mark, so the query and the fragment are both left out of it:
    // /x?a=1#b gives /x.
    QTest::newRow("query and fragment") << QByteArray("GET /x?a=1#b HTTP/1.1\r\n\r\n") << true << QByteArray("GET") << QByteArray("/x");
    QTest::newRow("no fields") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true << QByteArray("GET") << QByteArray("/");
    QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << false << QByteArray() << QByteArray();
    // The target has to start with a slash. This row and the next use forms that HTTP itself
    // knows, yet they are refused here.
    QTest::newRow("absolute form") << QByteArray("GET http://a/ HTTP/1.1\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("field without colon") << QByteArray("GET / HTTP/1.1\r\nHost a\r\n\r\n") << false << QByteArray() << QByteArray();
    // A blank between name and colon makes the head invalid instead of being trimmed, unlike
    // blanks around the value, which fields() shows being removed.
    QTest::newRow("blank before colon") << QByteArray("GET / HTTP/1.1\r\nHost : a\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("folded field") << QByteArray("GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n") << false << QByteArray() << QByteArray();
    // The explicit length is needed because the constructor would otherwise stop at the NUL and
    // the row would hold just "GET /a".
    QTest::newRow("NUL in target") << QByteArray("GET /a\0b HTTP/1.1\r\n\r\n", 22) << false << QByteArray() << QByteArray();
    QTest::newRow("byte above ASCII in target") << QByteArray("GET /\xe6\x97\xa5 HTTP/1.1\r\n\r\n") << false << QByteArray() << QByteArray();
    QTest::newRow("JSON line") << QByteArray("{\"cmd\":\"play\"}\n\n") << false << QByteArray() << QByteArray();
    QTest::newRow("method not a token") << QByteArray("G(T / HTTP/1.1\r\n\r\n") << false << QByteArray() << QByteArray();
    // The same short field 101 times: each line is valid by itself, so it is their number that
    // makes the head invalid.
    QTest::newRow("too many fields") << QByteArray("GET / HTTP/1.1\r\n") + QByteArray("X: y\r\n").repeated(101) + "\r\n"
                                     << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
}

void TestRemoteHttpRequest::parse()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, valid);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    const RemoteHttpRequest r = RemoteHttpRequest::parse(head);
    QCOMPARE(r.isValid(), valid);
    // An invalid request is checked for its validity alone, so these tests fix nothing about what
    // method() and path() return for one.
    if (valid) {
        QCOMPARE(r.method(), method);
        QCOMPARE(r.path(), path);
    }
}

void TestRemoteHttpRequest::fields()
{
    // One head collects the awkward cases: names in mixed case, blanks around a value, a list of
    // tokens, a field with no value and a field given twice.
    const RemoteHttpRequest r = RemoteHttpRequest::parse(
        "GET /ws HTTP/1.1\r\nHOST:  127.0.0.1:50507 \r\nConnection: keep-alive, Upgrade\r\nupgrade: WebSocket\r\n"
        "X-Empty:\r\nX-Twice: 1\r\nx-twice: 2\r\n\r\n");
    QVERIFY(r.isValid());
    QCOMPARE(r.field("host"), QByteArray("127.0.0.1:50507"));
    QCOMPARE(r.count("Host"), 1);
    QCOMPARE(r.field("x-empty"), QByteArray());
    // An empty value and a missing field cannot be told apart by field(); count() does it, with 1
    // here and 0 for Origin below.
    QCOMPARE(r.count("X-Empty"), 1);
    QCOMPARE(r.count("Origin"), 0);
    QCOMPARE(r.count("X-Twice"), 2);
    // For a repeated field field() returns the first value, so a caller that must not accept
    // duplicates has to ask count() as well.
    QCOMPARE(r.field("X-Twice"), QByteArray("1"));
    // The value is "keep-alive, Upgrade": it is split at the comma, and the tokens are compared
    // without regard to case.
    QVERIFY(r.fieldHasToken("connection", "upgrade"));
    QVERIFY(r.fieldHasToken("Upgrade", "websocket"));
    QVERIFY(!r.fieldHasToken("connection", "close"));
    QVERIFY(!r.fieldHasToken("origin", "upgrade"));
}

void TestRemoteHttpRequest::ownHost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("own");
    // The machine is called "hifi-pc" in these rows.
    QTest::newRow("IPv4 with port") << QByteArray("127.0.0.1:50507") << true;
    QTest::newRow("IPv4") << QByteArray("192.168.1.20") << true;
    // Any address literal passes, whether or not the machine has that address. DNS rebinding needs
    // a name whose address can be changed, and a literal has none.
    QTest::newRow("any IPv4 literal") << QByteArray("10.0.0.255:80") << true;
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:50507") << true;
    QTest::newRow("IPv6 link-local") << QByteArray("[fe80::1]") << true;
    QTest::newRow("localhost") << QByteArray("localhost:50507") << true;
    QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << true;
    QTest::newRow("host name") << QByteArray("hifi-pc:50507") << true;
    QTest::newRow("host name .local") << QByteArray("hifi-pc.local:50507") << true;
    QTest::newRow("host name in capitals") << QByteArray("HiFi-PC.Local") << true;
    QTest::newRow("foreign name") << QByteArray("attacker.example") << false;
    QTest::newRow("foreign name, our port") << QByteArray("attacker.example:50507") << false;
    // Starts like an address but is a name, so a check of the beginning alone would wrongly let it
    // through.
    QTest::newRow("name resolving to loopback") << QByteArray("127.0.0.1.nip.io:50507") << false;
    QTest::newRow("localhost below a foreign name") << QByteArray("localhost.attacker.example") << false;
    QTest::newRow("our name below a foreign name") << QByteArray("hifi-pc.attacker.example") << false;
    QTest::newRow("our name with a prefix") << QByteArray("evil-hifi-pc") << false;
    QTest::newRow("trailing dot") << QByteArray("localhost.") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Some address parsers read this and the next two rows as 127.0.0.1. Only four plain decimal
    // parts count as a literal here.
    QTest::newRow("short IPv4") << QByteArray("127.1") << false;
    QTest::newRow("hex IPv4") << QByteArray("0x7f.0.0.1") << false;
    QTest::newRow("leading zero") << QByteArray("127.0.0.01") << false;
    QTest::newRow("octet above 255") << QByteArray("256.0.0.1") << false;
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << false;
    QTest::newRow("unclosed bracket") << QByteArray("[::1:50507") << false;
    QTest::newRow("IPv6 without brackets") << QByteArray("::1") << false;
    QTest::newRow("IPv6 with zone") << QByteArray("[fe80::1%25eth0]") << false;
    QTest::newRow("IPv4 in brackets") << QByteArray("[127.0.0.1]") << false;
    QTest::newRow("empty port") << QByteArray("127.0.0.1:") << false;
    QTest::newRow("port not a number") << QByteArray("127.0.0.1:abc") << false;
    QTest::newRow("port too long") << QByteArray("127.0.0.1:5050799") << false;
    QTest::newRow("blank") << QByteArray("127.0.0.1 :80") << false;
    QTest::newRow("user part") << QByteArray("hifi-pc@attacker.example") << false;
    QTest::newRow("line break") << QByteArray("localhost\r\nX: y") << false;
}

void TestRemoteHttpRequest::ownHost()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, own);
    // The machine name is passed in, so the rows give the same result on whatever computer runs
    // them.
    QCOMPARE(RemoteHttpRequest::isOwnHost(host, QStringLiteral("hifi-pc")), own);
}

void TestRemoteHttpRequest::ownOrigin_data()
{
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("own");
    QTest::newRow("same") << QByteArray("http://127.0.0.1:50507") << QByteArray("127.0.0.1:50507") << true;
    // Scheme and host are compared without regard to case, and the two sides may differ from each
    // other in it.
    QTest::newRow("case") << QByteArray("HTTP://HiFi-PC.local:50507") << QByteArray("hifi-pc.LOCAL:50507") << true;
    QTest::newRow("IPv6") << QByteArray("http://[::1]:50507") << QByteArray("[::1]:50507") << true;
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:8080") << QByteArray("127.0.0.1:50507") << false;
    // The port is part of the comparison: a missing port does not stand for the one in Host.
    QTest::newRow("no port") << QByteArray("http://127.0.0.1") << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("https") << QByteArray("https://127.0.0.1:50507") << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("other site") << QByteArray("http://attacker.example") << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("path") << QByteArray("http://127.0.0.1:50507/") << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("null") << QByteArray("null") << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("empty") << QByteArray() << QByteArray("127.0.0.1:50507") << false;
    QTest::newRow("empty host") << QByteArray("http://") << QByteArray() << false;
}

void TestRemoteHttpRequest::ownOrigin()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, own);
    QCOMPARE(RemoteHttpRequest::isOwnOrigin(origin, host), own);
}

// No application object is created, which is enough because nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestRemoteHttpRequest)
#include "tst_remotehttprequest.moc"
