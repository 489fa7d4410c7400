// The per-client rules of the remote protocol without a socket: which lines
// count as HTTP, what each line of a client means in its order, the client
// limit and the log lines said once per peer.

#include "remote/RemoteClientTable.h"

#include "LogCapture.h"

#include <QTest>

using Verdict = RemoteClientTable::Verdict;
// Feeds lines to a RemoteClientTable as a connection would and compares the verdicts, client
// counts and log text that come back. A client is known by the id that admit() returns: take()
// judges each line under that id, and remove() gives the place back. What a line means depends on
// the lines taken before it, so order matters within a client. The expected verdicts travel
// through QTest columns as a list, and a column type must be known to the meta-type system, hence
// this declaration.
Q_DECLARE_METATYPE(QList<Verdict>)

class TestRemoteClientTable : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the rows of a test by name alone, the slot's name plus _data, so the two must
    // be renamed together.
    void httpShapes_data();
    void httpShapes();
    void linesInOrder_data();
    void linesInOrder();
    void commandCarriesTheWholeObject();
    void limitOfClients();
    void httpRefusalLoggedOncePerPeer();
    void linesOfUnknownClientsAreSkipped();
};

void TestRemoteClientTable::httpShapes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("request");
    QTest::addColumn<bool>("header");
    // What a browser sends for a page's fetch(), and the other request forms.
    QTest::newRow("no-cors POST") << QByteArray("POST / HTTP/1.1") << true << false;
    QTest::newRow("GET with query") << QByteArray("GET /?cmd=play HTTP/1.1") << true << false;
    QTest::newRow("HTTP/1.0") << QByteArray("POST /x HTTP/1.0") << true << false;
    // With no version on the line, the leading slash of the target makes it a request. "GET
    // index.html" below has neither and is not one.
    QTest::newRow("HTTP/0.9 form") << QByteArray("GET /") << true << false;
    QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1") << true << false;
    QTest::newRow("absolute form") << QByteArray("GET http://127.0.0.1:50505/ HTTP/1.1") << true << false;
    QTest::newRow("absolute form without version") << QByteArray("PUT https://host/x") << true << false;
    QTest::newRow("authority form") << QByteArray("CONNECT 127.0.0.1:50505 HTTP/1.1") << true << false;
    QTest::newRow("authority form without version") << QByteArray("CONNECT [::1]:50505") << true << false;
    QTest::newRow("h2 preface") << QByteArray("PRI * HTTP/2.0") << true << false;
    QTest::newRow("HTTP/2 version") << QByteArray("GET / HTTP/2") << true << false;
    QTest::newRow("ssdp") << QByteArray("M-SEARCH * HTTP/1.1") << true << false;
    QTest::newRow("any method token") << QByteArray("x-y!~ /a b") << true << false;
    QTest::newRow("lower-case version") << QByteArray("post / http/1.1") << true << false;
    // A version at the end is enough, even after text that opens like JSON. The "json with a
    // colon" row holds HTTP/1.1 too, but ends in 1.1x"} and so stays outside HTTP.
    QTest::newRow("anything ending in a version") << QByteArray("{not json} HTTP/1.1") << true << false;
    QTest::newRow("header Host") << QByteArray("Host: 127.0.0.1:50505") << false << true;
    QTest::newRow("header Content-Type") << QByteArray("Content-Type: text/plain;charset=UTF-8") << false << true;
    QTest::newRow("header Origin") << QByteArray("Origin: https://evil.example") << false << true;
    QTest::newRow("empty header") << QByteArray("X-A:") << false << true;
    // Not HTTP: left to the JSON rules.
    QTest::newRow("json object") << QByteArray("{\"cmd\":\"play\"}") << false << false;
    QTest::newRow("json with a colon") << QByteArray("{\"cmd\":\"x\",\"path\":\"/a b HTTP/1.1x\"}") << false << false;
    QTest::newRow("json array") << QByteArray("[\"GET / HTTP\"]") << false << false;
    QTest::newRow("a word") << QByteArray("play") << false << false;
    QTest::newRow("two words") << QByteArray("not json") << false << false;
    QTest::newRow("method alone") << QByteArray("GET") << false << false;
    QTest::newRow("relative target") << QByteArray("GET index.html") << false << false;
    QTest::newRow("two blanks") << QByteArray("GET  /") << false << false;
    QTest::newRow("version without digits") << QByteArray("GET x HTTP/") << false << false;
    QTest::newRow("version with letters") << QByteArray("GET x HTTP/1.x") << false << false;
    QTest::newRow("status line") << QByteArray("HTTP/1.1 200 OK") << false << false;
    QTest::newRow("blank before colon") << QByteArray("Host : x") << false << false;
    QTest::newRow("colon first") << QByteArray(":authority") << false << false;
    // The length is passed because the last byte is zero: read as a C string, the literal would
    // end there and give four bytes instead of five.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00", 5) << false << false;
}

