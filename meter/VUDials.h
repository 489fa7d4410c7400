#pragma once

#include <QHash>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// The picture of the VU meter's two dials at one size and pixel ratio, kept
// up to date frame by frame for the needle and peak positions the meter's
// ballistics reach.
//
// Frames are composed here, not by QPainter strokes. What never moves
// (background, title, scale labels) and every tick in each of its four looks
// (dark, lit, peak mark, red peak mark) are drawn once per size into cached
// pictures. A picture of the dials below the needles (the static picture
// with each tick in the look it shows) is kept: a tick that changes look
// redraws only its own pixels there. A frame then copies from it, pixel by
// pixel, the strips under the needles (where they were and where they are),
// the ticks that changed and a changed readout, and draws the needles and
// pivots there with the coverage of their round-capped lines (taken from
// tables by squared distance), then the letters and readouts. (Qt's own
// antialiased strokes hand every line taller than a few dozen rows to its
// painting threads and wait for them, which cost far more than the drawing
// itself.)
//
// Owned by the VUMeter widget; GUI thread only (its pictures are drawn with
// QPainter). Nothing blocks; a frame costs what the strips it redraws cost.
class VUDials {
public:
    // Needle and peak positions (0…1 on the scale) of the left and right dial.
    struct State {
        double needle[2];
        double peak[2];
    };

    // Whether the frame is drawn for this size (logical pixels) and ratio.
    bool isFor(const QSize &size, qreal ratio) const;
    // Draws every cached picture for `size` at `ratio`, and the whole frame
    // for `state`; false (and no frame) for an empty size.
    bool rebuild(const QSize &size, qreal ratio, const State &state);
    // Brings the frame to `state` (after rebuild): redraws what changed by
    // what can be seen (a quarter pixel of a needle's tip, a tick's look, a
    // readout) and returns that area in logical pixels, one rectangle per
    // dial; empty when nothing visible changed.
    QRegion advance(const State &state);
    // The frame, in device pixels.
    const QImage &frame() const { return m_frame; }

    // "+n dB" for n ≥ 1, "n dB" otherwise.
    static QString readoutText(long figure);
    // The box around dial 0's (left) or 1's (right) needle at `needle` and
    // its pens' reach, for a meter of `size`, in logical pixels.
    static QRect needleRect(const QSize &size, int dial, double needle);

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
    // The dials' common geometry at a size, in logical pixels.
    struct Geometry {
        double cx[2];
        double cy;
        double r;
    };
    static Geometry geometryOf(const QSize &size);
    Geometry geometry() const { return geometryOf(m_size); }
    DialLook lookOf(double needle, double peak) const;

    // A run of pixels on one row of the frame: x0…x1 (inclusive) on row y.
    struct Span {
        int y, x0, x1;
    };
    // Draws the cached pictures for m_size and m_ratio.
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
    // The pixels within reach of the pens along the line from radius inner·r
    // to outer·r at scale position `pos` of `dial`; returns their bounds.
    QRect addStrip(std::vector<Span> &area, int dial, double pos, double inner, double outer) const;
    static void addRect(std::vector<Span> &area, const QRect &r);
    // Sorted by row and start, overlapping runs joined: no pixel twice.
    static void normalise(std::vector<Span> &area);
    QRect deviceRect(const QRectF &logical) const;
    QRectF letterBox(int dial) const;
    QRectF readoutBox(int dial) const;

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
    // dial's ticks, needle, letter and readout, then the right dial's. Where
    // the right dial's ticks may meet what lies over the left dial's (small
    // widths, where the arcs meet) a pixel is composed from all of them;
    // everywhere else from m_under.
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
    QSize m_size;  // logical pixels
    qreal m_ratio = 0;
};
