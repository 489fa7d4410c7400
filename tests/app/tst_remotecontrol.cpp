// Remote commands and status end to end below the window: a real Player (mpv
// with the null audio output), real widgets named and wired as the main window
// wires its transport controls, a real RemoteServer on a free loopback port and
// a real client socket. The CD-mode branches run against a CD state the test
// holds.

#include "app/RemoteControl.h"
#include "library/TrackTags.h"
#include "player/Player.h"
#include "remote/RemoteServer.h"
#include "settings/FileNameCodec.h"

#include "PcmFixtures.h"
#include "TempHome.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The controls of the main window that remote commands reach, with the
// transport buttons doing what the window's do outside CD mode.
class StandInWindow : public QWidget {
public:
    // Builds the widgets in an order that matters: the five transport buttons share one object
    // name and an empty text, so nothing but their order (back, pause, start, stop, skip) tells
    // them apart. Likewise the mode buttons and HP1/HP2 share "modeBtn". controlsFoundByName()
    // compares what Controls::find makes of this with the members kept here, so a widget inserted
    // in between can shift the lookup.
    explicit StandInWindow(Player *player) : player(player)
    {
        // The layout has to exist first, because button() and label() add their widgets through
        // layout(), which is null until this line has run.
        auto *layout = new QVBoxLayout(this);
        pageStack = new QStackedWidget(this);
        pageStack->setObjectName(QStringLiteral("pageStack"));
        // Two empty pages are enough: openFolder() starts on page 1 and checks that the command
        // brings page 0 back.
        pageStack->addWidget(new QWidget);
        pageStack->addWidget(new QWidget);
        layout->addWidget(pageStack);

        shuffle = toolButton(QStringLiteral("⇌ Shuffle"));
        repeat = toolButton(QStringLiteral("↩ Repeat"));
        // This button is not kept in a member, yet it carries the same object name as Shuffle and
        // Repeat, so a lookup by "toolBtn" alone finds three candidates.
        toolButton(QStringLiteral("Timer"));

        jacket = label(QStringLiteral("jacketLabel"), QStringLiteral("No artwork"));
        title = label(QStringLiteral("trackTitle"), QStringLiteral("--- Please load a folder ---"));
        sub = label(QStringLiteral("trackSub"), QString());

        // A QButtonGroup is exclusive by default, so checking one mode unchecks the previous one.
        // HP1 and HP2 stay outside the group, so checking one of them leaves the chosen mode
        // alone.
        auto *modes = new QButtonGroup(this);
        const QList<QPair<QString, QString>> keys{{QStringLiteral("pure"), QStringLiteral("ピュア")},
                                                  {QStringLiteral("hires4"), QStringLiteral("ハイレゾ x4")},
                                                  {QStringLiteral("dsd8"), QStringLiteral("疑似DSD x8")},
                                                  {QStringLiteral("loudness"), QStringLiteral("ラウドネス")}};
        for (const auto &[key, text] : keys) {
            QPushButton *b = button(QStringLiteral("modeBtn"), text, true);
            modes->addButton(b);
            modeButtons.insert(key, b);
            // Records the clicks in order, so a test can tell a real click from a mere change of
            // the checked state. QAbstractButton emits clicked() for click() but not for
            // setChecked(), which keeps the initial dsd8 below out of the list.
            connect(b, &QPushButton::clicked, this, [this, key] { clickedModes << key; });
        }
        modeButtons.value(QStringLiteral("dsd8"))->setChecked(true);
        hp1 = button(QStringLiteral("modeBtn"), QStringLiteral("HP1  弱（自然な広がり）"), true);
        hp2 = button(QStringLiteral("modeBtn"), QStringLiteral("HP2  強（前方定位）"), true);
        modeDesc = label(QStringLiteral("modeDesc"), QStringLiteral("8倍アップサンプリング / ノイズシェーピング / 疑似DSD"));
        format = label(QStringLiteral("infoLabel"), QStringLiteral("FLAC  44.1kHz / 16bit"));

        back = button(QStringLiteral("ctrlBtn"), QString(), false);
        pause = button(QStringLiteral("ctrlBtn"), QString(), false);
        start = button(QStringLiteral("ctrlBtn"), QString(), false);
        stop = button(QStringLiteral("ctrlBtn"), QString(), false);
        skip = button(QStringLiteral("ctrlBtn"), QString(), false);
        connect(back, &QPushButton::clicked, player, &Player::previous);
        connect(skip, &QPushButton::clicked, player, &Player::next);
        connect(stop, &QPushButton::clicked, player, &Player::stop);
        // This button is a toggle, not a plain pause: a second click resumes. A remote "pause"
        // therefore has to look at the state before it clicks, which pauseTwiceStaysPaused() and
        // the end of cdModeBranches() check.
        connect(pause, &QPushButton::clicked, this, [player] {
            if (player->isPaused())
                player->resume();
            else
                player->pause();
        });
        // Start resumes a paused player, plays the first track of a stopped one and does nothing
        // while a track is playing.
        connect(start, &QPushButton::clicked, this, [player] {
            if (player->isPaused())
                player->resume();
            else if (!player->isPlaying())
                player->playIndex(0);
        });

        // Range and value are set before the connection below, so building the window does not
        // call Player::setVolume. The slider gets no object name, unlike the seek slider, so the
        // two differ by that. Its range also clamps values outside 0 to 100.
        volume = new QSlider(Qt::Horizontal, this);
        volume->setRange(0, 100);
        volume->setValue(100);
        layout->addWidget(volume);
        connect(volume, &QSlider::valueChanged, player, &Player::setVolume);
        auto *seek = new QSlider(Qt::Horizontal, this);
        seek->setObjectName(QStringLiteral("seekSlider"));
        seek->setRange(0, 1000);
        layout->addWidget(seek);

        playlist = new QListWidget(this);
        playlist->setObjectName(QStringLiteral("playlist"));
        layout->addWidget(playlist);

        // The third argument of the signal goes to the title and the fourth to the line below it.
        // Starting a track therefore changes the texts a status carries as well as its state.
        connect(player, &Player::trackChanged, this,
                [this](int, const QString &, const QString &t, const QString &a) {
                    title->setText(t);
                    sub->setText(a);
                });
    }

    // Borrowed, not owned: cleanup() destroys the window before the player. The "repeat" row of
    // changesStillSent_data() also reaches the player through this pointer.
    Player *player;
    QStackedWidget *pageStack;
    QPushButton *shuffle, *repeat, *hp1, *hp2, *back, *pause, *start, *stop, *skip;
    // A QMap iterates in key order (dsd8, hires4, loudness, pure), while statusShape() expects the
    // modes as pure, hires4, dsd8, loudness. The order on the wire can thus not come from walking
    // this map.
    QMap<QString, QPushButton *> modeButtons;
    QStringList clickedModes;
    QLabel *jacket, *title, *sub, *modeDesc, *format;
    QSlider *volume;
    QListWidget *playlist;

private:
    QPushButton *button(const QString &name, const QString &text, bool checkable)
    {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setCheckable(checkable);
        layout()->addWidget(b);
        return b;
    }
    QPushButton *toolButton(const QString &text) { return button(QStringLiteral("toolBtn"), text, true); }
    QLabel *label(const QString &name, const QString &text)
    {
        auto *l = new QLabel(text, this);
        l->setObjectName(name);
        layout()->addWidget(l);
        return l;
    }
};

// A remote client reading JSON lines.
struct Client {
    // The socket lives in the test's own thread, the one that also runs the window and the bridge.
    // Nothing arrives unless the event loop runs, which waitFor() and the QTRY macros see to.
    QTcpSocket socket;
    QByteArray buffer;
    QList<QJsonObject> messages;

