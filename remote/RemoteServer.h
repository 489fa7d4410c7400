#pragma once

#include "remote/RemoteClientTable.h"
#include "remote/RemoteConnection.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTcpServer;
class QUdpSocket;

// Lets devices on the local network find and control the player: a UDP
// discovery answer and a TCP stream of JSON lines (greeting, status, covers,
// replies out; commands in). It does not interpret commands; each valid line is
// handed on through commandReceived. Every outgoing message is broadcast to all
// clients.
//
// Clients are admitted and their lines judged by a RemoteClientTable: at most
// RemoteClientTable::kMaxClients at once (a further connection is closed at
// once), and a connection that speaks HTTP before its first JSON line (a web
// page's request) is closed without running anything. A client is a
// RemoteConnection: the TCP port's own sockets, or the WebSockets of the web
// client that RemoteWebServer hands over through addClient(); both get the
// same greeting, lines and limits.
//
// Owned by the main window (as its Qt child) for the window's whole life. Lives
// on the GUI thread; everything runs from socket notifications, nothing blocks
// and nothing locks. Only loopback, private and link-local peers are served.
class RemoteServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultTcpPort = 50505;
    static constexpr quint16 kDefaultDiscoveryPort = 50506;
    // A client holding this many bytes without a line feed is cut off.
    static constexpr qint64 kMaxPendingLine = 65536;
    // A client that does not read its stream is dropped once this much output
    // waits for it, so its backlog cannot grow without bound.
    static constexpr qint64 kMaxPendingOutput = 4 * 1024 * 1024;
    static constexpr int kMaxDatagram = 512;
    // Lines handled per event-loop turn for one client; the rest wait a turn.
    static constexpr int kMaxLinesPerTurn = 64;

    // Constructs without listening. Port 0 lets the system pick a free port
    // (tests); tcpPort()/discoveryPort() report what was bound after start().
    explicit RemoteServer(QObject *parent = nullptr);
    RemoteServer(quint16 tcpPort, quint16 discoveryPort, QObject *parent = nullptr);
    ~RemoteServer() override;
    RemoteServer(const RemoteServer &) = delete;
    RemoteServer &operator=(const RemoteServer &) = delete;

    // Starts listening on every local address (IPv4 and IPv6) and binds the
    // discovery socket. True when the TCP server listens; a discovery port that
    // cannot be bound is logged and TCP works without it.
    bool start();
    // Aborts every client, closes both sockets, forgets the last status.
    void stop();

    // One compact JSON line to every client (command replies).
    void send(const QJsonObject &object);
    // Adds "type": "status"; written only when it differs from the last status.
    void sendStatus(const QJsonObject &object);
    // The cover message; skipped when `id` equals the id of the last one sent.
    void sendCover(qint64 id, const QByteArray &jpeg);

    bool isListening() const;
    quint16 tcpPort() const;
    quint16 discoveryPort() const;
    int clientCount() const { return int(m_clients.size()); }
    // The per-client state and limits; a second transport admits its clients
    // here too, so that the limit counts every client.
    RemoteClientTable &clientTable() { return m_table; }
    // Takes over a client of another transport that was admitted in
    // clientTable() as `id`: greets it, replays the last status and cover and
    // from then on serves it like a TCP client. A connection already gone is
    // dropped again at once.
    void addClient(RemoteConnection *connection, RemoteClientTable::Id id);
    // The web client's port, named in the discovery answer; 0 (the default):
    // none is announced.
    void setWebPort(quint16 port) { m_webPort = port; }

    // The access rule: loopback, private and link-local addresses, IPv4 also
    // when carried in IPv6 form.
    static bool isAllowedPeer(const QHostAddress &address);
    // Replaces the access rule. Tests use it to stand a refused peer on loopback.
    void setPeerFilter(std::function<bool(const QHostAddress &)> filter);
    // The rule in force (the web endpoint applies it too).
    bool peerAllowed(const QHostAddress &address) const;

    // The exact bytes of one outgoing line: compact JSON, keys ascending, LF.
    static QByteArray encodeLine(const QJsonObject &object);

signals:
    // A client line that is an object with a non-empty string "cmd"; `object`
    // is the whole line, "cmd" included; `client` names the client that sent
    // it (a RemoteClientTable id, the same until clientGone).
    void commandReceived(const QString &cmd, const QJsonObject &object, quint64 client);
    // A new client has been greeted (and has been sent the last status/cover).
    void clientConnected();
    // A client went (closed, failed, or dropped); its id is not used again.
    void clientGone(quint64 client);
    // The last client went (closed, failed, or dropped for not reading).
    void lastClientGone();

private:
    void onNewConnection();
    void onClientReadyRead(RemoteConnection *client);
    void onDiscoveryReadyRead();
    void dropClient(RemoteConnection *client);
    void broadcast(const QByteArray &line);
    // Writes to one client; drops it instead when its backlog is too large.
    void writeTo(RemoteConnection *client, const QByteArray &line);

    quint16 m_requestedTcpPort;
    quint16 m_requestedDiscoveryPort;
    QTcpServer *m_tcpServer = nullptr;
    QUdpSocket *m_discoverySocket = nullptr;
    QList<RemoteConnection *> m_clients;  // in order of connection
    QHash<RemoteConnection *, RemoteClientTable::Id> m_ids;
    RemoteClientTable m_table;
    QByteArray m_lastStatus;
    qint64 m_lastArtId = -1;
    QByteArray m_lastArt;
    std::function<bool(const QHostAddress &)> m_peerFilter;
    quint16 m_webPort = 0;
};
