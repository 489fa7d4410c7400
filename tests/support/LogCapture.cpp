#include "LogCapture.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_passOn = false;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    {
        std::lock_guard lock(g_mutex);
        g_lines << msg;
    }
    if (g_passOn && g_previous)
        g_previous(type, context, msg);
}

} // namespace

LogCapture::LogCapture(bool passOn)
{
    g_passOn = passOn;
    g_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
    clear();
}

void LogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

QStringList LogCapture::containing(const QString &needle) const
{
    std::lock_guard lock(g_mutex);
    QStringList out;
    for (const QString &l : std::as_const(g_lines))
        if (l.contains(needle))
            out << l;
    return out;
}

int LogCapture::countStartingWith(const QString &prefix) const
{
    std::lock_guard lock(g_mutex);
    int n = 0;
    for (const QString &l : std::as_const(g_lines))
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

void LogCapture::dump() const
{
    std::lock_guard lock(g_mutex);
    for (const QString &l : std::as_const(g_lines))
        std::fprintf(stderr, "  log: %s\n", qPrintable(l));
}
