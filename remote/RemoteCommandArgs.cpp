/*
 * Looks members up in a command's JSON object with typed defaults, and range-checks numbers before
 * casting them.
 */
#include "remote/RemoteCommandArgs.h"

#include <QJsonValue>

#include <climits>
#include <cmath>

double RemoteCommandArgs::value(const QJsonObject &object)
{
    return object.value(QStringLiteral("value")).toDouble(0.0);
}

QString RemoteCommandArgs::path(const QJsonObject &object)
{
    return object.value(QStringLiteral("path")).toString();
}

QString RemoteCommandArgs::mode(const QJsonObject &object)
{
    return object.value(QStringLiteral("mode")).toString();
}

int RemoteCommandArgs::trackIndex(double value)
{
    if (!std::isfinite(value))
        return -1;
    // Truncating before the sign test lets -0.5 through as track 0, while -1 is ignored.
    const double t = std::trunc(value);
    if (t < 0)
        return -1;
    if (t >= double(INT_MAX))
        return INT_MAX;
    return int(t);
}

int RemoteCommandArgs::volume(double value)
{
    if (!std::isfinite(value))
        return -1;
    // Rounds halves up: 49.5 gives 50, 0.4 gives 0, and -3 becomes -2 and so 0.
    const double v = std::trunc(value + 0.5);
    if (v < 1)
        return 0;
    if (v <= 100)
        return int(v);
    return 100;
}

bool RemoteCommandArgs::isSeekTarget(double value)
{
    return std::isfinite(value) && value >= 0;
}
