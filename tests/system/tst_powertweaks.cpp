// Power profile and USB autosuspend tweaks over the real runner with stub
// powerprofilesctl and pkexec first on PATH: the exact commands, the stored
// plan, failures and missing tools, the start-up re-application and the
// checks after a resume.
#include "system/PowerTweaks.h"
#include "system/ProcessToolRunner.h"
#include "GuiStallProbe.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "ToolStubs.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

namespace {

// The same constant names a stub when it is installed and the expected program in calls(), so both
// sides of a comparison agree.
const QString kProfiles = QStringLiteral("powerprofilesctl");
const QString kPkexec = QStringLiteral("pkexec");
// Doubles as the expected argument of tee and as the default that usbParameterPath() must return.
// The tests that apply USB settings reach it only through the pkexec stub, or with pkexec missing
// altogether.
const QString kParameter = QStringLiteral("/sys/module/usbcore/parameters/autosuspend");

// Each call pairs the tweaks with a runner of their own. Tools are looked up when they run, not
// here: reapplyStatusLine() removes a stub after this call and then expects the "not found" text.
std::unique_ptr<PowerTweaks> makeTweaks()
{
    return std::make_unique<PowerTweaks>(std::make_shared<ProcessToolRunner>());
}

// Builds an entry in the shape ToolStubs::calls() returns, the tool first and its arguments after
// it: call(kProfiles, {"set", "balanced"}) gives {"powerprofilesctl", "set", "balanced"}.
QStringList call(const QString &tool, const QStringList &args)
{
    return QStringList{tool} + args;
}

// Starts an action and runs the event loop until it answers (the tools run
// on the tool thread, the answer comes back here).
PowerTweaks::Outcome answerOf(const std::function<void(QObject *, PowerTweaks::Done)> &start)
{
    // The context and the variable the callback writes to both live in this stack frame, so an
    // action must not call back once this function has returned.
    QObject context;
    // An optional keeps "no answer yet" apart from an answer whose flags are all false.
    std::optional<PowerTweaks::Outcome> out;
    start(&context, [&out](const PowerTweaks::Outcome &o) { out = o; });
    // The wait has to spin the event loop, since the answer is delivered on this thread. After 30
    // s a made-up failure that is neither ok nor pending is returned, so the caller's checks fail
    // instead of the test hanging.
    if (!QTest::qWaitFor([&out] { return out.has_value(); }, 30000))
        return PowerTweaks::Outcome{false, false, QStringLiteral("no answer")};
    return *out;
}

// The two flags encode one choice of three: high selects performance, balanced selects balanced,
// and neither selects power-saver.
PowerTweaks::Outcome applyPlan(PowerTweaks &power, bool high, bool balanced)
{
    return answerOf([&](QObject *c, PowerTweaks::Done d) { power.applyPowerPlan(high, balanced, c, d); });
}

// Blocks until the action's first answer, which may be a pending one. That makes it possible to
// pass a temporary such as *makeTweaks(): it lives until the end of the caller's full expression,
// and so through the whole wait.
PowerTweaks::Outcome applyUsb(PowerTweaks &power, bool disableSuspend, bool disableFastStartup)
{
    return answerOf([&](QObject *c, PowerTweaks::Done d) {
        power.applyUsbSettings(disableSuspend, disableFastStartup, c, d);
    });
}

PowerTweaks::Outcome applyDefaults(PowerTweaks &power)
{
    return answerOf([&](QObject *c, PowerTweaks::Done d) { power.restoreDefaults(c, d); });
}

} // namespace

// Every slot builds its own tweaks and stubs, so the tests do not depend on each other's order.
// The slots ending in _data are not tests: Qt Test calls each one to fill a table, then runs the
// slot of the same name once per row, where QFETCH reads the columns by name and type.
class TestPowerTweaks : public QObject {
    Q_OBJECT
private slots:
    void planTable();
    void applyPowerPlan_data();
    void applyPowerPlan();
    void failedPlanKeepsTheChoice_data();
    void failedPlanKeepsTheChoice();
    void applyUsbSettings_data();
    void applyUsbSettings();
    void usbFailureIsReported();
    void restoreDefaults();
    void restoreDefaultsWithoutTools();
    void waitingForAuthentication_data();
    void waitingForAuthentication();
    void reapplyStoredPlan_data();
    void reapplyStoredPlan();
    void reapplyStatusLine();
    void reapplyWaitsForItsDelay();
    void activeScheme_data();
    void activeScheme();
    void selectiveSuspendState_data();
    void selectiveSuspendState();
    void resumeChecks();
    void slowToolsNeverHoldTheGuiThread();
};