// Both predicates run on every row, so a request line is also shown not to pass as a header, and
// the reverse. They are static and see one line without any client history.
void TestRemoteClientTable::httpShapes()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, request);
    QFETCH(bool, header);
    QCOMPARE(RemoteClientTable::isHttpRequestLine(line), request);
    QCOMPARE(RemoteClientTable::isHttpHeaderLine(line), header);
}

void TestRemoteClientTable::linesInOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QList<Verdict>>("verdicts");
    const Verdict skip = Verdict::Skip;
    const Verdict command = Verdict::Command;
    const Verdict refuse = Verdict::Refuse;
    // Six lines but one verdict: the first line is refused and reading ends there, so the volume
    // command in the request body never reaches the table.
    QTest::newRow("browser no-cors POST")
        << QList<QByteArray>{"POST / HTTP/1.1\r\n", "Host: 127.0.0.1:50505\r\n", "Content-Type: text/plain\r\n",
                             "\r\n", "\n", "{\"cmd\":\"volume\",\"value\":100}\n"}
        << QList<Verdict>{refuse};
    // Blank lines are skipped without settling that the client speaks JSON, so the GET after them
    // is still judged as HTTP.
    QTest::newRow("blank lines before the request")
        << QList<QByteArray>{"\r\n", "   ", "GET / HTTP/1.1"} << QList<Verdict>{skip, skip, refuse};
    // Lines that are not JSON do not end the HTTP check either: the header in third place is
    // refused, and the play command after it is not read.
    QTest::newRow("junk, then a header")
        << QList<QByteArray>{"hello", "not json", "X-Forwarded-For: 1.2.3.4", "{\"cmd\":\"play\"}"}
        << QList<Verdict>{skip, skip, refuse};
    QTest::newRow("a client of the protocol")
        << QList<QByteArray>{"{\"cmd\":\"play\"}", "{\"cmd\":\"stop\"}"} << QList<Verdict>{command, command};
    QTest::newRow("after JSON, HTTP-looking lines are only not JSON")
        << QList<QByteArray>{"{\"cmd\":\"play\"}", "Host: x", "GET / HTTP/1.1", "{\"cmd\":\"next\"}"}
        << QList<Verdict>{command, skip, skip, command};
    // The array is no command and is skipped, yet it parses as JSON and so ends the HTTP check:
    // "Host: x" is then skipped, where as a first line it would be refused.
    QTest::newRow("any JSON counts as the first JSON line")
        << QList<QByteArray>{"[1,2]", "Host: x", "{\"cmd\":\"play\"}"} << QList<Verdict>{skip, skip, command};
    // A command needs a "cmd" that is a non-empty string; a missing one, an empty one and the
    // number 7 each skip the line but keep the client.
    QTest::newRow("objects without a command")
        << QList<QByteArray>{"{\"value\":1}", "{\"cmd\":\"\"}", "{\"cmd\":7}", "{\"cmd\":\"x\"}"}
        << QList<Verdict>{skip, skip, skip, command};
}

void TestRemoteClientTable::linesInOrder()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QList<Verdict>, verdicts);
    LogCapture log;
    RemoteClientTable table;
    const RemoteClientTable::Id id = table.admit(QHostAddress(QStringLiteral("192.168.1.20")));
    QList<Verdict> seen;
    for (const QByteArray &line : lines) {
        // The same id is used for the whole row, since the table remembers per client whether JSON
        // has been seen.
        seen << table.take(id, line).verdict;
        if (seen.last() == Verdict::Refuse)
            break;  // the transport closes the connection: nothing more is read
    }
    QCOMPARE(seen, verdicts);
    // A refusal must leave exactly one log line naming the peer, and a row without a refusal must
    // leave none.
    QCOMPARE(log.containing(QStringLiteral("[Remote] HTTP request refused, closing 192.168.1.20")).size(),
             qsizetype(verdicts.contains(Verdict::Refuse) ? 1 : 0));
}

void TestRemoteClientTable::commandCarriesTheWholeObject()
{
    RemoteClientTable table;
    const RemoteClientTable::Id id = table.admit(QHostAddress::LocalHost);
    // The blanks in front and the " \r" behind must not stop the line from parsing, as a line may
    // arrive with its carriage return.
    const RemoteClientTable::Line line = table.take(id, "  {\"value\":2.5,\"cmd\":\"volume\"} \r");
    QCOMPARE(line.verdict, Verdict::Command);
    QCOMPARE(line.cmd, QStringLiteral("volume"));
    // Object comparison ignores the order of members, so "value" coming first on the wire does not
    // matter; "cmd" itself stays in the object.
    QCOMPARE(line.object, (QJsonObject{{QStringLiteral("cmd"), QStringLiteral("volume")},
                                       {QStringLiteral("value"), 2.5}}));
}

