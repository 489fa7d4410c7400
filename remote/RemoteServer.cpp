/*
 * Accepts remote clients over TCP, passes their commands on as signals and sends every client the
 * same JSON lines. A new socket goes through the peer check and the client table, then addClient()
 * greets it and replays the last status and cover. Incoming lines pass through the table, whose
 * verdict decides whether commandReceived is emitted. m_clients and m_ids must hold the same
 * connections, and membership in m_ids is how the code notices that a client was dropped during a
 * call. A UDP socket answers discovery requests with the ports in use.
 */
#include "remote/RemoteServer.h"

#include "remote/RemoteTcpConnection.h"

#include <QDebug>
#include <QHostInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace {

const QByteArray kDiscoverToken = QByteArrayLiteral("ONDEVA_DISCOVER");

// The first line a client receives, ahead of any replayed state.
QByteArray greetingLine()
{
    QJsonObject hello;
    hello.insert(QStringLiteral("type"), QStringLiteral("hello"));
    hello.insert(QStringLiteral("app"), QStringLiteral("Ondeva Player"));
    hello.insert(QStringLiteral("version"), QStringLiteral("9.0.0"));
    hello.insert(QStringLiteral("build"), QStringLiteral("20260926-0916"));
    return RemoteServer::encodeLine(hello);
}

bool inV4Range(quint32 ip, quint32 net, int prefix)
{
    // Shifting 32 bits by 32 is undefined, hence the case for prefix 0. Prefix 12 gives
    // 0xFFF00000, so 0xAC1F0001 lies in the 0xAC100000 range and 0xAC200001 does not.
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (ip & mask) == (net & mask);
}

} // namespace

RemoteServer::RemoteServer(QObject *parent)
    : RemoteServer(kDefaultTcpPort, kDefaultDiscoveryPort, parent)
{
}

// Only records the ports; nothing is opened before start().
RemoteServer::RemoteServer(quint16 tcpPort, quint16 discoveryPort, QObject *parent)
    : QObject(parent), m_requestedTcpPort(tcpPort), m_requestedDiscoveryPort(discoveryPort)
{
}

RemoteServer::~RemoteServer()
{
    // Closes the clients while the table and lists still exist, instead of leaving it to the
    // deletion of child objects.
    stop();
}

QByteArray RemoteServer::encodeLine(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the compact form already has the
    // members in ascending key order.
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Line feeds inside JSON strings are escaped, so this is the only one in the line and can mark
    // its end.
    line.append('\n');
    return line;
}

bool RemoteServer::isAllowedPeer(const QHostAddress &address)
{
    bool isV4 = false;
    // Also succeeds for IPv4-mapped IPv6 addresses, the form in which a dual-stack socket may
    // report IPv4 peers, so these are judged by the IPv4 ranges.
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        return inV4Range(v4, 0x7F000000u, 8)        // 127.0.0.0/8
            || inV4Range(v4, 0x0A000000u, 8)        // 10.0.0.0/8
            || inV4Range(v4, 0xAC100000u, 12)       // 172.16.0.0/12
            || inV4Range(v4, 0xC0A80000u, 16)       // 192.168.0.0/16
            || inV4Range(v4, 0xA9FE0000u, 16);      // 169.254.0.0/16
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    if (address.isEqual(QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress::StrictConversion))
        return true;
    // Ten fixed bits are the first byte and the top two of the second: 0xBF passes, 0xC0 does not.
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80)     // fe80::/10
        return true;
    // The mask ignores the lowest bit, so 0xFC and 0xFD both pass.
    return (v6[0] & 0xFE) == 0xFC;                   // fc00::/7
}

void RemoteServer::setPeerFilter(std::function<bool(const QHostAddress &)> filter)
{
    m_peerFilter = std::move(filter);
}

bool RemoteServer::peerAllowed(const QHostAddress &address) const
{
    // A filter replaces the built-in rule instead of adding to it; setting an empty one brings the
    // rule back.
    return m_peerFilter ? m_peerFilter(address) : isAllowedPeer(address);
}

bool RemoteServer::isListening() const
{
    return m_tcpServer && m_tcpServer->isListening();
}

quint16 RemoteServer::tcpPort() const
{
    // With a requested port of 0 the system picks one, so the real number is known only from the
    // listening socket.
    return isListening() ? m_tcpServer->serverPort() : m_requestedTcpPort;
}

quint16 RemoteServer::discoveryPort() const
{
    return m_discoverySocket ? m_discoverySocket->localPort() : m_requestedDiscoveryPort;
}

