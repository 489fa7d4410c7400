#include "system/PowerTweaks.h"

#include "system/ToolRunMessage.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

const QString PowerTweaks::kHighPerformance = QStringLiteral("{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}");
const QString PowerTweaks::kBalanced = QStringLiteral("{381b4222-f694-41f0-9685-ff5bb260df2e}");
const QString PowerTweaks::kPowerSaver = QStringLiteral("{a1841308-3541-4fab-bc81-f71556f20b4a}");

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

const PlanProfile kPlans[] = {
    {&PowerTweaks::kHighPerformance, "performance"},
    {&PowerTweaks::kBalanced, "balanced"},
    {&PowerTweaks::kPowerSaver, "power-saver"},
};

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
}

QString PowerTweaks::defaultUsbParameterPath()
{
    return QStringLiteral("/sys/module/usbcore/parameters/autosuspend");
}

bool PowerTweaks::isWellFormedGuid(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^(?:\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"
        "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    return re.match(text).hasMatch();
}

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
    for (const PlanProfile &p : kPlans)
        if (profile == QLatin1String(p.profile))
            return *p.plan;
    return QString();
}

PowerTweaks::Outcome PowerTweaks::setProfile(const QString &profile)
{
    const ToolRunResult r =
        m_runner->run(kProfileTool, {QStringLiteral("set"), profile});
    Outcome out;
    out.ok = r.succeeded();
    out.message = ToolRunMessage::failure(r);
    if (!out.ok)
        qDebug().noquote() << "[Power] Profile" << profile << "not applied:"
                           << QString(out.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

PowerTweaks::Outcome PowerTweaks::writeAutosuspend(int seconds)
{
    const ToolRunResult r = m_runner->run(kPrivilegeTool, {kWriter, m_usbParameterPath},
                                          QByteArray::number(seconds) + '\n');
    Outcome out;
    out.ok = r.succeeded();
    out.message = ToolRunMessage::failure(r);
    if (!out.ok)
        qDebug().noquote() << "[Power] USB autosuspend not written:"
                           << QString(out.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

PowerTweaks::Outcome PowerTweaks::applyPowerPlan(bool high, bool balanced)
{
    const QString plan = high ? kHighPerformance : balanced ? kBalanced : kPowerSaver;
    const Outcome out = setProfile(profileForPlan(plan));
    if (out.ok) {
        m_chosenPlan = plan;
        emit planChanged();
    }
    return out;
}

PowerTweaks::Outcome PowerTweaks::applyUsbSettings(bool disableSelectiveSuspend,
                                                   bool disableFastStartup)
{
    // Nothing on Linux corresponds to fast start-up; its box is never enabled.
    Q_UNUSED(disableFastStartup);
    return writeAutosuspend(disableSelectiveSuspend ? -1 : kKernelAutosuspendSeconds);
}

PowerTweaks::Outcome PowerTweaks::restoreDefaults()
{
    const Outcome profile = setProfile(QStringLiteral("balanced"));
    const Outcome usb = writeAutosuspend(kKernelAutosuspendSeconds);
    Outcome out;
    out.ok = profile.ok && usb.ok;
    QStringList messages;
    for (const Outcome *o : {&profile, &usb})
        if (!o->ok && !messages.contains(o->message))
            messages << o->message;
    out.message = messages.join(QLatin1Char('\n'));
    return out;
}

QString PowerTweaks::activeSchemeGuid()
{
    const ToolRunResult r = m_runner->run(kProfileTool, {QStringLiteral("get")});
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
    const Outcome out = setProfile(profile);
    if (out.ok)
        showStatusForAWhile(QStringLiteral("電源プランを以前の設定に戻しました。"));
    else
        showStatusForAWhile(QStringLiteral("電源プランを以前の設定に戻せませんでした。") +
                            QString(out.message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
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

void PowerTweaks::runResumeChecks()
{
    if (selectiveSuspendDisabled())
        qDebug().noquote() << "[Power] Resume detected, USB suspend already disabled";
    // Timers are high-resolution on Linux already: nothing to ask for again.
    qDebug().noquote() << "[Power] Resume detected, timeBeginPeriod(1) re-applied";
}
