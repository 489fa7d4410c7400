#pragma once

#include "remote/RemoteClientTable.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocketServer;
class RemoteHttpRequest;
class RemoteServer;

// The web client's endpoint: a small HTTP/1.1 responder for the page built
// into the program (":/web/…", a fixed table of paths, no path ever reaches
// the file system) and the WebSocket at "/ws", whose clients are handed to the
// RemoteServer as RemoteWebSocketConnections: they get the very lines TCP
// clients get and their commands run through the same code.
//
// Every connection is judged before anything is answered: the peer by the
// RemoteServer's rule (a refused peer is closed before a byte is sent); the
// request head, read within kMaxHead bytes and kRequestDeadlineMs; its Host
// (an IP literal, "localhost" or this machine's name, else 403); and for the
// WebSocket an Origin equal to "http://" + Host (else 403) and a free place
// among the RemoteServer's clients (else 503). The handshake itself is left to
// Qt's WebSocket server only after all of that. No response carries CORS
// fields. Each kind of refusal is logged once per peer, with its reason:
// "[Remote] web request refused (<reason>): <address>".
//
// Owned by the main window (as its Qt child) next to the RemoteServer; either
// may go first. GUI thread only; everything runs from socket
// notifications. With no request open nothing runs: the only timers are the
// deadlines of open requests.
class RemoteWebServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 50507;
    // From the connection to the complete request head, and to the response
    // taken by the peer.
    static constexpr int kRequestDeadlineMs = 10000;
    // HTTP connections not yet answered or handed over; more are closed.
    static constexpr int kMaxOpenRequests = 32;

    // Port 0 lets the system pick a free port (tests); start() listens.
    RemoteWebServer(RemoteServer *remote, quint16 port, QObject *parent = nullptr);
    ~RemoteWebServer() override;
    RemoteWebServer(const RemoteWebServer &) = delete;
    RemoteWebServer &operator=(const RemoteWebServer &) = delete;

    // Listens on every local address, IPv4 and IPv6, and tells the
    // RemoteServer the port for its discovery answer. False (with "[Remote]
    // web listen failed: <error>") when the port cannot be had; the rest of
    // the remote control is not affected.
    bool start();
    bool isListening() const;
    // Shortens the request deadline (tests of slow clients).
    void setRequestDeadline(int ms) { m_deadlineMs = ms; }
    quint16 port() const;
    // Connections accepted and neither answered nor handed over yet.
    int openRequests() const { return int(m_open.size()); }

    // The addresses a user types in a browser on another device: one per
    // private or link-local IPv4 address of this machine, then the host name
    // with ".local"; "http://<address>:<port>/". Empty while not listening.
    QStringList addresses() const;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void handle(QTcpSocket *socket, const RemoteHttpRequest &request);
    void upgrade(QTcpSocket *socket);
    void onWebSocket();
    void respond(QTcpSocket *socket, int status, const QByteArray &type, const QByteArray &body,
                 bool withBody, const QByteArray &extraFields = QByteArray());
    // Answers `status` and closes; logs "<kind> <value>" (once per peer and kind).
    void refuse(QTcpSocket *socket, int status, const QString &kind, const QString &value = QString());
    void close(QTcpSocket *socket);
    void logRefusal(QTcpSocket *socket, const QString &kind, const QString &value = QString());
    static QString peerKey(const QTcpSocket *socket);

    QPointer<RemoteServer> m_remote;
    quint16 m_requestedPort;
    int m_deadlineMs = kRequestDeadlineMs;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    QHash<QTcpSocket *, QTimer *> m_open;  // each with its deadline
    // Handshakes handed to m_webSockets, by peer address and port, with the
    // place each holds among the RemoteServer's clients.
    QHash<QString, RemoteClientTable::Id> m_upgrading;
    QSet<QString> m_logged;
};
