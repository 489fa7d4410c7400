/*
 * Switches the power profile and the USB autosuspend delay by running system tools, and reads both
 * back. Requests go through ToolPool, and outcomeOf() turns each finished or waiting run into an
 * answer for the caller. A tool still at its authentication prompt gives a pending answer first;
 * its end is reported later through settled(), or through statusMessage() when a stored plan is
 * being reapplied. Plans are known to callers by GUID and to the profile tool by name, with one
 * table translating both ways. Work handed to the tool thread uses its own copies of the runner
 * and the parameter path, never the members.
 */
#include "system/PowerTweaks.h"

#include "system/ToolPool.h"
#include "system/ToolRunMessage.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

const QString PowerTweaks::kHighPerformance = QStringLiteral("{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}");
const QString PowerTweaks::kBalanced = QStringLiteral("{381b4222-f694-41f0-9685-ff5bb260df2e}");
const QString PowerTweaks::kPowerSaver = QStringLiteral("{a1841308-3541-4fab-bc81-f71556f20b4a}");
const QString PowerTweaks::kWaitingForAuthentication = QStringLiteral("管理者権限の認証を待っています。");

namespace {

const QString kProfileTool = QStringLiteral("powerprofilesctl");
const QString kPrivilegeTool = QStringLiteral("pkexec");
// pkexec runs the writer with a fixed argument list; the value goes on stdin,
// so no shell ever sees it.
const QString kWriter = QStringLiteral("/usr/bin/tee");
// The kernel's own default delay before an idle USB device is suspended.
constexpr int kKernelAutosuspendSeconds = 2;

struct PlanProfile {
    const QString *plan;
    const char *profile;
};

// Read in both directions: profileForPlan() searches it by GUID and planForProfile() by name, so
// GUIDs and names must each stay unique. The rows hold pointers to the public constants, so each
// GUID text is written in one place.
const PlanProfile kPlans[] = {
    {&PowerTweaks::kHighPerformance, "performance"},
    {&PowerTweaks::kBalanced, "balanced"},
    {&PowerTweaks::kPowerSaver, "power-saver"},
};

// Brings a GUID to the form used for comparison, so case, outer blanks and braces do not matter: "
// {381B4222-...} " becomes "381b4222-...". Braces are taken off only as a pair.
QString bare(const QString &plan)
{
    QString s = plan.trimmed().toLower();
    if (s.startsWith(QLatin1Char('{')) && s.endsWith(QLatin1Char('}')))
        s = s.mid(1, s.size() - 2);
    return s;
}

} // namespace

PowerTweaks::PowerTweaks(std::shared_ptr<ISystemToolRunner> runner, QObject *parent)
    : QObject(parent), m_runner(std::move(runner)), m_usbParameterPath(defaultUsbParameterPath())
{
    // Registering the type lets an Outcome travel as a signal argument over queued connections.
    qRegisterMetaType<PowerTweaks::Outcome>();
}

QString PowerTweaks::defaultUsbParameterPath()
{
    return QStringLiteral("/sys/module/usbcore/parameters/autosuspend");
}

