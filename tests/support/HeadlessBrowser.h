#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>

// Debian's Chromium, headless, driven over its DevTools protocol (a
// WebSocket to 127.0.0.1; nothing is downloaded): one page at a size of the
// test's choosing, with touch input, script evaluation and screenshots. The
// browser gets a fresh profile in a temporary folder and every background
// service that could reach the network switched off.
//
// Test thread only. Each call waits for its answer by spinning the event
// loop (at most its timeout); stop() and the destructor end the browser.
class HeadlessBrowser : public QObject {
public:
    HeadlessBrowser();
    ~HeadlessBrowser() override;
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // The browser on PATH ("chromium"), empty when there is none.
    static QString executable();

    // Starts the browser and opens one page of width × height CSS pixels that
    // reports itself as a phone with a touch screen. False with error() set
    // when the browser does not come up within 30 s.
    bool start(int width, int height);
    void stop();
    QString error() const { return m_error; }

    // Loads `url` and waits for its load event.
    bool navigate(const QString &url);
    // The value of a JavaScript expression in the page (promises awaited);
    // an invalid value when it threw or did not answer.
    QJsonValue evaluate(const QString &expression, int timeoutMs = 10000);
    // Evaluates `expression` until it is true or `timeoutMs` passed.
    bool waitUntil(const QString &expression, int timeoutMs = 15000);
    // A finger tap on the middle of the first element `selector` matches
    // (after scrolling it into view); false when there is none.
    bool tap(const QString &selector);
    // A finger that touches the element at `fromFraction` of its width, moves
    // across it in steps and lifts at `toFraction` (a slider's drag).
    bool drag(const QString &selector, double fromFraction, double toFraction);
    // The page as PNG bytes, exactly the page's size.
    QByteArray screenshot();

    // Script errors, console errors and refusals by the page's security
    // policy seen since start().
    QStringList problems() const { return m_problems; }

private:
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 15000,
                     bool inPage = true);
    void onMessage(const QString &text);
    bool touch(const QString &type, double x, double y);
    // Centre (x, y) and width of the element in page coordinates.
    bool elementBox(const QString &selector, double *x, double *y, double *width);

    QProcess m_process;
    QTemporaryDir m_profile;
    QWebSocket m_devtools;
    QString m_session;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_replies;
    bool m_loaded = false;
    QStringList m_problems;
    QString m_error;
};
