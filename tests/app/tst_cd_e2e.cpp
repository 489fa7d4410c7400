// The real program with an audio CD: a generated .cue/.bin image named in the
// settings file counts as a disc present at start; its sound goes to a WAV
// capture; a client drives it over the remote protocol on 127.0.0.1, and the
// metadata lookups end at a loopback server.

#include "cd/CdFixtures.h"
#include "LoopbackHttpServer.h"
#include "ProgramUnderTest.h"
#include "RemoteTestClient.h"
#include "TempHome.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

class TestCdEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsTheDiscUnderRemoteControl();
    void quitWithALookupInFlight();

private:
    bool waitFor(const std::function<bool(const QJsonObject &)> &accept, qsizetype from,
                 QJsonObject *found = nullptr, int timeoutMs = 20000, const QString &type = QStringLiteral("status"))
    {
        return m_client.waitFor(type, accept, from, found, timeoutMs);
    }
    void send(const QJsonObject &object) { m_client.send(object); }

    TempHome m_home;
    LoopbackHttpServer m_web;
    CdImage m_img;
    QString m_wav;
    ProgramUnderTest m_program;
    QElapsedTimer m_sinceStart;
    RemoteTestClient m_client;
};

void TestCdEndToEnd::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_img = writeCdImage(m_home.path(), {75, 60});
    QVERIFY(!m_img.cuePath.isEmpty());
    m_wav = m_home.path() + QStringLiteral("/cd.wav");
    const quint16 tcp = RemoteTestClient::freeTcpPort(), udp = RemoteTestClient::freeUdpPort();
    QVERIFY(tcp && udp);
    const QByteArray web = m_web.origin().toUtf8();
    m_home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                     QStringLiteral("[remote]\nport=%1\ndiscovery_port=%2\n").arg(tcp).arg(udp).toUtf8()
                         + "[output]\ndevice=wavfile:" + m_wav.toUtf8() + "\n[cd]\ndevice=" + m_img.cuePath.toUtf8()
                         + "\n[services]\nmusicbrainz=" + web + "\ncoverartarchive=" + web + "\ngnudb=" + web
                         + "\nitunes=" + web + "\n");

    m_sinceStart.start();
    QVERIFY(m_program.start(QStringLiteral(ONDEVA_EXE)));
    QVERIFY(m_client.connectTo(tcp));
}

void TestCdEndToEnd::cleanupTestCase()
{
    m_client.abort();
    m_program.stop();
}

void TestCdEndToEnd::playsTheDiscUnderRemoteControl()
{
    auto state = [](const QJsonObject &o) { return o.value(QStringLiteral("state")).toString(); };
    auto index = [](const QJsonObject &o) { return o.value(QStringLiteral("index")).toInt(); };

    // The image counts as a disc present at start: CD mode, idle.
    QJsonObject s;
    QVERIFY(waitFor([](const QJsonObject &o) { return o.value(QStringLiteral("cd")).toBool(); }, 0, &s));
    qDebug("measured: program start to CD mode %lld ms", qlonglong(m_sinceStart.elapsed()));
    QCOMPARE(s.value(QStringLiteral("total")).toInt(), 2);
    QCOMPARE(state(s), QStringLiteral("stopped"));

    qsizetype mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("tracks")}});
    QVERIFY(waitFor([](const QJsonObject &) { return true; }, mark, &s, 20000, QStringLiteral("tracks")));
    QCOMPARE(s.value(QStringLiteral("items")).toArray(), (QJsonArray{"Track 01", "Track 02"}));

    // Play: track 1 to its end, then track 2 by itself.
    mark = m_client.size();
    QElapsedTimer clock;
    clock.start();
    send({{QStringLiteral("cmd"), QStringLiteral("play")}});
    QVERIFY(waitFor([&](const QJsonObject &o) { return state(o) == QLatin1String("playing") && index(o) == 0; }, mark));
    QVERIFY(waitFor([&](const QJsonObject &o) { return state(o) == QLatin1String("playing") && index(o) == 1; }, mark, nullptr, 30000));
    qDebug("measured: play to the second track playing %lld ms", qlonglong(clock.elapsed()));

    // Pause takes once the track sounds (during the device's opening wait there
    // is nothing to pause yet): ask again until it does.
    bool paused = false;
    for (int attempt = 0; attempt < 20 && !paused; ++attempt) {
        mark = m_client.size();
        send({{QStringLiteral("cmd"), QStringLiteral("pause")}});
        paused = waitFor([&](const QJsonObject &o) { return state(o) == QLatin1String("paused"); }, mark, nullptr, 1000);
    }
    QVERIFY(paused);
    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("play")}});
    QVERIFY(waitFor([&](const QJsonObject &o) { return state(o) == QLatin1String("playing") && index(o) == 1; }, mark));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("playIndex")}, {QStringLiteral("value"), 0}});
    QVERIFY(waitFor([&](const QJsonObject &o) { return index(o) == 0; }, mark));
    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("next")}});
    QVERIFY(waitFor([&](const QJsonObject &o) { return index(o) == 1; }, mark));

    mark = m_client.size();
    send({{QStringLiteral("cmd"), QStringLiteral("stop")}});
    QVERIFY(waitFor([&](const QJsonObject &o) {
        return state(o) == QLatin1String("stopped") && o.value(QStringLiteral("cd")).toBool();
    }, mark));

    // The capture holds track 1 exactly, as it played from start to end.
    QVERIFY(playedExactly(wavData(m_home.readFile(m_wav)).left(cdPcmAs32(m_img.trackPcm(0)).size() * 2),
                          cdPcmAs32(m_img.trackPcm(0)))
            || wavData(m_home.readFile(m_wav)).contains(cdPcmAs32(m_img.trackPcm(0))));

    // The disc goes: CD mode ends.
    mark = m_client.size();
    QVERIFY(QFile::remove(m_img.cuePath));
    QVERIFY(waitFor([](const QJsonObject &o) { return !o.value(QStringLiteral("cd")).toBool(); }, mark));
}

