#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// The head of one HTTP/1.x request to the web endpoint (request line and
// header fields, up to the empty line), read without trusting any of it, and
// the rules that decide whether a request may be served: the Host a request
// names and the Origin a WebSocket handshake carries.
//
// Value type; no I/O. Any thread.
class RemoteHttpRequest {
public:
    // Largest head read: far more than a browser sends to this server.
    static constexpr qsizetype kMaxHead = 16 * 1024;
    static constexpr int kMaxFields = 100;

    // Where the head of `buffer` ends (just past its empty line), or -1 while
    // it is incomplete.
    static qsizetype headLength(QByteArrayView buffer);

    // Parses a complete head; isValid() is false for anything that is not a
    // request line "METHOD /target HTTP/1.x" followed by well-formed fields.
    static RemoteHttpRequest parse(QByteArrayView head);

    bool isValid() const { return m_valid; }
    const QByteArray &method() const { return m_method; }
    // The request target as sent ("/", "/app.js?x", …).
    const QByteArray &target() const { return m_target; }
    // The target up to "?" or "#", not decoded.
    QByteArray path() const;
    // The value of the field `name` (case-insensitive), its blanks trimmed;
    // empty when absent. count() tells a missing field from an empty one.
    QByteArray field(QByteArrayView name) const;
    int count(QByteArrayView name) const;
    // A comma-separated field that lists `token` (case-insensitive), as
    // "Connection: keep-alive, Upgrade" lists "upgrade".
    bool fieldHasToken(QByteArrayView name, QByteArrayView token) const;

    // Names this server goes by: an IPv4 literal in dotted-decimal form, an
    // IPv6 literal in brackets, "localhost", or `hostName` with or without
    // ".local" (letters compared case-insensitively), each with an optional
    // ":port". A name that only resolves to this machine (a DNS rebinding
    // attack) is not among them.
    static bool isOwnHost(QByteArrayView host, const QString &hostName);
    // The Origin of a page from this server as the browser sends it for the
    // request's Host: "http://" followed by the Host (case-insensitively).
    static bool isOwnOrigin(QByteArrayView origin, QByteArrayView host);

private:
    bool m_valid = false;
    QByteArray m_method;
    QByteArray m_target;
    QList<QPair<QByteArray, QByteArray>> m_fields;
};
