#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QThreadPool;

// What a path names (a folder, a regular file, or neither), found off the GUI
// thread: stat() on a dead network mount or a disk that spins up can take
// minutes, and the window must never wait for it. The checks run on a small
// pool of their own, so a check that hangs never takes a thread of the
// shared pool (tag reads, covers, lookups). A probe answers its newest
// question only: an older answer that comes later is dropped, and none comes
// after the probe is gone.
//
// GUI thread only (the check itself runs on the probe pool). Paths holding
// bytes that are not UTF-8 are reached through FileNameCodec.
class PathKindProbe : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, Folder, File };
    using Check = std::function<Kind(const QString &path)>;

    explicit PathKindProbe(QObject *parent = nullptr);

    // The check itself: stat() of the path, links followed. Any thread;
    // blocks on the file system.
    static Kind kindOf(const QString &path);

    // Asks what `path` is; `done` gets the answer on the GUI thread unless
    // another ask came after this one.
    void ask(const QString &path, std::function<void(Kind kind)> done);
    // Every ask has been answered or dropped.
    bool isIdle() const { return m_pending == 0; }

    // The check this probe uses (tests slow it down); empty: kindOf.
    void setCheck(Check check);
    // The check that probes made from now on start with (tests; empty: kindOf).
    static void setDefaultCheck(Check check);

private:
    static QThreadPool *pool();

    Check m_check;
    int m_generation = 0;
    int m_pending = 0;
};
