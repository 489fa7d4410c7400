/*
 * Turns model rows into painted cards and headings, using one stored row width for both measuring
 * and painting. sizeHint gives the view cells that include the gaps, and cardRect later takes the
 * same gaps off again, so the two must change together. paint picks the heading or the card path
 * by the row's heading role, and both get their text through shownName.
 */
#include "library/AlbumCardDelegate.h"

#include "library/AlbumListModel.h"
#include "library/PlainText.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>

AlbumCardDelegate::AlbumCardDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// 2 is the smallest width at which two cells, each at least 1 wide, still fit side by side.
void AlbumCardDelegate::setRowWidth(int width)
{
    m_rowWidth = std::max(2, width);
}

QRect AlbumCardDelegate::cardRect(const QRect &cell) const
{
    // The left column's cell starts at the row's edge, the right column's in
    // the middle; each takes its outer margin and half the column gap.
    const bool left = cell.left() < cellWidth();
    // Example: a row of 600 gives cells of 299. The left card starts at 14 and is 299 - 14 - 4 =
    // 281 wide, ending before 295; the right cell starts at 299 and its card at 303, which leaves
    // the gap of 8.
    const int l = left ? kOuterMargin : kGap / 2;
    const int r = left ? kGap / 2 : kOuterMargin;
    return QRect(cell.left() + l, cell.top() + kGap / 2, std::max(1, cell.width() - l - r),
                 kCardHeight);
}

QRect AlbumCardDelegate::artRect(const QRect &card)
{
    return QRect(card.left() + kPadding, card.top() + kPadding, kArtSize, kArtSize);
}

// The length is capped first, so that the clean-up and the later eliding work on a bounded text
// however long the name is.
QString AlbumCardDelegate::shownName(const QModelIndex &index)
{
    return PlainText::line(PlainText::capped(index.data(Qt::DisplayRole).toString(), 1000));
}

// For a row width of 600 a card's cell is 299 × 96 and a heading's 600 × 32. A heading fills its
// row, so the card after it starts again in the left column.
QSize AlbumCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (index.data(AlbumListModel::HeadingRole).toBool())
        return QSize(m_rowWidth, kHeadingHeight + kGap);
    return QSize(cellWidth(), kCardHeight + kGap);
}

void AlbumCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    // The view paints many items with one painter; fonts, pens and hints set for one must not leak
    // into the next.
    painter->save();
    if (index.data(AlbumListModel::HeadingRole).toBool())
        paintHeading(painter, option, index);
    else
        paintCard(painter, option, index);
    painter->restore();
}

void AlbumCardDelegate::paintHeading(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QFont font = option.font;
    font.setPixelSize(9);
    painter->setFont(font);
    painter->setPen(m_look.heading);
    const QRect text(option.rect.left() + kOuterMargin, option.rect.top() + kGap / 2,
                     option.rect.width() - 2 * kOuterMargin, kHeadingHeight);
    // Measured with the very font set on the painter; other metrics would cut the name too early
    // or too late.
    const QString name = QFontMetrics(font).elidedText(shownName(index), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
}

void AlbumCardDelegate::paintCard(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const bool hover = option.state & QStyle::State_MouseOver;
    const QRect card = cardRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(hover ? m_look.cardHoverBorder : m_look.cardBorder, 1));
    painter->setBrush(hover ? m_look.cardHover : m_look.card);
    // A pen 1 wide is centred on the path, so the half-point inset puts the border on whole pixels
    // and inside the card instead of blurring it across its edge.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    const QRect art = artRect(card);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_look.artBackground);
    painter->drawRoundedRect(art, 4, 4);
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
    if (!picture.isNull()) {
        // Made at this size on the pool: a plain copy, no scaling here.
        painter->drawImage(art, picture);
    } else {
        // A null picture is an ordinary state, so the note stands in its place and the texts do
        // not shift when a picture arrives.
        painter->setPen(m_look.placeholder);
        QFont font = option.font;
        font.setPixelSize(11);
        painter->setFont(font);
        painter->drawText(art, Qt::AlignCenter, QStringLiteral("♪"));
    }

    // QRect::right() is the last column inside, hence the + 1 here and below. With a card from 14
    // to 294 the picture ends at 93, the text starts at 104 and is 183 wide, ending at 286 with
    // the padding of 8 after it.
    const int textLeft = art.right() + 1 + kTextGap;
    const int textWidth = std::max(1, card.right() - kPadding - textLeft + 1);
    QFont nameFont = option.font;
    nameFont.setPixelSize(11);
    nameFont.setBold(true);
    QFont countFont = option.font;
    countFont.setPixelSize(9);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics countMetrics(countFont);
    const int nameHeight = nameMetrics.height();
    const int countHeight = countMetrics.height();
    constexpr int kLineGap = 2;
    // Name, line gap and count are centred as one block: heights of 16 and 13 give (88 - 16 - 2 -
    // 13) / 2 = 28 above the name.
    const int top = card.top() + (card.height() - nameHeight - kLineGap - countHeight) / 2;

    painter->setFont(nameFont);
    painter->setPen(m_look.name);
    painter->drawText(QRect(textLeft, top, textWidth, nameHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      nameMetrics.elidedText(shownName(index), Qt::ElideRight, textWidth));
    painter->setFont(countFont);
    painter->setPen(m_look.count);
    painter->drawText(QRect(textLeft, top + nameHeight + kLineGap, textWidth, countHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(AlbumListModel::CountTextRole).toString());
}
