/*
 * Drives a headless Chromium for tests over the DevTools protocol: JSON messages on one WebSocket,
 * with touch input emulated. start() launches the process, connects and attaches to a new page;
 * navigating, evaluating script, touching and taking screenshots then all go through call(), which
 * sends a command and waits for its reply. onMessage() takes in everything the browser sends,
 * storing replies for call() and turning events into the loaded flag and the list of problems. The
 * waits run the Qt event loop, because the socket delivers nothing without it, so events can
 * arrive in the middle of any call.
 */
#include "HeadlessBrowser.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

HeadlessBrowser::HeadlessBrowser()
{
    connect(&m_devtools, &QWebSocket::textMessageReceived, this, &HeadlessBrowser::onMessage);
}

HeadlessBrowser::~HeadlessBrowser()
{
    stop();
}

QString HeadlessBrowser::executable()
{
    // Searches PATH; the result is empty when no such program is installed, and start() then fails
    // at waitForStarted().
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

bool HeadlessBrowser::start(int width, int height)
{
    if (!m_profile.isValid()) {
        m_error = QStringLiteral("no temporary folder for the profile");
        return false;
    }
    // Port 0 lets the browser choose a free port, so parallel runs do not collide; that is why the
    // port has to be read back from the profile below.
    QStringList args{QStringLiteral("--headless"),
                     QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-quic"),
                     QStringLiteral("--no-first-run"),
                     QStringLiteral("--no-default-browser-check"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"),
                     QStringLiteral("--disable-dev-shm-usage"),
                     QStringLiteral("--password-store=basic"),
                     QStringLiteral("--remote-debugging-port=0"),
                     QStringLiteral("--user-data-dir=") + m_profile.path(),
                     QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
    // Chromium's sandbox cannot run as root (CI runs there); as anyone else
    // it stays on.
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    args << QStringLiteral("about:blank");
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Neither stream is a pipe this process would have to keep reading.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("stderr.txt")));
    m_process.start(executable(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("chromium did not start: ") + m_process.errorString();
        return false;
    }

    // The browser writes its DevTools port and path into the profile.
    QFile active(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
    QElapsedTimer t;
    t.start();
    QList<QByteArray> lines;
    // The file appears some time after the launch and may be seen half written, so polling goes on
    // until both the port line and the path line are there. A browser that exits ends the loop
    // early.
    while (t.elapsed() < 30000 && m_process.state() == QProcess::Running) {
        if (active.open(QIODevice::ReadOnly)) {
            lines = active.readAll().split('\n');
            active.close();
            if (lines.size() >= 2 && !lines[1].isEmpty())
                break;
        }
        QTest::qWait(50);
    }
    if (lines.size() < 2 || lines[1].isEmpty()) {
        m_error = QStringLiteral("chromium did not open its DevTools port");
        return false;
    }
    // The path brings its own leading slash: lines "41233" and "/devtools/browser/ab" are joined
    // to "41233/devtools/browser/ab" after the host.
    m_devtools.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2")
                             .arg(QString::fromLatin1(lines[0].trimmed()), QString::fromLatin1(lines[1].trimmed()))));
    t.restart();
    while (m_devtools.state() != QAbstractSocket::ConnectedState && t.elapsed() < 10000)
        QTest::qWait(20);
    if (m_devtools.state() != QAbstractSocket::ConnectedState) {
        m_error = QStringLiteral("no DevTools connection: ") + m_devtools.errorString();
        return false;
    }

    // This socket speaks to the browser as a whole and there is no session yet, so these two calls
    // pass false for inPage. With "flatten" the page's messages share this socket and are told
    // apart by the session id.
    const QJsonObject target = call(QStringLiteral("Target.createTarget"),
                                    {{QStringLiteral("url"), QStringLiteral("about:blank")}}, 15000, false);
    const QString targetId = target.value(QStringLiteral("targetId")).toString();
    const QJsonObject attached = call(QStringLiteral("Target.attachToTarget"),
                                      {{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}},
                                      15000, false);
    m_session = attached.value(QStringLiteral("sessionId")).toString();
    if (m_session.isEmpty()) {
        m_error = QStringLiteral("no page to drive");
        return false;
    }
    // Events are sent only for enabled domains: without Page, navigate() would never see the load
    // event, and without Runtime and Log no problems would be collected.
    call(QStringLiteral("Page.enable"));
    call(QStringLiteral("Runtime.enable"));
    call(QStringLiteral("Log.enable"));
    // With a scale factor of 1, one CSS pixel is one screenshot pixel.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width}, {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), true}});
    call(QStringLiteral("Emulation.setTouchEmulationEnabled"),
         {{QStringLiteral("enabled"), true}, {QStringLiteral("maxTouchPoints"), 1}});
    return true;
}

// Escalates from a polite close through terminate to kill, waiting up to 5 s after each of the
// last two. With no connection and no process it does next to nothing, so calling it again, as the
// destructor may, does no harm.
void HeadlessBrowser::stop()
{
    if (m_devtools.state() == QAbstractSocket::ConnectedState)
        call(QStringLiteral("Browser.close"), {}, 3000, false);
    m_devtools.abort();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void HeadlessBrowser::onMessage(const QString &text)
{
    // Only replies carry a top-level "id"; events have a "method" instead. Text that is not a JSON
    // object parses to an empty one and matches no branch.
    const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
    if (m.contains(QStringLiteral("id"))) {
        m_replies.insert(m.value(QStringLiteral("id")).toInt(), m);
        return;
    }
    const QString method = m.value(QStringLiteral("method")).toString();
    const QJsonObject params = m.value(QStringLiteral("params")).toObject();
    if (method == QLatin1String("Page.loadEventFired")) {
        m_loaded = true;
    } else if (method == QLatin1String("Runtime.exceptionThrown")) {
        m_problems << QStringLiteral("exception: ")
                          + params.value(QStringLiteral("exceptionDetails")).toObject().value(QStringLiteral("text")).toString();
    } else if (method == QLatin1String("Runtime.consoleAPICalled")
               && params.value(QStringLiteral("type")).toString() == QLatin1String("error")) {
        m_problems << QStringLiteral("console: ") + QString::fromUtf8(QJsonDocument(params.value(QStringLiteral("args")).toArray()).toJson(QJsonDocument::Compact));
    } else if (method == QLatin1String("Log.entryAdded")) {
        const QJsonObject entry = params.value(QStringLiteral("entry")).toObject();
        const QString level = entry.value(QStringLiteral("level")).toString();
        const QString source = entry.value(QStringLiteral("source")).toString();
        // Security entries count at any level: a "security" warning is recorded, while a "network"
        // warning is dropped.
        if (level == QLatin1String("error") || source == QLatin1String("security"))
            m_problems << source + QStringLiteral(": ") + entry.value(QStringLiteral("text")).toString();
    }
}

// Returns the reply's "result" object. It is empty after a timeout, a lost connection or a
// protocol error, but also for commands that have nothing to return. m_error is set only when the
// reply itself carries an error.
QJsonObject HeadlessBrowser::call(const QString &method, const QJsonObject &params, int timeoutMs, bool inPage)
{
    // Ids are not reused, so a reply that comes after its call timed out cannot be taken for a
    // later one's.
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (inPage)
        message.insert(QStringLiteral("sessionId"), m_session);
    m_devtools.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    QElapsedTimer t;
    t.start();
    while (!m_replies.contains(id) && t.elapsed() < timeoutMs && m_devtools.state() == QAbstractSocket::ConnectedState)
        QTest::qWait(5);
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QStringLiteral("error")))
        m_error = method + QStringLiteral(": ")
                + reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    return reply.value(QStringLiteral("result")).toObject();
}