    Client()
    {
        // TCP keeps no message borders: one readyRead may bring half a line or several. Whole
        // lines are cut off the front and the rest waits in the buffer, so after {"a":1}\n{"b" one
        // message is stored and {"b" stays for the next read.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            qsizetype nl;
            while ((nl = buffer.indexOf('\n')) >= 0) {
                // A line that does not parse as a JSON object is stored as an empty object, so it
                // still counts in messages.size() but matches no type.
                messages << QJsonDocument::fromJson(buffer.left(nl)).object();
                buffer.remove(0, nl + 1);
            }
        });
    }
    bool connectTo(quint16 port)
    {
        // waitForConnected() blocks without running the main event loop. That works although the
        // server is in the same thread, because the kernel completes a loopback handshake for a
        // listening socket before the server accepts it.
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }
    void send(const QJsonObject &o)
    {
        // Compact JSON holds no line breaks, since those inside strings are escaped, so the
        // newline added here ends exactly one command. The flush hands the bytes to the kernel
        // without waiting for the event loop.
        socket.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        socket.flush();
    }
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &m : messages) {
            if (m.value(QStringLiteral("type")).toString() == type)
                out << m;
        }
        return out;
    }
    // Waits for a message of `type` after the first `skip` messages that
    // satisfies `accept`; returns it (empty object on timeout).
    QJsonObject waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &accept,
                        qsizetype skip = 0, int timeoutMs = 8000)
    {
        // Each pass scans the list again from `skip`, so a message that came in before the call is
        // found too. Callers that want a reply to their own command therefore note messages.size()
        // before sending and pass it as `skip`; without it an older status with the same value
        // would satisfy the wait.
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (qsizetype i = skip; i < messages.size(); ++i) {
                const QJsonObject &m = messages[i];
                if (m.value(QStringLiteral("type")).toString() == type && accept(m))
                    return m;
            }
            if (t.elapsed() > timeoutMs)
                return {};
            // qWait() runs the event loop, and client, bridge and server all need it to make
            // progress. A plain sleep here would leave the expected message unsent until the
            // timeout.
            QTest::qWait(10);
        }
    }
};

} // namespace

// The macro must stand in the global namespace, hence the break between the two anonymous ones. It
// registers the two function types that changesStillSent_data() uses as columns; WindowChange and
// StatusCheck are aliases of these same types.
Q_DECLARE_METATYPE(std::function<void(StandInWindow *)>)
Q_DECLARE_METATYPE(std::function<bool(const QJsonObject &)>)

namespace {

// A figure from /proc/self/status, in kB (-1 when missing).
qint64 procStatusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon is part of the match so that a field name does not match a longer one starting
        // with it. For a line such as "VmHWM:   51234 kB" the rest is trimmed to "51234 kB" and
        // its first word gives 51234.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int openDescriptors()
{
    // The entries are links to what each descriptor refers to. QDir::System is needed for sockets
    // and pipes, which are not regular files; with QDir::Files alone the connections counted in
    // the flood test would not show up. Callers use the difference of two counts, not the number
    // itself.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QJsonObject cmd(const QString &name, const QJsonObject &args = {})
{
    // The arguments are copied first and the name is inserted last, so the name wins if the
    // arguments hold a "cmd" member too.
    QJsonObject o = args;
    o.insert(QStringLiteral("cmd"), name);
    return o;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each row of its data, so
// player, window, server and client are new every time. The folders made by initTestCase() are
// shared by the whole run, and a test that changes them affects the ones after it.
class TestRemoteControl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsFoundByName();
    void statusShape();
    void playIndex_data();
    void playIndex();
    void volume_data();
    void volume();
    void pauseTwiceStaysPaused();
    void toggleTwicePausesAndResumes();
    void toggleWhenStoppedPlays();
    void modeClicksOnlyEnabledButtons();
    void hpClicksOnlyEnabledButtons();
    void repeatAndShuffle_data();
    void repeatAndShuffle();
    void seekOnlyWhilePlaying();
    void tracksList();
    void cueTracksList();
    void browseReplies();
    void folderArtReply();
    void openFolder();
    void openMissingFolderDoesNothing();
    void newestFolderRequestWins();
    void unknownCommandOnlyPublishes();
    void statusNotRepeatedAndVolumeMoveSeen();
    void changesStillSent_data();
    void changesStillSent();
    void playingSendsEachSecondOnce();
    void clientAfterServerRestartGetsTheStatus();
    void coverPublishedOncePerPicture();
    void cdModeBranches();
    void settingsPorts();
    void folderNamedInOtherBytesOpensAndPlays();
    void idleCrowdAndBrowseFloodStayBounded();

private:
    // browseReplies() expects exactly two folders under Music, so tests that need more put them
    // beside it (Images, Wide) or remove them again, as folderNamedInOtherBytesOpensAndPlays()
    // does.
    TempHome m_home;
    QString m_album;
    QString m_second;
    std::unique_ptr<Player> m_player;
    std::unique_ptr<StandInWindow> m_window;
    // A plain pointer, set anew in init(). The window is handed over as the last constructor
    // argument, and cleanup() has no separate delete for server or bridge.
    RemoteServer *m_server = nullptr;
    RemoteControl *m_bridge = nullptr;
    std::unique_ptr<Client> m_client;
    // The bridge gets a copy of this through ops.cdState whenever it asks, so a test changes the
    // CD's state by assigning here and the next status picks it up.
    RemoteControl::CdState m_cd;
    QList<int> m_cdPlayed;
    // Counts the calls of ops.showFolder. It tells a folder loaded once from one loaded twice,
    // which the player's current folder alone cannot show.
    int m_loads = 0;

    void connectClient();
};

void TestRemoteControl::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_album = m_home.path() + QStringLiteral("/Music/Album A");
    m_second = m_home.path() + QStringLiteral("/Music/Album B");
    QDir().mkpath(m_album);
    // The subfolder gives Album B something to browse into: browseReplies() expects "sub" to be
    // true for it next to one track of its own.
    QDir().mkpath(m_second + QStringLiteral("/Disc 1"));
    // The number is padded to two digits, giving "01 track.ogg" to "04 track.ogg". Each track
    // lasts 60 seconds, the length the seek test waits for and the tag read in the flood test
    // expects.
    for (int i = 1; i <= 4; ++i)
        QVERIFY(PcmFixtures::makeSineTrack(m_album + QStringLiteral("/%1 track.ogg").arg(i, 2, 10, QLatin1Char('0')), 60));
    QVERIFY(PcmFixtures::makeSineTrack(m_second + QStringLiteral("/b1.ogg"), 60));
    // At 300 by 300 the cover is larger than the 200 by 200 picture folderArtReply() expects, so
    // that test sees the scaling at work.
    QImage cover(300, 300, QImage::Format_RGB32);
    cover.fill(Qt::darkGreen);
    QVERIFY(cover.save(m_second + QStringLiteral("/cover.jpg"), "JPEG"));
}

void TestRemoteControl::init()
{
    m_player = std::make_unique<Player>();
    // The option is given before init(), so mpv starts without a sound device. Its null output
    // still keeps playback time running, and the tests that wait for a position to advance depend
    // on that.
    m_player->setExtraMpvOptions({{QByteArrayLiteral("ao"), QByteArrayLiteral("null")}});
    QVERIFY(m_player->init());
    // The folder is loaded before the window exists and connects to the player. statusShape()
    // relies on the result: a total of 4 together with the title the window started with.
    m_player->setFolder(m_album);
    m_window = std::make_unique<StandInWindow>(m_player.get());
    m_cd = {};
    m_cdPlayed.clear();
    m_loads = 0;

    // The bridge reaches the rest of the program through these four functions. They capture the
    // fixture, so whatever a remote command causes ends up in m_cd, m_cdPlayed and m_loads, where
    // the tests can look.
    RemoteControl::WindowOps ops;
    ops.cdState = [this] { return m_cd; };
    ops.playCdTrack = [this](int i) { m_cdPlayed << i; };
    ops.exitCdMode = [this] { m_cd.active = false; };
    // The listing arrives already scanned and goes to the player as it is, which makes one call of
    // this function one folder load.
    ops.showFolder = [this](const FolderListing &listing) {
        ++m_loads;
        m_player->setFolderScanned(listing.folder, listing.entries);
    };
    // Zero lets the system pick a free port, so parallel runs do not collide. The number is known
    // only after start(), and connectClient() asks for it with tcpPort().
    m_server = new RemoteServer(0, 0, m_window.get());
    // This has to be registered before start() prints the line. Qt Test also fails the test if an
    // announced message never comes, so it checks the log line as well.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listening on")));
    QVERIFY(m_server->start());
    m_bridge = new RemoteControl(m_player.get(), m_server, RemoteControl::Controls::find(m_window.get()), ops,
                                 m_window.get());
    // The bridge is connected before the first client joins; connectClient() then waits for the
    // status that this client's arrival triggers.
    m_bridge->connectServer();
    connectClient();
}

void TestRemoteControl::connectClient()
{
    // A new Client starts with an empty message list, so the wait below needs no `skip`. Tests
    // that call this again must not keep references into the previous client's messages.
    m_client = std::make_unique<Client>();
    QVERIFY(m_client->connectTo(m_server->tcpPort()));
    // Greeting, then the status the new client triggers.
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &) { return true; }).isEmpty());
}

