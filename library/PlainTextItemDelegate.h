#pragma once

#include <QStyledItemDelegate>

// The item delegate of the lists that show names from outside (the playlist,
// the favourites' folders): each item's text is drawn as PlainText::line()
// reads, cut at kMaxChars, so a line feed in a file name or a CD track title
// stays on its one row. The items keep their text as it is for everything
// else that reads it. Owned by its view; GUI thread only.
class PlainTextItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 1000;

    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
