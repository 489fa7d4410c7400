#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <functional>

class QTcpServer;

// A small HTTP/1.1 server on 127.0.0.1 for tests of the web lookups. It runs on
// its own thread, so the code under test may block the test's thread with a
// synchronous GET. Every request is recorded (method, target exactly as it came
// on the request line, headers, arrival time); the reply comes from the handler,
// or from the routes set with route(), or is a 404.
//
// Hostile servers: a reply may trickle its body a byte at a time, stream a
// large body that is made as the client reads it (never held whole), or
// never end its body. With Scheme::Https the server speaks TLS with a fixed
// self-signed certificate for 127.0.0.1; trustCertificate() makes this
// process's clients accept it.
//
// Threads: the handler runs on the server thread; everything else may be called
// from any thread. The destructor closes every connection, also those left
// unanswered on purpose.
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray target;   // the request line's target, e.g. "/ws/2/discid/x?inc=y"
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 arrivalMs = 0; // since the server started
        // The value of the first header with this name (case-insensitive).
        QByteArray header(const QByteArray &name) const;
        // How many header lines carry this name.
        int headerCount(const QByteArray &name) const;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // e.g. {"Location", "http://..."}
        bool neverAnswer = false; // keep the connection open without a word
        // After `body`, this many filler bytes made while the client reads
        // (-1: without end, and no Content-Length is sent).
        qint64 fillerBytes = 0;
        bool sendLength = true;   // the Content-Length header (not for an endless body)
        int dribbleMs = 0;        // > 0: the body goes out one byte every dribbleMs
    };
    using Handler = std::function<Reply(const Request &)>;

    static Reply text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
    static Reply redirect(const QByteArray &location, int status = 302);
    static Reply silence();
    // `bytes` of body made on the fly; `declared`: with its Content-Length.
    static Reply large(qint64 bytes, bool declared = true);
    // A body that never ends (no Content-Length).
    static Reply endless();
    // `body`, one byte every `intervalMs`, with its Content-Length.
    static Reply dribble(const QByteArray &body, int intervalMs);

    enum class Scheme { Http, Https };

    explicit LoopbackHttpServer(Scheme scheme = Scheme::Http);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" (or https)
    QString origin() const;
    // Adds the HTTPS server's certificate to this process's trusted
    // authorities (the default TLS configuration every new request takes).
    static void trustCertificate();
    // Filler bytes written so far, over every connection.
    qint64 bytesStreamed() const;

    // Replaces the handler (takes precedence over the routes).
    void setHandler(Handler handler);
    // A fixed reply for a request whose target (path and query) equals `target`,
    // or, when `target` ends with '*', starts with the rest.
    void route(const QByteArray &target, const Reply &reply);
    void clearRoutes();

    QList<Request> requests() const;
    void clearRequests();

private:
    Reply answer(const Request &request) const;
    void record(const Request &request);

    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    Scheme m_scheme;
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<QPair<QByteArray, Reply>> m_routes;
    QList<Request> m_requests;
};