void TestRemoteControl::cleanup()
{
    // The order counts: the client leaves first, then the window with its controls, and the player
    // last, because the window and the bridge were given plain pointers to it.
    m_client.reset();
    m_window.reset();
    m_player.reset();
}

void TestRemoteControl::controlsFoundByName()
{
    const RemoteControl::Controls c = RemoteControl::Controls::find(m_window.get());
    QCOMPARE(c.back, m_window->back);
    QCOMPARE(c.pause, m_window->pause);
    QCOMPARE(c.start, m_window->start);
    QCOMPARE(c.stop, m_window->stop);
    QCOMPARE(c.skip, m_window->skip);
    QCOMPARE(c.repeat, m_window->repeat);
    QCOMPARE(c.shuffle, m_window->shuffle);
    QCOMPARE(c.hp1, m_window->hp1);
    QCOMPARE(c.hp2, m_window->hp2);
    // Comparing the whole map also proves that HP1 and HP2, which carry the same object name as
    // the mode buttons, are not taken for modes.
    QCOMPARE(c.modeButtons, m_window->modeButtons);
    QCOMPARE(c.volume, m_window->volume);
    QCOMPARE(c.title, m_window->title);
    QCOMPARE(c.subtitle, m_window->sub);
    QCOMPARE(c.jacket, m_window->jacket);
    QCOMPARE(c.modeDesc, m_window->modeDesc);
    QCOMPARE(c.playlist, m_window->playlist);
    QCOMPARE(c.pageStack, m_window->pageStack);
}

void TestRemoteControl::statusShape()
{
    // last() needs at least one status in the list; connectClient() has already waited for one in
    // init(). Nothing has been played yet, so the values are those of a loaded folder at rest.
    const QJsonObject s = m_client->ofType(QStringLiteral("status")).last();
    QCOMPARE(s.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
    QCOMPARE(s.value(QStringLiteral("title")).toString(), QStringLiteral("--- Please load a folder ---"));
    QCOMPARE(s.value(QStringLiteral("artist")).toString(), QString());
    QCOMPARE(s.value(QStringLiteral("index")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("total")).toInt(), 4);
    QCOMPARE(s.value(QStringLiteral("pos")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("dur")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("volume")).toInt(), 100);
    QCOMPARE(s.value(QStringLiteral("cd")).toBool(), false);
    QCOMPARE(s.value(QStringLiteral("artId")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("repeat")).toString(), QStringLiteral("none"));
    QCOMPARE(s.value(QStringLiteral("shuffle")).toString(), QStringLiteral("none"));
    QCOMPARE(s.value(QStringLiteral("mode")).toString(), QStringLiteral("dsd8"));
    QCOMPARE(s.value(QStringLiteral("modeDesc")).toString(),
             QStringLiteral("8倍アップサンプリング / ノイズシェーピング / 疑似DSD"));
    QCOMPARE(s.value(QStringLiteral("format")).toString(), QStringLiteral("FLAC  44.1kHz / 16bit"));
    const QJsonArray modes = s.value(QStringLiteral("modes")).toArray();
    QCOMPARE(modes.size(), 4);
    // Whole objects are compared, so an extra member in a mode entry fails here just as a wrong
    // value does.
    QCOMPARE(modes[0].toObject(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("pure")},
                                               {QStringLiteral("label"), QStringLiteral("ピュア")},
                                               {QStringLiteral("enabled"), true}}));
    QCOMPARE(modes[2].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("dsd8"));
    QCOMPARE(modes[3].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("loudness"));
    const QJsonArray hp = s.value(QStringLiteral("hp")).toArray();
    QCOMPARE(hp.size(), 2);
    QCOMPARE(hp[0].toObject(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("hp1")},
                                            {QStringLiteral("label"), QStringLiteral("HP1  弱（自然な広がり）")},
                                            {QStringLiteral("on"), false},
                                            {QStringLiteral("enabled"), true}}));
    QCOMPARE(hp[1].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("hp2"));
    // Every member the status carries, nothing more.
    QStringList keys = s.keys();
    // QJsonObject::keys() returns the names sorted, which is why this list is alphabetical. A
    // member added to the status must be entered here at its sorted place.
    QCOMPARE(keys, (QStringList{"artId", "artist", "cd", "dur", "format", "hp", "index", "mode", "modeDesc",
                                "modes", "pos", "repeat", "shuffle", "state", "title", "total", "type", "volume"}));
}

void TestRemoteControl::playIndex_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("playing");  // -1: nothing plays
    // The album has four tracks, so 0 to 3 are valid. A fraction is cut off, not rounded: 2.9
    // plays 2, not 3. The value 4 below is the first one past the end, and 1e300 fits no integer
    // type and must still play nothing.
    QTest::newRow("2.9 plays 2") << QJsonValue(2.9) << 2;
    QTest::newRow("0") << QJsonValue(0) << 0;
    QTest::newRow("-1 ignored") << QJsonValue(-1) << -1;
    QTest::newRow("past the end") << QJsonValue(4) << -1;
    QTest::newRow("huge") << QJsonValue(1e300) << -1;
    QTest::newRow("string") << QJsonValue(QStringLiteral("3")) << 0;  // not a number: 0
    // The array holds a 3, yet the expected track is 0: a value that is not itself a number is not
    // searched for one.
    QTest::newRow("array") << QJsonValue(QJsonArray{3}) << 0;
}

void TestRemoteControl::playIndex()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, playing);
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("playIndex"), {{QStringLiteral("value"), value}}));
    if (playing < 0) {
        // The reply status may be suppressed (nothing changed); wait for the
        // command to be handled by a following one that does change something.
        m_client->send(cmd(QStringLiteral("volume"), {{QStringLiteral("value"), 37}}));
        // Commands from one client are handled in the order sent, so a status with volume 37
        // proves that the playIndex before it has been dealt with. Checking isPlaying() any
        // earlier could pass just because nothing had been read yet.
        const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
            return o.value(QStringLiteral("volume")).toInt() == 37;
        }, before);
        QVERIFY(!s.isEmpty());
        QVERIFY(!m_player->isPlaying());
        QCOMPARE(s.value(QStringLiteral("state")).toString(), QStringLiteral("stopped"));
        return;
    }
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("index")).toInt(), playing);
    QCOMPARE(m_player->currentIndex(), playing);
}

void TestRemoteControl::volume_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("slider");
    // Values are rounded to the nearest whole number and held within 0 to 100: 100.4 gives 100,
    // 42.5 gives 43, 250 gives 100 and -7 gives 0.
    QTest::newRow("100.4") << QJsonValue(100.4) << 100;
    QTest::newRow("0.4") << QJsonValue(0.4) << 0;
    QTest::newRow("250") << QJsonValue(250) << 100;
    QTest::newRow("42.5") << QJsonValue(42.5) << 43;
    QTest::newRow("-7") << QJsonValue(-7) << 0;
    // Undefined serves as a marker: volume() then leaves the member out of the command altogether.
    QTest::newRow("absent means 0") << QJsonValue(QJsonValue::Undefined) << 0;
}

void TestRemoteControl::volume()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, slider);
    // 55 is not the expected result of any row (100, 0 or 43), so the slider has to move in each
    // of them. With the initial 100 the rows "100.4" and "250" would change nothing and no new
    // status would come.
    m_window->volume->setValue(55);
    m_bridge->publishStatus();  // so that every row's value is a change
    const qsizetype before = m_client->messages.size();
    QJsonObject args;
    if (!value.isUndefined())
        args.insert(QStringLiteral("value"), value);
    m_client->send(cmd(QStringLiteral("volume"), args));
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [slider](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == slider;
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(m_window->volume->value(), slider);
    // The slider drives the player through its valueChanged connection, so both must end on the
    // same figure; a command that set just one of them would fail here.
    QCOMPARE(m_player->volume(), slider);
}

void TestRemoteControl::pauseTwiceStaysPaused()
{
    // The window's pause button resumes on a second click, so two pause commands that both clicked
    // it would leave the track playing. The volume command sent last shows when both have been
    // handled.
    m_player->playIndex(1);
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("pause")));
    m_client->send(cmd(QStringLiteral("pause")));
    m_client->send(cmd(QStringLiteral("volume"), {{QStringLiteral("value"), 12}}));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 12;
    }, before).isEmpty());
    QVERIFY(m_player->isPaused());
    QCOMPARE(m_client->ofType(QStringLiteral("status")).last().value(QStringLiteral("state")).toString(),
             QStringLiteral("paused"));
}

