/*
 * Generates shell scripts that stand in for system tools and reads back what they recorded. The
 * stubs and the test share nothing but files in the temporary folder: calls.log for all the stubs
 * and one input file for each tool that keeps its input. Since PATH is changed for the whole
 * process, the object must exist before the code under test looks up a tool.
 */
#include "ToolStubs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

// Single quotes around a value for /bin/sh.
QByteArray shellQuote(const QByteArray &value)
{
    QByteArray out = "'";
    for (char c : value) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

ToolStubs::ToolStubs(bool isolated)
{
    m_oldPath = qgetenv("PATH");
    const QByteArray dir = QFile::encodeName(m_dir.path());
    qputenv("PATH", isolated ? dir : dir + ':' + m_oldPath);
}

ToolStubs::~ToolStubs()
{
    qputenv("PATH", m_oldPath);
}

void ToolStubs::install(const QString &name, int exitCode, const QByteArray &output, bool readInput,
                        int sleepSeconds)
{
    // The script logs its call before it reads or sleeps, so calls() shows a stub that is still
    // running. A call of tool with arguments a and b is logged as tool, a and b with the byte \037
    // between them, ended by a newline.
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const QByteArray tool = name.toUtf8();
    QByteArray script = "#!/bin/sh\n";
    // Builtins only, or absolute paths: PATH may hold nothing but the stubs.
    script += "{ printf '%s' " + shellQuote(tool) + "; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; "
              "printf '\\n'; } >> " + shellQuote(dir + "/calls.log") + "\n";
    // A single > truncates the file, so only the latest call's input remains.
    if (readInput)
        script += "/bin/cat > " + shellQuote(dir + "/input-" + tool) + "\n";
    if (sleepSeconds > 0)
        script += "/bin/sleep " + QByteArray::number(sleepSeconds) + "\n";
    if (!output.isEmpty())
        script += "printf '%s' " + shellQuote(output) + "\n";
    script += "exit " + QByteArray::number(exitCode) + "\n";

    QFile f(m_dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(script);
    f.close();
    // Without the execute bits the lookup on PATH would pass over the stub.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

void ToolStubs::remove(const QString &name)
{
    QFile::remove(m_dir.filePath(name));
}

QList<QStringList> ToolStubs::calls() const
{
    QList<QStringList> out;
    QFile f(m_dir.filePath(QStringLiteral("calls.log")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QList<QByteArray> lines = f.readAll().split('\n');
    // The last piece is empty, or a call still being written: not yet a call.
    lines.removeLast();
    for (const QByteArray &line : std::as_const(lines)) {
        if (line.isEmpty())
            continue;
        QStringList call;
        // An empty argument survives as an empty string, because split() keeps empty parts.
        for (const QByteArray &part : line.split('\037'))
            call << QString::fromUtf8(part);
        out << call;
    }
    return out;
}

QByteArray ToolStubs::lastInput(const QString &name) const
{
    QFile f(m_dir.filePath(QStringLiteral("input-") + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ToolStubs::clearCalls()
{
    QFile::remove(m_dir.filePath(QStringLiteral("calls.log")));
}

bool ToolStubs::waitForCalls(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (calls().size() < count) {
        if (deadline.hasExpired())
            return false;
        // Keeps timers and process signals of the code under test going; without it a call that
        // depends on them would never be made.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}
