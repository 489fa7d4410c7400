#pragma once

#include "system/ISystemToolRunner.h"

// Runs system tools as child processes looked up on PATH (QProcess). A tool
// still running after the wait is left to finish on its own; its process
// object stays alive until then and logs how it ended.
class ProcessToolRunner : public ISystemToolRunner {
public:
    ProcessToolRunner() = default;
    ProcessToolRunner(const ProcessToolRunner &) = delete;
    ProcessToolRunner &operator=(const ProcessToolRunner &) = delete;

    ToolRunResult run(const QString &program, const QStringList &args,
                      const QByteArray &input = QByteArray(), int waitMs = kWaitMs) override;
    ToolRunResult startDetached(const QString &program, const QStringList &args) override;
};