// Checks the plan-to-profile mapping against literal names, then the way back, so that the two
// directions cannot drift apart. No tool runs here.
void TestPowerTweaks::planTable()
{
    QCOMPARE(PowerTweaks::profileForPlan(PowerTweaks::kHighPerformance), QStringLiteral("performance"));
    QCOMPARE(PowerTweaks::profileForPlan(PowerTweaks::kBalanced), QStringLiteral("balanced"));
    QCOMPARE(PowerTweaks::profileForPlan(PowerTweaks::kPowerSaver), QStringLiteral("power-saver"));
    for (const QString &plan :
         {PowerTweaks::kHighPerformance, PowerTweaks::kBalanced, PowerTweaks::kPowerSaver})
        QCOMPARE(PowerTweaks::planForProfile(PowerTweaks::profileForPlan(plan)), plan);
    // Profile names must match in full; a known name with a suffix maps to no plan rather than to
    // the nearest one.
    QVERIFY(PowerTweaks::planForProfile(QStringLiteral("performance-degraded")).isEmpty());
}

void TestPowerTweaks::applyPowerPlan_data()
{
    QTest::addColumn<bool>("high");
    QTest::addColumn<bool>("balanced");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("plan");
    // The GUIDs are spelled out instead of taken from the PowerTweaks constants, so a changed
    // constant fails here. They are also the text that reapplyStoredPlan() has to accept back.
    QTest::newRow("high performance")
        << true << false << "performance" << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
    QTest::newRow("balanced") << false << true << "balanced" << "{381b4222-f694-41f0-9685-ff5bb260df2e}";
    QTest::newRow("power saver")
        << false << false << "power-saver" << "{a1841308-3541-4fab-bc81-f71556f20b4a}";
}

void TestPowerTweaks::applyPowerPlan()
{
    QFETCH(bool, high);
    QFETCH(bool, balanced);
    QFETCH(QString, profile);
    QFETCH(QString, plan);
    ToolStubs stubs;
    stubs.install(kProfiles);
    auto power = makeTweaks();
    // The spy must exist before the action starts, because it only counts signals emitted after
    // its construction.
    QSignalSpy changed(power.get(), &PowerTweaks::planChanged);
    const PowerTweaks::Outcome out = applyPlan(*power, high, balanced);
    QVERIFY(out.ok);
    QVERIFY(out.message.isEmpty());
    // The whole list is compared, so a second or additional command fails the test just as a wrong
    // argument does.
    QCOMPARE(stubs.calls(), QList<QStringList>{call(kProfiles, {QStringLiteral("set"), profile})});
    QCOMPARE(power->chosenPlan(), plan);
    QCOMPARE(changed.size(), 1);
}

void TestPowerTweaks::failedPlanKeepsTheChoice_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The exit code of the row has to appear in the message; in the next row no stub is installed
    // and the code column goes unused.
    QTest::newRow("daemon refuses") << true << 1 << "powerprofilesctl がエラーで終了しました（終了コード 1）。";
    QTest::newRow("no power-profiles-daemon") << false << 0 << "power-profiles-daemon をインストールしてください。";
}

void TestPowerTweaks::failedPlanKeepsTheChoice()
{
    QFETCH(bool, installed);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Isolation keeps a powerprofilesctl installed on the machine out of reach; otherwise the row
    // without a stub would find it and change the real profile.
    ToolStubs stubs(true);
    if (installed)
        stubs.install(kProfiles, code);
    auto power = makeTweaks();
    // The starting choice differs from the high-performance plan requested below, so storing the
    // failed plan would be visible. It is set before the spy is created, which keeps this change
    // out of the count.
    power->setChosenPlan(PowerTweaks::kBalanced);
    QSignalSpy changed(power.get(), &PowerTweaks::planChanged);
    const PowerTweaks::Outcome out = applyPlan(*power, true, false);
    QVERIFY(!out.ok);
    QVERIFY2(out.message.contains(message), qPrintable(out.message));
    QCOMPARE(power->chosenPlan(), PowerTweaks::kBalanced);
    QCOMPARE(changed.size(), 0);
}

