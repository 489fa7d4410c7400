// A widget is marked as painting all its pixels exactly when its style does,
// and unmarked when a new style stops doing so.
#include "app/OpaquePaintCheck.h"

#include <QLabel>
#include <QSlider>
#include <QtTest>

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
        QTest::newRow("label, background") << "label" << "QLabel { background:#060606; color:#7a9fc0; }" << true;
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
    }

    // A widget that was opaque and is restyled with a clear background must
    // let what is behind it be painted again.
    void restyledClearIsUnmarked()
    {
        QWidget window;
        window.resize(300, 60);
        auto *label = new QLabel(QStringLiteral("0:00 / 0:00"), &window);
        label->setGeometry(10, 10, 200, 24);
        OpaquePaintCheck::watch(label);
        label->setStyleSheet(QStringLiteral("QLabel { background:#060606; }"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(label->testAttribute(Qt::WA_OpaquePaintEvent));
        label->setStyleSheet(QStringLiteral("QLabel { background:transparent; }"));
        QTRY_VERIFY(!label->testAttribute(Qt::WA_OpaquePaintEvent));
        label->setStyleSheet(QStringLiteral("QLabel { background:#101010; }"));
        QTRY_VERIFY(label->testAttribute(Qt::WA_OpaquePaintEvent));
    }
};

QTEST_MAIN(TestOpaquePaintCheck)
#include "tst_opaquepaintcheck.moc"
