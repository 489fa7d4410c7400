// The VU meter widget: scale mapping, ballistics, the readout and a painted
// frame, driven step by step with levels from a test source.
#include "meter/VUMeter.h"
#include "player/Player.h"
#include "TempHome.h"

#include <QImage>
#include <QtTest>

#include <cmath>

namespace {
// Steps a VUMeter by hand through tick() and compares its needles and peaks with values worked out
// from the scale, where 0 stands for -20 dB and 1 for +3 dB. Levels come from a lambda and take
// effect once a Player is set and the meter is active; otherwise the needles sink towards 0. The
// timer tests also show and hide the widget, because its timer runs only while it is visible. The
// event filter here counts paint events, which ties the movement of the needles to repainting.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Lets the event go on to the widget; returning true would swallow the paint.
        return false;
    }
};
} // namespace

class TestVUMeter : public QObject {
    Q_OBJECT

private slots:
    // The position is (20·log10(level) + 20) / 23, held between 0 and 1. Level 1.0 is 0 dB and
    // gives 20/23, about 0.870; level 2.0 is about +6 dB, which would give 1.13 and is cut to 1.
    void positionOfLevel_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("position");
        // Zero and negative levels have no usable logarithm and must still give the bottom of the
        // scale.
        QTest::newRow("silence") << 0.0 << 0.0;
        QTest::newRow("negative") << -0.5 << 0.0;
        QTest::newRow("-20 dB") << 0.1 << 0.0;
        QTest::newRow("below the scale") << 0.01 << 0.0;
        QTest::newRow("full-scale sine") << 0.707 << (20 * std::log10(0.707) + 20) / 23;
        QTest::newRow("0 dB") << 1.0 << 20.0 / 23.0;
        QTest::newRow("above the scale") << 2.0 << 1.0;
    }
    void positionOfLevel()
    {
        QFETCH(double, level);
        QFETCH(double, position);
        QVERIFY(qAbs(VUMeter::positionOf(level) - position) < 1e-9);
    }

    // Reverses the scale, needle · 23 - 20, and rounds to whole decibels: 0.02 gives -19.54 and
    // reads "-20 dB", 0.739 gives about -3.003 and reads "-3 dB". Positive values carry a plus
    // sign, zero has none.
    void readout_data()
    {
        QTest::addColumn<double>("needle");
        QTest::addColumn<QString>("text");
        QTest::newRow("rest") << 0.02 << QStringLiteral("-20 dB");
        QTest::newRow("sine") << 0.739 << QStringLiteral("-3 dB");
        QTest::newRow("zero") << 20.0 / 23.0 << QStringLiteral("0 dB");
        QTest::newRow("plus one") << 21.0 / 23.0 << QStringLiteral("+1 dB");
        QTest::newRow("top") << 1.0 << QStringLiteral("+3 dB");
    }
    void readout()
    {
        QFETCH(double, needle);
        QFETCH(QString, text);
        QCOMPARE(VUMeter::readoutText(needle), text);
    }

    void settlesOnAFullScaleSine()
    {
        // Declared before the player, so it is in place when the player is built and is destroyed
        // after it.
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(0.707f, 0.1f); });
        meter.setActive(true);
        // A step closes nine tenths of the remaining gap, so after 30 steps the needle stands on
        // its target for all practical purposes.
        for (int i = 0; i < 30; ++i)
            meter.tick();
        QVERIFY(qAbs(meter.needleLeft() - 0.739) < 0.001);
        QCOMPARE(VUMeter::readoutText(meter.needleLeft()), QStringLiteral("-3 dB"));
        QVERIFY(meter.needleRight() < 0.001);
        // A steady needle: the peak alternates between holding it and sinking
        // by one step of 0.995.
        QVERIFY(meter.peakLeft() <= meter.needleLeft() + 1e-12);
        // Allows for the peak being one step down at this moment; the 1e-12 absorbs rounding.
        QVERIFY(meter.peakLeft() >= meter.needleLeft() * 0.995 - 1e-12);

        // The peak holds and sinks by 0.995 per step once the needle drops.
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        // Must be read before the next tick, which already lowers it.
        const double peak = meter.peakLeft();
        meter.tick();
        // One step towards silence leaves a tenth of 0.739. The peak stays far above the needle
        // and therefore sinks by its own factor.
        QVERIFY(qAbs(meter.needleLeft() - 0.0739) < 0.001);
        QVERIFY(qAbs(meter.peakLeft() - peak * 0.995) < 1e-9);
    }

    void firstStepMovesNinetyPercent()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        QCOMPARE(meter.needleLeft(), 0.02);
        meter.tick();
        // The target is 20/23, so the needle goes from 0.02 to about 0.785 in one step.
        QVERIFY(qAbs(meter.needleLeft() - (0.02 + 0.9 * (20.0 / 23.0 - 0.02))) < 1e-9);
        // A rising needle takes the peak along at once.
        QCOMPARE(meter.peakLeft(), meter.needleLeft());
    }

    void inactiveFallsBack()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        meter.tick();
        // The second step is needed: the first reaches about 0.785, the second about 0.861, which
        // passes the check below.
        meter.tick();
        QVERIFY(meter.needleLeft() > 0.8);
        meter.setActive(false);
        // Switching off resets the needles and peaks at once, before any tick. Later steps
        // multiply the needle by 0.88, so 0.02 becomes 0.0176.
        QCOMPARE(meter.needleLeft(), 0.02);
        QCOMPARE(meter.needleRight(), 0.02);
        QCOMPARE(meter.peakLeft(), 0.0);
        meter.tick();
        QVERIFY(qAbs(meter.needleLeft() - 0.02 * 0.88) < 1e-12);
    }

    void withoutAPlayerTheNeedlesRest()
    {
        VUMeter meter;
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        meter.tick();
        // The meter is active and its source reports full level, yet without a player the needle
        // decays just as in an inactive meter.
        QVERIFY(qAbs(meter.needleLeft() - 0.02 * 0.88) < 1e-12);
    }

    void timerDrivesTheBallistics()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.setActive(true);
        QVERIFY(!meter.isTicking());  // not shown: nothing runs
        meter.show();
        // The timer starts within show() itself, so no waiting is needed here. The needle check
        // after it does wait, since timer steps need the event loop.
        QVERIFY(meter.isTicking());
        QTRY_VERIFY(meter.needleLeft() > 0.8);
        meter.hide();
        QVERIFY(!meter.isTicking());
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        meter.show();
        QTRY_VERIFY(meter.needleLeft() < 0.1);
    }

    void stopsWithAMinimisedWindow()
    {
        TempHome home;
        Player player;
        // Owns the meter as its child and is declared after the player, so the meter is gone
        // before the player it refers to.
        QWidget window;
        auto *meter = new VUMeter(&window);
        meter->setPlayer(&player);
        meter->setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        // Attached before the meter is activated, so that the first start is recorded too.
        QSignalSpy ticking(meter, &VUMeter::tickingChanged);
        meter->setActive(true);
        window.show();
        QVERIFY(meter->isTicking());
        window.setWindowState(Qt::WindowMinimized);
        // Minimising may reach the widget through later events, so this waits, whereas the effect
        // of hide() below is checked at once.
        QTRY_VERIFY(!meter->isTicking());
        window.setWindowState(Qt::WindowNoState);
        window.show();
        QTRY_VERIFY(meter->isTicking());
        window.hide();
        QVERIFY(!meter->isTicking());
        // Each start and stop is told once, in order (a level meter rests
        // while the needles are not seen).
        QList<bool> told;
        for (const QList<QVariant> &args : std::as_const(ticking))
            told << args.at(0).toBool();
        QCOMPARE(told, (QList<bool>{true, false, true, false}));
    }

    // Paint events are counted while the ballistics step: moving needles
    // repaint, needles held by a steady level or resting do not, and a resting
    // meter stops its timer.
    void paintsOnlyWhatMoves()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        meter.resize(600, 220);
        PaintCounter paints;
        meter.installEventFilter(&paints);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 1.f); });
        meter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&meter));
        meter.setActive(true);
        // Delivers the pending paints after each tick, so movement shows up in the count before
        // the next step. The widget's own timer may tick as well while events are processed, so n
        // is the least number of steps and not an exact one.
        const auto step = [&meter](int n) {
            for (int i = 0; i < n; ++i) {
                meter.tick();
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        };
        // Discards the paints from first showing the window.
        paints.count = 0;
        step(3);
        QVERIFY(paints.count >= 1);  // rising needles are painted
        step(40);                    // a steady level: the needles settle
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);

        meter.setActive(false);
        step(1);
        QVERIFY(paints.count >= 1);  // dropped to the rest position
        // 200 steps of 0.88 leave roughly 1.6e-13 of the 0.02. The comparison with 0.0 below would
        // fail on that remainder, so the meter has to settle on zero exactly for its rest state.
        step(200);
        QVERIFY(meter.isAtRest());
        QVERIFY(!meter.isTicking());
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);
        QCOMPARE(meter.needleLeft(), 0.0);

        // Active again with silence: the needles stay down and nothing is painted.
        meter.setLevelSource([] { return QPair<float, float>(0.f, 0.f); });
        meter.setActive(true);
        QVERIFY(meter.isTicking());
        // Takes up any repaint caused by switching on again before the count restarts.
        step(5);
        paints.count = 0;
        step(40);
        QCOMPARE(paints.count, 0);
    }

    void paintsTheDials()
    {
        TempHome home;
        Player player;
        VUMeter meter;
        meter.setPlayer(&player);
        QCOMPARE(meter.minimumSize(), QSize(300, 160));
        meter.resize(600, 220);
        meter.setLevelSource([] { return QPair<float, float>(1.f, 0.f); });
        meter.setActive(true);
        for (int i = 0; i < 10; ++i)
            meter.tick();
        // Renders the widget without showing it, which is why the steps above are made by hand.
        const QImage img = meter.grab().toImage();
        QCOMPARE(img.size(), QSize(600, 220));
        QCOMPARE(QColor(img.pixel(2, 2)), QColor(2, 2, 2));
        // A major tick low on the scale is lit blue on the left dial; the right
        // dial's matching tick stays dark.
        const double r = std::min(0.42 * 600, 0.84 * 220);
        const double cy = 0.9 * 220;
        // The scale starts at -0.82π and sweeps 0.64π. With y growing downwards, negative angles
        // lie above the centre. This tick is at about -0.655π, which puts the sampled pixels at
        // (107, 83) on the left dial and (371, 83) on the right.
        const double t = -0.82 * M_PI + 0.64 * M_PI * (8.0 / 31.0);  // a major tick
        const QPoint left(int(0.28 * 600 + 0.7 * r * std::cos(t)), int(cy + 0.7 * r * std::sin(t)));
        const QPoint right(int(0.72 * 600 + 0.7 * r * std::cos(t)), int(cy + 0.7 * r * std::sin(t)));
        QVERIFY2(qBlue(img.pixel(left)) > 100, qPrintable(QColor(img.pixel(left)).name()));
        QVERIFY2(qBlue(img.pixel(right)) < 60, qPrintable(QColor(img.pixel(right)).name()));
        // The needle rests near 0 dB: the +3 dB tick stays unlit.
        const double tTop = -0.82 * M_PI + 0.64 * M_PI * 1.0;
        const QPoint top(int(0.28 * 600 + 0.7 * r * std::cos(tTop)), int(cy + 0.7 * r * std::sin(tTop)));
        QVERIFY(qRed(img.pixel(top)) < 120);
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestVUMeter)
#include "tst_vumeter.moc"
