#pragma once

#include "system/ISystemToolRunner.h"

#include <QString>

// The listener's explanation of a system-tool run that did not succeed.
namespace ToolRunMessage {

// One or two sentences saying what went wrong (a missing tool names the package
// that brings it); empty when the run succeeded.
QString failure(const ToolRunResult &result);

} // namespace ToolRunMessage
