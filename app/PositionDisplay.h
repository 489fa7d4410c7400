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
// Created by the main window as its child over the two widgets it made. GUI
// thread only; nothing blocks.
class PositionDisplay : public QObject {
    Q_OBJECT
public:
    PositionDisplay(QSlider *slider, QLabel *label, QObject *parent = nullptr);

    // Shows `position` of `duration` seconds; nothing when the length is not
    // known (not positive).
    void show(double position, double duration);

private:
    QSlider *m_slider;
    QLabel *m_label;
    // The label's text as last set here and the whole seconds it shows.
    QString m_text;
    qint64 m_shownPosition = -1;
    qint64 m_shownDuration = -1;
};
