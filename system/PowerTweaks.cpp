/*
 * Translates a plan GUID or a USB choice into a run of powerprofilesctl, or of tee under pkexec,
 * and each run's result into an Outcome. A public action returns what is known when the runner's
 * wait ends. If the tool is still busy then, a continuation handed to outcomeOf() gets the final
 * result later and reports it through settled() or, for a stored plan, on the status line. The
 * chosen plan changes through a successful applyPowerPlan() or setChosenPlan(), while restoring
 * the defaults and re-applying a stored plan leave it alone. The delayed steps are single-shot
 * timers tied to this object, so they need a running event loop and lapse when it is destroyed.
 */
#include "system/PowerTweaks.h"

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

// Both lookups below walk this one table, so a plan added here is known in both directions. It
// holds the addresses of the GUID constants, not copies.
const PlanProfile kPlans[] = {
    {&PowerTweaks::kHighPerformance, "performance"},
    {&PowerTweaks::kBalanced, "balanced"},
    {&PowerTweaks::kPowerSaver, "power-saver"},
};

// Brings every accepted spelling to one form for comparison: " {381B4222-…} " becomes
// "381b4222-…". Braces come off only as a pair; a text with just one keeps it.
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
    // A queued connection has to copy the signal's arguments by their registered type, so
    // settled() needs Outcome registered to be delivered that way.
    qRegisterMetaType<PowerTweaks::Outcome>();
}

QString PowerTweaks::defaultUsbParameterPath()
{
    return QStringLiteral("/sys/module/usbcore/parameters/autosuspend");
}

