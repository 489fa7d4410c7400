// The running window as a listener sees it: a folder with Japanese names and
// an embedded cover playing (libmpv, ao=null), grabbed as an image, then the
// VU meter page. Checks the dark look, the artwork and that the Japanese texts
// have glyphs (no boxes). With ONDEVA_SCREENSHOT_DIR set (run it under
// `xvfb-run -s "-screen 0 1600x1000x24"` with QT_QPA_PLATFORM=xcb), the two
// frames are written there as screenshot.png and vumeter.png for the README.
#include "app/MainWindow.h"
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "PcmFixtures.h"
#include "FolderLoadWait.h"
#include "TempHome.h"

#include <QDir>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextLayout>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The command-line tools that write fixtures; true when one ran and succeeded.
bool run(const QString &program, const QStringList &args)
{
    return PcmFixtures::run(program, args) == 0;
}

QImage makeCover()
{
    QImage img(500, 500, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 500, 500);
    g.setColorAt(0, QColor(18, 52, 96));
    g.setColorAt(1, QColor(200, 120, 40));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor(255, 255, 255, 28 + 10 * i));
        p.drawEllipse(QPointF(250, 250), 220 - 34 * i, 220 - 34 * i);
    }
    p.end();
    return img;
}

// True when every character of `text` is drawn with a real glyph in the
// widget's font or the fallback fonts Qt picks for it: glyph 0 (".notdef") is
// the box a missing character becomes.
bool rendersAll(const QWidget *w, const QString &text)
{
    QTextLayout layout(text, w->font());
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                return false;
    return true;
}

bool isDark(QRgb c)
{
    return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24;
}

} // namespace

class TestScreenshot : public QObject {
    Q_OBJECT

private slots:
    void playingWindowAndVuMeter()
    {
        TempHome home;
        QVERIFY(home.isValid());
        home.writeFile(home.settingsPath(), "[output]\ndevice=ondeva_test_no_such_pcm\n");
        MainWindow::setPlayerOptions({{"ao", "null"}});

        const QString album = home.path() + QStringLiteral("/音楽/夜明けの旋律");
        QDir().mkpath(album);
        const QString cover = home.path() + QStringLiteral("/cover.png");
        QVERIFY(makeCover().save(cover));
        const QStringList titles{QStringLiteral("夜明けのプレリュード"), QStringLiteral("風の回廊"),
                                 QStringLiteral("月影のワルツ"), QStringLiteral("静かな港"),
                                 QStringLiteral("雨上がりの街角"), QStringLiteral("遠い灯り")};
        for (int i = 0; i < titles.size(); ++i) {
            const QString path = QStringLiteral("%1/%2 %3.flac").arg(album).arg(i + 1, 2, 10, QLatin1Char('0')).arg(titles.at(i));
            QVERIFY(run(QStringLiteral("sox"),
                        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                         QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                         QStringLiteral("2"), path, QStringLiteral("synth"), QStringLiteral("6"),
                         QStringLiteral("sine"), QString::number(330 + 40 * i),
                         QStringLiteral("vol"), QStringLiteral("0.3")}));
            QVERIFY(run(QStringLiteral("metaflac"),
                        {QStringLiteral("--set-tag=TITLE=") + titles.at(i),
                         QStringLiteral("--set-tag=ARTIST=オンデヴァ室内楽団"),
                         QStringLiteral("--import-picture-from=3||||") + cover, path}));
        }

        auto w = std::make_unique<MainWindow>();
        w->resize(1280, 860);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(loadFolderAndWait(*w, album));
        QVERIFY(w->isArtworkAvailable());

        QPushButton *start = nullptr;
        for (QPushButton *b : w->findChildren<QPushButton *>(QStringLiteral("ctrlBtn")))
            if (b->property("control").toString() == QLatin1String("start"))
                start = b;
        QVERIFY(start);
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->player()->isPlaying() && w->player()->position() > 1.5, 15000);
        auto *sub = w->findChild<QLabel *>(QStringLiteral("trackSub"));
        QTRY_VERIFY_WITH_TIMEOUT(sub->text().contains(QStringLiteral("オンデヴァ室内楽団")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w->artworkLookupIdle(), 5000);
        QTest::qWait(300);

        // The Japanese texts have glyphs in the fonts the window uses.
        auto *title = w->findChild<QLabel *>(QStringLiteral("trackTitle"));
        QVERIFY(!rendersAll(title, QString(QChar(0x0378))));  // the check sees a box
        QVERIFY(rendersAll(title, title->text()));
        QVERIFY(rendersAll(sub, sub->text()));
        for (QPushButton *b : w->findChildren<QPushButton *>())
            QVERIFY2(rendersAll(b, b->text()), qPrintable(b->text()));
        for (QLabel *l : w->findChildren<QLabel *>())
            QVERIFY2(rendersAll(l, l->text()), qPrintable(l->text()));
        auto *list = w->findChild<QListWidget *>(QStringLiteral("playlist"));
        QVERIFY(rendersAll(list, list->item(0)->text()));

        const QImage shot = w->grab().toImage();
        // The dark look: page and toolbar backgrounds.
        QVERIFY(isDark(shot.pixel(shot.width() / 2, 60)));
        auto *toolbar = w->findChild<QWidget *>(QStringLiteral("toolbar"));
        QCOMPARE(QColor(shot.pixel(toolbar->mapTo(w.get(), QPoint(toolbar->width() / 2, 4)))),
                 QColor(QStringLiteral("#0a0a0a")));
        // The cover is on the display area, not the meter.
        auto *jacket = w->findChild<QLabel *>(QStringLiteral("jacketLabel"));
        QVERIFY(jacket->isVisible());
        const QPoint centre = jacket->mapTo(w.get(), jacket->rect().center());
        QVERIFY(!isDark(shot.pixel(centre)));

        const QString outDir = qEnvironmentVariable("ONDEVA_SCREENSHOT_DIR");
        if (!outDir.isEmpty())
            QVERIFY(shot.save(outDir + QStringLiteral("/screenshot.png")));

        // The meter page, fed with a moving test signal (the level meter that
        // measures the output is not part of this window).
        auto *wrap = w->findChild<QWidget *>(QStringLiteral("displayWrap"));
        QTest::mouseClick(wrap, Qt::LeftButton);
        QVERIFY(w->isVuMeterShown());
        QVERIFY(w->vuMeter()->isActive());
        int step = 0;
        w->vuMeter()->setLevelSource([&step] {
            const double t = 0.033 * ++step;
            const double base = 0.55 + 0.18 * std::sin(1.1 * t) + 0.09 * std::sin(2.3 * t);
            return QPair<float, float>(float(base + 0.06 * std::sin(3.1 * t + 0.5)),
                                       float(base + 0.06 * std::sin(3.7 * t + 1.2)));
        });
        QTRY_VERIFY(step > 30);
        const QImage meter = w->vuMeter()->grab().toImage();
        QVERIFY(w->vuMeter()->needleLeft() > 0.5);
        int lit = 0;
        for (int y = 0; y < meter.height(); y += 2)
            for (int x = 0; x < meter.width(); x += 2)
                if (qBlue(meter.pixel(x, y)) > 180)
                    ++lit;
        QVERIFY(lit > 50);
        if (!outDir.isEmpty())
            QVERIFY(wrap->grab().save(outDir + QStringLiteral("/vumeter.png")));
        w->player()->stop();
    }
};

QTEST_MAIN(TestScreenshot)
#include "tst_screenshot.moc"
