#pragma once

#include "remote/RemoteConnection.h"

class QWebSocket;

// A client of the web page: a WebSocket whose every text frame is one line of
// the remote protocol, in both directions (the frame carries the line without
// its line feed). Received frames wait in a buffer of lines exactly like the
// TCP socket's, so the server reads, limits and refuses them the same way.
//
// A frame above the line limit is refused by the WebSocket layer from its
// header, before its payload is read ("[Remote] line too long, closing
// <address>"). While more than 64 KiB of lines wait unread, the socket
// reads on only a byte per turn, so a client that sends faster than the
// server handles its lines is slowed down, as a TCP sender is by its window.
//
// Takes the socket over as its Qt child. GUI thread only; nothing blocks.
class RemoteWebSocketConnection : public RemoteConnection {
    Q_OBJECT
public:
    explicit RemoteWebSocketConnection(QWebSocket *socket, QObject *parent = nullptr);

    QHostAddress peerAddress() const override;
    bool isConnected() const override;
    bool canReadLine() const override;
    QByteArray readLine() override;
    qint64 bytesAvailable() const override;
    void writeLine(const QByteArray &line) override;
    qint64 bytesToWrite() const override;
    void abort() override;

private:
    void onFrame(const QByteArray &payload);
    void onDisconnected();
    void throttle(bool on);

    QWebSocket *m_socket;
    QHostAddress m_peer;
    QByteArray m_input;  // received lines, each ended by a line feed
    qsizetype m_readFrom = 0;  // start of the first unread line in m_input
    bool m_notifyQueued = false;
    bool m_throttled = false;
};
