// The web remote in a real browser: the real program runs offscreen with a
// temporary HOME (its sound going to a private PulseAudio null sink) and a
// folder of short real files, Debian's headless Chromium opens the page the
// program serves, as a 360 × 740 phone, and a finger drives it through the
// DevTools protocol. A TCP remote client connected at the same time checks
// every step against the statuses the program sends it. With
// ONDEVA_SCREENSHOT_DIR set, the page is saved there as web-remote.png.

#include "HeadlessBrowser.h"
#include "PcmFixtures.h"
#include "PrivatePulse.h"
#include "ProgramUnderTest.h"
#include "RemoteTestClient.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// A JavaScript string literal of `text`.
QString js(const QString &text)
{
    // QJsonDocument takes only an array or an object at the top, so the text goes in as a
    // one-element array and the brackets are cut off again: ["ab"] has 6 bytes, and mid(1, 4)
    // leaves "ab" with its quotes. JSON's escaping of quotes, backslashes and control characters
    // holds in JavaScript too.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Used as a single path component in initTestCase, so it must not contain a '/'; that rules out
// closing tags such as </b>.
const QString kMarkupName = QStringLiteral("<img src=x onerror=alert(1)><b>太字");

// A JavaScript expression, not its value: callers append " === ..." to it or evaluate it as it is.
// With no matching element the "|| {}" makes it undefined instead of throwing, so a comparison
// with a string is just false. The selector goes through js(), so quotes inside it, as in
// [data-key='pure'], survive.
QString textOf(const QString &selector)
{
    return QStringLiteral("(document.querySelector(%1) || {}).textContent").arg(js(selector));
}

// Draws a 400 × 400 gradient with five circles around its middle and saves it as a JPEG; false
// when the file cannot be written.
bool makeCover(const QString &path, QColor from, QColor to)
{
    QImage img(400, 400, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 400, 400);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // Each circle is smaller and more opaque than the one before: alpha 30, 42 ... 78 and
        // radius 170, 138 ... 42.
        p.setBrush(QColor(255, 255, 255, 30 + 12 * i));
        p.drawEllipse(QPointF(200, 200), 170 - 32 * i, 170 - 32 * i);
    }
    // The painter has to let go of the image before it is saved.
    p.end();
    return img.save(path, "JPEG", 90);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they build on each other: one
// program, one page and one client live through all of them, and a slot starts from the state the
// previous one left. Moving or removing a slot can break later ones, for example the repeat mode
// and the track index that everyOtherControlReachesThePlayer starts from.
class TestWebRemoteEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageShowsThePlayingTrack();
    void pauseButtonPausesThePlayer();
    void windowButtonsFollowThePage();
    void tappingATrackPlaysIt();
    void draggingTheSeekBarSeeks();
    void everyOtherControlReachesThePlayer();
    void browsingAndOpeningAFolder();
    void reconnectsWhenThePlayerRestarts();
    void pageHadNoProblems();

private:
    // Waits for a status that `accept` takes, beginning at m_mark, and hands it out through
    // `found` if that is given. Call mark() before the action under test: an older status could
    // otherwise pass for its result, and with a mark set after the action the answer might already
    // lie behind it.
    bool waitForStatus(const std::function<bool(const QJsonObject &)> &accept, QJsonObject *found = nullptr)
    {
        return m_client.waitFor(QStringLiteral("status"), accept, m_mark, found);
    }
    // Remembers how many messages the client holds now, as the starting point of the next
    // waitForStatus().
    void mark() { m_mark = m_client.size(); }
    bool startProgram();
    // Taps `part` (".enter", ".open") of the listed folder called `name`.
    bool tapFolder(const QString &name, const QString &part);

    // Members are destroyed in reverse order, so the browser, the client and the program go before
    // the sound server and the home folder they work with.
    TempHome m_home;
    std::unique_ptr<PrivatePulse> m_pulse;
    ProgramUnderTest m_program;
    RemoteTestClient m_client;
    HeadlessBrowser m_browser;
    // Chosen once in initTestCase and kept for the whole run: the restarted program must come back
    // on the same ports for the client and the open page to find it.
    quint16 m_tcpPort = 0;
    quint16 m_webPort = 0;
    QString m_album;
    QString m_second;
    qsizetype m_mark = 0;
};

