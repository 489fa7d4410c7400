// MPRIS2 on a private session bus: the main window over a real Player (libmpv
// with ao=null) is driven by a real D-Bus client on its own connection, the
// way playerctl or a desktop's media keys would.
#include "app/MainWindow.h"
#include "app/MprisService.h"
#include "library/PathKindProbe.h"
#include "player/Player.h"
#include "GuiStallProbe.h"
#include "LogCapture.h"
#include "PcmFixtures.h"
#include "FolderLoadWait.h"
#include "TempHome.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Checks a window's MPRIS2 side from three directions: the state of its Player and widgets, the
// properties read back over D-Bus, and the signals a client hears. Requests leave through call(),
// get() and set(), which block on a worker while the test thread, where the window and its service
// live, answers them. BusListener gathers the signals on the test thread, so they arrive only
// while events are processed, as in the QTRY macros and qWait. initTestCase prepares the settings,
// bus and audio files the tests share before the first MainWindow is built. Two tests call an
// MprisService directly, with no working bus, and record its commands through hooks.
const QString kPlayerIface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRootIface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPropsIface = QStringLiteral("org.freedesktop.DBus.Properties");

// An MP3 of a quiet sine with ID3 tags, written by ffmpeg.
bool makeTaggedMp3(const QString &path, int seconds, const QString &title, const QString &artist,
                   const QString &album)
{
    // ffmpeg does not create missing directories for its output, so the album folder has to exist
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // -y overwrites an existing file instead of asking, which would hang a run without a terminal.
    // The duration goes into the lavfi source itself, so seconds=30 gives an input that ends after
    // 30 s.
    return PcmFixtures::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"),
                             QStringLiteral("128k"), QStringLiteral("-metadata"),
                             QStringLiteral("title=") + title, QStringLiteral("-metadata"),
                             QStringLiteral("artist=") + artist, QStringLiteral("-metadata"),
                             QStringLiteral("album=") + album, path})
           == 0;
}

// A map nested inside a D-Bus variant reaches Qt as a QDBusArgument that is still to be decoded,
// and toMap() on that would give an empty map. A value that is already a plain map passes through
// unchanged, so calling this twice does no harm.
QVariantMap toMap(const QVariant &v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

} // namespace

// Collects what the client hears from the bus.
class BusListener : public QObject {
    Q_OBJECT
public:
    // One PropertiesChanged signal. Metadata is stored already decoded, so matchers can call
    // toMap() on it directly.
    struct Change {
        QString interface;
        QVariantMap properties;
    };
    // Both lists grow in order of arrival and are not cleared during a test. A test that wants to
    // know about new seeks has to remember the size beforehand and compare.
    QList<Change> changes;
    QList<qlonglong> seeks;

    // The newest value of `property` announced by PropertiesChanged, if any.
    QVariant lastAnnounced(const QString &property) const
    {
        for (qsizetype i = changes.size() - 1; i >= 0; --i)
            if (changes.at(i).properties.contains(property))
                return changes.at(i).properties.value(property);
        return {};
    }
    // Searches the whole history, not just the newest signal: once "Playing" has been announced,
    // asking for it again is true at once. It therefore proves that a value was announced at some
    // point, not that it is the current one.
    bool announced(const QString &property, const std::function<bool(const QVariant &)> &match) const
    {
        for (const Change &c : changes)
            if (c.properties.contains(property) && match(c.properties.value(property)))
                return true;
        return false;
    }

public slots:
    // Connected by its signature as a string, so the parameter types here must stay in step with
    // the SLOT() text in driveThePlayer. The third argument, the names of invalidated properties,
    // is not recorded.
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        // Metadata is the one property here whose value is itself a map, so it alone needs
        // decoding; the others are kept as they came.
        QVariantMap plain;
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            plain.insert(it.key(), it.key() == QLatin1String("Metadata") ? QVariant(toMap(it.value())) : it.value());
        changes.append({interface, plain});
    }
    // Positions are in microseconds, as everywhere in MPRIS: 9'500'000 is 9.5 s.
    void seeked(qlonglong position) { seeks.append(position); }
};

