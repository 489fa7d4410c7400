// Process-level tests of the real executable: one copy per user, a stale socket
// after a crash, and the settings saved on SIGTERM.
#include "app/SingleInstance.h"
#include "TempHome.h"

#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the path at which these tests expect the executable's socket: TempHome's runtime folder, a
// fixed prefix and the numeric user id, so user 1000 gets a name ending in "-1000". It has to
// match the name the executable builds, or waitUntilServing() runs into its timeout.
QString socketPath(const TempHome &home)
{
    return home.runtimePath() + QStringLiteral("/OndevaPlayerMutex-") + QString::number(::getuid());
}

// The first copy is ready once something accepts on its socket.
bool waitUntilServing(const TempHome &home, int timeoutMs = 30000)
{
    // Tests for an accepted connection, not for the socket file, because a killed copy leaves the
    // file behind with nobody listening. The clock is read between rounds, so the wait can overrun
    // timeoutMs by one round of about 300 ms.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        // A new socket for each attempt; it sends nothing, and its destructor drops the connection
        // at the end of the round.
        QLocalSocket probe;
        probe.connectToServer(socketPath(home));
        if (probe.waitForConnected(200))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// Waits until the process has written `text` to its standard error.
bool waitForStderr(QProcess &p, QByteArray &seen, const QByteArray &text, int timeoutMs = 10000)
{
    // Output is added to `seen`, since readAllStandardError() empties the process's buffer. A text
    // that arrives in two pieces is still found, and a caller can pass the same buffer again to
    // look for a later line.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        seen += p.readAllStandardError();
        if (seen.contains(text))
            return true;
        p.waitForReadyRead(100);
    }
    return false;
}

void start(QProcess &p)
{
    // No environment is set here, so the process inherits the test's own unless the caller has
    // already used setProcessEnvironment().
    p.setProgram(QStringLiteral(ONDEVA_EXE));
    p.start();
}

