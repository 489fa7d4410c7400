// How long the power actions take when the tools answer at once: one runner
// call against a stub tool (made on the tool thread in the program), and
// building the settings dialog, which holds the GUI thread (the active
// profile, asked when no plan was chosen, is read on the tool thread and is
// not waited for). Wall time, best and median of several runs; the stubs
// live in a temporary folder put first on PATH.
#include "system/ISoundSwitches.h"
#include "system/PowerTweaks.h"
#include "system/ProcessToolRunner.h"
#include "system/SettingsDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

class NoSwitches : public ISoundSwitches {
public:
    bool chainEnabled() const override { return true; }
    QString effect() const override { return QString(); }
    bool dspOff() const override { return false; }
    void setChainFromDialog(bool) override {}
    void setEffectFromDialog(const QString &, bool) override {}
    void setDspOffFromDialog(bool, bool) override {}
};

void report(const char *what, int runs, const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s best %7.2f ms  median %7.2f ms  (%d runs)\n", what, ms.front(), ms[ms.size() / 2],
                runs);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QFile stub(dir.filePath(QStringLiteral("powerprofilesctl")));
    if (!stub.open(QIODevice::WriteOnly))
        return 1;
    stub.write("#!/bin/sh\necho balanced\n");
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + qgetenv("PATH"));

    ProcessToolRunner runner;
    report("runner: powerprofilesctl get (stub)", 30, [&] {
        runner.run(QStringLiteral("powerprofilesctl"), {QStringLiteral("get")});
    });
    report("runner: missing tool", 30, [&] { runner.run(QStringLiteral("ondeva-no-such-tool"), {}); });

    PowerTweaks power(std::make_shared<ProcessToolRunner>());
    NoSwitches sound;
    report("settings dialog, plan chosen (no tool run)", 20, [&] {
        power.setChosenPlan(PowerTweaks::kBalanced);
        SettingsDialog d(nullptr, &power, &sound);
    });
    report("settings dialog, no plan (asks the profile)", 20, [&] {
        power.setChosenPlan(QString());
        SettingsDialog d(nullptr, &power, &sound);
    });
    return 0;
}
