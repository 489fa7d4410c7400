#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Keeps every Qt log message (from any thread) while an instance lives, so a
// test can check the lines the system logs. One instance at a time; the
// handler that was installed before comes back when it is destroyed.
class LogCapture {
public:
    // With passOn, each message also goes on to the previous handler (so it
    // still shows in the test output).
    explicit LogCapture(bool passOn = false);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    void clear();
    // Runs `reaction` once, on the logging thread, right after the first line
    // containing `needle` is logged (a test's way to act at an exact moment).
    void reactOnce(const QString &needle, std::function<void()> reaction);
    QStringList lines() const;
    // The lines containing `needle` / starting with `prefix`.
    QStringList containing(const QString &needle) const;
    int countStartingWith(const QString &prefix) const;
    // Every line on stderr (or only the last `last` of them), for a failed
    // test's report.
    void dump(qsizetype last = -1) const;
};
