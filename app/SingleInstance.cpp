#include "app/SingleInstance.h"

#include "settings/UserPaths.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr int kAnswerTimeoutMs = 2000;
const QByteArray kRequest = "raise";
const QByteArray kAnswer = "ok\n";
// A request line is "raise" or "raise <token>" and a line feed.
constexpr qsizetype kMaxRequestBytes = 512;
constexpr qsizetype kMaxTokenBytes = 400;

// Connects to the running copy's socket with plain system calls (no Qt event
// dispatcher exists yet), sends the request and waits briefly for the answer.
// False when nobody accepts on the socket.
bool askRunningCopy(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un addr {};
    if (path.size() >= qsizetype(sizeof(addr.sun_path)))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return false;
    }
    // On Wayland only a token from the launcher lets the running copy take
    // the focus: it travels with the request.
    const QByteArray request = SingleInstance::raiseRequest(qgetenv("XDG_ACTIVATION_TOKEN"));
    [[maybe_unused]] const auto written = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, kAnswerTimeoutMs) > 0) {
        char buf[16];
        [[maybe_unused]] const auto n = ::recv(fd, buf, sizeof(buf), 0);
    }
    ::close(fd);
    return true;
}
} // namespace

bool SingleInstance::isActivationToken(const QByteArray &token)
{
    if (token.isEmpty() || token.size() > kMaxTokenBytes)
        return false;
    for (const char c : token) {
        // Printable ASCII without blanks: what compositors hand out.
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

QByteArray SingleInstance::raiseRequest(const QByteArray &activationToken)
{
    if (isActivationToken(activationToken))
        return kRequest + ' ' + activationToken + '\n';
    return kRequest + '\n';
}

bool SingleInstance::parseRaiseRequest(const QByteArray &line, QString *activationToken)
{
    QByteArray body = line;
    if (!body.endsWith('\n'))
        return false;
    body.chop(1);
    if (body == kRequest) {
        if (activationToken)
            activationToken->clear();
        return true;
    }
    if (!body.startsWith(kRequest + ' '))
        return false;
    const QByteArray token = body.mid(kRequest.size() + 1);
    // A malformed token still raises the window, without the token.
    if (activationToken)
        *activationToken = isActivationToken(token) ? QString::fromLatin1(token) : QString();
    return true;
}

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::serverName()
{
    // Always a full path: a bare name would be resolved differently by the
    // probe (relative to the working folder) and by QLocalServer (in the
    // temporary folder), and two copies would both run.
    const QString dir = UserPaths::privateRuntimeDir(QStringLiteral("ondeva"));
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/OndevaPlayerMutex-") + QString::number(::getuid());
}

SingleInstance::Claim SingleInstance::claim()
{
    m_name = serverName();
    if (m_name.isEmpty()) {
        qWarning().noquote() << "[App] single instance: no private folder for the socket; running without it";
        return Claim::Primary;
    }
    // Two copies started at the same moment must not both find the name stale;
    // the lock file serialises the decision until the winner serves the name
    // (a crashed holder's lock is recognised by its process id).
    m_decision = std::make_unique<QLockFile>(m_name + QStringLiteral(".lock"));
    if (!m_decision->tryLock(5000)) {
        qWarning().noquote() << "[App] single instance: cannot lock" << m_decision->fileName()
                             << "(error" << int(m_decision->error()) << ")";
        m_decision.reset();
    }

    if (askRunningCopy(m_name)) {
        m_decision.reset();
        return Claim::OtherCopyRunning;
    }
    return Claim::Primary;
}

bool SingleInstance::listen()
{
    if (m_name.isEmpty())
        return false;
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool ok = m_server->listen(m_name);
    if (ok)
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    else
        qWarning().noquote() << "[App] single instance: cannot serve" << m_name << "-"
                             << m_server->errorString();
    m_decision.reset();
    return ok;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // Only the one short request exists; anything else is not a copy of ours.
            if (client->bytesAvailable() > kMaxRequestBytes) {
                client->abort();
                return;
            }
            if (!client->canReadLine())
                return;
            QString token;
            if (parseRaiseRequest(client->readLine(kMaxRequestBytes + 1), &token)) {
                client->write(kAnswer);
                client->flush();
                emit activationRequested(token);
            }
            client->disconnectFromServer();
        });
    }
}
