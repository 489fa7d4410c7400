/*
 * Serves the web client's page over plain HTTP and turns requests for "/ws" into clients of the
 * RemoteServer. An accepted socket waits in m_open under a deadline until its request head is
 * complete; handle() then answers with a built-in file, refuses, or passes the socket to
 * upgrade(). An upgrade reserves a place in the shared client table and keeps its id in
 * m_upgrading while Qt performs the WebSocket handshake. onWebSocket() matches the finished
 * WebSocket to that id by peer address and port and gives both to RemoteServer::addClient().
 */
#include "remote/RemoteWebServer.h"

#include "remote/RemoteHttpRequest.h"
#include "remote/RemoteServer.h"
#include "remote/RemoteWebSocketConnection.h"

#include <QDebug>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

// Outside any namespace, as the resource initialiser is declared.
static void initWebPageResources()
{
    // Registers the compiled-in files under ":/web". When they are linked from a static library
    // nothing else refers to them, so without this call the linker may leave them out and each
    // page request would end in 404.
    Q_INIT_RESOURCE(web);
}

namespace {

// One servable file. `path` must equal the request path exactly, and `type` is sent unchanged as
// Content-Type.
struct StaticFile {
    const char *path;
    const char *resource;
    const char *type;
};

// Everything the endpoint serves besides "/ws"; nothing else is looked up.
const StaticFile kFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/icon.png", ":/web/icon.png", "image/png"},
    {"/back.png", ":/web/back.png", "image/png"},
    {"/pause.png", ":/web/pause.png", "image/png"},
    {"/start.png", ":/web/start.png", "image/png"},
    {"/stop.png", ":/web/stop.png", "image/png"},
    {"/skip.png", ":/web/skip.png", "image/png"},
};

// The page's own files only; the pictures come as data: addresses from the
// WebSocket's messages, and the WebSocket is this same origin.
const QByteArray kSecurityFields =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n";

// Used in the status line and, through refuse(), in the body too; a status without a case here
// goes out as "Error".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A Host or Origin value as a log line may show it: printable, short.
QString shown(const QByteArray &value)
{
    // Control bytes, line feeds and anything beyond ASCII become '?', so a received value stays on
    // one log line; a 200-byte value is cut to 80 characters.
    QByteArray out;
    for (char c : value.left(80))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return value.isEmpty() ? QStringLiteral("(none)") : QString::fromLatin1(out);
}

} // namespace

RemoteWebServer::RemoteWebServer(RemoteServer *remote, quint16 port, QObject *parent)
    : QObject(parent), m_remote(remote), m_requestedPort(port)
{
    initWebPageResources();
}

RemoteWebServer::~RemoteWebServer()
{
    // Handed-over sockets are children of the listener: end them first, so
    // that their WebSockets see them go.
    if (m_server) {
        // abort() emits disconnected at once, so the handlers connected in onNewConnection() and
        // upgrade() still run here, while the members they use exist.
        for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
            socket->abort();
    }
    // Ids still reserved belong to handshakes that never became clients; without this they would
    // go on occupying places in the table, which outlives this object's sockets.
    if (m_remote) {
        for (const RemoteClientTable::Id id : std::as_const(m_upgrading))
            m_remote->clientTable().remove(id);
    }
    m_upgrading.clear();
}

bool RemoteWebServer::start()
{
    if (isListening())
        return true;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &RemoteWebServer::onNewConnection);
    // On failure the listener is deleted and the pointer cleared, so isListening() stays false and
    // start() can be called again.
    if (!m_server->listen(QHostAddress::Any, m_requestedPort)) {
        qDebug().noquote() << "[Remote] web listen failed:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // This server never listens itself; it receives sockets only through handleConnection() in
    // upgrade(), which lets page and WebSocket share one port.
    m_webSockets = new QWebSocketServer(QStringLiteral("Ondeva Player"), QWebSocketServer::NonSecureMode, this);
    m_webSockets->setHandshakeTimeout(std::chrono::milliseconds(m_deadlineMs));
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &RemoteWebServer::onWebSocket);
    // Announced only after listen() has succeeded, so that the port actually bound is named even
    // when port 0 was requested.
    if (m_remote)
        m_remote->setWebPort(m_server->serverPort());
    qDebug().noquote() << "[Remote] web client on port" << m_server->serverPort();
    return true;
}

bool RemoteWebServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 RemoteWebServer::port() const
{
    return isListening() ? m_server->serverPort() : m_requestedPort;
}

