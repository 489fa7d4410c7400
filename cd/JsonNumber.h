#pragma once

#include <QJsonValue>
#include <optional>

// Numbers from web replies become integers only when they fit: JSON numbers
// are doubles, and converting 1e300, -1 where a count is meant, or NaN to an
// int is undefined behaviour or a nonsense value. A pure function, any thread.
namespace JsonNumber {

// The integer part of `value` when it is a JSON number (not a string, even
// one that spells a number) that is finite and whose integer part lies in
// [min, max]; nothing otherwise.
std::optional<qint64> integerPart(const QJsonValue &value, qint64 min, qint64 max);

} // namespace JsonNumber
