// The system-tool runner over real child processes: stub tools on PATH,
// their exit codes, standard input and output, a tool that outlives the wait,
// a missing tool, and detached starts.
#include "system/ProcessToolRunner.h"
#include "system/ToolPool.h"
#include "system/ToolRunMessage.h"
#include "LogCapture.h"
#include "ToolStubs.h"

#include <QThread>
#include <QtTest>

#include <optional>

using Status = ToolRunResult::Status;

// The slots share no members. Those that start a tool set up their own ToolStubs, so recorded
// calls and exit codes do not carry over from one slot to the next; failureTexts starts no process
// and only formats a result filled in by hand.
class TestProcessToolRunner : public QObject {
    Q_OBJECT
private slots:
    void exitCodes_data();
    void exitCodes();
    void inputAndOutput();
    void missingTool();
    void toolStillRunningAfterTheWait();
    void stillRunningWhenRunOnTheToolThread();
    void startDetached();
    void failureTexts_data();
    void failureTexts();
};

void TestProcessToolRunner::exitCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("succeeded");
    QTest::newRow("clean exit") << 0 << true;
    QTest::newRow("error exit") << 1 << false;
    // exitCodes installs this code under powerprofilesctl, so the runner has to treat 126 like
    // another non-zero code. The meaning it has for pkexec is checked in failureTexts.
    QTest::newRow("pkexec dismissed") << 126 << false;
}

void TestProcessToolRunner::exitCodes()
{
    QFETCH(int, code);
    QFETCH(bool, succeeded);
    ToolStubs stubs;
    stubs.install(QStringLiteral("powerprofilesctl"), code);
    ProcessToolRunner runner;
    const ToolRunResult r =
        runner.run(QStringLiteral("powerprofilesctl"), {QStringLiteral("set"), QStringLiteral("a b")});
    // Finished says that the process ended by itself, not that it did its work: code 1 gives
    // Finished, started() true and succeeded() false.
    QCOMPARE(r.status, Status::Finished);
    QCOMPARE(r.exitCode, code);
    QVERIFY(r.started());
    QCOMPARE(r.succeeded(), succeeded);
    // The arguments arrive as they were given, a blank inside one included.
    QCOMPARE(stubs.calls(), (QList<QStringList>{{QStringLiteral("powerprofilesctl"),
                                                  QStringLiteral("set"), QStringLiteral("a b")}}));
}

void TestProcessToolRunner::inputAndOutput()
{
    ToolStubs stubs;
    // The last argument makes the stub keep its standard input, which lastInput reads back below.
    stubs.install(QStringLiteral("pkexec"), 0, "written\n", true);
    ProcessToolRunner runner;
    const ToolRunResult r = runner.run(QStringLiteral("pkexec"), {QStringLiteral("/usr/bin/tee")},
                                       QByteArray("-1\n"));
    QVERIFY(r.succeeded());
    QCOMPARE(r.output, QByteArray("written\n"));
    QCOMPARE(stubs.lastInput(QStringLiteral("pkexec")), QByteArray("-1\n"));
}

void TestProcessToolRunner::missingTool()
{
    // Nothing is installed here, and the stubs are built with true: the case holds only if the
    // lookup cannot reach a real powerprofilesctl on the machine.
    ToolStubs stubs(true);
    ProcessToolRunner runner;
    const ToolRunResult r = runner.run(QStringLiteral("powerprofilesctl"), {QStringLiteral("get")});
    QCOMPARE(r.status, Status::Missing);
    QVERIFY(!r.started());
    QVERIFY(!r.succeeded());
    QCOMPARE(r.program, QStringLiteral("powerprofilesctl"));
}

void TestProcessToolRunner::toolStillRunningAfterTheWait()
{
    // An authentication prompt left open: the caller gets its answer when the
    // wait ends, the tool is not killed, and its end is still logged.
    LogCapture log;
    ToolStubs stubs;
    // The stub exits with 3 after 2 s, while run below waits 200 ms. It therefore returns after
    // about 0.2 s, and the exit code can only reach the log some 1.8 s later.
    stubs.install(QStringLiteral("pkexec"), 3, QByteArray(), false, 2);
    ProcessToolRunner runner;
    const ToolRunResult r =
        runner.run(QStringLiteral("pkexec"), {QStringLiteral("/usr/bin/true")}, QByteArray(), 200);
    QCOMPARE(r.status, Status::StillRunning);
    QVERIFY(r.started());
    // succeeded() is also true for a tool that is still running, so a caller that reports
    // something as done has to look at the status first.
    QVERIFY(r.succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(!log.containing(QStringLiteral("ended later, exit code 3")).isEmpty(),
                             20000);
}

// Run where the program runs tools (the tool thread, which has no event
// loop): a tool that outlives the wait still reports its end, on the GUI
// thread.
void TestProcessToolRunner::stillRunningWhenRunOnTheToolThread()
{
    ToolStubs stubs;
    stubs.install(QStringLiteral("pkexec"), 5, QByteArray(), false, 2);
    // The job holds its own shared pointer, so the runner lives as long as the job does, even if
    // this function returns early on a failed check.
    auto runner = std::make_shared<ProcessToolRunner>();
    QObject context;
    std::optional<ToolRunResult> first;
    ToolPool::run<ToolRunResult>(
        &context,
        [runner] { return runner->run(QStringLiteral("pkexec"), {QStringLiteral("/usr/bin/true")}, {}, 200); },
        [&first](const ToolRunResult &r) { first = r; });
    QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), 15000);
    QCOMPARE(first->status, Status::StillRunning);
    QVERIFY(first->whenEnded);
    std::optional<ToolRunResult> ended;
    QThread *seenOn = nullptr;
    first->whenEnded([&](const ToolRunResult &r) {
        ended = r;
        seenOn = QThread::currentThread();
    });
    // This wait also runs the event loop of the GUI thread, without which the callback could not
    // be delivered there. The stub ends about 2 s after its start, well inside the 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 15000);
    QCOMPARE(ended->status, Status::Finished);
    QCOMPARE(ended->exitCode, 5);
    QCOMPARE(seenOn, QCoreApplication::instance()->thread());
}