void TestPowerTweaks::applyUsbSettings_data()
{
    QTest::addColumn<bool>("disableSuspend");
    QTest::addColumn<bool>("disableFastStartup");
    QTest::addColumn<QByteArray>("written");
    // The parameter is the kernel's idle delay in seconds, and a negative value turns autosuspend
    // off. The newline is part of the expected input.
    QTest::newRow("suspend off") << true << false << QByteArray("-1\n");
    QTest::newRow("suspend on, fast start-up box set") << false << true << QByteArray("2\n");
}

void TestPowerTweaks::applyUsbSettings()
{
    QFETCH(bool, disableSuspend);
    QFETCH(bool, disableFastStartup);
    QFETCH(QByteArray, written);
    ToolStubs stubs;
    // Input recording is switched on because tee takes the value from standard input; it never
    // shows up among the arguments.
    stubs.install(kPkexec, 0, QByteArray(), true);
    // Not expected to run: with the stub in place, a stray profile change would be recorded and
    // break the comparison of calls below.
    stubs.install(kProfiles);
    auto power = makeTweaks();
    const PowerTweaks::Outcome out = applyUsb(*power, disableSuspend, disableFastStartup);
    QVERIFY(out.ok);
    // One privileged write of the kernel parameter, the value on stdin; fast
    // start-up has nothing to run.
    QCOMPARE(stubs.calls(),
             QList<QStringList>{call(kPkexec, {QStringLiteral("/usr/bin/tee"), kParameter})});
    QCOMPARE(stubs.lastInput(kPkexec), written);
}

void TestPowerTweaks::usbFailureIsReported()
{
    {
        // The inner blocks matter: these stubs must be destroyed, and PATH restored, before the
        // next block sets up its isolated PATH.
        ToolStubs stubs;
        // pkexec exits with 126 when the user dismisses the authentication dialog, so this code
        // must give the "cancelled" text and not a general exit-code message.
        stubs.install(kPkexec, 126, QByteArray(), true);
        const PowerTweaks::Outcome out = applyUsb(*makeTweaks(), true, false);
        QVERIFY(!out.ok);
        QCOMPARE(out.message, QStringLiteral("管理者権限の認証がキャンセルされました。"));
    }
    {
        ToolStubs stubs(true);
        const PowerTweaks::Outcome out = applyUsb(*makeTweaks(), true, false);
        QVERIFY(!out.ok);
        QVERIFY2(out.message.startsWith(QStringLiteral("pkexec が見つかりません。")),
                 qPrintable(out.message));
    }
}

void TestPowerTweaks::restoreDefaults()
{
    ToolStubs stubs;
    stubs.install(kProfiles);
    stubs.install(kPkexec, 0, QByteArray(), true);
    auto power = makeTweaks();
    // Differs from the balanced profile that the defaults set, so the check at the end can tell
    // whether restoring overwrote the user's choice.
    power->setChosenPlan(PowerTweaks::kHighPerformance);
    QSignalSpy changed(power.get(), &PowerTweaks::planChanged);
    const PowerTweaks::Outcome out = applyDefaults(*power);
    QVERIFY(out.ok);
    // The order is checked too: calls() lists the oldest first, so the profile is set before the
    // USB parameter is written. The extra parentheses are needed because the comma between the two
    // entries would otherwise split the macro's arguments.
    QCOMPARE(stubs.calls(),
             (QList<QStringList>{call(kProfiles, {QStringLiteral("set"), QStringLiteral("balanced")}),
                                 call(kPkexec, {QStringLiteral("/usr/bin/tee"), kParameter})}));
    QCOMPARE(stubs.lastInput(kPkexec), QByteArray("2\n"));
    // The chosen plan (and so the settings file) is left as it was.
    QCOMPARE(power->chosenPlan(), PowerTweaks::kHighPerformance);
    QCOMPARE(changed.size(), 0);
}

