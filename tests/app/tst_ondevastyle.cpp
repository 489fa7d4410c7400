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

// Compares the three colour channels one by one, bounds included, and ignores alpha. With b =
// #3a8fe8 (58, 143, 232) and a tolerance of 30, a pixel passes when red is 28 to 88, green 113 to
// 173 and blue 202 or more. The slack absorbs the blends that antialiasing leaves along edges.
bool near(QRgb a, const QColor &b, int tolerance = 40)
{
    return qAbs(qRed(a) - b.red()) <= tolerance && qAbs(qGreen(a) - b.green()) <= tolerance
           && qAbs(qBlue(a) - b.blue()) <= tolerance;
}

// Visits the whole image, so the tests can ask for a least number of matching pixels and don't
// depend on where exactly a stroke or glyph lands.
int countNear(const QImage &img, const QColor &c, int tolerance = 30)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (near(img.pixel(x, y), c, tolerance))
                ++n;
    return n;
}

// Calls drawPrimitive() directly with a hand-filled option, so no widget, focus or mouse position
// takes part. State_Enabled is added here; the data rows give just on, off and hover.
QImage drawIndicator(OndevaStyle &style, QStyle::State state)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QStyleOptionButton opt;
    opt.rect = QRect(0, 0, 20, 20);
    opt.state = state | QStyle::State_Enabled;
    style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p);
    // The return value is made before the local painter is destroyed, so painting has to be ended
    // first or the image would leave the function with an active painter on it.
    p.end();
    return img;
}

} // namespace

// Checks the style at three depths: the base style it wraps, the pixels of an indicator drawn into
// an image, and real widgets rendered off screen. A last test holds the application's style sheet
// to a literal copy. Each test makes its own OndevaStyle or calls the static styleSheet(), so they
// share no state and their order does not matter.
class TestOndevaStyle : public QObject {
    Q_OBJECT

private slots:
    void builtOverFusion()
    {
        OndevaStyle style;
        QCOMPARE(style.baseStyle()->name(), QStringLiteral("fusion"));
    }

