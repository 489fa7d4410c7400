// The real program under remote control: started offscreen with a temporary
// HOME whose settings file moves the remote ports to free ones, its sound going
// to a private PulseAudio null sink, driven by a client over 127.0.0.1.

#include "PcmFixtures.h"
#include "ProgramUnderTest.h"
#include "RemoteTestClient.h"
#include "TempHome.h"

#include <QDir>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

// Starts the program once in initTestCase() and drives that one process through all the tests,
// over a client connection that the last test drops. Qt Test runs the slots in the order of their
// declaration, and the order counts: drivesTheProgram() loads the two-track folder that
// survivesHostileClients() still expects, and quitKeepsRemotePortSettings() ends the program, so
// it has to stay last. Commands are checked by the messages that follow them, not by looking into
// the process.
class TestRemoteEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void drivesTheProgram();
    void survivesHostileClients();
    void webPageRequestRunsNothing();
    void quitKeepsRemotePortSettings();

private:
    // Callers take m_client.size() before they send a command and pass it as `from`, so that a
    // status from before the command cannot stand for its answer.
    bool waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &accept,
                 qsizetype from, QJsonObject *found = nullptr)
    {
        return m_client.waitFor(type, accept, from, found);
    }
    void send(const QJsonObject &object) { m_client.send(object); }

    TempHome m_home;
    // Set after the sound server has started, so that cleanupTestCase() doesn't try to kill one
    // when the run was skipped or the start failed.
    bool m_pulseStarted = false;
    ProgramUnderTest m_program;
    RemoteTestClient m_client;
    quint16 m_tcpPort = 0;
    quint16 m_udpPort = 0;
    QString m_album;
};

