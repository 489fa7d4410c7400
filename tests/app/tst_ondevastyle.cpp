// The program's style over Fusion: check boxes and radio-button labels in the
// program's blue, everything else as Fusion draws it.
#include "app/OndevaStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

bool near(QRgb a, const QColor &b, int tolerance = 40)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
           && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

int countNear(const QImage &img, const QColor &c, int tolerance = 30)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (near(img.pixel(x, y), c, tolerance))
                ++n;
    return n;
}

QImage drawIndicator(OndevaStyle &style, QStyle::State state)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QStyleOptionButton opt;
    opt.rect = QRect(0, 0, 20, 20);
    opt.state = state | QStyle::State_Enabled;
    style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p);
    p.end();
    return img;
}

} // namespace

class TestOndevaStyle : public QObject {
    Q_OBJECT

private slots:
    void builtOverFusion()
    {
        OndevaStyle style;
        QCOMPARE(style.baseStyle()->name(), QStringLiteral("fusion"));
    }

    void indicatorStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<QColor>("centre");
        QTest::addColumn<bool>("mark");
        QTest::newRow("off") << int(QStyle::State_Off) << QColor(QStringLiteral("#1a3a5a"))
                             << QColor(QStringLiteral("#0a0a1a")) << false;
        QTest::newRow("off, hover") << int(QStyle::State_Off | QStyle::State_MouseOver)
                                    << QColor(QStringLiteral("#3a8fe8"))
                                    << QColor(QStringLiteral("#0a0a1a")) << false;
        QTest::newRow("on") << int(QStyle::State_On) << QColor(QStringLiteral("#1a3a5a"))
                            << QColor(QStringLiteral("#0a1e30")) << true;
    }
    void indicatorStates()
    {
        QFETCH(int, state);
        QFETCH(QColor, border);
        QFETCH(QColor, centre);
        QFETCH(bool, mark);
        OndevaStyle style;
        const QImage img = drawIndicator(style, QStyle::State(state));
        // The 2 px border runs along the rectangle shrunk by 1 px; its outer
        // half stays visible when the checked fill covers the inner half.
        QVERIFY2(near(img.pixel(10, 0), border), qPrintable(QColor(img.pixel(10, 0)).name()));
        // The corner outside the rounded rectangle stays untouched.
        QCOMPARE(QColor(img.pixel(0, 0)), QColor(Qt::white));
        if (mark) {
            QVERIFY(countNear(img, QColor(QStringLiteral("#3a8fe8"))) > 10);
            QVERIFY(near(img.pixel(15, 15), centre, 12));
        } else {
            QVERIFY(near(img.pixel(10, 10), centre, 12));
            QCOMPARE(countNear(img, QColor(QStringLiteral("#3a8fe8")), 10) > 10,
                     bool(state & QStyle::State_MouseOver));
        }
    }

    void checkBoxAndRadioLabels()
    {
        OndevaStyle style;
        QCheckBox box(QStringLiteral("ミッドデンシティ"));
        box.setStyle(&style);
        box.setChecked(true);
        box.resize(box.sizeHint().expandedTo(QSize(160, 24)));
        const QImage checked = box.grab().toImage();
        QVERIFY(countNear(checked, QColor(QStringLiteral("#7aaed8")), 40) > 5);
        QVERIFY(countNear(checked, QColor(QStringLiteral("#3a8fe8")), 30) > 5);

        QRadioButton radio(QStringLiteral("ラジオ"));
        radio.setStyle(&style);
        radio.resize(radio.sizeHint().expandedTo(QSize(120, 24)));
        const QImage r = radio.grab().toImage();
        QVERIFY(countNear(r, QColor(QStringLiteral("#7aaed8")), 40) > 5);
    }

    void styleSheetNamesTheWidgets()
    {
        const QString sheet = OndevaStyle::styleSheet();
        QVERIFY(sheet.startsWith(QStringLiteral(
            "QWidget { background:#060606; color:#dcdcdc; font-family:'Meiryo'; font-size:11px; }\n")));
        QVERIFY(sheet.endsWith(QStringLiteral("QScrollArea { border:none; background:#060606; }\n")));
        for (const char *name : {"#toolbar", "#toolBtn", "#exitBtn", "#modeBtn", "#ctrlBtn",
                                 "#seekSlider", "#timeLabel", "#searchBox", "#favBtn", "#playlist",
                                 "#trackTitle", "#trackSub", "#modeDesc", "#infoLabel",
                                 "#statusBar", "#jacketLabel", "#displayWrap", "#albumCard"})
            QVERIFY2(sheet.contains(QLatin1String(name)), name);
    }
};

QTEST_MAIN(TestOndevaStyle)
#include "tst_ondevastyle.moc"
