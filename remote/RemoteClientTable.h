#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QSet>
#include <QString>

// The per-client state and limits of the remote protocol, apart from the
// transport that carries the lines: which clients are admitted (at most
// kMaxClients at once) and what each incoming line means for its client.
// The TCP server admits its connections here; another transport (a WebSocket
// bridge) can admit its clients in the same table, so the limit counts all of
// them and their lines are judged by the same rules.
//
// Web pages must not drive the player: a browser can be made to send a
// request to the remote port (a no-cors fetch) whose body holds a command
// line. Such a connection speaks HTTP before any JSON, so a client whose
// lines before its first JSON line include an HTTP request line or header
// line is refused: the transport closes it without running anything, and
// the refusal is logged once per peer address.
//
// Owned by the transport (RemoteServer); GUI thread only; no I/O, nothing
// blocks. The transport closes the connection when told (0 from admit(),
// Verdict::Refuse from take()) and calls remove() when a client goes.
class RemoteClientTable {
public:
    using Id = quint64;  // never 0
    static constexpr int kMaxClients = 32;

    // A new client from `peer`, or 0 when kMaxClients are admitted already
    // ("[Remote] too many clients, closing <address>", once per address until
    // a place is free again).
    Id admit(const QHostAddress &peer);
    // Forgets the client; unknown ids are ignored.
    void remove(Id id);
    int count() const { return int(m_clients.size()); }
    bool contains(Id id) const { return m_clients.contains(id); }

    enum class Verdict {
        Skip,     // empty, not JSON, not an object with a non-empty "cmd" string
        Command,  // cmd and object are set
        Refuse,   // HTTP before the first JSON line: close at once
    };
    struct Line {
        Verdict verdict = Verdict::Skip;
        QString cmd;
        QJsonObject object;  // the whole line, "cmd" included
    };
    // What one complete line (its line feed cut off) of client `id` means.
    // Lines of an unknown client are skipped.
    Line take(Id id, QByteArrayView line);

    // The shapes an HTTP request shows on its first lines. `line` is trimmed.
    // A request line: a method token, a blank and a request target ("/…",
    // "*", "scheme://…" or "host:port"), or any line ending in " HTTP/<n>[.<n>]".
    static bool isHttpRequestLine(QByteArrayView line);
    // A header line: a field-name token directly followed by ":".
    static bool isHttpHeaderLine(QByteArrayView line);

    // An address as log lines name it: IPv4 in its plain form even when the
    // dual-stack listener sees it as ::ffff:a.b.c.d.
    static QString peerText(const QHostAddress &address);
    // True the first time `peer` is named in `logged`; bounded, so a crowd of
    // addresses cannot grow it without end (log lines once per peer).
    static bool firstTime(QSet<QString> &logged, const QString &peer);

private:
    struct Client {
        QString peer;
        bool sawJson = false;  // after the first JSON line HTTP is no longer looked for
    };
    QHash<Id, Client> m_clients;
    Id m_nextId = 1;
    QSet<QString> m_loggedHttp;
    QSet<QString> m_loggedFull;
};
