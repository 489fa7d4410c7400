#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Stub system tools (powerprofilesctl, pkexec, systemctl, …) placed first on
// PATH for one test. Each stub records its name and arguments, keeps what it
// read on standard input, prints a canned answer and exits with a chosen code.
// The previous PATH comes back when the object is destroyed.
class ToolStubs {
public:
    // With `isolated`, PATH holds the stub folder alone, so a tool without a
    // stub is missing even when the machine has it.
    explicit ToolStubs(bool isolated = false);
    ~ToolStubs();
    ToolStubs(const ToolStubs &) = delete;
    ToolStubs &operator=(const ToolStubs &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString dir() const { return m_dir.path(); }

    // Writes the stub `name`: it records the call, stores its standard input
    // when `readInput`, waits `sleepSeconds`, prints `output`, exits `exitCode`.
    void install(const QString &name, int exitCode = 0, const QByteArray &output = QByteArray(),
                 bool readInput = false, int sleepSeconds = 0);
    void remove(const QString &name);

    // Every call so far, oldest first: the tool's name, then its arguments.
    QList<QStringList> calls() const;
    // What the last call of `name` read on standard input.
    QByteArray lastInput(const QString &name) const;
    void clearCalls();
    // Waits (processing events) until at least `count` calls are recorded.
    bool waitForCalls(int count, int timeoutMs = 15000) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};
