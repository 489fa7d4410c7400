#include "library/AlbumBrowserPage.h"

#include "library/AlbumArt.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFuture>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// One slice of card making stays well below what a listener notices as a
// stall; at least a few items per slice keep a slow machine moving.
constexpr qint64 kSliceNs = 8'000'000;
constexpr int kMinPerSlice = 4;
// How often cards made since the last showing are shown while a root fills.
constexpr qint64 kRevealMs = 150;

const QString kFooterAll = QStringLiteral("アルバム — クリックで読み込んで再生");

} // namespace

AlbumBrowserPage::AlbumBrowserPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("albumBrowser"));
    // The style sheet paints the page background only with this on a subclass.
    setAttribute(Qt::WA_StyledBackground, true);
    m_trashTimer = new QTimer(this);
    m_trashTimer->setSingleShot(true);
    m_trashTimer->setInterval(0);
    connect(m_trashTimer, &QTimer::timeout, this, &AlbumBrowserPage::emptyTrashSlice);
}

AlbumBrowserPage::~AlbumBrowserPage()
{
    // A scan still running stops early; its result has nowhere to go.
    dropWork();
    for (const QPointer<QWidget> &w : std::as_const(m_trash))
        delete w.data();
}

bool AlbumBrowserPage::isBusy() const
{
    return m_scanning || m_built < m_entries.size() || !m_jobs.isEmpty() || !m_running.isEmpty();
}

void AlbumBrowserPage::dropWork()
{
    ++m_generation;
    if (m_cancelScan)
        m_cancelScan->store(true, std::memory_order_relaxed);
    m_cancelScan.reset();
    m_scanning = false;
    m_jobs.clear();
    // Jobs on the pool finish by themselves; their pictures find no label.
    for (PictureJob &job : m_running)
        job.label.clear();
    if (m_buildTimer)
        m_buildTimer->stop();
}

void AlbumBrowserPage::buildAlbumBrowserPage()
{
    dropWork();
    retireContent();
    m_entries.clear();
    m_items.clear();
    m_visible.clear();
    m_built = m_cardTotal = m_shown = 0;
    m_terms.clear();

    delete layout();
    const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        if (!m_trash.contains(w))  // a retired scroll area goes a slice at a time
            delete w;
    delete m_buildTimer;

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
    m_pathLabel = new QLabel(header);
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

    page->addWidget(makeScrollArea(), 1);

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

    m_buildTimer = new QTimer(this);
    m_buildTimer->setSingleShot(true);
    m_buildTimer->setInterval(0);
    connect(m_buildTimer, &QTimer::timeout, this, &AlbumBrowserPage::buildSlice);
}

QScrollArea *AlbumBrowserPage::makeScrollArea()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    newContent();
    return m_scroll;
}

void AlbumBrowserPage::newContent()
{
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("albumInner"));
    auto *innerCol = new QVBoxLayout(inner);
    innerCol->setContentsMargins(14, 10, 14, 10);
    innerCol->setSpacing(0);
    m_gridHost = new QWidget(inner);
    m_grid = nullptr;
    newGrid();
    innerCol->addWidget(m_gridHost);
    innerCol->addStretch();
    m_scroll->setWidget(inner);
}

void AlbumBrowserPage::retireContent()
{
    // Thousands of cards take a noticeable time to delete: the old scroll
    // area leaves the page's sight at once and its cards are deleted a slice
    // at a time. It keeps its parent: moving it out would restyle every card.
    if (!m_scroll)
        return;
    QScrollArea *old = m_scroll;
    old->hide();
    if (layout())
        layout()->removeWidget(old);
    for (QWidget *w : std::as_const(m_items))
        if (w)
            m_trash.append(w);
    m_trash.append(old);
    m_items.clear();
    m_pendingShow.clear();
    m_scroll = nullptr;
    m_gridHost = nullptr;
    m_grid = nullptr;
    m_trashTimer->start();
}

void AlbumBrowserPage::emptyTrashSlice()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_trash.isEmpty() && clock.nsecsElapsed() < kSliceNs)
        delete m_trash.takeFirst().data();
    if (!m_trash.isEmpty())
        m_trashTimer->start();
}

void AlbumBrowserPage::newGrid()
{
    // A fresh layout forgets the rows an earlier, longer arrangement used.
    delete m_grid;
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setSpacing(8);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    m_row = m_col = 0;
    m_lastGroup = -1;
}

void AlbumBrowserPage::clearCards()
{
    if (!m_items.isEmpty()) {
        // The footer stays last: the new scroll area takes the old one's place.
        auto *page = qobject_cast<QVBoxLayout *>(layout());
        retireContent();
        makeScrollArea();
        if (page)
            page->insertWidget(page->count() - 1, m_scroll, 1);
    }
    m_entries.clear();
    m_items.clear();
    m_visible.clear();
    m_pendingShow.clear();
    m_revealClock.invalidate();
    m_built = m_cardTotal = m_shown = 0;
    newGrid();
}

