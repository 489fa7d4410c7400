#pragma once

#include <QColor>
#include <QStyledItemDelegate>

#include <algorithm>

// Paints the album browser's items: an album card (picture or "♪", the
// folder name, the track count) or a genre heading (the genre's name in upper
// case), in the browser's dark look.
//
// Geometry: two cards side by side per row, a heading as wide as the row.
// Each item's cell includes its share of the gaps (14 at the outer edges, 8
// between columns and between rows), so the view lays cells out edge to edge.
// The view tells the delegate the usable row width (setRowWidth) before every
// layout pass; sizeHint() only reads stored numbers, cheap for thousands of
// rows.
//
// Owned by the album grid view; GUI thread only.
class AlbumCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kArtSize = 72;
    static constexpr int kPadding = 8;        // inside a card, around picture and texts
    static constexpr int kTextGap = 10;       // picture to texts
    static constexpr int kOuterMargin = 14;   // row edges to cards
    static constexpr int kGap = 8;            // between columns and rows
    static constexpr int kHeadingHeight = 24;
    static constexpr int kCardHeight = kArtSize + 2 * kPadding;

    // Colours of the browser's look.
    struct Look {
        QColor card{0x0d, 0x0d, 0x0d};
        QColor cardBorder{0x1a, 0x2a, 0x3a};
        QColor cardHover{0x11, 0x18, 0x20};
        QColor cardHoverBorder{0x2a, 0x4a, 0x6a};
        QColor artBackground{0x08, 0x08, 0x08};
        QColor placeholder{0xdc, 0xdc, 0xdc};
        QColor name{0xc8, 0xc8, 0xc8};
        QColor count{0x50, 0x60, 0x70};
        QColor heading{0x30, 0x40, 0x50};
    };

    explicit AlbumCardDelegate(QObject *parent = nullptr);

    void setRowWidth(int width);
    int rowWidth() const { return m_rowWidth; }
    // Width of one card's cell (half a row, rounded down, one point spare so
    // that two always fit on a row).
    int cellWidth() const { return std::max(1, (m_rowWidth - 1) / 2); }

    // Where a card's frame and its picture are painted inside a cell.
    QRect cardRect(const QRect &cell) const;
    static QRect artRect(const QRect &card);
    // The name a card or a heading shows before it is elided: the folder's
    // or genre's name as plain text on one line (PlainText::line), at most
    // 1000 characters. Folder names come from disks we did not write.
    static QString shownName(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void paintHeading(QPainter *painter, const QStyleOptionViewItem &option,
                      const QModelIndex &index) const;
    void paintCard(QPainter *painter, const QStyleOptionViewItem &option,
                   const QModelIndex &index) const;

    Look m_look;
    int m_rowWidth = 200;
};
