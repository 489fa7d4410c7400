/*
 * Turns one tool call into a ToolRunResult: the name is looked up first, then the process is
 * started, fed its input and waited for. A tool that ends within the wait is reported in full from
 * run() itself. One that outlasts it is handed to the GUI thread, and the result then carries
 * whenEnded, through which the caller gets the final status and output. startDetached() shares
 * only the lookup and reports nothing beyond the start.
 */
#include "system/ProcessToolRunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace {

// Separate from the caller's waitMs, so a run() call can block for up to this long plus waitMs.
constexpr int kStartWaitMs = 10000;

// For the log only: arguments are joined with spaces and not quoted, so "a b" as one argument
// reads the same as two.
QString describe(const QString &program, const QStringList &args)
{
    return (QStringList{program} + args).join(QLatin1Char(' '));
}

// A process left to end by itself is watched by the GUI thread's event loop:
// the worker that started it runs none.
void watchOnGuiThread(QProcess *process)
{
    // The process must have no parent and still belong to the calling thread, or Qt refuses the
    // move. Without an application object it stays where it is.
    if (QCoreApplication *app = QCoreApplication::instance())
        process->moveToThread(app->thread());
}

} // namespace

ToolRunResult ProcessToolRunner::run(const QString &program, const QStringList &args,
                                     const QByteArray &input, int waitMs)
{
    ToolRunResult result;
    result.program = program;
    const QString path = QStandardPaths::findExecutable(program);
    // A missing tool is told apart from one that fails to start, and no process object is created
    // for it.
    if (path.isEmpty()) {
        result.status = ToolRunResult::Status::Missing;
        return result;
    }

    auto *process = new QProcess;
    process->setProgram(path);
    process->setArguments(args);
    process->start();
    // The start itself is quick (or fails at once); only the run counts
    // against the caller's wait.
    if (!process->waitForStarted(kStartWaitMs)) {
        qDebug().noquote() << "ProcessToolRunner: could not start" << describe(program, args)
                           << process->errorString();
        // A start that is merely slow may still happen: let it end on its own.
        if (process->state() == QProcess::Starting) {
            // Connected before the move, so an end that comes right after it is not missed. Either
            // signal may be the last one, and repeated deleteLater calls delete the object once.
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
            QObject::connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
            watchOnGuiThread(process);
        } else {
            delete process;
        }
        result.status = ToolRunResult::Status::FailedToStart;
        return result;
    }
    if (!input.isEmpty())
        process->write(input);
    // Closing the channel gives the tool end-of-file once the written bytes are out. A tool that
    // reads its standard input to the end would otherwise never finish. This also holds when there
    // is no input.
    process->closeWriteChannel();

    // QProcess takes a negative wait as no limit, so the lower bound of 1 keeps the call finite: a
    // waitMs of -1 waits 1 ms.
    if (!process->waitForFinished(qMax(1, waitMs))) {
        result.status = ToolRunResult::Status::StillRunning;
        const QString what = describe(program, args);
        qDebug().noquote() << "ProcessToolRunner: still running after the wait:" << what;
        // The end, for whoever asks through whenEnded (before or after it).
        struct Later {
            bool ended = false;
            ToolRunResult result;
            std::function<void(const ToolRunResult &)> listener;
        };
        // Shared by the finished handler and whenEnded, so the result outlives the process object,
        // and either side may come first.
        auto later = std::make_shared<Later>();
        later->result.program = program;
        QObject::connect(process, &QProcess::finished, process,
                         [process, what, later](int code, QProcess::ExitStatus status) {
                             qDebug().noquote()
                                 << "ProcessToolRunner:" << what << "ended later,"
                                 << (status == QProcess::NormalExit
                                         ? QStringLiteral("exit code %1").arg(code)
                                         : QStringLiteral("crashed"));
                             ToolRunResult &r = later->result;
                             r.status = status == QProcess::NormalExit ? ToolRunResult::Status::Finished
                                                                       : ToolRunResult::Status::Crashed;
                             r.exitCode = status == QProcess::NormalExit ? code : -1;
                             // Nothing was read from the process before, so this is the output
                             // from the very start of the run, including what came before the wait
                             // ended.
                             r.output = process->readAllStandardOutput();
                             r.errorOutput = process->readAllStandardError();
                             later->ended = true;
                             if (later->listener)
                                 later->listener(r);
                             // The process is the sender of the signal being handled, so it is
                             // deleted from the event loop and not here.
                             process->deleteLater();
                         });
        // After the end the listener is called at once, inside this call. Before it, the listener
        // is stored, and there is room for one: a second call replaces the first.
        result.whenEnded = [later](std::function<void(const ToolRunResult &)> listener) {
            if (later->ended)
                listener(later->result);
            else
                later->listener = std::move(listener);
        };
        // The listener is set and called on the GUI thread.
        watchOnGuiThread(process);
        return result;
    }

    result.output = process->readAllStandardOutput();
    result.errorOutput = process->readAllStandardError();
    if (process->exitStatus() == QProcess::CrashExit) {
        result.status = ToolRunResult::Status::Crashed;
    } else {
        result.status = ToolRunResult::Status::Finished;
        result.exitCode = process->exitCode();
    }
    delete process;
    return result;
}

ToolRunResult ProcessToolRunner::startDetached(const QString &program, const QStringList &args)
{
    ToolRunResult result;
    result.program = program;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        result.status = ToolRunResult::Status::Missing;
        return result;
    }
    // The local object can go out of scope at once, since a detached process does not depend on
    // it.
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        qDebug().noquote() << "ProcessToolRunner: could not start" << describe(program, args);
        result.status = ToolRunResult::Status::FailedToStart;
        return result;
    }
    // Finished with exit code 0 means only that the tool was started; how it ends is not known
    // here.
    result.status = ToolRunResult::Status::Finished;
    result.exitCode = 0;
    return result;
}