void stopProcess(QProcess &p)
{
    // Asks with SIGTERM first, so the normal quit path runs, and kills after 15 seconds. A test
    // that fails earlier skips this call; the QProcess destructor then kills the process.
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

// Each test has its own TempHome and starts real processes, which it observes through exit status,
// standard error and files on disk. No state is kept in the object, so the tests do not depend on
// each other's order. The slots ending in _data supply the rows for the slot of the same name.
class TestInstance : public QObject {
    Q_OBJECT
private slots:
    void secondCopyFrontsTheFirstAndExits();
    void staleSocketAfterCrashDoesNotBlock();
    void sigtermSavesTheSettings_data();
    void sigtermSavesTheSettings();
    void raiseRequestLines_data();
    void raiseRequestLines();
    void secondCopyPassesItsActivationToken();
    void unreadableSettingsFileStartsAndIsKept_data();
    void unreadableSettingsFileStartsAndIsKept();
    void oneCopyWithoutRuntimeDirAndATakenTempDir();
};

void TestInstance::secondCopyFrontsTheFirstAndExits()
{
    // Declared before the processes, so that it is destroyed after them and its folders outlive
    // each process that uses them.
    TempHome home;
    QProcess first;
    start(first);
    QVERIFY(first.waitForStarted());
    QVERIFY(waitUntilServing(home));

    QProcess second;
    start(second);
    // The second copy gets no signal: ending by itself within the time limit, with code 0, is what
    // shows that it gave way.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QByteArray log;
    QVERIFY(waitForStderr(first, log, "[App] brought to front by a second start"));
    QCOMPARE(first.state(), QProcess::Running);
    stopProcess(first);
}

void TestInstance::staleSocketAfterCrashDoesNotBlock()
{
    TempHome home;
    QProcess crashed;
    start(crashed);
    QVERIFY(waitUntilServing(home));
    crashed.kill();  // SIGKILL: no clean-up, the socket file stays behind
    QVERIFY(crashed.waitForFinished(10000));
    // Confirms the starting point of the test: without a leftover file the next start would have
    // no stale socket to deal with.
    QVERIFY(QFile::exists(socketPath(home)));

    QProcess next;
    start(next);
    QVERIFY(waitUntilServing(home));
    // Serving is not enough, as the copy could still exit just afterwards. The pause also lets
    // QProcess process events, so state() is up to date.
    QTest::qWait(300);
    QCOMPARE(next.state(), QProcess::Running);

    // And it really is the running copy now: a further start defers to it.
    QProcess third;
    start(third);
    QVERIFY(third.waitForFinished(20000));
    QCOMPARE(third.exitCode(), 0);
    QByteArray log;
    QVERIFY(waitForStderr(next, log, "[App] brought to front"));
    stopProcess(next);
}

void TestInstance::sigtermSavesTheSettings_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestInstance::sigtermSavesTheSettings()
{
    QFETCH(int, signalNumber);
    TempHome home;
    home.writeFile(QStringLiteral("OndevaPlayer.ini"),
                   "[foreign]\nkeep=me\n[favorites_list_0]\nname=お気に入り\n/m/a|A\n");
    QProcess p;
    start(p);
    // The signal must not arrive too early: before a handler is installed its default action ends
    // the process, and exitStatus() would be CrashExit.
    QVERIFY(waitUntilServing(home));
    ::kill(pid_t(p.processId()), signalNumber);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    const QByteArray saved = home.readFile(QStringLiteral("OndevaPlayer.ini"));
    QVERIFY2(saved.startsWith("[foreign]\nkeep=me\n"), saved.constData());
    // The input has no favorites_meta section, so the save has to produce it: one list gives
    // count=1, and the first list is the active one.
    QVERIFY(saved.contains("[favorites_meta]\ncount=1\nactive=0\n"));
    QVERIFY(saved.contains("[favorites_list_0]\nname=お気に入り\n/m/a|A\n"));
    // The backup is the file from before the run (one save per quit, and a
    // second save would have turned the backup over to the new file).
    QCOMPARE(home.readFile(QStringLiteral("OndevaPlayer.ini.bak")),
             QByteArray("[foreign]\nkeep=me\n[favorites_list_0]\nname=お気に入り\n/m/a|A\n"));
}

void TestInstance::unreadableSettingsFileStartsAndIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
}

