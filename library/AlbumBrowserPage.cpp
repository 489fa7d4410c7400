/*
 * Runs a music root through three stages: a scan on the thread pool, a list model fed with its
 * result, and requests for the pictures of the rows near the viewport. populateAlbums starts the
 * chain, onScanned carries it on in the GUI thread, and updateWanted ends it. A generation number
 * ties the stages together: dropWork raises it, and a scan that finishes under an older number is
 * discarded. Scrolling, filtering and a finished scan all go through scheduleWanted, so the
 * picture list is worked out in one place.
 */
#include "library/AlbumBrowserPage.h"

#include "library/AlbumCardDelegate.h"
#include "library/AlbumGridView.h"
#include "library/AlbumListModel.h"
#include "library/AlbumPictureLoader.h"
#include "library/ElidedLabel.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Drawing into a rectangle of another size would make the painter rescale each picture in the GUI
// thread at every repaint.
static_assert(AlbumBrowserPage::kArtSize == AlbumCardDelegate::kArtSize,
              "pictures are made at the size the cards paint them");

const QString kFooterAll = QStringLiteral("アルバム — クリックで読み込んで再生");

} // namespace

// Creates just the parts that outlive a rebuild. The widget pointers stay null until
// buildAlbumBrowserPage runs, which is why several methods test m_view or m_footer first.
AlbumBrowserPage::AlbumBrowserPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("albumBrowser"));
    // The style sheet paints the page background only with this on a subclass.
    setAttribute(Qt::WA_StyledBackground, true);

    m_model = new AlbumListModel(this);
    m_loader = new AlbumPictureLoader(this);
    m_model->setPictureLookup([loader = m_loader](const QString &path) {
        return loader->picture(path);
    });
    connect(m_loader, &AlbumPictureLoader::picturesReady, m_model,
            &AlbumListModel::picturesChanged);
    // The loader may fall idle while a new request is still waiting on the timer. isBusy is then
    // true and updateWanted reports the end instead.
    connect(m_loader, &AlbumPictureLoader::idle, this, [this] {
        if (!isBusy())
            emit picturesFinished();
    });

    // With an interval of 0 the timer fires once control is back in the event loop, so a burst of
    // scroll and filter changes leads to one updateWanted.
    m_wantedTimer = new QTimer(this);
    m_wantedTimer->setSingleShot(true);
    m_wantedTimer->setInterval(0);
    connect(m_wantedTimer, &QTimer::timeout, this, &AlbumBrowserPage::updateWanted);
}

AlbumBrowserPage::~AlbumBrowserPage()
{
    // A scan still running stops early; its result has nowhere to go.
    dropWork();
}

int AlbumBrowserPage::cardCount() const
{
    return m_scanning ? 0 : m_model->cardTotal();
}

// The timer counts as work: between the end of a scan and updateWanted the loader has not been
// asked for anything yet, and the page would look finished too early.
bool AlbumBrowserPage::isBusy() const
{
    return m_scanning || m_wantedTimer->isActive() || m_loader->isBusy();
}

// Example: a scan started under generation 4 ends after this raised it to 5; its handler compares
// 4 with 5 and throws the result away. The cancel flag merely makes that scan stop sooner. Relaxed
// order is enough because no other data is published through the flag, and the reset is harmless
// because the scan's lambda holds its own reference.
void AlbumBrowserPage::dropWork()
{
    ++m_generation;
    if (m_cancelScan)
        m_cancelScan->store(true, std::memory_order_relaxed);
    m_cancelScan.reset();
    m_scanning = false;
    m_wantedTimer->stop();
    // Pictures on their way for the old items are not wanted any more.
    m_loader->newGeneration();
}

