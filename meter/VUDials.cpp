#include "meter/VUDials.h"

#include "meter/VUNeedle.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Every part's repaint area reaches past its line by this much: half the
// widest pen (4 px, round caps). A pixel that any part covers at all meets
// that area (coverage counts the part of the pixel inside the shape).
constexpr double kMargin = 2.0;
const QRgb kBackground = qRgb(2, 2, 2);

double theta(double p)
{
    return -0.82 * kPi + 0.64 * kPi * p;
}

QPointF polar(double cx, double cy, double radius, double p)
{
    const double t = theta(p);
    return {cx + radius * std::cos(t), cy + radius * std::sin(t)};
}

QPen roundPen(const QColor &c, double width)
{
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

QFont namedFont(const char *family, int pointSize, bool bold = false)
{
    QFont f(QString::fromLatin1(family));
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

// The four looks a tick can have.
enum TickLook { Dark = 0, Lit = 1, PeakMark = 2, RedPeakMark = 3 };

void drawTick(QPainter &p, double cx, double cy, double r, int i, TickLook look)
{
    const double pos = i / 31.0;
    const bool major = (i % 4) == 0;
    const QLineF tickLine(polar(cx, cy, 0.52 * r, pos), polar(cx, cy, 0.86 * r, pos));
    if (look == PeakMark || look == RedPeakMark) {
        const QColor c = look == RedPeakMark ? QColor(255, 80, 80, 220) : QColor(120, 200, 255, 220);
        p.setPen(roundPen(c, major ? 3.0 : 2.0));
        p.drawLine(tickLine);
        return;
    }
    if (look == Dark) {
        p.setPen(roundPen(QColor(10, 20, 28), major ? 2.0 : 1.1));
        p.drawLine(tickLine);
        return;
    }
    const double z = 23.0 * pos - 20.0;
    QColor glow, tick;
    double glowWidth;
    if (z >= 3) {
        glow = QColor(255, 60, 60, 60);
        glowWidth = major ? 4.0 : 2.5;
        tick = QColor(220, 55, 55, 210);
    } else if (z >= 0) {
        glow = QColor(50, 150, 255, 70);
        glowWidth = major ? 3.5 : 2.0;
        tick = QColor(40, 160 + static_cast<int>(std::floor(60 * pos)), 255, 235);
    } else {
        glow = QColor(30, 120, 255, 50);
        glowWidth = major ? 3.0 : 1.5;
        tick = QColor(20, static_cast<int>(std::floor(100 + 120 * pos)), 255,
                      static_cast<int>(std::floor(100 + 155 * pos)));
    }
    p.setPen(roundPen(glow, glowWidth));
    p.drawLine(tickLine);
    p.setPen(roundPen(tick, major ? 2.0 : 1.1));
    p.drawLine(tickLine);
}

// A clear picture over `area` (device pixels) of the dials at `ratio`, for
// a layer drawn over the others.
QImage clearPicture(const QRect &area, qreal ratio)
{
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

// Sets up a painter on such a picture to draw in the dials' logical pixels.
void startPainter(QPainter &p, const QRect &area, qreal ratio)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(-QPointF(area.topLeft()) / ratio);
}

// The look tick `tick` is shown in, given the ticks lit and those that carry
// the peak mark (red or not).
TickLook tickLookOf(uint32_t litTicks, uint32_t peakTicks, bool peakRed, int tick)
{
    const uint32_t bit = 1u << tick;
    return (peakTicks & bit) ? (peakRed ? RedPeakMark : PeakMark) : (litTicks & bit) ? Lit : Dark;
}

// A premultiplied pixel over an opaque one (source over): each channel
// src + (dst·(255 − a) + 127) ÷ 255, red and blue side by side in one word
// ((v + 127) ÷ 255 is ((v + 128) + ((v + 128) >> 8)) >> 8 for every v up to
// 255²; a premultiplied channel never carries past 255).
inline QRgb overPremultiplied(QRgb dst, QRgb src)
{
    const uint32_t a = qAlpha(src);
    if (a == 0)
        return dst;
    const uint32_t keep = 255 - a;
    uint32_t rb = (dst & 0xff00ffu) * keep + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    uint32_t g = ((dst >> 8) & 0xffu) * keep + 0x80u;
    g = (g + (g >> 8)) >> 8;
    return 0xff000000u | ((rb + (src & 0xff00ffu)) & 0xff00ffu) | (((g + ((src >> 8) & 0xffu)) & 0xffu) << 8);
}

} // namespace

bool VUDials::isFor(const QSize &size, qreal ratio) const
{
    return !m_under.isNull() && m_size == size && m_ratio == ratio;
}

bool VUDials::rebuild(const QSize &size, qreal ratio, const State &state)
{
    m_under = QImage();
    if (size.width() <= 0 || size.height() <= 0)
        return false;
    m_size = size;
    m_ratio = ratio;
    buildLayers();
    for (int d = 0; d < 2; ++d) {
        m_shown[d] = lookOf(state.needle[d], state.peak[d]);
        m_drawnNeedle[d] = state.needle[d];
    }
    const QRect all = m_under.rect();
    compose({&all, 1}, m_under.bits(), m_under.bytesPerLine(), QPoint(), true);
    return true;
}

QRegion VUDials::advance(const State &state)
{
    const double *needles = state.needle;
    const double *peaks = state.peak;
    const qreal ratio = m_ratio;
    QRegion dirty;
    for (int d = 0; d < 2; ++d) {
        const DialLook look = lookOf(needles[d], peaks[d]);
        if (look == m_shown[d])
            continue;
        // The needle is drawn again with every change, so what is painted
        // always shows exactly the state it was last drawn for: where it was
        // and where it is, band by band.
        Bands bands;
        addStripBands(bands, d, m_drawnNeedle[d]);
        addStripBands(bands, d, needles[d]);
        const DialLook &was = m_shown[d];
        uint32_t ticks = (was.litTicks ^ look.litTicks) | (was.peakTicks ^ look.peakTicks);
        if (was.peakRed != look.peakRed)
            ticks |= was.peakTicks | look.peakTicks;
        // A changed readout redraws where either text has ink. (Its box and
        // the ticks' are kept apart: the box around them all would take in
        // half the dial.)
        if (was.readout != look.readout || was.readoutColour != look.readoutColour) {
            QRect readout = readoutPicture(d, was).ink;  // a copy: the next call may add to the cache
            readout |= readoutPicture(d, look).ink;
            if (!readout.isEmpty())
                bands.push_back(readout);
        }
        m_shown[d] = look;
        m_drawnNeedle[d] = needles[d];
        // The ticks that changed look are redrawn below the needles at once;
        // neighbours share a box (theirs overlap), a few at a time.
        QRect group;
        int grouped = 0;
        for (int i = 0; i <= 32; ++i) {
            const bool changed = i <= 31 && (ticks & (1u << i));
            if (grouped > 0 && (!changed || grouped == 4)) {
                bands.push_back(group);
                group = QRect();
                grouped = 0;
            }
            if (changed) {
                redrawTick(d, i);
                group |= m_tickSprites[d][i].bounds;
                ++grouped;
            }
        }
        for (const QRect &b : bands)
            dirty += QRectF(QPointF(b.topLeft()) / ratio, QSizeF(b.size()) / ratio).toAlignedRect();
    }
    return dirty;
}

void VUDials::draw(std::span<const QRect> areas, uchar *bits, qsizetype stride, const QPoint &offset)
{
    QVarLengthArray<QRect, 32> clipped;
    for (const QRect &area : areas) {
        const QRect r = area & m_under.rect();
        if (!r.isEmpty())
            clipped.push_back(r);
    }
    if (!clipped.isEmpty())
        compose(clipped, bits, stride, offset, false);
}

QRect VUDials::needleRect(const QSize &size, int dial, double needle)
{
    const Geometry g = geometryOf(size);
    const QPointF centre(g.cx[dial], g.cy);
    const QPointF tip = polar(g.cx[dial], g.cy, 0.8 * g.r, needle);
    return QRectF(centre, tip).normalized().adjusted(-kMargin, -kMargin, kMargin, kMargin).toAlignedRect();
}


VUDials::Geometry VUDials::geometryOf(const QSize &size)
{
    const double w = size.width();
    const double h = size.height();
    return {{0.28 * w, 0.72 * w}, 0.9 * h, std::min(0.42 * w, 0.84 * h)};
}

VUDials::DialLook VUDials::lookOf(double needle, double peak) const
{
    // What a frame draws: the needle tip at 0.8·r, the ticks at i/31, the peak
    // mark on the ticks within 0.018 of the peak above 0.05, the readout with
    // its colour.
    const double r = geometry().r;
    DialLook look;
    look.needleQuarterPixels = int(std::lround(4.0 * 0.8 * r * 0.64 * kPi * needle));
    for (int i = 0; i <= 31; ++i) {
        const double pos = i / 31.0;
        if (peak > 0.05 && std::abs(pos - peak) < 0.018)
            look.peakTicks |= 1u << i;
        else if (!(needle < pos))
            look.litTicks |= 1u << i;
    }
    look.peakRed = look.peakTicks != 0 && peak >= 0.87;
    look.readout = std::lround(23.0 * needle - 20.0);
    look.readoutColour = needle >= 0.87 ? 2 : needle >= 0.83 ? 1 : 0;
    return look;
}

QRectF VUDials::letterBox(int dial) const
{
    const Geometry g = geometry();
    return {g.cx[dial] - 16, g.cy - 0.16 * g.r, 32, 14};
}

QRectF VUDials::readoutBox(int dial) const
{
    const Geometry g = geometry();
    return {g.cx[dial] - 30, g.cy + 0.06 * g.r, 60, 14};
}

QRect VUDials::deviceRect(const QRectF &logical, qreal ratio)
{
    return QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
}

void VUDials::addStripBands(Bands &bands, int dial, double pos) const
{
    // The needle's line widened by the margin on every side, in device
    // pixels: a thin rotated rectangle, far smaller than its bounding box when
    // the line leans. Each band of rows takes the box of the part of it that
    // lies in the band.
    const qreal ratio = m_ratio;
    const Geometry g = geometry();
    const QPointF from = QPointF(g.cx[dial], g.cy) * ratio;
    const QPointF to = polar(g.cx[dial], g.cy, 0.8 * g.r, pos) * ratio;
    const double length = QLineF(from, to).length();
    const double m = kMargin * ratio + 0.25;
    const QPointF u = length > 0 ? (to - from) / length * m : QPointF(m, 0);
    const QPointF n(-u.y(), u.x());
    const QPointF quad[4] = {from - u + n, to + u + n, to + u - n, from - u - n};
    double top = quad[0].y(), bottom = quad[0].y();
    for (const QPointF &q : quad) {
        top = std::min(top, q.y());
        bottom = std::max(bottom, q.y());
    }
    const QRect dials = m_under.rect();
    const int y0 = std::max(dials.top(), int(std::floor(top)));
    const int y1 = std::min(dials.bottom(), int(std::ceil(bottom)) - 1);
    // Each edge as x = x0 + (y − top)·slope over top…bottom.
    struct Edge {
        double top, bottom, x0, x1, slope;
    } edges[4];
    for (int e = 0; e < 4; ++e) {
        QPointF a = quad[e], b = quad[(e + 1) % 4];
        if (a.y() > b.y())
            std::swap(a, b);
        edges[e] = {a.y(), b.y(), a.x(), b.x(), b.y() > a.y() ? (b.x() - a.x()) / (b.y() - a.y()) : 0.0};
    }
    for (int band = y0 / kBandRows; band * kBandRows <= y1; ++band) {
        const int first = std::max(y0, band * kBandRows);
        const int last = std::min(y1, band * kBandRows + kBandRows - 1);
        // The quad's reach over the rows first…last: the ends of each edge's
        // part inside them.
        double lo = 1e9, hi = -1e9;
        for (const Edge &e : edges) {
            if (e.bottom < first || e.top > last + 1)
                continue;
            double xa, xb;
            if (e.bottom == e.top) {
                xa = e.x0;
                xb = e.x1;
            } else {
                xa = e.x0 + (std::max(double(first), e.top) - e.top) * e.slope;
                xb = e.x0 + (std::min(double(last + 1), e.bottom) - e.top) * e.slope;
            }
            lo = std::min({lo, xa, xb});
            hi = std::max({hi, xa, xb});
        }
        const QRect box = QRect(QPoint(int(std::floor(lo)), first), QPoint(int(std::ceil(hi)) - 1, last)) & dials;
        if (box.isEmpty())
            continue;
        bool joined = false;
        for (QRect &b : bands) {
            if (b.top() / kBandRows == band) {
                b |= box;
                joined = true;
                break;
            }
        }
        if (!joined)
            bands.push_back(box);
    }
}

void VUDials::buildLayers()
{
    const qreal ratio = m_ratio;
    const QSize pixels = (QSizeF(m_size) * ratio).toSize();
    const Geometry g = geometry();

    m_under = QImage(pixels, QImage::Format_RGB32);
    m_static = QImage(pixels, QImage::Format_RGB32);
    m_static.setDevicePixelRatio(ratio);
    {
        // The scale labels lie inside the ticks' inner radius (0.38·r against
        // 0.52·r), so nothing a frame draws ever covers or is covered by them.
        QPainter p(&m_static);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillRect(QRect(QPoint(), m_size), QColor(kBackground));
        p.setFont(namedFont("Meiryo", 8));
        p.setPen(QColor(12, 26, 38));
        p.drawText(QRect(QPoint(), m_size).adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("VU METER  [ LIVE ]"));
        static const struct { double pos; const char *text; } labels[] = {
            {0.00, "-20"}, {0.25, "-10"}, {0.40, "-7"}, {0.52, "-5"}, {0.63, "-3"},
            {0.75, "-1"},  {0.83, "0"},   {0.90, "+1"}, {1.00, "+3"}};
        p.setFont(namedFont("Consolas", 7));
        for (const double cx : g.cx) {
            for (const auto &label : labels) {
                const double z = 23.0 * label.pos - 20.0;
                p.setPen(z >= 1 ? QColor(30, 6, 6) : z >= 0 ? QColor(6, 16, 36) : QColor(6, 14, 22));
                const QPointF at = polar(cx, g.cy, 0.38 * g.r, label.pos);
                p.drawText(QRectF(at.x() - 12, at.y() - 7, 24, 14), Qt::AlignCenter,
                           QString::fromLatin1(label.text));
            }
        }
    }

    // Where the static picture is not plain background, row by row.
    m_staticMarks.clear();
    m_staticMarkRow.assign(size_t(pixels.height()) + 1, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(m_static.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (row[x] == kBackground)
                continue;
            if (int(m_staticMarks.size()) > m_staticMarkRow[size_t(y)] && m_staticMarks.back().second >= x - 8)
                m_staticMarks.back().second = x;
            else
                m_staticMarks.push_back({x, x});
        }
        m_staticMarkRow[size_t(y) + 1] = int(m_staticMarks.size());
    }

    // Each dial's arc of ticks, from 0.52·r to 0.86·r, with the pens' reach;
    // its ticks in each look on a clear ground, and which tick is nearest in
    // angle at each pixel.
    const double reach = 3.5;
    for (int d = 0; d < 2; ++d) {
        const double cx = g.cx[d];
        const double outer = 0.86 * g.r + reach;
        const QRectF area(QPointF(cx - outer, g.cy - outer),
                          QPointF(cx + outer, g.cy - 0.52 * g.r * std::sin(0.18 * kPi) + reach));
        const QRect pixelsArea = deviceRect(area, ratio) & m_under.rect();
        m_tickArea[d] = pixelsArea;
        for (int look = Dark; look <= RedPeakMark; ++look) {
            QImage &img = m_tickLooks[d][look];
            img = clearPicture(pixelsArea, ratio);
            QPainter p(&img);
            startPainter(p, pixelsArea, ratio);
            for (int i = 0; i <= 31; ++i)
                drawTick(p, cx, g.cy, g.r, i, TickLook(look));
        }
        std::vector<uint8_t> &map = m_tickOf[d];
        map.assign(size_t(pixelsArea.width()) * size_t(pixelsArea.height()), 0);
        for (int y = 0; y < pixelsArea.height(); ++y) {
            const double dy = (pixelsArea.top() + y + 0.5) / ratio - g.cy;
            for (int x = 0; x < pixelsArea.width(); ++x) {
                const double dx = (pixelsArea.left() + x + 0.5) / ratio - cx;
                const double radius = std::sqrt(dx * dx + dy * dy);
                if (radius < 0.52 * g.r - reach || radius > 0.86 * g.r + reach)
                    continue;
                const double at = (std::atan2(dy, dx) + 0.82 * kPi) / (0.64 * kPi) * 31.0;
                if (at < -1.0 || at > 32.0)
                    continue;
                map[size_t(y) * size_t(pixelsArea.width()) + size_t(x)] =
                    uint8_t(1 + std::clamp(int(std::lround(at)), 0, 31));
            }
        }
        // Each tick's own pixels that any look covers, row by row.
        for (TickSprite &sprite : m_tickSprites[d])
            sprite = TickSprite();
        for (int y = 0; y < pixelsArea.height(); ++y) {
            for (int x = 0; x < pixelsArea.width(); ++x) {
                const uint8_t k = map[size_t(y) * size_t(pixelsArea.width()) + size_t(x)];
                if (k == 0)
                    continue;
                std::array<QRgb, 4> looks;
                bool covered = false;
                for (int look = Dark; look <= RedPeakMark; ++look) {
                    looks[size_t(look)] = reinterpret_cast<const QRgb *>(m_tickLooks[d][look].constScanLine(y))[x];
                    covered = covered || qAlpha(looks[size_t(look)]) != 0;
                }
                if (!covered)
                    continue;
                TickSprite &sprite = m_tickSprites[d][k - 1];
                const int fx = pixelsArea.left() + x, fy = pixelsArea.top() + y;
                // Each look over the static picture there, as the picture
                // below the needles shows it.
                const QRgb still = reinterpret_cast<const QRgb *>(m_static.constScanLine(fy))[fx];
                for (QRgb &pixel : looks)
                    pixel = overPremultiplied(still, pixel);
                if (!sprite.runs.empty() && sprite.runs.back().y == fy && sprite.runs.back().x1 == fx - 1)
                    sprite.runs.back().x1 = fx;
                else
                    sprite.runs.push_back({fy, fx, fx});
                sprite.pixels.push_back(looks);
                sprite.bounds |= QRect(fx, fy, 1, 1);
            }
        }

        // The letter is drawn over the needle: a picture of its own.
        const QRect letterArea = deviceRect(letterBox(d), ratio) & m_under.rect();
        m_letterArea[d] = letterArea;
        QImage &letter = m_letters[d];
        letter = clearPicture(letterArea, ratio);
        QPainter p(&letter);
        startPainter(p, letterArea, ratio);
        p.setFont(namedFont("Consolas", 9, true));
        p.setPen(QColor(14, 30, 46));
        p.drawText(letterBox(d), Qt::AlignCenter, d == 0 ? QStringLiteral("L") : QStringLiteral("R"));
        m_readoutArea[d] = deviceRect(readoutBox(d), ratio) & m_under.rect();
    }
    // Runs of one dial's ticks that the other dial's ticks reach as well.
    for (int d = 0; d < 2; ++d) {
        const int other = 1 - d;
        const QRect &area = m_tickArea[other];
        for (TickSprite &sprite : m_tickSprites[d]) {
            sprite.shared.assign(sprite.runs.size(), false);
            for (size_t r = 0; r < sprite.runs.size(); ++r) {
                const Span &run = sprite.runs[r];
                if (run.y < area.top() || run.y > area.bottom())
                    continue;
                const uint8_t *map = m_tickOf[other].data() + size_t(run.y - area.top()) * size_t(area.width());
                for (int x = std::max(run.x0, area.left()); x <= std::min(run.x1, area.right()); ++x) {
                    if (map[x - area.left()] != 0) {
                        sprite.shared[r] = true;
                        break;
                    }
                }
            }
        }
    }
    m_readoutPictures.clear();
}

QString VUDials::readoutText(long n)
{
    return (n >= 1 ? QStringLiteral("+") : QString()) + QString::number(n) + QStringLiteral(" dB");
}

const VUDials::ReadoutPicture &VUDials::readoutPicture(int dial, const DialLook &look)
{
    // Drawn once per figure and colour at this size (two dozen figures, three
    // colours): a readout that changes is copied, not laid out again.
    const int key = int((look.readout + 64) * 4 + look.readoutColour) * 2 + dial;
    auto it = m_readoutPictures.find(key);
    if (it != m_readoutPictures.end())
        return *it;
    const qreal ratio = m_ratio;
    const QRect area = m_readoutArea[dial];
    ReadoutPicture picture;
    picture.image = clearPicture(area, ratio);
    QPainter p(&picture.image);
    startPainter(p, area, ratio);
    p.setFont(namedFont("Consolas", 8));
    p.setPen(look.readoutColour == 2 ? QColor(180, 40, 40)
             : look.readoutColour == 1 ? QColor(40, 110, 180)
                                       : QColor(20, 60, 110));
    p.drawText(readoutBox(dial), Qt::AlignCenter, readoutText(look.readout));
    p.end();
    // The pixels the text covers, in device pixels: a change of readout
    // redraws where either text has ink, not the whole box.
    for (int y = 0; y < picture.image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.image.constScanLine(y));
        for (int x = 0; x < picture.image.width(); ++x) {
            if (qAlpha(row[x]) != 0)
                picture.ink |= QRect(area.left() + x, area.top() + y, 1, 1);
        }
    }
    return *m_readoutPictures.insert(key, picture);
}

