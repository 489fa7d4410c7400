#pragma once

#include <QHash>
#include <QImage>
#include <QPair>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <array>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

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
// Frames are composed here, not by QPainter strokes: what never moves
// (background, title, scale labels) and every tick in each of its four looks
// (dark, lit, peak mark, red peak mark) are drawn once per size into cached
// pictures, and a frame only copies, pixel by pixel, the strips under the
// needles (where they were and where they are), the ticks that changed look
// and a changed readout, drawing the needles and pivots there with exact
// coverage of their round-capped lines. The widget then copies one
// rectangle per dial to the screen. (Qt's own antialiased strokes hand every
// line taller than a few dozen rows to its painting threads and wait for
// them, which cost far more than the drawing itself.)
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
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The timer started or stopped: the level source is read from now on, or
    // not until the next true (a level meter can rest meanwhile).
    void tickingChanged(bool ticking);

private:
    // What the painted frame shows of one dial, at the present size.
    struct DialLook {
        int needleQuarterPixels = 0;
        uint32_t litTicks = 0;   // bit i: tick i lit (a peak mark is not lit)
        uint32_t peakTicks = 0;  // bit i: tick i carries the peak mark
        bool peakRed = false;
        long readout = 0;
        int readoutColour = 0;
        bool operator==(const DialLook &) const = default;
    };
    // The dials' common geometry at the present size, in widget pixels.
    struct Geometry {
        double cx[2];
        double cy;
        double r;
    };
    Geometry geometry() const;
    DialLook lookOf(double needle, double peak) const;
    void updateTimer();

    // A run of pixels on one row of the frame: x0…x1 (inclusive) on row y.
    struct Span {
        int y, x0, x1;
    };
    // The cached pictures for the present size and pixel ratio; false when
    // the widget has no area.
    bool ensureLayers();
    void buildLayers();
    // Redraws a normalised `area` from the cached pictures and the drawn
    // state: of the picture below the needles (`under`: the static picture
    // and the ticks) or of the frame.
    void compose(const std::vector<Span> &area, bool under);
    // Draws tick `tick` of `dial` in its shown look into the picture below
    // the needles.
    void redrawTick(int dial, int tick);
    // The static picture's pixels of `span` into `out` (the span's row).
    void drawStill(const Span &span, QRgb *out) const;
    // A readout's text on a clear ground over m_readoutArea, and the frame
    // pixels its ink covers.
    struct ReadoutPicture {
        QImage image;
        QRect ink;
    };
    const ReadoutPicture &readoutPicture(int dial, const DialLook &look);
    static QString readoutTextOf(long figure);
    // The pixels within reach of the pens along the line from radius inner·r
    // to outer·r at scale position `pos` of `dial`; returns their bounds.
    QRect addStrip(std::vector<Span> &area, int dial, double pos, double inner, double outer) const;
    static void addRect(std::vector<Span> &area, const QRect &r);
    // Sorted by row and start, overlapping runs joined: no pixel twice.
    static void normalise(std::vector<Span> &area);
    static bool meets(const std::vector<Span> &area, const QRect &r);
    QRect deviceRect(const QRectF &logical) const;
    QRectF letterBox(int dial) const;
    QRectF readoutBox(int dial) const;

    Player *m_player = nullptr;
    LevelSource m_source;
    double m_needleL = 0.02;
    double m_needleR = 0.02;
    double m_peakL = 0.0;
    double m_peakR = 0.0;
    bool m_active = false;
    QTimer *m_timer = nullptr;
    // What the frame shows of each dial: its look and the needle position
    // it was drawn at.
    DialLook m_shown[2];
    double m_drawnNeedle[2] = {0.02, 0.02};
    std::vector<Span> m_area;  // reused from frame to frame
    // Each needle's strip as last made, and the position it was made for
    // (negative: none for the present size).
    std::vector<Span> m_needleStrip[2];
    QRect m_needleStripBox[2];
    double m_needleStripAt[2] = {-1.0, -1.0};
    std::vector<std::pair<int, int>> m_changedTicks;  // (dial, tick) of this frame
    // The frame (device pixels) and what it is composed of: the static
    // picture and, for each dial, its ticks in each of their four looks on a
    // clear ground over the dial's arc (m_tickArea), with the map of which
    // tick (1…32, 0 none) each pixel there belongs to. A pixel is composed in
    // the order a whole frame is drawn in: the static picture, the left
    // dial's tick and needle, then the right dial's.
    QImage m_frame;
    QImage m_static;
    // The static picture with every tick in the look it is shown in: what
    // the needles, letters and readouts are drawn over.
    QImage m_under;
    // Runs (first, last x) of the static picture that are not plain
    // background; row y's are m_staticMarks[m_staticMarkRow[y] … [y + 1]).
    std::vector<std::pair<int, int>> m_staticMarks;
    std::vector<int> m_staticMarkRow;
    QImage m_tickLooks[2][4];
    QRect m_tickArea[2];
    std::vector<uint8_t> m_tickOf[2];
    // Each tick's own pixels (those it is nearest to) that any of its looks
    // covers, row by row, with its four looks side by side: what changes
    // when the tick changes look.
    struct TickSprite {
        std::vector<Span> runs;
        std::vector<std::array<QRgb, 4>> pixels;  // in the runs' order
        QRect bounds;
    };
    TickSprite m_tickSprites[2][32];
    // Each dial's channel letter on a clear ground, over m_letterArea, and
    // its readouts as they have been shown, over m_readoutArea.
    QImage m_letters[2];
    QRect m_letterArea[2];
    QRect m_readoutArea[2];
    QHash<int, ReadoutPicture> m_readoutPictures;
    QSize m_layerSize;
    qreal m_layerRatio = 0;
    QObject *m_watchedWindow = nullptr;
};