// Both missing tools must be named in the one message, so a failure of the profile step may not
// keep the USB step from being tried and reported.
void TestPowerTweaks::restoreDefaultsWithoutTools()
{
    ToolStubs stubs(true);
    const PowerTweaks::Outcome out = applyDefaults(*makeTweaks());
    QVERIFY(!out.ok);
    QVERIFY2(out.message.contains(QStringLiteral("powerprofilesctl が見つかりません。")),
             qPrintable(out.message));
    QVERIFY2(out.message.contains(QStringLiteral("pkexec が見つかりません。")), qPrintable(out.message));
}

// A tool still at its password prompt when the 3 s wait ends: the action is
// reported as waiting, not as done, and settled() brings what it finally did.
void TestPowerTweaks::waitingForAuthentication_data()
{
    // The code and ok columns describe only the slow tool of the action; the other tool ends at
    // once with 0.
    QTest::addColumn<int>("action"); // PowerTweaks::Action
    QTest::addColumn<int>("code");   // the tool's exit code when it ends
    QTest::addColumn<bool>("ok");
    QTest::newRow("USB, then authorised") << int(PowerTweaks::Action::UsbSettings) << 0 << true;
    QTest::newRow("USB, then dismissed") << int(PowerTweaks::Action::UsbSettings) << 126 << false;
    QTest::newRow("plan, then applied") << int(PowerTweaks::Action::PowerPlan) << 0 << true;
    QTest::newRow("plan, then refused") << int(PowerTweaks::Action::PowerPlan) << 1 << false;
    QTest::newRow("defaults, then authorised") << int(PowerTweaks::Action::Defaults) << 0 << true;
    QTest::newRow("defaults, then dismissed") << int(PowerTweaks::Action::Defaults) << 126 << false;
}

void TestPowerTweaks::waitingForAuthentication()
{
    QFETCH(int, action);
    QFETCH(int, code);
    QFETCH(bool, ok);
    const auto which = PowerTweaks::Action(action);
    ToolStubs stubs;
    // The tool that asks for a password answers 5 s later; the other is quick.
    const bool planTool = which == PowerTweaks::Action::PowerPlan;
    // The 5 s delay outlasts the 3 s wait, so the first answer is a pending one in every row. For
    // "defaults, then dismissed" powerprofilesctl returns 0 at once while pkexec sleeps 5 s and
    // exits 126; for the plan rows the roles are swapped.
    stubs.install(kPkexec, planTool ? 0 : code, QByteArray(), true, planTool ? 0 : 5);
    stubs.install(kProfiles, planTool ? code : 0, QByteArray(), false, planTool ? 5 : 0);
    auto power = makeTweaks();
    power->setChosenPlan(PowerTweaks::kBalanced);
    QSignalSpy settled(power.get(), &PowerTweaks::settled);
    QSignalSpy planChanged(power.get(), &PowerTweaks::planChanged);

    const PowerTweaks::Outcome out = which == PowerTweaks::Action::PowerPlan     ? applyPlan(*power, true, false)
                                     : which == PowerTweaks::Action::UsbSettings ? applyUsb(*power, true, false)
                                                                                 : applyDefaults(*power);
    QVERIFY(!out.ok);
    QVERIFY(out.pending);
    QCOMPARE(out.message, PowerTweaks::kWaitingForAuthentication);
    // A pending plan is not stored yet and not announced; both happen only when the tool has
    // succeeded.
    QCOMPARE(power->chosenPlan(), PowerTweaks::kBalanced);
    QCOMPARE(planChanged.size(), 0);

    // wait() returns on an emission that arrives during the call. The pending answer came about 3
    // s in and the tool ends after 5 s, so the signal is still ahead at this point.
    QVERIFY(settled.wait(20000));
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.first().at(0).value<PowerTweaks::Action>(), which);
    const auto final = settled.first().at(1).value<PowerTweaks::Outcome>();
    QCOMPARE(final.ok, ok);
    QVERIFY(!final.pending);
    // A late failure needs a reason of its own; repeating the waiting text would leave the user
    // believing the prompt is still open.
    if (!ok)
        QVERIFY2(!final.message.isEmpty() && final.message != PowerTweaks::kWaitingForAuthentication,
                 qPrintable(final.message));
    // Only the plan action may change the chosen plan. With code 0 it moves from balanced to high
    // performance with one planChanged; with code 1 it stays balanced and nothing is emitted.
    if (which == PowerTweaks::Action::PowerPlan) {
        QCOMPARE(power->chosenPlan(), ok ? PowerTweaks::kHighPerformance : PowerTweaks::kBalanced);
        QCOMPARE(planChanged.size(), ok ? 1 : 0);
    }
}