namespace {

// A cached picture's pixels over its area of the dials.
struct Picture {
    const uchar *bits = nullptr;
    qsizetype stride = 0;
    QRect area;
    Picture() = default;
    Picture(const QImage &image, const QRect &at) : bits(image.constBits()), stride(image.bytesPerLine()), area(at) {}
    bool holdsRow(int y) const { return bits && y >= area.top() && y <= area.bottom(); }
    const QRgb *row(int y) const { return reinterpret_cast<const QRgb *>(bits + (y - area.top()) * stride); }
};

} // namespace

void VUDials::redrawTick(int dial, int tick)
{
    const DialLook &look = m_shown[dial];
    const size_t shown = tickLookOf(look.litTicks, look.peakTicks, look.peakRed, tick);
    const TickSprite &sprite = m_tickSprites[dial][tick];
    const std::array<QRgb, 4> *pixel = sprite.pixels.data();
    for (size_t r = 0; r < sprite.runs.size(); ++r) {
        const Span &run = sprite.runs[r];
        if (sprite.shared[r]) {
            const QRect area(QPoint(run.x0, run.y), QPoint(run.x1, run.y));
            compose({&area, 1}, m_under.bits(), m_under.bytesPerLine(), QPoint(), true);
            pixel += run.x1 - run.x0 + 1;
            continue;
        }
        auto *out = reinterpret_cast<QRgb *>(m_under.bits() + run.y * m_under.bytesPerLine());
        for (int x = run.x0; x <= run.x1; ++x, ++pixel)
            out[x] = (*pixel)[shown];
    }
}

