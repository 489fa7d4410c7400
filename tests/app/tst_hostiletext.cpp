// Text from outside shown through the real window, offscreen, over a real
// Player (libmpv, ao=null) and real FLAC files whose names and TagLib tags
// look like markup, hold control characters and right-to-left overrides, nest
// 10,000 unclosed tables or run to 100 kB. What each place shows is read the
// way it is put on screen (a label's painted lines or the text document Qt
// builds when it takes a text for HTML, the window system's title, the list
// delegate's text, a tool tip as QToolTip shows it), and must be the input
// itself or its elided form; a picture outside the music folder named in a
// tag is never opened (inotify), and the window keeps its size and layout.
#include "app/CdModeView.h"
#include "app/MainWindow.h"
#include "cd/CdMode.h"
#include "library/AlbumBrowserPage.h"
#include "library/AlbumCardDelegate.h"
#include "library/AlbumGridView.h"
#include "library/AlbumListModel.h"
#include "library/ElidedLabel.h"
#include "library/Favorites.h"
#include "player/Player.h"
#include "settings/FileNameCodec.h"
#include "PcmFixtures.h"
#include "FolderLoadWait.h"
#include "TempHome.h"
#include "cd/CdFixtures.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>
#include <QtTest>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kTitle = QStringLiteral("Ondeva Player  v9.0.0");
constexpr QChar kEllipsis(0x2026);

// Counts the times a file is opened, by anyone, from now on.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool isValid() const { return m_fd >= 0 && m_wd >= 0; }
    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->mask & IN_OPEN)
                    ++m_opens;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return m_opens;
    }

private:
    int m_fd = -1;
    int m_wd = -1;
    int m_opens = 0;
};

// What a label puts on screen: an ElidedLabel its painted lines; a QLabel
// that took its text for HTML the text of the document it built for it;
// otherwise the text itself, painted as it is.
QString shownBy(const QLabel *label)
{
    if (const auto *elided = qobject_cast<const ElidedLabel *>(label))
        return elided->shownText();
    if (const auto *doc = label->findChild<QTextDocument *>())
        return doc->toPlainText();
    return label->text();
}

// `shown` is `expected`, or its beginning followed by "…".
bool isShownAs(const QString &shown, const QString &expected)
{
    if (shown == expected)
        return true;
    if (!shown.endsWith(kEllipsis) || shown.size() < 2)
        return false;
    return expected.startsWith(shown.chopped(1));
}

QByteArray describe(const QString &shown, const QString &expected)
{
    const auto cut = [](const QString &s) {
        return s.size() > 120 ? s.left(120) + QStringLiteral("[… %1 chars]").arg(s.size()) : s;
    };
    return (QStringLiteral("shown: \"") + cut(shown) + QStringLiteral("\"\nexpected: \"") + cut(expected)
            + QLatin1Char('"'))
        .toUtf8();
}

// The tool tip of `widget` as QToolTip shows it; empty without one.
QString shownToolTip(QWidget *widget)
{
    const QString tip = widget->toolTip();
    if (tip.isEmpty())
        return QString();
    QToolTip::showText(widget->mapToGlobal(QPoint(2, 2)), tip, widget);
    QString shown;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *label = qobject_cast<QLabel *>(top);
        if (label && QByteArray(top->metaObject()->className()) == "QTipLabel" && label->isVisible())
            shown = shownBy(label);
    }
    QToolTip::hideText();
    return shown;
}

QString listShown(QListWidget *list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    auto *delegate = qobject_cast<QStyledItemDelegate *>(list->itemDelegateForIndex(index));
    return delegate ? delegate->displayText(index.data(), QLocale()) : QString();
}

QString nested(const QString &open, int depth)
{
    QString s;
    s.reserve(open.size() * depth);
    for (int i = 0; i < depth; ++i)
        s += open;
    return s;
}