void TestProcessToolRunner::startDetached()
{
    {
        ToolStubs stubs;
        stubs.install(QStringLiteral("systemctl"));
        ProcessToolRunner runner;
        const ToolRunResult r =
            runner.startDetached(QStringLiteral("systemctl"), {QStringLiteral("suspend")});
        QVERIFY(r.succeeded());
        // The start does not wait for the tool, so the stub may not have recorded its call yet
        // when startDetached returns.
        QVERIFY(stubs.waitForCalls(1));
        QCOMPARE(stubs.calls().first(),
                 (QStringList{QStringLiteral("systemctl"), QStringLiteral("suspend")}));
    }
    {
        // The two blocks keep the two ToolStubs apart: the first is gone, with its systemctl,
        // before this one is set up.
        ToolStubs stubs(true);
        ProcessToolRunner runner;
        const ToolRunResult r =
            runner.startDetached(QStringLiteral("systemctl"), {QStringLiteral("suspend")});
        QCOMPARE(r.status, Status::Missing);
        QVERIFY(!r.succeeded());
    }
}

void TestProcessToolRunner::failureTexts_data()
{
    QTest::addColumn<QString>("program");
    // The status goes through the table as an int and is cast back in failureTexts. The code is -1
    // in the rows where there is no exit code.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<QStringList>("expected");  // parts the text must hold; none: empty text

    QTest::newRow("success") << "powerprofilesctl" << int(Status::Finished) << 0 << QByteArray()
                             << QStringList();
    QTest::newRow("still running") << "pkexec" << int(Status::StillRunning) << -1 << QByteArray()
                                   << QStringList();
    QTest::newRow("no daemon package")
        << "powerprofilesctl" << int(Status::Missing) << -1 << QByteArray()
        << QStringList{"powerprofilesctl が見つかりません。", "power-profiles-daemon をインストールしてください。"};
    QTest::newRow("no pkexec") << "pkexec" << int(Status::Missing) << -1 << QByteArray()
                               << QStringList{"pkexec が見つかりません。", "pkexec（PolicyKit）"};
    QTest::newRow("no systemctl") << "systemctl" << int(Status::Missing) << -1 << QByteArray()
                                  << QStringList{"systemctl が見つかりません。", "systemd"};
    QTest::newRow("not startable") << "pkexec" << int(Status::FailedToStart) << -1 << QByteArray()
                                   << QStringList{"pkexec を起動できませんでした。"};
    QTest::newRow("crashed") << "pkexec" << int(Status::Crashed) << -1 << QByteArray()
                             << QStringList{"pkexec が異常終了しました。"};
    QTest::newRow("prompt dismissed") << "pkexec" << int(Status::Finished) << 126 << QByteArray()
                                      << QStringList{"管理者権限の認証がキャンセルされました。"};
    QTest::newRow("not authorised") << "pkexec" << int(Status::Finished) << 127 << QByteArray()
                                    << QStringList{"管理者権限の認証に失敗しました。"};
    // Two lines of error output, of which only the first may be quoted: the word "more" from the
    // second must not show up.
    QTest::newRow("error with its reason")
        << "powerprofilesctl" << int(Status::Finished) << 1
        << QByteArray("Failed to communicate with power-profiles-daemon\nmore\n")
        << QStringList{"powerprofilesctl がエラーで終了しました（終了コード 1）。",
                       "Failed to communicate with power-profiles-daemon"};
}

void TestProcessToolRunner::failureTexts()
{
    QFETCH(QString, program);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QByteArray, stderrText);
    QFETCH(QStringList, expected);
    ToolRunResult r;
    r.program = program;
    r.status = Status(status);
    r.exitCode = code;
    r.errorOutput = stderrText;
    const QString text = ToolRunMessage::failure(r);
    // An empty list has to be handled apart, since the loop below would accept any text when there
    // is nothing to look for.
    if (expected.isEmpty()) {
        QVERIFY(text.isEmpty());
        return;
    }
    for (const QString &part : expected)
        QVERIFY2(text.contains(part), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("more")), qPrintable(text));
}

// No widgets are used, so the program runs without a display, but it still has the application
// object whose thread the late callback is checked against.
QTEST_GUILESS_MAIN(TestProcessToolRunner)
#include "tst_processtoolrunner.moc"
