// What the web remote costs the running program: its CPU (from /proc, every
// thread of the process) while stopped with the web endpoint on and off and
// nobody connected, and while playing with nobody, one TCP remote client, or
// one page in headless Chromium connected. The program runs offscreen with a
// private PulseAudio null sink and a temporary HOME, as in the tests.
//
//   bench_app_webremote [seconds per state=10]

#include "HeadlessBrowser.h"
#include "PcmFixtures.h"
#include "PrivatePulse.h"
#include "ProgramUnderTest.h"
#include "RemoteTestClient.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <unistd.h>

#include <cstdio>

namespace {

// User and system time of process `pid` so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line; the list starts at field 3.
    return double(f.value(11).toLongLong() + f.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double measure(ProgramUnderTest &program, int seconds)
{
    const qint64 pid = program.process().processId();
    const double before = cpuSeconds(pid);
    QTest::qWait(seconds * 1000);
    return 100.0 * (cpuSeconds(pid) - before) / seconds;
}

void line(const char *what, double percent)
{
    std::printf("%-52s %7.2f %% of a core\n", what, percent);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
    TempHome home;
    PrivatePulse pulse;
    if (!pulse.start() || !pulse.addNullSink(QStringLiteral("speakers"))
        || !pulse.setDefaultSink(QStringLiteral("speakers"))) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.error()));
        return 1;
    }
    const QString album = home.path() + QStringLiteral("/Music/Album");
    QDir().mkpath(album);
    if (!PcmFixtures::makeSineTrack(album + QStringLiteral("/01 track.ogg"), 120))
        return 1;
    const quint16 tcp = RemoteTestClient::freeTcpPort();
    const quint16 udp = RemoteTestClient::freeUdpPort();
    const quint16 web = RemoteTestClient::freeTcpPort();
    const auto settings = [&](bool webOn) {
        home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                       QStringLiteral("[settings]\nlast_folder=%1\n[remote]\nport=%2\ndiscovery_port=%3\nweb_port=%4\n")
                           .arg(album).arg(tcp).arg(udp).arg(webOn ? web : 0).toUtf8());
    };

    std::printf("CPU of the running program, %d s per state\n", seconds);
    for (bool webOn : {false, true}) {
        settings(webOn);
        ProgramUnderTest program;
        RemoteTestClient probe;
        if (!program.start(QStringLiteral(ONDEVA_EXE)) || !probe.connectTo(tcp))
            return 1;
        probe.abort();
        QTest::qWait(3000);  // started, folder listed, the probe's client gone
        line(webOn ? "stopped, web endpoint on, nobody connected" : "stopped, web endpoint off, nobody connected",
             measure(program, seconds));
    }

    settings(true);
    ProgramUnderTest program;
    RemoteTestClient client;
    if (!program.start(QStringLiteral(ONDEVA_EXE)) || !client.connectTo(tcp))
        return 1;
    client.send({{QStringLiteral("cmd"), QStringLiteral("repeat")}, {QStringLiteral("mode"), QStringLiteral("all")}});
    client.send({{QStringLiteral("cmd"), QStringLiteral("play")}});
    if (!client.waitFor(QStringLiteral("status"), [](const QJsonObject &o) {
            return o.value(QStringLiteral("state")).toString() == QLatin1String("playing");
        }, 0))
        return 1;
    QTest::qWait(2000);
    line("playing, one TCP client", measure(program, seconds));
    client.abort();
    QTest::qWait(1000);
    line("playing, nobody connected", measure(program, seconds));

    HeadlessBrowser browser;
    if (!browser.start(360, 740) || !browser.navigate(QStringLiteral("http://127.0.0.1:%1/").arg(web))
        || !browser.waitUntil(QStringLiteral("!document.body.classList.contains('offline')"))) {
        std::fprintf(stderr, "no browser: %s\n", qPrintable(browser.error()));
        return 1;
    }
    QTest::qWait(2000);
    line("playing, one page in a browser", measure(program, seconds));
    browser.stop();
    QTest::qWait(1000);
    line("playing, the browser gone", measure(program, seconds));
    return 0;
}