bool TestWebRemoteEndToEnd::startProgram()
{
    // The client connects only if the program started. Also used for the restart, when the
    // settings file in the home folder still names the same ports.
    return m_program.start(QStringLiteral(ONDEVA_EXE)) && m_client.connectTo(m_tcpPort);
}

bool TestWebRemoteEndToEnd::tapFolder(const QString &name, const QString &part)
{
    // The name must match exactly. The index is -1 when no folder has that name, and also when the
    // evaluation gives no number. The list is looked at once, without waiting, so callers first
    // wait until the folder is listed.
    const int index = m_browser.evaluate(QStringLiteral(
        "[...document.querySelectorAll('#folderList .folderName')].findIndex(e => e.textContent === %1)").arg(js(name))).toInt(-1);
    // findIndex counts from 0 and nth-child from 1: index 2 is li:nth-child(3). This relies on
    // each list item holding exactly one .folderName.
    return index >= 0 && m_browser.tap(QStringLiteral("#folderList li:nth-child(%1) %2").arg(index + 1).arg(part));
}

void TestWebRemoteEndToEnd::initTestCase()
{
    QVERIFY(m_home.isValid());
    // A skip in here skips the whole class, so a machine without the browser or the sound server
    // reports no failure.
    if (HeadlessBrowser::executable().isEmpty())
        QSKIP("chromium is not installed");
    if (!PrivatePulse::available())
        QSKIP("pulseaudio is not installed");
    m_pulse = std::make_unique<PrivatePulse>();
    QVERIFY2(m_pulse->start(), qPrintable(m_pulse->error()));
    QVERIFY2(m_pulse->addNullSink(QStringLiteral("speakers")), qPrintable(m_pulse->error()));
    QVERIFY(m_pulse->setDefaultSink(QStringLiteral("speakers")));

    m_album = m_home.path() + QStringLiteral("/Music/夜のアルバム");
    m_second = m_home.path() + QStringLiteral("/Music/Second Album");
    QDir().mkpath(m_album);
    QDir().mkpath(m_second);
    // The length of 40 is what draggingTheSeekBarSeeks expects as the seek bar's maximum. The
    // other tracks are copies of this file, so only their names tell them apart.
    QVERIFY(PcmFixtures::makeSineTrack(m_album + QStringLiteral("/01 はじまり.ogg"), 40));
    QVERIFY(QFile::copy(m_album + QStringLiteral("/01 はじまり.ogg"), m_album + QStringLiteral("/02 夜の街.ogg")));
    QVERIFY(QFile::copy(m_album + QStringLiteral("/01 はじまり.ogg"), m_album + QStringLiteral("/03 海へ.ogg")));
    QVERIFY(QFile::copy(m_album + QStringLiteral("/01 はじまり.ogg"), m_second + QStringLiteral("/01 another.ogg")));
    // A name that is markup: the page must show it as text.
    QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/Music/") + kMarkupName));
    // This folder gets no cover: browsingAndOpeningAFolder counts exactly two pictures in the
    // list.
    QVERIFY(QFile::copy(m_album + QStringLiteral("/01 はじまり.ogg"),
                        m_home.path() + QStringLiteral("/Music/") + kMarkupName + QStringLiteral("/x.ogg")));
    QVERIFY(makeCover(m_album + QStringLiteral("/cover.jpg"), QColor(18, 52, 96), QColor(200, 120, 40)));
    QVERIFY(makeCover(m_second + QStringLiteral("/cover.jpg"), QColor(20, 90, 60), QColor(30, 30, 120)));

    m_tcpPort = RemoteTestClient::freeTcpPort();
    const quint16 udpPort = RemoteTestClient::freeUdpPort();
    m_webPort = RemoteTestClient::freeTcpPort();
    // The two TCP ports come from separate calls and might be the same one, hence the comparison.
    // The UDP port may equal either, as UDP has its own port numbers.
    QVERIFY(m_tcpPort && udpPort && m_webPort && m_webPort != m_tcpPort);
    // Has to be written before the program starts, since startProgram() connects to the port named
    // here.
    m_home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                     QStringLiteral("[remote]\nport=%1\ndiscovery_port=%2\nweb_port=%3\n")
                         .arg(m_tcpPort).arg(udpPort).arg(m_webPort).toUtf8());
    QVERIFY(startProgram());

    QVERIFY2(m_browser.start(360, 740), qPrintable(m_browser.error()));
    QVERIFY2(m_browser.navigate(QStringLiteral("http://127.0.0.1:%1/").arg(m_webPort)), qPrintable(m_browser.error()));
    // The page carries the class 'offline' while it has no connection to the program; the tests
    // may tap only once it is gone.
    QVERIFY(m_browser.waitUntil(QStringLiteral("!document.body.classList.contains('offline')")));
}

