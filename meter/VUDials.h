#pragma once

#include <QHash>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QVarLengthArray>

#include <array>
#include <span>
#include <cstdint>
#include <utility>
#include <vector>

// The picture of the VU meter's two dials at one size and pixel ratio, and
// what changes in it as the needles and peaks move.
//
// Frames are composed here, not by QPainter strokes. What never moves
// (background, title, scale labels) and every tick in each of its four looks
// (dark, lit, peak mark, red peak mark) are drawn once per size into cached
// pictures. A picture of the dials below the needles (the static picture
// with each tick in the look it shows) is kept: a tick that changes look
// redraws only its own pixels there. Drawing an area copies it from that
// picture and draws the needles and pivots over it with the coverage of
// their round-capped lines (taken from tables by squared distance), then the
// letters and readouts, straight into the pixels it is asked to fill: there
// is no frame of its own to keep and copy. (Qt's own antialiased strokes hand
// every line taller than a few dozen rows to its painting threads and wait
// for them, which cost far more than the drawing itself.)
//
// Owned by the VUMeter widget; GUI thread only (its pictures are drawn with
// QPainter). Nothing blocks; drawing costs what the area drawn costs.
class VUDials {
public:
    // Needle and peak positions (0…1 on the scale) of the left and right dial.
    struct State {
        double needle[2];
        double peak[2];
    };

    // Whether the dials are drawn for this size (logical pixels) and ratio.
    bool isFor(const QSize &size, qreal ratio) const;
    // Draws every cached picture for `size` at `ratio` and takes `state` as
    // drawn; false (and nothing drawn) for an empty size.
    bool rebuild(const QSize &size, qreal ratio, const State &state);
    // Takes `state` as drawn from now on (after rebuild) and returns, in
    // logical pixels, the area that must be drawn again for it to show: for
    // each dial that changed by what can be seen (a quarter pixel of a
    // needle's tip, a tick's look, a readout), the boxes around where its
    // needle was and is, band by band, around each tick that changed and
    // around a changed readout's ink; empty when nothing changed.
    QRegion advance(const State &state);
    // The dials' size in device pixels.
    QSize pixelSize() const { return m_under.size(); }
    // Draws `areas` of the dials (device pixels; clipped to the dials) as
    // drawn now: pixel (x, y) goes to row y + offset.y() of `bits` (rows
    // `stride` bytes apart, 32-bit opaque pixels), column x + offset.x().
    void draw(std::span<const QRect> areas, uchar *bits, qsizetype stride, const QPoint &offset);

    // The device pixels that `logical` (logical pixels) touches at `ratio`.
    static QRect deviceRect(const QRectF &logical, qreal ratio);
    // "+n dB" for n ≥ 1, "n dB" otherwise.
    static QString readoutText(long figure);
    // The box around dial 0's (left) or 1's (right) needle at `needle` and
    // its pens' reach, for a meter of `size`, in logical pixels.
    static QRect needleRect(const QSize &size, int dial, double needle);

private:
    // What is drawn of one dial, at the present size.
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

    // A run of pixels on one row of the dials: x0…x1 (inclusive) on row y.
    struct Span {
        int y, x0, x1;
    };
    // Draws the cached pictures for m_size and m_ratio.
    void buildLayers();
    // Draws `areas` (inside the dials) from the cached pictures and the drawn
    // state into `bits` as draw() does: of the picture below the needles
    // (`under`: the static picture and the ticks) or of what is shown.
    void compose(std::span<const QRect> areas, uchar *bits, qsizetype stride, const QPoint &offset, bool under);
    // Draws tick `tick` of `dial` in its shown look into the picture below
    // the needles.
    void redrawTick(int dial, int tick);
    // The static picture's pixels of `span` into `out` (the span's row).
    void drawStill(const Span &span, QRgb *out) const;
    // A readout's text on a clear ground over m_readoutArea, and the
    // pixels its ink covers.
    struct ReadoutPicture {
        QImage image;
        QRect ink;
    };
    const ReadoutPicture &readoutPicture(int dial, const DialLook &look);
    // The pixels within reach of the pens along the needle of `dial` at scale
    // position `pos`, in device pixels, as one box per band of kBandRows rows
    // (counted from the top): each joined into `bands`' box of its band.
    static constexpr int kBandRows = 32;
    using Bands = QVarLengthArray<QRect, 16>;
    void addStripBands(Bands &bands, int dial, double pos) const;
    QRectF letterBox(int dial) const;
    QRectF readoutBox(int dial) const;

    // What is drawn of each dial: its look and the needle position.
    DialLook m_shown[2];
    double m_drawnNeedle[2] = {0.02, 0.02};
    // What the dials are composed of: the static picture and, for each dial,
    // its ticks in each of their four looks on a clear ground over the dial's
    // arc (m_tickArea), with the map of which tick (1…32, 0 none) each pixel
    // there belongs to. A pixel is composed in the order a whole frame is
    // drawn in: the static picture, the left dial's ticks, needle, letter and
    // readout, then the right dial's. Where the right dial's ticks may meet
    // what lies over the left dial's (small widths, where the arcs meet) a
    // pixel is composed from all of them; everywhere else from m_under.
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
    // covers, row by row, with its four looks over the static picture side
    // by side: what changes when the tick changes look.
    struct TickSprite {
        std::vector<Span> runs;
        std::vector<std::array<QRgb, 4>> pixels;  // in the runs' order
        // Per run: whether the other dial's ticks reach it too (where the
        // arcs meet), so that it is composed from both, not copied.
        std::vector<bool> shared;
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
