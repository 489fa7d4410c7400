// Time from a remote command leaving a client on 127.0.0.1 to the status line
// that reflects it arriving back: a real Player (mpv, null audio output), the
// real bridge and server, a client socket in the same process. Prints the
// median, the 90th percentile and the largest of 100 round trips. Given a port,
// it measures a running program instead (one whose settings file names that
// port in its "[remote]" section).
//
//   bench_app_remotelatency [rounds] [port]

#include "app/RemoteControl.h"
#include "player/Player.h"
#include "remote/RemoteServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSlider>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 100;

    Player player;
    player.setExtraMpvOptions({{QByteArrayLiteral("ao"), QByteArrayLiteral("null")}});
    player.init();
    QSlider volume(Qt::Horizontal);
    volume.setRange(0, 100);
    volume.setValue(100);
    QObject::connect(&volume, &QSlider::valueChanged, &player, &Player::setVolume);

    const quint16 externalPort = argc > 2 ? quint16(atoi(argv[2])) : 0;
    RemoteServer server(0, 0);
    if (!externalPort && !server.start()) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    RemoteControl::Controls controls;
    controls.volume = &volume;
    RemoteControl bridge(&player, &server, controls, {});
    bridge.connectServer();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, externalPort ? externalPort : server.tcpPort());
    if (!client.waitForConnected(5000))
        return 1;

    QByteArray buffer;
    int wanted = -1;
    int last = -1;
    QElapsedTimer clock;
    std::vector<double> samples;
    int round = 0;
    const auto sendNext = [&] {
        wanted = round % 2 ? 30 + round % 50 : 80 - round % 50;
        if (wanted == last)
            wanted = (wanted + 1) % 101;
        last = wanted;
        const QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("volume")},
                                                          {QStringLiteral("value"), wanted}})
                                    .toJson(QJsonDocument::Compact)
                                + '\n';
        clock.start();
        client.write(line);
        client.flush();
    };
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        buffer += client.readAll();
        qsizetype nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(buffer.left(nl)).object();
            buffer.remove(0, nl + 1);
            if (wanted < 0 || o.value(QStringLiteral("type")).toString() != QLatin1String("status")
                || o.value(QStringLiteral("volume")).toInt() != wanted)
                continue;
            samples.push_back(double(clock.nsecsElapsed()) / 1e6);
            wanted = -1;
            if (++round >= rounds) {
                app.quit();
                return;
            }
            QTimer::singleShot(5, sendNext);
        }
    });
    QTimer::singleShot(200, sendNext);
    QTimer::singleShot(120000, &app, &QApplication::quit);
    app.exec();

    if (samples.empty())
        return 1;
    std::sort(samples.begin(), samples.end());
    std::printf("remote command -> status on 127.0.0.1, %zu round trips\n", samples.size());
    std::printf("  median %.3f ms  p90 %.3f ms  max %.3f ms\n", samples[samples.size() / 2],
                samples[samples.size() * 9 / 10], samples.back());
    return 0;
}