void TestWebRemoteEndToEnd::cleanupTestCase()
{
    // The users of the program go first, then the program, and the sound server it plays to last.
    // This also runs after a skip in initTestCase, when m_pulse is still null and reset() does
    // nothing.
    m_browser.stop();
    m_client.abort();
    m_program.stop();
    m_pulse.reset();
}

void TestWebRemoteEndToEnd::pageShowsThePlayingTrack()
{
    mark();
    // The folder is opened by the TCP client, not the page, so the page has to pick up a change it
    // did not ask for.
    m_client.send({{QStringLiteral("cmd"), QStringLiteral("openFolder")}, {QStringLiteral("path"), m_album}});
    QJsonObject s;
    // Waits for the cover's id as well, so that the status kept in `s` is complete and not one
    // sent while the folder was still loading.
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing")
            && o.value(QStringLiteral("total")).toInt() == 3 && o.value(QStringLiteral("artId")).toInt() > 0;
    }, &s));
    QCOMPARE(s.value(QStringLiteral("title")).toString(), QStringLiteral("01 はじまり"));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#title")) + QStringLiteral(" === ") + js(QStringLiteral("01 はじまり"))));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#state")) + QStringLiteral(" === '再生中'")));
    // The same artist line, the list of the folder with the first marked, the cover.
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#artist")) + QStringLiteral(" === ")
                                + js(s.value(QStringLiteral("artist")).toString())));
    QVERIFY(m_browser.waitUntil(QStringLiteral("document.querySelectorAll('#trackList button').length === 3")));
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "document.querySelector('#trackList li:nth-child(1) button').getAttribute('aria-current') === 'true'")));
    // The list shows file names with their ending, whereas the title above comes without it.
    QCOMPARE(m_browser.evaluate(textOf(QStringLiteral("#trackList li:nth-child(3) .trackName"))).toString(),
             QStringLiteral("03 海へ.ogg"));
    // naturalWidth stays 0 until the picture has been loaded and decoded, so this shows more than
    // that the element is visible.
    QVERIFY(m_browser.waitUntil(QStringLiteral("!document.getElementById('cover').hidden"
                                               " && document.getElementById('cover').naturalWidth > 0")));
}