void VUDials::drawStill(const Span &span, QRgb *out) const
{
    // Most of the static picture is plain background: it is read only where
    // the title and the labels are.
    std::fill(out + span.x0, out + span.x1 + 1, kBackground);
    const auto *still = reinterpret_cast<const QRgb *>(m_static.constScanLine(span.y));
    for (int m = m_staticMarkRow[size_t(span.y)]; m < m_staticMarkRow[size_t(span.y) + 1]; ++m) {
        const int x0 = std::max(span.x0, m_staticMarks[size_t(m)].first);
        const int x1 = std::min(span.x1, m_staticMarks[size_t(m)].second);
        if (x0 <= x1)
            std::copy(still + x0, still + x1 + 1, out + x0);
    }
}

void VUDials::compose(std::span<const QRect> areas, uchar *bits, qsizetype stride, const QPoint &offset, bool under)
{
    const qreal ratio = m_ratio;
    const Geometry g = geometry();
    const auto needleOf = [&](int d) {
        return VUNeedle(QPointF(g.cx[d], g.cy) * ratio, polar(g.cx[d], g.cy, 0.8 * g.r, m_drawnNeedle[d]) * ratio,
                        ratio);
    };
    const VUNeedle needles[2] = {needleOf(0), needleOf(1)};
    if (!under)
        needles[0].prefetchInk();  // both needles draw with the same ink
    uint8_t lookOfTick[2][33] = {};
    Picture looks[2][4];
    Picture letters[2];
    Picture readouts[2];
    for (int d = 0; d < 2; ++d) {
        const DialLook &look = m_shown[d];
        for (int i = 0; i <= 31; ++i)
            lookOfTick[d][1 + i] = uint8_t(tickLookOf(look.litTicks, look.peakTicks, look.peakRed, i));
        for (int k = 0; k < 4; ++k)
            looks[d][k] = Picture(m_tickLooks[d][k], m_tickArea[d]);
        letters[d] = Picture(m_letters[d], m_letterArea[d]);
        if (!under)
            readouts[d] = Picture(readoutPicture(d, m_shown[d]).image, m_readoutArea[d]);
    }
    const uchar *const underBits = m_under.constBits();
    const qsizetype underStride = m_under.bytesPerLine();

    // A layer's pixels within the span: x0…x1 of the span inside left…right.
    const auto clip = [](const Span &span, int left, int right, int &x0, int &x1) {
        x0 = std::max(span.x0, left);
        x1 = std::min(span.x1, right);
        return x0 <= x1;
    };
    const auto meetsRect = [](const Span &span, const QRect &r) {
        return span.y >= r.top() && span.y <= r.bottom() && span.x1 >= r.left() && span.x0 <= r.right();
    };
    // The static picture and the ticks, each over only the pixels it can
    // cover.
    const auto drawDial = [&](const Span &span, QRgb *out, int d) {
        int x0, x1;
        const QRect &ticks = m_tickArea[d];
        if (!looks[d][0].holdsRow(span.y) || !clip(span, ticks.left(), ticks.right(), x0, x1))
            return;
        const uint8_t *map = m_tickOf[d].data() + size_t(span.y - ticks.top()) * size_t(ticks.width());
        const QRgb *lookRows[4];
        for (int k = 0; k < 4; ++k)
            lookRows[k] = looks[d][k].row(span.y);
        for (int x = x0; x <= x1; ++x) {
            const int at = x - ticks.left();
            if (const uint8_t k = map[at])
                out[x] = overPremultiplied(out[x], lookRows[lookOfTick[d][k]][at]);
        }
    };
    // A cached picture laid over the span where it lies.
    const auto drawPicture = [&](const Span &span, QRgb *out, const Picture &picture) {
        int x0, x1;
        if (!picture.holdsRow(span.y) || !clip(span, picture.area.left(), picture.area.right(), x0, x1))
            return;
        const QRgb *in = picture.row(span.y) - picture.area.left();
        for (int x = x0; x <= x1; ++x)
            out[x] = overPremultiplied(out[x], in[x]);
    };
    // What lies over a dial's ticks: its needle and pivot, letter, readout.
    const auto drawOver = [&](const Span &span, QRgb *out, int d) {
        int x0, x1;
        const VUNeedle &needle = needles[d];
        int reach0, reach1;
        if (meetsRect(span, needle.box()) && needle.rowReach(span.y, reach0, reach1)
            && clip(span, std::max(reach0, needle.box().left()), std::min(reach1, needle.box().right()), x0, x1)) {
            needle.drawRow(out, x0, x1, span.y);
        }
        drawPicture(span, out, letters[d]);
        drawPicture(span, out, readouts[d]);
    };

    // Each pixel gets its layers in the order a whole frame is drawn in: the
    // static picture, then per dial its ticks, needle and pivot, letter and
    // readout. A row is drawn layer by layer, which keeps that order for
    // every pixel. It starts from the picture below the needles where that is
    // the same: everywhere but where the right dial's ticks meet what lies
    // over the left dial's.
    for (const QRect &area : areas) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const Span span{y, area.left(), area.right()};
            // Pixel x of the row is out[x].
            QRgb *const out = reinterpret_cast<QRgb *>(bits + (y + offset.y()) * stride) + offset.x();
            if (under) {
                drawStill(span, out);
                drawDial(span, out, 0);
                drawDial(span, out, 1);
                continue;
            }
            const bool crossed = meetsRect(span, m_tickArea[1])
                                 && (meetsRect(span, needles[0].box()) || meetsRect(span, m_letterArea[0])
                                     || meetsRect(span, m_readoutArea[0]));
            if (crossed) {
                drawStill(span, out);
                drawDial(span, out, 0);
                drawOver(span, out, 0);
                drawDial(span, out, 1);
                drawOver(span, out, 1);
            } else {
                const auto *below = reinterpret_cast<const QRgb *>(underBits + y * underStride);
                std::copy(below + span.x0, below + span.x1 + 1, out + span.x0);
                drawOver(span, out, 0);
                drawOver(span, out, 1);
            }
        }
    }
}
