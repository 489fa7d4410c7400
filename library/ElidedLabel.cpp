/*
 * Lays out, measures and paints a label's text within a line limit. The painting, the tool tip and
 * the wrapped height all rest on layOut(), which works on visibleText(), while the tool tip is
 * made from the raw text(). No layout is kept between calls, so a new text, font or width needs no
 * invalidation here.
 */
#include "library/ElidedLabel.h"

#include "library/PlainText.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, int maximumLines)
    : QLabel(parent), m_maxLines(std::max(1, maximumLines))
{
    // QLabel's own size hints and accessibility follow its text format.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void ElidedLabel::setMaximumLines(int lines)
{
    // At least 1: with 0 the last-line test in layOut() would never match, and wrapped text would
    // run on without a limit.
    m_maxLines = std::max(1, lines);
    // The limit decides both hasHeightForWidth() and heightForWidth(), so the parent layout has to
    // ask again.
    updateGeometry();
    update();
}

int ElidedLabel::lineLimit() const
{
    return wordWrap() ? m_maxLines : 1;
}

QString ElidedLabel::visibleText() const
{
    // Capping comes first, so the replacement of control characters doesn't run over a huge text;
    // three lines allow 12288 characters.
    return PlainText::line(PlainText::capped(text(), kMaxCharsPerLine * lineLimit()));
}

int ElidedLabel::textRoom(int width) const
{
    const QMargins m = contentsMargins();
    // Held at 0, as a squeezed label can be narrower than its own margins.
    return std::max(0, width - m.left() - m.right() - 2 * margin());
}

int ElidedLabel::heightFor(int lines) const
{
    const QMargins m = contentsMargins();
    const QFontMetrics fm = fontMetrics();
    // Line spacing counts only between lines: with height 16 and spacing 18, three lines take 16 +
    // 2 * 18 = 52, plus margins.
    return fm.height() + (lines - 1) * fm.lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

ElidedLabel::Layout ElidedLabel::layOut(int width) const
{
    const QString full = visibleText();
    const QFontMetrics fm = fontMetrics();
    const int room = textRoom(width);
    Layout out;
    if (lineLimit() == 1) {
        out.lines << fm.elidedText(full, Qt::ElideRight, room);
        out.cut = out.lines.first() != full;
        return out;
    }
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before textLength() is read, since it decides how many characters
        // the line takes.
        line.setLineWidth(room);
        // With a limit of 2, the first pass sees 0 + 1 and keeps its wrapped line; the second sees
        // 1 + 1 and takes everything left.
        if (out.lines.size() + 1 == lineLimit()) {
            // The last line holds the rest, elided.
            const QString rest = full.mid(line.textStart());
            const QString shown = fm.elidedText(rest, Qt::ElideRight, room);
            out.cut = shown != rest;
            out.lines << shown;
            break;
        }
        out.lines << full.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // At least one line, or the height sums here and in paintEvent() would go negative.
    if (out.lines.isEmpty())
        out.lines << QString();
    return out;
}

QString ElidedLabel::shownText() const
{
    // The lines are consecutive pieces of the text, so joining them without a separator restores
    // an uncut text exactly.
    return layOut(width()).lines.join(QString());
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    // Rounded up, with a point to spare: the elision measures in fractions.
    const int text = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(visibleText()))) + 1;
    const int width = text + m.left() + m.right() + 2 * margin();
    return QSize(width, heightFor(1));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026));
    return QSize(ellipsis + m.left() + m.right() + 2 * margin(), heightFor(1));
}

bool ElidedLabel::hasHeightForWidth() const
{
    return lineLimit() > 1;
}

int ElidedLabel::heightForWidth(int width) const
{
    if (lineLimit() == 1)
        return heightFor(1);
    return heightFor(int(layOut(width).lines.size()));
}

void ElidedLabel::updateToolTip()
{
    // The tool tip is there only while the text is cut.
    const QString tip = layOut(width()).cut ? PlainText::toolTip(text()) : QString();
    // Compared first because this runs on every paint, and setToolTip() sends a change event each
    // time.
    if (toolTip() != tip)
        setToolTip(tip);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // The text may have changed since the last resize (setText is not virtual).
    updateToolTip();
    // QFrame's handler draws just the frame; QLabel's would also paint the whole text beneath the
    // elided lines.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Layout layout = layOut(width());
    const QFontMetrics fm = fontMetrics();
    const int height = fm.height() + int(layout.lines.size() - 1) * fm.lineSpacing();
    // The lines as one block, placed in the room as the alignment asks.
    int top = room.top();
    if (alignment() & Qt::AlignVCenter)
        top += (room.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += room.height() - height;
    // The vertical flags are dropped: they have already placed the block, and each line is centred
    // in its own row.
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString &line : layout.lines) {
        const QRect row(room.left(), top, room.width(), fm.height());
        style()->drawItemText(&painter, row, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, palette(),
                              isEnabled(), line, foregroundRole());
        top += fm.lineSpacing();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}
