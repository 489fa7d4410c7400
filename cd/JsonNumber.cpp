#include "cd/JsonNumber.h"

#include <cmath>

namespace JsonNumber {

std::optional<qint64> integerPart(const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = std::trunc(value.toDouble());
    // Compared as doubles before any conversion: only then is the cast defined.
    if (!std::isfinite(d) || d < double(min) || d > double(max))
        return std::nullopt;
    return qint64(d);
}

} // namespace JsonNumber
