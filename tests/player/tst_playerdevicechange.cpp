// The Player's reaction to a new default output device, against a private
// PulseAudio with two null sinks and a real libmpv (null output): what stops,
// what mpv is told, when the volume warning is asked for, what is logged.

#include "player/Player.h"

#include "LogCapture.h"
#include "PlayerFixtures.h"
#include "PrivatePulse.h"
#include "TempHome.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <mpv/client.h>

#include <memory>
#include <thread>

namespace {

// Counts the "ao-reload" commands mpv runs, from its debug log, through a
// client handle of its own on the Player's mpv core.
class ReloadProbe {
public:
    // The client has its own event queue, so reading it takes no events away from the Player. If
    // mpv refuses the handle, no thread starts and isValid() reports it.
    explicit ReloadProbe(mpv_handle *core) : m_client(mpv_create_client(core, "probe"))
    {
        if (!m_client)
            return;
        mpv_request_log_messages(m_client, "debug");
        // Started in the constructor body, when m_quit and m_reloads are set up; they are declared
        // after m_thread, so a start in the initialiser list would come before them.
        m_thread = std::thread([this] {
            while (!m_quit.loadRelaxed()) {
                // The 0.2 s limit bounds how long the destructor waits: on a timeout mpv returns
                // an event of type none, which leads straight to the next check of m_quit.
                mpv_event *ev = mpv_wait_event(m_client, 0.2);
                if (ev->event_id == MPV_EVENT_SHUTDOWN)
                    break;
                if (ev->event_id != MPV_EVENT_LOG_MESSAGE)
                    continue;
                const auto *msg = static_cast<mpv_event_log_message *>(ev->data);
                const QByteArray text(msg->text);
                if (text.contains("Run command: ao-reload"))
                    m_reloads.fetchAndAddRelaxed(1);
            }
        });
    }
    // The thread has to be joined before the handle is destroyed, because it may still be waiting
    // inside mpv_wait_event on it.
    ~ReloadProbe()
    {
        m_quit.storeRelaxed(1);
        if (m_thread.joinable())
            m_thread.join();
        if (m_client)
            mpv_destroy(m_client);
    }
    bool isValid() const { return m_client != nullptr; }
    int reloads() const { return m_reloads.loadRelaxed(); }

private:
    mpv_handle *m_client = nullptr;
    std::thread m_thread;
    QAtomicInt m_quit{0};
    QAtomicInt m_reloads{0};
};

} // namespace

class TestPlayerDeviceChange : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    // Must stay first: the poll log count is one per process.
    void startupAndFirstPoll();
    void changeWhilePlaying_data();
    void changeWhilePlaying();
    void changeWhileStopped();
    void twoChangesGiveOneWarning();
    void playWithin400msGivesNoWarning();
    void checksWaitWhileWarningShows();

private:
    bool startPlaying();
    int changedLines() const;

    TempHome *m_home = nullptr;
    QString m_dir;
    std::unique_ptr<PrivatePulse> m_pulse;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<ReloadProbe> m_probe;
};

void TestPlayerDeviceChange::initTestCase()
{
    m_home = new TempHome;
    m_dir = m_home->path() + QStringLiteral("/music");
    // The tone lasts 30 s so that a playbackStopped seen soon after the start comes from the
    // device change and not from the end of the track.
    QVERIFY(PlayerFixtures::tone(m_dir + QStringLiteral("/1.mp3"), 30.0));
}

// Order matters here. The default sink is set before the Player starts, so "first" is its initial
// device; the log capture exists before the Player, so it catches the startup line; the mpv
// options go in before init(), and the probe needs the handle that is there after init().
void TestPlayerDeviceChange::init()
{
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    m_pulse = std::make_unique<PrivatePulse>();
    QVERIFY2(m_pulse->start(), qPrintable(m_pulse->error()));
    // The bus property tells the two sinks apart in the log: usb is reported as kind=1, bluetooth
    // as kind=2 with enumerator=BTHENUM.
    QVERIFY(m_pulse->addNullSink(QStringLiteral("first"), QStringLiteral("device.bus=usb")));
    QVERIFY(m_pulse->addNullSink(QStringLiteral("second"), QStringLiteral("device.bus=bluetooth")));
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("first")));
    m_log = std::make_unique<LogCapture>();
    m_player = std::make_unique<Player>();
    m_player->setExtraMpvOptions({{"ao", "null"}});
    QVERIFY(m_player->init());
    m_probe = std::make_unique<ReloadProbe>(m_player->mpvHandle());
    QVERIFY(m_probe->isValid());
    m_player->setFolder(m_dir);
}