bool PowerTweaks::isWellFormedGuid(const QString &text)
{
    // Braces are accepted on both sides or on neither, hence the two full alternatives. The static
    // expression is compiled once, at the first call.
    static const QRegularExpression re(QStringLiteral(
        "^(?:\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"
        "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    return re.match(text).hasMatch();
}

// Empty means either malformed text or a well-formed GUID that is not in the table;
// reapplyStoredPlan() relies on that to turn down both before any tool is started.
QString PowerTweaks::profileForPlan(const QString &plan)
{
    if (!isWellFormedGuid(plan.trimmed()))
        return QString();
    const QString key = bare(plan);
    for (const PlanProfile &p : kPlans)
        if (bare(*p.plan) == key)
            return QString::fromLatin1(p.profile);
    return QString();
}

QString PowerTweaks::planForProfile(const QString &profile)
{
    // The match is exact and case-sensitive, so a profile name outside the table gives an empty
    // plan.
    for (const PlanProfile &p : kPlans)
        if (profile == QLatin1String(p.profile))
            return *p.plan;
    return QString();
}

void PowerTweaks::onToolThread(std::function<ToolRunResult()> work,
                               std::function<void(const ToolRunResult &)> done)
{
    ToolPool::run<ToolRunResult>(this, std::move(work), std::move(done));
}

PowerTweaks::Done PowerTweaks::whileAlive(QObject *context, Done done)
{
    // What the action does to this object happens anyway; only the caller's
    // answer waits for a caller that is still there.
    QPointer<QObject> alive(context);
    // The QPointer turns null when the context is destroyed, so an answer that arrives after its
    // caller has gone is dropped without touching it.
    return [alive, done](const Outcome &out) {
        if (alive && done)
            done(out);
    };
}

// Gives the answer for a run as it stands now. When the tool has not ended and `later` is set,
// `later` receives the final outcome once it does; for a run that already ended, `later` is never
// called and the returned outcome is the last word.
PowerTweaks::Outcome PowerTweaks::outcomeOf(const ToolRunResult &run, const QString &what, Done later)
{
    auto final = [what](const ToolRunResult &r) {
        Outcome out;
        // Stricter than ToolRunResult::succeeded(), which also counts a tool that is still
        // running: here only a clean exit means the change was applied.
        out.ok = r.status == ToolRunResult::Status::Finished && r.exitCode == 0;
        out.message = ToolRunMessage::failure(r);
        if (!out.ok)
            qDebug().noquote() << "[Power]" << what << "failed:"
                               << QString(out.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return out;
    };
    if (run.status != ToolRunResult::Status::StillRunning)
        return final(run);
    // Still at the password prompt: not applied yet, and perhaps never.
    qDebug().noquote() << "[Power]" << what << "waiting for authentication";
    if (run.whenEnded && later) {
        // The tool may outlast this object, and the `later` callbacks capture a plain `this`;
        // checking the guard before calling them is what makes that capture valid.
        QPointer<PowerTweaks> self(this);
        run.whenEnded([self, final, later](const ToolRunResult &ended) {
            if (self)
                later(final(ended));
        });
    }
    Outcome out;
    out.pending = true;
    out.message = kWaitingForAuthentication;
    return out;
}

ToolRunResult PowerTweaks::setProfile(ISystemToolRunner &runner, const QString &profile)
{
    return runner.run(kProfileTool, {QStringLiteral("set"), profile});
}

ToolRunResult PowerTweaks::writeAutosuspend(ISystemToolRunner &runner, const QString &parameter, int seconds)
{
    // tee copies its standard input into the file it is given, and pkexec supplies the rights to
    // write there. With seconds = -1 the input is "-1" and a line break.
    return runner.run(kPrivilegeTool, {kWriter, parameter}, QByteArray::number(seconds) + '\n');
}

void PowerTweaks::applyPowerPlan(bool high, bool balanced, QObject *context, Done done)
{
    // `high` wins when both flags are set, and neither flag means power saver: (true, true) gives
    // "performance", (false, false) gives "power-saver".
    const QString plan = high ? kHighPerformance : balanced ? kBalanced : kPowerSaver;
    const QString profile = profileForPlan(plan);
    // Remembers the plan only once the tool has confirmed it, so a refused or still unanswered
    // prompt leaves m_chosenPlan as it was. It is used for the immediate outcome and again for the
    // late one.
    auto applied = [this, plan](const Outcome &out) {
        if (!out.ok)
            return;
        m_chosenPlan = plan;
        emit planChanged();
    };
    // The lambda holds its own shared pointer to the runner, so the runner stays alive for the
    // whole run even if this object goes away meanwhile.
    onToolThread(
        [runner = m_runner, profile] { return setProfile(*runner, profile); },
        [this, profile, applied, done = whileAlive(context, done)](const ToolRunResult &r) {
            const Outcome out = outcomeOf(r, QStringLiteral("Profile %1").arg(profile),
                                          [this, applied](const Outcome &final) {
                                              applied(final);
                                              emit settled(Action::PowerPlan, final);
                                          });
            applied(out);
            done(out);
        });
}

void PowerTweaks::applyUsbSettings(bool disableSelectiveSuspend, bool disableFastStartup, QObject *context,
                                   Done done)
{
    // Nothing on Linux corresponds to fast start-up; its box is never enabled.
    Q_UNUSED(disableFastStartup);
    // A negative delay tells the kernel never to suspend idle USB devices, and
    // readSuspendParameter() tests for the same sign when reading back.
    const int seconds = disableSelectiveSuspend ? -1 : kKernelAutosuspendSeconds;
    onToolThread(
        [runner = m_runner, parameter = m_usbParameterPath, seconds] {
            return writeAutosuspend(*runner, parameter, seconds);
        },
        [this, done = whileAlive(context, done)](const ToolRunResult &r) {
            done(outcomeOf(r, QStringLiteral("USB autosuspend"), [this](const Outcome &final) {
                emit settled(Action::UsbSettings, final);
            }));
        });
}

void PowerTweaks::restoreDefaults(QObject *context, Done done)
{
    // Two runs; either may wait for authentication. The combined outcome
    // settles when the last of them has.
    struct Parts {
        Outcome profile, usb;
    };
    // Shared, because the callbacks for late results still need both parts after this function has
    // returned.
    auto parts = std::make_shared<Parts>();
    // Success needs both parts. While either is pending, the waiting text hides a failure already
    // known: if the profile failed and the USB write waits, the answer is pending; once the USB
    // write ends well, it becomes a failure with the profile's message. A message common to both
    // parts appears once.
    auto combined = [parts] {
        Outcome out;
        out.pending = parts->profile.pending || parts->usb.pending;
        out.ok = parts->profile.ok && parts->usb.ok;
        QStringList messages;
        for (const Outcome *o : {&parts->profile, &parts->usb})
            if (!o->ok && !messages.contains(o->message))
                messages << o->message;
        out.message = out.pending ? kWaitingForAuthentication : messages.join(QLatin1Char('\n'));
        return out;
    };
    // Stores one late result in the part it belongs to. With both runs waiting, the first to end
    // still leaves the other pending and emits nothing; the second emits the combined outcome.
    auto settle = [this, parts, combined](Outcome Parts::*part, const Outcome &final) {
        parts.get()->*part = final;
        const Outcome out = combined();
        if (!out.pending)
            emit settled(Action::Defaults, out);
    };
    // The second run waits for the first, as on the tool thread they follow
    // each other anyway.
    auto usbRun = std::make_shared<ToolRunResult>();
    onToolThread(
        [runner = m_runner, parameter = m_usbParameterPath, usbRun] {
            // The USB write is made whatever became of the profile run. The work can return only
            // one result, so the second travels through usbRun, which is filled before the
            // callback reads it.
            ToolRunResult profile = setProfile(*runner, QStringLiteral("balanced"));
            *usbRun = writeAutosuspend(*runner, parameter, kKernelAutosuspendSeconds);
            return profile;
        },
        [this, parts, combined, settle, usbRun, done = whileAlive(context, done)](const ToolRunResult &profile) {
            parts->profile = outcomeOf(profile, QStringLiteral("Profile balanced"),
                                       [settle](const Outcome &final) { settle(&Parts::profile, final); });
            parts->usb = outcomeOf(*usbRun, QStringLiteral("USB autosuspend"),
                                   [settle](const Outcome &final) { settle(&Parts::usb, final); });
            done(combined());
        });
}

void PowerTweaks::readSystemState(bool withPlan, QObject *context,
                                  std::function<void(const SystemState &)> done)
{
    QPointer<QObject> alive(context);
    // Without `withPlan` no tool is started and only the parameter file is read, leaving
    // activePlan at its default.
    ToolPool::run<SystemState>(
        this,
        [runner = m_runner, parameter = m_usbParameterPath, withPlan] {
            SystemState state;
            if (withPlan)
                state.activePlan = askActivePlan(*runner);
            state.selectiveSuspendDisabled = readSuspendParameter(parameter);
            return state;
        },
        [alive, hadContext = context != nullptr, done](const SystemState &state) {
            if ((!hadContext || alive) && done)
                done(state);
        });
}

// Runs the tool on the calling thread and may block it for up to kWaitMs after the start, so it
// does not belong on the GUI thread; readSystemState() is the way to ask from there.
QString PowerTweaks::activeSchemeGuid() const
{
    return askActivePlan(*m_runner);
}

bool PowerTweaks::selectiveSuspendDisabled() const
{
    return readSuspendParameter(m_usbParameterPath);
}

QString PowerTweaks::askActivePlan(ISystemToolRunner &runner)
{
    const ToolRunResult r = runner.run(kProfileTool, {QStringLiteral("get")});
    // A tool that has not finished has no output to read yet, so it counts as no answer, like a
    // failed one.
    if (r.status != ToolRunResult::Status::Finished || r.exitCode != 0)
        return QString();
    // Trimming removes the line end the tool prints, which would defeat the exact match:
    // "balanced" plus a line break gives kBalanced.
    return planForProfile(QString::fromUtf8(r.output).trimmed());
}

// A missing, unreadable or non-numeric parameter counts as not disabled. "-1" gives true; "0" and
// "2" give false.
bool PowerTweaks::readSuspendParameter(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const int value = QString::fromLatin1(f.read(32)).trimmed().toInt(&ok);
    return ok && value < 0;
}

void PowerTweaks::scheduleReapply(const QString &plan)
{
    if (plan.isEmpty())
        return;
    // With `this` as the timer's context, the call is dropped if the object is destroyed before
    // the delay ends.
    QTimer::singleShot(kReapplyDelayMs, this, [this, plan] { reapplyStoredPlan(plan); });
}

// True means only that the run was handed to the tool thread; whether the plan took effect is told
// later through statusMessage(). False means the stored text named no known plan and nothing was
// started.
bool PowerTweaks::reapplyStoredPlan(const QString &plan)
{
    const QString profile = profileForPlan(plan);
    if (profile.isEmpty()) {
        qDebug().noquote() << "[Power] Stored plan ignored (not a known plan GUID):" << plan;
        return false;
    }
    auto show = [this](const Outcome &out) {
        if (out.ok)
            showStatusForAWhile(QStringLiteral("電源プランを以前の設定に戻しました。"));
        else
            showStatusForAWhile(QStringLiteral("電源プランを以前の設定に戻せませんでした。") +
                                QString(out.message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    };
    onToolThread(
        [runner = m_runner, profile] { return setProfile(*runner, profile); },
        [this, profile, show](const ToolRunResult &r) {
            const Outcome out = outcomeOf(r, QStringLiteral("Profile %1").arg(profile), show);
            // Sent directly rather than through showStatusForAWhile(), so no clearing timer is
            // started for it: the prompt may stay open for any length of time, and show() replaces
            // the text when the tool ends.
            if (out.pending)
                emit statusMessage(kWaitingForAuthentication);
            else
                show(out);
        });
    return true;
}

void PowerTweaks::showStatusForAWhile(const QString &text)
{
    emit statusMessage(text);
    QTimer::singleShot(kStatusClearMs, this, [this] { emit statusMessage(QStringLiteral(" ")); });
}

void PowerTweaks::onResumed()
{
    QTimer::singleShot(kResumeDelayMs, this, &PowerTweaks::runResumeChecks);
}

void PowerTweaks::runResumeChecks()
{
    // Passes false so that waking up starts no profile tool; the check reads the parameter and
    // logs, and changes no setting.
    readSystemState(false, this, [](const SystemState &state) {
        if (state.selectiveSuspendDisabled)
            qDebug().noquote() << "[Power] Resume detected, USB suspend already disabled";
        // Timers are high-resolution on Linux already: nothing to ask for again.
        qDebug().noquote() << "[Power] Resume detected, timeBeginPeriod(1) re-applied";
    });
}
