#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running copy per user. The first copy owns a local socket named
// "OndevaPlayerMutex-<uid>" in a directory only this user can use; a second
// copy connects to it, asks the first to bring its window to the front, and
// exits 0 without creating a window. A socket left by a crashed copy (nobody
// accepts on it) is removed and taken over.
//
// Used on the GUI thread: claim() before the application object exists (it
// needs no event loop), listen() right after it is created.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    enum class Claim { Primary, OtherCopyRunning };

    // OtherCopyRunning: another copy holds the name and was asked to come to
    // the front (its answer is waited for up to two seconds). Primary: nobody
    // answers; the decision stays locked until listen() serves the name. When
    // the mechanism itself fails this copy runs as primary: a broken socket
    // directory must not stop the player from starting.
    Claim claim();

    // Removes a stale socket left by a crashed copy and serves the name.
    // Needs the application object. False (and a log line) when the name
    // cannot be served.
    bool listen();

    // Full path of the socket in the user's private folder (see
    // UserPaths::privateRuntimeDir); never a bare name. Empty when no private
    // folder can be had: the copy then runs without the single-instance check.
    static QString serverName();

    // The request a second copy sends: "raise\n", or "raise <token>\n" with
    // its XDG_ACTIVATION_TOKEN (Wayland) when that is a well-formed token
    // (printable ASCII without blanks, at most 400 bytes).
    static QByteArray raiseRequest(const QByteArray &activationToken);
    // True for a raise request line; `activationToken` receives its token, or
    // empty when there is none or it is malformed.
    static bool parseRaiseRequest(const QByteArray &line, QString *activationToken);
    static bool isActivationToken(const QByteArray &token);

signals:
    // A second copy asked for the window; `activationToken` is its Wayland
    // activation token, empty when it had none.
    void activationRequested(const QString &activationToken);

private:
    void onNewConnection();

    QString m_name;
    std::unique_ptr<QLockFile> m_decision;
    QLocalServer *m_server = nullptr;
};