void TestRemoteControl::toggleTwicePausesAndResumes()
{
    m_player->playIndex(0);
    qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("toggle")));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("paused");
    }, before).isEmpty());
    // The mark is taken again because the list may already hold a "playing" status from before the
    // first toggle, which the second wait must not accept.
    before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("toggle")));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }, before).isEmpty());
    QVERIFY(m_player->isPlaying());
}

void TestRemoteControl::toggleWhenStoppedPlays()
{
    QVERIFY(!m_player->isPlaying());
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("toggle")));
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("index")).toInt(), 0);
}

void TestRemoteControl::modeClicksOnlyEnabledButtons()
{
    // The four commands name a disabled button, a key in the wrong case, a number and finally a
    // valid key. When the last one shows in the status, the three before it have been handled, so
    // the list of clicks is final.
    m_window->modeButtons.value(QStringLiteral("hires4"))->setEnabled(false);
    m_client->send(cmd(QStringLiteral("mode"), {{QStringLiteral("mode"), QStringLiteral("hires4")}}));
    m_client->send(cmd(QStringLiteral("mode"), {{QStringLiteral("mode"), QStringLiteral("PURE")}}));
    m_client->send(cmd(QStringLiteral("mode"), {{QStringLiteral("mode"), 3}}));
    m_client->send(cmd(QStringLiteral("mode"), {{QStringLiteral("mode"), QStringLiteral("pure")}}));
    // No `skip` is needed: each test starts in dsd8, so no earlier status can carry "pure".
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("mode")).toString() == QLatin1String("pure");
    });
    QVERIFY(!s.isEmpty());
    QCOMPARE(m_window->clickedModes, QStringList{QStringLiteral("pure")});
    QCOMPARE(s.value(QStringLiteral("modes")).toArray()[1].toObject().value(QStringLiteral("enabled")).toBool(),
             false);
}

void TestRemoteControl::hpClicksOnlyEnabledButtons()
{
    QSignalSpy hp1(m_window->hp1, &QPushButton::clicked);
    QSignalSpy hp2(m_window->hp2, &QPushButton::clicked);
    m_client->send(cmd(QStringLiteral("hp"), {{QStringLiteral("mode"), QStringLiteral("hp2")}}));
    // Any text other than "hp2" clicks HP1, and so does the command without a mode further down;
    // there is no reply for an unknown key.
    m_client->send(cmd(QStringLiteral("hp"), {{QStringLiteral("mode"), QStringLiteral("anything")}}));
    QTRY_COMPARE(hp2.count(), 1);
    QTRY_COMPARE(hp1.count(), 1);
    m_window->hp2->setEnabled(false);
    m_client->send(cmd(QStringLiteral("hp"), {{QStringLiteral("mode"), QStringLiteral("hp2")}}));
    m_client->send(cmd(QStringLiteral("hp")));
    // The second HP1 click comes from the command sent after the one for the disabled HP2. Once it
    // is counted the HP2 command has been handled too, and its count of 1 can be checked without a
    // further wait.
    QTRY_COMPARE(hp1.count(), 2);
    QCOMPARE(hp2.count(), 1);
}

void TestRemoteControl::repeatAndShuffle_data()
{
    // The player numbers its modes: 0 for none, 1 for one track or the folder, 2 for all. Words
    // match by case, so "ALL" falls back to none, and so does the number 2 although the player
    // itself uses it for "all".
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonValue>("mode");
    QTest::addColumn<int>("playerMode");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("wire");
    QTest::newRow("repeat one") << "repeat" << QJsonValue("one") << 1 << "↩ 1曲" << "one";
    QTest::newRow("repeat all") << "repeat" << QJsonValue("all") << 2 << "↩ 全曲" << "all";
    QTest::newRow("repeat other") << "repeat" << QJsonValue("ALL") << 0 << "↩ Repeat" << "none";
    QTest::newRow("repeat number") << "repeat" << QJsonValue(2) << 0 << "↩ Repeat" << "none";
    QTest::newRow("shuffle folder") << "shuffle" << QJsonValue("folder") << 1 << "⇌ フォルダ内" << "folder";
    QTest::newRow("shuffle other") << "shuffle" << QJsonValue("favorites") << 0 << "⇌ Shuffle" << "none";
}

void TestRemoteControl::repeatAndShuffle()
{
    QFETCH(QString, command);
    QFETCH(QJsonValue, mode);
    QFETCH(int, playerMode);
    QFETCH(QString, buttonText);
    QFETCH(QString, wire);
    const bool isRepeat = command == QLatin1String("repeat");
    // Start from the opposite state so that every row changes something.
    if (isRepeat)
        m_player->setRepeatMode(playerMode == 0 ? 2 : 0);
    else
        m_player->setShuffleMode(playerMode == 0 ? 1 : 0);
    // Sends the opposite state first. For the row "repeat other" the player is set to 2, so "all"
    // goes out and the command must bring "none". That earlier status may still arrive after the
    // mark below, but its value does not match the one waited for.
    m_bridge->publishStatus();
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(command, {{QStringLiteral("mode"), mode}}));
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [&](const QJsonObject &o) {
        // The command name is also the name of the status member, so one check serves both
        // "repeat" and "shuffle".
        return o.value(command).toString() == wire;
    }, before);
    QVERIFY(!s.isEmpty());
    QPushButton *button = isRepeat ? m_window->repeat : m_window->shuffle;
    QCOMPARE(isRepeat ? m_player->repeatMode() : m_player->shuffleMode(), playerMode);
    QCOMPARE(button->text(), buttonText);
    QCOMPARE(button->isChecked(), playerMode != 0);
}

void TestRemoteControl::seekOnlyWhilePlaying()
{
    // Stopped: ignored. The volume change after it shows it has been handled.
    m_client->send(cmd(QStringLiteral("seek"), {{QStringLiteral("value"), 30}}));
    m_client->send(cmd(QStringLiteral("volume"), {{QStringLiteral("value"), 33}}));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 33;
    }).isEmpty());
    m_player->playIndex(0);
    // The length turns to 60 once mpv has opened the file. Waiting for it makes sure the seeks
    // that follow are not ignored merely because nothing is loaded yet.
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("dur")).toInt() == 60;
    }).isEmpty());
    // Paused: ignored too.
    m_player->pause();
    m_client->send(cmd(QStringLiteral("seek"), {{QStringLiteral("value"), 40}}));
    m_client->send(cmd(QStringLiteral("seek"), {{QStringLiteral("value"), -5}}));
    m_client->send(cmd(QStringLiteral("volume"), {{QStringLiteral("value"), 34}}));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 34;
    }).isEmpty());
    m_player->resume();
    QTest::qWait(300);
    // The ignored seeks asked for 30 and 40 seconds, while the track itself has played for a
    // moment only. A position under 20 therefore means none of them took effect, not even late,
    // after the resume and the 300 ms wait.
    QVERIFY2(m_player->position() < 20, qPrintable(QString::number(m_player->position())));
    // Playing: the position moves there.
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("seek"), {{QStringLiteral("value"), 45}}));
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        // At least 45 rather than exactly 45, because playback goes on between the seek and the
        // status that reports it.
        return o.value(QStringLiteral("pos")).toInt() >= 45;
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("dur")).toInt(), 60);
}

