#pragma once

#include <QPointF>
#include <QRect>
#include <QRgb>

struct NeedleInk;

// One needle of the VU meter in device pixels, and how it covers them: the
// glow line (4 px) and the core line (1.2 px), both with round caps, then the
// pivot disc (radius 3.5), as an antialiased painter fills them (the coverage
// is the part of the pixel inside the shape, taken across its edge). The
// coverage comes from tables by squared distance, made once per pixel ratio.
//
// Made by VUDials for each frame; GUI thread only (the tables are kept
// without a lock). Nothing blocks or allocates once a ratio's tables exist.
class VUNeedle {
public:
    // The needle from its pivot at `centre` to `tip` (device pixels) for
    // pixel ratio `ratio`.
    VUNeedle(QPointF centre, QPointF tip, qreal ratio);

    // The box outside which it covers nothing.
    QRect box() const { return m_box; }
    // The pixels x0…x1 of row `y` whose centres the needle may cover: the
    // row's chord through the glow's capsule (the line widened by the glow's
    // reach) and the pivot disc. Every pixel outside it gets no coverage at
    // all. False when the row misses the needle.
    bool rowReach(int y, int &x0, int &x1) const;
    // Asks for the coverage tables to be brought into the caches, ahead of
    // drawing rows.
    void prefetchInk() const;
    // Draws the needle over pixels x0…x1 of row `y`; `out` is that row of an
    // opaque picture.
    void drawRow(QRgb *out, int x0, int x1, int y) const;

private:
    const NeedleInk *m_ink;
    float m_cx, m_cy, m_ux, m_uy, m_length;
    double m_inverseUx, m_inverseMinusUy;  // 1 ÷ ux and 1 ÷ −uy (0 for 0)
    QRect m_box;
};
