#pragma once

#include "meter/VUDials.h"

#include <QPair>
#include <QRect>
#include <QWidget>

#include <functional>
#include <utility>

class Player;
class QTimer;

// The two-channel analogue VU meter of the display area. A 33 ms timer drives
// the needle ballistics from the levels the Player's level meter reports
// (0…1 RMS, full scale = 1) and repaints when a needle, a lit tick, a peak mark
// or a readout changed by what can be seen (a quarter pixel of the needle tip).
// The timer runs only while the meter is visible in a window that is not
// minimised, and while it is active or its needles still fall; once they rest
// nothing runs and nothing is painted. The main window owns it, hands it the
// Player and switches it active while playback runs and the meter is shown.
// GUI thread only; reading the levels never blocks beyond the level meter's
// short mutex section.
//
// The dials are drawn by VUDials, straight into what the widget paints on.
class VUMeter : public QWidget {
    Q_OBJECT
public:
    using LevelSource = std::function<QPair<float, float>()>;

    explicit VUMeter(QWidget *parent = nullptr);
    ~VUMeter() override;

    void setPlayer(Player *player) { m_player = player; }
    Player *player() const { return m_player; }
    // Where the levels come from while a player is set; without a source the
    // levels read as silence (0, 0).
    void setLevelSource(LevelSource source) { m_source = std::move(source); }

    // Inactive also drops both needles to the rest position and clears the peaks.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // One ballistics step (what the timer runs every 33 ms), then a repaint
    // when something visible changed.
    void tick();
    // Whether the 33 ms timer runs now (the meter is seen and not at rest):
    // the only time anyone reads the level source.
    bool isTicking() const;
    // Both needles and peaks have fallen to the rest position (inactive).
    bool isAtRest() const;

    double needleLeft() const { return m_needleL; }
    double needleRight() const { return m_needleR; }
    double peakLeft() const { return m_peakL; }
    double peakRight() const { return m_peakR; }

    // Scale position (0…1) of an RMS level: 0 for silence, else
    // (20·log10(level) + 20) ÷ 23 kept inside 0…1.
    static double positionOf(double level);
    // The readout under a dial: "+n dB" for n ≥ 1, "n dB" otherwise, with
    // n = 23·needle − 20 rounded to the nearest integer.
    static QString readoutText(double needle);

    QSize minimumSizeHint() const override { return {300, 160}; }
    QSize sizeHint() const override { return {600, 220}; }

    // The box around dial 0's (left) or 1's (right) needle at `needle` and
    // its pens' reach, in widget pixels (tests).
    QRect needleRect(int dial, double needle) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The timer started or stopped: the level source is read from now on, or
    // not until the next true (a level meter can rest meanwhile).
    void tickingChanged(bool ticking);

private:
    void updateTimer();
    VUDials::State state() const;

    Player *m_player = nullptr;
    LevelSource m_source;
    double m_needleL = 0.02;
    double m_needleR = 0.02;
    double m_peakL = 0.0;
    double m_peakR = 0.0;
    bool m_active = false;
    QTimer *m_timer = nullptr;
    VUDials m_dials;
    QImage m_scratch;  // where a painter of another kind gets its pixels from
    QObject *m_watchedWindow = nullptr;
};
