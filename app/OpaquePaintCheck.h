#pragma once

#include <QObject>

class QWidget;

// Tells Qt that a widget paints every one of its pixels itself when it does
// (a slider under the program's style sheet paints its background as part of
// the slider), so that repainting it does not first paint every widget behind
// it. Whether that holds is looked at, not assumed: after each change of the
// widget's size, style, palette, font or enabled state, the widget is painted,
// as it would be once marked, on a clear picture and marked opaque exactly when
// no pixel stayed clear. (A widget whose style sheet background Qt paints for
// it, such as a label's, never qualifies.)
//
// watch() makes one as the widget's child; it lives as long as the widget.
// GUI thread only.
class OpaquePaintCheck : public QObject {
    Q_OBJECT
public:
    static OpaquePaintCheck *watch(QWidget *widget);

    // Looks at the widget now (also what the changes schedule).
    void check();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OpaquePaintCheck(QWidget *widget);
    void schedule();

    QWidget *const m_widget;
    bool m_due = false;
};