// The heights and widths that must not move, as a folder of ordinary names
// leaves them.
struct Layout {
    QSize window;
    int display = 0, sub = 0, status = 0, toolbar = 0, playlist = 0, title = 0;
    int lastBottom = 0;  // the status line's bottom edge in the window
};

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    QString m_tone;   // a short FLAC made by sox
    QString m_watch;  // a picture outside the music folder
    std::unique_ptr<MainWindow> m_w;
    Layout m_plain;

    template <typename T = QLabel>
    T *widget(const char *name) const
    {
        return m_w->findChild<T *>(QLatin1String(name));
    }

    // A folder under HOME/music holding one FLAC named by the bytes `stem`
    // + ".flac", with ARTIST and TITLE tags written by TagLib.
    QString album(const QString &folder, const QByteArray &stem, const QString &artist)
    {
        const QString dir = m_home->path() + QStringLiteral("/music/") + folder;
        QDir(dir).removeRecursively();
        if (!QDir().mkpath(dir))
            return {};
        const QString plain = dir + QStringLiteral("/tagging.flac");
        if (!QFile::copy(m_tone, plain))
            return {};
        {
            TagLib::FLAC::File file(QFile::encodeName(plain).constData());
            TagLib::Ogg::XiphComment *tag = file.xiphComment(true);
            const TagLib::String value(artist.toUtf8().constData(), TagLib::String::UTF8);
            tag->addField("ARTIST", value, true);
            tag->addField("TITLE", value, true);
            if (!file.save())
                return {};
        }
        const QByteArray target = QFile::encodeName(dir) + '/' + stem + ".flac";
        if (::rename(QFile::encodeName(plain).constData(), target.constData()) != 0)
            return {};
        return dir;
    }

    Layout layout() const
    {
        QCoreApplication::processEvents();
        Layout l;
        l.window = m_w->size();
        l.display = widget<QWidget>("displayWrap")->height();
        l.sub = widget("trackSub")->height();
        l.status = widget("statusBar")->height();
        l.toolbar = widget<QWidget>("toolbar")->height();
        l.playlist = widget<QListWidget>("playlist")->height();
        l.title = widget("trackTitle")->height();
        QWidget *status = widget("statusBar");
        l.lastBottom = status->mapTo(m_w.get(), QPoint(0, status->height())).y();
        return l;
    }

    // Everything the now-playing area shows of the track `fileName` by `artist`.
    void checkShown(const QString &fileName, const QString &artist, int count)
    {
        // Every widget painted and laid out, as on screen.
        static_cast<void>(m_w->grab());
        QCoreApplication::processEvents();
        const QString stem = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));

        const QString title = shownBy(widget("trackTitle"));
        QVERIFY2(isShownAs(title, stem), describe(title, stem));
        const QString sub = shownBy(widget("trackSub"));
        const QString subText = QStringLiteral("1  /  %1   ").arg(count) + artist;
        QVERIFY2(isShownAs(sub, subText), describe(sub, subText));
        const QString status = shownBy(widget("statusBar"));
        QVERIFY2(isShownAs(status, QStringLiteral(">> ") + stem), describe(status, QStringLiteral(">> ") + stem));
        QCOMPARE(m_w->windowHandle()->title(), kTitle + QStringLiteral("  -  ") + fileName);
        auto *list = widget<QListWidget>("playlist");
        QCOMPARE(list->count(), count);
        const QString row = listShown(list, 0);
        QVERIFY2(row == fileName, describe(row, fileName));

        // A cut text carries the whole of it as its tool tip, shown as text.
        for (const char *name : {"trackTitle", "trackSub", "statusBar"}) {
            QLabel *label = widget(name);
            const QString tip = shownToolTip(label);
            if (tip.isEmpty()) {
                QVERIFY2(!shownBy(label).endsWith(kEllipsis), name);
                continue;
            }
            const QString whole = QString::fromUtf8(name) == QLatin1String("trackTitle") ? stem
                                  : QString::fromUtf8(name) == QLatin1String("trackSub")
                                      ? subText
                                      : QStringLiteral(">> ") + stem;
            QVERIFY2(isShownAs(tip, whole), describe(tip, whole));
        }
    }

    void checkLayout()
    {
        const Layout now = layout();
        QCOMPARE(now.window, m_plain.window);
        QCOMPARE(now.display, m_plain.display);
        QCOMPARE(now.sub, m_plain.sub);
        QCOMPARE(now.status, m_plain.status);
        QCOMPARE(now.toolbar, m_plain.toolbar);
        // The title takes two lines at most; the rest of the page still fits.
        const int line = widget("trackTitle")->fontMetrics().lineSpacing();
        QVERIFY2(now.title <= m_plain.title + line, QByteArray::number(now.title));
        QVERIFY2(now.lastBottom <= m_plain.window.height(), QByteArray::number(now.lastBottom));
        QVERIFY(m_w->minimumSizeHint().height() <= m_plain.window.height());
        QVERIFY(m_w->minimumSizeHint().width() <= m_plain.window.width());
    }

