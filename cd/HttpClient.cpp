#include "cd/HttpClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <atomic>

namespace HttpClient {

namespace {

// Contact addresses announced to the services (MusicBrainz asks every client to
// name one); the iTunes search gets its own so that its traffic can be told apart.
constexpr char kContact[] = "ondeva-player@users.noreply.github.com";
constexpr char kItunesContact[] = "ondeva-player-itunes@users.noreply.github.com";
constexpr int kMaxRedirects = 10;

std::atomic<long long> g_timeoutMs{kDefaultTimeout.count()};

enum class PathForm { DecodedQueryIfAny, Raw, DecodedAlwaysQuery };

struct Variant {
    QByteArray userAgent;
    PathForm pathForm;
    bool followEveryRedirect; // also from https to http
    bool testStatus;          // body only for status 200
    bool log;
};

// The text after the authority ("/path?query"), exactly as written.
QString rawTarget(const QString &url)
{
    const int schemeEnd = url.indexOf(QLatin1String("://"));
    const int authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    for (int i = authorityStart; i < url.size(); ++i) {
        const QChar c = url.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?'))
            return url.mid(i);
        if (c == QLatin1Char('#'))
            break;
    }
    return QString();
}

// The URL actually requested: scheme, host and port from `url`, the path in the
// variant's form. Invalid (no host) when the URL names none.
QUrl requestUrl(const QString &url, PathForm form, QString &loggedPath)
{
    const QUrl given(url, QUrl::TolerantMode);
    const bool secure = given.scheme() == QLatin1String("https");
    QUrl out;
    out.setScheme(secure ? QStringLiteral("https") : QStringLiteral("http"));
    out.setHost(given.host(QUrl::FullyDecoded));
    out.setPort(given.port(secure ? 443 : 80));

    if (form == PathForm::Raw) {
        QString target = rawTarget(url);
        if (target.isEmpty() || target.startsWith(QLatin1Char('?')))
            target.prepend(QLatin1Char('/'));
        loggedPath = target;
        const QUrl withTarget = QUrl(out.toString(QUrl::FullyEncoded) + target, QUrl::TolerantMode);
        return withTarget.isValid() ? withTarget : out;
    }

    QString path = given.path(QUrl::FullyDecoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    out.setPath(path, QUrl::DecodedMode);
    const QString query = given.query(QUrl::FullyEncoded);
    loggedPath = path;
    if (form == PathForm::DecodedAlwaysQuery || !query.isEmpty()) {
        out.setQuery(query.isNull() ? QStringLiteral("") : query, QUrl::TolerantMode);
        loggedPath += QLatin1Char('?') + query;
    }
    return out;
}

struct Outcome {
    bool responded = false; // a complete response with a status arrived
    bool timedOut = false;
    int error = 0;
    int status = 0;
    QUrl location;          // the redirect target of a 3xx with a Location
    QByteArray body;
};

// One request/response on `manager`; the local loop runs until it completes or
// nothing has moved for the timeout.
Outcome exchange(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &userAgent)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);

    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    Outcome out;
    const int timeoutMs = int(requestTimeout().count());
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        out.timedOut = true;
        reply->abort();
    });
    auto progress = [&] { watchdog.start(timeoutMs); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, progress);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, progress);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    watchdog.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    watchdog.stop();

    out.error = out.timedOut ? int(QNetworkReply::TimeoutError) : int(reply->error());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A response arrived when there is a status and the error, if any, only
    // mirrors that status (content errors 201-299, server errors 401-499).
    const int e = out.error;
    out.responded = !out.timedOut && status.isValid() && status.toInt() >= 200
                    && (e == 0 || (e > 200 && e < 300) || (e > 400 && e < 500));
    if (out.responded) {
        out.status = status.toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (out.status >= 300 && out.status < 400 && !location.isEmpty())
            out.location = url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
        out.body = reply->readAll();
    }
    delete reply;
    return out;
}

QByteArray get(const QString &url, const Variant &v)
{
    QString path;
    QUrl target = requestUrl(url, v.pathForm, path);
    const QString host = target.host();
    if (v.log)
        qDebug().noquote() << "[HTTP] host=" + host << "path=" + path;
    if (host.isEmpty()) {
        if (v.log)
            qWarning().noquote() << "[HTTP] connect failed (no host)";
        return {};
    }
    // While the application shuts down (a lookup still running on the pool), no
    // event loop can run: give up at once instead of holding up the exit.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        if (v.log)
            qWarning().noquote() << "[HTTP] request failed, err=" + QString::number(int(QNetworkReply::OperationCanceledError));
        return {};
    }

    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    Outcome out;
    // Redirects are followed here rather than by the access manager, so that the
    // hop limit and the https -> http rule are ours and hold for every variant.
    for (int hop = 0;; ++hop) {
        out = exchange(manager, target, v.userAgent);
        if (!out.responded || !out.location.isValid())
            break;
        const QString scheme = out.location.scheme();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        const bool downgrade = target.scheme() == QLatin1String("https") && scheme == QLatin1String("http");
        if (!web || (downgrade && !v.followEveryRedirect))
            break; // not followed: the 3xx is the response
        if (hop == kMaxRedirects) {
            out.responded = false;
            out.error = int(QNetworkReply::TooManyRedirectsError);
            break;
        }
        target = out.location;
    }

    if (!out.responded && v.log) {
        if (out.timedOut)
            qWarning().noquote() << "[HTTP] timed out after" << requestTimeout().count() << "ms";
        qWarning().noquote() << "[HTTP] request failed, err=" + QString::number(out.error);
    }
    if (v.log)
        qDebug().noquote() << "[HTTP] status=" + QString::number(out.status);
    if (out.responded && (!v.testStatus || out.status == 200))
        return out.body;
    return {};
}

} // namespace

QByteArray metadataUserAgent()
{
    return QByteArray("OndevaCDRipper/1.0 ( ") + kContact + " )";
}

QByteArray itunesUserAgent()
{
    return QByteArray("OndevaCDRipper/1.0 ( ") + kItunesContact + " )";
}

QByteArray artistInfoUserAgent()
{
    return QByteArray("OndevaPlayer/5.0 ( ") + kContact + " )";
}

QByteArray metadataGet(const QString &url)
{
    return get(url, {metadataUserAgent(), PathForm::DecodedQueryIfAny, true, true, true});
}

QByteArray cddbGet(const QString &url)
{
    return get(url, {metadataUserAgent(), PathForm::DecodedQueryIfAny, false, true, false});
}

QByteArray itunesGet(const QString &url)
{
    return get(url, {itunesUserAgent(), PathForm::Raw, true, false, false});
}

QByteArray artistInfoGet(const QString &url)
{
    return get(url, {artistInfoUserAgent(), PathForm::DecodedAlwaysQuery, false, false, false});
}

std::chrono::milliseconds requestTimeout()
{
    return std::chrono::milliseconds(g_timeoutMs.load(std::memory_order_relaxed));
}

void setRequestTimeout(std::chrono::milliseconds timeout)
{
    g_timeoutMs.store(timeout.count() > 0 ? timeout.count() : kDefaultTimeout.count(),
                      std::memory_order_relaxed);
}

} // namespace HttpClient