void AlbumBrowserPage::populateAlbums(const QString &root)
{
    if (!m_gridHost)
        buildAlbumBrowserPage();
    dropWork();
    m_root = root;
    m_pathLabel->setText(root);
    {
        const QSignalBlocker blocker(m_searchBox);
        m_searchBox->clear();
    }
    m_terms.clear();
    clearCards();
    m_footer->clear();
    if (root != m_picturesRoot) {
        m_pictures.clear();
        m_picturesRoot = root;
        ++m_picturesEpoch;
    }

    m_scanning = true;
    const int generation = m_generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelScan = cancel;
    auto *watcher = new QFutureWatcher<QList<AlbumEntry>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const QList<AlbumEntry> entries = watcher->result();
        watcher->deleteLater();
        if (generation == m_generation)
            onScanned(entries);
    });
    watcher->setFuture(
        QtConcurrent::run([root, cancel] { return AlbumScanner::scan(root, cancel.get()); }));
}

void AlbumBrowserPage::onScanned(QList<AlbumEntry> entries)
{
    m_scanning = false;
    m_cancelScan.reset();
    m_entries = std::move(entries);
    m_items = QList<QWidget *>(m_entries.size(), nullptr);
    m_visible = QList<bool>(m_entries.size(), true);
    m_built = 0;
    m_cardTotal = 0;
    for (const AlbumEntry &e : std::as_const(m_entries))
        if (e.kind == AlbumEntry::Kind::Album)
            ++m_cardTotal;
    // Typing may have started while the scan ran.
    computeVisibility();
    updateFooter();
    emit scanFinished(m_cardTotal);
    buildSlice();
}

void AlbumBrowserPage::buildSlice()
{
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    // New cards wait hidden, with the grid switched off, and are shown
    // together every kRevealMs: each showing lays out the whole grid, which
    // grows with the root, so it must not happen once per card or per slice.
    m_grid->setEnabled(false);
    while (m_built < m_entries.size() && (made < kMinPerSlice || clock.nsecsElapsed() < kSliceNs)) {
        const AlbumEntry &e = m_entries.at(m_built);
        m_items[m_built] =
            e.kind == AlbumEntry::Kind::Heading ? addGenreHeading(e) : addAlbumCard(e);
        placeItem(m_built);
        ++m_built;
        ++made;
    }
    const bool done = m_built >= m_entries.size();
    if (done || !m_revealClock.isValid() || m_revealClock.elapsed() >= kRevealMs)
        revealPending();
    if (made > 0)
        emit cardsAdded(m_built);
    pumpPictures();
    if (!done)
        m_buildTimer->start();
    else
        emit cardsBuilt();
}

void AlbumBrowserPage::revealPending()
{
    m_grid->setEnabled(false);
    for (QWidget *w : std::as_const(m_pendingShow))
        if (w)
            w->show();
    m_pendingShow.clear();
    m_grid->setEnabled(true);
    // A layout request that came while the grid was off was dropped, and a
    // layout asks only once until it is laid out: lay it out now.
    m_grid->invalidate();
    m_grid->activate();
    m_revealClock.start();
}

QWidget *AlbumBrowserPage::addGenreHeading(const AlbumEntry &entry)
{
    auto *heading = new QLabel(entry.name.toUpper(), m_gridHost);
    heading->setObjectName(QStringLiteral("genreLabel"));
    heading->setFixedHeight(24);
    heading->hide();  // shown with its slice (see buildSlice)
    heading->ensurePolished();  // the style sheet's work belongs to this slice
    return heading;
}

QWidget *AlbumBrowserPage::addAlbumCard(const AlbumEntry &entry)
{
    auto *card = new QWidget(m_gridHost);
    card->hide();  // shown with its slice (see buildSlice)
    card->setObjectName(QStringLiteral("albumCard"));
    card->setCursor(Qt::PointingHandCursor);
    card->setProperty("albumPath", entry.path);
    card->installEventFilter(this);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);

    auto *art = new QLabel(QStringLiteral("♪"), card);
    art->setObjectName(QStringLiteral("albumArtLabel"));
    art->setFixedSize(kArtSize, kArtSize);
    art->setAlignment(Qt::AlignCenter);
    row->addWidget(art);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    text->addStretch();
    auto *name = new QLabel(entry.name, card);
    name->setObjectName(QStringLiteral("albumNameLabel"));
    name->setWordWrap(false);
    // A long name is cut at the card's edge instead of widening its column.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setToolTip(entry.name);
    text->addWidget(name);
    auto *count = new QLabel(QStringLiteral("%1 %2").arg(QString::number(entry.trackCount),
                                                         QStringLiteral("曲")),
                             card);
    count->setObjectName(QStringLiteral("albumSubLabel"));
    text->addWidget(count);
    text->addStretch();
    row->addLayout(text, 1);

    const auto cached = m_pictures.constFind(entry.path);
    if (cached != m_pictures.cend()) {
        if (!cached->isNull())
            art->setPixmap(*cached);
    } else {
        m_jobs.append(PictureJob{art, entry.path, m_picturesEpoch});
    }
    // Styling a card is most of its cost: done here, inside the slice's time,
    // not when a whole batch of cards is shown.
    card->ensurePolished();
    return card;
}

