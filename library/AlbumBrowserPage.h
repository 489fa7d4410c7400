#pragma once

#include "library/AlbumScanner.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;

// The album browser: page 1 of the window's page stack ("albumBrowser"). It
// shows every album folder under a music root as a card (picture, name, track
// count), under genre headings when the tree is organised by genre, with a
// search box that filters the cards; a click on a card asks for that album.
//
// Owned by the main window's page stack; GUI thread only. Nothing here blocks
// the window on the file system: the root is scanned on the thread pool
// (AlbumScanner), the cards are then made in short slices between events, and
// each card's picture is decoded and scaled on the global thread pool, a few
// at a time so that other work on the pool is not kept waiting. Results are
// applied here only while the card they belong to still exists. Pictures of
// the current root are kept once made, so reopening the same root shows them
// at once; choosing another root lets them go.
class AlbumBrowserPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kArtSize = 72;

    explicit AlbumBrowserPage(QWidget *parent = nullptr);
    ~AlbumBrowserPage() override;

    // Deletes every child of the page and builds header, search bar, scroll
    // area and footer afresh; work still running for the old page is dropped.
    void buildAlbumBrowserPage();
    // Shows `root` and starts scanning it; returns at once. The footer shows
    // the number of cards as soon as the scan is in; the cards follow.
    void populateAlbums(const QString &root);
    // Shows the cards whose search key contains every blank-separated term of
    // `text` (normalised); headings stay above their shown cards and go when
    // none is shown. Called for every change of the search box.
    void filterAlbums(const QString &text);

    static QString normaliseForSearch(const QString &text)
    {
        return AlbumScanner::normaliseForSearch(text);
    }

    QString root() const { return m_root; }
    // Cards of the current root (0 until the scan is in).
    int cardCount() const { return m_cardTotal; }
    bool isScanning() const { return m_scanning; }
    // Scanning, making cards or loading pictures.
    bool isBusy() const;

signals:
    void closeRequested();
    // A card was pressed; `path` is its album folder.
    void albumActivated(const QString &path);
    // The scan is in and the footer counts `cards`.
    void scanFinished(int cards);
    // Another slice of cards is on the page; `made` counts headings and cards.
    void cardsAdded(int made);
    // Every card of the root exists.
    void cardsBuilt();
    // No picture is queued or being made.
    void picturesFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PictureJob {
        QPointer<QLabel> label;
        QString path;
        int epoch = 0;  // m_picturesEpoch when the job was made
    };

    void dropWork();
    QScrollArea *makeScrollArea();
    void newContent();
    void retireContent();
    void emptyTrashSlice();
    void clearCards();
    void newGrid();
    void onScanned(QList<AlbumEntry> entries);
    void buildSlice();
    QWidget *addAlbumCard(const AlbumEntry &entry);
    QWidget *addGenreHeading(const AlbumEntry &entry);
    // Puts item `index` into the grid at the cursor, or hides it when the
    // filter leaves it out; `again` for an item that was in a grid before.
    void placeItem(int index, bool again = false);
    void addToGrid(QWidget *w, int row, int col, int span, bool again);
    void revealPending();
    void computeVisibility();
    void updateFooter();
    void pumpPictures();
    void onPicture(quint64 id, const QImage &image);

    // Widgets of the current page (rebuilt by buildAlbumBrowserPage).
    QLabel *m_pathLabel = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_grid = nullptr;
    QLabel *m_footer = nullptr;
    QTimer *m_buildTimer = nullptr;
    QTimer *m_trashTimer = nullptr;
    // Widgets of earlier pages waiting to be deleted, a slice at a time.
    QList<QPointer<QWidget>> m_trash;

    // The root's items in display order, their widgets once made (a prefix of
    // m_built items), and which of them the current filter shows.
    QString m_root;
    QList<AlbumEntry> m_entries;
    QList<QWidget *> m_items;
    QList<bool> m_visible;
    int m_built = 0;
    int m_cardTotal = 0;
    int m_shown = 0;
    QStringList m_terms;
    bool m_scanning = false;
    int m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelScan;

    // Grid cursor: next cell and the group of the last placed item.
    int m_row = 0;
    int m_col = 0;
    int m_lastGroup = -1;
    // Placed items not shown yet, and when items were last shown.
    QList<QPointer<QWidget>> m_pendingShow;
    QElapsedTimer m_revealClock;

    // Pictures: waiting jobs, jobs on the pool by id, pictures made for the
    // current root (a null pixmap: the folder has none).
    QList<PictureJob> m_jobs;
    QHash<quint64, PictureJob> m_running;
    quint64 m_nextJobId = 0;
    QHash<QString, QPixmap> m_pictures;
    QString m_picturesRoot;
    int m_picturesEpoch = 0;  // counts the roots whose pictures were let go
};