void TestInstance::unreadableSettingsFileStartsAndIsKept()
{
    QFETCH(QString, kind);
    TempHome home;
    const QByteArray ini = QFile::encodeName(home.path() + QStringLiteral("/OndevaPlayer.ini"));
    // Both kinds would trap a plain read: opening a FIFO for reading blocks until a writer
    // appears, and /dev/zero has no end.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(ini.constData(), 0600) == 0);
    else
        QVERIFY(::symlink("/dev/zero", ini.constData()) == 0);

    QProcess p;
    start(p);
    QByteArray log;
    // Started: the window ran its settings step and said why it uses defaults.
    QVERIFY2(waitForStderr(p, log, "[Settings] cannot read ", 30000), log.constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // waitForStderr() stopped reading at the first message, so the lines written during the quit
    // are fetched here.
    log += p.readAllStandardError();
    QVERIFY2(log.contains("[Settings] not saved"), log.constData());

    // lstat() looks at the entry itself; stat() would follow the link and report the device behind
    // it.
    struct stat st {};
    QVERIFY(::lstat(ini.constData(), &st) == 0);
    QVERIFY(kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/OndevaPlayer.ini.tmp")));
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/OndevaPlayer.ini.bak")));
}

void TestInstance::oneCopyWithoutRuntimeDirAndATakenTempDir()
{
    // su or ssh: no runtime folder; the temporary folder's private name is
    // taken by something this user cannot use.
    TempHome home;
    const QString taken = home.tmpPath() + QStringLiteral("/ondeva-") + QString::number(::getuid());
    home.writeFile(taken, "someone else's\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("XDG_STATE_HOME"));

    QProcess first;
    first.setProcessEnvironment(env);
    start(first);
    QByteArray firstLog;
    // waitUntilServing() is no use here, because it looks in the runtime folder that this
    // environment lacks. A log line serves as the sign of readiness instead.
    QVERIFY2(waitForStderr(first, firstLog, "[Remote]", 30000), firstLog.constData());

    QProcess second;
    second.setProcessEnvironment(env);
    start(second);
    QVERIFY2(second.waitForFinished(20000), "a second copy kept running");
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(waitForStderr(first, firstLog, "[App] brought to front by a second start"));
    const QString socket = home.path() + QStringLiteral("/.local/state/OndevaPlayer/OndevaPlayerMutex-")
                           + QString::number(::getuid());
    QVERIFY(QFileInfo(socket).exists());
    stopProcess(first);
}

void TestInstance::raiseRequestLines_data()
{
    // A token that cannot be sent is dropped whole, while the request still goes out as a bare
    // "raise". The limit lies between the last two rows: 400 characters are kept and 401 are
    // dropped.
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("line");    // what the second copy sends
    QTest::addColumn<QString>("received");   // what the first copy takes from it
    QTest::newRow("no token") << QByteArray() << QByteArray("raise\n") << QString();
    QTest::newRow("KWin-style token") << QByteArray("kwin-4711-_abc.def:0")
                                      << QByteArray("raise kwin-4711-_abc.def:0\n")
                                      << QStringLiteral("kwin-4711-_abc.def:0");
    QTest::newRow("blank inside: dropped") << QByteArray("a b") << QByteArray("raise\n") << QString();
    QTest::newRow("line feed inside: dropped") << QByteArray("a\nraise") << QByteArray("raise\n") << QString();
    QTest::newRow("non-ASCII: dropped") << QByteArray("t\xc3\xa9") << QByteArray("raise\n") << QString();
    QTest::newRow("too long: dropped") << QByteArray(401, 'x') << QByteArray("raise\n") << QString();
    QTest::newRow("longest kept") << QByteArray(400, 'x') << QByteArray("raise " + QByteArray(400, 'x') + "\n")
                                  << QString(400, QLatin1Char('x'));
}

void TestInstance::raiseRequestLines()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, line);
    QFETCH(QString, received);
    QCOMPARE(SingleInstance::raiseRequest(token), line);
    // Filled beforehand so that a parser which leaves the output alone when there is no token
    // fails the comparison with the empty string.
    QString got = QStringLiteral("stale");
    QVERIFY(SingleInstance::parseRaiseRequest(line, &got));
    QCOMPARE(got, received);
}

void TestInstance::secondCopyPassesItsActivationToken()
{
    // Lines that are not a raise request, or carry a bad token, are told apart.
    QString token;
    // The line feed is part of the request, so "raise" without it is refused. A control character
    // in the token spoils only the token: the request still counts and the token comes back empty.
    QVERIFY(!SingleInstance::parseRaiseRequest("raise", &token));
    QVERIFY(!SingleInstance::parseRaiseRequest("raisex\n", &token));
    QVERIFY(!SingleInstance::parseRaiseRequest("show\n", &token));
    QVERIFY(SingleInstance::parseRaiseRequest("raise bad\x01token\n", &token));
    QVERIFY(token.isEmpty());

    TempHome home;
    QProcess first;
    start(first);
    QVERIFY(first.waitForStarted());
    QVERIFY(waitUntilServing(home));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("test-token-1234"));
    second.setProcessEnvironment(env);
    start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);

    QByteArray log;
    QVERIFY(waitForStderr(first, log, "[App] activation token received with the request"));
    // Checked without a further wait, so this line has to be logged no later than the token line.
    QVERIFY(log.contains("[App] brought to front by a second start"));
    // The token itself is never written to the log.
    QVERIFY(!log.contains("test-token-1234"));
    stopProcess(first);
}

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