void TestWebRemoteEndToEnd::pauseButtonPausesThePlayer()
{
    mark();
    QVERIFY(m_browser.tap(QStringLiteral("#pause")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("paused");
    }));
    // The page gets its news on its own way and may lag behind the TCP client, so it is waited for
    // and not compared at once.
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#state")) + QStringLiteral(" === '一時停止中'")));
    QVERIFY(m_browser.waitUntil(QStringLiteral("document.getElementById('pause').getAttribute('aria-pressed') === 'true'")));

    // The page's pause button resumes, as the window's does.
    mark();
    // The fresh mark matters here: counted from the first one, a "playing" status sent just before
    // the pause took effect could satisfy the wait below.
    QVERIFY(m_browser.tap(QStringLiteral("#pause")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#state")) + QStringLiteral(" === '再生中'")));
}

// The status reads the window's own buttons and labels: what the TCP client
// sees after a tap on the page is the window's state.
void TestWebRemoteEndToEnd::windowButtonsFollowThePage()
{
    mark();
    QVERIFY(m_browser.tap(QStringLiteral("#modes [data-key='pure']")));
    QJsonObject s;
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("mode")).toString() == QLatin1String("pure");
    }, &s));
    QCOMPARE(s.value(QStringLiteral("modeDesc")).toString(), QStringLiteral("ピュアモード / ソース忠実再生"));
    // Checks a second button too: choosing one mode must leave the others unpressed.
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "document.querySelector(\"#modes [data-key='pure']\").getAttribute('aria-pressed') === 'true'"
        " && document.querySelector(\"#modes [data-key='dsd8']\").getAttribute('aria-pressed') === 'false'")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#modeDesc")) + QStringLiteral(" === ")
                                + js(QStringLiteral("ピュアモード / ソース忠実再生"))));
    // The labels are the window's buttons' texts.
    QCOMPARE(m_browser.evaluate(textOf(QStringLiteral("#modes [data-key='hires4']"))).toString(),
             s.value(QStringLiteral("modes")).toArray()[1].toObject().value(QStringLiteral("label")).toString());

    mark();
    QVERIFY(m_browser.tap(QStringLiteral("#hp [data-key='hp1']")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("hp")).toArray()[0].toObject().value(QStringLiteral("on")).toBool();
    }));
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "document.querySelector(\"#hp [data-key='hp1']\").getAttribute('aria-pressed') === 'true'")));

    mark();
    // Leaves repeat at "one"; everyOtherControlReachesThePlayer goes on from there.
    QVERIFY(m_browser.tap(QStringLiteral("#repeat")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("repeat")).toString() == QLatin1String("one");
    }));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#repeat")) + QStringLiteral(" === '↩ 1曲'")));
}

void TestWebRemoteEndToEnd::tappingATrackPlaysIt()
{
    mark();
    // The second list item is index 1 in the status, which counts from 0.
    QVERIFY(m_browser.tap(QStringLiteral("#trackList li:nth-child(2) button")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("index")).toInt() == 1
            && o.value(QStringLiteral("state")).toString() == QLatin1String("playing")
            && o.value(QStringLiteral("title")).toString() == QStringLiteral("02 夜の街");
    }));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#title")) + QStringLiteral(" === ") + js(QStringLiteral("02 夜の街"))));
    // An unmarked track has no aria-current attribute at all, so its absence is checked and not a
    // value of 'false'.
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "document.querySelector('#trackList li:nth-child(2) button').getAttribute('aria-current') === 'true'"
        " && !document.querySelector('#trackList li:nth-child(1) button').hasAttribute('aria-current')")));
}

void TestWebRemoteEndToEnd::draggingTheSeekBarSeeks()
{
    // Dragging makes sense only once the bar is enabled and its maximum is the new track's length;
    // the positions below are worked out from that 40.
    QVERIFY(m_browser.waitUntil(QStringLiteral("!document.getElementById('seek').disabled"
                                               " && Number(document.getElementById('seek').max) === 40")));
    mark();
    // From the thumb near the start to three quarters of the bar.
    QVERIFY(m_browser.drag(QStringLiteral("#seek"), 0.04, 0.75));
    QJsonObject s;
    // Three quarters of 40 is 30, so 25 to 36 allows for the finger's inexact position and for
    // playback going on. The index must still be 1: the drag seeks within the track and does not
    // change it.
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("pos")).toInt() >= 25 && o.value(QStringLiteral("index")).toInt() == 1;
    }, &s));
    QVERIFY2(s.value(QStringLiteral("pos")).toInt() <= 36, qPrintable(QString::number(s.value(QStringLiteral("pos")).toInt())));
    QVERIFY(m_browser.waitUntil(QStringLiteral("Number(document.getElementById('seek').value) >= 25")));

    // The phone-sized picture of the page for the README: playing, a cover,
    // the window's sound mode and crossfeed switched from the page.
    m_browser.evaluate(QStringLiteral("window.scrollTo(0, 0)"));
    // Gives the page time to paint after scrolling, before the picture is taken.
    QTest::qWait(300);
    const QByteArray png = m_browser.screenshot();
    QImage shot;
    QVERIFY(shot.loadFromData(png, "PNG"));
    // The same size the browser was started with, so one page pixel is one picture pixel and the
    // point sampled below is where it seems to be.
    QCOMPARE(shot.size(), QSize(360, 740));
    // The window's dark background at the page's edge.
    const QRgb corner = shot.pixel(2, 200);
    QVERIFY2(qRed(corner) < 24 && qGreen(corner) < 24 && qBlue(corner) < 24, qPrintable(QString::number(corner, 16)));
    const QString dir = qEnvironmentVariable("ONDEVA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QFile out(dir + QStringLiteral("/web-remote.png"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(png);
    }
}

