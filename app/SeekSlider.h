#pragma once

#include <QRect>
#include <QSlider>

// The seek slider of the player page. Its value follows playback to the
// thousandth of the track, exactly as before; what changes is the painting:
// a new value repaints only when the handle moves by a whole pixel, and then
// only the strip from where the handle was to where it is (the groove's filled
// part ends under the handle). With the window's 100 ms refresh that is once
// per pixel of progress instead of up to ten times a second, and a few
// columns instead of the whole row and everything behind it.
//
// Marked opaque when its style paints every pixel of it (OpaquePaintCheck),
// so that a repaint does not first paint each widget behind it.
//
// A plain QSlider otherwise (range, signals, dragging, styling by name);
// created by the main window. GUI thread only.
class SeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit SeekSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Where the style puts the handle for the present value and size.
    QRect handleRect() const;
    // What the last value change asked to repaint; empty when the handle
    // stayed on its pixel (tests).
    QRect lastRepaint() const { return m_lastRepaint; }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The handle as last painted; null when a whole repaint is due anyway.
    QRect m_drawnHandle;
    QRect m_lastRepaint;
};