// The metadata services never answer: the lookup that CD mode starts waits
// on the network when the listener quits. The program still ends at once
// instead of waiting out the request's deadline: its quit takes no more than
// a second longer than the quit of the same program whose lookup is over.
void TestCdEndToEnd::quitWithALookupInFlight()
{
    m_client.abort();
    m_program.stop();

    auto quitTime = [](bool lookupInFlight) -> qint64 {
        TempHome home;
        LoopbackHttpServer silent;
        silent.setHandler([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::silence(); });
        quint16 refusedPort;
        {
            LoopbackHttpServer gone;
            refusedPort = gone.port();
        }
        const CdImage img = writeCdImage(home.path(), {75});
        const QByteArray web = lookupInFlight ? silent.origin().toUtf8()
                                              : QByteArray("http://127.0.0.1:") + QByteArray::number(refusedPort);
        const quint16 tcp = RemoteTestClient::freeTcpPort(), udp = RemoteTestClient::freeUdpPort();
        home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                       QStringLiteral("[remote]\nport=%1\ndiscovery_port=%2\n").arg(tcp).arg(udp).toUtf8()
                           + "[output]\ndevice=null:\n[cd]\ndevice=" + img.cuePath.toUtf8()
                           + "\n[services]\nmusicbrainz=" + web + "\ncoverartarchive=" + web + "\ngnudb=" + web
                           + "\nitunes=" + web + "\n");
        ProgramUnderTest program;
        if (!program.start(QStringLiteral(ONDEVA_EXE)))
            return -1;
        // CD mode is on (the remote says so); with the silent services its
        // lookup is then waiting for an answer.
        RemoteTestClient client;
        if (!client.connectTo(tcp)
            || !client.waitFor(QStringLiteral("status"),
                               [](const QJsonObject &o) { return o.value(QStringLiteral("cd")).toBool(); }, 0,
                               nullptr, 30000))
            return -1;
        if (lookupInFlight && !QTest::qWaitFor([&] { return !silent.requests().isEmpty(); }, 30000))
            return -1;
        QTest::qWait(500);
        client.abort();
        QElapsedTimer clock;
        clock.start();
        program.process().terminate();
        if (!program.process().waitForFinished(60000) || program.process().exitStatus() != QProcess::NormalExit)
            return -1;
        return clock.elapsed();
    };

    const qint64 reference = quitTime(false);
    const qint64 waiting = quitTime(true);
    qDebug("measured: quit %lld ms with a lookup waiting on the network, %lld ms with none (ratio %.2f)",
           qlonglong(waiting), qlonglong(reference), reference > 0 ? double(waiting) / double(reference) : 0.0);
    QVERIFY(reference >= 0);
    QVERIFY(waiting >= 0);
    QVERIFY2(waiting - reference < 1000, QByteArray::number(waiting - reference));
}

QTEST_GUILESS_MAIN(TestCdEndToEnd)
#include "tst_cd_e2e.moc"