void TestRemoteControl::tracksList()
{
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("tracks")));
    const QJsonObject t = m_client->waitFor(QStringLiteral("tracks"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(t.value(QStringLiteral("items")).toArray(),
             (QJsonArray{"01 track.ogg", "02 track.ogg", "03 track.ogg", "04 track.ogg"}));
}

// An image with its cue sheet: the remote lists the sheet's tracks.
void TestRemoteControl::cueTracksList()
{
    // The image lies outside Music so that the folder count in browseReplies() stays as it is.
    const QString dir = m_home.path() + QStringLiteral("/Images/cue");
    QDir().mkpath(dir);
    QVERIFY(PcmFixtures::makeSineTrack(dir + QStringLiteral("/image.ogg"), 4));
    // The sheet splits the 4 second file at 2 seconds. The first title contains markup on purpose:
    // the list must carry it as plain text, neither stripped nor escaped.
    QVERIFY(!m_home.writeFile(dir + QStringLiteral("/image.cue"),
                             "FILE \"image.ogg\" OGG\n  TRACK 01 AUDIO\n    TITLE \"<b>最初</b>\"\n"
                             "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"二番目\"\n"
                             "    INDEX 01 00:02:00\n").isEmpty());
    m_player->setFolder(dir);
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("tracks")));
    const QJsonObject t = m_client->waitFor(QStringLiteral("tracks"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(t.value(QStringLiteral("items")).toArray(), (QJsonArray{"01 <b>最初</b>", "02 二番目"}));
    m_player->setFolder(m_album);
}

void TestRemoteControl::browseReplies()
{
    qsizetype before = m_client->messages.size();
    // An empty path stands for the Music folder in the home directory.
    m_client->send(cmd(QStringLiteral("browse"), {{QStringLiteral("path"), QString()}}));
    QJsonObject f = m_client->waitFor(QStringLiteral("folders"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(f.value(QStringLiteral("path")).toString(), m_home.path() + QStringLiteral("/Music"));
    QCOMPARE(f.value(QStringLiteral("parent")).toString(), m_home.path());
    QCOMPARE(f.value(QStringLiteral("items")).toArray().size(), 2);
    // The second entry is Album B. Its one track is b1.ogg: the cover picture is not counted, and
    // the subfolder shows in "sub" instead of in the number.
    const QJsonObject b = f.value(QStringLiteral("items")).toArray()[1].toObject();
    QCOMPARE(b, (QJsonObject{{QStringLiteral("name"), QStringLiteral("Album B")},
                             {QStringLiteral("path"), m_second},
                             {QStringLiteral("tracks"), 1},
                             {QStringLiteral("sub"), true}}));

    before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("browse"), {{QStringLiteral("path"), QStringLiteral("/")}}));
    f = m_client->waitFor(QStringLiteral("folders"), [](const QJsonObject &) { return true; }, before);
    // The root has no parent directory, so the reply names the marker "::drives" in its place,
    // giving a client one more level to go up to.
    QCOMPARE(f.value(QStringLiteral("parent")).toString(), QStringLiteral("::drives"));

    before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("browse"), {{QStringLiteral("path"), 12}}));
    f = m_client->waitFor(QStringLiteral("folders"), [](const QJsonObject &) { return true; }, before);
    // A path that is not text counts as empty.
    QCOMPARE(f.value(QStringLiteral("path")).toString(), m_home.path() + QStringLiteral("/Music"));
}

void TestRemoteControl::folderArtReply()
{
    qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("folderArt"), {{QStringLiteral("path"), m_second}}));
    QJsonObject a = m_client->waitFor(QStringLiteral("folderArt"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(a.value(QStringLiteral("path")).toString(), m_second);
    const QImage img = QImage::fromData(QByteArray::fromBase64(a.value(QStringLiteral("data")).toString().toLatin1()));
    QCOMPARE(img.size(), QSize(200, 200));

    before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("folderArt"), {{QStringLiteral("path"), QStringLiteral("::drives")}}));
    a = m_client->waitFor(QStringLiteral("folderArt"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(a.value(QStringLiteral("path")).toString(), QStringLiteral("::drives"));
    // A path without a picture is still answered, with empty data and the path repeated, so a
    // client can match the reply to its request instead of waiting for one.
    QCOMPARE(a.value(QStringLiteral("data")).toString(), QString());
}

void TestRemoteControl::openFolder()
{
    // Starts from the state the command has to undo: another page in front and CD mode on. The
    // status must then say "cd" false, and the page index must be back at 0.
    m_window->pageStack->setCurrentIndex(1);
    m_cd.active = true;
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("openFolder"), {{QStringLiteral("path"), m_second}}));
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        // A total of 1 identifies Album B, since the album loaded in init() has four tracks. The
        // playing state in the same status shows that opening a folder also starts it.
        return o.value(QStringLiteral("total")).toInt() == 1 && o.value(QStringLiteral("state")).toString() == "playing";
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("cd")).toBool(), false);
    QCOMPARE(m_loads, 1);
    QCOMPARE(m_player->currentFolder(), m_second);
    QCOMPARE(m_window->pageStack->currentIndex(), 0);
}

void TestRemoteControl::openMissingFolderDoesNothing()
{
    // A track other than the first is playing, so a reload or restart by one of the three commands
    // would show in the index. They name a folder that does not exist, an empty path and a file.
    m_player->playIndex(2);
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("openFolder"), {{QStringLiteral("path"), m_home.path() + "/nope"}}));
    m_client->send(cmd(QStringLiteral("openFolder"), {{QStringLiteral("path"), QString()}}));
    m_client->send(cmd(QStringLiteral("openFolder"), {{QStringLiteral("path"), m_album + "/01 track.ogg"}}));
    m_client->send(cmd(QStringLiteral("tracks")));
    QVERIFY(!m_client->waitFor(QStringLiteral("tracks"), [](const QJsonObject &) { return true; }, before).isEmpty());
    QCOMPARE(m_loads, 0);
    QCOMPARE(m_player->currentFolder(), m_album);
    QCOMPARE(m_player->currentIndex(), 2);
    QVERIFY(m_player->isPlaying());
}

void TestRemoteControl::newestFolderRequestWins()
{
    // Requests issued before the pool has answered any of them: only the
    // newest of each kind is answered or carried out.
    const qsizetype before = m_client->messages.size();
    // These go straight to the bridge instead of over the socket, so the event loop does not run
    // between them and all six are issued in one go.
    m_bridge->browse(m_album);
    m_bridge->browse(m_second);
    m_bridge->sendFolderArt(m_album);
    m_bridge->sendFolderArt(m_second);
    m_bridge->onRemoteCommand(QStringLiteral("openFolder"), {{QStringLiteral("path"), m_album}});
    m_bridge->onRemoteCommand(QStringLiteral("openFolder"), {{QStringLiteral("path"), m_second}});
    // The first listing to arrive must already be that of Album B; one for Album A would come
    // first in the list and fail the comparison.
    const QJsonObject listing = m_client->waitFor(QStringLiteral("folders"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(listing.value(QStringLiteral("path")).toString(), m_second);
    QVERIFY(!m_client->waitFor(QStringLiteral("folderArt"), [](const QJsonObject &) { return true; }, before).isEmpty());
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("total")).toInt() == 1;
    }, before).isEmpty());

    // A last listing marks the end: every answer before it is the newest one.
    const QString music = m_home.path() + QStringLiteral("/Music");
    m_bridge->browse(music);
    QVERIFY(!m_client->waitFor(QStringLiteral("folders"), [&music](const QJsonObject &o) {
        return o.value(QStringLiteral("path")).toString() == music;
    }, before).isEmpty());
    for (const QString &type : {QStringLiteral("folders"), QStringLiteral("folderArt")})
        for (const QJsonObject &m : m_client->messages.mid(before))
            if (m.value(QStringLiteral("type")).toString() == type)
                QVERIFY(m.value(QStringLiteral("path")).toString() != m_album);
    // The request for Album A must not load at all. Checking the current folder alone would also
    // pass if both had been loaded one after the other.
    QCOMPARE(m_loads, 1);
    QCOMPARE(m_player->currentFolder(), m_second);
}

void TestRemoteControl::unknownCommandOnlyPublishes()
{
    m_window->volume->setValue(64);  // a change the next status carries
    const qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("Play")));  // commands are case-sensitive
    // The limit is cut from the default 8 seconds to 400 ms, so the status has to follow the
    // command closely. Any status will do here, as the volume is checked below.
    const QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &) { return true; },
                                            before, 400);
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("volume")).toInt(), 64);
    QVERIFY(!m_player->isPlaying());
}

void TestRemoteControl::statusNotRepeatedAndVolumeMoveSeen()
{
    // Lets messages from connecting arrive first; one that came in during the count would look
    // like a repeated status.
    QTest::qWait(200);
    const qsizetype quiet = m_client->ofType(QStringLiteral("status")).size();
    QTest::qWait(1200);  // two or more ticks with nothing changing
    QCOMPARE(m_client->ofType(QStringLiteral("status")).size(), quiet);
    m_window->volume->setValue(20);
    // The comparison is for exactly one more. The wait after it then gives further ticks the
    // chance to send the same status again, which would raise the count.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->ofType(QStringLiteral("status")).size(), quiet + 1, 10000);
    QTest::qWait(1200);  // and only once
    const QList<QJsonObject> statuses = m_client->ofType(QStringLiteral("status"));
    QCOMPARE(statuses.size(), quiet + 1);
    QCOMPARE(statuses.last().value(QStringLiteral("volume")).toInt(), 20);
}