void AlbumBrowserPage::buildAlbumBrowserPage()
{
    dropWork();
    m_model->clear();

    // The old layout has to go first: a widget that still has one does not accept another.
    delete layout();
    // Direct children are enough, since each deletes its own descendants; a recursive list would
    // hold pointers already freed by their parents. The model, loader and timer are no widgets, so
    // they survive.
    const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        delete w;

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("albumHeader"));
    header->setFixedHeight(34);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 0, 10, 0);
    headerRow->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("アルバム一覧"), header);
    title->setObjectName(QStringLiteral("albumHeaderLabel"));
    headerRow->addWidget(title);
    // A long root is elided (whole in the tool tip), never widening the page.
    m_pathLabel = new ElidedLabel(header);
    m_pathLabel->setObjectName(QStringLiteral("albumPathLabel"));
    headerRow->addWidget(m_pathLabel, 1);
    auto *close = new QPushButton(QStringLiteral("✕ 閉じる"), header);
    close->setObjectName(QStringLiteral("albumCloseBtn"));
    close->setFixedHeight(22);
    connect(close, &QPushButton::clicked, this, &AlbumBrowserPage::closeRequested);
    headerRow->addWidget(close);
    page->addWidget(header);

    auto *searchBar = new QWidget(this);
    searchBar->setObjectName(QStringLiteral("albumSearchBar"));
    searchBar->setFixedHeight(38);
    auto *searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(14, 5, 14, 5);
    searchRow->setSpacing(0);
    m_searchBox = new QLineEdit(searchBar);
    m_searchBox->setObjectName(QStringLiteral("albumSearchBox"));
    m_searchBox->setPlaceholderText(QStringLiteral("アルバム名・アーティスト名で検索..."));
    m_searchBox->setClearButtonEnabled(true);
    connect(m_searchBox, &QLineEdit::textChanged, this, &AlbumBrowserPage::filterAlbums);
    searchRow->addWidget(m_searchBox);
    page->addWidget(searchBar);

    m_view = new AlbumGridView(this);
    m_view->setObjectName(QStringLiteral("albumGrid"));
    m_view->viewport()->setObjectName(QStringLiteral("albumInner"));
    m_view->setModel(m_model);
    connect(m_view, &QAbstractItemView::pressed, this, &AlbumBrowserPage::onPressed);
    connect(m_view, &AlbumGridView::visibleRowsChanged, this, &AlbumBrowserPage::scheduleWanted);
    page->addWidget(m_view, 1);

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("albumFooter"));
    footer->setFixedHeight(24);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 0, 14, 0);
    m_footer = new QLabel(footer);
    m_footer->setObjectName(QStringLiteral("albumFooterLabel"));
    m_footer->setAlignment(Qt::AlignCenter);
    footerRow->addWidget(m_footer);
    page->addWidget(footer);
}

void AlbumBrowserPage::populateAlbums(const QString &root)
{
    // The first call builds the page; later calls reuse its widgets and just replace their
    // contents.
    if (!m_view)
        buildAlbumBrowserPage();
    dropWork();
    m_root = root;
    m_pathLabel->setText(root);
    {
        // Without the blocker, clearing the box would run filterAlbums, which writes the footer
        // and starts the timer for the root being left. The terms are therefore reset by hand
        // below.
        const QSignalBlocker blocker(m_searchBox);
        m_searchBox->clear();
    }
    m_model->setTerms({});
    m_model->clear();
    m_footer->clear();
    m_loader->setPictureSize(kArtSize, devicePixelRatioF());
    // m_root already holds the new root here, so the root of the cached pictures needs its own
    // field to compare with.
    if (root != m_picturesRoot) {
        m_loader->clearCache();
        m_picturesRoot = root;
    }

    m_scanning = true;
    // Read after dropWork, so this scan carries the number that stays current until the next drop.
    const int generation = m_generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelScan = cancel;
    auto *watcher = new QFutureWatcher<QList<AlbumEntry>>(this);
    // Connected before setFuture, so that even a scan that ends at once is noticed. The watcher is
    // released for a stale generation too; just the entries are ignored.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        QList<AlbumEntry> entries = watcher->result();
        watcher->deleteLater();
        if (generation == m_generation)
            onScanned(std::move(entries));
    });
    // Root and flag are captured by value: the scan may outlive this page and must not reach into
    // its members.
    watcher->setFuture(
        QtConcurrent::run([root, cancel] { return AlbumScanner::scan(root, cancel.get()); }));
}