void TestPowerTweaks::reapplyStoredPlan_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("profile");  // empty: powerprofilesctl is not run
    QTest::newRow("braced") << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}" << "performance";
    // Braces are optional and letter case is ignored, but the text must otherwise be exactly one
    // GUID.
    QTest::newRow("bare, upper case") << "381B4222-F694-41F0-9685-FF5BB260DF2E" << "balanced";
    QTest::newRow("power saver") << "{a1841308-3541-4fab-bc81-f71556f20b4a}" << "power-saver";
    // A valid GUID with other text around it is refused as a whole; it is not searched for and
    // picked out.
    QTest::newRow("extra words after the GUID")
        << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c} && rm -rf ~" << "";
    QTest::newRow("extra words before the GUID")
        << "set {8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}" << "";
    QTest::newRow("one brace only") << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c" << "";
    // Still 32 hexadecimal digits and four dashes, but grouped 12-4-4-4-8 instead of 8-4-4-4-12,
    // so counting characters is not enough to reject it.
    QTest::newRow("wrong grouping") << "{8c5e7fdae8bf-4a96-9a85-a6e2-3a8c635c}" << "";
    QTest::newRow("a digit short") << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635}" << "";
    QTest::newRow("not hexadecimal") << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635g}" << "";
    // Passes the format check and is then refused because no plan has this GUID; being well formed
    // does not suffice.
    QTest::newRow("well formed, no such plan") << "{00000000-0000-0000-0000-000000000000}" << "";
    QTest::newRow("a profile name") << "performance" << "";
}

void TestPowerTweaks::reapplyStoredPlan()
{
    QFETCH(QString, stored);
    QFETCH(QString, profile);
    ToolStubs stubs;
    stubs.install(kProfiles);
    auto power = makeTweaks();
    QSignalSpy status(power.get(), &PowerTweaks::statusMessage);
    // The return value only tells whether the stored text named a plan and a run was begun. How
    // the run went is reported later through statusMessage.
    const bool started = power->reapplyStoredPlan(stored);
    QCOMPARE(started, !profile.isEmpty());
    if (profile.isEmpty()) {
        // Nothing signals that a command was not run, so the event loop gets 100 ms in which a
        // wrongly started one could show up.
        QTest::qWait(100);
        QVERIFY(stubs.calls().isEmpty());
        QVERIFY(status.isEmpty());
    } else {
        // The status message comes after the tool has ended, so the recorded calls are complete by
        // then; comparing them right after the start would race with the tool thread.
        QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 15000);
        QCOMPARE(stubs.calls(), QList<QStringList>{call(kProfiles, {QStringLiteral("set"), profile})});
    }
}

