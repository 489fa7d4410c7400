#pragma once

// Helpers shared by the engine benchmarks: fixture making with the codec
// tools, timing of external commands, best-of-N timing.

#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <limits>

namespace BenchSupport {

inline bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Points HOME, TMPDIR and XDG_RUNTIME_DIR of this process at fresh folders
// under `root` (home/, tmp/, run/), so a benchmark of the window reads no
// settings and leaves nothing behind. Returns the home folder.
inline QString isolateHome(const QString &root)
{
    const QString home = root + QStringLiteral("/home");
    const QString tmpDir = root + QStringLiteral("/tmp");
    const QString runtime = root + QStringLiteral("/run");
    for (const QString &d : {home, tmpDir, runtime})
        QDir().mkpath(d);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("TMPDIR", QFile::encodeName(tmpDir));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return home;
}

// CPU time of the whole process (every thread, user and system), in seconds.
inline double processSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs the calling thread's event loop for `ms` milliseconds.
inline void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time of the calling thread, in seconds. The machine is shared, so
// wall time would mostly measure the neighbours; CPU time is what one core
// spends on the work.
inline double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Best CPU time in seconds of `runs` runs of fn.
inline double bestOf(int runs, const std::function<void()> &fn)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const double t0 = threadSeconds();
        fn();
        best = std::min(best, threadSeconds() - t0);
    }
    return best;
}

// Best CPU time (user + system, process start-up included) of an external
// command, measured by /usr/bin/time; -1 when it fails.
inline double bestOfCommand(int runs, const QString &program, const QStringList &args)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start("/usr/bin/time", QStringList{"-f", "@@ %U %S"} + QStringList{program} + args);
        if (!p.waitForStarted(30000) || !p.waitForFinished(-1) || p.exitCode() != 0)
            return -1.0;
        const QList<QByteArray> lines = p.readAllStandardError().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("@@ "))
                continue;
            const QList<QByteArray> f = line.mid(3).split(' ');
            if (f.size() == 2)
                best = std::min(best, f[0].toDouble() + f[1].toDouble());
        }
    }
    return best == std::numeric_limits<double>::max() ? -1.0 : best;
}

// Context switches of every thread of this process so far (Linux: from
// /proc/self/task), keyed by thread id, with the thread's name: taken before
// and after a stretch, it tells which threads wake and how often.
struct ThreadWakes {
    QString name;
    qint64 switches = 0;
};
inline QMap<QString, ThreadWakes> threadWakes()
{
    QMap<QString, ThreadWakes> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ThreadWakes t;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                t.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                t.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out.insert(tid, t);
    }
    return out;
}

// "name rate/s, ..." for the threads that switched between `before` and
// `after` over `seconds`, busiest first, at most `max` of them.
inline QString wakeSummary(const QMap<QString, ThreadWakes> &before, const QMap<QString, ThreadWakes> &after,
                           double seconds, int max = 6)
{
    QList<QPair<double, QString>> rates;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 n = it->switches - before.value(it.key()).switches;
        if (n > 0 && seconds > 0)
            rates.append({double(n) / seconds, it->name});
    }
    std::sort(rates.begin(), rates.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (int i = 0; i < rates.size() && i < max; ++i)
        parts << QStringLiteral("%1 %2/s").arg(rates[i].second).arg(rates[i].first, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

} // namespace BenchSupport