// A change to anything the status carries goes out once, and ticks with
// nothing changing encode nothing at all.
using WindowChange = std::function<void(StandInWindow *)>;
using StatusCheck = std::function<bool(const QJsonObject &)>;

void TestRemoteControl::changesStillSent_data()
{
    QTest::addColumn<WindowChange>("change");
    QTest::addColumn<StatusCheck>("seen");
    // The window is a parameter because the data function runs before init() makes the window for
    // the row; a captured m_window would not be the one under test.
    QTest::newRow("title") << WindowChange([](StandInWindow *w) { w->title->setText(QStringLiteral("02 風の回廊")); })
                           << StatusCheck([](const QJsonObject &o) {
                                  return o.value(QStringLiteral("title")).toString() == QStringLiteral("02 風の回廊");
                              });
    QTest::newRow("artist line") << WindowChange([](StandInWindow *w) { w->sub->setText(QStringLiteral("2  /  4")); })
                                 << StatusCheck([](const QJsonObject &o) {
                                        return o.value(QStringLiteral("artist")).toString() == QStringLiteral("2  /  4");
                                    });
    QTest::newRow("mode description")
        << WindowChange([](StandInWindow *w) { w->modeDesc->setText(QStringLiteral("ピュア")); })
        << StatusCheck([](const QJsonObject &o) {
               return o.value(QStringLiteral("modeDesc")).toString() == QStringLiteral("ピュア");
           });
    QTest::newRow("mode label")
        << WindowChange([](StandInWindow *w) {
               w->modeButtons.value(QStringLiteral("hires4"))->setText(QStringLiteral("ハイレゾ x4  （使用不可）"));
           })
        << StatusCheck([](const QJsonObject &o) {
               // Index 1 is hires4, and index 3 in the "mode disabled" row is loudness, by the
               // order in which the window creates the buttons.
               return o.value(QStringLiteral("modes")).toArray().at(1).toObject().value(QStringLiteral("label")).toString()
                   == QStringLiteral("ハイレゾ x4  （使用不可）");
           });
    QTest::newRow("mode disabled")
        << WindowChange([](StandInWindow *w) { w->modeButtons.value(QStringLiteral("loudness"))->setEnabled(false); })
        << StatusCheck([](const QJsonObject &o) {
               return !o.value(QStringLiteral("modes")).toArray().at(3).toObject().value(QStringLiteral("enabled")).toBool();
           });
    QTest::newRow("hp2 disabled") << WindowChange([](StandInWindow *w) { w->hp2->setEnabled(false); })
                                  << StatusCheck([](const QJsonObject &o) {
                                         return !o.value(QStringLiteral("hp")).toArray().at(1).toObject().value(
                                             QStringLiteral("enabled")).toBool();
                                     });
    QTest::newRow("volume") << WindowChange([](StandInWindow *w) { w->volume->setValue(37); })
                            << StatusCheck([](const QJsonObject &o) { return o.value(QStringLiteral("volume")).toInt() == 37; });
    // Set on the player directly, with no button involved, so the change has to be noticed from
    // the player's own state.
    QTest::newRow("repeat") << WindowChange([](StandInWindow *w) { w->player->setRepeatMode(2); })
                            << StatusCheck([](const QJsonObject &o) {
                                   return o.value(QStringLiteral("repeat")).toString() == QLatin1String("all");
                               });
}

void TestRemoteControl::changesStillSent()
{
    QFETCH(WindowChange, change);
    QFETCH(StatusCheck, seen);
    QTest::qWait(200);
    // Two counts are kept: statuses the bridge has sent and statuses the client has received. A
    // status encoded but dropped as a repeat before it reached the client would raise the first
    // alone.
    const qint64 sent = m_bridge->statusesSent();
    const qsizetype received = m_client->ofType(QStringLiteral("status")).size();
    QTest::qWait(1100);  // two ticks or more, nothing changing
    QCOMPARE(m_bridge->statusesSent(), sent);
    QCOMPARE(m_client->ofType(QStringLiteral("status")).size(), received);
    change(m_window.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_client->ofType(QStringLiteral("status")).size(), received + 1, 10000);
    QVERIFY(seen(m_client->ofType(QStringLiteral("status")).last()));
    QCOMPARE(m_bridge->statusesSent(), sent + 1);
}

// While a track plays the status changes once a second (the position): each
// status encoded is one the client receives as new, none is encoded for
// nothing.
void TestRemoteControl::playingSendsEachSecondOnce()
{
    m_player->playIndex(0);
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("pos")).toInt() >= 1;
    }).isEmpty());
    const qint64 sent = m_bridge->statusesSent();
    const qsizetype received = m_client->ofType(QStringLiteral("status")).size();
    QTest::qWait(2600);
    // Compared with a retry because the newest status may have been sent but not yet read by the
    // client. Both sides are evaluated again each time, so a second that passes meanwhile does not
    // upset the result.
    QTRY_COMPARE(m_client->ofType(QStringLiteral("status")).size() - received,
                 qsizetype(m_bridge->statusesSent() - sent));
    QVERIFY(m_bridge->statusesSent() - sent >= 1);
    const QList<QJsonObject> statuses = m_client->ofType(QStringLiteral("status"));
    // The first round compares with the status just before the measured span, which exists because
    // `received` is at least 1. The position must strictly grow, so two statuses within one second
    // fail.
    for (qsizetype i = received; i < statuses.size(); ++i)
        QVERIFY(statuses[i].value(QStringLiteral("pos")).toInt() > statuses[i - 1].value(QStringLiteral("pos")).toInt());
}

// The server forgets the last status when it stops; the first client after
// a restart must still get one at once, though nothing changed.
void TestRemoteControl::clientAfterServerRestartGetsTheStatus()
{
    QTest::qWait(600);
    m_server->stop();
    // The second start prints its line again and needs its own announcement; the one in init() has
    // been used up.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^\\[Remote\\] listening on")));
    QVERIFY(m_server->start());
    // The port is read again from the server, since a restart with port 0 may land on another one.
    // This also replaces the old client, so the count below covers the new connection only, and
    // exactly one status means no repeat either.
    connectClient();
    QCOMPARE(m_client->ofType(QStringLiteral("status")).size(), 1);
}

void TestRemoteControl::coverPublishedOncePerPicture()
{
    // With no client nothing is encoded.
    m_client.reset();
    // The server learns of the closed connection through the event loop. The picture must not be
    // set before that, or it would be encoded for a client about to leave.
    QTRY_COMPARE(m_server->clientCount(), 0);
    QPixmap green(640, 320);
    green.fill(Qt::green);
    m_window->jacket->setPixmap(green);
    QTest::qWait(700);
    QCOMPARE(m_bridge->coverSerial(), 0);

    // A new client gets hello and the last status sent, then the new cover
    // and the status naming it.
    connectClient();
    // A reference into the current client, so it must be taken after connectClient() and is valid
    // only until the next call of it.
    QList<QJsonObject> &m = m_client->messages;
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("artId")).toInt() == 1;
    }).isEmpty());
    // Four messages in a fixed order: hello, the old status with artId 0, the picture, then the
    // status with artId 1. The picture goes ahead of the status that names it, so a client already
    // has it when the number arrives.
    QVERIFY(m.size() >= 4);
    QCOMPARE(m[0].value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
    QCOMPARE(m[1].value(QStringLiteral("type")).toString(), QStringLiteral("status"));
    QCOMPARE(m[1].value(QStringLiteral("artId")).toInt(), 0);
    QCOMPARE(m[2].value(QStringLiteral("type")).toString(), QStringLiteral("art"));
    QCOMPARE(m[2].value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(m[2].value(QStringLiteral("mime")).toString(), QStringLiteral("image/jpeg"));
    const QImage sent = QImage::fromData(QByteArray::fromBase64(m[2].value(QStringLiteral("data")).toString().toLatin1()));
    // The picture is reduced to 400 on its longer side with its shape kept: 640 by 320 times 0.625
    // gives 400 by 200.
    QCOMPARE(sent.size(), QSize(400, 200));
    QCOMPARE(m[3].value(QStringLiteral("type")).toString(), QStringLiteral("status"));
    QCOMPARE(m[3].value(QStringLiteral("artId")).toInt(), 1);

    // Ticks with the same picture encode nothing new.
    QTest::qWait(1100);
    QCOMPARE(m_bridge->coverSerial(), 1);
    QCOMPARE(m_client->ofType(QStringLiteral("art")).size(), 1);

    // A different picture gets the next number, 2; a client can tell from the number alone that
    // its stored cover is out of date.
    QPixmap red(100, 100);
    red.fill(Qt::red);
    m_window->jacket->setPixmap(red);
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("artId")).toInt() == 2;
    }).isEmpty());
    QCOMPARE(m_client->ofType(QStringLiteral("art")).last().value(QStringLiteral("id")).toInt(), 2);

    // QLabel drops its pixmap when a text is set, the way the window shows a track without a
    // cover.
    m_window->jacket->setText(QStringLiteral("No artwork"));  // clears the picture
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        // The search begins at the newest message already received. From the start of the list it
        // would stop at the first status, which also has artId 0.
        return o.value(QStringLiteral("artId")).toInt() == 0;
    }, m.size() - 1).isEmpty());
    const QJsonObject none = m_client->ofType(QStringLiteral("art")).last();
    QCOMPARE(none.value(QStringLiteral("id")).toInt(), 0);
    QCOMPARE(none.value(QStringLiteral("data")).toString(), QString());

    // A client joining now gets the last cover message sent.
    Client late;
    QVERIFY(late.connectTo(m_server->tcpPort()));
    QVERIFY(!late.waitFor(QStringLiteral("art"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("id")).toInt() == 0;
    }).isEmpty());
}

