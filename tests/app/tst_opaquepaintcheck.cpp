// A widget is marked as painting all its pixels exactly when it does so
// itself, looks the same marked as unmarked, and is unmarked when a new style
// stops it.
#include "app/OpaquePaintCheck.h"

#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QtTest>

namespace {

// What the screen shows of a top-level widget: its backing store as painted
// so far.
QImage onScreen(QWidget &w)
{
    return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestOpaquePaintCheck : public QObject {
    Q_OBJECT
private slots:
    void followsTheStyle_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<bool>("opaque");
        QTest::newRow("slider, background") << "slider"
                                            << "QWidget { background:#060606; } QSlider::groove:horizontal { height:3px; background:#222222; }"
                                            << true;
        QTest::newRow("slider, groove only") << "slider" << "QSlider::groove:horizontal { height:3px; background:#222222; }"
                                             << false;
        QTest::newRow("slider, clear background") << "slider" << "QSlider { background:transparent; }" << false;
        // A label's style sheet background is painted by Qt before the label
        // paints: marked, it would be left out.
        QTest::newRow("label, background") << "label" << "QLabel { background:#060606; color:#7a9fc0; }" << false;
        QTest::newRow("plain label") << "label" << "" << false;
        QTest::newRow("label, half clear") << "label" << "QLabel { background:rgba(6,6,6,128); }" << false;
        QTest::newRow("label, rounded") << "label" << "QLabel { background:#060606; border-radius:6px; }" << false;
    }
    void followsTheStyle()
    {
        QFETCH(QString, kind);
        QFETCH(QString, styleSheet);
        QFETCH(bool, opaque);
        QWidget window;
        window.resize(300, 60);
        QWidget *w = kind == QLatin1String("slider") ? static_cast<QWidget *>(new QSlider(Qt::Horizontal, &window))
                                                     : new QLabel(QStringLiteral("1:05 / 4:00"), &window);
        w->setGeometry(10, 10, 200, 24);
        OpaquePaintCheck::watch(w);
        w->setStyleSheet(styleSheet);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(w->testAttribute(Qt::WA_OpaquePaintEvent), opaque);
        // Marked or not, it looks the same on the screen.
        QCoreApplication::processEvents();
        const QImage marked = onScreen(window);
        w->setAttribute(Qt::WA_OpaquePaintEvent, false);
        w->repaint();
        QCOMPARE(onScreen(window), marked);
    }

    // A widget that was opaque and is restyled with a clear background must
    // let what is behind it be painted again.
    void restyledClearIsUnmarked()
    {
        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget { background:#203040; }"));
        window.resize(300, 60);
        auto *slider = new QSlider(Qt::Horizontal, &window);
        slider->setGeometry(10, 10, 200, 24);
        OpaquePaintCheck::watch(slider);
        slider->setStyleSheet(QStringLiteral("QSlider { background:#060606; }"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(slider->testAttribute(Qt::WA_OpaquePaintEvent));
        slider->setStyleSheet(QStringLiteral("QSlider { background:transparent; }"));
        QTRY_VERIFY(!slider->testAttribute(Qt::WA_OpaquePaintEvent));
        QCoreApplication::processEvents();
        // What is behind shows through again.
        const QImage shown = onScreen(window);
        QCOMPARE(QColor(shown.pixel(12, 12)), QColor(0x20, 0x30, 0x40));
        slider->setStyleSheet(QStringLiteral("QSlider { background:#101010; }"));
        QTRY_VERIFY(slider->testAttribute(Qt::WA_OpaquePaintEvent));
    }
};

QTEST_MAIN(TestOpaquePaintCheck)
#include "tst_opaquepaintcheck.moc"