    // `border` is expected at the middle of the top edge, `centre` is the fill, and `mark` says
    // whether a bright blue mark must be present. The state travels as int and is cast back to
    // QStyle::State in the test.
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
        // Without hover the border stays #1a3a5a, so the bright blue counted in this row has to
        // come from the mark.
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
            // The fill is read near the lower right, away from the middle where the mark may run.
            // Tolerance 12 tells the two fills apart: #0a0a1a and #0a1e30 differ by 20 in green
            // and 22 in blue, which the default of 40 would let pass.
            QVERIFY(near(img.pixel(15, 15), centre, 12));
        } else {
            QVERIFY(near(img.pixel(10, 10), centre, 12));
            // Works both ways: with hover more than 10 bright blue pixels must be there, without
            // it at most 10.
            QCOMPARE(countNear(img, QColor(QStringLiteral("#3a8fe8")), 10) > 10,
                     bool(state & QStyle::State_MouseOver));
        }
    }

    void checkBoxAndRadioLabels()
    {
        OndevaStyle style;
        QCheckBox box(QStringLiteral("ミッドデンシティ"));
        // QWidget::setStyle() does not take ownership. The style is declared before both widgets
        // and so is destroyed after them.
        box.setStyle(&style);
        box.setChecked(true);
        box.resize(box.sizeHint().expandedTo(QSize(160, 24)));
        const QImage checked = box.grab().toImage();
        // The label blue #7aaed8 has red 122, the indicator blue #3a8fe8 has red 58. They lie 64
        // apart, beyond either tolerance, so a plainly painted label cannot pass for the mark, nor
        // the mark for the label.
        QVERIFY(countNear(checked, QColor(QStringLiteral("#7aaed8")), 40) > 5);
        QVERIFY(countNear(checked, QColor(QStringLiteral("#3a8fe8")), 30) > 5);

        QRadioButton radio(QStringLiteral("ラジオ"));
        radio.setStyle(&style);
        radio.resize(radio.sizeHint().expandedTo(QSize(120, 24)));
        const QImage r = radio.grab().toImage();
        QVERIFY(countNear(r, QColor(QStringLiteral("#7aaed8")), 40) > 5);
    }

    void styleSheetIsTheWholeText()
    {
        // Every rule matters to the look: the whole sheet, character for character.
        const QString expected = QStringLiteral(R"qss(QWidget { background:#060606; color:#dcdcdc; font-family:'Meiryo'; font-size:11px; }
QWidget#toolbar { background:#0a0a0a; border-bottom:1px solid #111f2e; }
QPushButton#toolBtn {
    background:transparent; border:1px solid #1a3a5a; border-radius:6px;
    color:#3a8fe8; font-size:11px; min-height:32px; max-height:32px; padding:0 10px;
}
QPushButton#toolBtn:hover { background:rgba(58,143,232,0.12); border-color:#6ab4ff; color:#6ab4ff; }
QPushButton#exitBtn {
    background:transparent; border:1px solid #1a3a5a; border-radius:6px;
    color:#3a8fe8; font-size:11px; min-height:32px; max-height:32px; padding:0 10px;
}
QPushButton#exitBtn:hover { background:rgba(255,140,0,0.15); border-color:#ff8c00; color:#ff8c00; }
QPushButton#modeBtn {
    background:#0d0d0d; border:1px solid #1a2a3a; border-radius:6px; color:#607080; padding:6px 10px;
}
QPushButton#modeBtn:checked { background:#0a1e30; border-color:#3a8fe8; color:#3a8fe8; }
QPushButton#modeBtn:hover:!checked { border-color:#2a4a6a; color:#8ab4d8; }
QPushButton#ctrlBtn { background:transparent; border:none; border-radius:50%; }
QPushButton#ctrlBtn:hover { background:rgba(58,143,232,0.10); }
QPushButton#ctrlBtn:pressed { background:rgba(58,143,232,0.20); }
QPushButton#ctrlBtn:disabled { opacity:0.3; }
QSlider::groove:horizontal { height:3px; background:#181818; border-radius:2px; }
QSlider::handle:horizontal { background:#3a8fe8; width:14px; height:14px; margin:-6px 0; border-radius:7px; }
QSlider::sub-page:horizontal { background:#3a8fe8; border-radius:2px; }
QSlider#seekSlider::groove:horizontal { height:3px; background:#222222; border-radius:2px; }
QSlider#seekSlider::sub-page:horizontal { background:#555555; border-radius:2px; }
QSlider#seekSlider::handle:horizontal { width:8px; height:8px; margin:-3px 0; background:#888888; border-radius:4px; }
QLabel#timeLabel { color:#7a9fc0; font-size:11px; font-family:'Consolas'; }
QLineEdit#searchBox { background:#0a0a0a; border:1px solid #1a2a3a; border-radius:6px; color:#aaaaaa; padding:4px 8px; height:28px; }
QLineEdit#searchBox:focus { border-color:#3a8fe8; }
QPushButton#favBtn { background:#0d0d0d; border:1px solid #1a2a3a; border-radius:6px; color:#607080; padding:0 8px; }
QPushButton#favBtn:hover { background:rgba(255,140,0,0.15); border-color:#ff8c00; color:#ff8c00; }
QListWidget#playlist { background:#080808; border:1px solid #111f2e; border-radius:6px; }
QListWidget#playlist::item { background:#0a0a0a; border:1px solid #111820; border-radius:2px; color:#8090a0; padding:2px 6px; margin:1px; }
QListWidget#playlist::item:selected { background:#0a1e30; border-color:#3a8fe8; color:#3a8fe8; }
QListWidget#playlist::item:hover { background:#0d1a28; color:#aabbc8; }
QLabel#trackTitle { color:#e8e8e8; font-size:14px; font-weight:bold; }
QLabel#trackSub { color:#607080; font-size:10px; }
QLabel#modeDesc { color:#405060; font-size:9px; }
QLabel#infoLabel { color:#3a6080; font-size:10px; font-family:'Meiryo UI'; }
QLabel#statusBar { color:#304050; font-size:9px; padding-left:4px; }
QLabel#jacketLabel { color:#141414; font-size:11px; }
QGroupBox {
    color:#3a6080; font-size:10px; font-family:'Meiryo UI';
    border:1px solid #1a3a5a; border-radius:6px;
    margin-top:8px; padding-top:6px;
}
QGroupBox::title {
    subcontrol-origin:margin; subcontrol-position:top left;
    left:10px; padding:0 4px; color:#3a8fe8;
}
QWidget#displayWrap { background:#020202; border:1px solid #0d1a28; border-radius:10px; }
QScrollBar:vertical { width:6px; background:#080808; }
QScrollBar::handle:vertical { background:#1a3a5a; border-radius:3px; }
QWidget#albumBrowser { background:#060606; }
QWidget#albumHeader { background:#0a0a0a; border-bottom:1px solid #111f2e; }
QWidget#albumSearchBar { background:#080808; border-bottom:1px solid #0d1a28; }
QLineEdit#albumSearchBox {
    background:#0a0a0a; border:1px solid #1a2a3a; border-radius:6px;
    color:#aaaaaa; padding:4px 8px; height:26px; font-size:11px;
}
QLineEdit#albumSearchBox:focus { border-color:#3a8fe8; }
QLabel#albumHeaderLabel { color:#607080; font-size:10px; }
QLabel#albumPathLabel { color:#2a6898; font-size:10px; }
QPushButton#albumCloseBtn {
    background:transparent; border:1px solid #1a2a3a; border-radius:4px;
    color:#607080; font-size:10px; padding:2px 8px;
}
QPushButton#albumCloseBtn:hover { border-color:#3a8fe8; color:#3a8fe8; }
QLabel#genreLabel { color:#304050; font-size:9px; }
QWidget#albumCard { background:#0d0d0d; border:1px solid #1a2a3a; border-radius:6px; }
QWidget#albumCard:hover { background:#111820; border-color:#2a4a6a; }
QLabel#albumArtLabel { border-radius:4px; background:#080808; }
QLabel#albumNameLabel { color:#c8c8c8; font-size:11px; font-weight:bold; }
QLabel#albumSubLabel  { color:#506070; font-size:9px; }
QWidget#albumFooter { background:#080808; border-top:1px solid #0d1a28; }
QLabel#albumFooterLabel { color:#304050; font-size:9px; }
QScrollArea { border:none; background:#060606; }
)qss");
        const QString sheet = OndevaStyle::styleSheet();
        if (sheet != expected) {
            const QStringList got = sheet.split(QLatin1Char('\n'));
            const QStringList want = expected.split(QLatin1Char('\n'));
            // Runs to the longer of the two lists. value() gives an empty string past the end, so
            // a missing line fails as "" against the wanted text, and the failure shows one line
            // instead of two long sheets.
            for (qsizetype i = 0; i < qMax(got.size(), want.size()); ++i)
                QCOMPARE(got.value(i), want.value(i));
        }
        // Still needed after the loop: a sheet without its last line feed splits into one item
        // fewer, and the missing item reads as "" just like the empty last item of `expected`, so
        // the loop finds no difference.
        QCOMPARE(sheet, expected);
        // The sheet equals `expected` by now, so this guards the literal itself: if one of these
        // object names vanishes from both texts, the failure message names it.
        for (const char *name : {"#toolbar", "#toolBtn", "#exitBtn", "#modeBtn", "#ctrlBtn",
                                 "#seekSlider", "#timeLabel", "#searchBox", "#favBtn", "#playlist",
                                 "#trackTitle", "#trackSub", "#modeDesc", "#infoLabel",
                                 "#statusBar", "#jacketLabel", "#displayWrap", "#albumCard"})
            QVERIFY2(sheet.contains(QLatin1String(name)), name);
    }
};

// Creates a QApplication, which the widgets and the style need. The .moc include after it brings
// in the meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestOndevaStyle)
#include "tst_ondevastyle.moc"
