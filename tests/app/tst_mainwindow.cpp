// The main window, offscreen, over a real Player (libmpv with ao=null), real
// tag reads and real files: widget tree, folder loading, now-playing texts,
// search, sound-mode controls, BitPerfect, menus, artwork and settings.
#include "app/BitPerfectControl.h"
#include "library/ElidedLabel.h"
#include "app/MainWindow.h"
#include "app/RemoteControl.h"
#include "app/OndevaStyle.h"
#include "app/TrayManager.h"
#include "cd/CdDiscovery.h"
#include "library/AlbumBrowserPage.h"
#include "library/AlbumGridView.h"
#include "library/AlbumListModel.h"
#include "library/FavoriteAddDialog.h"
#include "library/Favorites.h"
#include "library/FavoritesDialog.h"
#include "library/NowPlayingText.h"
#include "library/PathKindProbe.h"
#include "meter/LevelMeter.h"
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "remote/RemoteWebServer.h"
#include "settings/FileNameCodec.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsSaver.h"
#include "GuiStallProbe.h"
#include "LogCapture.h"
#include "NextModal.h"
#include "PcmFixtures.h"
#include "FolderLoadWait.h"
#include "TempHome.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The command-line tools that write fixtures; true when one ran and succeeded.
bool run(const QString &program, const QStringList &args)
{
    // Folds the exit status to a bool, so the fixture calls in initTestCase() can stand directly
    // inside QVERIFY; any status other than 0 counts as a failure.
    return PcmFixtures::run(program, args) == 0;
}

// sox writes exact rates and bit depths.
bool makeTone(const QString &path, int rate, int bits, double seconds)
{
    // sox does not create missing folders. The first makeTone() call therefore also creates the
    // fixtures folder that the later ffmpeg calls write into.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // "-n" gives sox an empty input and "synth ... sine 440" fills it with a 440 Hz tone on two
    // channels. "vol 0.3" keeps the level well below full scale. The rate and bit depth given here
    // are what the tests later expect to read back from the file headers.
    return run(QStringLiteral("sox"),
               {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                QStringLiteral("-b"), QString::number(bits), QStringLiteral("-c"),
                QStringLiteral("2"), path, QStringLiteral("synth"), QString::number(seconds),
                QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                QStringLiteral("0.3")});
}

// Copies one file and creates the target's folder first. It returns false when the copy fails,
// which folder() turns into an empty path and other callers check with QVERIFY.
bool copyTo(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so an old target has to go first. The result is ignored
    // because usually there is nothing to remove.
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Searches the whole tree below root, not just its direct children, and returns the buttons in the
// order in which they sit among their parents' children. The tests that compare lists of texts,
// sizes or control names rely on that order.
QList<QPushButton *> buttonsNamed(QWidget *root, const QString &name)
{
    return root->findChildren<QPushButton *>(name);
}

// Matches the whole text exactly and returns the first hit, or null when there is none. Shuffle
// and Repeat change their text with the chosen mode, so tests fetch those pointers once, before
// the first choice, and keep them.
QPushButton *buttonWithText(QWidget *root, const QString &text)
{
    for (QPushButton *b : root->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The five transport buttons share one object name and show icons instead of text, so the dynamic
// property "control" is what tells them apart. Known values are back, pause, start, stop and skip;
// any other name gives null.
QPushButton *control(QWidget *root, const char *name)
{
    for (QPushButton *b : buttonsNamed(root, QStringLiteral("ctrlBtn")))
        if (b->property("control").toString() == QLatin1String(name))
            return b;
    return nullptr;
}

// Clicks `button`, waits for the popup menu it opens and chooses `entry`.
void chooseFromMenu(QPushButton *button, const QString &entry)
{
    // The menu runs its own event loop inside click(), so code after the click would come too late
    // to operate it. A timer started beforehand keeps ticking in that nested loop and does the
    // choosing from there.
    auto *timer = new QTimer;
    timer->setInterval(20);
    // The timer is its own context object, so deleting it also ends the connection. entry is
    // copied into the lambda, which therefore does not depend on the caller's string.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The popup may not be up at the first tick; the timer just tries again 20 ms later.
        if (!menu)
            return;
        // Stopped before anything is done to the menu, because activating an entry can run further
        // event loops in which another tick would act a second time.
        timer->stop();
        timer->deleteLater();
        for (QAction *a : menu->actions()) {
            if (a->text() == entry) {
                // Makes the entry current and presses Return, so the choice goes through the
                // menu's own key handling as it would for a user, instead of triggering the action
                // behind the menu's back.
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // An entry that is not in the menu ends here: closing the menu lets click() return, and
        // the test then fails on its next comparison instead of hanging in the popup.
        menu->close();
    });
    timer->start();
    button->click();
}

// Opens the button's menu, notes its entries and closes it without a choice. Separators are
// returned as "--" and a checked entry gets a "*" appended, so one list comparison covers texts,
// order and check marks, for example "OFF*", "1曲", "全曲".
QStringList menuEntries(QPushButton *button)
{
    QStringList seen;
    auto *timer = new QTimer;
    timer->setInterval(20);
    // seen is captured by reference and returned straight after click(). This works because
    // click() comes back once the menu has closed, by which time the tick that fills the list has
    // run.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer->stop();
        timer->deleteLater();
        for (QAction *a : menu->actions())
            seen << (a->isSeparator() ? QStringLiteral("--")
                                      : a->text() + (a->isChecked() ? QStringLiteral("*") : QString()));
        menu->close();
    });
    timer->start();
    button->click();
    return seen;
}

} // namespace

// Each private slot is one test, run by Qt Test in the order of declaration. initTestCase() builds
// the home folder and the audio fixtures once, and init() puts back a known settings file before
// every test and every data row. Tests simulate a restart by destroying one MainWindow and
// building another over the same settings file. The order matters at the end: quitSavesOnce() has
// to stay last.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Set up at the end of initTestCase(), and needed by init(), which clears it before each test
    // so that a log check sees just the lines of its own test.
    std::unique_ptr<LogCapture> m_log;
    QString m_fx;  // fixtures

    // Path of a fixture. These files are the masters: tests play copies made by folder(), so they
    // can rename, add covers or add cue sheets without affecting one another.
    QString fx(const QString &name) const { return m_fx + QLatin1Char('/') + name; }

    // A folder under HOME with copies of fixtures under the given names.
    QString folder(const QString &name, const QList<QPair<QString, QString>> &files)
    {
        // The folder is emptied first, so a name used by two tests (such as "chosen") does not
        // carry files over from one to the other. The result is an empty string when a fixture
        // could not be copied.
        const QString dir = m_home->path() + QStringLiteral("/music/") + name;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const auto &f : files)
            if (!copyTo(fx(f.first), dir + QLatin1Char('/') + f.second))
                return {};
        return dir;
    }

    // Builds a window that is sized but not shown. Its constructor reads the settings file as it
    // stands at that moment, so a test has to write or remove the file before calling this. The
    // caller owns the window and can reset it to simulate the end of a run.
    std::unique_ptr<MainWindow> window()
    {
        auto w = std::make_unique<MainWindow>();
        w->resize(1200, 800);
        return w;
    }

    // Lossless files stay on the mpv engine: the native engine is pointed at
    // an output that does not exist, so it declines them and no test reaches a
    // sound card. Tests that need a start without a settings file remove it.
    void writeSettings(const QByteArray &content = QByteArray())
    {
        // content is appended behind the [output] section, so it has to start with a section
        // header of its own; a bare key would be read as part of [output].
        m_home->writeFile(m_home->settingsPath(),
                          "[output]\ndevice=ondeva_test_no_such_pcm\n" + content);
    }

