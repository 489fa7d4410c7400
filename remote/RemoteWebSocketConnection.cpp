#include "remote/RemoteWebSocketConnection.h"

#include "remote/RemoteClientTable.h"
#include "remote/RemoteServer.h"

#include <QDebug>
#include <QWebSocket>

namespace {

// Bytes the socket layer reads ahead, as for TCP clients.
constexpr qint64 kReadBufferSize = 256 * 1024;
// Unread lines above this slow the reading down to a byte per turn.
constexpr qsizetype kThrottleAbove = 64 * 1024;

} // namespace

RemoteWebSocketConnection::RemoteWebSocketConnection(QWebSocket *socket, QObject *parent)
    : RemoteConnection(parent), m_socket(socket), m_peer(socket->peerAddress())
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferSize);
    // One byte over the limit is what the TCP reader refuses too.
    m_socket->setMaxAllowedIncomingFrameSize(quint64(RemoteServer::kMaxPendingLine));
    m_socket->setMaxAllowedIncomingMessageSize(quint64(RemoteServer::kMaxPendingLine));
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { onFrame(text.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &RemoteWebSocketConnection::onFrame);
    connect(m_socket, &QWebSocket::disconnected, this, &RemoteWebSocketConnection::onDisconnected);
}

void RemoteWebSocketConnection::onFrame(const QByteArray &payload)
{
    m_input += payload;
    m_input += '\n';
    if (m_input.size() - m_readFrom > kThrottleAbove)
        throttle(true);
    // The socket layer hands over every frame it has in one go; the server
    // hears of them once per turn, as it does of a TCP socket's data.
    if (m_notifyQueued)
        return;
    m_notifyQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_notifyQueued = false;
        if (canReadLine())
            emit readyRead();
    }, Qt::QueuedConnection);
}

void RemoteWebSocketConnection::throttle(bool on)
{
    if (on == m_throttled)
        return;
    m_throttled = on;
    m_socket->setReadBufferSize(on ? 1 : kReadBufferSize);
}

void RemoteWebSocketConnection::onDisconnected()
{
    if (m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        qDebug().noquote() << "[Remote] line too long, closing" << RemoteClientTable::peerText(m_peer);
    emit disconnected();
}

QHostAddress RemoteWebSocketConnection::peerAddress() const
{
    return m_peer;
}

bool RemoteWebSocketConnection::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool RemoteWebSocketConnection::canReadLine() const
{
    return m_readFrom < m_input.size();
}

QByteArray RemoteWebSocketConnection::readLine()
{
    const qsizetype end = m_input.indexOf('\n', m_readFrom);
    if (end < 0)
        return {};
    const QByteArray line = m_input.mid(m_readFrom, end + 1 - m_readFrom);
    m_readFrom = end + 1;
    if (m_readFrom == m_input.size()) {
        m_input.clear();
        m_readFrom = 0;
        throttle(false);
    } else if (m_readFrom > kThrottleAbove / 4 && m_readFrom > m_input.size() / 2) {
        // Read lines are dropped in slices, not one by one.
        m_input.remove(0, m_readFrom);
        m_readFrom = 0;
    }
    return line;
}

qint64 RemoteWebSocketConnection::bytesAvailable() const
{
    return m_input.size() - m_readFrom;
}

void RemoteWebSocketConnection::writeLine(const QByteArray &line)
{
    const qsizetype n = line.endsWith('\n') ? line.size() - 1 : line.size();
    m_socket->sendTextMessage(QString::fromUtf8(line.constData(), n));
}

qint64 RemoteWebSocketConnection::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void RemoteWebSocketConnection::abort()
{
    m_socket->abort();
}