void AlbumBrowserPage::onScanned(QList<AlbumEntry> entries)
{
    // Cleared before anything is announced: cardCount answers 0 and scheduleWanted does nothing
    // while the flag is set, and slots of the signals below may call either.
    m_scanning = false;
    m_cancelScan.reset();
    // Typing may have started while the scan ran: the model keeps the terms.
    m_model->setEntries(std::move(entries));
    updateFooter();
    emit scanFinished(m_model->cardTotal());
    emit cardsAdded(m_model->rowCount());
    emit cardsBuilt();
    scheduleWanted();
}

void AlbumBrowserPage::updateFooter()
{
    if (!m_footer)
        return;
    // Without terms the footer shows the total, as in "120 アルバム — …"; with terms it shows matches
    // and total, as in "7 / 120 アルバム".
    if (m_model->terms().isEmpty())
        m_footer->setText(
            QStringLiteral("%1 %2").arg(QString::number(m_model->cardTotal()), kFooterAll));
    else
        m_footer->setText(QStringLiteral("%1 / %2 %3")
                              .arg(QString::number(m_model->cardsShown()),
                                   QString::number(m_model->cardTotal()), QStringLiteral("アルバム")));
}

void AlbumBrowserPage::filterAlbums(const QString &text)
{
    const QStringList terms =
        normaliseForSearch(text.trimmed()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A blank typed after a word changes the text but not the terms; returning here keeps the
    // scroll position.
    if (terms == m_model->terms())
        return;
    m_model->setTerms(terms);
    if (m_view)
        m_view->scrollToTop();
    // During a scan the footer stays empty, as there is no total yet; onScanned fills it in with
    // the terms typed meanwhile.
    if (!m_scanning)
        updateFooter();
    scheduleWanted();
}

void AlbumBrowserPage::scheduleWanted()
{
    if (!m_scanning && !m_wantedTimer->isActive())
        m_wantedTimer->start();
}

void AlbumBrowserPage::updateWanted()
{
    // Rows are inclusive at both ends, and -1 as the first means that none is in sight, which
    // leaves the list of paths empty.
    if (!m_view || m_scanning)
        return;
    const int rows = m_model->rowCount();
    const QPair<int, int> seen = m_view->visibleRows();
    QStringList paths;
    const auto want = [&](int row) {
        if (!m_model->isHeading(row))
            paths.append(m_model->entryAt(row).path);
    };
    if (seen.first >= 0) {
        // The cards in sight first, then outwards: below before above, as
        // a listener mostly scrolls down.
        for (int r = seen.first; r <= seen.second; ++r)
            want(r);
        // Example: rows 20 to 39 in sight make 20, so ahead is 40 and the order goes on with 40,
        // 19, 41, 18 and so forth, up to row 79 and down to row 0. With 6 in sight, twice that is
        // 12 and the minimum of 24 applies.
        const int ahead = std::max(kPictureAheadRows, 2 * (seen.second - seen.first + 1));
        for (int d = 1; d <= ahead; ++d) {
            if (seen.second + d < rows)
                want(seen.second + d);
            if (seen.first - d >= 0)
                want(seen.first - d);
        }
    }
    m_loader->setWanted(paths);
    // If every picture is already there, the loader has nothing to start, so the end is announced
    // from here.
    if (!isBusy())
        emit picturesFinished();
}

void AlbumBrowserPage::onPressed(const QModelIndex &index)
{
    if (!index.isValid() || index.data(AlbumListModel::HeadingRole).toBool())
        return;
    const QString path = index.data(AlbumListModel::PathRole).toString();
    if (!path.isEmpty())
        emit albumActivated(path);
}
