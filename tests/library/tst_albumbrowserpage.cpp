// The album browser page offscreen on generated music roots: its widget tree,
// genre headings and grid cells, card counts, the search box and its footer,
// card presses, and the card pictures that arrive from the thread pool.
#include "library/AlbumBrowserPage.h"
#include "library/AlbumCardDelegate.h"
#include "library/AlbumGridView.h"
#include "library/AlbumListModel.h"
#include "library/AlbumPictureLoader.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

void makeTree(const QString &root, const QStringList &paths)
{
    for (const QString &p : paths) {
        const QString full = root + QLatin1Char('/') + p;
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        if (p.endsWith(QLatin1Char('/')))
            continue;  // a folder only
        if (p.endsWith(QLatin1String(".jpg"))) {
            QImage img(40, 30, QImage::Format_RGB32);
            img.fill(Qt::red);
            QVERIFY(img.save(full, "JPG"));
            continue;
        }
        QFile f(full);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

AlbumGridView *view(AlbumBrowserPage &page)
{
    return page.findChild<AlbumGridView *>(QStringLiteral("albumGrid"));
}

// Waits until every row of the view is laid out (the layout runs in batches).
bool laidOut(AlbumBrowserPage &page)
{
    AlbumGridView *v = view(page);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        const int rows = v->model()->rowCount();
        if (rows == 0 || !v->visualRect(v->model()->index(rows - 1, 0)).isEmpty())
            return true;
        QTest::qWait(10);
    }
    return false;
}

// Shown items in grid order, as "row,col:text" ("H" for a heading spanning
// both columns, else the card's name and count).
QStringList cells(AlbumBrowserPage &page)
{
    if (!laidOut(page))
        return {QStringLiteral("layout not finished")};
    AlbumGridView *v = view(page);
    const QAbstractItemModel *m = v->model();
    QList<int> tops;
    for (int r = 0; r < m->rowCount(); ++r)
        tops.append(v->visualRect(m->index(r, 0)).top());
    QList<int> rowTops = tops;
    std::sort(rowTops.begin(), rowTops.end());
    rowTops.erase(std::unique(rowTops.begin(), rowTops.end()), rowTops.end());
    const int half = v->cardDelegate()->cellWidth();
    QStringList texts;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        const QRect rect = v->visualRect(i);
        const int row = int(rowTops.indexOf(rect.top()));
        const int col = rect.left() >= half ? 1 : 0;
        QString text;
        if (i.data(AlbumListModel::HeadingRole).toBool())
            text = QStringLiteral("H %1 span%2")
                       .arg(i.data().toString())
                       .arg(rect.width() > half ? 2 : 1);
        else
            text = i.data().toString() + QLatin1Char('/')
                   + i.data(AlbumListModel::CountTextRole).toString();
        texts << QStringLiteral("%1,%2:%3").arg(row).arg(col).arg(text);
    }
    return texts;
}

QString footer(AlbumBrowserPage &page)
{
    return page.findChild<QLabel *>(QStringLiteral("albumFooterLabel"))->text();
}

// The card of the album folder named `name`, or an invalid index.
QModelIndex card(AlbumBrowserPage &page, const QString &name)
{
    const QAbstractItemModel *m = view(page)->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        if (!i.data(AlbumListModel::HeadingRole).toBool() && i.data().toString() == name)
            return i;
    }
    return {};
}

QImage picture(AlbumBrowserPage &page, const QString &name)
{
    return card(page, name).data(Qt::DecorationRole).value<QImage>();
}

bool waitIdle(AlbumBrowserPage &page)
{
    QElapsedTimer t;
    t.start();
    while (page.isBusy() && t.elapsed() < 30000)
        QTest::qWait(10);
    return !page.isBusy() && laidOut(page);
}

} // namespace

