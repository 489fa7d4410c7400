// The position line: the slider and the time label follow the position, the
// label is written only when a second it shows changes or when something
// else wrote it, and a new text does not lay out the window again.
#include "app/PositionDisplay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Counts the events of one type the watched object gets.
class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

struct Line {
    QWidget window;
    QSlider *slider;
    QLabel *label;
    PositionDisplay *display;
    Line()
    {
        auto *row = new QHBoxLayout(&window);
        slider = new QSlider(Qt::Horizontal, &window);
        slider->setRange(0, 1000);
        label = new QLabel(QStringLiteral("0:00 / 0:00"), &window);
        label->setFixedWidth(90);
        row->addWidget(slider);
        row->addWidget(label);
        display = new PositionDisplay(slider, label, &window);
    }
};

} // namespace

class TestPositionDisplay : public QObject {
    Q_OBJECT
private slots:
    void shows_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("slider");
        QTest::addColumn<QString>("label");
        QTest::newRow("1:05 of 4:00") << 65.9 << 240.0 << 274 << QStringLiteral("1:05 / 4:00");
        QTest::newRow("start") << 0.0 << 240.0 << 0 << QStringLiteral("0:00 / 4:00");
        QTest::newRow("an hour") << 3725.2 << 7200.0 << 517 << QStringLiteral("62:05 / 120:00");
        QTest::newRow("past the end") << 250.0 << 240.0 << 1000 << QStringLiteral("4:10 / 4:00");
        QTest::newRow("no position") << std::numeric_limits<double>::quiet_NaN() << 120.0 << 0
                                     << QStringLiteral("0:00 / 2:00");
        QTest::newRow("length unknown") << 30.0 << 0.0 << 0 << QStringLiteral("0:00 / 0:00");
        QTest::newRow("length not a number") << 30.0 << std::numeric_limits<double>::quiet_NaN() << 0
                                             << QStringLiteral("0:00 / 0:00");
    }
    void shows()
    {
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(int, slider);
        QFETCH(QString, label);
        Line line;
        line.display->show(position, duration);
        QCOMPARE(line.slider->value(), slider);
        QCOMPARE(line.label->text(), label);
    }

    // The window writes "0:00 / 0:00" itself when it resets: the next refresh
    // within the same second must still put the position back.
    void textWrittenElsewhereIsShownAgain()
    {
        Line line;
        line.display->show(65.9, 240.0);
        QCOMPARE(line.label->text(), QStringLiteral("1:05 / 4:00"));
        line.label->setText(QStringLiteral("0:00 / 0:00"));
        line.slider->setValue(0);
        line.display->show(65.95, 240.0);
        QCOMPARE(line.label->text(), QStringLiteral("1:05 / 4:00"));
        QCOMPARE(line.slider->value(), 274);
        // A new length within the same second of position is a new text.
        line.display->show(65.99, 241.0);
        QCOMPARE(line.label->text(), QStringLiteral("1:05 / 4:01"));
    }

    void labelRepaintedOncePerSecond()
    {
        Line line;
        EventCounter paints(QEvent::Paint);
        line.label->installEventFilter(&paints);
        line.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&line.window));
        line.display->show(10.0, 240.0);
        QCoreApplication::processEvents();
        paints.count = 0;
        for (int tenth = 1; tenth <= 9; ++tenth) {
            line.display->show(10.0 + tenth / 10.0, 240.0);
            QCoreApplication::processEvents();
        }
        QCOMPARE(paints.count, 0);
        line.display->show(11.0, 240.0);
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 1);
        QCOMPARE(line.label->text(), QStringLiteral("0:11 / 4:00"));
    }

    // A new time repaints the label without laying out the window again (a
    // layout pass once a second walks every widget of the page), and the
    // label keeps the place the layout gave it; a new font is laid out
    // afresh and its height held in turn.
    void newTimeLeavesTheLayoutAlone()
    {
        Line line;
        line.slider->setMinimumHeight(30);  // the row is taller than the label's own text
        EventCounter requests(QEvent::LayoutRequest);
        line.window.installEventFilter(&requests);
        line.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&line.window));
        QCoreApplication::processEvents();
        const QRect placed = line.label->geometry();
        QVERIFY(placed.height() >= 30);
        requests.count = 0;
        for (int second = 1; second <= 5; ++second) {
            line.display->show(600.0 * second, 36000.0);  // "10:00 / 600:00", "20:00 …", widths vary
            QCoreApplication::processEvents();
        }
        QCOMPARE(line.label->text(), QStringLiteral("50:00 / 600:00"));
        QCOMPARE(requests.count, 0);
        QCOMPARE(line.label->geometry(), placed);

        QFont big = line.label->font();
        big.setPixelSize(40);
        line.label->setFont(big);
        QTRY_VERIFY(line.label->height() >= QFontMetrics(big).height());
        QCoreApplication::processEvents();
        const int grown = line.label->height();
        requests.count = 0;
        line.display->show(3600.0, 36000.0);
        QCoreApplication::processEvents();
        QCOMPARE(requests.count, 0);
        QCOMPARE(line.label->height(), grown);
    }
};

QTEST_MAIN(TestPositionDisplay)
#include "tst_positiondisplay.moc"