void TestPowerTweaks::reapplyStatusLine()
{
    // With the stub folder alone on PATH, removing the stub later really makes the tool missing,
    // whatever the machine has installed.
    ToolStubs stubs(true);
    stubs.install(kProfiles);
    auto power = makeTweaks();
    QSignalSpy status(power.get(), &PowerTweaks::statusMessage);
    QVERIFY(power->reapplyStoredPlan(PowerTweaks::kHighPerformance));
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 15000);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("電源プランを以前の設定に戻しました。"));
    // A second message holding a single space follows the success text and blanks the status line.
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 2, 15000);
    QCOMPARE(status.at(1).at(0).toString(), QStringLiteral(" "));

    // Without the daemon the line says why, instead of failing silently.
    stubs.remove(kProfiles);
    // Resets the count, so the wait for one message below cannot be satisfied by the two from the
    // successful run.
    status.clear();
    // Still true with the tool gone, because the plan itself is valid; the missing tool comes to
    // light only when the run is attempted.
    QVERIFY(power->reapplyStoredPlan(PowerTweaks::kHighPerformance));
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 15000);
    const QString text = status.at(0).at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("電源プランを以前の設定に戻せませんでした。")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("powerprofilesctl が見つかりません。")), qPrintable(text));
    // The text goes to a one-line status display, so a tool message of several lines has to be
    // joined before it is shown.
    QVERIFY(!text.contains(QLatin1Char('\n')));
}

void TestPowerTweaks::reapplyWaitsForItsDelay()
{
    ToolStubs stubs;
    stubs.install(kProfiles);
    auto power = makeTweaks();
    power->scheduleReapply(QString());  // nothing stored: nothing runs
    QElapsedTimer clock;
    // Started before the scheduling, so the measured time covers the whole delay and cannot come
    // out too short.
    clock.start();
    power->scheduleReapply(PowerTweaks::kPowerSaver);
    // One pass of the event loop shows that the run is neither immediate nor merely queued.
    QCoreApplication::processEvents();
    QVERIFY(stubs.calls().isEmpty());
    QVERIFY(stubs.waitForCalls(1));
    // The 50 ms of slack tolerates a timer that fires slightly early. There is no tight upper
    // limit, as a loaded machine may be late.
    QVERIFY2(clock.elapsed() >= PowerTweaks::kReapplyDelayMs - 50,
             qPrintable(QString::number(clock.elapsed())));
    // Exactly one entry also proves that scheduling the empty plan above added no run of its own.
    QCOMPARE(stubs.calls(), QList<QStringList>{call(kProfiles, {QStringLiteral("set"),
                                                                QStringLiteral("power-saver")})});
}

void TestPowerTweaks::activeScheme_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("plan");
    QTest::newRow("performance") << true << 0 << QByteArray("performance\n")
                                 << "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}";
    QTest::newRow("balanced") << true << 0 << QByteArray("balanced\n")
                              << "{381b4222-f694-41f0-9685-ff5bb260df2e}";
    // Printed without a newline, unlike the rows above, so the parser must accept the name with or
    // without one.
    QTest::newRow("power-saver") << true << 0 << QByteArray("power-saver")
                                 << "{a1841308-3541-4fab-bc81-f71556f20b4a}";
    // A profile with no matching plan gives an empty GUID, the same result as a failing or a
    // missing tool.
    QTest::newRow("unknown profile") << true << 0 << QByteArray("turbo\n") << "";
    QTest::newRow("daemon not running") << true << 1 << QByteArray() << "";
    QTest::newRow("no daemon") << false << 0 << QByteArray() << "";
}

void TestPowerTweaks::activeScheme()
{
    QFETCH(bool, installed);
    QFETCH(int, code);
    QFETCH(QByteArray, output);
    QFETCH(QString, plan);
    ToolStubs stubs(true);
    if (installed)
        stubs.install(kProfiles, code, output);
    auto power = makeTweaks();
    // The result is returned directly, so no event loop and no answerOf() is needed here.
    QCOMPARE(power->activeSchemeGuid(), plan);
    // Without a stub there is nothing that could record a call, so the command is checked only
    // when one is installed.
    if (installed)
        QCOMPARE(stubs.calls(), QList<QStringList>{call(kProfiles, {QStringLiteral("get")})});
}

void TestPowerTweaks::selectiveSuspendState_data()
{
    QTest::addColumn<QByteArray>("content");  // "absent": no file
    QTest::addColumn<bool>("disabled");
    QTest::newRow("off") << QByteArray("-1\n") << true;
    QTest::newRow("kernel default") << QByteArray("2\n") << false;
    // Zero means suspending without delay, the opposite of disabled; only a negative value counts
    // as off.
    QTest::newRow("immediate") << QByteArray("0\n") << false;
    // Unreadable content and a missing file both count as "not disabled", so suspend is reported
    // as off only on clear evidence.
    QTest::newRow("garbled") << QByteArray("x\n") << false;
    QTest::newRow("no parameter") << QByteArray("absent") << false;
}

