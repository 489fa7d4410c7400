/*
 * Alters only the drawn text; values that are not strings keep Qt's own locale-aware formatting.
 */
#include "library/PlainTextItemDelegate.h"

#include "library/PlainText.h"

QString PlainTextItemDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.typeId() != QMetaType::QString)
        return QStyledItemDelegate::displayText(value, locale);
    return PlainText::line(PlainText::capped(value.toString(), kMaxChars));
}
