// The resume watcher on a private D-Bus daemon standing in for the system
// bus: logind's PrepareForSleep(false) from the owner of its name is a
// resume; going to sleep, or the same signal from anyone else, is not. With no
// bus the watcher just stays idle.
#include "system/SleepResumeWatcher.h"
#include "PcmFixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class TestSleepResumeWatcher : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;

    static void sendPrepareForSleep(QDBusConnection &bus, bool sleeping)
    {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << sleeping;
        QVERIFY(bus.send(m));
    }

private slots:
    void initTestCase()
    {
        if (!PcmFixtures::haveTool(QStringLiteral("dbus-daemon")))
            QSKIP("dbus-daemon is not installed");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        QVERIFY(m_daemon.waitForStarted(10000));
        while (!m_daemon.canReadLine())
            QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        for (const QString &name : {QStringLiteral("watcher"), QStringLiteral("logind"),
                                    QStringLiteral("stranger")})
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(10000);
        }
    }

    void resumeFromLogind()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("watcher"));
        QVERIFY(bus.isConnected());
        QDBusConnection logind = QDBusConnection::connectToBus(m_address, QStringLiteral("logind"));
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        QDBusConnection stranger = QDBusConnection::connectToBus(m_address, QStringLiteral("stranger"));
        QVERIFY(stranger.isConnected());

        SleepResumeWatcher watcher(bus, nullptr);
        QVERIFY(watcher.isWatching());
        QSignalSpy resumed(&watcher, &SleepResumeWatcher::resumed);

        // Going to sleep, and a resume claimed by someone else: nothing.
        sendPrepareForSleep(logind, true);
        sendPrepareForSleep(stranger, false);
        // The real resume, twice: exactly two, so neither of the others counted.
        sendPrepareForSleep(logind, false);
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 15000);
        sendPrepareForSleep(logind, false);
        QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 2, 15000);
    }

    void noBusNoWatching()
    {
        SleepResumeWatcher watcher(QDBusConnection(QStringLiteral("no such connection")), nullptr);
        QVERIFY(!watcher.isWatching());
    }
};

QTEST_GUILESS_MAIN(TestSleepResumeWatcher)
#include "tst_sleepresumewatcher.moc"