// Tears down in the reverse order of init(). The probe goes first because its client handle would
// keep the mpv core alive after the Player lets go of its own.
void TestPlayerDeviceChange::cleanup()
{
    m_probe.reset();
    m_player.reset();
    m_log.reset();
    m_pulse.reset();
}

// QSignalSpy::wait counts only signals that arrive while it runs, so this relies on
// playbackStarted coming from the event loop after playIndex has returned.
bool TestPlayerDeviceChange::startPlaying()
{
    QSignalSpy started(m_player.get(), &Player::playbackStarted);
    m_player->playIndex(0);
    return started.wait(10000) && m_player->isPlaying();
}

int TestPlayerDeviceChange::changedLines() const
{
    return m_log->containing(QStringLiteral("CHANGED -> ")).size();
}

void TestPlayerDeviceChange::startupAndFirstPoll()
{
    QCOMPARE(m_log->containing(QStringLiteral(
                 "[Device] ===== Ondeva Player started. watcher=OK initialDevice=first")).size(), 1);
    QVERIFY(m_player->deviceWatcherRunning());
    QCOMPARE(m_player->defaultDeviceId(), QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->containing(QStringLiteral("[Device] [poll #1] default=")).size(), 1, 10000);
    const QString line = m_log->containing(QStringLiteral("[poll #1]")).first();
    QVERIFY2(line.endsWith(QStringLiteral("kind=1 formFactor=10 same=1")), qPrintable(line));
    // Only three polls are ever logged.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->containing(QStringLiteral("[poll #3]")).size(), 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(m_log->containing(QStringLiteral("[Device] [poll #")).size(), 3);
}

void TestPlayerDeviceChange::changeWhilePlaying_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("playing") << false;
    QTest::newRow("paused") << true;
}

// Being paused counts as active too: both rows expect one stop, one warning and at least one
// ao-reload.
void TestPlayerDeviceChange::changeWhilePlaying()
{
    QFETCH(bool, paused);
    QVERIFY(startPlaying());
    if (paused) {
        m_player->pause();
        QVERIFY(m_player->isPaused());
    }
    QSignalSpy stopped(m_player.get(), &Player::playbackStopped);
    QSignalSpy warned(m_player.get(), &Player::deviceStopMessageRequested);
    // The probe's count runs on from the moment it was created, so only a rise above this value
    // belongs to the device change.
    const int reloadsBefore = m_probe->reloads();

    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);
    QVERIFY(!m_player->isPlaying());
    QVERIFY(!m_player->isPaused());
    QCOMPARE(m_player->defaultDeviceId(), QStringLiteral("second"));
    QTRY_COMPARE_WITH_TIMEOUT(warned.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->reloads() > reloadsBefore, 10000);

    const QStringList changed = m_log->containing(QStringLiteral("CHANGED -> "));
    QCOMPARE(changed.size(), 1);
    // The logged flags are the state before the stop: 1 and 0 for the playing row, 0 and 1 for the
    // paused one, although both are false by now.
    QVERIFY2(changed.first().contains(QStringLiteral("enumerator=BTHENUM formFactor=10 kind=2 | playing=%1 paused=%2 newEngine=0")
                                          .arg(paused ? 0 : 1).arg(paused ? 1 : 0)),
             qPrintable(changed.first()));
    QCOMPARE(m_log->containing(QStringLiteral("[Device]   -> playback stopped")).size(), 1);
    QCOMPARE(m_log->containing(QStringLiteral("[Device]   -> showing stop message")).size(), 1);
    QVERIFY(!m_log->containing(QStringLiteral("[Device] notify received from Windows")).isEmpty());

    // The notification and the polls after it find nothing new.
    QTest::qWait(2500);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(warned.size(), 1);
    QCOMPARE(changedLines(), 1);
}

