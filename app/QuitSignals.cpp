/*
 * The signal number travels as one byte from g_fds[0], written by the handler, to g_fds[1], where
 * the notifier wakes onReadable(); SIGTERM arrives as quitRequested(15). The handler uses write()
 * because it is async-signal-safe.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // On failure no handler is installed, so both signals keep their previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);

    struct sigaction sa {};
    sa.sa_handler = &QuitSignals::handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Default actions return before the descriptors close, so a late signal cannot write to a closed
// one.
QuitSignals::~QuitSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    for (int &fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::handler(int sig)
{
    const char byte = char(sig);
    [[maybe_unused]] const auto n = ::write(g_fds[0], &byte, 1);
}

void QuitSignals::onReadable()
{
    char byte = 0;
    if (::read(g_fds[1], &byte, 1) == 1)
        emit quitRequested(int(byte));
}
