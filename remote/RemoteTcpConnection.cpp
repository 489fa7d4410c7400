#include "remote/RemoteTcpConnection.h"

#include <QTcpSocket>

namespace {

// Qt keeps reading a socket into its own buffer until this much waits; with a
// bound the line reader sees a flood in slices and the 64 KiB rule can bite
// before a sender without line feeds fills memory.
constexpr qint64 kReadBufferSize = 256 * 1024;

} // namespace

RemoteTcpConnection::RemoteTcpConnection(QTcpSocket *socket, QObject *parent)
    : RemoteConnection(parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &RemoteConnection::readyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &RemoteConnection::disconnected);
}

QHostAddress RemoteTcpConnection::peerAddress() const
{
    return m_socket->peerAddress();
}

bool RemoteTcpConnection::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool RemoteTcpConnection::canReadLine() const
{
    return m_socket->canReadLine();
}

QByteArray RemoteTcpConnection::readLine()
{
    return m_socket->readLine();
}

qint64 RemoteTcpConnection::bytesAvailable() const
{
    return m_socket->bytesAvailable();
}

void RemoteTcpConnection::writeLine(const QByteArray &line)
{
    m_socket->write(line);
}

qint64 RemoteTcpConnection::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void RemoteTcpConnection::abort()
{
    m_socket->abort();
}
