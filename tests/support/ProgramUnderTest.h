#pragma once

#include <QProcess>
#include <QString>

// The real program started by a test: offscreen, with the test's environment
// (its temporary HOME), its error output passed through to the test's. The
// destructor stops it if the test did not.
//
// Test thread only. start() blocks until the process runs (at most 10 s);
// stop() until it ended (15 s after the terminate request, then a kill).
class ProgramUnderTest {
public:
    ProgramUnderTest() = default;
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest &) = delete;
    ProgramUnderTest &operator=(const ProgramUnderTest &) = delete;

    // Starts `executable` without arguments; false when it did not start.
    bool start(const QString &executable);
    // Terminates the program (killing it when it does not end in time).
    void stop();
    QProcess &process() { return m_process; }
    QProcess::ProcessState state() const { return m_process.state(); }

private:
    QProcess m_process;
};