class TestAlbumBrowserPage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    QString m_genres, m_plain, m_search;

    // Opens `root` on a shown page the size of a small window.
    void open(AlbumBrowserPage &page, const QString &root)
    {
        if (!page.isVisible()) {
            page.resize(900, 600);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
        }
        page.buildAlbumBrowserPage();
        page.populateAlbums(root);
        QVERIFY(waitIdle(page));
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        m_genres = m_home->path() + QStringLiteral("/genres");
        makeTree(m_genres, {"rock/Beatles/01.mp3", "rock/Beatles/cover.jpg", "rock/Help/01.mp3",
                            "rock/Help/02.mp3", "rock/Let It Be/01.mp3", "jazz/Kind of Blue/01.mp3",
                            "pop/Thriller/01.mp3"});
        m_plain = m_home->path() + QStringLiteral("/plain");
        makeTree(m_plain, {"Abbey Road/01.mp3", "Abbey Road/cover.jpg",
                           "Double/CD1/01.flac", "Double/CD1/02.flac", "Double/CD2/01.flac",
                           "Double/CD2/02.flac", "Aiff Album/01.aiff", "Aiff Album/02.aif",
                           "Wavpack Album/01.wv", "Empty/", "Zebra/01.ogg"});
        m_search = m_home->path() + QStringLiteral("/search");
        makeTree(m_search, {"ロック/びーとるず/01.mp3", "ロック/Beatles/01.mp3",
                            "ロック/Abbey Road/01.mp3", "jazz/Kind of Blue/01.mp3",
                            "jazz/Blue Train/01.mp3"});
    }

    void widgetTree()
    {
        AlbumBrowserPage page;
        QCOMPARE(page.objectName(), QStringLiteral("albumBrowser"));
        page.buildAlbumBrowserPage();
        auto *header = page.findChild<QWidget *>(QStringLiteral("albumHeader"));
        QVERIFY(header);
        QCOMPARE(header->height(), 34);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("albumHeaderLabel"))->text(),
                 QStringLiteral("アルバム一覧"));
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("albumPathLabel")));
        auto *close = page.findChild<QPushButton *>(QStringLiteral("albumCloseBtn"));
        QCOMPARE(close->text(), QStringLiteral("✕ 閉じる"));
        QCOMPARE(close->maximumHeight(), 22);
        auto *search = page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"));
        QCOMPARE(search->placeholderText(), QStringLiteral("アルバム名・アーティスト名で検索..."));
        QVERIFY(search->isClearButtonEnabled());
        QCOMPARE(page.findChild<QWidget *>(QStringLiteral("albumSearchBar"))->maximumHeight(), 38);
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("albumInner")));
        QCOMPARE(page.findChild<QWidget *>(QStringLiteral("albumFooter"))->maximumHeight(), 24);
        QSignalSpy closed(&page, &AlbumBrowserPage::closeRequested);
        close->click();
        QCOMPARE(closed.count(), 1);

        // Building again leaves one page, not two.
        page.buildAlbumBrowserPage();
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("albumHeader")).size(), 1);
    }

    void genreHeadings()
    {
        AlbumBrowserPage page;
        open(page, m_genres);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("albumPathLabel"))->text(), m_genres);
        QCOMPARE(cells(page),
                 (QStringList{"0,0:H JAZZ span2", "1,0:Kind of Blue/1 曲", "2,0:H POP span2",
                              "3,0:Thriller/1 曲", "4,0:H ROCK span2", "5,0:Beatles/1 曲",
                              "5,1:Help/2 曲", "6,0:Let It Be/1 曲"}));
        QCOMPARE(footer(page), QStringLiteral("5 アルバム — クリックで読み込んで再生"));
        QCOMPARE(page.cardCount(), 5);
    }

    void plainAlbums()
    {
        AlbumBrowserPage page;
        open(page, m_plain);
        // No headings; CD1 and CD2 count into one card; AIFF, WavPack and
        // empty folders make no card.
        QCOMPARE(cells(page), (QStringList{"0,0:Abbey Road/1 曲", "0,1:Double/4 曲",
                                           "1,0:Zebra/1 曲"}));
        QCOMPARE(page.model()->rowCount(), 3);
        QCOMPARE(footer(page), QStringLiteral("3 アルバム — クリックで読み込んで再生"));
        QCOMPARE(card(page, QStringLiteral("Double")).data(AlbumListModel::PathRole).toString(),
                 m_plain + QStringLiteral("/Double"));
        // The pointing hand over a card, the plain cursor beside the cards.
        AlbumGridView *v = view(page);
        QTest::mouseMove(v->viewport(), v->visualRect(card(page, QStringLiteral("Double"))).center());
        QTRY_COMPARE(v->viewport()->cursor().shape(), Qt::PointingHandCursor);
        const QRect zebra = v->visualRect(card(page, QStringLiteral("Zebra")));
        QTest::mouseMove(v->viewport(), QPoint(zebra.center().x(), zebra.bottom() + 40));
        QTRY_COMPARE(v->viewport()->cursor().shape(), Qt::ArrowCursor);
    }

    // On a shown page the cards get real places: side by side in a row, rows
    // downwards, and the scrolled area as tall as the last row.
    void cardsAreLaidOut()
    {
        AlbumBrowserPage page;
        open(page, m_genres);
        AlbumGridView *v = view(page);
        const QRect beatles = v->visualRect(card(page, QStringLiteral("Beatles")));
        const QRect help = v->visualRect(card(page, QStringLiteral("Help")));
        const QRect letItBe = v->visualRect(card(page, QStringLiteral("Let It Be")));
        QVERIFY(help.left() > beatles.right());
        QCOMPARE(help.top(), beatles.top());
        QVERIFY(letItBe.top() > beatles.bottom());
        QCOMPARE(letItBe.left(), beatles.left());
        // Two cards fill a row: together with the margins they take the width.
        QVERIFY(help.right() >= v->viewport()->width() - 20);
        QVERIFY(beatles.width() > v->viewport()->width() / 3);
        QVERIFY(v->viewport()->rect().contains(letItBe));
        // The card's frame and picture lie inside its cell.
        const QRect frame = v->cardDelegate()->cardRect(beatles);
        QVERIFY(beatles.contains(frame));
        QCOMPARE(AlbumCardDelegate::artRect(frame).size(), QSize(72, 72));

        // A narrower window lays the cards out again, still two to a row.
        page.resize(500, 600);
        QTRY_VERIFY(v->visualRect(card(page, QStringLiteral("Help"))).right() < 500);
        QCOMPARE(v->visualRect(card(page, QStringLiteral("Help"))).top(),
                 v->visualRect(card(page, QStringLiteral("Beatles"))).top());
    }

    void emptyRoot()
    {
        AlbumBrowserPage page;
        open(page, m_home->path() + QStringLiteral("/no albums here"));
        QVERIFY(cells(page).isEmpty());
        QCOMPARE(footer(page), QStringLiteral("0 アルバム — クリックで読み込んで再生"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("footerText");
        const QString all = QStringLiteral("5 アルバム — クリックで読み込んで再生");
        QTest::newRow("nothing typed")
            << QString()
            << QStringList{"0,0:H JAZZ span2", "1,0:Blue Train/1 曲", "1,1:Kind of Blue/1 曲",
                           "2,0:H ロック span2", "3,0:Abbey Road/1 曲", "3,1:Beatles/1 曲",
                           "4,0:びーとるず/1 曲"}
            << all;
        QTest::newRow("blanks only") << QStringLiteral("  \u3000 ")
                                     << QStringList{"0,0:H JAZZ span2", "1,0:Blue Train/1 曲",
                                                    "1,1:Kind of Blue/1 曲", "2,0:H ロック span2",
                                                    "3,0:Abbey Road/1 曲", "3,1:Beatles/1 曲",
                                                    "4,0:びーとるず/1 曲"}
                                     << all;
        QTest::newRow("full-width") << QStringLiteral("ｂｅａｔｌｅｓ")
                                    << QStringList{"0,0:H ロック span2", "1,0:Beatles/1 曲"}
                                    << QStringLiteral("1 / 5 アルバム");
        QTest::newRow("katakana finds hiragana")
            << QStringLiteral("ビートルズ")
            << QStringList{"0,0:H ロック span2", "1,0:びーとるず/1 曲"}
            << QStringLiteral("1 / 5 アルバム");
        QTest::newRow("two terms, both needed")
            << QStringLiteral("blue　KIND")
            << QStringList{"0,0:H JAZZ span2", "1,0:Kind of Blue/1 曲"}
            << QStringLiteral("1 / 5 アルバム");
        QTest::newRow("genre only") << QStringLiteral("ろっく")
                                    << QStringList{"0,0:H ロック span2", "1,0:Abbey Road/1 曲",
                                                   "1,1:Beatles/1 曲", "2,0:びーとるず/1 曲"}
                                    << QStringLiteral("3 / 5 アルバム");
        QTest::newRow("across groups") << QStringLiteral("r")
                                       << QStringList{"0,0:H JAZZ span2", "1,0:Blue Train/1 曲",
                                                      "2,0:H ロック span2", "3,0:Abbey Road/1 曲"}
                                       << QStringLiteral("2 / 5 アルバム");
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList{}
                                  << QStringLiteral("0 / 5 アルバム");
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(QString, footerText);
        AlbumBrowserPage page;
        open(page, m_search);
        auto *box = page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"));
        box->setText(QStringLiteral("zzz"));  // a different filter first
        box->setText(text);
        QCOMPARE(cells(page), shown);
        QCOMPARE(footer(page), footerText);
    }

    void searchWhileScanning()
    {
        AlbumBrowserPage page;
        page.buildAlbumBrowserPage();
        page.populateAlbums(m_search);
        page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"))->setText(QStringLiteral("blue"));
        QVERIFY(waitIdle(page));
        QCOMPARE(cells(page), (QStringList{"0,0:H JAZZ span2", "1,0:Blue Train/1 曲",
                                           "1,1:Kind of Blue/1 曲"}));
        QCOMPARE(footer(page), QStringLiteral("2 / 5 アルバム"));
    }

    void cardPress()
    {
        AlbumBrowserPage page;
        open(page, m_genres);
        QSignalSpy activated(&page, &AlbumBrowserPage::albumActivated);
        AlbumGridView *v = view(page);
        // The card's picture corner and its text both belong to the card.
        const QRect help = v->visualRect(card(page, QStringLiteral("Help")));
        QTest::mousePress(v->viewport(), Qt::LeftButton, {}, help.topLeft() + QPoint(30, 30));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), m_genres + QStringLiteral("/rock/Help"));
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, help.topLeft() + QPoint(30, 30));
        const QRect thriller = v->visualRect(card(page, QStringLiteral("Thriller")));
        QTest::mousePress(v->viewport(), Qt::LeftButton, {}, thriller.center() + QPoint(40, 0));
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, thriller.center() + QPoint(40, 0));
        QCOMPARE(activated.count(), 2);
        QCOMPARE(activated.at(1).at(0).toString(), m_genres + QStringLiteral("/pop/Thriller"));
        // A heading and the empty space beside a lone card load nothing.
        const QRect heading = v->visualRect(v->model()->index(0, 0));
        QVERIFY(v->model()->index(0, 0).data(AlbumListModel::HeadingRole).toBool());
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, heading.center());
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {},
                          QPoint(v->viewport()->width() - 40, thriller.center().y()));
        QCOMPARE(activated.count(), 2);
    }

    void pictures()
    {
        AlbumBrowserPage page;
        open(page, m_plain);
        const QImage abbey = picture(page, QStringLiteral("Abbey Road"));
        QVERIFY(!abbey.isNull());
        QCOMPARE(abbey.deviceIndependentSize().toSize(), QSize(72, 72));
        // A folder without a picture keeps the placeholder.
        QVERIFY(picture(page, QStringLiteral("Zebra")).isNull());
        QVERIFY(page.pictureLoader()->isKnown(m_plain + QStringLiteral("/Zebra")));

        // The same root again: the pictures are there as soon as the cards are.
        page.buildAlbumBrowserPage();
        QSignalSpy built(&page, &AlbumBrowserPage::cardsBuilt);
        page.populateAlbums(m_plain);
        QVERIFY(built.wait(20000));
        QVERIFY(!picture(page, QStringLiteral("Abbey Road")).isNull());
        QVERIFY(waitIdle(page));
    }

    // Pictures are made for the cards in and near sight, not for the whole
    // root; scrolling brings the others.
    void picturesFollowTheViewport()
    {
        const QString root = m_home->path() + QStringLiteral("/many");
        QStringList paths;
        for (int i = 0; i < 300; ++i)
            paths << QStringLiteral("Album %1/01.mp3").arg(i, 3, 10, QLatin1Char('0'))
                  << QStringLiteral("Album %1/cover.jpg").arg(i, 3, 10, QLatin1Char('0'));
        makeTree(root, paths);
        AlbumBrowserPage page;
        open(page, root);
        QCOMPARE(page.cardCount(), 300);
        QVERIFY(!picture(page, QStringLiteral("Album 000")).isNull());
        QVERIFY(!page.pictureLoader()->isKnown(root + QStringLiteral("/Album 299")));
        AlbumGridView *v = view(page);
        v->scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(!picture(page, QStringLiteral("Album 299")).isNull(), 20000);
        QVERIFY(waitIdle(page));
        // Arriving pictures repaint their cards and move nothing: the view
        // stays at the bottom.
        QCOMPARE(v->verticalScrollBar()->value(), v->verticalScrollBar()->maximum());
        QCOMPARE(v->visibleRows().second, v->model()->rowCount() - 1);

        // The search shows matching cards from the top, pictures included.
        page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"))->setText(QStringLiteral("album 12"));
        // Both terms: "12" in Album 012, 112, 120 … 129 and 212.
        QCOMPARE(footer(page), QStringLiteral("13 / 300 アルバム"));
        QTRY_VERIFY_WITH_TIMEOUT(!picture(page, QStringLiteral("Album 125")).isNull(), 20000);
    }

    // Pictures still on their way when another root is opened are dropped:
    // none of them reaches the cache afterwards.
    void picturesOfAnOldRootAreDropped()
    {
        const QString root = m_home->path() + QStringLiteral("/old root");
        // Large covers, so that decoding them keeps the pool busy for a while.
        QImage big(900, 900, QImage::Format_RGB32);
        for (int y = 0; y < big.height(); ++y)
            for (int x = 0; x < big.width(); ++x)
                big.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
        for (int i = 0; i < 40; ++i) {
            const QString dir = root + QStringLiteral("/A%1").arg(i);
            QVERIFY(QDir().mkpath(dir));
            QFile track(dir + QStringLiteral("/01.mp3"));
            QVERIFY(track.open(QIODevice::WriteOnly));
            QVERIFY(big.save(dir + QStringLiteral("/cover.jpg"), "JPG", 95));
        }
        AlbumBrowserPage page;
        page.resize(900, 2000);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.buildAlbumBrowserPage();
        page.populateAlbums(root);
        AlbumPictureLoader *loader = page.pictureLoader();
        // One event-loop pass at a time, so the switch comes while the first
        // jobs are on the pool.
        QElapsedTimer waited;
        waited.start();
        while (loader->runningJobs() == 0 && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(loader->runningJobs() > 0);
        page.populateAlbums(m_plain);
        QVERIFY(waitIdle(page));
        QCOMPARE(loader->runningJobs(), 0);
        // Opening another root let the old pictures go; none came in later.
        for (int i = 0; i < 40; ++i)
            QVERIFY2(!loader->isKnown(root + QStringLiteral("/A%1").arg(i)), qPrintable(QString::number(i)));
        QVERIFY(!picture(page, QStringLiteral("Abbey Road")).isNull());
    }

    void anotherRootReplacesEveryCard()
    {
        AlbumBrowserPage page;
        open(page, m_genres);
        // The pictures of the first root may still be on their way when the
        // second is opened: they find no card and are dropped.
        page.buildAlbumBrowserPage();
        page.populateAlbums(m_plain);
        page.buildAlbumBrowserPage();
        page.populateAlbums(m_genres);
        page.buildAlbumBrowserPage();
        page.populateAlbums(m_plain);
        QVERIFY(waitIdle(page));
        QCOMPARE(page.model()->rowCount(), 3);
        QCOMPARE(cells(page), (QStringList{"0,0:Abbey Road/1 曲", "0,1:Double/4 曲",
                                           "1,0:Zebra/1 曲"}));
        QVERIFY(!picture(page, QStringLiteral("Abbey Road")).isNull());

        // populateAlbums alone also replaces the cards and empties the search.
        auto *box = page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"));
        box->setText(QStringLiteral("abbey"));
        page.populateAlbums(m_genres);
        QVERIFY(box->text().isEmpty());
        QVERIFY(!page.pictureLoader()->isKnown(m_plain + QStringLiteral("/Abbey Road")));
        auto *column = qobject_cast<QVBoxLayout *>(page.layout());
        QCOMPARE(column->count(), 4);  // header, search bar, cards, footer
        QCOMPARE(column->itemAt(2)->widget(), view(page));
        QCOMPARE(column->itemAt(3)->widget()->objectName(), QStringLiteral("albumFooter"));
        QVERIFY(waitIdle(page));
        QCOMPARE(page.model()->rowCount(), 8);  // three headings, five cards
        QCOMPARE(page.cardCount(), 5);
        QCOMPARE(footer(page), QStringLiteral("5 アルバム — クリックで読み込んで再生"));
    }
};

QTEST_MAIN(TestAlbumBrowserPage)
#include "tst_albumbrowserpage.moc"
