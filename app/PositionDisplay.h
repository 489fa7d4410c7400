#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QSlider;

// The position line of the player page: the seek slider (0…1000 over the
// track) and the time label ("m:ss / m:ss"). The window's 100 ms refresh hands
// it the position and the length; it sets the slider only when its value
// changes and the label only when a second it shows changes (or when someone
// else wrote the label meanwhile), so a playing track costs the label one
// repaint a second. The texts are NowPlayingText's.
//
// A label's new text normally lays out the whole window again (its size hint
// may have changed). The label's width is fixed, so its height is held at
// what the layout gave it: a new text then repaints the label and nothing
// else. A change of style or font lets the layout size it afresh, and the
// height it then gets is held instead.
//
// Created by the main window as its child over the two widgets it made. GUI
// thread only; nothing blocks.
class PositionDisplay : public QObject {
    Q_OBJECT
public:
    PositionDisplay(QSlider *slider, QLabel *label, QObject *parent = nullptr);

    // Shows `position` of `duration` seconds; nothing when the length is not
    // known (not positive).
    void show(double position, double duration);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void holdHeight();
    void releaseHeight();

    QSlider *m_slider;
    QLabel *m_label;
    // The label's text as last set here and the whole seconds it shows.
    QString m_text;
    qint64 m_shownPosition = -1;
    qint64 m_shownDuration = -1;
    bool m_heightHeld = false;
};