private slots:
    void initTestCase()
    {
        // The temporary home comes first: the fixtures, the music folders and the settings path
        // are all taken from it.
        m_home = std::make_unique<TempHome>();
        QVERIFY(m_home->isValid());
        // These options are static and are picked up when a window builds its Player, so they have
        // to be set before the first window() call. The null output lets mpv play in real time
        // without a sound device.
        MainWindow::setPlayerOptions({{"ao", "null"}});
        m_fx = m_home->path() + QStringLiteral("/fixtures");
        // The rates are chosen around the 48 kHz limit of the sound modes: a 44.1 kHz file starts
        // in dsd8, a 96 kHz file is forced to pure. The 12 s file leaves room for seeking and
        // pausing before the track ends.
        QVERIFY(makeTone(fx(QStringLiteral("t44.flac")), 44100, 16, 1));
        QVERIFY(makeTone(fx(QStringLiteral("t96.flac")), 96000, 24, 1));
        QVERIFY(makeTone(fx(QStringLiteral("long.flac")), 44100, 16, 12));
        QVERIFY(makeTone(fx(QStringLiteral("t44.wav")), 44100, 16, 1));
        // The MP3 and the Ogg file are both encoded from t44.wav, so the WAV has to exist by now.
        // "-y" keeps ffmpeg from stopping to ask about an existing target.
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                     QStringLiteral("-i"), fx(QStringLiteral("t44.wav")), QStringLiteral("-b:a"),
                     QStringLiteral("128k"), fx(QStringLiteral("t44.mp3"))}));
        QVERIFY(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-y"),
                     QStringLiteral("-i"), fx(QStringLiteral("t44.wav")),
                     fx(QStringLiteral("t44.ogg"))}));
        m_log = std::make_unique<LogCapture>(true);
    }

    void init()
    {
        // Written before each test, so settings saved by one test's window do not leak into the
        // next. Tests that need other content, or no file at all, replace it in their first lines.
        writeSettings();
        m_log->clear();
    }

    void cleanupTestCase()
    {
        // The log capture goes before the home folder, the reverse of the order in which they were
        // set up.
        m_log.reset();
        m_home.reset();
    }

    // Checks a window as it comes up with no folder and no saved choices: sizes, texts, order of
    // the buttons and initial states. The window is not shown here, so fixed sizes are read from
    // the minimum and maximum instead of the real geometry.
    void widgetTree()
    {
        auto w = window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Ondeva Player  v9.0.0"));
        // 900 × 700, wider only when the toolbar needs it (toolbarNeverClipped).
        QCOMPARE(w->minimumHeight(), 700);
        // A lower bound instead of an exact value, because the width the button texts need depends
        // on the fonts installed on the machine.
        QVERIFY(w->minimumWidth() >= 900);

        auto *toolbar = w->findChild<QWidget *>(QStringLiteral("toolbar"));
        QVERIFY(toolbar);
        // Minimum and maximum both at 52 fix the height whatever the layout does. A toolbar
        // without any height would be compared as 0 and fail too.
        QCOMPARE(toolbar->height() > 0 ? toolbar->maximumHeight() : 0, 52);
        QCOMPARE(toolbar->minimumHeight(), 52);
        QStringList tools;
        // EXIT has the object name exitBtn and so is not in this list; it is checked separately
        // below.
        for (QPushButton *b : buttonsNamed(toolbar, QStringLiteral("toolBtn")))
            tools << b->text();
        QCOMPARE(tools, (QStringList{QStringLiteral("アルバムを表示"),
                                     QStringLiteral("フォルダを選択して再生"),
                                     QStringLiteral("⇌ Shuffle"), QStringLiteral("↩ Repeat"),
                                     QStringLiteral("Timer"), QStringLiteral("アーティスト情報"),
                                     QStringLiteral("BitPerfect ▼"), QStringLiteral("Settings"),
                                     QStringLiteral("▼ トレイ")}));
        QVERIFY(buttonWithText(toolbar, QStringLiteral("⇌ Shuffle"))->isCheckable());
        QVERIFY(buttonWithText(toolbar, QStringLiteral("↩ Repeat"))->isCheckable());
        QVERIFY(!buttonWithText(toolbar, QStringLiteral("アーティスト情報"))->isEnabled());
        QPushButton *bp = buttonWithText(toolbar, QStringLiteral("BitPerfect ▼"));
        QCOMPARE(bp->toolTip(), QStringLiteral("ビットパーフェクト出力（排他モード）"));
        QCOMPARE(bp->menu()->objectName(), QStringLiteral("bitPerfectMenu"));
        // The menu belongs to the window, not to the button that opens it, so BitPerfectControl
        // and the button can share it for as long as the window lives.
        QCOMPARE(bp->menu()->parent(), w.get());
        QCOMPARE(buttonWithText(toolbar, QStringLiteral("Settings"))->maximumWidth(), 70);
        QCOMPARE(buttonWithText(toolbar, QStringLiteral("▼ トレイ"))->maximumWidth(), 72);
        auto *exit = toolbar->findChild<QPushButton *>(QStringLiteral("exitBtn"));
        QCOMPARE(exit->text(), QStringLiteral("EXIT"));
        QCOMPARE(exit->maximumWidth(), 52);
        auto *info = toolbar->findChild<QLabel *>(QStringLiteral("infoLabel"));
        QCOMPARE(info->text(), QStringLiteral("---"));
        QCOMPARE(info->alignment(), Qt::AlignRight | Qt::AlignVCenter);

        auto *pages = w->findChild<QStackedWidget *>(QStringLiteral("pageStack"));
        QCOMPARE(pages->count(), 2);
        // Page 0 is the player and page 1 the album browser. The other tests use these numbers to
        // tell which of the two is on show.
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(pages->widget(1)->objectName(), QStringLiteral("albumBrowser"));

        auto *wrap = w->findChild<QWidget *>(QStringLiteral("displayWrap"));
        QCOMPARE(wrap->minimumHeight(), 220);
        QCOMPARE(wrap->maximumHeight(), 220);
        auto *display = wrap->findChild<QStackedWidget *>();
        QCOMPARE(display->currentIndex(), 0);
        // Index 0 of the inner stack is the meter and index 1 the artwork. displayAreaSwitch()
        // depends on that numbering.
        QVERIFY(qobject_cast<VUMeter *>(display->widget(0)));
        // The meter has to watch the window's own Player; with another one the needles would stay
        // still while music plays.
        QCOMPARE(w->vuMeter()->player(), w->player());
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));
        QCOMPARE(display->widget(1), jacket);
        QCOMPARE(jacket->text(), QStringLiteral("No artwork"));
        QCOMPARE(jacket->alignment(), Qt::AlignCenter);

        auto *title = w->findChild<QLabel *>(QStringLiteral("trackTitle"));
        QCOMPARE(title->text(), QStringLiteral("--- Please load a folder ---"));
        QVERIFY(title->wordWrap());
        QCOMPARE(title->alignment(), Qt::AlignCenter);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackSub"))->text(), QString());

        QStringList modes;
        // The two headphone buttons carry the same object name as the four sound modes, so any
        // loop over "modeBtn" covers six buttons. The "*" shows that dsd8 is the one checked at
        // the start.
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("modeBtn")))
            modes << b->text() + (b->isChecked() ? QStringLiteral("*") : QString());
        QCOMPARE(modes, (QStringList{QStringLiteral("ピュア"), QStringLiteral("ハイレゾ x4"),
                                     QStringLiteral("疑似DSD x8*"), QStringLiteral("ラウドネス"),
                                     QStringLiteral("HP1  弱（自然な広がり）"),
                                     QStringLiteral("HP2  強（前方定位）")}));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("modeDesc"))->text(),
                 QStringLiteral("8倍アップサンプリング / ノイズシェーピング / 疑似DSD"));

        // The start button is the larger one, 80 px against 60 px for the others. The width is
        // read from the maximum because the window has not been laid out.
        QList<int> sides;
        QStringList names;
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("ctrlBtn"))) {
            sides << b->maximumWidth();
            names << b->property("control").toString();
            QVERIFY(b->isFlat());
            QVERIFY(!b->icon().isNull());
            // The image fills the whole flat button, so its icon size has to follow the button's
            // own size.
            QCOMPARE(b->iconSize(), b->maximumSize());
        }
        QCOMPARE(sides, (QList<int>{60, 60, 80, 60, 60}));
        QCOMPARE(names, (QStringList{QStringLiteral("back"), QStringLiteral("pause"),
                                     QStringLiteral("start"), QStringLiteral("stop"),
                                     QStringLiteral("skip")}));

        auto *volume = w->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        QCOMPARE(volume->minimum(), 0);
        QCOMPARE(volume->maximum(), 100);
        // The settings file written by init() holds no volume, so this is the default.
        QCOMPARE(volume->value(), 100);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("volumeLabel"))->text(), QStringLiteral("100"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("volumeIcon"))->text(), QStringLiteral("🔊"));
        auto *seek = w->findChild<QSlider *>(QStringLiteral("seekSlider"));
        // The slider counts thousandths of the track's duration, not seconds. Its range therefore
        // stays the same for every track.
        QCOMPARE(seek->maximum(), 1000);
        QCOMPARE(seek->value(), 0);
        auto *time = w->findChild<QLabel *>(QStringLiteral("timeLabel"));
        QCOMPARE(time->text(), QStringLiteral("0:00 / 0:00"));
        QCOMPARE(time->maximumWidth(), 90);
        QCOMPARE(w->findChild<QLineEdit *>(QStringLiteral("searchBox"))->placeholderText(),
                 QStringLiteral("検索..."));
        // Both favourites buttons share one name: the first adds the loaded folder to a list, the
        // second opens the lists.
        const auto favs = buttonsNamed(w.get(), QStringLiteral("favBtn"));
        QCOMPARE(favs.size(), 2);
        QCOMPARE(favs.at(0)->text(), QStringLiteral("★"));
        QCOMPARE(favs.at(0)->maximumSize(), QSize(32, 32));
        QCOMPARE(favs.at(1)->text(), QStringLiteral("★ リスト"));
        QCOMPARE(favs.at(1)->maximumHeight(), 32);
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        QCOMPARE(list->flow(), QListView::LeftToRight);
        QVERIFY(list->isWrapping());
        QCOMPARE(list->resizeMode(), QListView::Adjust);
        QCOMPARE(list->spacing(), 2);
        QCOMPARE(list->maximumHeight(), 150);
        auto *status = w->findChild<QLabel *>(QStringLiteral("statusBar"));
        // One space is the idle text, and a stop puts it back. resetDisplay() leaves the label
        // truly empty instead, so the two states can be told apart.
        QCOMPARE(status->text(), QStringLiteral(" "));
        QCOMPARE(status->maximumHeight(), 22);
    }

    // Shows that the window's minimum width follows the toolbar's buttons, so that no button is
    // cut off however narrow the user makes the window. The format line is the one part that may
    // shrink. Real geometry is needed, so the window is shown.
    void toolbarNeverClipped()
    {
        auto w = window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto *toolbar = w->findChild<QWidget *>(QStringLiteral("toolbar"));
        auto *info = toolbar->findChild<ElidedLabel *>(QStringLiteral("infoLabel"));
        QVERIFY(info);
        // Longer than the space left at the minimum width, so the label is forced to elide.
        const QString format = QStringLiteral("FLAC | 1411 kbps | 352.8 kHz / 32bit | exclusive output");
        info->setText(format);
        QPushButton *shuffle = buttonWithText(toolbar, QStringLiteral("⇌ Shuffle"));

        // Returns a bool instead of asserting, so QTRY_VERIFY can run it again until the layout
        // has settled. Each round asks for the current minimum width afresh, because that value
        // may still be changing.
        const auto checkAtMinimum = [&]() -> bool {
            // Lets pending layout requests run first; they are what updates the window's minimum
            // width after a text has changed.
            QCoreApplication::processEvents();
            w->resize(w->minimumWidth(), 700);
            QCoreApplication::processEvents();
            // The resize may not have taken effect yet, or the minimum has just grown. Both count
            // as "not yet", and the next round tries again.
            if (w->width() != w->minimumWidth())
                return false;
            for (QPushButton *b : toolbar->findChildren<QPushButton *>()) {
                // Every button gets the width its text and padding need and
                // lies wholly inside the toolbar.
                if (b->width() < b->sizeHint().width())
                    return false;
                if (!toolbar->rect().contains(b->geometry()))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(checkAtMinimum());
        QVERIFY(w->minimumWidth() >= 900);
        qInfo("minimum width that fits the toolbar: %d", w->minimumWidth());
        // Repeats the width check one button at a time so that a failure names the text of the
        // button that is too narrow.
        for (QPushButton *b : toolbar->findChildren<QPushButton *>())
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        // The format line gives way, elided, with the whole text as tool tip.
        QVERIFY(info->shownText() != format);
        // 0x2026 is the ellipsis character that Qt puts in place of the cut text.
        QVERIFY(info->shownText().endsWith(QChar(0x2026)));
        QCOMPARE(info->toolTip(), format);
        // text() still returns the whole line while shownText() returns the cut one, so code that
        // reads the label is not affected by the window's width.
        QCOMPARE(info->text(), format);

        // A longer button text (a favourites list's name) widens the minimum.
        const int before = w->minimumWidth();
        // Stands in for a favourites list with a long name, whose text the Shuffle button takes on
        // when it is chosen (see favouritesShuffleEntries()).
        shuffle->setText(QStringLiteral("⇌ とても長い名前のお気に入りリスト・クラシック全集"));
        QTRY_VERIFY(w->minimumWidth() > before);
        QTRY_VERIFY(checkAtMinimum());

        // With room to spare the format line is whole and has no tool tip.
        w->resize(w->minimumWidth() + 600, 700);
        // Polled, because the label cuts or restores its text when the new width reaches it
        // through the event loop.
        QTRY_COMPARE(info->shownText(), format);
        QTRY_VERIFY(info->toolTip().isEmpty());
    }

    // Eight rates with two bit depths each make 16 entries, plus OFF and the separator, 18 in all.
    // Other tests look entries up by rate and bits through findRateAction(), which needs the data
    // stored on each action to agree with its text.
    void bitPerfectMenuEntries()
    {
        auto w = window();
        QMenu *menu = w->bitPerfect()->menu();
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
        QStringList expected{QStringLiteral("OFF（共有モード）"), QStringLiteral("--")};
        for (int rate : {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000})
            for (int bits : {16, 24})
                expected << QStringLiteral("%1 Hz / %2bit").arg(rate).arg(bits);
        QCOMPARE(texts, expected);
        QVERIFY(w->bitPerfect()->offAction()->isChecked());
        for (QAction *a : w->bitPerfect()->rateActions()) {
            QVERIFY(a->isCheckable());
            QVERIFY(a->actionGroup() == w->bitPerfect()->offAction()->actionGroup());
            // "96000 Hz / 24bit" splits at the spaces into "96000", "Hz", "/" and "24bit". Part 0
            // is the rate, and part 3 without its last three characters is the depth, 24.
            const QStringList parts = a->text().split(QLatin1Char(' '));
            QCOMPARE(a->data().toList().value(0).toInt(), parts.at(0).toInt());
            QCOMPARE(a->data().toList().value(1).toInt(), parts.at(3).chopped(3).toInt());
        }
        // One exclusive group over OFF and all the rates means that choosing an entry unchecks the
        // previous one without any code for it.
        QVERIFY(w->bitPerfect()->offAction()->actionGroup()->isExclusive());
    }

    // Checks real heights after the style sheet has been applied, so the window has to be shown
    // and exposed first.
    void styledSizes()
    {
        auto w = window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The application owns the installed style; the style sheet wraps it.
        auto *ondeva = qApp->findChild<OndevaStyle *>();
        // Found as a child of the application object. Looking at qApp->style() would give the
        // style sheet's wrapper instead of this style.
        QVERIFY(ondeva);
        QCOMPARE(ondeva->baseStyle()->name(), QStringLiteral("fusion"));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("QPushButton#toolBtn")));
        // The sheet bounds the contents to 32 px; the 1 px border adds to it.
        // Every tool button has that one height, whatever its text.
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("toolBtn")))
            QCOMPARE(b->height(), 34);
        // EXIT has its own object name and therefore its own rule in the sheet, so the loop over
        // toolBtn does not cover it.
        QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("exitBtn"))->height(), 34);
        QCOMPARE(w->findChild<QWidget *>(QStringLiteral("toolbar"))->height(), 52);
    }

    // A button whose image cannot be loaded still keeps its size and style, so the transport row
    // does not collapse around it.
    void missingImageGivesEmptyButton()
    {
        // The function is static and is given no parent here, so the caller owns the button and
        // the unique_ptr deletes it.
        std::unique_ptr<QPushButton> b(
            MainWindow::makeControlButton(QStringLiteral(":/buttons/none.png"), 60));
        QCOMPARE(b->objectName(), QStringLiteral("ctrlBtn"));
        QCOMPARE(b->minimumSize(), QSize(60, 60));
        QCOMPARE(b->maximumSize(), QSize(60, 60));
        QVERIFY(b->isFlat());
        QVERIFY(b->icon().isNull());
        QVERIFY(b->text().isEmpty());
    }

    void volumeLabelFollowsSlider()
    {
        auto w = window();
        auto *slider = w->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        auto *label = w->findChild<QLabel *>(QStringLiteral("volumeLabel"));
        // Walks through all 101 values with no event loop in between, so the label and the Player
        // both have to be updated directly from the slider's signal.
        for (int v = 0; v <= 100; ++v) {
            slider->setValue(v);
            QCOMPARE(label->text(), QString::number(v));
            QCOMPARE(w->player()->volume(), v);
        }
    }

    void noAudioOutputIsShown()
    {
        // No sound server and no card: mpv is given a device that does not
        // exist (the native engine already is, by the settings file).
        const QString dir = folder(QStringLiteral("no-output"),
                                   {{QStringLiteral("t44.mp3"), QStringLiteral("01 a.mp3")},
                                    {QStringLiteral("t44.flac"), QStringLiteral("02 b.flac")}});
        // The options are read while the window is being built, so they can be put back right
        // after the constructor. Doing it there, and not at the end of the test, keeps a failed
        // check below from leaving later tests without an output.
        MainWindow::setPlayerOptions({{"ao", "alsa"}, {"audio-device", "alsa/ondeva_test_no_such_pcm"}});
        auto w = window();
        MainWindow::setPlayerOptions({{"ao", "null"}});
        QVERIFY(loadFolderAndWait(*w, dir));
        auto *sub = w->findChild<QLabel *>(QStringLiteral("trackSub"));
        // The MP3 goes to mpv, while the FLAC file is first offered to the native engine, whose
        // device does not exist either. Both ways have to end in the same message.
        for (int index : {0, 1}) {
            w->player()->playIndex(index);
            QTRY_COMPARE_WITH_TIMEOUT(sub->text(), QStringLiteral("オーディオ出力を開けません"), 20000);
            QVERIFY(!w->player()->isPlaying());
            // Emptied so that the second round cannot pass on the text left by the first.
            sub->clear();
        }
    }

    // Loading a folder shows its first track as ready to play but does not start it. The test
    // follows that state through every label and then once more through a restart.
    void loadFolderShowsFirstTrack()
    {
        const QString dir = folder(QStringLiteral("plain"),
                                   {{QStringLiteral("t44.flac"), QStringLiteral("01 a.b.flac")},
                                    {QStringLiteral("t44.flac"), QStringLiteral("02 b.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        QCOMPARE(w->currentFolder(), dir);
        QVERIFY(!w->player()->isPlaying());
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("01 a.b.flac"));
        // Every row carries its index in the Player's playlist under UserRole. Search and double
        // click work with this number instead of the row, see searchKeepsTrackIndices().
        QCOMPARE(list->item(1)->data(Qt::UserRole).toInt(), 1);
        QCOMPARE(list->currentRow(), 0);
        // The last extension is dropped and nothing more: "01 a.b.flac" becomes "01 a.b", with the
        // inner dot kept.
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackTitle"))->text(),
                 QStringLiteral("01 a.b"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackSub"))->text(),
                 QStringLiteral("1  /  2"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Ondeva Player  v9.0.0  -  01 a.b.flac"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(),
                 QStringLiteral(">> 01 a.b"));
        // The line shows what is put out, not what the file holds: dsd8 takes 44.1 kHz times 8,
        // which gives 352.8 kHz at 24 bits. The source's own 44100 and 16 stay available from the
        // Player, as checked next.
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("infoLabel"))->text(),
                 QStringLiteral("FLAC | 0 kbps | 352.8 kHz / 24bit"));
        QCOMPARE(w->player()->sampleRate(), 44100);
        QCOMPARE(w->player()->bitDepth(), 16);
        QCOMPARE(w->player()->soundMode(), QStringLiteral("dsd8"));

        // The next start lists it again without playing (once the folder has
        // been found there, off the GUI thread).
        w.reset();
        // The first window is gone before this one is built, so the folder can have come from the
        // settings file alone.
        auto again = window();
        QTRY_COMPARE(again->currentFolder(), dir);
        QTRY_COMPARE(again->findChild<QListWidget *>(QStringLiteral("playlist"))->count(), 2);
        QVERIFY(!again->player()->isPlaying());
    }

    void lastFolderWithNonUtf8NameReopened()
    {
        // A folder whose name holds Latin-1 and Shift-JIS bytes (not UTF-8),
        // made with the bytes themselves: Qt's file classes cannot reach it.
        QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/music")));
        // The home path goes through Qt's encoding, but the folder's own name is appended as raw
        // bytes. Building it as a QString first would replace the bytes that are not valid UTF-8.
        const QByteArray raw = QFile::encodeName(m_home->path()) + "/music/Caf\xe9 \x82\xa0";
        ::rmdir(raw.constData());
        // rmdir beforehand clears an empty leftover and its result does not matter. This call has
        // to succeed, so a folder that still exists makes the test stop here.
        QCOMPARE(::mkdir(raw.constData(), 0755), 0);
        QFile source(fx(QStringLiteral("t44.flac")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray audio = source.readAll();
        // The track is written with POSIX calls for the same reason: copyTo() uses QFile, which
        // cannot name this folder.
        const int fd = ::open((raw + "/01 a.flac").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, audio.constData(), size_t(audio.size())), ssize_t(audio.size()));
        ::close(fd);
        // The decoded form is the one the program passes around in QStrings. It stands for the raw
        // bytes and can be turned back into them, but Qt's own lookup of it finds nothing, which
        // the next line confirms.
        const QString dir = FileNameCodec::decode(raw);
        QVERIFY(!QDir(dir).exists());

        // Loaded once, it is the last folder in the settings file, byte for byte.
        {
            // The inner scope ends the window before the settings file is read.
            auto w = window();
            QVERIFY(loadFolderAndWait(*w, dir));
            QCOMPARE(w->player()->playlistCount(), 1);
        }
        // Looks for the raw bytes, so a name saved as UTF-8 or with replacement characters would
        // fail.
        QVERIFY(m_home->readFile(m_home->settingsPath()).contains("last_folder=" + raw + "\n"));

        // The next start lists it again without playing.
        auto again = window();
        QTRY_COMPARE(again->currentFolder(), dir);
        auto *list = again->findChild<QListWidget *>(QStringLiteral("playlist"));
        QTRY_COMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("01 a.flac"));
        QCOMPARE(again->findChild<QLabel *>(QStringLiteral("trackTitle"))->text(),
                 QStringLiteral("01 a"));
        QVERIFY(!again->player()->isPlaying());
    }

    void hostileFolderNamesSurviveARestart()
    {
        // A folder named to add sections to the settings file (a USB stick's
        // album, or one a remote client opened) and a favourite whose path
        // holds "|": the next start has both back exactly, and nothing the
        // name held became a section or a key.
        const QString evil = m_home->path() + QStringLiteral("/music/usb/Album\n[cd]\ndevice=/media/usb/evil.cue");
        // The slashes inside the name are real separators, so this is a nested path whose last
        // part is "evil.cue". The folder with the line breaks in its name is one of its parents.
        QDir(m_home->path() + QStringLiteral("/music/usb")).removeRecursively();
        QVERIFY(QDir().mkpath(evil));
        QVERIFY(copyTo(fx(QStringLiteral("t44.flac")), evil + QStringLiteral("/01 a.flac")));
        // Favourites are stored as "path|name", so a bar inside the path falls on the separator
        // itself. The entry has to be split in the right place when it is read back.
        const QString barred = folder(QStringLiteral("A|B"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        {
            auto w = window();
            // The settings file from init() holds no lists; this call makes sure that index 0
            // exists for the two additions.
            w->favorites()->ensureDefaultList();
            QVERIFY(w->favorites()->addFolder(0, barred));
            QVERIFY(w->favorites()->addFolder(0, evil));
            QVERIFY(loadFolderAndWait(*w, evil));
            QTRY_COMPARE(w->player()->playlistCount(), 1);
            w->close();  // the full save
        }
        const QByteArray ini = m_home->readFile(m_home->settingsPath());
        // A line break written as it stands would put "[cd]" at the start of a line, where it
        // would be read as a section. The message argument prints the whole file if the check
        // fails.
        QVERIFY2(!ini.contains("\n[cd]") && ini.count("[output]") == 1, ini.constData());
        // The same from the reader's side: the CD code finds no device, although the folder's name
        // contains a "device=" line.
        QVERIFY(CdDiscovery::configuredDevices().isEmpty());
        QCOMPARE(SettingsFile::readValue(m_home->settingsPath(), QStringLiteral("[output]"), QStringLiteral("device")),
                 QStringLiteral("ondeva_test_no_such_pcm"));

        auto again = window();
        QTRY_COMPARE(again->currentFolder(), evil);
        QTRY_COMPARE(again->player()->playlistCount(), 1);
        // The map goes from path to shown name, and the name is the last part of the path: "A|B"
        // and "evil.cue".
        QCOMPARE(again->favorites()->list(0).entries,
                 (QMap<QString, QString>{{barred, QStringLiteral("A|B")},
                                         {evil, QStringLiteral("evil.cue")}}));
        QVERIFY(!again->player()->isPlaying());
    }

    // A source above 48 kHz leaves nothing but pure, and a later folder at a lower rate gives the
    // other modes back without a click. Both folders are loaded in one window to show the change
    // in both directions.
    void highRateFolderDisablesModes()
    {
        const QString hi = folder(QStringLiteral("hi"), {{QStringLiteral("t96.flac"), QStringLiteral("01.flac")}});
        const QString lo = folder(QStringLiteral("lo"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, hi));
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        QCOMPARE(w->player()->soundMode(), QStringLiteral("pure"));
        QVERIFY(w->modeButton(QStringLiteral("pure"))->isEnabled());
        // The suffix is added to the button's text while the mode is unavailable and has to be
        // taken off again later, which the second half of the test checks.
        QCOMPARE(w->modeButton(QStringLiteral("hires4"))->text(), QStringLiteral("ハイレゾ x4  （使用不可）"));
        QCOMPARE(w->modeButton(QStringLiteral("dsd8"))->text(), QStringLiteral("疑似DSD x8  （使用不可）"));
        QCOMPARE(w->modeButton(QStringLiteral("loudness"))->text(), QStringLiteral("ラウドネス  （使用不可）"));
        for (const char *k : {"hires4", "dsd8", "loudness"})
            QVERIFY(!w->modeButton(QString::fromLatin1(k))->isEnabled());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("modeDesc"))->text(),
                 QStringLiteral("ピュアモード / ソース忠実再生"));
        // No upsampling in pure mode, so the line shows the source's own 96.0 kHz.
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("infoLabel"))->text(),
                 QStringLiteral("FLAC | 0 kbps | 96.0 kHz / 24bit"));

        QVERIFY(loadFolderAndWait(*w, lo));
        // dsd8 is chosen again although pure was active just before: pure was forced by the rate,
        // not picked by the listener.
        QCOMPARE(w->currentModeKey(), QStringLiteral("dsd8"));
        QCOMPARE(w->modeButton(QStringLiteral("hires4"))->text(), QStringLiteral("ハイレゾ x4"));
        QCOMPARE(w->modeButton(QStringLiteral("dsd8"))->text(), QStringLiteral("疑似DSD x8"));
        QCOMPARE(w->modeButton(QStringLiteral("loudness"))->text(), QStringLiteral("ラウドネス"));
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("modeBtn")))
            QVERIFY(b->isEnabled());
    }

    void modeButtonOnHighRateSourceSelectsPure()
    {
        const QString hi = folder(QStringLiteral("hi2"), {{QStringLiteral("t96.flac"), QStringLiteral("01.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, hi));
        w->modeButton(QStringLiteral("pure"))->click();
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        // The button is disabled on screen; the rule holds for any caller.
        w->modeButton(QStringLiteral("hires4"))->setEnabled(true);
        // The click makes the checkable button checked before the handler runs. The handler has to
        // refuse the mode and also uncheck the button, as the last check of this test confirms.
        w->modeButton(QStringLiteral("hires4"))->click();
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        QCOMPARE(w->player()->soundMode(), QStringLiteral("pure"));
        QVERIFY(!w->modeButton(QStringLiteral("hires4"))->isChecked());
    }

    // Walks through the four modes and the two headphone buttons on a 44.1 kHz source, where all
    // of them are available. The window's state, the Player's state and the texts have to change
    // together.
    void modeButtonsAndCrossfeed()
    {
        const QString lo = folder(QStringLiteral("lo2"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, lo));
        auto *desc = w->findChild<QLabel *>(QStringLiteral("modeDesc"));
        auto *info = w->findChild<QLabel *>(QStringLiteral("infoLabel"));
        w->modeButton(QStringLiteral("hires4"))->click();
        QCOMPARE(w->currentModeKey(), QStringLiteral("hires4"));
        QCOMPARE(w->player()->soundMode(), QStringLiteral("hires4"));
        QCOMPARE(desc->text(), QStringLiteral("4倍アップサンプリング / ハイレゾ出力"));
        // 44.1 kHz times 4 gives 176.4 kHz, put out at 24 bits.
        QCOMPARE(info->text(), QStringLiteral("FLAC | 0 kbps | 176.4 kHz / 24bit"));
        // Clicking the checked button keeps it checked.
        w->modeButton(QStringLiteral("hires4"))->click();
        // A checkable button would switch itself off on a second click, which would leave no mode
        // at all; the handler checks it again.
        QVERIFY(w->modeButton(QStringLiteral("hires4"))->isChecked());
        w->modeButton(QStringLiteral("loudness"))->click();
        QCOMPARE(desc->text(), QStringLiteral("ラウドネス正規化 / 4倍アップサンプリング"));
        w->modeButton(QStringLiteral("pure"))->click();
        // In pure mode the source's own rate and depth are shown, here 44.1 kHz and 16 bits.
        QCOMPARE(info->text(), QStringLiteral("FLAC | 0 kbps | 44.1 kHz / 16bit"));

        QPushButton *hp1 = buttonWithText(w.get(), QStringLiteral("HP1  弱（自然な広がり）"));
        QPushButton *hp2 = buttonWithText(w.get(), QStringLiteral("HP2  強（前方定位）"));
        // HP1 and HP2 behave differently from the modes: a second click turns the active one off,
        // and turning one on turns the other off.
        hp1->click();
        QVERIFY(w->hp1() && w->player()->hp1());
        hp2->click();
        QVERIFY(!hp1->isChecked());
        QVERIFY(!w->hp1() && w->hp2());
        QVERIFY(!w->player()->hp1() && w->player()->hp2());
        // The crossfeed is kept apart from the sound mode, so pure stays selected while HP2 is on.
        QCOMPARE(w->player()->soundMode(), QStringLiteral("pure"));
        hp2->click();
        QVERIFY(!w->player()->hp2());

        // Choosing another folder forgets the crossfeed, and the buttons say so.
        hp1->click();
        QVERIFY(hp1->isChecked() && w->hp1());
        // An empty string from the chooser means the dialog was cancelled. The crossfeed is reset
        // even then, because onSelectFolder() clears the state before it asks.
        w->setFolderChooser([](QWidget *, const QString &, const QString &) { return QString(); });
        w->onSelectFolder();
        QVERIFY(!w->hp1() && !w->hp2());
        QVERIFY(!hp1->isChecked() && !hp2->isChecked());
        hp1->click();  // one click turns it on again
        QVERIFY(hp1->isChecked() && w->hp1() && w->player()->hp1());
    }

    // Crosses four modes with seven sources into 28 rows and works out the expected line in the
    // same way for each. The sources cover an unknown rate, an unknown bit depth and both sides of
    // the 48 kHz limit (48000 and 48001).
    void formatLine_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("expected");
        const QString modes[] = {QStringLiteral("pure"), QStringLiteral("hires4"),
                                 QStringLiteral("dsd8"), QStringLiteral("loudness")};
        const struct { int rate, bits; } sources[] = {{0, 0}, {44100, 16}, {48000, 0}, {48000, 24},
                                                       {48001, 24}, {96000, 24}, {192000, 32}};
        for (const QString &m : modes) {
            for (const auto &s : sources) {
                QString tail;
                // The order of these branches matters. An unknown rate leaves the kHz part out
                // altogether. dsd8 comes next and shows 352.8 kHz even for a 96 kHz source. hires4
                // and loudness multiply up to 48000 and above that show the source: 48001 gives
                // "48.0 kHz / 24bit". pure keeps the source's depth up to 48000 if it is known;
                // pure with 192000/32 therefore reads "192.0 kHz / 24bit".
                if (s.rate < 1)
                    tail = QStringLiteral(" / 24bit");
                else if (m == QLatin1String("dsd8"))
                    tail = QStringLiteral(" | 352.8 kHz / 24bit");
                else if (m != QLatin1String("pure") && s.rate <= 48000)
                    tail = QStringLiteral(" | 176.4 kHz / 24bit");
                else
                    tail = QStringLiteral(" | %1 kHz / %2bit")
                               .arg(s.rate / 1000.0, 0, 'f', 1)
                               .arg(m == QLatin1String("pure") && s.rate <= 48000 && s.bits >= 1
                                        ? s.bits : 24);
                // The tag is made of mode, rate and bits, for example "pure 44100/16".
                // formatLine() compares against the last of these tags, so a change to the format
                // or to the order has to be made there too.
                QTest::addRow("%s %d/%d", qPrintable(m), s.rate, s.bits)
                    << m << s.rate << s.bits << QStringLiteral("FLAC | 0 kbps") + tail;
            }
        }
    }
    void formatLine()
    {
        QFETCH(QString, mode);
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(QString, expected);
        // One window serves all 28 rows, since building it and loading a folder each time would be
        // slow. The first row creates it.
        static std::unique_ptr<MainWindow> w;
        if (!w) {
            w = window();
            QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("fmt"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}})));
        }
        // Source rate and depth are set directly on the Player, so one 44.1 kHz file can stand for
        // all the sources.
        w->player()->setSourceProperties(880, rate, bits);
        // setChecked() instead of click(), because a click would apply the rate rule and turn,
        // say, dsd8 on a 96 kHz source into pure. This test is about the text for every
        // combination.
        for (const char *k : {"pure", "hires4", "dsd8", "loudness"})
            w->modeButton(QString::fromLatin1(k))->setChecked(mode == QLatin1String(k));
        QCOMPARE(w->currentModeKey(), mode);
        QCOMPARE(w->player()->formatText(w->currentModeKey()), expected);
        // The last row frees the static window, which would otherwise live on until after the
        // QApplication is gone.
        if (QTest::currentDataTag() == QByteArray("loudness 192000/32"))
            w.reset();
    }

    // The mode is read from the buttons, so the answer has to be defined even for states that
    // clicks do not produce: no button checked gives dsd8, and of two checked buttons just one is
    // taken.
    void currentModeKeyWithNothingChecked()
    {
        auto w = window();
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("modeBtn")))
            b->setChecked(false);
        QCOMPARE(w->currentModeKey(), QStringLiteral("dsd8"));
        w->modeButton(QStringLiteral("loudness"))->setChecked(true);
        w->modeButton(QStringLiteral("hires4"))->setChecked(true);
        // Key order, not button order.
        QCOMPARE(w->currentModeKey(), QStringLiteral("hires4"));
    }

    void timeTexts_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("slider");
        // Both results are cut, not rounded: 65.9 s shows as 1:05, and 65.9 / 240 * 1000 = 274.58
        // gives 274.
        QTest::newRow("65.9 s of 240 s") << 65.9 << 240.0 << QStringLiteral("1:05 / 4:00") << 274;
        QTest::newRow("start") << 0.0 << 61.0 << QStringLiteral("0:00 / 1:01") << 0;
        // Just before the end the label still says 0:59 and the slider stays at 999. The value
        // 1000 is reached at the very end.
        QTest::newRow("truncate") << 59.999 << 60.0 << QStringLiteral("0:59 / 1:00") << 999;
        QTest::newRow("end") << 60.0 << 60.0 << QStringLiteral("1:00 / 1:00") << 1000;
        // Minutes run on past 60 with no hours: 3725 s is 62:05. The slider gets 3725 / 7322.5 *
        // 1000 = 508.7, cut to 508.
        QTest::newRow("long") << 3725.0 << 7322.5 << QStringLiteral("62:05 / 122:02") << 508;
    }
    void timeTexts()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(QString, label);
        QFETCH(int, slider);
        // Both functions are plain calculations, so neither a window nor a playing track is
        // needed.
        QCOMPARE(NowPlayingText::timeLabel(position, duration), label);
        QCOMPARE(NowPlayingText::sliderValue(position, duration), slider);
    }

    // The index counts from 0 and the text from 1: index 11 of 20 tracks reads "12  /  20". The
    // artist follows after three spaces when there is one.
    void trackChangedTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sub");
        QTest::newRow("no artist") << 11 << QStringLiteral("12.flac") << QString()
                                   << QStringLiteral("12") << QStringLiteral("12  /  20");
        QTest::newRow("artist") << 11 << QStringLiteral("12.flac") << QStringLiteral("宇多田ヒカル")
                                << QStringLiteral("12") << QStringLiteral("12  /  20   宇多田ヒカル");
        QTest::newRow("dots") << 0 << QStringLiteral("a.b.flac") << QString()
                              << QStringLiteral("a.b") << QStringLiteral("1  /  20");
    }
    // Calls the slot directly with made-up values, as the Player would after opening a track, so
    // every text can be checked without playing anything. The folder needs 20 real tracks for the
    // total and for the selected row.
    void trackChangedTexts()
    {
        QFETCH(int, index);
        QFETCH(QString, filename);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QString, sub);
        QList<QPair<QString, QString>> files;
        // Two digits with a leading zero, so the names sort in the order of their numbers and row
        // 11 is "12.flac".
        for (int i = 1; i <= 20; ++i)
            files.append({QStringLiteral("t44.flac"), QStringLiteral("%1.flac").arg(i, 2, 10, QLatin1Char('0'))});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("twenty"), files)));
        // The third argument is deliberately different from the expected title: the title shown is
        // taken from the file name. In the "dots" row that name is not in the folder at all, so it
        // cannot have come from the list.
        w->onTrackChanged(index, filename, QStringLiteral("ignored"), artist);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackTitle"))->text(), title);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackSub"))->text(), sub);
        QCOMPARE(w->currentArtist(), artist);
        // There is nothing to look up without an artist, so the button follows whether the name is
        // empty.
        QCOMPARE(buttonWithText(w.get(), QStringLiteral("アーティスト情報"))->isEnabled(),
                 !artist.isEmpty());
        QCOMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->currentRow(), index);
        QCOMPARE(w->windowTitle(), QStringLiteral("Ondeva Player  v9.0.0  -  ") + filename);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(),
                 QStringLiteral(">> ") + title);
    }

    // A folder still being read when the display is reset (a disc came, the
    // remote opened another folder) is never shown over it.
    void resetDropsTheFolderBeingRead()
    {
        const QString dir = folder(QStringLiteral("late"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        auto w = window();
        // The folder is read on the global pool. Blocking every thread of that pool keeps the
        // reading queued for as long as the test wants.
        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore hold, holding;
        // The tasks use the two semaphores on this stack frame, so they have to be finished before
        // the function returns; waitForDone() below sees to that.
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&] {
                holding.release();
                hold.acquire();
            });
        // Waits until every thread really sits in its task. Calling loadFolder() earlier could
        // give the reading a free thread, and nothing would be tested.
        QVERIFY(holding.tryAcquire(pool->maxThreadCount(), 5000));
        QSignalSpy shown(w.get(), &MainWindow::folderShown);
        bool continued = false;
        // The callback is to run once the folder is shown. It has to be dropped together with the
        // folder, or playback could start on an empty display.
        w->loadFolder(dir, [&continued] { continued = true; });
        w->resetDisplay();
        // Now the blocked tasks end and the queued reading runs, after the reset that made its
        // result out of date.
        hold.release(pool->maxThreadCount());
        pool->waitForDone(5000);
        // The finished reading reports back through the GUI thread's event loop. The wait gives a
        // late result the chance to arrive, so that the empty spy means something.
        QTest::qWait(200);
        QVERIFY(shown.isEmpty());
        QVERIFY(!continued);
        QCOMPARE(w->player()->playlistCount(), 0);
    }

    // An image with its cue sheet is listed as the sheet's tracks, and the
    // window names the track that plays by the sheet's title.
    void cueSheetTracks()
    {
        const QString dir = folder(QStringLiteral("cue"), {{QStringLiteral("long.flac"), QStringLiteral("image.flac")}});
        // Cue times are minutes, seconds and frames, so 00:01:00 is one second. Track 1 therefore
        // lasts one second and track 2 runs on from there to the end of the image.
        m_home->writeFile(dir + QStringLiteral("/image.cue"),
                          "PERFORMER \"演奏者\"\nFILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"序曲\"\n"
                          "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"第2楽章. 緩徐\"\n"
                          "    INDEX 01 00:01:00\n");
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        // Two rows from one audio file: the image itself is not listed beside its tracks.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QStringLiteral("01 序曲"));
        // The title holds a dot, and what follows it must not be cut off as if it were a file
        // extension.
        QCOMPARE(list->item(1)->text(), QStringLiteral("02 第2楽章. 緩徐"));
        auto *title = w->findChild<QLabel *>(QStringLiteral("trackTitle"));
        QCOMPARE(title->text(), QStringLiteral("01 序曲"));
        // The spy is set up before playIndex(), so an early announcement cannot be missed. The
        // Player reads the header and tags in the background, and the title is not to be compared
        // before that is done.
        QSignalSpy announced(w->player(), &Player::trackChanged);
        w->player()->playIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 20000);
        QCOMPARE(title->text(), QStringLiteral("02 第2楽章. 緩徐"));
        QVERIFY(w->findChild<QLabel *>(QStringLiteral("trackSub"))->text().contains(QStringLiteral("演奏者")));
        QVERIFY(w->player()->duration() > 0 && w->player()->duration() < w->player()->entryAt(1).spanSeconds() + 1.5);
        w->player()->stop();
    }

    // Moving from a 44.1 kHz to a 96 kHz track within one folder has to change the mode and the
    // BitPerfect display together, although no folder is loaded in between.
    void trackChangeFollowsRateAndBitPerfect()
    {
        const QString dir = folder(QStringLiteral("mixed"),
                                   {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")},
                                    {QStringLiteral("t96.flac"), QStringLiteral("02.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        QSignalSpy announced(w->player(), &Player::trackChanged);
        w->player()->playIndex(1);
        QTRY_COMPARE(w->player()->currentIndex(), 1);
        // The index changes at once, but rate, depth and mode are known when the track is
        // announced. The checks below have to wait for that.
        QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 20000);
        QCOMPARE(w->player()->sampleRate(), 96000);
        QCOMPARE(w->player()->bitDepth(), 24);
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        // The rate rule applies to a track change as it does to loading a folder.
        QVERIFY(!w->modeButton(QStringLiteral("dsd8"))->isEnabled());
        // BitPerfect shows the rate of the mode the track was opened in (pure
        // at its own 96 kHz), not the previous track's.
        QCOMPARE(w->bitPerfect()->label(), QStringLiteral("BitPerfect 96kHz/24 ▼"));
        QVERIFY(w->bitPerfect()->findRateAction(96000, 24)->isChecked());
        w->player()->stop();
    }

    // A filtered list still has to play the right track: each row keeps its index in the full
    // playlist, whatever row it has moved to.
    void searchKeepsTrackIndices()
    {
        const QString dir = folder(QStringLiteral("search"),
                                   {{QStringLiteral("t44.flac"), QStringLiteral("01 intro.flac")},
                                    {QStringLiteral("t44.flac"), QStringLiteral("Live at X.flac")},
                                    {QStringLiteral("t44.ogg"), QStringLiteral("studio.ogg")},
                                    {QStringLiteral("t44.mp3"), QStringLiteral("LIVE.mp3")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        // The names in loaded order, noted before the filter is applied. The position of a name in
        // this list is the index its row must still carry afterwards.
        QStringList all;
        for (int i = 0; i < list->count(); ++i)
            all << list->item(i)->text();
        auto *box = w->findChild<QLineEdit *>(QStringLiteral("searchBox"));
        // Typed in lower case, it has to find both "Live at X.flac" and "LIVE.mp3". The filter
        // reacts to every key, with no wait needed.
        QTest::keyClicks(box, QStringLiteral("live"));
        QCOMPARE(list->count(), 2);
        for (int i = 0; i < list->count(); ++i) {
            QVERIFY(list->item(i)->text().contains(QLatin1String("live"), Qt::CaseInsensitive));
            QCOMPARE(list->item(i)->data(Qt::UserRole).toInt(), all.indexOf(list->item(i)->text()));
        }
        // A double click plays the row's own track.
        QListWidgetItem *second = list->item(1);
        // Row 1 of the filtered list can belong to another index of the playlist. Playing by row
        // number would start a track that the filter has hidden.
        const int own = second->data(Qt::UserRole).toInt();
        // The signal is emitted by hand, which spares the test from showing the window and aiming
        // a mouse at the row.
        emit list->itemDoubleClicked(second);
        QCOMPARE(w->player()->currentIndex(), own);
        QVERIFY(w->player()->isPlaying());
        w->player()->stop();

        // An empty search box brings the full list back, and row and index agree again.
        box->clear();
        QCOMPARE(list->count(), all.size());
        for (int i = 0; i < list->count(); ++i)
            QCOMPARE(list->item(i)->data(Qt::UserRole).toInt(), i);
    }

    // Goes through the transport buttons in one continuous session, so each step starts from the
    // state the one before it has left.
    void transport()
    {
        auto w = window();
        auto *seek = w->findChild<QSlider *>(QStringLiteral("seekSlider"));
        // Without a folder there is nothing to play, and the button has to do nothing instead of
        // starting an empty playlist.
        control(w.get(), "start")->click();
        QVERIFY(!w->player()->isPlaying());
        QCOMPARE(seek->value(), 0);

        // Two copies of the 12 s track, so that neither ends by itself while the steps are
        // running.
        QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("transport"),
                                             {{QStringLiteral("long.flac"), QStringLiteral("01.flac")},
                                              {QStringLiteral("long.flac"), QStringLiteral("02.flac")}})));
        control(w.get(), "start")->click();
        QVERIFY(w->player()->isPlaying());
        QCOMPARE(w->player()->currentIndex(), 0);
        control(w.get(), "skip")->click();
        QCOMPARE(w->player()->currentIndex(), 1);
        control(w.get(), "start")->click();  // playing: nothing
        QCOMPARE(w->player()->currentIndex(), 1);
        control(w.get(), "back")->click();
        QCOMPARE(w->player()->currentIndex(), 0);
        control(w.get(), "pause")->click();
        QVERIFY(w->player()->isPaused());
        control(w.get(), "pause")->click();
        QVERIFY(w->player()->isPlaying());
        control(w.get(), "pause")->click();
        control(w.get(), "start")->click();  // paused: resume
        QVERIFY(w->player()->isPlaying());

        // The refresh follows the position while the window is seen (hidden,
        // it does not run); a drag is left alone and seeks once.
        QTRY_VERIFY_WITH_TIMEOUT(w->player()->duration() > 0, 10000);
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(seek->value() > 0, 10000);
        // A drag is made of the slider's own signals: pressed sets the dragging flag and released
        // clears it and seeks. Setting the value in between plays the part of the mouse.
        emit seek->sliderPressed();
        QVERIFY(w->isSeekDragging());
        // 750 thousandths of 12 s is a target of 9 s. The check after the release asks for more
        // than 8 s, which leaves some room for where the seek lands.
        seek->setValue(750);
        // Leaves time for the periodic refresh to come round while the handle is held; without the
        // dragging flag it would pull the slider back to the real position.
        QTest::qWait(350);
        QCOMPARE(seek->value(), 750);
        emit seek->sliderReleased();
        QVERIFY(!w->isSeekDragging());
        QTRY_VERIFY_WITH_TIMEOUT(w->player()->position() > 8.0, 5000);

        control(w.get(), "stop")->click();
        QVERIFY(!w->player()->isPlaying());
        QCOMPARE(seek->value(), 0);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("timeLabel"))->text(),
                 QStringLiteral("0:00 / 0:00"));
        // A stop takes the selection away, so no row looks as if it were playing.
        QCOMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->currentRow(), -1);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(), QStringLiteral(" "));
    }

    // Announcing a track chooses the mode again. If that is the mode already in use, the file must
    // not be reloaded, or every track would jump at the moment it is announced.
    void announcedTrackKeepsPlayingWhenTheModeStays()
    {
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("keep"), {{QStringLiteral("long.flac"), QStringLiteral("01.flac")}})));
        control(w.get(), "start")->click();
        // The Player announces the track; the automatic mode choice keeps dsd8.
        QTRY_VERIFY_WITH_TIMEOUT(w->player()->position() > 1.5, 10000);
        // Noted after more than 1.5 s of playback, so a restart from the beginning would show
        // clearly as a smaller position.
        const double before = w->player()->position();
        // The same announcement once more for the same track, as a direct way to run the automatic
        // mode choice during playback.
        w->onTrackChanged(0, QStringLiteral("01.flac"), QString(), QString());
        QCOMPARE(w->currentModeKey(), QStringLiteral("dsd8"));
        QTest::qWait(400);
        QVERIFY2(w->player()->position() >= before, qPrintable(QString::number(w->player()->position())));
        // A real change reloads at the same place.
        w->modeButton(QStringLiteral("hires4"))->click();
        // Changing the mode does rebuild the playback, and the position has to go on from where it
        // was. It is polled because the reload takes a moment.
        QTRY_VERIFY_WITH_TIMEOUT(w->player()->position() > before, 5000);
        w->player()->stop();
    }

    // Shuffle and Repeat are checkable buttons that open a menu when clicked. The click alone
    // changes their checked state, so after the menu has closed it has to be set again from the
    // mode really in force.
    void shuffleAndRepeatMenus()
    {
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("menus"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}})));
        QPushButton *shuffle = buttonWithText(w.get(), QStringLiteral("⇌ Shuffle"));
        QPushButton *repeat = buttonWithText(w.get(), QStringLiteral("↩ Repeat"));
        // A settings file without lists gives the default list.
        QCOMPARE(menuEntries(shuffle), (QStringList{QStringLiteral("OFF*"), QStringLiteral("フォルダ内"),
                                                    QStringLiteral("お気に入り（全リスト）"),
                                                    QStringLiteral("--"), QStringLiteral("リスト1")}));
        QVERIFY(!shuffle->isChecked());
        chooseFromMenu(shuffle, QStringLiteral("フォルダ内"));
        // Mode 0 is off, 1 the folder and 2 the favourites. The button's text and its check mark
        // follow that value.
        QCOMPARE(w->player()->shuffleMode(), 1);
        QVERIFY(shuffle->isChecked());
        QCOMPARE(shuffle->text(), QStringLiteral("⇌ フォルダ内"));
        QCOMPARE(menuEntries(shuffle).value(1), QStringLiteral("フォルダ内*"));
        QVERIFY(shuffle->isChecked());  // a menu closed without a choice changes nothing
        chooseFromMenu(shuffle, QStringLiteral("OFF"));
        QCOMPARE(w->player()->shuffleMode(), 0);
        QVERIFY(!shuffle->isChecked());
        QCOMPARE(shuffle->text(), QStringLiteral("⇌ Shuffle"));

        QCOMPARE(menuEntries(repeat), (QStringList{QStringLiteral("OFF*"), QStringLiteral("1曲"),
                                                   QStringLiteral("全曲")}));
        chooseFromMenu(repeat, QStringLiteral("1曲"));
        // Repeat counts the same way: 0 off, 1 one track, 2 all tracks.
        QCOMPARE(w->player()->repeatMode(), 1);
        QCOMPARE(repeat->text(), QStringLiteral("↩ 1曲"));
        QVERIFY(repeat->isChecked());
        chooseFromMenu(repeat, QStringLiteral("全曲"));
        QCOMPARE(w->player()->repeatMode(), 2);
        QCOMPARE(repeat->text(), QStringLiteral("↩ 全曲"));
        chooseFromMenu(repeat, QStringLiteral("OFF"));
        QCOMPARE(w->player()->repeatMode(), 0);
        QCOMPARE(repeat->text(), QStringLiteral("↩ Repeat"));
        QVERIFY(!repeat->isChecked());
    }

    void favouritesShuffleEntries()
    {
        const QString a = folder(QStringLiteral("favA"), {{QStringLiteral("t44.flac"), QStringLiteral("a1.flac")}});
        const QString b = folder(QStringLiteral("favB"), {{QStringLiteral("t44.flac"), QStringLiteral("b1.flac")}});
        // Folder b is in both lists and a in just the first. The two choices below can then be
        // told apart by the folders they give.
        writeSettings(QStringLiteral("[favorites_list_0]\nname=Jazz\n%1|favA\n%2|favB\n"
                               "[favorites_list_1]\nname=Rock\n%2|favB\n")
                    .arg(a, b).toUtf8());
        auto w = window();
        QPushButton *shuffle = buttonWithText(w.get(), QStringLiteral("⇌ Shuffle"));
        QCOMPARE(menuEntries(shuffle),
                 (QStringList{QStringLiteral("OFF*"), QStringLiteral("フォルダ内"),
                              QStringLiteral("お気に入り（全リスト）"), QStringLiteral("--"),
                              QStringLiteral("Jazz"), QStringLiteral("Rock")}));
        chooseFromMenu(shuffle, QStringLiteral("Rock"));
        // The first favourite folder is listed first (off the GUI thread).
        QTRY_COMPARE(w->player()->shuffleMode(), 2);
        // "Rock" holds b alone, so the folders of the other list must not be mixed in.
        QCOMPARE(w->player()->favoriteFolders(), QStringList{b});
        QCOMPARE(shuffle->text(), QStringLiteral("⇌ Rock"));
        QVERIFY(shuffle->isChecked());
        QCOMPARE(w->currentFolder(), b);
        QVERIFY(w->player()->isPlaying());
        // Entry 5 is "Rock": OFF, folder, all lists and the separator come first as 0 to 3, then
        // "Jazz" as 4.
        QCOMPARE(menuEntries(shuffle).value(5), QStringLiteral("Rock*"));
        chooseFromMenu(shuffle, QStringLiteral("お気に入り（全リスト）"));
        // All lists together give a and b, with b taken once although it is in both. The button
        // then shows a shorter text than the menu entry that was chosen.
        QTRY_COMPARE(w->player()->favoriteFolders(), (QStringList{a, b}));
        QCOMPARE(shuffle->text(), QStringLiteral("⇌ お気に入り"));
        w->player()->stop();
    }

    // A click on the display area switches between meter and artwork, but only if there is a
    // picture to switch to.
    void displayAreaSwitch()
    {
        auto w = window();
        auto *wrap = w->findChild<QWidget *>(QStringLiteral("displayWrap"));
        auto *display = wrap->findChild<QStackedWidget *>();
        // Nothing is loaded yet, so the click has to leave the meter in place.
        QTest::mouseClick(wrap, Qt::LeftButton);
        QCOMPARE(display->currentIndex(), 0);
        QVERIFY(w->isVuMeterShown());

        const QString dir = folder(QStringLiteral("art"), {{QStringLiteral("t44.mp3"), QStringLiteral("01.mp3")}});
        // The cover is not square on purpose: the two ways of showing it then give different
        // sizes, which tells them apart.
        QImage cover(300, 200, QImage::Format_RGB32);
        cover.fill(Qt::red);
        QVERIFY(cover.save(dir + QStringLiteral("/cover.jpg")));
        QVERIFY(loadFolderAndWait(*w, dir));
        QVERIFY(w->isArtworkAvailable());
        QCOMPARE(display->currentIndex(), 1);
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));
        // The picture found while loading the folder fills a square of 200 by 200, whatever its
        // shape.
        QCOMPARE(jacket->pixmap().size(), QSize(200, 200));
        QVERIFY(jacket->text().isEmpty());

        QTest::mouseClick(wrap, Qt::LeftButton);
        QCOMPARE(display->currentIndex(), 0);
        QVERIFY(w->isVuMeterShown());
        QVERIFY(!w->vuMeter()->isActive());  // not playing
        QTest::mouseClick(wrap, Qt::LeftButton);
        QCOMPARE(display->currentIndex(), 1);

        // The track lookup shows the same picture fitted into 200 × 200.
        w->onTrackChanged(0, QStringLiteral("01.mp3"), QString(), QString());
        // The track's own lookup runs in the background and replaces the picture with one that
        // keeps its shape: 300 by 200 fitted to a width of 200 gives a height of 133. The size is
        // polled along with the idle state, because the lookup may not have started yet.
        QTRY_VERIFY(w->artworkLookupIdle() && jacket->pixmap().size() == QSize(200, 133));
        QCOMPARE(display->currentIndex(), 1);

        // A click on the artwork reaches the display area through the child.
        QTest::mouseClick(display->currentWidget(), Qt::LeftButton);
        // The display's children have to let the click through, or the area would not react where
        // the picture covers it.
        QCOMPARE(display->currentIndex(), 0);
    }

    // A track lookup still running when a folder is loaded or the display is
    // reset comes back too late: it must not put its picture up.
    void staleTrackLookupNeverOverwrites_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("folder loaded") << false;
        QTest::newRow("display reset") << true;
    }

    void staleTrackLookupNeverOverwrites()
    {
        QFETCH(bool, reset);
        // Makes a folder with one MP3 and a cover in a single colour, so the colour on screen
        // later tells whose cover it is. An empty string means the cover could not be saved.
        const auto withCover = [this](const QString &name, const QColor &colour) {
            const QString dir = folder(name, {{QStringLiteral("t44.mp3"), QStringLiteral("01.mp3")}});
            QImage cover(100, 100, QImage::Format_RGB32);
            cover.fill(colour);
            return cover.save(dir + QStringLiteral("/cover.jpg")) ? dir : QString();
        };
        const QString red = withCover(QStringLiteral("stale-red"), Qt::red);
        const QString blue = withCover(QStringLiteral("stale-blue"), Qt::blue);
        QVERIFY(!red.isEmpty() && !blue.isEmpty());
        auto w = window();
        // Loaded before the pool is blocked, since loading needs a free thread itself.
        QVERIFY(loadFolderAndWait(*w, red));
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));

        // Hold the lookup back: the thread pool's only thread waits at a gate.
        QThreadPool *pool = QThreadPool::globalInstance();
        // Earlier work is finished first, so that nothing but the gate and then the lookup are in
        // the queue.
        pool->waitForDone();
        const int threads = pool->maxThreadCount();
        // With a single thread, one waiting task is enough to hold back everything queued after
        // it. The old number is kept, because the pool is shared by the whole program.
        pool->setMaxThreadCount(1);
        QSemaphore gate, held;
        pool->start([&gate, &held] {
            held.release();
            gate.acquire();
        });
        // Returns once the gate task occupies the thread. The lookup started next is therefore
        // certain to wait behind it.
        held.acquire();
        w->onTrackChanged(0, QStringLiteral("01.mp3"), QString(), QString());
        // Confirms that the lookup is under way and held. Without this the test could pass because
        // no lookup had been started.
        QTRY_VERIFY(!w->artworkLookupIdle());
        // The other folder comes while the lookup is held (read here: the
        // window's own reading would wait behind the gate too).
        if (reset)
            w->resetDisplay();
        else
            w->showFolder(FolderListing::read(blue));
        // The lookup for the red cover runs now, after the window has moved on, and its result has
        // to be thrown away.
        gate.release();
        QTRY_VERIFY(w->artworkLookupIdle());
        pool->waitForDone();
        // Put back before the checks below, which return early when they fail and would leave the
        // pool with one thread.
        pool->setMaxThreadCount(threads);
        // Delivers anything still queued for the GUI thread, so a late picture would be on screen
        // by the time it is checked.
        QCoreApplication::processEvents();

        if (reset) {
            QVERIFY(!w->isArtworkAvailable());
            QVERIFY(w->isVuMeterShown());
        } else {
            QVERIFY(w->isArtworkAvailable());
            const QImage shown = jacket->pixmap().toImage();
            // The square from loading the folder, so the picture has not been replaced by one from
            // a track lookup of the old folder.
            QCOMPARE(shown.size(), QSize(200, 200));
            const QColor c = shown.pixelColor(100, 100);
            // JPEG does not keep colours exactly, so the middle pixel has to be clearly blue and
            // not red, instead of equal to Qt::blue.
            QVERIFY2(c.blue() > 200 && c.red() < 60, qPrintable(c.name()));
        }
    }

    // A folder and a track without any picture leave the meter on show, with the placeholder text
    // kept in the hidden label.
    void trackWithoutArtworkShowsMeter()
    {
        const QString dir = folder(QStringLiteral("noart"),
                                   {{QStringLiteral("t44.ogg"), QStringLiteral("01.ogg")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        QVERIFY(!w->isArtworkAvailable());
        w->onTrackChanged(0, QStringLiteral("01.ogg"), QString(), QString());
        // Idle is also true before a lookup has begun, so some time is given for it to start
        // before the wait for its end.
        QTest::qWait(350);
        QTRY_VERIFY(w->artworkLookupIdle());
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));
        QCOMPARE(jacket->text(), QStringLiteral("No artwork"));
        QVERIFY(jacket->pixmap().isNull());
        QVERIFY(w->isVuMeterShown());
    }

    // Emits the Player's signals directly, so the window's reaction is tested without sound and
    // without waiting for a real start or stop.
    void playbackSignalsDriveTheMeter()
    {
        auto w = window();
        emit w->player()->playbackStarted();
        QVERIFY(w->vuMeter()->isActive());
        emit w->player()->playbackPaused();
        QVERIFY(!w->vuMeter()->isActive());
        emit w->player()->playbackStarted();
        // A text is put in by hand first, so that the stop can be seen to clear it.
        w->findChild<QLabel *>(QStringLiteral("statusBar"))->setText(QStringLiteral(">> x"));
        emit w->player()->playbackStopped();
        QVERIFY(!w->vuMeter()->isActive());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(), QStringLiteral(" "));

        // With artwork on show, a stop leaves the picture in place.
        const QString dir = folder(QStringLiteral("stopart"), {{QStringLiteral("t44.mp3"), QStringLiteral("01.mp3")}});
        QImage cover(64, 64, QImage::Format_RGB32);
        cover.fill(Qt::blue);
        QVERIFY(cover.save(dir + QStringLiteral("/cover.jpg")));
        QVERIFY(loadFolderAndWait(*w, dir));
        auto *display = w->findChild<QWidget *>(QStringLiteral("displayWrap"))->findChild<QStackedWidget *>();
        // The cover switched the display to the artwork when the folder was loaded. Starting and
        // stopping must not switch it back to the meter.
        QVERIFY(!w->isVuMeterShown());
        emit w->player()->playbackStarted();
        emit w->player()->playbackStopped();
        QVERIFY(!w->isVuMeterShown());
        QCOMPARE(display->currentIndex(), 1);
        QVERIFY(!w->vuMeter()->isActive());
    }

    // The levels are measured only while the needles are seen: not while the
    // window is hidden in the tray, minimised or showing the artwork.
    void levelsMeasuredOnlyWhileTheNeedlesAreSeen()
    {
        auto w = window();
        // The LevelMeter does the measuring and the VUMeter draws the needles. isWanted() tells
        // whether there is a need to measure at the moment.
        auto *levels = w->findChild<LevelMeter *>();
        QVERIFY(levels);
        QVERIFY(!levels->isWanted());  // nothing shown yet
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // A visible window is not enough; playback has to be running as well before the levels are
        // wanted.
        emit w->player()->playbackStarted();
        QVERIFY(w->isVuMeterShown());
        QTRY_VERIFY(levels->isWanted());
        w->hide();
        QTRY_VERIFY(!levels->isWanted());
        w->show();
        QTRY_VERIFY(levels->isWanted());
        w->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!levels->isWanted());
        w->setWindowState(Qt::WindowNoState);
        w->show();
        QTRY_VERIFY(levels->isWanted());
        emit w->player()->playbackStopped();
        // Polled, since the needles need some time to fall after the stop and are still being
        // drawn until then.
        QTRY_VERIFY(!levels->isWanted());  // the needles fell to rest
    }

    void resetDisplayEmptiesEverything()
    {
        auto w = window();
        // A 96 kHz folder is loaded first because it disables three of the mode buttons. The reset
        // can then be seen to enable them again.
        QVERIFY(loadFolderAndWait(*w, folder(QStringLiteral("hi3"), {{QStringLiteral("t96.flac"), QStringLiteral("01.flac")}})));
        w->resetDisplay();
        QCOMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->count(), 0);
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackTitle"))->text(), QString());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackSub"))->text(), QString());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(), QString());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("timeLabel"))->text(), QStringLiteral("0:00 / 0:00"));
        QVERIFY(w->isVuMeterShown());
        QVERIFY(!w->isArtworkAvailable());
        for (QPushButton *b : buttonsNamed(w.get(), QStringLiteral("modeBtn")))
            QVERIFY(b->isEnabled());
        // Searching an emptied list shows nothing.
        w->onSearchChanged(QString());
        QCOMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->count(), 0);
    }

    // Covers the folder dialog with a replaceable chooser function: what it is asked, what a
    // cancel does, and that the tray's entry uses the same path.
    void selectFolder()
    {
        const QString dir = folder(QStringLiteral("chosen"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        auto w = window();
        QString askedTitle, askedStart;
        w->setFolderChooser([&](QWidget *parent, const QString &title, const QString &start) {
            Q_UNUSED(parent);
            askedTitle = title;
            askedStart = start;
            return QString();
        });
        // The text is set by hand so that the clearing on a cancelled choice can be seen.
        w->findChild<QLabel *>(QStringLiteral("trackTitle"))->setText(QStringLiteral("x"));
        w->onSelectFolder();
        QCOMPARE(askedTitle, QStringLiteral("音楽フォルダを選択"));
        // Cancelled: the texts are already cleared, nothing is loaded.
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("trackTitle"))->text(), QString());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("infoLabel"))->text(), QStringLiteral("---"));
        QVERIFY(w->currentFolder().isEmpty());

        w->setFolderChooser([&](QWidget *, const QString &, const QString &start) {
            askedStart = start;
            return dir;
        });
        // The tray's request goes the same way.
        emit w->trayManager()->folderRequested();
        // The folder's path is set at once, but its tracks are read in the background, so the list
        // is polled.
        QCOMPARE(w->currentFolder(), dir);
        QTRY_COMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->count(), 1);
        w->onSelectFolder();
        // The dialog opens where the loaded folder is, so choosing a neighbouring album takes few
        // steps.
        QCOMPARE(askedStart, dir);
    }

    // Checks which clicks on the icon bring the window up and which signal each menu entry sends.
    // The actions are triggered by position: 0 opens, 1 chooses a folder, 2 is the separator, 3
    // quits.
    void trayMenuAndSignals()
    {
        auto w = window();
        TrayManager *tray = w->trayManager();
        QVERIFY(tray);
        QCOMPARE(tray->parent(), w.get());
        QCOMPARE(tray->trayIcon()->toolTip(), QStringLiteral("Ondeva Player"));
        QStringList texts;
        for (QAction *a : tray->menu()->actions())
            texts << (a->isSeparator() ? QStringLiteral("--") : a->text());
        QCOMPARE(texts, (QStringList{QStringLiteral("Ondeva を開く"),
                                     QStringLiteral("フォルダを選択して再生"), QStringLiteral("--"),
                                     QStringLiteral("終了")}));
        QSignalSpy show(tray, &TrayManager::showRequested);
        // This local name hides the class's folder() helper until the end of the function.
        QSignalSpy folder(tray, &TrayManager::folderRequested);
        QSignalSpy quit(tray, &TrayManager::quitRequested);
        // A right or middle click must not bring the window up; the right button belongs to the
        // menu.
        emit tray->trayIcon()->activated(QSystemTrayIcon::Context);
        emit tray->trayIcon()->activated(QSystemTrayIcon::MiddleClick);
        QCOMPARE(show.count(), 0);
        emit tray->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(show.count(), 1);
        // StatusNotifier hosts report a click as Trigger only.
        emit tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(show.count(), 2);
        tray->menu()->actions().at(0)->trigger();
        QCOMPARE(show.count(), 3);
        // The window answers the folder request by calling the chooser, so it is given one that
        // cancels at once; the test would otherwise have a dialog to deal with.
        w->setFolderChooser([](QWidget *, const QString &, const QString &) { return QString(); });
        tray->menu()->actions().at(1)->trigger();
        QCOMPARE(folder.count(), 1);
        QCOMPARE(quit.count(), 0);
    }

    void trayButtonHidesOnlyWithATray_data()
    {
        QTest::addColumn<int>("reason");
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick);
        QTest::newRow("StatusNotifier click") << int(QSystemTrayIcon::Trigger);
    }

    void trayButtonHidesOnlyWithATray()
    {
        QFETCH(int, reason);
        auto w = window();
        TrayManager *tray = w->trayManager();
        bool trayShown = true;
        // Replaces the question whether the desktop has a tray. The lambda reads trayShown through
        // a reference, so the test can take the tray away halfway through by changing that
        // variable.
        tray->setAvailabilityCheck([&trayShown] { return trayShown; });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QPushButton *hideButton = buttonWithText(w.get(), QStringLiteral("▼ トレイ"));

        // With a tray: hidden, and the icon brings the window back in front.
        hideButton->click();
        QVERIFY(!w->isVisible());
        emit tray->trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QVERIFY(w->isVisible());
        // Brought back for use, not just shown as an icon in the taskbar.
        QVERIFY(!w->isMinimized());

        // Without a tray (stock GNOME): minimised, never hidden, so the
        // taskbar still has it.
        trayShown = false;
        hideButton->click();
        QVERIFY(w->isVisible());
        // Polled, because the window state can change after the call has returned.
        QTRY_VERIFY(w->windowState() & Qt::WindowMinimized);
        emit tray->trayIcon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QTRY_VERIFY(!(w->windowState() & Qt::WindowMinimized));
        QVERIFY(w->isVisible());
    }

    // Quitting from the tray has to write a choice that is still waiting for its delayed save.
    void trayQuitSavesSettings()
    {
        auto w = window();
        w->bitPerfect()->findRateAction(96000, 24)->trigger();
        // The file on disk does not hold the choice yet (the save is
        // debounced); "終了" writes it at once, before the loop ends.
        QVERIFY(!m_home->readFile(m_home->settingsPath()).contains("rate=96000\nbits=24\n"));
        // Action 3 is the quit entry. No application event loop is running in this test, so what
        // is checked here is the save and the stop, not the end of the program.
        w->trayManager()->menu()->actions().at(3)->trigger();
        const QByteArray ini = m_home->readFile(m_home->settingsPath());
        QVERIFY(ini.contains("rate=96000\nbits=24\n"));
        // The [output] section from the start has to come through the save unchanged.
        QVERIFY(ini.contains("[output]\ndevice=ondeva_test_no_such_pcm\n"));
        QVERIFY(!w->player()->isPlaying());
    }

    // Follows a rate picked by hand through the menu, mpv, the settings file and a restart, until
    // a click on a sound mode gives it up.
    void bitPerfectChoices()
    {
        auto w = window();
        BitPerfectControl *bp = w->bitPerfect();
        Player *p = w->player();
        bp->findRateAction(96000, 24)->trigger();
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect 96kHz/24 ▼"));
        QVERIFY(p->manualBitPerfect());
        QVERIFY(m_log->lines().contains(QStringLiteral("[BitPerfect] rate=96000 bits=24")));
        // mpv's properties are set by tasks in the background, so they can be compared only after
        // this wait. Menu, label and log line are already right at that point.
        bp->waitForTasks();
        QCOMPARE(p->mpvPropertyString("audio-exclusive"), QStringLiteral("yes"));
        QCOMPARE(p->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));
        // A dsd8 chain afterwards leaves the chosen rate alone.
        p->setModeKey(QStringLiteral("dsd8"));
        p->setSourceProperties(0, 44100, 16);
        p->applyFilterChain();
        QCOMPARE(p->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));

        // Saved, and restored by the next start.
        w->saveSettingsNow();
        const QByteArray ini = m_home->readFile(m_home->settingsPath());
        // The three keys are compared as one block, so their order in the file is part of the
        // check.
        QVERIFY(ini.contains("[bitperfect]\nenabled=1\nrate=96000\nbits=24\n"));
        w.reset();
        auto again = window();
        QVERIFY(again->bitPerfect()->findRateAction(96000, 24)->isChecked());
        QCOMPARE(again->bitPerfect()->label(), QStringLiteral("BitPerfect 96kHz/24 ▼"));
        // The restored state has to count as picked by hand, not just look like it in the menu.
        // Otherwise the next track's mode would override it.
        QVERIFY(again->bitPerfect()->manualRateChosen());
        QVERIFY(again->player()->manualBitPerfect());
        again->bitPerfect()->waitForTasks();
        QCOMPARE(again->player()->mpvPropertyString("audio-samplerate"), QStringLiteral("96000"));

        // A sound-mode button forgets the hand-picked rate.
        again->modeButton(QStringLiteral("pure"))->click();
        QVERIFY(!again->bitPerfect()->manualRateChosen());
        QVERIFY(!again->player()->manualBitPerfect());
    }

    // OFF picked by hand keeps mpv in shared mode. Later tracks still change the menu and label,
    // so these show the rate the track would have had.
    void bitPerfectManualOffIsDisplayOnly()
    {
        auto w = window();
        BitPerfectControl *bp = w->bitPerfect();
        bp->offAction()->trigger();
        QVERIFY(bp->manualOff());
        QVERIFY(m_log->lines().contains(QStringLiteral("[BitPerfect] OFF (manual)")));
        bp->waitForTasks();
        QCOMPARE(w->player()->mpvPropertyString("audio-exclusive"), QStringLiteral("no"));
        m_log->clear();
        // 44100 times 8 in dsd8 gives 352800, which is the entry expected to be checked below.
        bp->onTrackChange(44100, 16, QStringLiteral("dsd8"));
        QVERIFY(bp->findRateAction(352800, 24)->isChecked());
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect 352.8kHz/24 ▼"));
        QVERIFY(m_log->lines().contains(
            QStringLiteral("[BitPerfect] display-only (manual OFF active, mpv command skipped)")));
        bp->waitForTasks();
        QCOMPARE(w->player()->mpvPropertyString("audio-exclusive"), QStringLiteral("no"));
        // -1 means that no rate has been sent to mpv. It stays so because the display was all that
        // changed.
        QCOMPARE(bp->lastAppliedRate(), -1);
        QVERIFY(!w->player()->levelMeterPseudoMode());
    }

    void bitPerfectResetSkippedOnSameRate()
    {
        // With the [output] file from init() there would be a settings file, but no [bitperfect]
        // section; without any file nothing is restored at all.
        QFile::remove(m_home->settingsPath());  // BitPerfect follows each track's mode
        auto w = window();
        BitPerfectControl *bp = w->bitPerfect();
        // hires4 takes 44.1 kHz to 176400, and this first call really sets it, as there is no
        // earlier rate to compare with.
        bp->onTrackChange(44100, 16, QStringLiteral("hires4"));
        bp->waitForTasks();
        QCOMPARE(w->player()->mpvPropertyString("audio-exclusive"), QStringLiteral("yes"));
        QCOMPARE(w->player()->mpvPropertyString("audio-samplerate"), QStringLiteral("176400"));
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect 176.4kHz/24 ▼"));
        m_log->clear();
        // A 48 kHz track in hires4 has the same output rate of 176400 at 24 bits. Setting
        // exclusive mode again would interrupt the output for nothing, so the step is skipped and
        // logged.
        bp->onTrackChange(48000, 16, QStringLiteral("hires4"));
        QVERIFY(m_log->lines().contains(QStringLiteral(
            "[BitPerfect] reset skipped (same rate/bits as previous track): 176400 24")));
        QVERIFY(w->player()->levelMeterPseudoMode());
        // Nothing happens for an unknown rate.
        bp->onTrackChange(0, 16, QStringLiteral("dsd8"));
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect 176.4kHz/24 ▼"));
        // A rate outside the menu still labels, with no entry checked.
        w->player()->setDspOff(true);
        // With the DSP off, the source's own rate is used in place of the one for dsd8. 22050 Hz
        // is not in the menu, so no entry can be checked, but the label still shows it, rounded to
        // 22.1 kHz.
        bp->onTrackChange(22050, 16, QStringLiteral("dsd8"));
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect 22.1kHz/24 ▼"));
        for (QAction *a : bp->menu()->actions())
            QVERIFY(!a->isChecked());
        w->switchBitPerfectOff();
        QVERIFY(bp->offAction()->isChecked());
        QCOMPARE(bp->label(), QStringLiteral("BitPerfect ▼"));
        // Back at -1, so the next track is set afresh even if it has the same rate as the last
        // one.
        QCOMPARE(bp->lastAppliedRate(), -1);
    }

    // Each row is the content of a [bitperfect] section and the state a start has to make of it. A
    // rate that is a number but not in the menu is ignored. A section that is disabled, has no
    // rate or cannot be read as a number counts as OFF picked by hand.
    void bitPerfectRestoreCases_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("manualOff");
        QTest::addColumn<bool>("offChecked");
        QTest::addColumn<QString>("label");
        QTest::newRow("unknown pair") << QByteArray("enabled=1\nrate=22050\nbits=16\n") << false
                                      << true << QStringLiteral("BitPerfect ▼");
        QTest::newRow("disabled") << QByteArray("enabled=0\nrate=96000\nbits=24\n") << true << true
                                  << QStringLiteral("BitPerfect ▼");
        QTest::newRow("no rate") << QByteArray("enabled=1\n") << true << true
                                 << QStringLiteral("BitPerfect ▼");
        QTest::newRow("garbled") << QByteArray("enabled=1\nrate=abc\nbits=24\n") << true << true
                                 << QStringLiteral("BitPerfect ▼");
        // A valid pair from the upper end of the menu, the one case in the table that is restored
        // as a chosen rate.
        QTest::newRow("352.8") << QByteArray("enabled=1\nrate=352800\nbits=24\n") << false << false
                               << QStringLiteral("BitPerfect 352.8kHz/24 ▼");
    }
    void bitPerfectRestoreCases()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, manualOff);
        QFETCH(bool, offChecked);
        QFETCH(QString, label);
        // Has to be written before window(), as the section is read during construction.
        writeSettings("[bitperfect]\n" + section);
        auto w = window();
        QCOMPARE(w->bitPerfect()->manualOff(), manualOff);
        // OFF is checked in all four failing cases, so the menu alone does not show the
        // difference; manualOff() above does.
        QCOMPARE(w->bitPerfect()->offAction()->isChecked(), offChecked);
        QCOMPARE(w->bitPerfect()->label(), label);
        if (QTest::currentDataTag() == QByteArray("unknown pair")) {
            // Nothing checks anything: the state is that of a start without a file.
            QVERIFY(!w->bitPerfect()->manualRateChosen());
            QVERIFY(!w->player()->manualBitPerfect());
            QCOMPARE(w->bitPerfect()->lastAppliedRate(), -1);
        }
    }

    // The counterpart to the table above: with no file, OFF is merely the initial state and does
    // not count as the listener's choice, so BitPerfect is free to follow the tracks.
    void noSettingsFileRestoresNothing()
    {
        QFile::remove(m_home->settingsPath());
        auto w = window();
        QVERIFY(!w->bitPerfect()->manualOff());
        QVERIFY(!w->bitPerfect()->manualRateChosen());
        QVERIFY(w->bitPerfect()->offAction()->isChecked());
    }

    // With the DSP switched off in the settings, all processing modes are blocked even though no
    // high-rate source is loaded, and the headphone buttons with them.
    void dspBypassFromSettings()
    {
        writeSettings("[sound_field]\nvalue=halltone\n[dsp]\ndsp_off=1\nchain_off=1\n"
                          "[power]\nplan={381b4222-f694-41f0-9685-ff5bb260df2e}\n");
        auto w = window();
        QVERIFY(w->player()->dspOff());
        QVERIFY(!w->player()->chainEnabled());
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        QCOMPARE(w->player()->soundMode(), QStringLiteral("pure"));
        // The window and the Player differ here on purpose: the Player applies no effect while the
        // DSP is off, but the window remembers the listener's choice so that it can be saved
        // again.
        QCOMPARE(w->player()->effect(), QString());
        QCOMPARE(w->effect(), QStringLiteral("halltone"));
        QVERIFY(!w->modeButton(QStringLiteral("dsd8"))->isEnabled());
        QCOMPARE(w->modeButton(QStringLiteral("dsd8"))->text(), QStringLiteral("疑似DSD x8  （使用不可）"));
        // The texts are plain char literals in this loop, so they are converted from UTF-8
        // explicitly before the comparison.
        for (const char *t : {"HP1  弱（自然な広がり）", "HP2  強（前方定位）"}) {
            QPushButton *hp = buttonWithText(w.get(), QString::fromUtf8(t));
            QVERIFY(!hp->isEnabled());
            QVERIFY(!hp->isChecked());
        }
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("modeDesc"))->text(),
                 QStringLiteral("ピュアモード / ソース忠実再生"));
        // A save keeps the listener's effect and the values this window has no
        // controls for yet.
        w->saveSettingsNow();
        const QByteArray ini = m_home->readFile(m_home->settingsPath());
        QVERIFY(ini.contains("[sound_field]\nvalue=halltone\n"));
        QVERIFY(ini.contains("dsp_off=1\nchain_off=1\n"));
        QVERIFY(ini.contains("plan={381b4222-f694-41f0-9685-ff5bb260df2e}"));
        QVERIFY(ini.contains("enabled=0\n"));
    }

    // The counterpart to dspBypassFromSettings(): with the DSP on, the saved effect does reach the
    // Player.
    void effectFromSettings()
    {
        writeSettings("[sound_field]\nvalue=wowflutter\n");
        auto w = window();
        QCOMPARE(w->player()->effect(), QStringLiteral("wowflutter"));
        QCOMPARE(w->effect(), QStringLiteral("wowflutter"));
        QVERIFY(!w->player()->dspOff());
    }

    // Closing the window writes a waiting choice at once, without the delay of the debounced save.
    void closingSavesSettings()
    {
        auto w = window();
        w->bitPerfect()->findRateAction(48000, 16)->trigger();
        w->close();
        const QByteArray ini = m_home->readFile(m_home->settingsPath());
        QVERIFY(ini.contains("rate=48000\nbits=16\n"));
    }

    void unreadableSettingsFileIsKept()
    {
        const QString ini = m_home->settingsPath();
        // The backup and the temporary file go as well, so the start cannot fall back on them and
        // the checks at the end can show that neither was created.
        for (const char *suffix : {"", ".bak", ".tmp"})
            QFile::remove(ini + QLatin1String(suffix));
        // A FIFO stands for a settings path that exists but cannot be read as a file. A plain open
        // for reading would wait for a writer, so the start must recognise it beforehand.
        QVERIFY(::mkfifo(QFile::encodeName(ini).constData(), 0600) == 0);
        // Later tests write the file: a FIFO there would block them.
        const auto removeFifo = qScopeGuard([&ini] { QFile::remove(ini); });
        auto w = window();
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("statusBar"))->text(),
                 SettingsSaver::unreadableStatusText());
        QCOMPARE(m_log->containing(QStringLiteral("[Settings] cannot read ")).size(), 1);
        // A change, an explicit save, a close and the destruction of the window: none of these may
        // write over the file that could not be read.
        w->bitPerfect()->findRateAction(48000, 16)->trigger();
        w->saveSettingsNow();
        w->close();
        w.reset();
        struct stat st {};
        // lstat looks at the entry itself and its type. If a save had replaced it by renaming a
        // new file over it, it would now be a regular file.
        QVERIFY(::lstat(QFile::encodeName(ini).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        QVERIFY(!QFile::exists(ini + QStringLiteral(".bak")));
        QVERIFY(!QFile::exists(ini + QStringLiteral(".tmp")));
    }

    // ---- favourites and the album browser, through the window's buttons ----

    void favouriteButtonNeedsAFolder()
    {
        auto w = window();
        bool opened = false;
        // Handlers for dialogs are set up before the click, because a modal dialog keeps the click
        // from returning. No dialog is expected here, so the watch is kept and deleted below; left
        // alone, it would catch a dialog of a later test.
        QTimer *watch = onNextModal<QDialog>([&](QDialog *d) {
            opened = true;
            d->reject();
        });
        buttonWithText(w.get(), QStringLiteral("★"))->click();
        QTest::qWait(100);
        delete watch;
        QVERIFY(!opened);
    }

    // Adds the loaded folder to the default list through the real dialog and follows the entry as
    // far as the settings file.
    void addThroughTheStarButton()
    {
        auto w = window();
        const QString album = folder(QStringLiteral("Star Album"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        QVERIFY(loadFolderAndWait(*w, album));
        QString row;
        bool addEnabled = false;
        // Runs while the dialog is open inside click(). What it sees is copied into local
        // variables and compared afterwards, when the dialog has been closed.
        onNextModal<FavoriteAddDialog>([&](FavoriteAddDialog *d) {
            row = d->listWidget()->currentItem()->text();
            addEnabled = d->addButton()->isEnabled();
            d->addButton()->click();
        });
        buttonWithText(w.get(), QStringLiteral("★"))->click();
        // The count was read before the folder was added, hence 0.
        QCOMPARE(row, QStringLiteral("リスト1  (0曲)"));
        QVERIFY(addEnabled);
        QVERIFY(w->favorites()->contains(0, album));
        // The debounced save writes it.
        const QByteArray entry = (album + QStringLiteral("|Star Album")).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(m_home->readFile(m_home->settingsPath()).contains(entry), 15000);
    }

    // The new name contains the full-width bar "｜", which is a different character from the "|"
    // that separates path and name in the file. It has to come back unchanged.
    void renameSurvivesARestart()
    {
        writeSettings("[favorites_list_0]\nname=Jazz\n[favorites_list_1]\nname=Rock\n");
        auto w = window();
        QString buttonText;
        // The second handler is set up inside the first, since the input dialog opens on top of
        // the favourites dialog and blocks in the same way.
        onNextModal<FavoritesDialog>([&](FavoritesDialog *d) {
            onNextModal<QInputDialog>([](QInputDialog *input) {
                input->setTextValue(QStringLiteral("ジャズ｜Trio"));
                input->accept();
            });
            buttonWithText(d, QStringLiteral("リスト名変更"))->click();
            // Read while the dialog is still open, to show that its button takes on the new name
            // without being reopened.
            buttonText = d->listButtons().value(0)->text();
            buttonWithText(d, QStringLiteral("閉じる"))->click();
        });
        buttonWithText(w.get(), QStringLiteral("★ リスト"))->click();
        QCOMPARE(buttonText, QStringLiteral("ジャズ｜Trio"));
        QTRY_VERIFY_WITH_TIMEOUT(m_home->readFile(m_home->settingsPath())
                                     .contains(QStringLiteral("name=ジャズ｜Trio\n").toUtf8()),
                                 15000);
        w.reset();
        auto again = window();
        QCOMPARE(again->favorites()->count(), 2);
        QCOMPARE(again->favorites()->list(0).name, QStringLiteral("ジャズ｜Trio"));
        QCOMPARE(again->favorites()->list(1).name, QStringLiteral("Rock"));
    }

    // The active list, "Rock", is deleted. The dialog closes and opens again with the remaining
    // list, and a second deletion is refused with a warning because one list has to stay.
    void deletingAListReopensTheDialog()
    {
        writeSettings("[favorites_meta]\nactive=1\n[favorites_list_0]\nname=Jazz\n"
                      "[favorites_list_1]\nname=Rock\n");
        auto w = window();
        QStringList reopened;
        bool warned = false;
        onNextModal<FavoritesDialog>([&](FavoritesDialog *first) {
            // Set up before the delete button is clicked, so it is ready for the dialog that opens
            // in place of the first.
            onNextModal<FavoritesDialog>([&](FavoritesDialog *second) {
                for (QPushButton *b : second->listButtons())
                    reopened << b->text() + (b->isChecked() ? QStringLiteral("*") : QString());
                // One list left: deleting it is refused.
                onNextModal<QMessageBox>([&](QMessageBox *box) {
                    warned = box->windowTitle() == QStringLiteral("警告");
                    box->accept();
                });
                buttonWithText(second, QStringLiteral("リスト削除"))->click();
                buttonWithText(second, QStringLiteral("閉じる"))->click();
            });
            buttonWithText(first, QStringLiteral("リスト削除"))->click();
        });
        buttonWithText(w.get(), QStringLiteral("★ リスト"))->click();
        // The new dialog may open after the click on the star button has returned, so its handler
        // is waited for through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!reopened.isEmpty(), 10000);
        // The active index moves from 1 to 0, as the list it pointed to is gone.
        QCOMPARE(reopened, QStringList{QStringLiteral("Jazz*")});
        QVERIFY(warned);
        QCOMPARE(w->favorites()->count(), 1);
        QCOMPARE(w->favorites()->activeIndex(), 0);
    }

    // Opening a favourite lists its tracks and leaves them stopped, and it also gives up a
    // BitPerfect rate picked by hand.
    void openFavouriteLoadsWithoutPlaying()
    {
        const QString album = folder(QStringLiteral("Fav Open"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")},
                                                                  {QStringLiteral("t44.mp3"), QStringLiteral("02.mp3")}});
        writeSettings(QStringLiteral("[favorites_list_0]\nname=Jazz\n%1|Fav Open\n").arg(album).toUtf8());
        auto w = window();
        w->bitPerfect()->findRateAction(48000, 16)->trigger();
        onNextModal<FavoritesDialog>([](FavoritesDialog *d) {
            // The entry has to be selected first; the open button works on the current row.
            d->entriesWidget()->setCurrentRow(0);
            buttonWithText(d, QStringLiteral("開いて再生"))->click();
        });
        buttonWithText(w.get(), QStringLiteral("★ リスト"))->click();
        QCOMPARE(w->currentFolder(), album);
        QTRY_COMPARE(w->player()->playlistCount(), 2);
        QVERIFY(!w->player()->isPlaying());
        QVERIFY(w->bitPerfect()->offAction()->isChecked());
    }

    // Without a settings file there are no lists at all, unlike a file without lists, which gets
    // the default one. The button then gives a message in place of an empty dialog.
    void noListsGivesAnInformationBox()
    {
        QFile::remove(m_home->settingsPath());
        auto w = window();
        QVERIFY(w->favorites()->isEmpty());
        QString title, text;
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        buttonWithText(w.get(), QStringLiteral("★ リスト"))->click();
        QCOMPARE(title, QStringLiteral("お気に入り"));
        QCOMPARE(text, QStringLiteral("お気に入りはありません"));
    }

    // Two lists share folder b. Shuffling over all lists must bring its tracks in once, with the
    // subfolder included.
    void favouritesShuffleTakesASharedFolderOnce()
    {
        const QString a = folder(QStringLiteral("shA"), {{QStringLiteral("t44.flac"), QStringLiteral("a1.flac")}});
        const QString b = folder(QStringLiteral("shB"), {{QStringLiteral("t44.flac"), QStringLiteral("b1.flac")},
                                                         {QStringLiteral("t44.mp3"), QStringLiteral("b2.mp3")}});
        const QString c = folder(QStringLiteral("shC"), {{QStringLiteral("t44.ogg"), QStringLiteral("c1.ogg")}});
        QDir().mkpath(b + QStringLiteral("/Disc 2"));
        QVERIFY(copyTo(fx(QStringLiteral("t44.flac")), b + QStringLiteral("/Disc 2/b3.flac")));
        writeSettings(QStringLiteral("[favorites_list_0]\nname=Jazz\n%1|shA\n%2|shB\n"
                                     "[favorites_list_1]\nname=Rock\n%2|shB\n%3|shC\n")
                          .arg(a, b, c)
                          .toUtf8());
        auto w = window();
        QPushButton *shuffle = buttonWithText(w.get(), QStringLiteral("⇌ Shuffle"));
        chooseFromMenu(shuffle, QStringLiteral("お気に入り（全リスト）"));
        QTRY_COMPARE(w->player()->shuffleMode(), 2);
        QStringList tracks = w->player()->playlist();
        // Sorted on both sides, since this comparison is about which tracks are there and how
        // often, not about their order.
        std::sort(tracks.begin(), tracks.end());
        const QStringList all{a + QStringLiteral("/a1.flac"), b + QStringLiteral("/Disc 2/b3.flac"),
                              b + QStringLiteral("/b1.flac"), b + QStringLiteral("/b2.mp3"),
                              c + QStringLiteral("/c1.ogg")};
        QStringList expected = all;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(tracks, expected);
        // The first favourite folder is the loaded one; the view lists what
        // plays, so a double click plays the track it shows.
        QCOMPARE(w->currentFolder(), a);
        auto *view = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        QCOMPARE(view->count(), 5);
        // After a favourites shuffle the playlist spans several folders, so the view is compared
        // row by row with the Player's paths. A view that listed the first folder alone would have
        // one row instead of five.
        for (int i = 0; i < view->count(); ++i)
            QCOMPARE(view->item(i)->text(), QFileInfo(w->player()->pathAt(i)).fileName());
        QVERIFY(w->player()->isPlaying());
        QCOMPARE(w->player()->currentIndex(), 0);
        // The play order runs straight through the playlist's indices, beginning with the first
        // row, which is the one playing.
        QCOMPARE(w->player()->shuffleOrder(), (QList<int>{0, 1, 2, 3, 4}));

        chooseFromMenu(shuffle, QStringLiteral("Rock"));
        // "Rock" holds b with three tracks and c with one. Choosing a list in this menu also makes
        // it the active one.
        QTRY_COMPARE(w->player()->playlistCount(), 4);
        QCOMPARE(w->favorites()->activeIndex(), 1);
        QCOMPARE(w->currentFolder(), b);
        w->player()->stop();
    }

    // Goes through the album page by way of the window: choose a root, wait for the scan, open an
    // album, come back, close the page and cancel.
    void albumBrowserThroughTheWindow()
    {
        const QString root = m_home->path() + QStringLiteral("/browse root");
        QDir(root).removeRecursively();
        QVERIFY(copyTo(fx(QStringLiteral("t44.flac")), root + QStringLiteral("/Album One/01.flac")));
        QVERIFY(copyTo(fx(QStringLiteral("t44.mp3")), root + QStringLiteral("/Album Two/01.mp3")));
        auto w = window();
        auto *pages = w->findChild<QStackedWidget *>(QStringLiteral("pageStack"));
        QString asked;
        QString answer = root;
        // answer is read through a reference at each call, so the same chooser can later be made
        // to cancel by clearing the string.
        w->setFolderChooser([&](QWidget *, const QString &title, const QString &) {
            asked = title;
            return answer;
        });
        QPushButton *albums = buttonWithText(w.get(), QStringLiteral("アルバムを表示"));
        albums->click();
        QCOMPARE(asked, QStringLiteral("音楽ルートフォルダを選択"));
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("albumBrowser"));
        AlbumBrowserPage *page = w->albumBrowser();
        // The page is on show at once and the albums are gathered in the background, so the cards
        // can be counted only when the page is no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), 20000);
        QCOMPARE(page->cardCount(), 2);

        // Looked up by path, so the test does not depend on the order in which the model lists the
        // albums.
        QModelIndex two;
        for (int r = 0; r < page->model()->rowCount(); ++r)
            if (page->model()->index(r).data(AlbumListModel::PathRole).toString()
                == root + QStringLiteral("/Album Two"))
                two = page->model()->index(r);
        QVERIFY(two.isValid());
        // Pressing the mouse button is enough to open an album; no release is sent.
        QTest::mousePress(page->view()->viewport(), Qt::LeftButton, {},
                          page->view()->visualRect(two).center());
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(w->currentFolder(), root + QStringLiteral("/Album Two"));
        QVERIFY(!w->player()->isPlaying());

        albums->click();
        QCOMPARE(pages->currentIndex(), 1);
        // Closing the page without choosing leaves the album opened before as the current folder.
        page->findChild<QPushButton *>(QStringLiteral("albumCloseBtn"))->click();
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(w->currentFolder(), root + QStringLiteral("/Album Two"));

        answer.clear();  // cancelled: the player page stays
        albums->click();
        QCOMPARE(pages->currentIndex(), 0);
    }

    void aboutBox()
    {
        // Eight lines with empty ones at 2, 4 and 6. The last two texts are checked just for not
        // being empty.
        const QStringList lines = MainWindow::aboutText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.at(0), QStringLiteral("Ondeva Player v9.0.0"));
        QCOMPARE(lines.at(1), QStringLiteral("build 20260926-0916"));
        QVERIFY(lines.at(2).isEmpty());
        QCOMPARE(lines.at(3), QStringLiteral("High Fidelity PC Audio Player"));
        QVERIFY(lines.at(4).isEmpty() && lines.at(6).isEmpty());
        QVERIFY(!lines.at(5).isEmpty() && !lines.at(7).isEmpty());

        auto w = window();
        QString seenTitle, seenText;
        // showAbout() does not return while the box is open, so the handler is scheduled
        // beforehand and runs in the box's event loop. It reads the texts and closes the box,
        // which lets the test go on.
        QTimer::singleShot(50, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    seenTitle = box->windowTitle();
                    seenText = box->text();
                    box->accept();
                }
            }
        });
        w->showAbout();
        QCOMPARE(seenTitle, MainWindow::aboutTitle());
        // Below the fixed lines, the addresses of the web remote when it runs.
        const QString web = RemoteControl::webAddressText(w.get());
        QCOMPARE(seenText, MainWindow::aboutText() + web);
        // Whether the web remote runs depends on the machine, for example on a free port. If it
        // does not, the comparison above is the whole check.
        if (const RemoteWebServer *server = RemoteControl::webServer(w.get()); server && server->isListening()) {
            QVERIFY(web.startsWith(QStringLiteral("\n\nブラウザから操作: http://")));
            QVERIFY(web.contains(QStringLiteral(":%1/").arg(server->port())));
        }
    }

    // The tracks' headers and tags come from a disk that takes 3 s to answer:
    // the window goes on while the Player reads them on the pool, and shows
    // the track, in the mode its rate gives, once they are read.
    void slowTagReadNeverHoldsTheWindow()
    {
        // Made here, as no other test uses it. At 8 s it is still playing when the two slow reads
        // are over.
        QVERIFY(makeTone(fx(QStringLiteral("long96.flac")), 96000, 24, 8));
        const QString dir = folder(QStringLiteral("slowtags"),
                                   {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")},
                                    {QStringLiteral("long96.flac"), QStringLiteral("02.flac")}});
        auto w = window();
        QVERIFY(loadFolderAndWait(*w, dir));
        QCOMPARE(w->currentModeKey(), QStringLiteral("dsd8"));
        // Atomic because the reader runs on pool threads while the test reads the counter on the
        // GUI thread.
        std::atomic<int> reads{0};
        // Replaced after the folder has been loaded, so the delay affects the track that is played
        // and not the loading.
        w->player()->setTagReader([&reads](const QString &path) {
            QThread::msleep(3000);
            ++reads;
            return TrackTags::read(path);
        });
        QSignalSpy announced(w->player(), &Player::trackChanged);
        GuiStallProbe probe;
        probe.start();
        w->player()->playIndex(1);
        // The rate of the new track is not known yet, so the mode still belongs to the one before.
        // It changes to pure with the announcement.
        QCOMPARE(w->currentModeKey(), QStringLiteral("dsd8"));
        QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 30000);
        probe.stop();
        qDebug("measured: longest GUI stall while a track's header and tags took 3 s each to read: %.1f ms "
               "(wall clock %.1f ms)", probe.worstMs(), probe.wallWorstMs());
        // Each read takes 3000 ms, so a single one on the GUI thread would go far beyond this
        // limit of 50 ms.
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
        QCOMPARE(reads.load(), 2);  // the header before mpv opens it, the tags for the announcement
        QCOMPARE(w->player()->sampleRate(), 96000);
        QCOMPARE(w->currentModeKey(), QStringLiteral("pure"));
        w->player()->stop();
    }

    // The last folder lies on a disk that takes 3 s to say it is there: the
    // window is up before the answer, never waits for it, and lists the
    // folder once it has come; a folder chosen before the answer wins.
    void lastFolderOnASlowDisk()
    {
        // A first window loads the folder with the normal check, so the settings file names it as
        // the last one. The slow check is put in after that.
        const QString dir = folder(QStringLiteral("slowdisk"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        {
            auto w = window();
            QVERIFY(loadFolderAndWait(*w, dir));
        }
        // Held by a shared pointer, because the check runs on another thread and may still be
        // counting when this function has already returned.
        auto ended = std::make_shared<std::atomic<int>>(0);
        PathKindProbe::setDefaultCheck([ended](const QString &path) {
            QThread::msleep(3000);
            ++*ended;
            return PathKindProbe::kindOf(path);
        });
        // The check is static and would slow down every later window, so it is put back however
        // the test ends.
        const auto restore = qScopeGuard([] { PathKindProbe::setDefaultCheck({}); });
        auto w = window();
        QCOMPARE(ended->load(), 0);  // constructed while the disk had not answered
        // The window leaves the folder empty until the disk has answered, instead of showing a
        // path that may not exist.
        QVERIFY(w->currentFolder().isEmpty());
        GuiStallProbe probe;
        probe.start();
        QTRY_COMPARE_WITH_TIMEOUT(w->currentFolder(), dir, 20000);
        probe.stop();
        qDebug("measured: longest GUI stall while the last folder took 3 s to be found: %.1f ms (wall clock %.1f ms)",
               probe.worstMs(), probe.wallWorstMs());
        QVERIFY2(probe.worstMs() < 50, QByteArray::number(probe.worstMs()));
        QCOMPARE(w->findChild<QListWidget *>(QStringLiteral("playlist"))->count(), 1);

        const QString other = folder(QStringLiteral("chosen"), {{QStringLiteral("t44.flac"), QStringLiteral("01.flac")}});
        w.reset();
        auto again = window();
        // This window has started its own slow check for the last folder, and the other folder is
        // loaded while that is still running.
        QVERIFY(loadFolderAndWait(*again, other));
        // One answer for each of the two windows built with the slow check. The second has to have
        // come before the test can say that it was ignored.
        QTRY_COMPARE_WITH_TIMEOUT(ended->load(), 2, 20000);
        // The answer still has to get from its thread to the GUI thread; this gives it time to do
        // harm if it were not dropped.
        QTest::qWait(100);
        QCOMPARE(again->currentFolder(), other);
    }

    // Last: once the application's event loop has run and quit, later modal
    // dialogs would not get an event loop of their own.
    void quitSavesOnce()
    {
        // QCoreApplication::quit() closes the windows: the close event must
        // not run the quit procedure's save a second time.
        auto w = window();
        // A visible window is needed, as the question is what its close event does while the
        // application quits.
        w->show();
        auto *saver = w->findChild<SettingsSaver *>();
        QVERIFY(saver);
        QSignalSpy saves(saver, &SettingsSaver::savedNow);
        // Both calls are queued before the event loop starts, so they run in it one after the
        // other.
        QTimer::singleShot(0, w.get(), [&w] { w->quitProcedure(); });
        QTimer::singleShot(0, w.get(), [&w] { w->quitProcedure(); });  // a second SIGTERM
        QTimer guard;  // never needed when quit works; keeps a failure from hanging
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
        guard.start(60000);
        QApplication::exec();
        // Still active means that the loop was ended by the quit procedure and not by the 60 s
        // timer.
        QVERIFY(guard.isActive());
        QCOMPARE(saves.count(), 1);
    }
};

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in this source file, so its generated meta-object code has to be included at the end.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
