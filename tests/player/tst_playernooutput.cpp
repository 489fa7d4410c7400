// No usable audio output: no sound server, no card. libmpv is given an ALSA
// device that does not exist, the native engine a PCM name that does not exist
// (through the settings file, as a listener would set it). Playback must stop
// and say so instead of showing "playing" at 0:00 for ever, and the next play
// must try again.
#include "player/Player.h"

#include "../engine/EngineFixtures.h"
#include "LogCapture.h"
#include "PlayerFixtures.h"
#include "TempHome.h"

#include "engine/output/PcmDeviceFactory.h"
#include "engine/ThreadPriority.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

class TestPlayerNoOutput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void stopsAndSaysSo_data();
    void stopsAndSaysSo();

private:
    TempHome *m_home = nullptr;
    LogCapture *m_log = nullptr;
    QString m_lossy, m_lossless;
};

void TestPlayerNoOutput::initTestCase()
{
    ThreadPriority::setRealtimeAllowed(false);
    m_log = new LogCapture;
    m_home = new TempHome;
    QVERIFY(m_home->isValid());
    PcmDeviceFactory::setOverride({});
    m_home->writeFile(m_home->settingsPath(), "[settings]\nvolume=100\n\n[output]\ndevice=ondeva_no_such_pcm\n");
    m_lossy = m_home->path() + "/lossy";
    m_lossless = m_home->path() + "/lossless";
    QDir().mkpath(m_lossless);
    QVERIFY(PlayerFixtures::tone(m_lossy + "/01 tone.mp3", 2.0));
    EngineFixtures::Track t;
    QVERIFY(EngineFixtures::make(t, m_lossless, "01 tone", "flac", 44100, 16, 88200, 7));
    QFile::remove(m_lossless + "/01 tone.src.wav");  // the encoder's input
}

void TestPlayerNoOutput::cleanupTestCase()
{
    delete m_home;
    delete m_log;
}

void TestPlayerNoOutput::stopsAndSaysSo_data()
{
    QTest::addColumn<bool>("lossless");
    QTest::newRow("lossy folder (mpv)") << false;
    QTest::newRow("lossless folder (native engine, then mpv)") << true;
}

void TestPlayerNoOutput::stopsAndSaysSo()
{
    QFETCH(bool, lossless);
    m_log->clear();
    Player player;
    player.setExtraMpvOptions({{"ao", "alsa"}, {"audio-device", "alsa/ondeva_no_such_pcm"}});
    QVERIFY(player.init());
    player.setFolder(lossless ? m_lossless : m_lossy);
    QCOMPARE(player.playlistCount(), 1);
    QSignalSpy errors(&player, &Player::errorOccurred);
    QSignalSpy stopped(&player, &Player::playbackStopped);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        player.playIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(errors.size() == attempt, 20000);
        QCOMPARE(errors.last().at(0).toString(), QStringLiteral("オーディオ出力を開けません"));
        QVERIFY(!player.isPlaying());
        QVERIFY(!player.isPaused());
        QVERIFY(!player.isUsingNewEngine());
        QVERIFY(stopped.size() >= attempt);
        // What was tried is in the log: the native output (for a lossless
        // file) and mpv's.
        QCOMPARE(m_log->containing("[Player] オーディオ出力を開けません").size(), attempt);
        QCOMPARE(m_log->containing("[Player] native output refused").size(), lossless ? attempt : 0);
    }
}

QTEST_MAIN(TestPlayerNoOutput)
#include "tst_playernooutput.moc"
