// The album browser page offscreen on generated music roots: its widget tree,
// genre headings and grid cells, card counts, the search box and its footer,
// card presses, and the card pictures that arrive from the thread pool.
#include "library/AlbumBrowserPage.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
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

// Shown items in grid order, as "row,col:text" ("H" for a heading spanning
// both columns, else the card's name and count).
QStringList cells(AlbumBrowserPage &page)
{
    struct Cell {
        int row, col;
        QString text;
    };
    QList<Cell> out;
    for (QWidget *w : page.findChildren<QWidget *>()) {
        const bool heading = w->objectName() == QLatin1String("genreLabel");
        if (w->isHidden() || (!heading && w->objectName() != QLatin1String("albumCard")))
            continue;
        auto *grid = qobject_cast<QGridLayout *>(w->parentWidget()->layout());
        if (!grid || grid->indexOf(w) < 0)
            continue;
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(w), &r, &c, &rs, &cs);
        QString text;
        if (heading) {
            text = QStringLiteral("H %1 span%2").arg(qobject_cast<QLabel *>(w)->text()).arg(cs);
        } else {
            text = w->findChild<QLabel *>(QStringLiteral("albumNameLabel"))->text() + QLatin1Char('/')
                   + w->findChild<QLabel *>(QStringLiteral("albumSubLabel"))->text();
        }
        out.append({r, c, text});
    }
    std::sort(out.begin(), out.end(), [](const Cell &a, const Cell &b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    QStringList texts;
    for (const Cell &c : out)
        texts << QStringLiteral("%1,%2:%3").arg(c.row).arg(c.col).arg(c.text);
    return texts;
}

QString footer(AlbumBrowserPage &page)
{
    return page.findChild<QLabel *>(QStringLiteral("albumFooterLabel"))->text();
}

QWidget *card(AlbumBrowserPage &page, const QString &name)
{
    for (QWidget *w : page.findChildren<QWidget *>(QStringLiteral("albumCard")))
        if (w->findChild<QLabel *>(QStringLiteral("albumNameLabel"))->text() == name)
            return w;
    return nullptr;
}

bool waitIdle(AlbumBrowserPage &page)
{
    QElapsedTimer t;
    t.start();
    while (page.isBusy() && t.elapsed() < 30000)
        QTest::qWait(10);
    // Cards of an earlier root are deleted later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !page.isBusy();
}

} // namespace

class TestAlbumBrowserPage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    QString m_genres, m_plain, m_search;

    void open(AlbumBrowserPage &page, const QString &root)
    {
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
        QVERIFY(page.findChildren<QLabel *>(QStringLiteral("genreLabel")).isEmpty());
        QCOMPARE(footer(page), QStringLiteral("3 アルバム — クリックで読み込んで再生"));
        QWidget *double_ = card(page, QStringLiteral("Double"));
        QCOMPARE(double_->property("albumPath").toString(), m_plain + QStringLiteral("/Double"));
        QCOMPARE(double_->cursor().shape(), Qt::PointingHandCursor);
    }

    // On a shown page the cards get real places: side by side in a row, rows
    // downwards, and the scrolled area as tall as the last row.
    void cardsAreLaidOut()
    {
        AlbumBrowserPage page;
        page.resize(900, 400);
        page.show();
        open(page, m_genres);
        QWidget *beatles = card(page, QStringLiteral("Beatles"));
        QWidget *help = card(page, QStringLiteral("Help"));
        QWidget *letItBe = card(page, QStringLiteral("Let It Be"));
        QTRY_VERIFY(help->geometry().left() > beatles->geometry().right());
        QCOMPARE(help->geometry().top(), beatles->geometry().top());
        QVERIFY(letItBe->geometry().top() > beatles->geometry().bottom());
        QCOMPARE(letItBe->geometry().left(), beatles->geometry().left());
        auto *inner = page.findChild<QWidget *>(QStringLiteral("albumInner"));
        QVERIFY(inner->height() > letItBe->mapTo(inner, QPoint(0, letItBe->height())).y());
        QVERIFY(beatles->isVisible());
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
        open(page, m_plain);
        QSignalSpy activated(&page, &AlbumBrowserPage::albumActivated);
        // A press on the card's name reaches the card.
        QWidget *abbey = card(page, QStringLiteral("Abbey Road"));
        QTest::mousePress(abbey->findChild<QLabel *>(QStringLiteral("albumNameLabel")), Qt::LeftButton);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toString(), m_plain + QStringLiteral("/Abbey Road"));
        QTest::mousePress(card(page, QStringLiteral("Zebra")), Qt::LeftButton);
        QCOMPARE(activated.at(1).at(0).toString(), m_plain + QStringLiteral("/Zebra"));
    }

    void pictures()
    {
        AlbumBrowserPage page;
        open(page, m_plain);
        const auto art = [&page](const QString &name) {
            return card(page, name)->findChild<QLabel *>(QStringLiteral("albumArtLabel"));
        };
        QLabel *abbey = art(QStringLiteral("Abbey Road"));
        QCOMPARE(abbey->size(), QSize(72, 72));
        QVERIFY(!abbey->pixmap().isNull());
        QCOMPARE(abbey->pixmap().deviceIndependentSize().toSize(), QSize(72, 72));
        QCOMPARE(art(QStringLiteral("Zebra"))->text(), QStringLiteral("♪"));
        QVERIFY(art(QStringLiteral("Zebra"))->pixmap().isNull());

        // The same root again: the pictures are there as soon as the cards are.
        page.buildAlbumBrowserPage();
        QSignalSpy built(&page, &AlbumBrowserPage::cardsBuilt);
        page.populateAlbums(m_plain);
        QVERIFY(built.wait(20000));
        QVERIFY(!art(QStringLiteral("Abbey Road"))->pixmap().isNull());
        QVERIFY(!page.isBusy());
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
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("albumCard")).size(), 3);
        QCOMPARE(cells(page), (QStringList{"0,0:Abbey Road/1 曲", "0,1:Double/4 曲",
                                           "1,0:Zebra/1 曲"}));
        QVERIFY(!card(page, QStringLiteral("Abbey Road"))
                     ->findChild<QLabel *>(QStringLiteral("albumArtLabel"))
                     ->pixmap()
                     .isNull());

        // populateAlbums alone also replaces the cards and empties the search.
        auto *box = page.findChild<QLineEdit *>(QStringLiteral("albumSearchBox"));
        box->setText(QStringLiteral("abbey"));
        page.populateAlbums(m_genres);
        QVERIFY(box->text().isEmpty());
        auto *column = qobject_cast<QVBoxLayout *>(page.layout());
        QCOMPARE(column->count(), 4);  // header, search bar, cards, footer
        QVERIFY(qobject_cast<QScrollArea *>(column->itemAt(2)->widget()));
        QCOMPARE(column->itemAt(3)->widget()->objectName(), QStringLiteral("albumFooter"));
        QVERIFY(waitIdle(page));
        QCOMPARE(page.findChildren<QWidget *>(QStringLiteral("albumCard")).size(), 5);
        QCOMPARE(footer(page), QStringLiteral("5 アルバム — クリックで読み込んで再生"));
    }
};

QTEST_MAIN(TestAlbumBrowserPage)
#include "tst_albumbrowserpage.moc"