void TestRemoteClientTable::limitOfClients()
{
    LogCapture log;
    RemoteClientTable table;
    QList<RemoteClientTable::Id> ids;
    for (int i = 0; i < RemoteClientTable::kMaxClients; ++i)
        ids << table.admit(QHostAddress(QStringLiteral("10.0.0.%1").arg(i + 1)));
    // 0 is the id that means refused, so no admitted client may have it.
    QVERIFY(!ids.contains(0));
    // The set drops duplicates, so equal sizes prove that the ids are all different.
    QCOMPARE(int(QSet<RemoteClientTable::Id>(ids.begin(), ids.end()).size()), RemoteClientTable::kMaxClients);
    QCOMPARE(table.count(), 32);

    // The 33rd and any after it are refused; each address is named once.
    const QHostAddress crowd(QStringLiteral("::ffff:10.0.0.99"));
    // Fifty refusals of one address must give a single log line, and the IPv4-mapped form must be
    // logged as plain 10.0.0.99.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(table.admit(crowd), RemoteClientTable::Id(0));
    QCOMPARE(table.admit(QHostAddress(QStringLiteral("fe80::1"))), RemoteClientTable::Id(0));
    QCOMPARE(log.containing(QStringLiteral("[Remote] too many clients, closing")),
             (QStringList{QStringLiteral("[Remote] too many clients, closing 10.0.0.99"),
                          QStringLiteral("[Remote] too many clients, closing fe80::1")}));
    QCOMPARE(table.count(), 32);

    // A place set free is taken again; a new id, never an old one.
    table.remove(ids.takeFirst());
    // takeFirst() has already dropped the first id from the list, so this removes the second
    // client. Two places are free now, 30 clients remain, and the repeated removal must not free a
    // third.
    table.remove(ids.first());
    table.remove(ids.first());  // twice: ignored
    const RemoteClientTable::Id again = table.admit(crowd);
    // The last id in the list was the newest handed out; a greater one shows that freed ids are
    // not reused, so a late line for a removed client cannot reach its successor.
    QVERIFY(again != 0 && again > ids.last());
    QVERIFY(table.admit(crowd) != 0);
    QCOMPARE(table.count(), 32);
    // Full again: said again, once.
    log.clear();
    // This address was already named before places became free. Being logged again shows that the
    // once-per-address memory starts afresh when the table has had room.
    QCOMPARE(table.admit(crowd), RemoteClientTable::Id(0));
    QCOMPARE(table.admit(crowd), RemoteClientTable::Id(0));
    QCOMPARE(log.containing(QStringLiteral("[Remote] too many clients")).size(), qsizetype(1));
}

// Each round is a new client with a new id, but the peer address is the same. Removing the client
// must not forget that its refusal was logged, or twenty lines would appear instead of one.
void TestRemoteClientTable::httpRefusalLoggedOncePerPeer()
{
    LogCapture log;
    RemoteClientTable table;
    for (int i = 0; i < 20; ++i) {
        const RemoteClientTable::Id id = table.admit(QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
        QCOMPARE(table.take(id, "POST / HTTP/1.1").verdict, Verdict::Refuse);
        table.remove(id);
    }
    const RemoteClientTable::Id other = table.admit(QHostAddress(QStringLiteral("192.168.1.7")));
    // A header as the very first line is refused just like a request line, and a different peer
    // gets its own log line.
    QCOMPARE(table.take(other, "Host: x").verdict, Verdict::Refuse);
    QCOMPARE(log.containing(QStringLiteral("HTTP request refused")),
             (QStringList{QStringLiteral("[Remote] HTTP request refused, closing 127.0.0.1"),
                          QStringLiteral("[Remote] HTTP request refused, closing 192.168.1.7")}));
}

// Lines for an id that was removed, or for 0, which no client holds, give Skip even when they
// carry a valid command.
void TestRemoteClientTable::linesOfUnknownClientsAreSkipped()
{
    RemoteClientTable table;
    const RemoteClientTable::Id id = table.admit(QHostAddress::LocalHost);
    table.remove(id);
    QCOMPARE(table.take(id, "{\"cmd\":\"play\"}").verdict, Verdict::Skip);
    QCOMPARE(table.take(0, "{\"cmd\":\"play\"}").verdict, Verdict::Skip);
    QVERIFY(!table.contains(id));
}

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRemoteClientTable)
#include "tst_remoteclienttable.moc"