bool HeadlessBrowser::navigate(const QString &url)
{
    // Must be cleared before the command goes out: the load event can arrive while call() is still
    // waiting for the reply.
    m_loaded = false;
    const QJsonObject r = call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    // A failed load, such as a refused connection, still gets an ordinary reply, with the reason
    // in "errorText".
    if (r.contains(QStringLiteral("errorText")) && !r.value(QStringLiteral("errorText")).toString().isEmpty()) {
        m_error = r.value(QStringLiteral("errorText")).toString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (!m_loaded && t.elapsed() < 15000)
        QTest::qWait(10);
    return m_loaded;
}

// Promises are awaited and the result comes back as JSON. Undefined means that the call failed,
// the script threw or the value was itself undefined; a script's null arrives as Null.
QJsonValue HeadlessBrowser::evaluate(const QString &expression, int timeoutMs)
{
    const QJsonObject r = call(QStringLiteral("Runtime.evaluate"),
                               {{QStringLiteral("expression"), expression},
                                {QStringLiteral("returnByValue"), true},
                                {QStringLiteral("awaitPromise"), true}},
                               timeoutMs);
    if (r.isEmpty() || r.contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    return r.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool HeadlessBrowser::waitUntil(const QString &expression, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    do {
        // toBool() is false for anything but a JSON boolean, so "!!" turns a count of 3 or a
        // non-empty string into true first. The parentheses mean the argument must be an
        // expression, not statements.
        if (evaluate(QStringLiteral("!!(") + expression + QLatin1Char(')')).toBool())
            return true;
        // The time is checked only between tries, so the expression is evaluated at least once,
        // even with a timeout of 0.
        QTest::qWait(50);
    } while (t.elapsed() < timeoutMs);
    return false;
}

bool HeadlessBrowser::elementBox(const QString &selector, double *x, double *y, double *width)
{
    // Wrapping the selector in a JSON array gets it quoted and escaped for the script, which takes
    // element 0; quotes as in a[href="x"] survive.
    const QString selectorJson = QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact));
    // Scrolls first, because touch points are relative to the viewport and the centre has to lie
    // inside it.
    const QJsonValue box = evaluate(QStringLiteral(
        "(() => { const e = document.querySelector(%1[0]); if (!e) return null;"
        " e.scrollIntoView({block: 'center', inline: 'center'});"
        " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.left]; })()")
                                        .arg(selectorJson));
    // A missing element (null) or a failed script (Undefined) becomes an empty array here, and the
    // outputs stay untouched.
    const QJsonArray a = box.toArray();
    if (a.size() != 4)
        return false;
    *x = a[0].toDouble();
    *y = a[1].toDouble();
    *width = a[2].toDouble();
    return true;
}

bool HeadlessBrowser::touch(const QString &type, double x, double y)
{
    // The protocol wants an empty point list for touchEnd, so its coordinates are not sent.
    QJsonArray points;
    if (type != QLatin1String("touchEnd"))
        points.append(QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    call(QStringLiteral("Input.dispatchTouchEvent"),
         {{QStringLiteral("type"), type}, {QStringLiteral("touchPoints"), points}});
    return true;
}

bool HeadlessBrowser::tap(const QString &selector)
{
    double x = 0, y = 0, w = 0;
    if (!elementBox(selector, &x, &y, &w))
        return false;
    touch(QStringLiteral("touchStart"), x, y);
    touch(QStringLiteral("touchEnd"), x, y);
    return true;
}

bool HeadlessBrowser::drag(const QString &selector, double fromFraction, double toFraction)
{
    double x = 0, y = 0, w = 0;
    if (!elementBox(selector, &x, &y, &w))
        return false;
    // x is the centre. With x 150 and width 200, left is 50, and fractions 0.25 to 0.75 drag from
    // 100 to 200 in steps of 12.5.
    const double left = x - w / 2;
    const double from = left + w * fromFraction;
    const double to = left + w * toFraction;
    touch(QStringLiteral("touchStart"), from, y);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        touch(QStringLiteral("touchMove"), from + (to - from) * i / steps, y);
        // Spaces the moves about a frame apart. The eighth lands exactly on the target, where the
        // touch is then lifted.
        QTest::qWait(16);
    }
    touch(QStringLiteral("touchEnd"), to, y);
    return true;
}

QByteArray HeadlessBrowser::screenshot()
{
    const QJsonObject r = call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // The PNG arrives as base64 text; a failed call gives an empty array.
    return QByteArray::fromBase64(r.value(QStringLiteral("data")).toString().toLatin1());
}
