#pragma once

#include <QObject>

class QWidget;

// Keeps a window's minimum width at least what one of its full-width rows needs, so that
// no control in that row is ever cut off: whenever the row's layout changes
// (a button's text, the font, the style) the window's minimum width becomes
// the larger of `baseWidth` and the row's minimum width. The window is
// widened at once when it is narrower.
//
// Created by the window as a child of the row; GUI thread only.
class MinimumWidthKeeper : public QObject {
    Q_OBJECT
public:
    MinimumWidthKeeper(QWidget *window, QWidget *row, int baseWidth);

    // Applies the rule now (also done on every layout change of the row).
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QWidget *m_row;
    int m_base;
};
