#include "meter/VUNeedle.h"

#include <QLineF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// What a needle puts on a pixel as a function of the squared distance of
// the pixel's centre from its line (glow and core) or from its pivot: the
// alpha (its colour's own alpha times the coverage) in fine steps of the
// squared distance, for the present pixel ratio. A step is narrow enough that
// no alpha is more than one off the exact figure.
struct NeedleInk {
    static constexpr int kSteps = 2048;
    qreal ratio = 0;
    float glowEdge, coreEdge, pivotEdge;
    float lineScale, pivotScale;  // index = squared distance × scale
    // Glow and core side by side: a pixel on the line reads one place.
    struct Line {
        uint8_t glow, core;
    };
    Line line[kSteps];
    uint8_t pivot[kSteps];

    explicit NeedleInk(qreal pixelRatio) : ratio(pixelRatio)
    {
        glowEdge = float(2.0 * ratio + 0.5);
        coreEdge = float(0.6 * ratio + 0.5);
        pivotEdge = float(3.5 * ratio + 0.5);
        lineScale = kSteps / (glowEdge * glowEdge);
        pivotScale = kSteps / (pivotEdge * pivotEdge);
        const auto alpha = [](double colourAlpha, double edge, double d) {
            return uint8_t(std::lround(colourAlpha * std::clamp(edge - d, 0.0, 1.0)));
        };
        for (int i = 0; i < kSteps; ++i) {
            const double line = std::sqrt((i + 0.5) / lineScale);
            this->line[i] = {alpha(100, glowEdge, line), alpha(230, coreEdge, line)};
            pivot[i] = alpha(220, pivotEdge, std::sqrt((i + 0.5) / pivotScale));
        }
    }
};

namespace {

// The ink for `ratio`, made on first use and kept (GUI thread only, as the
// meter; a few pixel ratios at most).
const NeedleInk &inkFor(qreal ratio)
{
    static std::vector<std::unique_ptr<NeedleInk>> inks;
    for (const auto &ink : inks) {
        if (ink->ratio == ratio)
            return *ink;
    }
    inks.push_back(std::make_unique<NeedleInk>(ratio));
    return *inks.back();
}

// `colour` (0x00RRGGBB) at `alpha` (0…255) over an opaque pixel: each
// channel (colour·a + dst·(255 − a) + 127) ÷ 255, red and blue side by side
// in one word. (v + 127) ÷ 255 is ((v + 128) + ((v + 128) >> 8)) >> 8 for
// every v up to 255², and no lane overflows its 16 bits.
constexpr QRgb kGlow = 0x64b4ff;  // (100, 180, 255): glow and pivot
constexpr QRgb kCore = 0xb4e1ff;  // (180, 225, 255)

inline QRgb over(QRgb dst, QRgb colour, int a)
{
    const uint32_t keep = 255 - uint32_t(a);
    uint32_t rb = (dst & 0xff00ffu) * keep + (colour & 0xff00ffu) * uint32_t(a) + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    uint32_t g = ((dst >> 8) & 0xffu) * keep + ((colour >> 8) & 0xffu) * uint32_t(a) + 0x80u;
    g = (g + (g >> 8)) >> 8;
    return 0xff000000u | rb | (g << 8);
}

} // namespace