// With nothing playing, the change is still logged and mpv still reloads its output, but no stop
// or warning follows.
void TestPlayerDeviceChange::changeWhileStopped()
{
    QSignalSpy stopped(m_player.get(), &Player::playbackStopped);
    QSignalSpy warned(m_player.get(), &Player::deviceStopMessageRequested);
    const int reloadsBefore = m_probe->reloads();
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(changedLines(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_probe->reloads() > reloadsBefore, 10000);
    QVERIFY(m_log->containing(QStringLiteral("CHANGED -> ")).first().contains(
        QStringLiteral("playing=0 paused=0 newEngine=0")));
    // Outlasts the 400 ms delay of the warning, so a late one would be counted.
    QTest::qWait(1500);
    QCOMPARE(stopped.size(), 0);
    QCOMPARE(warned.size(), 0);
    QCOMPARE(m_log->containing(QStringLiteral("playback stopped")).size(), 0);
}

// The switch to "second" logs one line and stops playback; the switch back to "first" logs
// another. Both fall within the delay before the warning, so they share a single one.
void TestPlayerDeviceChange::twoChangesGiveOneWarning()
{
    QVERIFY(startPlaying());
    QSignalSpy warned(m_player.get(), &Player::deviceStopMessageRequested);
    // The second change comes straight after the first stop, well inside 400 ms.
    connect(m_player.get(), &Player::playbackStopped, this, [this] {
        QVERIFY(m_pulse->setDefaultSink(QStringLiteral("first")));
        // Checked directly instead of waiting for the next poll, which might come after the 400
        // ms.
        m_player->onDeviceCheck(QStringLiteral("poll"));
    }, Qt::SingleShotConnection);
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(changedLines(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(warned.size(), 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(warned.size(), 1);
    QCOMPARE(changedLines(), 2);
    QCOMPARE(m_player->defaultDeviceId(), QStringLiteral("first"));
}

void TestPlayerDeviceChange::playWithin400msGivesNoWarning()
{
    QVERIFY(startPlaying());
    QSignalSpy warned(m_player.get(), &Player::deviceStopMessageRequested);
    QSignalSpy started(m_player.get(), &Player::playbackStarted);
    // Play is pressed as soon as the stop is seen.
    connect(m_player.get(), &Player::playbackStopped, this, [this] {
        // The zero timer puts playIndex off until control is back in the event loop, so the slot
        // returns to the Player before it is asked to play again.
        QTimer::singleShot(0, m_player.get(), [this] { m_player->playIndex(0); });
    }, Qt::SingleShotConnection);
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("second")));
    QTRY_VERIFY_WITH_TIMEOUT(started.size() >= 1, 10000);
    QVERIFY(m_player->isPlaying());
    QTest::qWait(1500);
    QCOMPARE(warned.size(), 0);
    QCOMPARE(m_log->containing(QStringLiteral("showing stop message")).size(), 0);
}

void TestPlayerDeviceChange::checksWaitWhileWarningShows()
{
    QVERIFY(startPlaying());
    QSignalSpy warned(m_player.get(), &Player::deviceStopMessageRequested);
    // -1 shows that the handler has not run; 1 means the two checks inside it logged nothing
    // beyond the first change.
    int changedWhileShowing = -1;
    // While the warning "shows", the default changes back: the checks made
    // meanwhile do nothing, the first poll afterwards notices it.
    connect(m_player.get(), &Player::deviceStopMessageRequested, this, [&] {
        QVERIFY(m_pulse->setDefaultSink(QStringLiteral("first")));
        m_player->onDeviceCheck(QStringLiteral("poll"));
        m_player->onDeviceCheck(QStringLiteral("notify"));
        changedWhileShowing = changedLines();
    });
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("second")));
    QTRY_COMPARE_WITH_TIMEOUT(warned.size(), 1, 10000);
    QCOMPARE(changedWhileShowing, 1);
    QTRY_COMPARE_WITH_TIMEOUT(changedLines(), 2, 10000);
    QCOMPARE(m_player->defaultDeviceId(), QStringLiteral("first"));
    // Playback had already stopped, so the change back brings no second warning.
    QVERIFY(m_log->containing(QStringLiteral("CHANGED -> ")).last().contains(QStringLiteral("playing=0")));
    QTest::qWait(600);
    QCOMPARE(warned.size(), 1);
}

// The spies, timers and QTRY macros need an event loop, so a QCoreApplication is created, without
// any GUI.
QTEST_GUILESS_MAIN(TestPlayerDeviceChange)
#include "tst_playerdevicechange.moc"