QStringList RemoteWebServer::addresses() const
{
    QStringList out;
    if (!isListening())
        return out;
    const QString port = QString::number(m_server->serverPort());
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        // IPv6 addresses are left out, as is any IPv4 address whose peers the default access rule
        // would not admit.
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && RemoteServer::isAllowedPeer(a))
            out << QStringLiteral("http://%1:%2/").arg(a.toString(), port);
    }
    const QString name = QHostInfo::localHostName();
    if (!name.isEmpty())
        out << QStringLiteral("http://%1.local:%2/").arg(name, port);
    return out;
}

// The port is part of the key because one device can have several handshakes under way.
// onWebSocket() builds the same text from the QWebSocket, so both must keep the same format or no
// reservation is found.
QString RemoteWebServer::peerKey(const QTcpSocket *socket)
{
    return RemoteClientTable::peerText(socket->peerAddress()) + QLatin1Char(' ')
         + QString::number(socket->peerPort());
}

void RemoteWebServer::logRefusal(QTcpSocket *socket, const QString &kind, const QString &value)
{
    // Once per peer and kind of refusal: a peer that varies the value it
    // sends (a new Host each time) does not fill the log.
    const QString peer = RemoteClientTable::peerText(socket->peerAddress());
    if (!RemoteClientTable::firstTime(m_logged, peer + QLatin1Char(' ') + kind))
        return;
    // A null value means there is nothing to show; a missing Host arrives as "(none)" from shown()
    // and is logged as "Host (none)".
    const QString reason = value.isNull() ? kind : kind + QLatin1Char(' ') + value;
    qDebug().noquote() << QStringLiteral("[Remote] web request refused (%1): %2").arg(reason, peer);
}

void RemoteWebServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        if (!m_remote || !m_remote->peerAllowed(socket->peerAddress())) {
            logRefusal(socket, QStringLiteral("not a local address"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_open.size() >= kMaxOpenRequests) {
            logRefusal(socket, QStringLiteral("too many open requests"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // One byte more than the largest permitted head: with a buffer of exactly kMaxHead an
        // oversized head could never be told from an incomplete one and would just wait for the
        // deadline.
        socket->setReadBufferSize(RemoteHttpRequest::kMaxHead + 1);
        // As a child of the socket the timer goes with it. It covers both the wait for the request
        // and the delivery of the response; ClosingState shows that respond() has already run.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            const bool answered = socket->state() == QAbstractSocket::ClosingState;
            logRefusal(socket, answered ? QStringLiteral("response not taken") : QStringLiteral("request too slow"));
            close(socket);
        });
        deadline->start(m_deadlineMs);
        m_open.insert(socket, deadline);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are handled now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

// Can be reached from the deadline and from the disconnect, so removal from m_open decides who
// acts: a second call returns at once. deleteLater() is needed because the caller is often a
// signal of the socket or of its child timer.
void RemoteWebServer::close(QTcpSocket *socket)
{
    if (!m_open.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void RemoteWebServer::onReadyRead(QTcpSocket *socket)
{
    if (!m_open.contains(socket))
        return;
    // Peeked, not read: the WebSocket handshake reads the same bytes again.
    const QByteArray buffer = socket->peek(RemoteHttpRequest::kMaxHead + 1);
    const qsizetype length = RemoteHttpRequest::headLength(buffer);
    // An incomplete head waits for more data until the buffer holds kMaxHead + 1 bytes, then gets
    // 431. A head that ends exactly on that extra byte is too long as well and takes the same
    // branch.
    if (length < 0 || length > RemoteHttpRequest::kMaxHead) {
        if (buffer.size() > RemoteHttpRequest::kMaxHead)
            refuse(socket, 431, QStringLiteral("request header too large"));
        return;
    }
    // One request a connection: what follows the head is never looked at.
    socket->disconnect(this, nullptr);
    // The line above also removed the handler that cleans up after a disconnect, so it is
    // connected again. The deadline is the timer's own connection and is unaffected.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
    handle(socket, RemoteHttpRequest::parse(QByteArrayView(buffer).first(length)));
}

void RemoteWebServer::handle(QTcpSocket *socket, const RemoteHttpRequest &request)
{
    if (!request.isValid())
        return refuse(socket, 400, QStringLiteral("not an HTTP request"));
    const QByteArray host = request.field("host");
    // Checked before method and path, so a request under another host name learns nothing about
    // what is served. A missing or repeated Host field is refused too.
    if (request.count("host") != 1 || !RemoteHttpRequest::isOwnHost(host, QHostInfo::localHostName()))
        return refuse(socket, 403, QStringLiteral("Host"), shown(host));
    const bool head = request.method() == "HEAD";
    if (request.method() != "GET" && !head)
        return refuse(socket, 405, QStringLiteral("method"), shown(request.method()));

    const QByteArray path = request.path();
    if (path == "/ws") {
        if (head)
            return refuse(socket, 405, QStringLiteral("method"), QStringLiteral("HEAD"));
        // Browsers let a page of any site open a WebSocket here but name that site in Origin, so
        // this comparison keeps other sites' pages out. A client that sends no Origin is refused
        // as well.
        const QByteArray origin = request.field("origin");
        if (request.count("origin") != 1 || !RemoteHttpRequest::isOwnOrigin(origin, host))
            return refuse(socket, 403, QStringLiteral("Origin"), shown(origin));
        if (!request.fieldHasToken("upgrade", "websocket") || !request.fieldHasToken("connection", "upgrade"))
            return respond(socket, 426, "text/plain; charset=utf-8", "426 Upgrade Required\n", !head,
                           "Upgrade: websocket\r\n");
        return upgrade(socket);
    }
    for (const StaticFile &file : kFiles) {
        if (path != file.path)
            continue;
        QFile resource(QString::fromLatin1(file.resource));
        if (!resource.open(QIODevice::ReadOnly))
            break;
        return respond(socket, 200, file.type, resource.readAll(), !head);
    }
    respond(socket, 404, "text/plain; charset=utf-8", "404 Not Found\n", !head);
}

void RemoteWebServer::upgrade(QTcpSocket *socket)
{
    if (!m_remote)
        return close(socket);
    // The place is taken before the handshake, so unfinished handshakes count towards the client
    // limit; id 0 means that none was given.
    const RemoteClientTable::Id id = m_remote->clientTable().admit(socket->peerAddress());
    if (id == 0)
        return respond(socket, 503, "text/plain; charset=utf-8", "503 Service Unavailable\n", true);
    // From here Qt's WebSocket server owns the exchange (and its deadline);
    // the socket leaves the open requests.
    QTimer *deadline = m_open.take(socket);
    // Left running, the timer would later log a slow request for a working WebSocket.
    delete deadline;
    socket->disconnect(this);
    const QString key = peerKey(socket);
    m_upgrading.insert(key, id);
    // A handshake that fails ends in the socket's disconnect; its place is
    // given back then.
    connect(socket, &QTcpSocket::disconnected, this, [this, key] {
        // Once onWebSocket() has claimed the key, take() yields 0 and the id is left to the
        // RemoteServer; otherwise the handshake failed and the place is freed.
        const RemoteClientTable::Id left = m_upgrading.take(key);
        if (left != 0 && m_remote)
            m_remote->clientTable().remove(left);
    });
    // Must come after the id is stored, since onWebSocket() looks it up. The head was only peeked
    // at, so Qt still finds the whole request in the socket.
    m_webSockets->handleConnection(socket);
}

void RemoteWebServer::onWebSocket()
{
    while (m_webSockets->hasPendingConnections()) {
        QWebSocket *ws = m_webSockets->nextPendingConnection();
        if (!ws)
            break;
        const QString key = RemoteClientTable::peerText(ws->peerAddress()) + QLatin1Char(' ')
                          + QString::number(ws->peerPort());
        const auto reserved = m_upgrading.find(key);
        if (reserved == m_upgrading.end()) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        const RemoteClientTable::Id id = reserved.value();
        // Erased before the hand-over, so the socket's later disconnect does not remove an id that
        // now belongs to a served client.
        m_upgrading.erase(reserved);
        if (!m_remote) {
            ws->abort();
            ws->deleteLater();
            continue;
        }
        m_remote->addClient(new RemoteWebSocketConnection(ws), id);
    }
}

// Logs the refusal and sends the status as text: 403 gives the body "403 Forbidden" with a line
// feed, 14 bytes.
void RemoteWebServer::refuse(QTcpSocket *socket, int status, const QString &kind, const QString &value)
{
    logRefusal(socket, kind, value);
    respond(socket, status, "text/plain; charset=utf-8",
            QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n', true);
}

void RemoteWebServer::respond(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body,
                              bool withBody, const QByteArray &extraFields)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    // The full body size is sent even when withBody is false, so HEAD reports the length that GET
    // would deliver.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-cache\r\n";
    out += kSecurityFields;
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    // Inserted as it is, so each extra field must bring its own CRLF; the empty line that follows
    // ends the head.
    out += extraFields;
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    // One response a connection: nothing more is read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(out);
    // The deadline keeps running: a peer that does not take the response is
    // cut off with it.
    socket->disconnectFromHost();
}
