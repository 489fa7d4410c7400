/*
 * Gives the application its dark look in two parts: a proxy over Qt's Fusion style that paints
 * check boxes and radio button texts by hand, and a style sheet string for the other widgets.
 * drawControl() and drawPrimitive() pick out the few elements painted here and pass the rest to
 * the base style. Both routes to a check box end in drawCheckIndicator(), so the box looks the
 * same either way. Creating the style also registers substitutes for the fonts the sheet names.
 */
#include "app/OndevaStyle.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QStyleOptionButton>
#include <QWidget>

namespace {

// Colours for the hand-painted parts. The border, hover, checked fill and tick colours repeat
// values written out in styleSheet(), so a change of theme has to be made in both places.
const QColor kIndicatorFill(QStringLiteral("#0a0a1a"));
const QColor kBorderNormal(QStringLiteral("#1a3a5a"));
const QColor kBorderHover(QStringLiteral("#3a8fe8"));
const QColor kCheckedFill(QStringLiteral("#0a1e30"));
const QColor kCheckMark(QStringLiteral("#3a8fe8"));
const QColor kCheckLabel(QStringLiteral("#7aaed8"));
const QColor kCheckLabelHover(QStringLiteral("#40c8ff"));
const QColor kRadioLabel(QStringLiteral("#7aaed8"));
const QColor kRadioLabelHover(QStringLiteral("#a0d0f0"));

// The style sheet names Windows fonts; on a system without them the nearest
// installed families stand in (a Japanese Gothic for the texts, so they never
// render as boxes, and a monospace face for the time label).
void installFontSubstitutes()
{
    // Font substitutions apply to the whole process and insertSubstitutions() adds to what is
    // there, so one pass is enough however many styles are created.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList gothic{QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                             QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                             QStringLiteral("DejaVu Sans")};
    // Qt tries the substitutes in list order, so the preferred face comes first and DejaVu Sans is
    // the last resort. They matter only where the named font is missing.
    QFont::insertSubstitutions(QStringLiteral("Meiryo"), gothic);
    QFont::insertSubstitutions(QStringLiteral("Meiryo UI"), gothic);
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("IPAGothic")});
}

// Draws a button's text left-aligned and vertically centred in the given rectangle.
// TextShowMnemonic turns "&Shuffle" into an underlined S instead of showing the ampersand. Without
// a widget the painter's current font is kept, and save/restore keeps font and pen from leaking
// into later drawing.
void drawLabel(const QStyleOptionButton *button, const QRect &rect, const QColor &colour,
               QPainter *painter, const QWidget *widget)
{
    painter->save();
    if (widget)
        painter->setFont(widget->font());
    painter->setPen(colour);
    painter->drawText(rect, Qt::AlignVCenter | Qt::TextShowMnemonic, button->text);
    painter->restore();
}

} // namespace

// Fusion is named explicitly so that the base does not depend on the desktop's own style.
OndevaStyle::OndevaStyle() : QProxyStyle(QStringLiteral("Fusion"))
{
    installFontSubstitutes();
}

OndevaStyle::~OndevaStyle() = default;

// Paints in layers: fill, border, then for a checked box a second fill and the tick. The caller's
// painter state is restored at the end.
void OndevaStyle::drawCheckIndicator(const QStyleOption *option, const QRect &rect, QPainter *painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The 2-pixel border is centred on the outline and reaches 1 pixel outside it, so the box is
    // drawn 1 pixel smaller on each side to stay inside rect.
    const QRectF r = QRectF(rect).adjusted(1, 1, -1, -1);

    painter->setPen(Qt::NoPen);
    painter->setBrush(kIndicatorFill);
    painter->drawRoundedRect(r, 3, 3);

    const bool hover = option->state & QStyle::State_MouseOver;
    painter->setPen(QPen(hover ? kBorderHover : kBorderNormal, 2.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(r, 3, 3);

    if (option->state & QStyle::State_On) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(kCheckedFill);
        // This fill comes after the border and covers its inner half, so a checked box shows a
        // thinner frame. Drawing it earlier would change that look.
        painter->drawRoundedRect(r, 3, 3);

        const QRectF m = r.adjusted(3, 3, -3, -3);
        // The tick runs from the middle of the left edge down to the bottom and up to the top
        // right corner. For a 14 by 14 rect at the origin, r is 12 by 12 from (1, 1) and m is 6 by
        // 6 from (4, 4), which gives (4, 7), (6.28, 10) and (10, 4).
        const QPointF points[3] = {
            QPointF(m.left(), m.top() + 0.5 * m.height()),
            QPointF(m.left() + 0.38 * m.width(), m.bottom()),
            QPointF(m.right(), m.top()),
        };
        painter->setPen(QPen(kCheckMark, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPolyline(points, 3);
    }
    painter->restore();
}

// Catches a check box indicator that is requested on its own, outside drawControl(). The option is
// tested because its rect and state are read; a null one goes to the base class.
void OndevaStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                QPainter *painter, const QWidget *widget) const
{
    if (element == PE_IndicatorCheckBox && option) {
        drawCheckIndicator(option, option->rect, painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void OndevaStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    // The cast gives null for a null option or one of another kind, so option can be used without
    // a further test inside the block below.
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (button && button->version >= 1 && button->type == QStyleOption::SO_Button) {
        const bool hover = option->state & QStyle::State_MouseOver;
        // CE_CheckBox stands for the whole control, so box and text are both drawn here and the
        // base class is not called. Leaving out either call would leave that part blank.
        if (element == CE_CheckBox) {
            drawCheckIndicator(option, subElementRect(SE_CheckBoxIndicator, option, widget), painter);
            drawLabel(button, subElementRect(SE_CheckBoxContents, option, widget),
                      hover ? kCheckLabelHover : kCheckLabel, painter, widget);
            return;
        }
        // Only the text is replaced; the round indicator is still drawn by the base style.
        if (element == CE_RadioButtonLabel) {
            drawLabel(button, subElementRect(SE_RadioButtonContents, option, widget),
                      hover ? kRadioLabelHover : kRadioLabel, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// Most rules select by object name, as in QPushButton#toolBtn, so a widget gets its look only if
// its objectName matches exactly; renaming one silently drops it to the general rules. An id
// selector outranks a plain type selector, which is how seekSlider gets a grey, smaller handle
// than other sliders.
QString OndevaStyle::styleSheet()
{
    // The raw string's own delimiter lets the text hold quotes and brackets unescaped. Everything
    // up to the closing delimiter is style sheet, so a C++ comment cannot be placed inside. The
    // font families named here are the ones installFontSubstitutes() covers; a new family needs an
    // entry there too.
    return QStringLiteral(R"qss(QWidget { background:#060606; color:#dcdcdc; font-family:'Meiryo'; font-size:11px; }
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
}
