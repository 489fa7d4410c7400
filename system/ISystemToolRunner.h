#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What became of one run of a system tool.
struct ToolRunResult {
    enum class Status {
        Finished,       // ended by itself within the wait; see exitCode
        StillRunning,   // started, but not finished when the wait ran out
        Missing,        // no such program on PATH
        FailedToStart,  // found, but the system would not start it
        Crashed,        // ended by a signal within the wait
    };
    Status status = Status::FailedToStart;
    int exitCode = -1;
    QString program;   // the name asked for
    QByteArray output;       // what the tool wrote on stdout (when it finished)
    QByteArray errorOutput;  // what the tool wrote on stderr (when it finished)
    // For StillRunning: hands over a function that gets the tool's final
    // result (Finished or Crashed) once it ends, on the GUI thread (at once
    // when it has ended already). Call it on the GUI thread. Empty otherwise.
    std::function<void(std::function<void(const ToolRunResult &)>)> whenEnded;

    bool started() const
    {
        return status == Status::Finished || status == Status::StillRunning ||
               status == Status::Crashed;
    }
    // Started and not seen failing: a clean exit, or still busy (waiting for
    // the listener at an authentication prompt) when the wait ran out.
    bool succeeded() const
    {
        return (status == Status::Finished && exitCode == 0) ||
               status == Status::StillRunning;
    }
};

// The one way this program runs system tools (power profiles, privileged
// writes, suspend and power-off). The Linux implementation starts processes
// found on PATH; tests put stub scripts first on PATH, and another platform
// would add its implementation beside it.
//
// Callable on any thread; the program calls it on the tool thread (ToolPool),
// never on the GUI thread, since run() blocks for up to `waitMs` after the
// start. It never kills the tool: one still running when the wait ends (an
// authentication prompt the listener has not answered yet) goes on, and its
// end is only logged. startDetached() blocks for the process start only.
// Failures are returned, never thrown; nothing is shown to the user here.
class ISystemToolRunner {
public:
    virtual ~ISystemToolRunner() = default;

    // The longest a caller waits for a tool to finish.
    static constexpr int kWaitMs = 3000;

    // Runs `program` with `args`, writes `input` to its standard input (then
    // closes it), and waits up to `waitMs` for it to end.
    virtual ToolRunResult run(const QString &program, const QStringList &args,
                              const QByteArray &input = QByteArray(),
                              int waitMs = kWaitMs) = 0;
    // Starts `program` detached from this process (it outlives us); Finished
    // with exit code 0 when it started, Missing or FailedToStart otherwise.
    virtual ToolRunResult startDetached(const QString &program, const QStringList &args) = 0;
};
