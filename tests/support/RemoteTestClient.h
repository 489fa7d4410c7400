#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>

// A remote-control client for tests that drive the real program: connects to
// its TCP port on 127.0.0.1, keeps every JSON line the program sends (one
// object a line, in arrival order) and sends commands as compact JSON lines.
//
// GUI (test) thread only. The waits spin the event loop (QTest::qWait) until
// their condition holds or their time is up; nothing else blocks.
class RemoteTestClient : public QObject {
public:
    explicit RemoteTestClient(QObject *parent = nullptr);

    // A port nobody listens on now (0 when none could be had), for the
    // program's remote server and its discovery socket.
    static quint16 freeTcpPort();
    static quint16 freeUdpPort();

    // Tries to connect to 127.0.0.1:`port` until it succeeds or `timeoutMs`
    // passed (the program may still be starting); true when connected.
    bool connectTo(quint16 port, int timeoutMs = 30000);
    void abort() { m_socket.abort(); }
    QAbstractSocket::SocketState state() const { return m_socket.state(); }

    // One command line.
    void send(const QJsonObject &object);

    // Every object received so far; a line that is not a JSON object comes
    // out as an empty object. size() marks where a later wait starts.
    const QList<QJsonObject> &messages() const { return m_messages; }
    qsizetype size() const { return m_messages.size(); }

    // Waits for a message of `type` at or after index `from` that `accept`
    // takes; copies it to *found. False when none came within `timeoutMs`.
    bool waitFor(const QString &type, const std::function<bool(const QJsonObject &)> &accept,
                 qsizetype from, QJsonObject *found = nullptr, int timeoutMs = 15000);

private:
    void onReadyRead();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<QJsonObject> m_messages;
};
