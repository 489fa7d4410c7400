/*
 * Installs a process-wide Qt message handler that stores the text of each message in one list
 * under a mutex; the query methods filter that list and dump() prints it. The state sits at file
 * scope because the handler is a plain function with no object to reach. One reaction can be armed
 * at a time, and the first line containing its needle uses it up.
 */
#include "LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_passOn = false;
QString g_needle;
std::function<void()> g_reaction;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    std::function<void()> reaction;
    {
        std::lock_guard lock(g_mutex);
        g_lines << msg;
        // Taking the reaction out under the lock keeps it to one run when two threads log a match
        // together. It is called after the lock is released, so it may log or use these methods
        // itself.
        if (g_reaction && msg.contains(g_needle))
            reaction = std::exchange(g_reaction, nullptr);
    }
    if (g_passOn && g_previous)
        g_previous(type, context, msg);
    if (reaction)
        reaction();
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
    g_reaction = nullptr;
}

void LogCapture::reactOnce(const QString &needle, std::function<void()> reaction)
{
    std::lock_guard lock(g_mutex);
    g_needle = needle;
    g_reaction = std::move(reaction);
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

void LogCapture::dump(qsizetype last) const
{
    std::lock_guard lock(g_mutex);
    // With 10 lines, last = 3 starts at index 7, and last = 20 is clamped to 0.
    const qsizetype from = last < 0 ? 0 : std::max<qsizetype>(0, g_lines.size() - last);
    for (qsizetype i = from; i < g_lines.size(); ++i)
        std::fprintf(stderr, "  log: %s\n", qPrintable(g_lines.at(i)));
}