void TestRemoteEndToEnd::initTestCase()
{
    QVERIFY(m_home.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        QSKIP("pulseaudio is not installed");
    // A private sound server (its sockets live in the temporary runtime dir):
    // with no sound card it offers a null sink that plays in real time.
    QVERIFY(QProcess::execute(QStringLiteral("pulseaudio"),
                              {QStringLiteral("--start"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("--disable-shm=yes")}) == 0);
    m_pulseStarted = true;

    m_album = m_home.path() + QStringLiteral("/Music/Live Album");
    QDir().mkpath(m_album);
    // Two tracks of 90 seconds: the status must report dur 90, and after the seek to 60 there are
    // 30 seconds left, so the first track does not run out during the checks.
    QVERIFY(PcmFixtures::makeSineTrack(m_album + QStringLiteral("/01 first.ogg"), 90));
    QVERIFY(PcmFixtures::makeSineTrack(m_album + QStringLiteral("/02 second.ogg"), 90));

    m_tcpPort = RemoteTestClient::freeTcpPort();
    m_udpPort = RemoteTestClient::freeUdpPort();
    QVERIFY(m_tcpPort && m_udpPort);
    // Written before the program starts, since it takes its ports from this file.
    // quitKeepsRemotePortSettings() later looks for these same lines.
    m_home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                     QStringLiteral("[remote]\nport=%1\ndiscovery_port=%2\n").arg(m_tcpPort).arg(m_udpPort).toUtf8());

    QVERIFY(m_program.start(QStringLiteral(ONDEVA_EXE)));
    QVERIFY(m_client.connectTo(m_tcpPort));
}

void TestRemoteEndToEnd::cleanupTestCase()
{
    m_client.abort();
    m_program.stop();
    if (m_pulseStarted)
        QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")});
}

void TestRemoteEndToEnd::drivesTheProgram()
{
    // Greeting first, then the state as it is.
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &) { return true; }, 0));
    QCOMPARE(m_client.messages().first(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                                              {QStringLiteral("app"), QStringLiteral("Ondeva Player")},
                                              {QStringLiteral("version"), QStringLiteral("9.0.0")},
                                              {QStringLiteral("build"), QStringLiteral("20260926-0916")}}));

    // Discovery names the configured TCP port.
    QUdpSocket asker;
    // Port 0 lets the system choose a free one; the program's answer comes back to the port bound
    // here.
    QVERIFY(asker.bind(QHostAddress::LocalHost, 0));
    asker.writeDatagram("ONDEVA_DISCOVER", QHostAddress::LocalHost, m_udpPort);
    QTRY_VERIFY_WITH_TIMEOUT(asker.hasPendingDatagrams(), 5000);
    QByteArray reply(512, '\0');
    // Cuts the 512-byte buffer to the length received; the zero bytes behind it would otherwise
    // break the comparison.
    reply.resize(asker.readDatagram(reply.data(), reply.size()));
    QCOMPARE(reply, "ONDEVA_HERE " + QByteArray::number(m_tcpPort) + ' ' + QHostInfo::localHostName().toUtf8());

    QJsonObject s;
    qsizetype mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("openFolder")}, {QStringLiteral("path"), m_album}});
    // The three conditions must hold in one and the same status. A status sent before the track's
    // length is known doesn't match and is passed over.
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing")
            && o.value(QStringLiteral("total")).toInt() == 2 && o.value(QStringLiteral("dur")).toInt() == 90;
    }, mark, &s));
    QCOMPARE(s.value(QStringLiteral("index")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("cd")).toBool(), false);

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("tracks")}});
    QVERIFY(waitFor(QStringLiteral("tracks"), [](const QJsonObject &) { return true; }, mark, &s));
    QCOMPARE(s.value(QStringLiteral("items")).toArray(), (QJsonArray{"01 first.ogg", "02 second.ogg"}));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("seek")}, {QStringLiteral("value"), 60}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("pos")).toInt() >= 60;
    }, mark));

    mark = m_client.size();
    // 40.4 has to come back as a whole 40: QJsonValue::toInt() gives 0 for a number with a
    // fraction, so a status carrying 40.4 would not match.
    send({{QStringLiteral("cmd"), QStringLiteral("volume")}, {QStringLiteral("value"), 40.4}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 40;
    }, mark));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("mode")}, {QStringLiteral("mode"), QStringLiteral("pure")}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("mode")).toString() == QLatin1String("pure");
    }, mark, &s));
    QCOMPARE(s.value(QStringLiteral("modeDesc")).toString(), QStringLiteral("ピュアモード / ソース忠実再生"));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("next")}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("index")).toInt() == 1
            && o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }, mark));

    mark = m_client.size();
    // "pause" is sent twice because it must not act as a toggle. The first paused status may come
    // before the second command is handled, hence the extra 700 ms before the last message is
    // read.
    send({{QStringLiteral("cmd"), QStringLiteral("pause")}});
    send({{QStringLiteral("cmd"), QStringLiteral("pause")}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("paused");
    }, mark));
    QTest::qWait(700);
    QCOMPARE(m_client.messages().last().value(QStringLiteral("state")).toString(), QStringLiteral("paused"));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("repeat")}, {QStringLiteral("mode"), QStringLiteral("all")}});
    send({{QStringLiteral("cmd"), QStringLiteral("toggle")}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing")
            && o.value(QStringLiteral("repeat")).toString() == QLatin1String("all");
    }, mark));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("stop")}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("stopped")
            && o.value(QStringLiteral("pos")).toInt() == 0 && o.value(QStringLiteral("dur")).toInt() == 0;
    }, mark));
    QCOMPARE(m_program.state(), QProcess::Running);
}