void TestRemoteControl::cdModeBranches()
{
    // The status below shows what these values mean to the bridge: CD mode on, playing, not
    // paused, index 3 and a total of 5.
    m_cd = {true, true, false, 3, 5};
    // In CD mode the list widget supplies the track names; the player still holds the four files
    // of Album A, so five items can come only from here.
    m_window->playlist->addItems({"Track 1", "Track 2", "Track 3", "Track 4", "Track 5"});
    m_player->playIndex(1);  // the file player's state must not show through
    QJsonObject s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("cd")).toBool();
    });
    QVERIFY(!s.isEmpty());
    QCOMPARE(s.value(QStringLiteral("state")).toString(), QStringLiteral("playing"));
    QCOMPARE(s.value(QStringLiteral("index")).toInt(), 3);
    QCOMPARE(s.value(QStringLiteral("total")).toInt(), 5);
    QCOMPARE(s.value(QStringLiteral("pos")).toInt(), 0);
    QCOMPARE(s.value(QStringLiteral("dur")).toInt(), 0);

    // With five CD tracks 4.7 is cut to 4, the last valid index, while 5 is past the end. The seek
    // must do nothing in CD mode. The reply to "tracks", sent last, shows that these have been
    // handled.
    m_client->send(cmd(QStringLiteral("playIndex"), {{QStringLiteral("value"), 4.7}}));
    m_client->send(cmd(QStringLiteral("playIndex"), {{QStringLiteral("value"), 5}}));
    m_client->send(cmd(QStringLiteral("seek"), {{QStringLiteral("value"), 10}}));
    qsizetype before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("tracks")));
    const QJsonObject t = m_client->waitFor(QStringLiteral("tracks"), [](const QJsonObject &) { return true; }, before);
    QCOMPARE(t.value(QStringLiteral("items")).toArray().size(), 5);
    QCOMPARE(t.value(QStringLiteral("items")).toArray()[0].toString(), QStringLiteral("Track 1"));
    QCOMPARE(m_cdPlayed, QList<int>{4});
    // The file player must be untouched: still on track 1, and below 8 seconds, which it would
    // exceed had the seek to 10 reached it.
    QCOMPARE(m_player->currentIndex(), 1);
    QVERIFY(m_player->position() < 8);

    // "pause" looks at the CD's paused state: already paused means no click.
    QSignalSpy pauseClicks(m_window->pause, &QPushButton::clicked);
    m_cd.paused = true;
    before = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("pause")));
    s = m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("paused");
    }, before);
    QVERIFY(!s.isEmpty());
    QCOMPARE(pauseClicks.count(), 0);
}

void TestRemoteControl::settingsPorts()
{
    // Spaces around the equals sign are accepted, and keys of other sections are passed over. No
    // web_port is given, so that one keeps its default of 50507 although the other two are set.
    const QString ini = m_home.writeFile(QStringLiteral("ports.ini"),
                                         "[settings]\nlast_folder=/x\n[remote]\nport = 41000\ndiscovery_port=41001\n");
    RemoteControl::Ports p = RemoteControl::configuredPorts(ini);
    QCOMPARE(p.tcp, quint16(41000));
    QCOMPARE(p.discovery, quint16(41001));
    QCOMPARE(p.web, quint16(50507));
    // Each port falls back by itself: 70000 is above 65535, "x" is no number and -1 is negative.
    // The 5 belongs to another section and must not be taken for the TCP port.
    const QString bad = m_home.writeFile(QStringLiteral("bad.ini"),
                                         "[remote]\nport=70000\ndiscovery_port=x\nweb_port=-1\n[other]\nport=5\n");
    p = RemoteControl::configuredPorts(bad);
    QCOMPARE(p.tcp, quint16(50505));
    QCOMPARE(p.discovery, quint16(50506));
    QCOMPARE(p.web, quint16(50507));
    p = RemoteControl::configuredPorts(m_home.path() + QStringLiteral("/missing.ini"));
    QCOMPARE(p.tcp, quint16(50505));
    QCOMPARE(p.web, quint16(50507));
    // The web client alone can be moved or switched off; 0 is no port for the others.
    const QString web = m_home.writeFile(QStringLiteral("web.ini"), "[remote]\nport=0\nweb_port=41002\n");
    p = RemoteControl::configuredPorts(web);
    QCOMPARE(p.tcp, quint16(50505));
    QCOMPARE(p.web, quint16(41002));
    const QString off = m_home.writeFile(QStringLiteral("off.ini"), "[remote]\nweb_port=0\n");
    QCOMPARE(RemoteControl::configuredPorts(off).web, quint16(0));
    // 65536 is one above the highest port. Stored in 16 bits unchecked it would become 0, which
    // for the web client means switched off, so the range has to be checked before the conversion.
    const QString junk = m_home.writeFile(QStringLiteral("junk.ini"), "[remote]\nweb_port=65536\n");
    QCOMPARE(RemoteControl::configuredPorts(junk).web, quint16(50507));
}

QTEST_MAIN(TestRemoteControl)
void TestRemoteControl::folderNamedInOtherBytesOpensAndPlays()
{
    // A folder and a track named in Latin-1 bytes, as a client gets the path
    // in a listing (JSON carries the stray bytes as \udcXX escapes) and sends
    // it back.
    QFile source(m_album + QStringLiteral("/01 track.ogg"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray audio = source.readAll();
    // The byte E9 is an accented e in Latin-1 but no complete character in UTF-8, so these names
    // are built as raw bytes. A hex escape in C++ swallows every hex digit that follows it; here a
    // "t", a dot or the end of the string stops it.
    const QByteArray rawDir = QFile::encodeName(m_home.path()) + "/Music/caf\xe9";
    const QByteArray rawFile = rawDir + "/\xe9t\xe9.ogg";
    QVERIFY(::mkdir(rawDir.constData(), 0755) == 0);
    // Set right after the folder is made, so it also runs when a later check returns early. The
    // file goes first because rmdir() removes empty directories only. Left behind, the folder
    // would be a third one under Music.
    const auto cleanUp = qScopeGuard([&] {  // Qt cannot remove what it cannot name
        ::unlink(rawFile.constData());
        ::rmdir(rawDir.constData());
    });
    const int fd = ::open(rawFile.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, audio.constData(), size_t(audio.size())), ssize_t(audio.size()));
    ::close(fd);

    const QString path = FileNameCodec::decode(rawDir);
    // Sends the path through JSON text and back, as a client would. The check below makes sure it
    // survives unchanged; otherwise a failure to open the folder could not be told from a damaged
    // path.
    const QJsonObject command = QJsonDocument::fromJson(
        QJsonDocument(cmd(QStringLiteral("openFolder"), {{QStringLiteral("path"), path}})).toJson()).object();
    QCOMPARE(command.value(QStringLiteral("path")).toString(), path);
    const qsizetype before = m_client->messages.size();
    m_client->send(command);
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("total")).toInt() == 1;
    }, before).isEmpty());
    QCOMPARE(m_loads, 1);
    // mpv knows the length only once it has opened the file.
    QTRY_VERIFY_WITH_TIMEOUT(m_player->isPlaying() && m_player->duration() > 0, 15000);
}