private slots:
    void initTestCase()
    {
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        m_home->writeFile(m_home->settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n");
        MainWindow::setPlayerOptions({{"ao", "null"}});
        m_tone = m_home->path() + QStringLiteral("/fixtures/tone.flac");
        QDir().mkpath(QFileInfo(m_tone).absolutePath());
        QCOMPARE(PcmFixtures::run(QStringLiteral("sox"),
                                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                   QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                   QStringLiteral("2"), m_tone, QStringLiteral("synth"), QStringLiteral("1"),
                                   QStringLiteral("sine"), QStringLiteral("440")}),
                 0);
        m_watch = m_home->path() + QStringLiteral("/outside/watch.png");
        QDir().mkpath(QFileInfo(m_watch).absolutePath());
        QImage picture(300, 300, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(m_watch, "PNG"));

        m_w = std::make_unique<MainWindow>();
        m_w->resize(1200, 800);
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        const QString plain = album(QStringLiteral("plain"), "01 plain", QStringLiteral("Plain Artist"));
        QVERIFY(!plain.isEmpty());
        QVERIFY(loadFolderAndWait(*m_w, plain));
        static_cast<void>(m_w->grab());
        m_plain = layout();
        QVERIFY(m_plain.window.height() >= 700);
    }

    void cleanupTestCase()
    {
        m_w.reset();
        m_home.reset();
    }

    void nowPlaying_data()
    {
        QTest::addColumn<QByteArray>("stem");     // the file name's bytes without ".flac"
        QTest::addColumn<QString>("artist");      // "%WATCH%" stands for the watched picture
        QTest::addColumn<QString>("shownStem");   // as the display reads it
        QTest::addColumn<QString>("shownArtist");

        const QString picture = QStringLiteral("<img src=\"%WATCH%\" width=300 height=300>");
        const QString tables = nested(QStringLiteral("<table><tr><td>"), 10000) + QStringLiteral("deep");
        QString longTitle;
        while (longTitle.size() < 100 * 1024)
            longTitle += QStringLiteral("a very long title ");

        QTest::newRow("font tag in the file name")
            << QByteArray("01 <font color=red size=7>RED") << QStringLiteral("Plain")
            << QStringLiteral("01 <font color=red size=7>RED") << QStringLiteral("Plain");
        QTest::newRow("entities")
            << QByteArray("02 &lt;b&gt;bold &amp; x") << QStringLiteral("&lt;i&gt;x&lt;/i&gt;")
            << QStringLiteral("02 &lt;b&gt;bold &amp; x") << QStringLiteral("&lt;i&gt;x&lt;/i&gt;");
        QTest::newRow("a picture outside the music folder in the artist")
            << QByteArray("03 <b>picture") << picture << QStringLiteral("03 <b>picture") << picture;
        QTest::newRow("unclosed tables 10,000 deep")
            << QByteArray("04 <table><tr><td>") << tables << QStringLiteral("04 <table><tr><td>") << tables;
        QTest::newRow("right-to-left overrides")
            << QByteArray("05 \xe2\x80\xae" "calf.3pm") << QStringLiteral("\u202Eresu\u202C <i>after</i>")
            << QStringLiteral("05 \u202Ecalf.3pm") << QStringLiteral("\u202Eresu\u202C <i>after</i>");
        QTest::newRow("control characters")
            << QByteArray("06 bell\a esc\x1b[31m tab\t cr\r lf\n end")
            << QStringLiteral("line1\nline2\r\n\x01\x7f\u0085\u2028<b>end</b>")
            << QStringLiteral("06 bell\u2407 esc\u241b[31m tab\u2409 cr\u240d lf\u240a end")
            << QStringLiteral("line1\u240aline2\u240d\u240a\u2401\u2421\ufffd\u2424<b>end</b>");
        QTest::newRow("a 100 kB title") << QByteArray("07 long") << longTitle << QStringLiteral("07 long")
                                        << longTitle;
        QTest::newRow("ampersands and the modified marker")
            << QByteArray("08 R&B [*] && [*][*] x") << QStringLiteral("Simon & Garfunkel [*]")
            << QStringLiteral("08 R&B [*] && [*][*] x") << QStringLiteral("Simon & Garfunkel [*]");
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("09 Caf\xe9 <u>x") << QStringLiteral("<u>artist</u>")
            << QStringLiteral("09 Caf\ufffd <u>x") << QStringLiteral("<u>artist</u>");
    }

    // The first track as a folder load shows it, then as the Player
    // announces it when it plays.
    void nowPlaying()
    {
        QFETCH(QByteArray, stem);
        QFETCH(QString, artist);
        QFETCH(QString, shownStem);
        QFETCH(QString, shownArtist);
        artist.replace(QStringLiteral("%WATCH%"), m_watch);
        shownArtist.replace(QStringLiteral("%WATCH%"), m_watch);
        OpenWatch watch(m_watch);
        QVERIFY(watch.isValid());

        const QString dir = album(QString::fromLatin1(QTest::currentDataTag()).left(20), stem, artist);
        QVERIFY(!dir.isEmpty());
        QVERIFY(loadFolderAndWait(*m_w, dir));
        QCOMPARE(m_w->player()->playlistCount(), 1);
        const QString fileName = shownStem + QStringLiteral(".flac");
        checkShown(fileName, shownArtist, 1);
        if (QTest::currentTestFailed())
            return;
        checkLayout();
        if (QTest::currentTestFailed())
            return;

        QSignalSpy announced(m_w->player(), &Player::trackChanged);
        m_w->player()->playIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 20000);
        QCOMPARE(announced.last().at(3).toString(), artist);
        QTRY_VERIFY(m_w->artworkLookupIdle());
        checkShown(fileName, shownArtist, 1);
        if (QTest::currentTestFailed())
            return;
        checkLayout();
        m_w->player()->stop();
        QCoreApplication::processEvents();
        QCOMPARE(watch.opens(), 0);
    }

    // A disc's metadata from the web, as CD mode puts it in the window.
    void cdMetadata()
    {
        QString tables = nested(QStringLiteral("<table><tr><td>"), 10000);
        CdMetaFetcher::Result meta;
        meta.found = true;
        meta.album = QStringLiteral("<font size=7 color=red>Album</font>\n[cd]");
        meta.artist = QStringLiteral("<img src=\"%1\" width=300> &amp; ").arg(m_watch) + tables;
        meta.year = QStringLiteral("<b>1999</b>");
        meta.tracks = {QStringLiteral("<h1>One</h1>\nTwo"), QStringLiteral("R&B [*]")};
        OpenWatch watch(m_watch);
        QVERIFY(watch.isValid());

        CdModeView view(m_w.get());
        view.setTrackTitle(meta.album + QStringLiteral("  (") + meta.year + QLatin1Char(')'));
        view.setTrackSub(QStringLiteral("2 Tracks   ") + meta.artist);
        view.setPlaylist(meta.tracks);
        view.setTitleSuffix(QStringLiteral("CD  -  ") + meta.tracks.at(1));
        view.setStatus(QStringLiteral(">> ") + meta.tracks.at(0));
        static_cast<void>(m_w->grab());
        QCoreApplication::processEvents();

        const QString title = shownBy(widget("trackTitle"));
        QVERIFY2(isShownAs(title, QStringLiteral("<font size=7 color=red>Album</font>\u240a[cd]  (<b>1999</b>)")),
                 describe(title, meta.album));
        const QString sub = shownBy(widget("trackSub"));
        const QString subText = QStringLiteral("2 Tracks   ") + meta.artist;
        QVERIFY2(isShownAs(sub, subText), describe(sub, subText));
        QCOMPARE(shownBy(widget("statusBar")), QStringLiteral(">> <h1>One</h1>\u240aTwo"));
        auto *list = widget<QListWidget>("playlist");
        QCOMPARE(listShown(list, 0), QStringLiteral("<h1>One</h1>\u240aTwo"));
        QCOMPARE(listShown(list, 1), QStringLiteral("R&B [*]"));
        QCOMPARE(m_w->windowHandle()->title(), kTitle + QStringLiteral("  -  CD  -  R&B [*]"));
        checkLayout();
        QCOMPARE(watch.opens(), 0);
        m_w->resetDisplay();
    }

    // A favourites list's name in the shuffle menu and on the shuffle button
    // once chosen: shown as written ("&" makes no shortcut), and the menu
    // still knows which entry is in force.
    void favouritesListName()
    {
        const QString dir = album(QStringLiteral("fav"), "01 fav", QStringLiteral("Fav"));
        QVERIFY(!dir.isEmpty());
        const QString name = QStringLiteral("R&B <b>x</b>\n&&");
        m_w->favorites()->reset({FavoriteList{name, {{dir, QStringLiteral("fav")}}}}, 0);
        QPushButton *shuffle = nullptr;
        for (QPushButton *b : m_w->findChildren<QPushButton *>(QStringLiteral("toolBtn")))
            if (b->text().startsWith(QStringLiteral("⇌")))
                shuffle = b;
        QVERIFY(shuffle);
        // Opens the menu; records each entry as shown and whether it is
        // checked; chooses `pick` (or closes the menu).
        const auto openMenu = [shuffle](const QString &pick) {
            QStringList seen;
            auto *timer = new QTimer;
            timer->setInterval(20);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, pick, &seen] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                timer->stop();
                timer->deleteLater();
                QAction *chosen = nullptr;
                for (QAction *a : menu->actions()) {
                    if (a->isSeparator())
                        continue;
                    seen << a->iconText() + (a->isChecked() ? QStringLiteral("*") : QString());
                    if (a->iconText() == pick)
                        chosen = a;
                }
                if (chosen) {
                    menu->setActiveAction(chosen);
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    menu->close();
                }
            });
            timer->start();
            shuffle->click();
            return seen;
        };
        const QString shown = QStringLiteral("R&B <b>x</b>\u240a&&");
        QVERIFY(openMenu(shown).contains(shown));
        QTRY_VERIFY(m_w->player()->isPlaying());
        QCOMPARE(QAccessible::queryAccessibleInterface(shuffle)->text(QAccessible::Name),
                 QStringLiteral("⇌ ") + shown);
        QVERIFY(shuffle->shortcut().isEmpty());
        QVERIFY(openMenu(QString()).contains(shown + QStringLiteral("*")));
        m_w->player()->stop();
        m_w->player()->setShuffleMode(0);
        m_w->favorites()->reset({}, -1);
    }

    // Folder names in the album browser: its cards and the root it shows.
    void albumBrowser()
    {
        const QString root = m_home->path() + QStringLiteral("/browse/<b>root</b> & [*]");
        QDir(m_home->path() + QStringLiteral("/browse")).removeRecursively();
        // (A file name cannot hold "/", so no closing tags.)
        const QStringList names{QStringLiteral("<font size=7>Big"), QStringLiteral("Line\nbreak"),
                                QStringLiteral("R&B")};
        for (const QString &name : names) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + name));
            QVERIFY(QFile::copy(m_tone, root + QLatin1Char('/') + name + QStringLiteral("/01.flac")));
        }
        m_w->setFolderChooser([root](QWidget *, const QString &, const QString &) { return root; });
        m_w->onBrowseAlbums();
        AlbumBrowserPage *page = m_w->albumBrowser();
        QAbstractItemModel *model = page->view()->model();
        const auto cards = [model] {
            QStringList out;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (!index.data(AlbumListModel::HeadingRole).toBool())
                    out << AlbumCardDelegate::shownName(index);
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(cards().size(), 3, 20000);
        static_cast<void>(m_w->grab());
        const QStringList shown = cards();
        QCOMPARE(shown, (QStringList{QStringLiteral("<font size=7>Big"), QStringLiteral("Line\u240abreak"),
                                     QStringLiteral("R&B")}));
        const QString path = shownBy(page->findChild<QLabel *>(QStringLiteral("albumPathLabel")));
        QVERIFY2(isShownAs(path, root), describe(path, root));
        QCOMPARE(m_w->size(), m_plain.window);
        page->closeRequested();
    }
};

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