void TestPowerTweaks::selectiveSuspendState()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, disabled);
    TempHome home;
    auto power = makeTweaks();
    // The default must be read before setUsbParameterPath() below replaces it with a file in the
    // temporary home.
    QCOMPARE(power->usbParameterPath(), kParameter);
    const QString path = home.path() + QStringLiteral("/autosuspend");
    if (content != "absent")
        home.writeFile(path, content);
    power->setUsbParameterPath(path);
    QCOMPARE(power->selectiveSuspendDisabled(), disabled);
}

void TestPowerTweaks::resumeChecks()
{
    TempHome home;
    LogCapture log;
    auto power = makeTweaks();
    power->setUsbParameterPath(home.writeFile(QStringLiteral("autosuspend"), "-1\n"));
    // The checks are put off after a resume, which is why one pass of the event loop must leave
    // the log empty and the line is then awaited for up to 15 s.
    power->onResumed();
    QCoreApplication::processEvents();
    QVERIFY(log.containing(QStringLiteral("[Power] Resume detected")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.containing(QStringLiteral("[Power] Resume detected, timeBeginPeriod(1) re-applied")).isEmpty(),
        15000);
    // Looked up without another wait, so the USB line has to be in the log by the time the timer
    // line is seen.
    QCOMPARE(log.containing(QStringLiteral("[Power] Resume detected, USB suspend already disabled")).size(), 1);

    // With suspend allowed only the timer line is written.
    log.clear();
    power->setUsbParameterPath(home.writeFile(QStringLiteral("autosuspend"), "2\n"));
    // Runs the checks directly, without the delay that onResumed() adds.
    power->runResumeChecks();
    QTRY_VERIFY(!log.containing(QStringLiteral("[Power] Resume detected")).isEmpty());
    // Comparing the complete list of matching lines shows that the USB line is absent, which a
    // search for the timer line alone would not.
    QCOMPARE(log.containing(QStringLiteral("[Power] Resume detected")),
             QStringList{QStringLiteral("[Power] Resume detected, timeBeginPeriod(1) re-applied")});
}

// The start-up re-application and the checks after a resume with tools that
// take 3 s: the GUI thread goes on meanwhile.
void TestPowerTweaks::slowToolsNeverHoldTheGuiThread()
{
    TempHome home;
    // Held by pointer so that capturing can end before the function does; see the reset before the
    // measurement is printed.
    auto log = std::make_unique<LogCapture>();
    ToolStubs stubs;
    stubs.install(kProfiles, 0, QByteArray(), false, 3);
    auto power = makeTweaks();
    power->setUsbParameterPath(home.writeFile(QStringLiteral("autosuspend"), "-1\n"));
    QSignalSpy status(power.get(), &PowerTweaks::statusMessage);
    // Runs across both actions and the waits, so it sees a stall when a tool is started as well as
    // one when its answer arrives.
    GuiStallProbe probe;
    probe.start();
    QVERIFY(power->reapplyStoredPlan(PowerTweaks::kHighPerformance));
    power->runResumeChecks();
    // (A 3 s tool may also be reported as waiting first.)
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 20000);
    QTRY_VERIFY(!log->containing(QStringLiteral("[Power] Resume detected, USB suspend already disabled")).isEmpty());
    probe.stop();
    // Ends the capture first, so the measurement below goes to the test's normal output.
    log.reset();
    qDebug("measured: longest GUI stall while the profile tool took 3 s: %.1f ms (wall clock %.1f ms)",
           probe.worstMs(), probe.wallWorstMs());
    // Waiting for the tool on this thread would show as a stall of about 3000 ms, far above the 50
    // ms limit. The wall-clock figure is printed for information and not judged.
    QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
}

// Supplies a QCoreApplication, enough for the timers, queued answers and signal waits used here,
// so the test needs no display.
QTEST_GUILESS_MAIN(TestPowerTweaks)
#include "tst_powertweaks.moc"