// The fixture is built once and shared, while each test creates its own MainWindow and lets it go
// at the end. That matters because the windows claim the same bus name, which
// identityAndRegistration checks is released.
class TestMpris : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<LogCapture> m_log;
    QProcess m_bus;
    QString m_address;
    QString m_album1, m_album2;

    // Looks up the connection opened under this name in initTestCase; it does not open one. Before
    // that, or after cleanupTestCase, the result is a disconnected handle.
    QDBusConnection client() const { return QDBusConnection(QStringLiteral("mpris-test-client")); }

    // Runs `f` on a worker thread while this (the service's) thread keeps
    // serving the bus, as a client in another process would see it.
    template <typename F>
    auto onClient(F f)
    {
        // A blocking D-Bus call made on this thread would wait for an answer that only this thread
        // can give, and would end in a timeout.
        auto future = QtConcurrent::run(f);
        QDeadlineTimer deadline(30000);
        // qWait runs the event loop in 5 ms slices, which is what lets the service reply. Past the
        // 30 s deadline result() simply blocks until the worker is done, with no more events
        // served here.
        while (!future.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        return future.result();
    }

    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {})
    {
        const QDBusConnection bus = client();
        // Everything is captured by value, as the lambda runs on another thread.
        return onClient([bus, interface, method, args] {
            // The interface object is created inside the worker too: its constructor may
            // introspect the remote object, which is a blocking call of its own that the service
            // must be able to answer.
            QDBusInterface iface(MprisService::kServiceName, MprisService::kObjectPath, interface, bus);
            return iface.callWithArgumentList(QDBus::Block, method, args);
        });
    }

    // An error reply gives an invalid QVariant, which converts to false, 0 or an empty string. A
    // check for such a value would also pass on a failed read, so expecting a non-default value is
    // the stronger test.
    QVariant get(const QString &interface, const QString &property)
    {
        const QDBusMessage reply = call(kPropsIface, QStringLiteral("Get"), {interface, property});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get returns its value wrapped in a D-Bus variant, so one layer is taken off here;
        // Metadata needs a second step, because the map inside is still undecoded.
        const QVariant v = reply.arguments().first().value<QDBusVariant>().variant();
        return property == QLatin1String("Metadata") ? QVariant(toMap(v)) : v;
    }

    // Writes a property of the Player interface only. The value must be wrapped in a QDBusVariant,
    // since Set takes a variant as its third argument and a bare double or string would not match
    // that signature. True means the service replied without an error; whether the value took
    // effect is checked separately.
    bool set(const QString &property, const QVariant &value)
    {
        const QDBusMessage reply = call(kPropsIface, QStringLiteral("Set"),
                                        {kPlayerIface, property, QVariant::fromValue(QDBusVariant(value))});
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // Each use is a fresh round trip over the bus, so inside a QTRY macro the value is read anew
    // on every attempt.
    QVariantMap metadata() { return get(kPlayerIface, QStringLiteral("Metadata")).toMap(); }
    QString status() { return get(kPlayerIface, QStringLiteral("PlaybackStatus")).toString(); }

    void writeSettings()
    {
        // No test reaches a sound card; the LAN remote stays off the real ports.
        QTcpServer tcp;
        // Port 0 makes the system pick a free port. Both sockets stay open until the function
        // returns, so the numbers are valid when written to the file and are free again by the
        // time a window starts.
        QUdpSocket udp;
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0) && udp.bind(QHostAddress::LocalHost, 0));
        m_home->writeFile(m_home->settingsPath(),
                          QStringLiteral("[output]\ndevice=ondeva_test_no_such_pcm\n[remote]\nport=%1\ndiscovery_port=%2\n")
                              .arg(tcp.serverPort())
                              .arg(udp.localPort())
                              .toUtf8());
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // The settings have to be on disk before any MainWindow is created.
        writeSettings();

        // A private session bus for this test alone.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // With --nofork the daemon stays our direct child, so cleanupTestCase can end it through
        // m_bus. --print-address makes it write its address as one line on stdout.
        QVERIFY2(m_bus.waitForStarted(10000), "dbus-daemon (package dbus) is needed");
        // Being started does not mean the address is out yet, so wait for a complete line. If none
        // comes within 10 s, readLine() gives an empty string and the check below fails.
        QDeadlineTimer deadline(10000);
        while (!m_bus.canReadLine() && !deadline.hasExpired())
            m_bus.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Qt reads this variable when the shared session bus connection is first made and then
        // keeps that connection, so it has to be set before the first window. Otherwise the test
        // could end up on the user's own session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("mpris-test-client")).isConnected());

        // The folders differ on purpose: Album One has two tracks of 30 s and 20 s, so a track
        // change shows in the length, and no picture; Album Two has one track and a cover.
        // openUriAndCover relies on going from the folder with a cover to the one without.
        m_album1 = m_home->path() + QStringLiteral("/music/Album One");
        m_album2 = m_home->path() + QStringLiteral("/music/Album Two");
        QVERIFY(makeTaggedMp3(m_album1 + QStringLiteral("/01.mp3"), 30, QStringLiteral("Track One"),
                              QStringLiteral("Artist A"), QStringLiteral("Album X")));
        QVERIFY(makeTaggedMp3(m_album1 + QStringLiteral("/02.mp3"), 20, QStringLiteral("Track Two"),
                              QStringLiteral("Artist B"), QStringLiteral("Album X")));
        QVERIFY(makeTaggedMp3(m_album2 + QStringLiteral("/01.mp3"), 20, QStringLiteral("Other"),
                              QStringLiteral("Artist C"), QStringLiteral("Album Y")));
        QImage cover(300, 300, QImage::Format_RGB32);
        cover.fill(Qt::red);
        QVERIFY(cover.save(m_album2 + QStringLiteral("/cover.jpg")));

        // Has to be set before the windows that should use it are created. mpv's null output still
        // keeps time, so positions advance as in real playback although nothing is heard.
        MainWindow::setPlayerOptions({{"ao", "null"}});
        m_log = std::make_unique<LogCapture>(true);
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-client"));
        // terminate() only asks the daemon to quit; if it is still there after 5 s it is killed,
        // so no process outlives the test.
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000))
            m_bus.kill();
        m_log.reset();
        m_home.reset();
    }

    void identityAndRegistration()
    {
        auto w = std::make_unique<MainWindow>();
        // This question is answered by the bus daemon, not by the service, so it may block the
        // test thread without going through onClient().
        QVERIFY(client().interface()->isServiceRegistered(MprisService::kServiceName));
        QCOMPARE(get(kRootIface, QStringLiteral("Identity")).toString(), QStringLiteral("Ondeva Player"));
        QCOMPARE(get(kRootIface, QStringLiteral("CanRaise")).toBool(), true);
        QCOMPARE(get(kRootIface, QStringLiteral("HasTrackList")).toBool(), false);
        QVERIFY(get(kRootIface, QStringLiteral("SupportedUriSchemes")).toStringList().contains(QStringLiteral("file")));
        QCOMPARE(get(kPlayerIface, QStringLiteral("CanControl")).toBool(), true);
        // Nothing loaded: stopped, nothing to play, the NoTrack id.
        QCOMPARE(status(), QStringLiteral("Stopped"));
        QCOMPARE(get(kPlayerIface, QStringLiteral("CanPlay")).toBool(), false);
        QCOMPARE(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
        QCOMPARE(get(kPlayerIface, QStringLiteral("Volume")).toDouble(), 1.0);
        QVERIFY(!m_log->containing(QStringLiteral("[MPRIS] registered as org.mpris.MediaPlayer2.OndevaPlayer")).isEmpty());

        // The window gone, the name is free for the next copy.
        w.reset();
        // The bus keeps order within one connection only, and the client asks on a different one
        // than the service uses. The release may therefore be seen a little later, hence the
        // retry.
        QTRY_VERIFY(!client().interface()->isServiceRegistered(MprisService::kServiceName));
    }

    void driveThePlayer()
    {
        auto w = std::make_unique<MainWindow>();
        Player *player = w->player();
        BusListener listener;
        // The empty service name accepts the signal from any sender at this object path, which is
        // enough on a bus that belongs to this test.
        QVERIFY(client().connect(QString(), MprisService::kObjectPath, kPropsIface,
                                 QStringLiteral("PropertiesChanged"), &listener,
                                 SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        QVERIFY(client().connect(QString(), MprisService::kObjectPath, kPlayerIface,
                                 QStringLiteral("Seeked"), &listener, SLOT(seeked(qlonglong))));

        QVERIFY(loadFolderAndWait(*w, m_album1));
        // Loading a folder already publishes its first track, but does not start it: the title is
        // there while the status is still Stopped.
        QTRY_COMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Track One"));
        QCOMPARE(status(), QStringLiteral("Stopped"));
        QCOMPARE(get(kPlayerIface, QStringLiteral("CanPlay")).toBool(), true);

        // Play.
        QCOMPARE(call(kPlayerIface, QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(player->isPlaying());
        QTRY_COMPARE(status(), QStringLiteral("Playing"));
        QTRY_VERIFY(listener.announced(QStringLiteral("PlaybackStatus"),
                                       [](const QVariant &v) { return v.toString() == QLatin1String("Playing"); }));
        QVariantMap meta = metadata();
        QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Track One"));
        QCOMPARE(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Artist A")});
        QCOMPARE(meta.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album X"));
        // The last part of the track id is the playlist index: track/0 here, and track/1 once
        // currentIndex() is 1.
        QCOMPARE(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/mpris/MediaPlayer2/OndevaPlayer/track/0"));
        // Lengths are in microseconds: 30 s is 30'000'000. MP3 is made of whole frames plus
        // encoder padding, so half a second of difference is allowed. The retry covers a length
        // that is known only some time after playback starts.
        QTRY_VERIFY(qAbs(metadata().value(QStringLiteral("mpris:length")).toLongLong() - 30'000'000) < 500'000);

        // Pause, and PlayPause resumes.
        call(kPlayerIface, QStringLiteral("Pause"));
        QTRY_VERIFY(player->isPaused());
        QTRY_COMPARE(status(), QStringLiteral("Paused"));
        QTRY_VERIFY(listener.announced(QStringLiteral("PlaybackStatus"),
                                       [](const QVariant &v) { return v.toString() == QLatin1String("Paused"); }));
        call(kPlayerIface, QStringLiteral("Pause"));  // never resumes
        QVERIFY(player->isPaused());
        call(kPlayerIface, QStringLiteral("PlayPause"));
        QTRY_VERIFY(!player->isPaused() && player->isPlaying());
        QTRY_COMPARE(status(), QStringLiteral("Playing"));

        // Seek forward by 10 s, then to an absolute position; each is told.
        QTRY_VERIFY(get(kPlayerIface, QStringLiteral("CanSeek")).toBool());
        const qsizetype seeksBefore = listener.seeks.size();
        // Seek takes an offset, not a target. Starting from, say, 0.8 s it leads to about 10.8 s,
        // so only a lower bound is checked, with half a second to spare.
        call(kPlayerIface, QStringLiteral("Seek"), {qlonglong(10'000'000)});
        QTRY_VERIFY(player->position() >= 9.5);
        QTRY_VERIFY(listener.seeks.size() > seeksBefore);
        QVERIFY(listener.seeks.last() >= 9'500'000);
        QTRY_VERIFY(get(kPlayerIface, QStringLiteral("Position")).toLongLong() >= 9'500'000);
        // SetPosition is absolute and names the track it is meant for. 20'000'000 is 20 s, well
        // inside the 30 s track, which leaves room for the checks that follow before the track
        // ends.
        call(kPlayerIface, QStringLiteral("SetPosition"),
             {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/OndevaPlayer/track/0"))),
              qlonglong(20'000'000)});
        QTRY_VERIFY(player->position() >= 19.5);
        // A stale track id is ignored.
        call(kPlayerIface, QStringLiteral("SetPosition"),
             {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/OndevaPlayer/track/1"))),
              qlonglong(1'000'000)});
        QTest::qWait(300);
        QVERIFY(player->position() >= 19.5);

        // Paused, the position holds where it was (the Player itself reports
        // none then), and pausing and resuming is no seek.
        const qsizetype seeksBeforePause = listener.seeks.size();
        call(kPlayerIface, QStringLiteral("Pause"));
        QTRY_VERIFY(player->isPaused());
        const qlonglong held = get(kPlayerIface, QStringLiteral("Position")).toLongLong();
        // The lower bound catches a position that falls back to 0 on pause, the upper one a
        // position that has run to the end of the track.
        QVERIFY2(held >= 19'000'000 && held < 29'000'000, qPrintable(QString::number(held)));
        QTest::qWait(600);
        // Compared for exact equality: a position still extrapolated from a running clock would
        // have moved by about 600'000 in this time.
        QCOMPARE(get(kPlayerIface, QStringLiteral("Position")).toLongLong(), held);
        call(kPlayerIface, QStringLiteral("Play"));
        QTRY_VERIFY(player->isPlaying());
        // Gives a late Seeked signal time to arrive; without events being processed the listener
        // would hear nothing and the count would match for the wrong reason.
        QTest::qWait(600);
        QCOMPARE(listener.seeks.size(), seeksBeforePause);

        // Next: the second track, its metadata announced.
        call(kPlayerIface, QStringLiteral("Next"));
        QTRY_COMPARE(player->currentIndex(), 1);
        QTRY_COMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Track Two"));
        meta = metadata();
        QCOMPARE(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Artist B")});
        QCOMPARE(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
                 QStringLiteral("/org/mpris/MediaPlayer2/OndevaPlayer/track/1"));
        // The retry matters here: until the new file's length is known, the old 30 s or none at
        // all may be reported.
        QTRY_VERIFY(qAbs(metadata().value(QStringLiteral("mpris:length")).toLongLong() - 20'000'000) < 500'000);
        QTRY_VERIFY(listener.announced(QStringLiteral("Metadata"), [](const QVariant &v) {
            return v.toMap().value(QStringLiteral("xesam:title")).toString() == QLatin1String("Track Two");
        }));
        call(kPlayerIface, QStringLiteral("Previous"));
        QTRY_COMPARE(player->currentIndex(), 0);

        // Volume goes through the window's slider.
        QVERIFY(set(QStringLiteral("Volume"), 0.4));
        auto *slider = w->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        QCOMPARE(slider->value(), 40);
        QCOMPARE(player->volume(), 40);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("volumeLabel"))->text(), QStringLiteral("40"));
        QTRY_VERIFY(listener.announced(QStringLiteral("Volume"),
                                       [](const QVariant &v) { return qAbs(v.toDouble() - 0.4) < 1e-9; }));
        // A move of the slider in the window is announced too.
        slider->setValue(75);
        QTRY_VERIFY(listener.announced(QStringLiteral("Volume"),
                                       [](const QVariant &v) { return qAbs(v.toDouble() - 0.75) < 1e-9; }));
        // Out of range on purpose: 7.0 would be 700 on the slider and has to end at its maximum of
        // 100.
        QVERIFY(set(QStringLiteral("Volume"), 7.0));
        QCOMPARE(slider->value(), 100);

        // Loop and shuffle go through the remote's repeat and shuffle.
        QVERIFY(set(QStringLiteral("LoopStatus"), QStringLiteral("Playlist")));
        QCOMPARE(player->repeatMode(), 2);
        QCOMPARE(get(kPlayerIface, QStringLiteral("LoopStatus")).toString(), QStringLiteral("Playlist"));
        QVERIFY(set(QStringLiteral("LoopStatus"), QStringLiteral("Track")));
        QCOMPARE(player->repeatMode(), 1);
        QVERIFY(set(QStringLiteral("Shuffle"), true));
        QCOMPARE(player->shuffleMode(), 1);
        QTRY_VERIFY(listener.announced(QStringLiteral("Shuffle"), [](const QVariant &v) { return v.toBool(); }));
        QVERIFY(set(QStringLiteral("Shuffle"), false));
        QVERIFY(set(QStringLiteral("LoopStatus"), QStringLiteral("None")));
        QCOMPARE(player->shuffleMode(), 0);
        QCOMPARE(player->repeatMode(), 0);

        // Stop.
        call(kPlayerIface, QStringLiteral("Stop"));
        QTRY_VERIFY(!player->isPlaying());
        QTRY_COMPARE(status(), QStringLiteral("Stopped"));
        QCOMPARE(get(kPlayerIface, QStringLiteral("Position")).toLongLong(), 0);
        QTRY_VERIFY(listener.announced(QStringLiteral("PlaybackStatus"),
                                       [](const QVariant &v) { return v.toString() == QLatin1String("Stopped"); }));
        // Goes through all signals of the whole test. Position changes all the time, so it must
        // not appear in PropertiesChanged; clients count on by themselves and are corrected by
        // Seeked.
        for (const BusListener::Change &c : std::as_const(listener.changes)) {
            QCOMPARE(c.interface, kPlayerIface);
            QVERIFY(!c.properties.contains(QStringLiteral("Position")));
        }
    }

    void openUriAndCover()
    {
        auto w = std::make_unique<MainWindow>();
        Player *player = w->player();
        // A folder: loaded and played, as the remote's openFolder does.
        call(kPlayerIface, QStringLiteral("OpenUri"), {QUrl::fromLocalFile(m_album2).toString()});
        QTRY_COMPARE(w->currentFolder(), m_album2);  // the folder is walked on the pool first
        QTRY_VERIFY(player->isPlaying());
        QTRY_COMPARE(metadata().value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album Y"));
        // The cover on show is handed out as a file (once the track's own
        // lookup has put its picture up, the file holds that one).
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));
        QUrl art;
        QImage img;
        // art and img are assigned anew on each attempt, so afterwards they hold the values of the
        // attempt that succeeded. Matching the size of the picture on show makes sure the file is
        // not one left from an earlier stage of the lookup.
        QTRY_VERIFY([&] {
            art = QUrl(metadata().value(QStringLiteral("mpris:artUrl")).toString());
            return art.isLocalFile() && img.load(art.toLocalFile()) && w->artworkLookupIdle()
                   && img.size() == jacket->pixmap().size();
        }());
        // The cover was filled with pure red, but JPEG is lossy, so a threshold is used instead of
        // exactly 255.
        QVERIFY(img.pixelColor(10, 10).red() > 200);
        // Remembered now, because the art URL is gone from the metadata later while the folder is
        // still to be inspected, even after the window is destroyed.
        const QDir coverDir(QFileInfo(art.toLocalFile()).absolutePath());
        QVERIFY(coverDir.absolutePath().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/OndevaPlayer/")));

        // A file: its folder, playing that file.
        call(kPlayerIface, QStringLiteral("OpenUri"), {QUrl::fromLocalFile(m_album1 + QStringLiteral("/02.mp3")).toString()});
        QTRY_COMPARE(w->currentFolder(), m_album1);
        QTRY_COMPARE(player->currentIndex(), 1);
        QTRY_VERIFY(player->isPlaying());
        // No cover in that folder: the art URL goes; of the files only the
        // last one before stays (a client may be reading it).
        QTRY_VERIFY(!metadata().contains(QStringLiteral("mpris:artUrl")));
        QVERIFY(coverDir.entryList({QStringLiteral("mpris-cover-*")}, QDir::Files).size() <= 1);

        // Nonsense is ignored, playback goes on.
        call(kPlayerIface, QStringLiteral("OpenUri"), {QStringLiteral("http://example.invalid/x.mp3")});
        call(kPlayerIface, QStringLiteral("OpenUri"), {QUrl::fromLocalFile(m_home->path() + QStringLiteral("/missing")).toString()});
        QCOMPARE(w->currentFolder(), m_album1);
        QVERIFY(player->isPlaying());
        call(kPlayerIface, QStringLiteral("Stop"));
        QTRY_VERIFY(!player->isPlaying());
        // The window gone, no cover file is left behind.
        w.reset();
        // A plain check, not a retried one: the files must be gone as soon as the window's
        // destructor has returned.
        QVERIFY(coverDir.entryList({QStringLiteral("mpris-cover-*")}, QDir::Files).isEmpty());
    }

    void raiseBringsTheWindowBack()
    {
        auto w = std::make_unique<MainWindow>();
        w->show();
        // Waits until the window is really on the screen, so that hide() below undoes a completed
        // show.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->hide();
        call(kRootIface, QStringLiteral("Raise"));
        QTRY_VERIFY(w->isVisible());
    }

    // Without a session bus the service says so and the player works on.
    void noBusLeavesThePlayerRunning()
    {
        auto w = std::make_unique<MainWindow>();
        // The window above has its own service that logs too; clearing here means the line checked
        // below can only come from the offline one.
        m_log->clear();
        int commands = 0;
        MprisService::Hooks hooks;
        hooks.command = [&commands](const QString &, const QJsonObject &) { ++commands; };
        // Declared after the window and the counter, so it is destroyed before them; it holds the
        // Player and the window as pointers, and its hook refers to the counter.
        MprisService offline(w->player(), w.get(), hooks);
        // No socket exists at this path inside the temporary home, so the connection is made but
        // is not connected, which is the case start() has to refuse.
        const QDBusConnection broken = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + m_home->path() + QStringLiteral("/no-bus-here"), QStringLiteral("broken"));
        QVERIFY(!offline.start(broken));
        QVERIFY(!offline.isRegistered());
        QVERIFY(!m_log->containing(QStringLiteral("[MPRIS] no session bus, MPRIS is off")).isEmpty());
        // The commands do not depend on the bus: even after a failed start, play() still reaches
        // the hook, exactly once.
        offline.play();
        QCOMPARE(commands, 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("broken"));

        QVERIFY(loadFolderAndWait(*w, m_album1));
        // The control buttons share one object name, so the button that starts playback is picked
        // by its place, the third. Adding or reordering buttons in the window changes what this
        // clicks.
        w->findChildren<QPushButton *>(QStringLiteral("ctrlBtn")).at(2)->click();
        QTRY_VERIFY(w->player()->isPlaying());
        w->player()->stop();
    }

    // OpenUri naming a path on a disk that takes 3 s to answer (a dead
    // network mount answers never): the bus and the window go on, and of two
    // calls in a row the newer one is what happens.
    void openUriOnASlowDisk()
    {
        auto w = std::make_unique<MainWindow>();
        QList<QJsonObject> opened;
        MprisService::Hooks hooks;
        // Only openFolder is recorded, with its arguments, so other commands do not disturb the
        // count checked at the end.
        hooks.command = [&opened](const QString &cmd, const QJsonObject &args) {
            if (cmd == QLatin1String("openFolder"))
                opened << args;
        };
        MprisService service(w->player(), w.get(), hooks);
        // Atomic because the check increments it off the GUI thread while the test reads it.
        std::atomic<int> checks{0};
        // Replaces the probe's check by one that sleeps 3 s and then gives the real answer. The
        // count goes up after the sleep, so a value of 2 means that both slow checks have been sat
        // through.
        service.pathProbe()->setCheck([&checks](const QString &path) {
            QThread::msleep(3000);
            ++checks;
            return PathKindProbe::kindOf(path);
        });
        GuiStallProbe probe;
        probe.start();
        service.openUri(QUrl::fromLocalFile(m_album2).toString());
        service.openUri(QUrl::fromLocalFile(m_album1 + QStringLiteral("/02.mp3")).toString());
        // Holds because openUri() returns at once; a path still being checked must not have opened
        // anything.
        QVERIFY(opened.isEmpty());
        // Run one after the other, the two checks take 6 s, more than the 5 s a plain QTRY_COMPARE
        // waits, hence the longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(checks.load(), 2, 20000);
        // The counter rises before a result has been handed back, so the probe must also be idle
        // before the recorded commands are final.
        QTRY_VERIFY(service.pathProbe()->isIdle());
        probe.stop();
        qDebug("measured: longest GUI stall while OpenUri's paths took 3 s each: %.1f ms (wall clock %.1f ms)",
               probe.worstMs(), probe.wallWorstMs());
        // A check done on the GUI thread would show as a stall of about 3000 ms, so 50 ms
        // separates the two cases clearly.
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
        // Both checks ran to their end, yet only one command came out: the answer for the first
        // path is dropped because a newer request had replaced it.
        QCOMPARE(opened.size(), 1);
        // For a file the command carries its parent folder as "path" and the full path of the
        // file, not just its name, as "file".
        QCOMPARE(opened.first().value(QStringLiteral("path")).toString(), m_album1);
        QCOMPARE(opened.first().value(QStringLiteral("file")).toString(), m_album1 + QStringLiteral("/02.mp3"));
    }
};

// Creates the QApplication that the widgets need, then runs initTestCase, the private slots in the
// order they are declared, and cleanupTestCase. The .moc include below is needed because the
// Q_OBJECT classes are defined in a source file and not in a header.
QTEST_MAIN(TestMpris)
#include "tst_mpris.moc"
