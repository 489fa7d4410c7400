#pragma once

#include "system/ISystemToolRunner.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The listener's power tweaks for playback: the power plan (through
// power-profiles-daemon, the plans kept in their Windows GUID form so the
// settings file reads the same on every platform), USB selective suspend
// (the usbcore autosuspend parameter, written through pkexec), the plan's
// re-application at start-up and the checks after the system resumes. Fast
// start-up has no Linux counterpart and is never changed here.
//
// Owned by the main window; called on the GUI thread. Every tool goes through
// the runner on the tool thread (ToolPool): nothing here blocks the GUI
// thread, and each action answers later, on the GUI thread, through the
// `done` it was given (dropped when its `context` is gone by then). Failures
// come back as an Outcome with the listener's explanation; nothing is shown
// here (the settings dialog shows the boxes, the window the status line). A
// tool still running when the runner's wait ends (pkexec asking for a
// password) is neither a success nor a failure: the Outcome is pending, and
// settled() brings the final one when the tool ends.
class PowerTweaks : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        bool ok = false;
        bool pending = false;  // a tool waits for authentication; see settled()
        QString message;  // why it failed, or that it waits, for the listener; empty on success
    };
    enum class Action { PowerPlan, UsbSettings, Defaults };
    Q_ENUM(Action)
    using Done = std::function<void(const Outcome &)>;
    // What the system runs now, as the settings dialog shows it.
    struct SystemState {
        QString activePlan;  // activeSchemeGuid(); empty when not asked or not known
        bool selectiveSuspendDisabled = false;
    };
    // The listener's text for a pending Outcome.
    static const QString kWaitingForAuthentication;

    static const QString kHighPerformance;  // "{8c5e7fda-…}"
    static const QString kBalanced;         // "{381b4222-…}"
    static const QString kPowerSaver;       // "{a1841308-…}"
    static constexpr int kReapplyDelayMs = 1500;
    static constexpr int kResumeDelayMs = 3000;
    static constexpr int kStatusClearMs = 5000;

    explicit PowerTweaks(std::shared_ptr<ISystemToolRunner> runner, QObject *parent = nullptr);

    // The GUID of the plan last applied from the dialog (empty: none), as the
    // settings file stores it.
    QString chosenPlan() const { return m_chosenPlan; }
    void setChosenPlan(const QString &plan) { m_chosenPlan = plan.trimmed(); }

    // "電源プランを変更": high performance when `high`, else balanced when
    // `balanced`, else power saver. On success the plan becomes the chosen one
    // and planChanged() is emitted (for a pending outcome: when it settles
    // as a success); on failure the chosen plan stays.
    void applyPowerPlan(bool high, bool balanced, QObject *context, Done done);
    // "USB設定を適用": selective suspend off (autosuspend -1) when
    // `disableSelectiveSuspend`, else back to the kernel's 2 s. The fast
    // start-up choice has nothing to act on here.
    void applyUsbSettings(bool disableSelectiveSuspend, bool disableFastStartup, QObject *context,
                          Done done);
    // "すべてをデフォルトに戻す": the balanced profile and autosuspend 2 s. The
    // chosen plan stays as it is.
    void restoreDefaults(QObject *context, Done done);
    // Reads the USB parameter, and asks for the active profile when
    // `withPlan`, on the tool thread; `done` gets them on the GUI thread.
    void readSystemState(bool withPlan, QObject *context,
                         std::function<void(const SystemState &)> done);

    // The system's active profile as a braced plan GUID; empty when it cannot
    // be asked (no daemon) or is not one of the three. Blocks for up to the
    // runner's wait: the tool thread's side of readSystemState.
    QString activeSchemeGuid() const;
    // True when USB autosuspend is off (a negative parameter); false when the
    // parameter cannot be read. Reads a file: any thread, but the GUI thread
    // asks through readSystemState.
    bool selectiveSuspendDisabled() const;
    // Fast start-up exists only on Windows.
    static bool fastStartupAvailable() { return false; }

    // Start-up: `plan` (when not empty) goes to reapplyStoredPlan 1.5 s later.
    void scheduleReapply(const QString &plan);
    // Makes a stored plan active again. Only a well-formed GUID naming one of
    // the three plans is used: true when it is and the tool was started. The
    // outcome is reported on the status line when the tool has answered.
    bool reapplyStoredPlan(const QString &plan);

    // The system came back from sleep: the checks run 3 s later.
    void onResumed();
    // The checks themselves (logged when the parameter has been read).
    void runResumeChecks();

    // 32 hexadecimal digits grouped 8-4-4-4-12, with or without braces.
    static bool isWellFormedGuid(const QString &text);
    // "performance", "balanced" or "power-saver" for a plan GUID (braces and
    // case do not matter); empty for any other text.
    static QString profileForPlan(const QString &plan);
    // The braced plan GUID for a profile name; empty for an unknown name.
    static QString planForProfile(const QString &profile);

    // Where the autosuspend parameter lives (tests point it at a file).
    static QString defaultUsbParameterPath();
    void setUsbParameterPath(const QString &path) { m_usbParameterPath = path; }
    QString usbParameterPath() const { return m_usbParameterPath; }

signals:
    // A plan was applied from the dialog: the settings should be saved.
    void planChanged();
    // An action whose outcome was pending has its final one.
    void settled(PowerTweaks::Action action, const PowerTweaks::Outcome &outcome);
    // A text for the window's status line (" " clears it).
    void statusMessage(const QString &text);

private:
    // The outcome of one tool run; a pending one calls `later` when it ends.
    // GUI thread.
    Outcome outcomeOf(const ToolRunResult &run, const QString &what, Done later);
    // The runs themselves, on the tool thread (the runner is shared, `this`
    // is not touched there).
    static ToolRunResult setProfile(ISystemToolRunner &runner, const QString &profile);
    static ToolRunResult writeAutosuspend(ISystemToolRunner &runner, const QString &parameter, int seconds);
    static QString askActivePlan(ISystemToolRunner &runner);
    static bool readSuspendParameter(const QString &path);
    // Runs `work` on the tool thread and hands its result to `done` on the
    // GUI thread while this object lives.
    void onToolThread(std::function<ToolRunResult()> work, std::function<void(const ToolRunResult &)> done);
    // `done`, called only while `context` lives.
    static Done whileAlive(QObject *context, Done done);
    void showStatusForAWhile(const QString &text);

    std::shared_ptr<ISystemToolRunner> m_runner;
    QString m_chosenPlan;
    QString m_usbParameterPath;
};

Q_DECLARE_METATYPE(PowerTweaks::Outcome)
