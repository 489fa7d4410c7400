#pragma once

#include <QLabel>

// A one-line label that never cuts its text off: when the room is too narrow
// it shows the text elided at the right ("…") and carries the full text as
// its tool tip (its only tool tip: none while the text fits). text() always returns the full text. Its minimum width is that
// of the ellipsis alone, so a layout may squeeze it; the preferred width is
// the full text's. GUI thread only.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // The text as painted in the present width (tests, tool tip).
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateToolTip();
};