// 1,000 connections that never read and 10,000 "browse" lines from them: the
// server keeps at most 32 clients and a few walks, its descriptors and memory
// stay bounded, the reading client keeps being answered, and the global
// thread pool stays free for the tag reads of the rest of the program.
void TestRemoteControl::idleCrowdAndBrowseFloodStayBounded()
{
    // This process holds both ends of every connection.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit as far as the hard limit permits, up to 4096: a soft limit of 1024
    // with a high hard limit becomes 4096. The limit is read again afterwards, as the call may
    // have been refused.
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    // A thousand connections with both ends in this process take up to 2000 descriptors before the
    // server closes any; the rest is room for the program itself.
    if (files.rlim_cur < 2500)
        QSKIP("fewer than 2500 descriptors allowed");

    // A folder whose listing reads 300 folders: each walk takes a while.
    const QString wide = m_home.path() + QStringLiteral("/Wide");
    for (int i = 0; i < 300; ++i)
        QVERIFY(QDir().mkpath(wide + QStringLiteral("/Album %1/CD").arg(i)));
    const QByteArray browseLine = QJsonDocument(cmd(QStringLiteral("browse"), {{QStringLiteral("path"), wide}}))
                                      .toJson(QJsonDocument::Compact) + '\n';

    const int fdsBefore = openDescriptors();
    // VmHWM is the peak of resident memory and never falls, so the growth measured at the end
    // includes short bursts during the flood.
    const qint64 peakBefore = procStatusKb("VmHWM");
    std::vector<int> idle;
    // Declared after the vector it refers to, so it runs while the vector still exists. Each
    // descriptor is stored as soon as its connection is under way, and a check that fails later
    // leaves none of the stored ones open.
    const auto closeIdle = qScopeGuard([&idle] {
        for (int fd : idle)
            ::close(fd);
    });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(m_server->tcpPort());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 1000; ++i) {
        // Plain sockets, because a QTcpSocket would read what arrives by itself. They must not
        // block: the server runs in this same thread, and a blocking call waiting for it would
        // never return.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        const int small = 4096;  // never read: a small window fills at once
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        // A non-blocking connect usually reports EINPROGRESS and completes in the background, so
        // that counts as success here.
        QVERIFY(rc == 0 || errno == EINPROGRESS);
        idle.push_back(fd);
        // After each fifty connections the event loop gets a turn, so the server can accept them
        // before its queue of waiting connections fills up.
        if (i % 50 == 49)
            QTest::qWait(1);  // let the server take them as they come
    }
    // The reading client holds one place; 31 of the crowd get the others and
    // the server closes the rest.
    const auto closedByServer = [&idle] {
        // Polls with a timeout of 0, which only looks. POLLRDHUP reports that the other end has
        // closed without reading from the socket, so the unread data stays where it is.
        std::vector<pollfd> fds;
        for (int fd : idle)
            fds.push_back(pollfd{fd, POLLRDHUP, 0});
        ::poll(fds.data(), nfds_t(fds.size()), 0);
        return int(std::count_if(fds.begin(), fds.end(), [](const pollfd &p) {
            return (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
        }));
    };
    // With 32 places and one taken by the reading client, 31 of the crowd stay and 1000 - 31 = 969
    // must be closed.
    QTRY_COMPARE_WITH_TIMEOUT(closedByServer(), 1000 - (RemoteClientTable::kMaxClients - 1), 60000);
    QCOMPARE(m_server->clientCount(), RemoteClientTable::kMaxClients);
    // The test's own 1000 ends are still open even where the server has closed its side, so they
    // are taken off; what is left belongs to the server, with 16 to spare for other descriptors
    // opened meanwhile.
    const int serverSideFds = openDescriptors() - fdsBefore - 1000;
    QVERIFY2(serverSideFds <= RemoteClientTable::kMaxClients + 16, qPrintable(QString::number(serverSideFds)));

    // 10,000 browse lines from the admitted ones, as fast as they go out.
    std::vector<int> admitted;
    for (int fd : idle) {
        pollfd p{fd, POLLRDHUP, 0};
        ::poll(&p, 1, 0);
        if (!(p.revents & (POLLHUP | POLLERR | POLLRDHUP)))
            admitted.push_back(fd);
    }
    QCOMPARE(int(admitted.size()), RemoteClientTable::kMaxClients - 1);
    QByteArray burst;
    // With 31 connections this makes 10000 / 31 + 1 = 323 lines for each. Rounding up gives 10013
    // in all, so the last connection is cut short: after 30 full shares of 9690 lines it gets the
    // remaining 310.
    for (int i = 0; i < 10000 / int(admitted.size()) + 1; ++i)
        burst += browseLine;
    int linesSent = 0;
    for (int fd : admitted) {
        const QByteArray mine = burst.left(std::min<qsizetype>(burst.size(), (10000 - linesSent) * browseLine.size()));
        qsizetype off = 0;
        while (off < mine.size()) {
            // One call may take just part of the data, hence the offset. MSG_NOSIGNAL turns a
            // write to a closed connection into an error; without it SIGPIPE would end the whole
            // test program.
            const ssize_t n = ::send(fd, mine.constData() + off, size_t(mine.size() - off), MSG_NOSIGNAL);
            if (n > 0)
                off += n;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                break;  // the server dropped it for not reading
            else
                QTest::qWait(1);
        }
        // Integer division counts whole lines only; a line cut off when the connection was dropped
        // is not included.
        linesSent += int(off / browseLine.size());
    }
    // Less than the full 10,000 is accepted because the server may drop connections midway, but
    // the flood still has to be a large one.
    QVERIFY(linesSent >= 9000);

    // While that is worked through: a tag read on the global pool completes,
    // and the reading client's command is answered.
    QElapsedTimer answered;
    answered.start();
    // QtConcurrent::run() uses the global thread pool. If the folder walks occupied that pool,
    // this read would queue behind them and miss its limit below.
    QFuture<TrackTags> tags = QtConcurrent::run(&TrackTags::read, m_album + QStringLiteral("/02 track.ogg"));
    const qsizetype mark = m_client->messages.size();
    m_client->send(cmd(QStringLiteral("volume"), {{QStringLiteral("value"), 21}}));
    QVERIFY(!m_client->waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("volume")).toInt() == 21;
    }, mark, 10000).isEmpty());
    qInfo("status answered during the flood after %lld ms", qint64(answered.elapsed()));
    QTRY_VERIFY_WITH_TIMEOUT(tags.isFinished(), 10000);
    // The length is in milliseconds; the division drops a small excess, so 60,020 ms would also
    // count as 60 seconds.
    QCOMPARE(tags.result().lengthMs / 1000, qint64(60));

    // The reading client's own listing comes after at most a turn of the others.
    m_client->send(cmd(QStringLiteral("browse"), {{QStringLiteral("path"), m_second}}));
    QVERIFY(!m_client->waitFor(QStringLiteral("folders"), [this](const QJsonObject &o) {
        return o.value(QStringLiteral("path")).toString() == m_second;
    }, mark, 30000).isEmpty());
    QCOMPARE(m_client->socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_server->clientCount() <= RemoteClientTable::kMaxClients);
    QVERIFY(openDescriptors() - fdsBefore - 1000 <= RemoteClientTable::kMaxClients + 16);
    // What the server held: at most its clients' unread backlogs and the walks.
    const qint64 grownKb = procStatusKb("VmHWM") - peakBefore;
    // In kilobytes: the largest unread backlog permitted per client times the number of clients,
    // plus a flat 64 MB for the walks and everything else the process allocates. Raising either
    // server constant raises this bound with it.
    const qint64 limitKb = (RemoteClientTable::kMaxClients * RemoteServer::kMaxPendingOutput) / 1024 + 64 * 1024;
    qInfo("peak memory grew by %lld kB (bound %lld kB)", grownKb, limitKb);
    QVERIFY2(grownKb < limitKb, qPrintable(QString::number(grownKb)));
}

#include "tst_remotecontrol.moc"