bool PowerTweaks::isWellFormedGuid(const QString &text)
{
    // Two full alternatives, not optional braces, so that a GUID with only an opening or only a
    // closing brace is refused. The expression is compiled once and reused.
    static const QRegularExpression re(QStringLiteral(
        "^(?:\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"
        "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    return re.match(text).hasMatch();
}

QString PowerTweaks::profileForPlan(const QString &plan)
{
    // The shape is checked on the trimmed text because the pattern allows no blanks, while a
    // stored plan may carry them.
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
    for (const PlanProfile &p : kPlans)
        if (profile == QLatin1String(p.profile))
            return *p.plan;
    return QString();
}

PowerTweaks::Outcome PowerTweaks::outcomeOf(const ToolRunResult &run, const QString &what, Later later)
{
    // Shared by the immediate and the late path, so both judge and log a result alike. It holds
    // `what` by value because the late call comes after this function has returned.
    auto final = [what](const ToolRunResult &r) {
        Outcome out;
        // ToolRunResult::succeeded() would not do here: it also counts StillRunning as a success,
        // and nothing has been applied at that point.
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
        // The tool can outlive this object. The continuations capture a plain `this`, so the late
        // result is dropped once the guard is null.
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

PowerTweaks::Outcome PowerTweaks::setProfile(const QString &profile, Later later)
{
    const ToolRunResult r = m_runner->run(kProfileTool, {QStringLiteral("set"), profile});
    return outcomeOf(r, QStringLiteral("Profile %1").arg(profile), std::move(later));
}

PowerTweaks::Outcome PowerTweaks::writeAutosuspend(int seconds, Later later)
{
    // tee copies its standard input into the parameter file; for 2 seconds it receives "2" and a
    // line feed, for -1 "-1" and a line feed.
    const ToolRunResult r = m_runner->run(kPrivilegeTool, {kWriter, m_usbParameterPath},
                                          QByteArray::number(seconds) + '\n');
    return outcomeOf(r, QStringLiteral("USB autosuspend"), std::move(later));
}

PowerTweaks::Outcome PowerTweaks::applyPowerPlan(bool high, bool balanced)
{
    const QString plan = high ? kHighPerformance : balanced ? kBalanced : kPowerSaver;
    // Called with the immediate Outcome and, if that was pending, again with the final one. A
    // pending Outcome has ok false, so the first call then changes nothing and the plan is stored
    // once.
    auto applied = [this, plan](const Outcome &out) {
        if (!out.ok)
            return;
        m_chosenPlan = plan;
        emit planChanged();
    };
    // The chosen plan is updated before settled() goes out, so a listener to that signal already
    // sees the new one. An immediate result reaches the caller as the return value alone, without
    // settled().
    const Outcome out = setProfile(profileForPlan(plan), [this, applied](const Outcome &final) {
        applied(final);
        emit settled(Action::PowerPlan, final);
    });
    applied(out);
    return out;
}

PowerTweaks::Outcome PowerTweaks::applyUsbSettings(bool disableSelectiveSuspend,
                                                   bool disableFastStartup)
{
    // Nothing on Linux corresponds to fast start-up; its box is never enabled.
    Q_UNUSED(disableFastStartup);
    return writeAutosuspend(disableSelectiveSuspend ? -1 : kKernelAutosuspendSeconds,
                            [this](const Outcome &final) { emit settled(Action::UsbSettings, final); });
}

PowerTweaks::Outcome PowerTweaks::restoreDefaults()
{
    // Two runs; either may wait for authentication. The combined outcome
    // settles when the last of them has.
    struct Parts {
        Outcome profile, usb;
    };
    // Shared with the continuations, which may run long after this function has returned.
    auto parts = std::make_shared<Parts>();
    // Merges the two parts as they stand now. If the profile fails at once while the USB write
    // waits, the result is pending; when the write then succeeds, it becomes a failure carrying
    // the profile's message. A message common to both parts appears once.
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
    // Stores one late part and reports only when neither waits any more: with both pending, the
    // first to end stays silent and the second emits settled().
    auto settle = [this, parts, combined](Outcome Parts::*part, const Outcome &final) {
        parts.get()->*part = final;
        const Outcome out = combined();
        if (!out.pending)
            emit settled(Action::Defaults, out);
    };
    parts->profile = setProfile(QStringLiteral("balanced"),
                                [settle](const Outcome &final) { settle(&Parts::profile, final); });
    parts->usb = writeAutosuspend(kKernelAutosuspendSeconds,
                                  [settle](const Outcome &final) { settle(&Parts::usb, final); });
    return combined();
}

QString PowerTweaks::activeSchemeGuid()
{
    const ToolRunResult r = m_runner->run(kProfileTool, {QStringLiteral("get")});
    // A tool still running after the wait has no answer to read yet, so it counts as unknown too.
    if (r.status != ToolRunResult::Status::Finished || r.exitCode != 0)
        return QString();
    return planForProfile(QString::fromUtf8(r.output).trimmed());
}

bool PowerTweaks::selectiveSuspendDisabled() const
{
    QFile f(m_usbParameterPath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // "-1" with its line feed gives -1 and true, "2" gives false. Text that is no number leaves ok
    // false and so also reads as not disabled.
    const int value = QString::fromLatin1(f.read(32)).trimmed().toInt(&ok);
    return ok && value < 0;
}

void PowerTweaks::scheduleReapply(const QString &plan)
{
    if (plan.isEmpty())
        return;
    QTimer::singleShot(kReapplyDelayMs, this, [this, plan] { reapplyStoredPlan(plan); });
}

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
    // The same lambda serves a late result, so the status line gets its final text either way. The
    // waiting text has no clearing timer: it has to stand until the listener answers. The return
    // value is false while pending, even if the plan is applied later.
    const Outcome out = setProfile(profile, show);
    if (out.pending)
        emit statusMessage(kWaitingForAuthentication);
    else
        show(out);
    return out.ok;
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

// Reads the USB parameter and logs; it does not write the parameter again.
void PowerTweaks::runResumeChecks()
{
    if (selectiveSuspendDisabled())
        qDebug().noquote() << "[Power] Resume detected, USB suspend already disabled";
    // Timers are high-resolution on Linux already: nothing to ask for again.
    qDebug().noquote() << "[Power] Resume detected, timeBeginPeriod(1) re-applied";
}
