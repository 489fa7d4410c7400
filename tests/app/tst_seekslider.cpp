// The seek slider under the program's style sheet: its value is always the
// one set, it repaints when and only when its handle moves to another pixel
// (and then where the handle was and is), and what it shows is what a whole
// repaint shows, also after a resize.
#include "app/OndevaStyle.h"
#include "app/SeekSlider.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {

class PaintRecorder : public QObject {
public:
    int count = 0;
    QRegion last;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            last = static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
};

// What the screen shows of a top-level widget: its backing store, as painted
// so far (not a fresh render).
QImage onScreen(QWidget &w)
{
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestSeekSlider : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setStyleSheet(OndevaStyle::styleSheet()); }

    void repaintsWhenTheHandleMoves_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("fewer pixels than steps") << 240;
        QTest::newRow("more pixels than steps") << 1400;
    }
    void repaintsWhenTheHandleMoves()
    {
        QFETCH(int, width);
        SeekSlider slider(Qt::Horizontal);
        slider.setObjectName(QStringLiteral("seekSlider"));
        slider.setRange(0, 1000);
        slider.resize(width, 20);
        PaintRecorder paints;
        slider.installEventFilter(&paints);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        QCoreApplication::processEvents();
        int moves = 0;
        paints.count = 0;
        for (int v = 1; v <= 1000; v += 1) {
            const QRect before = slider.handleRect();
            slider.setValue(v);
            QCoreApplication::processEvents();
            QCOMPARE(slider.value(), v);
            const QRect after = slider.handleRect();
            if (after != before) {
                ++moves;
                QCOMPARE(paints.count, moves);
                QVERIFY(paints.last.boundingRect().contains(before.united(after).adjusted(0, 0, 0, 0)));
                QVERIFY(paints.last.boundingRect().width() < width);
            } else {
                QCOMPARE(paints.count, moves);
            }
        }
        QVERIFY(moves > 100);
        QCOMPARE(onScreen(slider), slider.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    void showsItsHandleAfterAResize()
    {
        SeekSlider slider(Qt::Horizontal);
        slider.setObjectName(QStringLiteral("seekSlider"));
        slider.setRange(0, 1000);
        slider.resize(300, 20);
        slider.setValue(500);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        for (const int width : {600, 180, 450}) {
            slider.resize(width, 20);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            for (int v = 500; v < 540; ++v) {
                slider.setValue(v);
                QCoreApplication::processEvents();
            }
            QCOMPARE(onScreen(slider), slider.grab().toImage().convertToFormat(QImage::Format_RGB32));
        }
    }
};

QTEST_MAIN(TestSeekSlider)
#include "tst_seekslider.moc"