void TestWebRemoteEndToEnd::everyOtherControlReachesThePlayer()
{
    // Sets the mark before the tap, so only statuses from then on count, and does not wait at all
    // if the tap failed.
    const auto tapAndWait = [this](const QString &selector, const std::function<bool(const QJsonObject &)> &accept) {
        mark();
        return m_browser.tap(selector) && waitForStatus(accept);
    };
    // Makes a test for one text field of the status. The lambda keeps the pointers and not the
    // text, so pass string literals, and only Latin-1 ones.
    const auto is = [](const char *key, const char *value) {
        return [key, value](const QJsonObject &o) { return o.value(QLatin1String(key)).toString() == QLatin1String(value); };
    };
    // Repeat one (set above) would keep skip on the same track: on to all.
    QVERIFY(tapAndWait(QStringLiteral("#repeat"), is("repeat", "all")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#repeat")) + QStringLiteral(" === '↩ 全曲'")));
    // tappingATrackPlaysIt left the player at index 1, so skip leads to 2 and back returns to 1.
    QVERIFY(tapAndWait(QStringLiteral("#skip"), [](const QJsonObject &o) { return o.value(QStringLiteral("index")).toInt() == 2; }));
    QVERIFY(tapAndWait(QStringLiteral("#back"), [](const QJsonObject &o) { return o.value(QStringLiteral("index")).toInt() == 1; }));
    // Tapped twice, so shuffle is off again for what follows.
    QVERIFY(tapAndWait(QStringLiteral("#shuffle"), is("shuffle", "folder")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#shuffle")) + QStringLiteral(" === '⇌ フォルダ内'")));
    QVERIFY(tapAndWait(QStringLiteral("#shuffle"), is("shuffle", "none")));
    QVERIFY(tapAndWait(QStringLiteral("#hp [data-key='hp2']"), [](const QJsonObject &o) {
        return o.value(QStringLiteral("hp")).toArray()[1].toObject().value(QStringLiteral("on")).toBool();
    }));
    QVERIFY(tapAndWait(QStringLiteral("#stop"), is("state", "stopped")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#state")) + QStringLiteral(" === '停止中'")));
    QVERIFY(tapAndWait(QStringLiteral("#start"), is("state", "playing")));

    // The volume slider, dragged by a finger from 100 down to about a third.
    mark();
    QVERIFY(m_browser.drag(QStringLiteral("#volume"), 0.97, 0.3));
    QJsonObject s;
    // The drag ends at 0.3 of the bar, about 30; 20 to 40 allows for the thumb's width and the
    // finger's inexact position.
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        const int v = o.value(QStringLiteral("volume")).toInt();
        return v >= 20 && v <= 40;
    }, &s));
    // Compares with the volume the program reported, not with a fixed number, as the exact value
    // depends on where the drag ended.
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#volumeValue")) + QStringLiteral(" === '")
                                + QString::number(s.value(QStringLiteral("volume")).toInt()) + QStringLiteral("'")));
}

void TestWebRemoteEndToEnd::browsingAndOpeningAFolder()
{
    QVERIFY(m_browser.tap(QStringLiteral("#tabFolders")));
    // The folder above the one loaded, with the folders' pictures.
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#folderTitle")) + QStringLiteral(" === 'Music'")));
    // The names are sorted here, so the order of the page's list does not matter. sort() goes by
    // character code: '<' comes before 'S', and 'S' before '夜', which gives the order expected
    // below.
    const QString names = QStringLiteral(
        "[...document.querySelectorAll('#folderList .folderName')].map(e => e.textContent).sort().join('|')");
    QVERIFY2(m_browser.waitUntil(names + QStringLiteral(" === ") + js(kMarkupName + QStringLiteral("|Second Album|夜のアルバム"))),
             qPrintable(m_browser.evaluate(names).toString()));
    // The markup stayed text: no element was made of it.
    QVERIFY(m_browser.evaluate(QStringLiteral(
        "document.querySelectorAll('#folderList b, #folderList img:not(.picture)').length === 0")).toBool());
    // The two albums' pictures (the third folder has none).
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "[...document.querySelectorAll('#folderList img.picture')].filter(i => !i.hidden && i.naturalWidth > 0).length === 2")));

    // Up to the home folder and down into Music again.
    QVERIFY(m_browser.tap(QStringLiteral("#up")));
    // tapFolder() does not wait, so Music has to be listed before it is called.
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "[...document.querySelectorAll('#folderList .folderName')].some(e => e.textContent === 'Music')")));
    QVERIFY(tapFolder(QStringLiteral("Music"), QStringLiteral(".enter")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#folderTitle")) + QStringLiteral(" === 'Music'")));

    // "開く" on the other album loads and plays it.
    mark();
    QVERIFY(tapFolder(QStringLiteral("Second Album"), QStringLiteral(".open")));
    QVERIFY(waitForStatus([](const QJsonObject &o) {
        return o.value(QStringLiteral("total")).toInt() == 1
            && o.value(QStringLiteral("title")).toString() == QLatin1String("01 another")
            && o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
    }));
    // Opening a folder also brings the page back to the track list without another tap, which is
    // why #tabFolders is tapped again below.
    QVERIFY(m_browser.waitUntil(QStringLiteral("!document.getElementById('tracks').hidden"
                                               " && document.querySelectorAll('#trackList button').length === 1")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#title")) + QStringLiteral(" === '01 another'")));

    // From the drives down: "PC" lists "/", and "/" lists its folders.
    QVERIFY(m_browser.tap(QStringLiteral("#tabFolders")));
    QVERIFY(m_browser.tap(QStringLiteral("#drives")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#folderTitle")) + QStringLiteral(" === 'PC'")));
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#folderList li:nth-child(1) .folderName")) + QStringLiteral(" === '/'")));
    // "PC" is the top, so there is nothing further up to go to.
    QVERIFY(m_browser.evaluate(QStringLiteral("document.getElementById('up').disabled")).toBool());
    QVERIFY(m_browser.tap(QStringLiteral("#folderList li:nth-child(1) .enter")));
    QVERIFY(m_browser.waitUntil(QStringLiteral(
        "[...document.querySelectorAll('#folderList .folderName')].some(e => e.textContent === 'tmp')")));
}

void TestWebRemoteEndToEnd::reconnectsWhenThePlayerRestarts()
{
    m_client.abort();
    m_program.stop();
    // Waiting for 'offline' first is essential: the wait for its absence below could otherwise
    // succeed before the page had noticed that the program was gone.
    QVERIFY(m_browser.waitUntil(QStringLiteral("document.body.classList.contains('offline')")));
    QVERIFY(startProgram());
    // The first tries come within seconds; the page needs no reload.
    QVERIFY(m_browser.waitUntil(QStringLiteral("!document.body.classList.contains('offline')"), 30000));
    // The program was playing before the restart, so "stopped" shows that the page has the new
    // process's status and not just old text.
    QVERIFY(m_browser.waitUntil(textOf(QStringLiteral("#state")) + QStringLiteral(" === '停止中'")));
    // The program must also have survived the page and the client connecting again.
    QCOMPARE(m_program.state(), QProcess::Running);
}

// Has to stay the last slot: it judges the problems the browser gathered during all the tests
// before it, the restart included.
void TestWebRemoteEndToEnd::pageHadNoProblems()
{
    // No script error and nothing the page's security policy had to refuse.
    QVERIFY2(m_browser.problems().isEmpty(), qPrintable(m_browser.problems().join(QLatin1Char('\n'))));
}

// The .moc file is included below because the class with Q_OBJECT is defined in this .cpp and not
// in a header.
QTEST_MAIN(TestWebRemoteEndToEnd)
#include "tst_webremote_e2e.moc"
