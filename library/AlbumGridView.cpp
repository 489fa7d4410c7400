#include "library/AlbumGridView.h"

#include "library/AlbumCardDelegate.h"
#include "library/AlbumListModel.h"

#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

AlbumGridView::AlbumGridView(QWidget *parent) : QListView(parent)
{
    // First: setting the modes below may already lay items out.
    m_delegate = new AlbumCardDelegate(this);
    setItemDelegate(m_delegate);
    m_visibleTimer = new QTimer(this);
    m_visibleTimer->setSingleShot(true);
    m_visibleTimer->setInterval(0);
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(250);
    setUniformItemSizes(false);  // headings span the row
    setSpacing(0);               // the cells carry their own gaps
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover, true);

    connect(this, &QAbstractItemView::entered, this, &AlbumGridView::onEntered);
    connect(this, &QAbstractItemView::viewportEntered, this, [this] { viewport()->unsetCursor(); });

    connect(m_visibleTimer, &QTimer::timeout, this, &AlbumGridView::visibleRowsChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &AlbumGridView::announceVisible);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &AlbumGridView::announceVisible);
}

void AlbumGridView::updateRowWidth()
{
    // The same width the list view lays out in: the largest viewport, less
    // the vertical scroll bar whether or not it is shown yet, so that the
    // bar's coming does not change the cells (and lay everything out again).
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    m_delegate->setRowWidth(maximumViewportSize().width() - bar);
}

void AlbumGridView::doItemsLayout()
{
    updateRowWidth();
    QListView::doItemsLayout();
    announceVisible();
}

void AlbumGridView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                const QList<int> &roles)
{
    if (roles.size() != 1 || roles.first() != Qt::DecorationRole || !topLeft.isValid()
        || !bottomRight.isValid()) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Pictures have the size of their place: nothing moves, nothing is laid
    // out again (which would also pull a scrolled view back while a new
    // layout runs in batches).
    const QRect sight = viewport()->rect();
    QRegion dirty;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QRect r = visualRect(model()->index(row, 0));
        if (r.intersects(sight))
            dirty += r;
    }
    if (!dirty.isEmpty())
        viewport()->update(dirty);
}

void AlbumGridView::resizeEvent(QResizeEvent *event)
{
    updateRowWidth();
    QListView::resizeEvent(event);
    announceVisible();
}

void AlbumGridView::updateGeometries()
{
    QListView::updateGeometries();
    verticalScrollBar()->setSingleStep((AlbumCardDelegate::kCardHeight + AlbumCardDelegate::kGap) / 3);
}

void AlbumGridView::onEntered(const QModelIndex &index)
{
    if (index.isValid() && !index.data(AlbumListModel::HeadingRole).toBool())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void AlbumGridView::announceVisible()
{
    if (!m_visibleTimer->isActive())
        m_visibleTimer->start();
}

QPair<int, int> AlbumGridView::visibleRows() const
{
    const QAbstractItemModel *m = model();
    const int rows = m ? m->rowCount() : 0;
    if (rows == 0)
        return {-1, -1};
    const int height = viewport()->height();
    // Rows are laid out in order, top to bottom; a row not laid out yet has
    // an empty rectangle and counts as below the viewport.
    const auto below = [&](int row) {
        const QRect r = visualRect(m->index(row, 0));
        return r.isEmpty() || r.bottom() >= 0;
    };
    int lo = 0, hi = rows;  // first row that is not above the viewport
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (below(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo >= rows)
        return {-1, -1};
    const QRect first = visualRect(m->index(lo, 0));
    if (first.isEmpty() || first.top() >= height)
        return {-1, -1};
    int last = lo;
    while (last + 1 < rows) {
        const QRect r = visualRect(m->index(last + 1, 0));
        if (r.isEmpty() || r.top() >= height)
            break;
        ++last;
    }
    return {lo, last};
}
