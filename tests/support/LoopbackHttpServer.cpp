/*
 * Answers HTTP requests on a loopback port from a thread of its own. The constructor starts the
 * thread, moves a Worker onto it and waits for the Worker's listen() to finish, so the port is
 * settled before a test can ask for it. A complete request head is parsed, recorded and then
 * answered by the handler or the routes; the connection closes after the reply unless the reply
 * asks for silence. Handler, routes and recorded requests are shared between threads under
 * m_mutex, while sockets and their buffers stay on the server thread.
 */
#include "LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray LoopbackHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

int LoopbackHttpServer::Request::headerCount(const QByteArray &name) const
{
    int n = 0;
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

LoopbackHttpServer::Reply LoopbackHttpServer::text(int status, const QByteArray &body,
                                                   const QByteArray &contentType)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::redirect(const QByteArray &location, int status)
{
    Reply r;
    r.status = status;
    r.headers.append({"Location", location});
    return r;
}

LoopbackHttpServer::Reply LoopbackHttpServer::silence()
{
    Reply r;
    r.neverAnswer = true;
    return r;
}

// Lives on the server thread: accepts, parses request heads, writes replies.
class LoopbackHttpServer::Worker : public QObject {
public:
    explicit Worker(LoopbackHttpServer *owner) : m_owner(owner) {}

    quint16 listen()
    {
        m_clock.start();
        // Created here and not in the constructor, because listen() runs on the server thread and
        // a QObject belongs to the thread that creates it.
        m_server = new QTcpServer(this);
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection()) {
                // Moves the socket from the server to the Worker, where shutdown() looks for it
                // among the children.
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port. A result of 0 means listening failed, which
        // isListening() reports as false.
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }

    void shutdown()
    {
        // This also ends connections held open by a silent reply. Aborting a socket only schedules
        // its deletion, so the pointers in the list stay valid through the loop.
        const auto sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *s : sockets)
            s->abort();
        delete m_server;
        m_server = nullptr;
    }

private:
    void onReadyRead(QTcpSocket *s)
    {
        // A head may arrive in several pieces, so the bytes are kept per socket until the blank
        // line that ends the head is there.
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            Request request;
            // "GET /a?b=c HTTP/1.1" gives the method "GET" and the target "/a?b=c". Trimming drops
            // the carriage return left by splitting at line feeds.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const int colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            request.arrivalMs = m_clock.elapsed();
            // Recorded before answering, so requests() also shows a request that gets no reply,
            // and a handler finds its own request there.
            m_owner->record(request);
            const Reply reply = m_owner->answer(request);
            if (reply.neverAnswer)
                return; // the connection stays open until the client gives up
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                             + reasonPhrase(reply.status) + "\r\n";
            for (const auto &h : reply.headers)
                out += h.first + ": " + h.second + "\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += reply.body;
            s->write(out);
            // Closes only after the pending bytes are written, so the reply is not cut short.
            s->disconnectFromHost();
            m_buffers.remove(s);
            return;
        }
    }

    LoopbackHttpServer *m_owner;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QElapsedTimer m_clock;
};

LoopbackHttpServer::LoopbackHttpServer()
{
    m_thread.setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_thread.start();
    m_worker = new Worker(this);
    m_worker->moveToThread(&m_thread);
    quint16 port = 0;
    // Blocks until the lambda has run on the server thread, which makes it sound to capture the
    // local port by reference.
    QMetaObject::invokeMethod(m_worker, [&] { port = m_worker->listen(); },
                              Qt::BlockingQueuedConnection);
    m_port = port;
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The Worker and its sockets must be destroyed on their own thread while its event loop still
    // runs, so this comes before quit().
    QMetaObject::invokeMethod(m_worker, [this] {
        m_worker->shutdown();
        delete m_worker;
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString LoopbackHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    // Setting an empty handler brings the routes back into use.
    m_handler = std::move(handler);
}

void LoopbackHttpServer::route(const QByteArray &target, const Reply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_routes.append({target, reply});
}

void LoopbackHttpServer::clearRoutes()
{
    QMutexLocker lock(&m_mutex);
    m_routes.clear();
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void LoopbackHttpServer::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void LoopbackHttpServer::record(const Request &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

LoopbackHttpServer::Reply LoopbackHttpServer::answer(const Request &request) const
{
    // The handler is copied under the lock but called without it, so it may call route() or
    // requests() without deadlocking on the mutex.
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_handler;
        if (!handler) {
            // Later routes win, so a test can override an earlier default.
            for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
                const QByteArray &t = it->first;
                if (t == request.target
                    || (t.endsWith('*') && request.target.startsWith(t.left(t.size() - 1))))
                    return it->second;
            }
            return text(404, "not found");
        }
    }
    return handler(request);
}
