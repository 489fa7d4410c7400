#pragma once

#include <QLabel>
#include <QStringList>

// A label for text from outside the program (file names, tags, disc and web
// metadata, tool output) that never lets the text change the window: the
// text is always plain (never taken for HTML), every control character is
// shown as a visible stand-in (PlainText::line), and it takes at most
// maximumLines() lines (1 unless set; more only with word wrap on). When the
// room is too small the last line ends in "…" and the label carries the whole
// text as its tool tip (its only tool tip: none while the text fits).
//
// text() always returns the text as it was set. The minimum width is that of
// the ellipsis alone, so a layout may squeeze the label; the preferred width
// is the whole text's. GUI thread only.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    // The most characters ever laid out per line: no window is wide enough
    // for more, and laying out 100 kB of text on each paint would hold the
    // GUI thread.
    static constexpr int kMaxCharsPerLine = 4096;

    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr, int maximumLines = 1);

    int maximumLines() const { return m_maxLines; }
    void setMaximumLines(int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The text as painted in the present width, its lines put together
    // (tests, tool tip).
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout {
        QStringList lines;
        bool cut = false;
    };
    int lineLimit() const;
    // The text as a label line reads it (stand-ins, capped).
    QString visibleText() const;
    Layout layOut(int width) const;
    int textRoom(int width) const;
    int heightFor(int lines) const;
    void updateToolTip();

    int m_maxLines = 1;
};
