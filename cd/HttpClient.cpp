#include "cd/HttpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace HttpClient {

namespace {

// Contact addresses announced to the services (MusicBrainz asks every client to
// name one); the iTunes search gets its own so that its traffic can be told apart.
constexpr char kContact[] = "ondeva-player@users.noreply.github.com";
constexpr char kItunesContact[] = "ondeva-player-itunes@users.noreply.github.com";
constexpr int kMaxRedirects = 10;
// How often a waiting request looks at the abort flag.
constexpr int kAbortPollMs = 50;
// What the access manager may buffer ahead of us; the body is drained as it
// arrives, so this bounds the memory a fast server can fill.
constexpr qint64 kReadBuffer = 256 * 1024;

std::atomic<long long> g_deadlineMs{kDefaultDeadline.count()};
// How long abortAll waits for the requests in flight to wind up.
constexpr std::chrono::milliseconds kAbortWait{2000};

std::atomic<bool> g_aborted{false};
// Requests inside their event loop, under g_flightMutex.
std::mutex g_flightMutex;
std::condition_variable g_flightEnded;
int g_inFlight = 0;

// Counts a request as in flight for its lifetime.
class InFlight {
public:
    InFlight()
    {
        std::lock_guard<std::mutex> lock(g_flightMutex);
        ++g_inFlight;
    }
    ~InFlight()
    {
        {
            std::lock_guard<std::mutex> lock(g_flightMutex);
            --g_inFlight;
        }
        g_flightEnded.notify_all();
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};

enum class PathForm { DecodedQueryIfAny, Raw, DecodedAlwaysQuery };

struct Variant {
    QByteArray userAgent;
    PathForm pathForm;
    bool testStatus; // body only for status 200
    bool log;
    qint64 limit;    // the longest body accepted
};

// The application's end aborts what is still waiting on the network. A
// request waits in an event loop of its own thread, and once the application
// object is gone no thread gets events any more: the abort must happen (and
// be waited for) while it still exists. The event loop's end is the usual
// moment; the post routines, still run with the object in place, cover a
// program that never ran the loop.
void installAbortAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qAddPostRoutine(&HttpClient::abortAll);
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, &HttpClient::abortAll);
    });
}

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
    bool tooLarge = false;
    int error = 0;
    int status = 0;
    QUrl location;          // the redirect target of a 3xx with a Location
    QByteArray body;
};

// One request/response on `manager`; the local loop runs until it completes,
// the deadline passes, the body outgrows `limit` or abortAll is called.
Outcome exchange(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &userAgent,
                 const QDeadlineTimer &deadline, qint64 limit)
{
    Outcome out;
    if (deadline.hasExpired()) {
        out.timedOut = true;
        out.error = int(QNetworkReply::TimeoutError);
        return out;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);

    QNetworkReply *reply = manager.get(request);
    reply->setReadBufferSize(kReadBuffer);
    QEventLoop loop;
    bool cancelled = false;
    auto drain = [&] {
        while (!out.tooLarge && reply->bytesAvailable() > 0) {
            // What is there, never more than one past the limit: a read of
            // the whole allowance would allocate it every time.
            out.body += reply->read(std::min(reply->bytesAvailable(), limit + 1 - out.body.size()));
            if (out.body.size() > limit) {
                out.tooLarge = true;
                out.body.clear();
                reply->abort();
            }
        }
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        out.timedOut = true;
        reply->abort();
    });
    QTimer abortPoll;
    QObject::connect(&abortPoll, &QTimer::timeout, &loop, [&] {
        if (aborted()) {
            cancelled = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        // A declared length over the limit fails before a byte is read.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit && !out.tooLarge) {
            out.tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QIODevice::readyRead, &loop, drain);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    watchdog.start(int(std::max<qint64>(0, deadline.remainingTime())));
    abortPoll.start(kAbortPollMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    watchdog.stop();
    abortPoll.stop();
    drain();

    const bool failedHere = out.timedOut || out.tooLarge || cancelled;
    out.error = out.timedOut ? int(QNetworkReply::TimeoutError)
                : cancelled  ? int(QNetworkReply::OperationCanceledError)
                             : int(reply->error());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A response arrived when there is a status and the error, if any, only
    // mirrors that status (content errors 201-299, server errors 401-499).
    const int e = out.error;
    out.responded = !failedHere && status.isValid() && status.toInt() >= 200
                    && (e == 0 || (e > 200 && e < 300) || (e > 400 && e < 500));
    if (out.responded) {
        out.status = status.toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (out.status >= 300 && out.status < 400 && !location.isEmpty())
            out.location = url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
    } else {
        out.body.clear();
    }
    delete reply;
    return out;
}

QByteArray get(const QString &url, const Variant &v)
{
    installAbortAtExit();
    // Counted before the abort flag is read: abortAll either sees this
    // request or this request sees the flag.
    const InFlight inFlight;
    const QDeadlineTimer deadline(requestDeadline().count());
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
    if (aborted()) {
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
        out = exchange(manager, target, v.userAgent, deadline, v.limit);
        if (!out.responded || !out.location.isValid())
            break;
        const QString scheme = out.location.scheme();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        if (!web)
            break; // not followed: the 3xx is the response
        if (target.scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
            // What came over TLS must not be handed on in the clear.
            qWarning().noquote() << "[HTTP] redirect from https to http refused:"
                                 << out.location.toDisplayString(QUrl::RemoveUserInfo);
            out = Outcome();
            out.error = int(QNetworkReply::InsecureRedirectError);
            break;
        }
        if (hop == kMaxRedirects) {
            out.responded = false;
            out.body.clear();
            out.error = int(QNetworkReply::TooManyRedirectsError);
            break;
        }
        target = out.location;
    }

    if (out.tooLarge)
        qWarning().noquote() << "[HTTP] reply over" << v.limit << "bytes dropped:" << host + path;
    if (!out.responded && v.log) {
        if (out.timedOut)
            qWarning().noquote() << "[HTTP] timed out after" << requestDeadline().count() << "ms";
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

QByteArray metadataGet(const QString &url, Body body)
{
    const qint64 limit = body == Body::Picture ? kPictureLimit : kMetadataLimit;
    return get(url, {metadataUserAgent(), PathForm::DecodedQueryIfAny, true, true, limit});
}

QByteArray cddbGet(const QString &url)
{
    return get(url, {metadataUserAgent(), PathForm::DecodedQueryIfAny, true, false, kMetadataLimit});
}

QByteArray itunesGet(const QString &url)
{
    return get(url, {itunesUserAgent(), PathForm::Raw, false, false, kMetadataLimit});
}

QByteArray artistInfoGet(const QString &url)
{
    return get(url, {artistInfoUserAgent(), PathForm::DecodedAlwaysQuery, false, false, kMetadataLimit});
}

std::chrono::milliseconds requestDeadline()
{
    return std::chrono::milliseconds(g_deadlineMs.load(std::memory_order_relaxed));
}

void setRequestDeadline(std::chrono::milliseconds deadline)
{
    g_deadlineMs.store(deadline.count() > 0 ? deadline.count() : kDefaultDeadline.count(),
                       std::memory_order_relaxed);
}

void abortAll()
{
    g_aborted.store(true);
    std::unique_lock<std::mutex> lock(g_flightMutex);
    if (!g_flightEnded.wait_for(lock, kAbortWait, [] { return g_inFlight == 0; }))
        qWarning().noquote() << "[HTTP] requests still in flight after the abort:" << g_inFlight;
}

bool aborted()
{
    return g_aborted.load();
}

void resumeAfterAbort()
{
    g_aborted.store(false);
}

} // namespace HttpClient
