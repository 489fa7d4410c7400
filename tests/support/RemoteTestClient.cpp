/*
 * Collects newline-terminated JSON from a socket into a growing list that tests search by index.
 * Data arrives only while the event loop runs, which the waits take care of, so messages() does
 * not change between them.
 */
#include "RemoteTestClient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

RemoteTestClient::RemoteTestClient(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &RemoteTestClient::onReadyRead);
}

quint16 RemoteTestClient::freeTcpPort()
{
    // Port 0 lets the system choose; the probe closes on return and frees the port for the
    // program.
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

quint16 RemoteTestClient::freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, 0) ? probe.localPort() : 0;
}

bool RemoteTestClient::connectTo(quint16 port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (m_socket.waitForConnected(1000))
            return true;
        // connectToHost() needs an unconnected socket, so a failed attempt is dropped before the
        // next.
        m_socket.abort();
        QTest::qWait(200);
    }
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RemoteTestClient::send(const QJsonObject &object)
{
    m_socket.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    m_socket.flush();
}

bool RemoteTestClient::waitFor(const QString &type,
                               const std::function<bool(const QJsonObject &)> &accept,
                               qsizetype from, QJsonObject *found, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Each round scans again from `from`, so a message that came before the call counts too.
        // Take size() before sending a command to skip older replies.
        for (qsizetype i = from; i < m_messages.size(); ++i) {
            if (m_messages[i].value(QStringLiteral("type")).toString() == type
                && accept(m_messages[i])) {
                if (found)
                    *found = m_messages[i];
                return true;
            }
        }
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
}

void RemoteTestClient::onReadyRead()
{
    m_buffer += m_socket.readAll();
    qsizetype nl;
    // One read may hold several lines or part of one; an unfinished tail stays in m_buffer until
    // its newline comes.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        m_messages << QJsonDocument::fromJson(m_buffer.left(nl)).object();
        m_buffer.remove(0, nl + 1);
    }
}
