#pragma once

#include "remote/RemoteConnection.h"

class QTcpSocket;

// A client of the TCP remote port: the socket's own line buffer and write
// queue. Takes the socket over as its Qt child; the socket's read buffer is
// bounded so a sender without line feeds is seen in slices.
//
// GUI thread only; nothing blocks.
class RemoteTcpConnection : public RemoteConnection {
    Q_OBJECT
public:
    explicit RemoteTcpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    QHostAddress peerAddress() const override;
    bool isConnected() const override;
    bool canReadLine() const override;
    QByteArray readLine() override;
    qint64 bytesAvailable() const override;
    void writeLine(const QByteArray &line) override;
    qint64 bytesToWrite() const override;
    void abort() override;

private:
    QTcpSocket *m_socket;
};
