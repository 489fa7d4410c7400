#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <memory>

#include "library/AlbumScanner.h"

class AlbumGridView;
class AlbumListModel;
class AlbumPictureLoader;
class QLabel;
class QLineEdit;
class QTimer;

// The album browser: page 1 of the window's page stack ("albumBrowser"). It
// shows every album folder under a music root as a card (picture, name, track
// count), under genre headings when the tree is organised by genre, with a
// search box that filters the cards; a press on a card asks for that album.
//
// Owned by the main window's page stack; GUI thread only. Nothing here blocks
// the window on the file system or on pictures: the root is scanned on the
// thread pool (AlbumScanner); its items then go into one list model
// (AlbumListModel) shown by one view (AlbumGridView) that paints only the
// cards in sight, so a root of thousands of albums costs no widget per card.
// Pictures are made on the thread pool for the cards in and near the
// viewport, those in sight first, and repainted in batches
// (AlbumPictureLoader). They stay in a bounded cache while the same root is
// shown or opened again, so each is scaled once; opening another root lets
// them go. Work still running for an earlier root is dropped when it comes
// back.
class AlbumBrowserPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kArtSize = 72;
    // Items (cards and headings) beyond those in sight, below and above,
    // whose pictures are made ahead of scrolling: at least this many, or
    // twice the number in sight, about a viewport each way.
    static constexpr int kPictureAheadRows = 24;

    explicit AlbumBrowserPage(QWidget *parent = nullptr);
    ~AlbumBrowserPage() override;

    // Deletes every child widget of the page and builds header, search bar,
    // card view and footer afresh; work still running for the old page is
    // dropped.
    void buildAlbumBrowserPage();
    // Shows `root` and starts scanning it; returns at once. The footer shows
    // the number of cards as soon as the scan is in, and the cards with it.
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
    int cardCount() const;
    bool isScanning() const { return m_scanning; }
    // Scanning, or pictures for the cards in and near sight still coming.
    bool isBusy() const;

    // The card view and its model (for the window's tests and benchmarks).
    AlbumGridView *view() const { return m_view; }
    AlbumListModel *model() const { return m_model; }
    AlbumPictureLoader *pictureLoader() const { return m_loader; }

signals:
    void closeRequested();
    // A card was pressed; `path` is its album folder.
    void albumActivated(const QString &path);
    // The scan is in and the footer counts `cards`.
    void scanFinished(int cards);
    // The view holds the root's items: `made` counts headings and cards.
    void cardsAdded(int made);
    // Every card of the root is in the view.
    void cardsBuilt();
    // No picture is queued or being made for the cards in and near sight.
    void picturesFinished();

private:
    void dropWork();
    void onScanned(QList<AlbumEntry> entries);
    void updateFooter();
    void scheduleWanted();
    void updateWanted();
    void onPressed(const QModelIndex &index);

    // Widgets of the current page (rebuilt by buildAlbumBrowserPage).
    QLabel *m_pathLabel = nullptr;
    QLineEdit *m_searchBox = nullptr;
    AlbumGridView *m_view = nullptr;
    QLabel *m_footer = nullptr;

    // Kept for the page's life: the items and the pictures.
    AlbumListModel *m_model = nullptr;
    AlbumPictureLoader *m_loader = nullptr;
    QTimer *m_wantedTimer = nullptr;

    QString m_root;
    QString m_picturesRoot;  // the root whose pictures the cache holds
    bool m_scanning = false;
    int m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelScan;
};
