#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

// One remote-control client as the server sees it, whatever carries its
// lines: a plain TCP stream (RemoteTcpConnection) or a WebSocket of the web
// client (RemoteWebSocketConnection). The server reads complete lines, writes
// lines and applies the same limits to both; only the framing differs.
//
// Owned by the RemoteServer once handed to it (as its Qt child). GUI thread
// only; nothing blocks. readyRead and disconnected may be emitted while the
// server is inside one of its own calls, so it always looks the connection up
// again afterwards.
class RemoteConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QHostAddress peerAddress() const = 0;
    virtual bool isConnected() const = 0;
    // A complete line (its line feed included) waits to be read.
    virtual bool canReadLine() const = 0;
    // The next line with its line feed; empty when none is complete.
    virtual QByteArray readLine() = 0;
    // Bytes received and not read yet, complete lines and the unfinished rest.
    virtual qint64 bytesAvailable() const = 0;
    // One line ending in a line feed, queued for sending; never blocks.
    virtual void writeLine(const QByteArray &line) = 0;
    // Bytes queued for the peer and not yet taken by the system.
    virtual qint64 bytesToWrite() const = 0;
    // Closes at once, dropping what is queued; disconnected follows.
    virtual void abort() = 0;

signals:
    // New input; emitted once per turn of the event loop at most.
    void readyRead();
    void disconnected();
};
