#pragma once

#include <QListView>

class AlbumCardDelegate;
class QTimer;

// The album browser's card area: a list view that lays its items out two
// cards to a row, a genre heading on a row of its own, and creates nothing per
// item, so a root of thousands of albums costs a list of strings and the
// painting of the cards in sight. Items are laid out in batches between
// events; rows further down appear as the layout reaches them.
//
// Owned by the album browser page; GUI thread only. The model is the page's
// AlbumListModel (HeadingRole tells headings from cards); the delegate is an
// AlbumCardDelegate owned by the view.
class AlbumGridView : public QListView {
    Q_OBJECT
public:
    explicit AlbumGridView(QWidget *parent = nullptr);

    AlbumCardDelegate *cardDelegate() const { return m_delegate; }

    // First and last row whose cell is at least partly inside the viewport,
    // or {-1, -1} when none is laid out there yet.
    QPair<int, int> visibleRows() const;

    void doItemsLayout() override;

signals:
    // The rows in sight may have changed (scrolling, resizing, a new layout
    // batch); emitted at most once per event-loop pass.
    void visibleRowsChanged();

protected:
    // A change of pictures only repaints the cards in sight that show them;
    // any other change goes to the list view (which lays everything out
    // again, as a size may have changed).
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    void updateRowWidth();
    void onEntered(const QModelIndex &index);
    void announceVisible();

    AlbumCardDelegate *m_delegate = nullptr;
    QTimer *m_visibleTimer = nullptr;
};
