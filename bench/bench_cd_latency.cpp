// How long CD mode takes from a disc showing up to its first sound, and the
// metadata lookup from the disc ID to a result, against a loopback web server.
// Prints its figures; not part of the test run.

#include "cd/CdMetaFetcher.h"
#include "cd/CdMode.h"
#include "cd/DiscIdentifiers.h"
#include "cd/ICdModeView.h"
#include "engine/output/CapturePcmDevice.h"
#include "engine/output/PcmDeviceFactory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <cstdio>

namespace {

// Discards every display call, so the latency measured below contains no drawing. isSeekDragging()
// answers false throughout, as no user is holding the slider.
class NullView final : public ICdModeView {
public:
    void setPlaylist(const QStringList &) override {}
    void selectRow(int) override {}
    void setTrackTitle(const QString &) override {}
    void setTrackSub(const QString &) override {}
    void setStatus(const QString &) override {}
    void setTitleSuffix(const QString &) override {}
    void setInfo(const QString &) override {}
    void setPosition(int, const QString &) override {}
    bool isSeekDragging() const override { return false; }
    void setMeterActive(bool) override {}
    void showMeterPage() override {}
    void showCover(const QImage &) override {}
    void setArtist(const QString &) override {}
    void setArtistButtonEnabled(bool) override {}
    void lockSoundModes(bool) override {}
    void stopFilePlayback() override {}
    void resetDisplay() override {}
};

// A one-route-per-prefix HTTP server on its own thread.
class Web : public QThread {
public:
    QByteArray release, image;
    quint16 port = 0;
    void run() override
    {
        // Created inside run() so that the server and its sockets belong to this thread and are
        // served by exec() below, even while the main thread is blocked in a lookup.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        // Released only after listen() and the write to port. The main thread acquires it before
        // reading port, so it sees the final number and can connect at once.
        ready.release();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                const QByteArray head = s->readAll();
                const QByteArray target = head.split(' ').value(1);
                // The path alone picks the reply: a target beginning with /release/ gets the JPEG,
                // any other gets the release JSON.
                const bool img = target.startsWith("/release/");
                const QByteArray body = img ? image : release;
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                         + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the pending reply has been written out, so a large image is
                // not cut short. Each connection carries one request.
                s->disconnectFromHost();
            });
        });
        exec();
    }
    QSemaphore ready;
};

QString writeImage(const QString &dir, int frames)
{
    // An audio CD frame is 2352 bytes, 588 stereo 16-bit samples, and 75 of them make a second.
    // The 750 frames asked for below therefore give 10 s of sound.
    QByteArray pcm(qsizetype(frames) * 2352, '\0');
    // The pattern must not be silent: the poll in main() recognises sound by non-zero bytes.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        qToLittleEndian<qint16>(qint16((i * 2654435761u) >> 7), pcm.data() + i);
    QFile bin(dir + "/b.bin"), cue(dir + "/b.cue");
    if (!bin.open(QIODevice::WriteOnly) || !cue.open(QIODevice::WriteOnly))
        return {};
    bin.write(pcm);
    cue.write("FILE \"b.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return dir + "/b.cue";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // Lookup: disc ID -> MusicBrainz hit -> Cover Art Archive image -> result.
    Web web;
    QImage cover(600, 600, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    QBuffer buf(&web.image);
    buf.open(QIODevice::WriteOnly);
    cover.save(&buf, "JPEG");
    QJsonArray tracks;
    for (int i = 0; i < 12; ++i)
        tracks.append(QJsonObject{{"title", QStringLiteral("Song %1").arg(i + 1)}});
    // One release with one medium and twelve titles. Its id, r1, is what an image request can be
    // built from.
    web.release = QJsonDocument(QJsonObject{{"releases", QJsonArray{QJsonObject{
        {"title", "Album"}, {"id", "r1"}, {"date", "2001"},
        {"artist-credit", QJsonArray{QJsonObject{{"artist", QJsonObject{{"name", "Artist"}}}}}},
        {"media", QJsonArray{QJsonObject{{"tracks", tracks}}}}}}}}).toJson();
    web.start();
    web.ready.acquire();
    ServiceOrigins origins;
    origins.musicBrainz = origins.coverArtArchive = origins.gnudb = origins.itunes =
        QStringLiteral("http://127.0.0.1:%1").arg(web.port);
    QList<int> starts;
    for (int i = 0; i < 12; ++i)
        starts << i * 16000;
    // Twelve equal tracks of 16000 frames, about 213 s each at 75 frames per second, with the disc
    // ending at frame 192000.
    const DiscInfo disc = DiscInfo::fromStarts(1, starts, 12 * 16000);
    for (int run = 0; run < 5; ++run) {
        QThread::msleep(1100); // MusicBrainz spacing from the previous run
        // Started after the pause, so the 1.1 s of spacing is not part of the printed figure.
        QElapsedTimer t;
        t.start();
        const auto r = CdMetaFetcher::lookup(disc, origins);
        std::printf("lookup %d: disc ID to result %.1f ms (found=%d, cover %dx%d)\n", run, t.nsecsElapsed() / 1e6,
                    int(r.found), r.cover.width(), r.cover.height());
    }
    // The thread has to end before web is destroyed, since destroying a running QThread aborts the
    // program.
    web.quit();
    web.wait();

    // Disc arrival to first sound, with the real waits (2 s to look for the
    // disc, 2 s from the device open to the play), output paced at real time.
    auto store = std::make_shared<CaptureStore>();
    // Each device the factory makes writes into the same store, which is how the poll below can
    // see the output without holding the device itself.
    PcmDeviceFactory::setOverride([store] { return std::make_unique<CapturePcmDevice>(store, 1.0); });
    const QString cuePath = writeImage(dir.path(), 750);
    QFile ini(dir.path() + "/OndevaPlayer.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    // The cue sheet takes the place of a drive, and all four service addresses stay on the
    // loopback interface. The file is closed before CdMode is built, so its whole text is on disk
    // by then.
    ini.write("[cd]\ndevice=" + cuePath.toUtf8() + "\n[services]\nmusicbrainz=http://127.0.0.1:9\ngnudb=http://127.0.0.1:9\nitunes=http://127.0.0.1:9\ncoverartarchive=http://127.0.0.1:9\n");
    ini.close();
    // Declared before mode, so it is destroyed after it; mode is handed its address.
    NullView view;
    CdMode mode(&view);
    QElapsedTimer t;
    t.start();
    qint64 inMode = -1, sound = -1;
    mode.startDeviceMonitor();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Runs once: setting inMode makes the test fail on later ticks, so play() is called a
        // single time, on the first tick that finds the mode active.
        if (inMode < 0 && mode.isActive()) {
            inMode = t.elapsed();
            mode.play();
        }
        const auto segs = store->segments();
        // Counts as sound once the newest segment holds at least one non-zero byte. A segment of
        // 4096 zero bytes is leading silence and is passed over; with 4095 zeros it ends the
        // measurement.
        if (sound < 0 && !segs.isEmpty() && segs.last().bytes.count('\0') < segs.last().bytes.size()) {
            sound = t.elapsed();
            app.quit();
        }
    });
    poll.start(1);
    // Gives up after 20 s. A stage not reached by then keeps its -1 and is printed that way.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("arrival to CD mode %lld ms, arrival to first captured sound %lld ms (Play pressed on entering)\n",
                qlonglong(inMode), qlonglong(sound));
    mode.stop();
    PcmDeviceFactory::setOverride({});
    return 0;
}