bool RemoteServer::start()
{
    if (isListening())
        return true;

    m_tcpServer = new QTcpServer(this);
    connect(m_tcpServer, &QTcpServer::newConnection, this, &RemoteServer::onNewConnection);
    // On failure the server object is removed again, which lets start() be called another time.
    if (!m_tcpServer->listen(QHostAddress::Any, m_requestedTcpPort)) {
        qDebug().noquote() << "[Remote] listen failed:" << m_tcpServer->errorString();
        delete m_tcpServer;
        m_tcpServer = nullptr;
        return false;
    }

    // Discovery is optional: if the bind fails, the TCP server keeps running and start() still
    // returns true.
    m_discoverySocket = new QUdpSocket(this);
    if (m_discoverySocket->bind(QHostAddress::AnyIPv4, m_requestedDiscoveryPort,
                                QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        connect(m_discoverySocket, &QUdpSocket::readyRead, this, &RemoteServer::onDiscoveryReadyRead);
    } else {
        qDebug().noquote() << "[Remote] discovery bind failed:" << m_discoverySocket->errorString();
        delete m_discoverySocket;
        m_discoverySocket = nullptr;
    }

    qDebug().noquote() << "[Remote] listening on" << m_tcpServer->serverPort();
    return true;
}

void RemoteServer::stop()
{
    // The list is emptied before any connection is closed, so code reached from here finds no
    // clients. Unlike dropClient(), this path emits neither clientGone nor lastClientGone.
    const QList<RemoteConnection *> clients = m_clients;
    m_clients.clear();
    for (RemoteConnection *client : clients) {
        m_table.remove(m_ids.take(client));
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
    if (m_tcpServer) {
        m_tcpServer->close();
        delete m_tcpServer;
        m_tcpServer = nullptr;
    }
    if (m_discoverySocket) {
        m_discoverySocket->close();
        delete m_discoverySocket;
        m_discoverySocket = nullptr;
    }
    // Makes the next sendStatus() go out even if nothing changed. The cover and its id are kept,
    // so clients joining after a restart still get it.
    m_lastStatus.clear();
}

void RemoteServer::onNewConnection()
{
    // The pointer is tested each round because a listener to clientConnected may call stop(),
    // which deletes the server.
    while (m_tcpServer && m_tcpServer->hasPendingConnections()) {
        QTcpSocket *socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            break;
        const QHostAddress peer = socket->peerAddress();
        if (!peerAllowed(peer)) {
            qDebug().noquote() << "[Remote] rejected:" << RemoteClientTable::peerText(peer);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // An id of 0 means the table did not admit the peer.
        const RemoteClientTable::Id id = m_table.admit(peer);
        if (id == 0) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        addClient(new RemoteTcpConnection(socket), id);
    }
}

void RemoteServer::addClient(RemoteConnection *client, RemoteClientTable::Id id)
{
    // A client that already vanished still goes through the list: its
    // disconnected notification (or the failed write) takes it out again.
    client->setParent(this);
    // Listed before the first write, because a write may call dropClient(), which ignores a
    // connection that is not in the list.
    m_clients.append(client);
    m_ids.insert(client, id);
    connect(client, &RemoteConnection::readyRead, this, [this, client] { onClientReadyRead(client); });
    connect(client, &RemoteConnection::disconnected, this, [this, client] { dropClient(client); });

    writeTo(client, greetingLine());
    // Each write may drop the client, so membership is tested again. The pointer itself stays
    // usable, since dropClient() only schedules the deletion.
    if (!m_lastStatus.isEmpty() && m_ids.contains(client))
        writeTo(client, m_lastStatus);
    if (!m_lastArt.isEmpty() && m_ids.contains(client))
        writeTo(client, m_lastArt);
    if (!client->isConnected())
        dropClient(client);
    emit clientConnected();
}

void RemoteServer::onClientReadyRead(RemoteConnection *client)
{
    // Counts this call's lines only. The timer below is bound to the client, so it lapses if the
    // client is deleted first.
    int handled = 0;
    while (m_ids.contains(client) && client->canReadLine()) {
        if (++handled > kMaxLinesPerTurn) {
            // A client sending commands back to back must not hold the GUI
            // thread: hand the rest to a later turn of the event loop (the
            // data is already buffered, so no new notification would come).
            QTimer::singleShot(0, client, [this, client] { onClientReadyRead(client); });
            return;
        }
        const RemoteClientTable::Id id = m_ids.value(client);
        // Refuse closes the client, Command goes to the listeners, and with any other verdict the
        // line is skipped and reading goes on.
        const RemoteClientTable::Line line = m_table.take(id, client->readLine());
        if (line.verdict == RemoteClientTable::Verdict::Refuse) {
            // Nothing more of it is read: not even a line already buffered.
            dropClient(client);
            return;
        }
        if (line.verdict != RemoteClientTable::Verdict::Command)
            continue;
        // The listener may broadcast and so drop this very client; the loop
        // condition notices that.
        emit commandReceived(line.cmd, line.object, id);
    }
    // No complete line is left here, so the bytes waiting belong to an unfinished one. The limit
    // keeps a client that sends no line feed from filling memory.
    if (m_ids.contains(client) && client->bytesAvailable() > kMaxPendingLine) {
        qDebug().noquote() << "[Remote] line too long, closing" << RemoteClientTable::peerText(client->peerAddress());
        dropClient(client);
    }
}

void RemoteServer::onDiscoveryReadyRead()
{
    while (m_discoverySocket && m_discoverySocket->hasPendingDatagrams()) {
        char buffer[kMaxDatagram];
        QHostAddress sender;
        quint16 senderPort = 0;
        // A datagram longer than the buffer is cut, which does no harm because only its start is
        // compared.
        const qint64 n = m_discoverySocket->readDatagram(buffer, sizeof buffer, &sender, &senderPort);
        if (n < 0)
            break;
        if (!peerAllowed(sender))
            continue;
        // fromRawData() wraps the stack buffer without copying; the array must not outlive this
        // statement.
        if (!QByteArray::fromRawData(buffer, int(n)).startsWith(kDiscoverToken))
            continue;
        // Carries the actual TCP port and the host name. The address is not in the text, as the
        // receiver sees it as the datagram's sender.
        QByteArray reply = QByteArrayLiteral("ONDEVA_HERE ");
        reply += QByteArray::number(tcpPort());
        reply += ' ';
        reply += QHostInfo::localHostName().toUtf8();
        m_discoverySocket->writeDatagram(reply, sender, senderPort);
        if (m_webPort != 0) {
            // A second answer, so that clients reading the first one as
            // they always did are not disturbed.
            QByteArray web = QByteArrayLiteral("ONDEVA_WEB ");
            web += QByteArray::number(m_webPort);
            web += ' ';
            web += QHostInfo::localHostName().toUtf8();
            m_discoverySocket->writeDatagram(web, sender, senderPort);
        }
    }
}

void RemoteServer::dropClient(RemoteConnection *client)
{
    // A failed write, a refused line and the disconnected signal can all lead here for one client;
    // only the first call finds it in the list and does the work.
    if (!m_clients.removeOne(client))
        return;
    const RemoteClientTable::Id id = m_ids.take(client);
    m_table.remove(id);
    // Signals are cut before abort(), whose disconnected would otherwise come back into this
    // method.
    client->disconnect(this);
    client->abort();
    client->deleteLater();
    // Emitted after the lists and the table are updated, so a listener that calls back into the
    // server sees the client gone.
    emit clientGone(id);
    if (m_clients.isEmpty())
        emit lastClientGone();
}

void RemoteServer::writeTo(RemoteConnection *client, const QByteArray &line)
{
    // Tested before queueing, so the backlog can pass the limit by one line before the client is
    // dropped.
    if (client->bytesToWrite() > kMaxPendingOutput) {
        qDebug().noquote() << "[Remote] client not reading, closing" << RemoteClientTable::peerText(client->peerAddress());
        dropClient(client);
        return;
    }
    client->writeLine(line);
}

void RemoteServer::broadcast(const QByteArray &line)
{
    // Writing may drop a client, so walk a copy of the list.
    const QList<RemoteConnection *> clients = m_clients;
    for (RemoteConnection *client : clients) {
        // Skips clients dropped since the copy was made; their pointers are only compared here,
        // not followed.
        if (m_ids.contains(client))
            writeTo(client, line);
    }
}

void RemoteServer::send(const QJsonObject &object)
{
    broadcast(encodeLine(object));
}

void RemoteServer::sendStatus(const QJsonObject &object)
{
    QJsonObject status = object;
    // Replaces any type the caller has set; the caller's object is left as it was.
    status.insert(QStringLiteral("type"), QStringLiteral("status"));
    const QByteArray line = encodeLine(status);
    // Comparing bytes is enough because the key order is fixed: equal content gives equal lines.
    // Clients that join later get the stored line from addClient().
    if (line == m_lastStatus)
        return;
    m_lastStatus = line;
    broadcast(line);
}

void RemoteServer::sendCover(qint64 id, const QByteArray &jpeg)
{
    // The id alone decides: other bytes under the same id are not sent.
    if (id == m_lastArtId)
        return;
    QJsonObject art;
    art.insert(QStringLiteral("type"), QStringLiteral("art"));
    // JSON numbers are handled as doubles here, exact for whole numbers up to 2^53.
    art.insert(QStringLiteral("id"), double(id));
    art.insert(QStringLiteral("mime"), QStringLiteral("image/jpeg"));
    art.insert(QStringLiteral("data"), QString::fromLatin1(jpeg.toBase64()));
    // Stored even when no client is connected, for addClient() to replay. Empty picture bytes
    // still make a message, with an empty data string.
    m_lastArtId = id;
    m_lastArt = encodeLine(art);
    broadcast(m_lastArt);
}