void AlbumBrowserPage::addToGrid(QWidget *w, int row, int col, int span, bool again)
{
    // A widget that was in a grid before is looked for in the whole current
    // grid by addWidget (quadratic over a root); it is a child of the grid's
    // widget already, so adding its layout item is enough.
    if (again)
        m_grid->addItem(new QWidgetItem(w), row, col, 1, span);
    else
        m_grid->addWidget(w, row, col, 1, span);
}

void AlbumBrowserPage::placeItem(int index, bool again)
{
    QWidget *w = m_items.at(index);
    if (!m_visible.at(index)) {
        w->hide();
        return;
    }
    const AlbumEntry &e = m_entries.at(index);
    if (e.kind == AlbumEntry::Kind::Heading) {
        if (m_col == 1) {
            ++m_row;
            m_col = 0;
        }
        addToGrid(w, m_row, 0, 2, again);
        ++m_row;
        m_lastGroup = index;
    } else {
        // Cards of another group begin on a row of their own.
        if (e.group != m_lastGroup && m_col == 1) {
            ++m_row;
            m_col = 0;
        }
        addToGrid(w, m_row, m_col, 1, again);
        if (++m_col > 1) {
            m_col = 0;
            ++m_row;
        }
        m_lastGroup = e.group;
    }
    if (w->isHidden())
        m_pendingShow.append(w);
}

void AlbumBrowserPage::computeVisibility()
{
    m_shown = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const AlbumEntry &e = m_entries.at(i);
        if (e.kind == AlbumEntry::Kind::Heading) {
            m_visible[i] = m_terms.isEmpty();
            continue;
        }
        bool shown = true;
        for (const QString &term : std::as_const(m_terms))
            if (!e.searchKey.contains(term)) {
                shown = false;
                break;
            }
        m_visible[i] = shown;
        if (shown) {
            ++m_shown;
            if (e.group >= 0)
                m_visible[e.group] = true;
        }
    }
}

void AlbumBrowserPage::updateFooter()
{
    if (m_terms.isEmpty())
        m_footer->setText(QStringLiteral("%1 %2").arg(QString::number(m_cardTotal), kFooterAll));
    else
        m_footer->setText(QStringLiteral("%1 / %2 %3")
                              .arg(QString::number(m_shown), QString::number(m_cardTotal),
                                   QStringLiteral("アルバム")));
}

void AlbumBrowserPage::filterAlbums(const QString &text)
{
    m_terms = normaliseForSearch(text.trimmed()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    computeVisibility();
    if (m_gridHost) {
        m_gridHost->setUpdatesEnabled(false);
        newGrid();
        m_pendingShow.clear();
        m_grid->setEnabled(false);  // one layout pass for the lot (see buildSlice)
        for (int i = 0; i < m_built; ++i)
            placeItem(i, true);
        revealPending();
        m_gridHost->setUpdatesEnabled(true);
        m_scroll->verticalScrollBar()->setValue(0);
    }
    if (m_footer && !m_scanning)
        updateFooter();
}

void AlbumBrowserPage::pumpPictures()
{
    // A few pictures per pool thread at a time, so that the threads never
    // wait for this thread to hand out the next one, while the tag reads and
    // the settings save that share the pool never wait behind a whole root.
    const int limit = 2 * qMax(1, QThreadPool::globalInstance()->maxThreadCount());
    const qreal ratio = devicePixelRatioF();
    const int side = qRound(kArtSize * ratio);
    while (m_running.size() < limit && !m_jobs.isEmpty()) {
        PictureJob job = m_jobs.takeFirst();
        if (!job.label)
            continue;
        const quint64 id = ++m_nextJobId;
        const QString path = job.path;
        m_running.insert(id, std::move(job));
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id] {
            const QImage image = watcher->result();
            watcher->deleteLater();
            onPicture(id, image);
        });
        watcher->setFuture(QtConcurrent::run([path, side, ratio] {
            QImage image = AlbumArt::folderArt(path, side);
            image.setDevicePixelRatio(ratio);
            return image;
        }));
    }
}

void AlbumBrowserPage::onPicture(quint64 id, const QImage &image)
{
    const PictureJob job = m_running.take(id);
    if (job.epoch == m_picturesEpoch) {
        const QPixmap picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
        m_pictures.insert(job.path, picture);
        if (job.label && !picture.isNull())
            job.label->setPixmap(picture);
    }
    pumpPictures();
    if (m_jobs.isEmpty() && m_running.isEmpty())
        emit picturesFinished();
}

bool AlbumBrowserPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress
        && watched->objectName() == QLatin1String("albumCard")) {
        const QString path = watched->property("albumPath").toString();
        if (!path.isEmpty())
            emit albumActivated(path);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