void TestRemoteEndToEnd::survivesHostileClients()
{
    // Broken lines, wrong types, absurd numbers: ignored without a reply.
    const QByteArray junk[] = {
        "not json\n", "[1,2,3]\n", "{\"cmd\":42}\n", "{\"cmd\":\"\"}\n", "\"cmd\"\n",
        "{\"cmd\":\"playIndex\",\"value\":1e308}\n", "{\"cmd\":\"playIndex\",\"value\":-1e308}\n",
        "{\"cmd\":\"volume\",\"value\":\"loud\"}\n", "{\"cmd\":\"seek\",\"value\":1e308}\n",
        "{\"cmd\":\"browse\",\"path\":[\"/\"]}\n", "{\"cmd\":\"openFolder\",\"path\":{}}\n",
        "{\"cmd\":\"folderArt\",\"path\":\"::drives\"}\n", "{\"cmd\":\"mode\",\"mode\":null}\n",
    };
    // The junk goes over a connection of its own, so whatever happens to that connection doesn't
    // touch m_client, whose service is checked further down.
    QTcpSocket junkClient;
    junkClient.connectToHost(QHostAddress::LocalHost, m_tcpPort);
    QVERIFY(junkClient.waitForConnected(5000));
    for (const QByteArray &line : junk)
        junkClient.write(line);
    junkClient.flush();

    // A line of 10 MB without a line feed is cut off.
    QTcpSocket flood;
    flood.connectToHost(QHostAddress::LocalHost, m_tcpPort);
    QVERIFY(flood.waitForConnected(5000));
    // write() just queues the 10,485,760 bytes. They go out while the macro below runs the event
    // loop, and the socket turns unconnected when the program closes the connection.
    flood.write(QByteArray(10 * 1024 * 1024, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QAbstractSocket::UnconnectedState, 20000);

    // 200 clients that connect and vanish.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // After each 20 sockets the event loop runs for 5 ms, ten times in all, so that the
    // connections started here can make progress before they are aborted.
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, m_tcpPort);
        crowd.push_back(std::move(s));
        if (i % 20 == 19)
            QTest::qWait(5);
    }
    for (auto &s : crowd)
        s->abort();
    crowd.clear();

    // The first client is still served, with statuses that follow its commands.
    const qsizetype mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("volume")}, {QStringLiteral("value"), 77}});
    QJsonObject s;
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 77;
    }, mark, &s));
    // Still the two tracks opened in drivesTheProgram(): none of the junk commands has replaced
    // the folder.
    QCOMPARE(s.value(QStringLiteral("total")).toInt(), 2);
    QCOMPARE(m_client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_program.state(), QProcess::Running);

    // And a newcomer is greeted as usual.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, m_tcpPort);
    QVERIFY(late.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(late.bytesAvailable() > 0 && late.canReadLine(), 10000);
    // Qt writes the members of a JSON object sorted by key, which makes a byte-for-byte comparison
    // possible.
    QCOMPARE(late.readLine(),
             QByteArray("{\"app\":\"Ondeva Player\",\"build\":\"20260926-0916\",\"type\":\"hello\",\"version\":\"9.0.0\"}\n"));
}

// A web page the listener visits posts a command line to the remote port
// (fetch with mode "no-cors"): the program closes the connection and the
// command does not run.
void TestRemoteEndToEnd::webPageRequestRunsNothing()
{
    const qsizetype mark = m_client.size();
    // The line feed in front sets the command on a line of its own, so a reader that merely
    // skipped unparsable header lines would reach it.
    const QByteArray body = "\n{\"cmd\":\"volume\",\"value\":5}\n";
    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, m_tcpPort);
    QVERIFY(page.waitForConnected(5000));
    page.write("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_tcpPort)
               + "\r\nContent-Type: text/plain;charset=UTF-8\r\nOrigin: https://attacker.example\r\n"
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    page.flush();
    QTRY_COMPARE_WITH_TIMEOUT(page.state(), QAbstractSocket::UnconnectedState, 10000);

    // Sent after the page's connection has closed, so by the time this status arrives a volume
    // change made by the page would stand among the messages since `mark`.
    send({{QStringLiteral("cmd"), QStringLiteral("volume")}, {QStringLiteral("value"), 33}});
    QVERIFY(waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 33;
    }, mark));
    // Messages without a volume read as -1 and pass. The span checked begins before the page
    // connected.
    for (const QJsonObject &m : m_client.messages().mid(mark))
        QVERIFY(m.value(QStringLiteral("volume")).toInt(-1) != 5);
    QCOMPARE(m_program.state(), QProcess::Running);
}

void TestRemoteEndToEnd::quitKeepsRemotePortSettings()
{
    // Quitting saves the settings in full; the remote section must survive it.
    m_client.abort();
    // terminate() sends SIGTERM on Unix. The file is read after the process has ended, so a save
    // made while quitting is complete by then.
    m_program.process().terminate();
    QVERIFY(m_program.process().waitForFinished(15000));
    const QByteArray ini = m_home.readFile(QStringLiteral("OndevaPlayer.ini"));
    QVERIFY2(ini.contains("[remote]\nport=" + QByteArray::number(m_tcpPort) + "\ndiscovery_port="
                          + QByteArray::number(m_udpPort) + "\n"),
             ini.constData());
    // The test wrote just the [remote] section, so this key shows that the program saved the file
    // itself.
    QVERIFY(ini.contains("last_folder="));
}

// A QCoreApplication is enough: the test uses sockets and processes and shows no widget of its
// own.
QTEST_GUILESS_MAIN(TestRemoteEndToEnd)
#include "tst_remote_e2e.moc"