VUNeedle::VUNeedle(QPointF centre, QPointF tip, qreal ratio) : m_ink(&inkFor(ratio))
{
    const double length = QLineF(centre, tip).length();
    m_cx = float(centre.x());
    m_cy = float(centre.y());
    m_ux = length > 0 ? float((tip.x() - centre.x()) / length) : 0.0f;
    m_uy = length > 0 ? float((tip.y() - centre.y()) / length) : 0.0f;
    m_length = float(length);
    m_inverseUx = m_ux != 0.0f ? 1.0 / double(m_ux) : 0.0;
    m_inverseMinusUy = m_uy != 0.0f ? -1.0 / double(m_uy) : 0.0;
    const double reach = 3.5 * ratio + 1.0;
    m_box = QRectF(centre, tip).normalized().adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

void VUNeedle::prefetchInk() const
{
    // The tables are read at scattered places on every row; asked for all
    // at once they come in together instead of one miss after another.
    const auto *bytes = reinterpret_cast<const char *>(m_ink);
    for (size_t at = 0; at < sizeof(NeedleInk); at += 64)
        __builtin_prefetch(bytes + at);
}

bool VUNeedle::rowReach(int y, int &x0, int &x1) const
{
    const double py = y + 0.5;
    double lo = 1e30, hi = -1e30;
    const auto disc = [&](double px, double pyc, double radius) {
        const double dy = py - pyc;
        if (std::abs(dy) >= radius)
            return;
        const double h = std::sqrt(radius * radius - dy * dy);
        lo = std::min(lo, px - h);
        hi = std::max(hi, px + h);
    };
    disc(m_cx, m_cy, m_ink->pivotEdge);
    disc(m_cx, m_cy, m_ink->glowEdge);
    disc(m_cx + m_ux * m_length, m_cy + m_uy * m_length, m_ink->glowEdge);
    // The band beside the line: along = ux·(px − cx) + uy·(py − cy) in
    // 0…length and across = −uy·(px − cx) + ux·(py − cy) inside the glow's
    // reach, both linear in px (their slopes' inverses are kept).
    double bandLo = -1e30, bandHi = 1e30;
    const auto within = [&](double slope, double inverse, double offset, double from, double to) {
        if (slope == 0.0) {
            if (offset < from || offset > to)
                bandLo = 1e30;  // no pixel of the row
            return;
        }
        double a = (from - offset) * inverse, b = (to - offset) * inverse;
        if (a > b)
            std::swap(a, b);
        bandLo = std::max(bandLo, a);
        bandHi = std::min(bandHi, b);
    };
    const double rowY = py - m_cy;
    within(m_ux, m_inverseUx, -m_ux * m_cx + m_uy * rowY, 0.0, m_length);
    within(-m_uy, m_inverseMinusUy, m_uy * m_cx + m_ux * rowY, -m_ink->glowEdge, m_ink->glowEdge);
    if (bandLo <= bandHi) {
        lo = std::min(lo, bandLo);
        hi = std::max(hi, bandHi);
    }
    if (lo > hi)
        return false;
    // Centres x + 0.5 inside lo…hi, give or take a fiftieth of a pixel
    // (a pixel that near the edge gets no visible coverage).
    x0 = int(std::floor(lo - 0.52)) + 1;
    x1 = int(std::ceil(hi - 0.48)) - 1;
    return x0 <= x1;
}

void VUNeedle::drawRow(QRgb *out, int x0, int x1, int y) const
{
    const NeedleInk &ink = *m_ink;
    const float dy = float(y) + 0.5f - m_cy;
    const float glow2 = ink.glowEdge * ink.glowEdge;
    const float pivot2 = ink.pivotEdge * ink.pivotEdge;
    const float alongY = dy * m_uy;
    const bool nearPivot = std::abs(dy) < ink.pivotEdge;
    // Eight pixels at a time: first each one's place in the line's table
    // (-1 beyond the glow), a loop of fixed length the compiler does several
    // pixels wide, then the tables and the blending one by one.
    constexpr int kChunk = 8;
    for (int from = x0; from <= x1; from += kChunk) {
        int line[kChunk];
        const float first = float(from) + 0.5f - m_cx;
        for (int k = 0; k < kChunk; ++k) {
            const float dx = first + float(k);
            const float t = std::clamp(dx * m_ux + alongY, 0.0f, m_length);
            const float ex = dx - t * m_ux;
            const float ey = dy - t * m_uy;
            const float d2 = ex * ex + ey * ey;
            const int i = int(std::min(d2 * ink.lineScale, float(NeedleInk::kSteps - 1)));
            line[k] = d2 < glow2 ? i : -1;
        }
        const int count = std::min(kChunk, x1 - from + 1);
        for (int k = 0; k < count; ++k) {
            QRgb &pixel = out[from + k];
            QRgb c = pixel;
            if (line[k] >= 0) {
                const NeedleInk::Line alpha = ink.line[line[k]];
                if (alpha.glow)
                    c = over(c, kGlow, alpha.glow);
                if (alpha.core)
                    c = over(c, kCore, alpha.core);
            }
            if (nearPivot) {
                const float dx = first + float(k);
                const float p2 = dx * dx + dy * dy;
                if (p2 < pivot2) {
                    const int i = std::min(int(p2 * ink.pivotScale), NeedleInk::kSteps - 1);
                    if (const int a = ink.pivot[i])
                        c = over(c, kGlow, a);
                }
            }
            pixel = c;
        }
    }
}
