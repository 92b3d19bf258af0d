#include "chart/StaticFigureCache.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chart/SignalChart.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"

namespace chart_detail {

namespace {

// ---- the cache of what stays between scans -------------------------------------------------------

struct DevRect {  // device pixels, right and bottom excluded
    int x0, y0, x1, y1;
    bool Intersects(const DevRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct CacheEntry {
    // key: the picture's geometry and every static figure with its parameters, and the bar slots
    QSize size;
    qreal dpr = 1;
    QImage::Format format = QImage::Format_Invalid;
    int dpmX = 0, dpmY = 0;
    std::vector<Op> layout;

    bool usable = false;
    int d = 1;                              // device pixels a logical pixel, each way
    std::vector<std::vector<DevRect>> ink;  // per figure, where it leaves ink (device pixels)
    bool pictureReady = false;              // picture and groups made (on the first cached draw)
    QImage picture;                         // the static figures over the white background
    struct Group {                          // figures whose ink touches: copied together or drawn together
        std::vector<int> ops;
        std::vector<DevRect> rects;
    };
    std::vector<Group> groups;
    struct Post {  // a figure drawn after bars it overlaps: drawn again over them
        int op;
        std::vector<int> bars;
        bool whole;  // an opaque one-colour line or outline that nothing later covers: drawn again in full
    };
    std::vector<Post> posts;
};

// Shared: a window that keeps its chart holds the entry of its layout while the cache moves on.
std::list<std::shared_ptr<CacheEntry>>& Cache() {
    static std::list<std::shared_ptr<CacheEntry>> cache;
    return cache;
}
constexpr size_t kCacheEntries = 2;  // a complete scan and an occasional partial one

bool SameKey(const CacheEntry& e, const QImage& img, const std::vector<Op>& ops) {
    if (e.size != img.size() || e.dpr != img.devicePixelRatio() || e.format != img.format() ||
        e.dpmX != img.dotsPerMeterX() || e.dpmY != img.dotsPerMeterY() || e.layout.size() != ops.size())
        return false;
    for (size_t i = 0; i < ops.size(); ++i)
        if (!e.layout[i].SameLayout(ops[i])) return false;
    return true;
}

// The logical pixels a figure can touch, with room to spare for glyph overhang.
VRect RoughBox(const Op& op) {
    constexpr int m = 4;
    const VRect& r = op.r;
    switch (op.kind) {
        case OpKind::Rect:
            return {r.left - m, r.top - m, r.right + 1 + m, r.bottom + 1 + m};
        case OpKind::Line:
            return {std::min(r.left, r.right) - m, std::min(r.top, r.bottom) - m,
                    std::max(r.left, r.right) + 1 + m, std::max(r.top, r.bottom) + 1 + m};
        case OpKind::Text: {
            const QFont font = CreateTextFont(op.size);
            const int h = MeasureText(op.text, r, &font).height();
            const int y = DrawTextTop(r, h);
            return {r.left - m, std::min(r.top, y) - m, r.right + m, std::max(r.bottom, y + h) + m};
        }
        case OpKind::Info: {
            const QRectF br = InfoPath(op.text, r, op.size).boundingRect();
            return {int(std::floor(br.left())) - m, int(std::floor(br.top())) - m,
                    int(std::ceil(br.right())) + 1 + m, int(std::ceil(br.bottom())) + 1 + m};
        }
        case OpKind::Bar:
            break;
    }
    return {};
}

// Device rectangles holding every touched pixel of box in the scratch picture: one bounding box, or for
// outlines the runs of each row merged over rows. False when ink reaches the box's edge inside the picture
// (the box was too small to be sure).
bool InkRects(const QImage& scratch, const DevRect& box, bool runs, std::vector<DevRect>& out) {
    const int w = scratch.width();
    const int h = scratch.height();
    auto inked = [&](int x, int y) {
        return qAlpha(reinterpret_cast<const QRgb*>(scratch.constScanLine(y))[x]) != 0;
    };
    for (int x = box.x0; x < box.x1; ++x) {
        if ((box.y0 > 0 && inked(x, box.y0)) || (box.y1 < h && inked(x, box.y1 - 1))) return false;
    }
    for (int y = box.y0; y < box.y1; ++y) {
        if ((box.x0 > 0 && inked(box.x0, y)) || (box.x1 < w && inked(box.x1 - 1, y))) return false;
    }
    if (!runs) {
        DevRect bb{box.x1, box.y1, box.x0, box.y0};
        for (int y = box.y0; y < box.y1; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
            for (int x = box.x0; x < box.x1; ++x) {
                if (qAlpha(line[x]) == 0) continue;
                bb.x0 = std::min(bb.x0, x);
                bb.x1 = std::max(bb.x1, x + 1);
                bb.y0 = std::min(bb.y0, y);
                bb.y1 = std::max(bb.y1, y + 1);
            }
        }
        if (bb.x0 < bb.x1) out.push_back(bb);
        return true;
    }
    // Rows with the same runs form one band of rectangles.
    std::vector<std::pair<int, int>> previous, current;
    int bandTop = box.y0;
    auto flush = [&](int yEnd) {
        for (const auto& [x0, x1] : previous) out.push_back({x0, bandTop, x1, yEnd});
    };
    for (int y = box.y0; y < box.y1; ++y) {
        current.clear();
        const QRgb* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
        for (int x = box.x0; x < box.x1;) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < box.x1 && qAlpha(line[x]) != 0) ++x;
            current.emplace_back(start, x);
        }
        if (current == previous) continue;
        flush(y);
        previous.swap(current);
        bandTop = y;
    }
    flush(box.y1);
    return true;
}

DevRect ToDevice(VRect r, int d, QSize size) {
    DevRect dr{r.left * d, r.top * d, r.right * d, r.bottom * d};
    dr.x0 = std::clamp(dr.x0, 0, size.width());
    dr.x1 = std::clamp(dr.x1, 0, size.width());
    dr.y0 = std::clamp(dr.y0, 0, size.height());
    dr.y1 = std::clamp(dr.y1, 0, size.height());
    return dr;
}

// Every pixel a bar can paint: its slot, both outline edges included.
bool BarReach(const Op& op, int d, DevRect& out) {
    const VRect& s = op.r;
    if (s.Width() < 0 || s.Height() < 0) return false;  // outline and bar both empty: paints nothing
    out = {s.left * d, s.top * d, (s.right + 1) * d, (s.bottom + 1) * d};
    return true;
}

int Find(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

QImage NewLike(const CacheEntry& e, QImage::Format format, QRgb fill) {
    // A window-sized picture is made as the window's own are (few page faults), where the format allows.
    QImage img = format == QImage::Format_ARGB32_Premultiplied ? NewPicture(e.size.width(), e.size.height())
                                                               : QImage(e.size, format);
    img.setDevicePixelRatio(e.dpr);
    img.setDotsPerMeterX(e.dpmX);
    img.setDotsPerMeterY(e.dpmY);
    img.fill(fill);
    return img;
}

// Finds where each static figure leaves ink and whether the layout can be drawn from a cache exactly: bars
// apart from each other, and every figure over a bar drawn after it (then it is drawn again over it).
void Build(CacheEntry& e, const QImage& dest, std::vector<Op> ops) {
    ++chart_detail::Stats().builds;
    e.size = dest.size();
    e.dpr = dest.devicePixelRatio();
    e.format = dest.format();
    e.dpmX = dest.dotsPerMeterX();
    e.dpmY = dest.dotsPerMeterY();
    e.layout = std::move(ops);
    for (Op& op : e.layout) op.bar = nullptr;
    e.usable = false;
    e.pictureReady = false;
    e.picture = QImage();
    e.groups.clear();
    e.posts.clear();
    e.d = int(std::lround(e.dpr));
    const int d = e.d;

    // Where each static figure leaves ink, drawn alone on a clear picture at its own place.
    QImage scratch = NewLike(e, QImage::Format_ARGB32_Premultiplied, 0);
    if (scratch.isNull()) return;
    const int n = int(e.layout.size());
    e.ink.assign(static_cast<size_t>(n), {});
    auto& ink = e.ink;
    {
        QPainter p(&scratch);
        ChartScope scope(p);
        for (int i = 0; i < n; ++i) {
            const Op& op = e.layout[size_t(i)];
            if (op.kind == OpKind::Bar) continue;
            const DevRect box = ToDevice(RoughBox(op), d, e.size);
            if (box.x0 >= box.x1 || box.y0 >= box.y1) continue;
            for (int y = box.y0; y < box.y1; ++y)
                std::memset(const_cast<uchar*>(scratch.constScanLine(y)) + box.x0 * 4, 0,
                            size_t(box.x1 - box.x0) * 4);
            Execute(p, op);
            if (!InkRects(scratch, box, op.kind == OpKind::Rect, ink[size_t(i)])) return;
        }
    }

    // Bars must not share pixels with each other: their order would matter.
    std::vector<std::pair<DevRect, int>> byLeft;
    for (int i = 0; i < n; ++i) {
        DevRect reach;
        if (e.layout[size_t(i)].kind == OpKind::Bar && BarReach(e.layout[size_t(i)], d, reach))
            byLeft.emplace_back(reach, i);
    }
    std::sort(byLeft.begin(), byLeft.end(),
              [](const auto& a, const auto& b) { return a.first.x0 < b.first.x0; });
    int widest = 0;
    for (size_t i = 0; i < byLeft.size(); ++i) {
        widest = std::max(widest, byLeft[i].first.x1 - byLeft[i].first.x0);
        for (size_t j = i + 1; j < byLeft.size() && byLeft[j].first.x0 < byLeft[i].first.x1; ++j)
            if (byLeft[i].first.Intersects(byLeft[j].first)) return;
    }

    // A static figure over a bar must come after it, and is drawn again over the bars it touches. The
    // bars sorted by their left edge: only those starting within the widest bar's width of a rectangle
    // can touch it.
    std::vector<int> inked;
    for (int i = 0; i < n; ++i)
        if (!ink[size_t(i)].empty()) inked.push_back(i);
    for (int i : inked) {
        std::vector<int> over;
        for (const DevRect& r : ink[size_t(i)]) {
            auto it = std::lower_bound(byLeft.begin(), byLeft.end(), r.x0 - widest,
                                       [](const auto& bar, int x) { return bar.first.x0 < x; });
            for (; it != byLeft.end() && it->first.x0 < r.x1; ++it)
                if (it->first.Intersects(r)) over.push_back(it->second);
        }
        if (over.empty()) continue;
        std::sort(over.begin(), over.end());
        over.erase(std::unique(over.begin(), over.end()), over.end());
        if (over.back() > i) return;
        const Op& op = e.layout[size_t(i)];
        bool whole = (op.kind == OpKind::Line || op.kind == OpKind::Rect) && qAlpha(op.colour) == 255;
        for (int j : inked) {
            if (j <= i || !whole) continue;
            for (const DevRect& a : ink[size_t(i)])
                for (const DevRect& b : ink[size_t(j)]) whole = whole && !a.Intersects(b);
        }
        e.posts.push_back({i, std::move(over), whole});
    }
    e.usable = true;
}

// The static figures over white, and the groups they are copied in: made for the first draw that copies
// them (a window that keeps its chart never does).
void MakePicture(CacheEntry& e) {
    if (e.pictureReady) return;
    e.pictureReady = true;
    e.groups.clear();
    e.picture = NewLike(e, e.format, kWhite);
    if (e.picture.isNull()) {
        e.usable = false;
        return;
    }
    {
        QPainter p(&e.picture);
        ChartScope scope(p);
        for (const Op& op : e.layout)
            if (op.kind != OpKind::Bar) Execute(p, op);
    }
    // Figures whose ink touches form one group: copied as one, or drawn directly as one.
    const int n = int(e.layout.size());
    const auto& ink = e.ink;
    std::vector<int> inked;
    for (int i = 0; i < n; ++i)
        if (!ink[size_t(i)].empty()) inked.push_back(i);
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t a = 0; a < inked.size(); ++a)
        for (size_t b = a + 1; b < inked.size(); ++b) {
            const int i = inked[a], j = inked[b];
            bool touch = false;
            for (const DevRect& ra : ink[size_t(i)])
                for (const DevRect& rb : ink[size_t(j)]) touch = touch || ra.Intersects(rb);
            if (touch) parent[size_t(Find(parent, j))] = Find(parent, i);
        }
    std::vector<int> groupOf(size_t(n), -1);
    for (int i : inked) {
        const int root = Find(parent, i);
        if (groupOf[size_t(root)] < 0) {
            groupOf[size_t(root)] = int(e.groups.size());
            e.groups.emplace_back();
        }
        auto& group = e.groups[size_t(groupOf[size_t(root)])];
        group.ops.push_back(i);
        group.rects.insert(group.rects.end(), ink[size_t(i)].begin(), ink[size_t(i)].end());
    }
}

// A 32-bit picture's rows, found once per draw rather than through a call for every row. Written through
// the painter's own buffer: bits() could detach a shared image from the painter.
class Rows {
  public:
    explicit Rows(const QImage& img)
        : m_base(const_cast<uchar*>(img.constBits())),
          m_stride(img.bytesPerLine()),
          m_w(img.width()),
          m_h(img.height()) {}
    QRgb* operator[](int y) const { return reinterpret_cast<QRgb*>(m_base + y * m_stride); }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

  private:
    uchar* m_base;
    qsizetype m_stride;
    int m_w, m_h;
};

bool AllWhite(const Rows& img, const DevRect& r) {
    if (r.x1 <= r.x0) return true;
    // Compared a row at a time against a white row: a pixel loop with a branch each is several times
    // slower, and every static figure's pixels are looked at for every scan.
    static thread_local std::vector<QRgb> white;
    const size_t n = size_t(r.x1 - r.x0);
    if (white.size() < n) white.assign(n, kWhite);
    for (int y = r.y0; y < r.y1; ++y)
        if (std::memcmp(img[y] + r.x0, white.data(), n * sizeof(QRgb)) != 0) return false;
    return true;
}

void CopyRect(const Rows& from, const Rows& to, const DevRect& r) {
    for (int y = r.y0; y < r.y1; ++y) std::memcpy(to[y] + r.x0, from[y] + r.x0, size_t(r.x1 - r.x0) * 4);
}

// The pixels a bar painted this time: the outline of its slot and the filled bar.
QRegion PaintedBy(const CAD& bar) {
    QRegion region;
    const VRect& s = bar.m_rcSlot;
    const int w = s.Width(), h = s.Height();
    if (w >= 0 && h >= 0) {
        region += QRect(s.left, s.top, w + 1, 1);
        region += QRect(s.left, s.bottom, w + 1, 1);
        region += QRect(s.left, s.top, 1, h + 1);
        region += QRect(s.right, s.top, 1, h + 1);
    }
    const VRect& b = bar.m_rcBar;
    if (b.Width() > 0 && b.Height() > 0) region += QRect(b.left, b.top, b.Width(), b.Height());
    return region;
}

QImage* CacheableTarget(QPainter& g) {
    if (!g.isActive() || g.paintEngine() == nullptr || g.paintEngine()->type() != QPaintEngine::Raster)
        return nullptr;
    if (g.device() == nullptr || g.device()->devType() != QInternal::Image) return nullptr;
    auto* img = static_cast<QImage*>(g.device());
    if (img->format() != QImage::Format_ARGB32_Premultiplied && img->format() != QImage::Format_RGB32)
        return nullptr;
    const qreal dpr = img->devicePixelRatio();
    if (dpr < 1 || std::abs(dpr - std::round(dpr)) > 1e-9) return nullptr;
    // Drawn in the picture's own logical pixels: no transform beyond the device pixel ratio's scale.
    if (g.hasClipping() || g.combinedTransform() != QTransform::fromScale(dpr, dpr) || g.opacity() != 1.0)
        return nullptr;
    return img;
}

bool BarsWithinSlots(const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        if (op.kind != OpKind::Bar) continue;
        const VRect& s = op.bar->m_rcSlot;
        const VRect& b = op.bar->m_rcBar;
        if (!(s == op.r) || b.left != s.left || b.right != s.right || b.bottom != s.bottom || b.top < s.top ||
            b.top > s.bottom)
            return false;
    }
    return true;
}

// What CAD::Draw paints, stored straight into the picture: the colours are opaque and the rectangles
// whole logical pixels, so the device pixels are those of the aliased fills, d x d for each.
void StoreRect(const Rows& img, int d, QRgb colour, int x, int y, int w, int h) {
    const int x1 = std::min((x + w) * d, img.Width());
    const int x0 = std::min(std::max(x * d, 0), x1);
    const int y0 = std::max(y * d, 0), y1 = std::min((y + h) * d, img.Height());
    if (x1 - x0 == 1) {  // a slot's side: one pixel a row
        for (int row = y0; row < y1; ++row) img[row][x0] = colour;
        return;
    }
    for (int row = y0; row < y1; ++row) std::fill(img[row] + x0, img[row] + x1, colour);
}

void StoreBar(const Rows& img, int d, const CAD& bar) {
    const BarColours c = ColoursOf(bar);
    const VRect& s = bar.m_rcSlot;
    const int w = s.Width(), h = s.Height();
    if (w >= 0 && h >= 0) {
        StoreRect(img, d, c.outline, s.left, s.top, w + 1, 1);
        StoreRect(img, d, c.outline, s.left, s.bottom, w + 1, 1);
        StoreRect(img, d, c.outline, s.left, s.top, 1, h + 1);
        StoreRect(img, d, c.outline, s.right, s.top, 1, h + 1);
    }
    const VRect& b = bar.m_rcBar;
    if (b.Width() > 0 && b.Height() > 0) StoreRect(img, d, c.fill, b.left, b.top, b.Width(), b.Height());
}

void DrawCached(QPainter& g, QImage& target, const CacheEntry& e, const std::vector<Op>& ops) {
    const int d = int(std::lround(e.dpr));
    const Rows img(target), cached(e.picture);
    ChartScope scope(g);
    for (const auto& group : e.groups) {
        const bool white = std::all_of(group.rects.begin(), group.rects.end(),
                                       [&](const DevRect& r) { return AllWhite(img, r); });
        if (white) {
            for (const DevRect& r : group.rects) CopyRect(cached, img, r);
        } else {
            for (int i : group.ops) Execute(g, ops[size_t(i)]);
        }
    }
    for (const Op& op : ops)
        if (op.kind == OpKind::Bar) StoreBar(img, d, *op.bar);
    for (const auto& post : e.posts) {
        if (post.whole) {  // its pixels end in its own colour whatever lay under them
            Execute(g, ops[size_t(post.op)]);
            continue;
        }
        QRegion region;
        for (int b : post.bars) region += PaintedBy(*ops[size_t(b)].bar);
        g.setClipRegion(region);
        Execute(g, ops[size_t(post.op)]);
        g.setClipping(false);
    }
}

}  // namespace

CacheStats& Stats() {
    static CacheStats stats;
    return stats;
}

void ClearCache() { Cache().clear(); }

std::shared_ptr<CacheEntry> EntryFor(const QImage& img, const std::vector<Op>& ops) {
    auto& cache = Cache();
    auto it = std::find_if(cache.begin(), cache.end(),
                           [&](const std::shared_ptr<CacheEntry>& e) { return SameKey(*e, img, ops); });
    if (it == cache.end()) {
        if (cache.size() >= kCacheEntries) cache.pop_back();
        cache.push_front(std::make_shared<CacheEntry>());
        Build(*cache.front(), img, ops);
    } else if (it != cache.begin()) {
        cache.splice(cache.begin(), cache, it);
    }
    return cache.front();
}

bool DrawWithStaticCache(QPainter& g, const CSignalFrame& frame, const std::vector<Op>& ops) {
    QImage* img = CacheableTarget(g);
    // Only complete scans are kept: a redraw in the middle of a scan has a layout of its own that will
    // not come back, and must not push the complete scan's entry out.
    if (!img || !frame.IsComplete() || !BarsWithinSlots(ops)) return false;
    const std::shared_ptr<CacheEntry> entry = EntryFor(*img, ops);
    if (entry->usable) MakePicture(*entry);
    if (!entry->usable) return false;
    DrawCached(g, *img, *entry, ops);
    return true;
}

namespace {

struct Mark {  // a bar as it was last stored into the picture
    int top = 0;
    QRgb outline = 0, fill = 0;
    bool drawn = false;
};

// Rewrites the logical rows [y0, y1) of a bar's slot as the bar paints them over the base: the outline,
// the fill from the bar's top down, and the base's own pixels inside the outline above it.
void RewriteRows(const Rows& img, const Rows& base, int d, const VRect& s, const Mark& bar, int y0, int y1) {
    const int w = img.Width(), h = img.Height();
    auto cx = [&](int x) { return std::clamp(x * d, 0, w); };
    const int xl0 = cx(s.left), xl1 = cx(s.left + 1), xr0 = cx(s.right), xr1 = cx(s.right + 1);
    const bool filled = s.Width() > 0;
    for (int y = std::max(y0, s.top); y < std::min(y1, s.bottom + 1); ++y) {
        const bool inFill = filled && y >= bar.top && y < s.bottom;
        const bool edge = y == s.top || y == s.bottom;
        // Slots are a few pixels wide: plain loops, no call per run.
        for (int dy = std::max(y * d, 0); dy < std::min((y + 1) * d, h); ++dy) {
            QRgb* row = img[dy];
            int x = xl0;
            if (inFill) {
                for (; x < xr0; ++x) row[x] = bar.fill;
            } else if (!edge) {
                const QRgb* under = base[dy];
                for (; x < xl1; ++x) row[x] = bar.outline;
                for (; x < xr0; ++x) row[x] = under[x];
            }
            for (; x < xr1; ++x) row[x] = bar.outline;
        }
    }
}

// One board's bars, left to right, whose slots share their top and bottom rows and whose rectangle no
// other bar reaches: their rows can be written whole, row after row.
struct BoardBars {
    size_t first = 0, count = 0;  // into the kept chart's bars
    VRect rect;                   // logical pixels the slots cover, right and bottom excluded
    bool rowWise = false;
    int x0 = 0, x1 = 0;  // the rectangle's device columns in the picture
    struct Columns {     // a bar's device columns from x0: its left side, its right side; filled or not
        int l0, l1, r0, r1;
        bool filled;
    };
    std::vector<Columns> columns;
    std::vector<int> pixelPosts;  // the figures stored straight over any of its bars
    // Per device row from the first inner row down: whether the base there is that row; found once a base.
    qint64 baseKey = 0;
    std::vector<char> plain;
};

// to = layer where mask is set, else under. In blocks of a fixed length, which the compiler turns into
// vector instructions at every optimisation level.
void Blend(const QRgb* __restrict layer, const QRgb* __restrict mask, const QRgb* __restrict under,
           QRgb* __restrict to, size_t n) {
    constexpr size_t kBlock = 16;
    size_t x = 0;
    for (; x + kBlock <= n; x += kBlock)
        for (size_t j = x; j < x + kBlock; ++j) to[j] = (layer[j] & mask[j]) | (under[j] & ~mask[j]);
    for (; x < n; ++x) to[x] = (layer[x] & mask[x]) | (under[x] & ~mask[x]);
}

// A board's rows in the making: the bars' pixels of a row (layer) and where they lie (mask).
struct BoardRow {
    std::vector<QRgb> layer, mask;
    std::vector<QRgb> kept;  // the row over the first inner row's base
    void Clear(size_t n) {
        layer.assign(n, 0);
        mask.assign(n, 0);
    }
    void Paint(int x0, int x1, QRgb colour) {
        for (int x = x0; x < x1; ++x) {
            layer[size_t(x)] = colour;
            mask[size_t(x)] = ~QRgb(0);
        }
    }
    void Over(const QRgb* under, QRgb* to) const {
        Blend(layer.data(), mask.data(), under, to, layer.size());
    }
};

// Rewrites every row of a board's slots at once, a row at a time across the board. The bars' pixels of an
// inner row differ from the row before only where a fill starts: they are kept, patched as the rows go
// down, and laid over each row's base; a row whose base is that of the first inner row is a copy of the
// row before. The slots' top and bottom rows are laid over their base likewise. Far fewer writes than bar
// by bar when most of a board changes.
void RewriteBoard(const Rows& img, const QImage& baseImage, int d, BoardBars& run, const Mark* marks,
                  BoardRow& row, std::vector<int>& lists) {
    const Rows base(baseImage);
    const int h = img.Height();
    const int top = run.rect.top, bottom = run.rect.bottom - 1;
    const int x0 = run.x0;
    const size_t n = size_t(run.x1 - run.x0), bars = run.columns.size();
    if (n == 0) return;
    auto layRows = [&](int y) {
        for (int dy = std::max(y * d, 0); dy < std::min((y + 1) * d, h); ++dy)
            row.Over(base[dy] + x0, img[dy] + x0);
    };
    // The top row: outlines across every slot, and the fills of the bars that are full.
    row.Clear(n);
    for (size_t i = 0; i < bars; ++i) {
        const BoardBars::Columns& c = run.columns[i];
        row.Paint(c.l0, c.r1, marks[i].outline);
        if (c.filled && marks[i].top <= top && top < bottom) row.Paint(c.l0, c.r0, marks[i].fill);
    }
    layRows(top);
    if (bottom == top) return;

    const int ref = std::clamp((top + 1) * d, 0, h);
    const int dyEnd = std::clamp(bottom * d, 0, h);
    if (run.baseKey != baseImage.cacheKey() || run.plain.size() != size_t(std::max(dyEnd - ref, 0))) {
        run.baseKey = baseImage.cacheKey();
        run.plain.assign(size_t(std::max(dyEnd - ref, 0)), 0);
        for (int dy = ref; dy < dyEnd; ++dy)
            run.plain[size_t(dy - ref)] = std::memcmp(base[dy] + x0, base[ref] + x0, n * sizeof(QRgb)) == 0;
    }
    // Inner rows: the sides' outlines, then each fill from its bar's top down. The bars are listed by the
    // inner row their fill starts on (tops above it count for the first): lists holds each row's first
    // bar, then each bar's next.
    row.Clear(n);
    for (size_t i = 0; i < bars; ++i) {
        const BoardBars::Columns& c = run.columns[i];
        row.Paint(c.l0, c.l1, marks[i].outline);
        row.Paint(c.r0, c.r1, marks[i].outline);
    }
    const size_t inner = size_t(std::max(bottom - top - 1, 0));
    lists.assign(inner + bars, -1);
    for (size_t i = bars; i-- > 0;) {
        if (!run.columns[i].filled || marks[i].top >= bottom) continue;
        const size_t at = size_t(std::max(marks[i].top - (top + 1), 0));
        lists[inner + i] = lists[at];
        lists[at] = int(i);
    }
    // Rows whose base is the first inner row's are copies of that base with the row in the making over it.
    std::vector<QRgb>& kept = row.kept;
    bool keptReady = false;
    for (int y = top + 1; y < bottom; ++y) {
        for (int i = lists[size_t(y - top - 1)]; i >= 0; i = lists[inner + size_t(i)]) {
            const BoardBars::Columns& c = run.columns[size_t(i)];
            row.Paint(c.l0, c.r0, marks[size_t(i)].fill);
            if (keptReady) std::fill(kept.begin() + c.l0, kept.begin() + c.r0, marks[size_t(i)].fill);
        }
        for (int dy = std::max(y * d, ref); dy < std::min((y + 1) * d, dyEnd); ++dy) {
            QRgb* to = img[dy] + x0;
            if (!run.plain[size_t(dy - ref)]) {
                row.Over(base[dy] + x0, to);
                continue;
            }
            if (!keptReady) {
                kept.resize(n);
                row.Over(base[ref] + x0, kept.data());
                keptReady = true;
            }
            std::memcpy(to, kept.data(), n * sizeof(QRgb));
        }
    }
    // The bottom row: outlines across every slot.
    row.Clear(n);
    for (size_t i = 0; i < bars; ++i) row.Paint(run.columns[i].l0, run.columns[i].r1, marks[i].outline);
    layRows(bottom);
}

}  // namespace

struct CKeptChart::State {
    // The layout: everything the figure list is made from.
    bool held = false;
    int windowWidth = 0;
    QString info;
    VRect area;
    struct Board {
        VRect rect;
        int side;
        size_t bars;
    };
    std::vector<Board> boards;     // X boards, then Y boards
    std::vector<VRect> slotRects;  // every bar's slot, board after board

    std::shared_ptr<const CacheEntry> entry;  // null: drawn directly
    struct BarRef {
        int side, board, bar;
    };
    std::vector<BarRef> bars;                // in drawing order
    std::vector<std::vector<int>> barPosts;  // per bar, the figures over it (indices into entry->posts)
    std::vector<char> pixelPost;             // per post: one opaque colour on whole pixels, stored straight
    std::vector<Mark> marks, next;
    struct Span {  // rows [y0, y1) of a bar to be rewritten
        int y0, y1;
    };
    std::vector<Span> spans;
    std::vector<BoardBars> boardBars;  // the bars board by board, in drawing order
    std::vector<char> clipPosts;       // per bar: figures over it that are drawn again through a clip
    BoardRow boardRow;                 // scratch for a board: its row in the making and its bars by row
    std::vector<int> lists;
};

CKeptChart::CKeptChart() : m(std::make_unique<State>()) {}
CKeptChart::~CKeptChart() = default;

bool CKeptChart::Holds(const CSignalFrame& frame) const {
    const State& k = *m;
    if (!k.held || !frame.IsComplete() || DeviceInfo.nWindowWidth != k.windowWidth ||
        !(frame.m_rcArea == k.area))
        return false;
    size_t b = 0, slot = 0;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards})
        for (const auto& board : *side) {
            if (b >= k.boards.size()) return false;
            const State::Board& kb = k.boards[b++];
            if (!(kb.rect == board->m_rect) || kb.side != board->m_nSide ||
                kb.bars != board->m_arrBars.size())
                return false;
            for (const CAD& bar : board->m_arrBars)
                if (!(bar.m_rcSlot == k.slotRects[slot++])) return false;
        }
    return b == k.boards.size() && FormatInfoLine(DeviceInfo) == k.info;
}

bool CKeptChart::Usable() const { return m->held && m->entry != nullptr; }

bool CKeptChart::Adopt(QPainter& g, const CSignalFrame& frame) {
    State& k = *m;
    k = State();
    k.windowWidth = DeviceInfo.nWindowWidth;
    k.info = FormatInfoLine(DeviceInfo);
    k.area = frame.m_rcArea;
    std::unordered_map<const CAD*, State::BarRef> where;
    for (int side = 0; side < 2; ++side) {
        const auto& boards = side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        for (size_t i = 0; i < boards.size(); ++i) {
            const CPCB& board = *boards[i];
            k.boards.push_back({board.m_rect, board.m_nSide, board.m_arrBars.size()});
            for (size_t j = 0; j < board.m_arrBars.size(); ++j) {
                k.slotRects.push_back(board.m_arrBars[j].m_rcSlot);
                where[&board.m_arrBars[j]] = {side, int(i), int(j)};
            }
        }
    }
    k.held = frame.IsComplete();
    QImage* img = CacheableTarget(g);
    if (!k.held || img == nullptr) return false;
    const std::optional<VRect> visible = VisibleArea(g);
    const std::vector<Op> ops = FrameOps(frame, visible ? &*visible : nullptr);
    const std::shared_ptr<CacheEntry> entry = EntryFor(*img, ops);
    if (!entry->usable) return false;

    std::vector<int> barOf(ops.size(), -1);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != OpKind::Bar) continue;
        barOf[i] = int(k.bars.size());
        k.bars.push_back(where.at(ops[i].bar));
    }
    k.barPosts.assign(k.bars.size(), {});
    for (size_t p = 0; p < entry->posts.size(); ++p) {
        const CacheEntry::Post& post = entry->posts[p];
        const Op& op = entry->layout[size_t(post.op)];
        const bool straight = op.r.left == op.r.right || op.r.top == op.r.bottom;
        k.pixelPost.push_back(post.whole &&
                              (op.kind == OpKind::Rect || (op.kind == OpKind::Line && straight)));
        for (int barOp : post.bars) k.barPosts[size_t(barOf[size_t(barOp)])].push_back(int(p));
    }
    k.marks.assign(k.bars.size(), Mark());
    k.entry = entry;
    FindBoardBars(frame);
    return true;
}

void CKeptChart::FindBoardBars(const CSignalFrame& frame) {
    State& k = *m;
    auto slotOf = [&](const State::BarRef& r) -> const VRect& {
        const auto& boards = r.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        return boards[size_t(r.board)]->m_arrBars[size_t(r.bar)].m_rcSlot;
    };
    for (size_t i = 0; i < k.bars.size();) {
        const State::BarRef& first = k.bars[i];
        BoardBars run;
        run.first = i;
        const VRect& s0 = slotOf(first);
        run.rect = {s0.left, s0.top, s0.right + 1, s0.bottom + 1};
        run.rowWise = true;
        for (; i < k.bars.size() && k.bars[i].side == first.side && k.bars[i].board == first.board; ++i) {
            const VRect& s = slotOf(k.bars[i]);
            run.rowWise = run.rowWise && s.top == s0.top && s.bottom == s0.bottom && s.Width() >= 0 &&
                          s.Height() >= 0 && s.right < INT32_MAX;
            run.rect.left = std::min(run.rect.left, s.left);
            run.rect.right = std::max(run.rect.right, s.right + 1);
        }
        run.count = i - run.first;
        const int w = k.entry->size.width(), d = k.entry->d;
        auto cx = [&](int x) { return std::clamp(x * d, 0, w); };
        run.x0 = cx(run.rect.left);
        run.x1 = cx(run.rect.right);
        for (size_t b = run.first; b < i; ++b) {
            const VRect& s = slotOf(k.bars[b]);
            run.columns.push_back({cx(s.left) - run.x0, cx(s.left + 1) - run.x0, cx(s.right) - run.x0,
                                   cx(s.right + 1) - run.x0, s.Width() > 0});
        }
        for (size_t b = run.first; b < i; ++b)
            for (int p : k.barPosts[b])
                if (k.pixelPost[size_t(p)]) run.pixelPosts.push_back(p);
        std::sort(run.pixelPosts.begin(), run.pixelPosts.end());
        run.pixelPosts.erase(std::unique(run.pixelPosts.begin(), run.pixelPosts.end()), run.pixelPosts.end());
        k.boardBars.push_back(std::move(run));
    }
    k.clipPosts.assign(k.bars.size(), 0);
    for (size_t b = 0; b < k.bars.size(); ++b)
        for (int p : k.barPosts[b]) k.clipPosts[b] = k.clipPosts[b] || !k.pixelPost[size_t(p)];
    // A board's rows are written whole across its rectangle: no other bar may lie there.
    for (size_t a = 0; a < k.boardBars.size(); ++a)
        for (size_t b = 0; b < k.boardBars.size(); ++b) {
            const VRect& ra = k.boardBars[a].rect;
            const VRect& rb = k.boardBars[b].rect;
            if (a != b && ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom &&
                rb.top < ra.bottom)
                k.boardBars[a].rowWise = false;
        }
}

void CKeptChart::DrawStatics(QPainter& g) const {
    if (!m->entry) return;
    ChartScope scope(g);
    for (const Op& op : m->entry->layout)
        if (op.kind != OpKind::Bar) Execute(g, op);
}

void CKeptChart::Forget() { std::fill(m->marks.begin(), m->marks.end(), Mark()); }

bool CKeptChart::StoreBars(QPainter& g, QImage& target, const QImage& base, const CSignalFrame& frame,
                           std::vector<VRect>& changed) {
    State& k = *m;
    if (!k.entry || target.size() != base.size() || target.size() != k.entry->size) return false;
    const CacheEntry& e = *k.entry;
    const int d = e.d;
    auto barAt = [&](const State::BarRef& r) -> const CAD& {
        const auto& boards = r.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        return boards[size_t(r.board)]->m_arrBars[size_t(r.bar)];
    };
    // Every bar checked before anything is written; and the rows each needs rewritten: all of its slot
    // after a change of colour, else those between its old and new top.
    k.next.resize(k.bars.size());
    k.spans.resize(k.bars.size());
    const int32_t maxSignal = DeviceInfo.nMaxSignal;
    const CAD* barsOfBoard = nullptr;  // the bars of the board of the bar before, and which board that is
    int side = -1, board = -1;
    for (size_t i = 0; i < k.bars.size(); ++i) {
        const State::BarRef& ref = k.bars[i];
        if (ref.side != side || ref.board != board) {
            side = ref.side;
            board = ref.board;
            barsOfBoard =
                (side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards)[size_t(board)]->m_arrBars.data();
        }
        const CAD& bar = barsOfBoard[ref.bar];
        const VRect& s = bar.m_rcSlot;
        const VRect& b = bar.m_rcBar;
        if (b.left != s.left || b.right != s.right || b.bottom != s.bottom || b.top < s.top ||
            b.top > s.bottom)
            return false;
        const BarColours c = ColoursOf(bar, maxSignal);
        const Mark was = k.marks[i], now{b.top, c.outline, c.fill, true};
        k.next[i] = now;
        State::Span& span = k.spans[i];
        span = {0, 0};
        if (s.Width() < 0 || s.Height() < 0) continue;  // paints nothing
        if (!was.drawn || was.outline != now.outline || was.fill != now.fill)
            span = {s.top, s.bottom + 1};
        else if (was.top != now.top)
            span = {std::min(was.top, now.top), std::max(was.top, now.top)};
    }

    const Rows img(target), from(base);
    const size_t posts = e.posts.size();
    std::vector<std::vector<DevRect>> fills(posts);
    std::vector<QRegion> clips(posts);
    // A figure stored straight, filled again where its ink lies within area.
    auto fillAgain = [&](int p, const DevRect& area) {
        for (const DevRect& r : e.ink[size_t(e.posts[size_t(p)].op)])
            if (r.Intersects(area))
                fills[size_t(p)].push_back({std::max(r.x0, area.x0), std::max(r.y0, area.y0),
                                            std::min(r.x1, area.x1), std::min(r.y1, area.y1)});
    };
    // The figures over the rows [y0, y1) of bar i, to be drawn again.
    auto coverAgain = [&](size_t i, const CAD& bar, int y0, int y1, bool pixelPosts) {
        const VRect& s = bar.m_rcSlot;
        const DevRect rows{s.left * d, y0 * d, (s.right + 1) * d, y1 * d};
        for (int p : k.barPosts[i]) {
            if (k.pixelPost[size_t(p)]) {
                if (pixelPosts) fillAgain(p, rows);
            } else {
                clips[size_t(p)] += PaintedBy(bar) & QRect(s.left, y0, s.Width() + 1, y1 - y0);
            }
        }
    };
    for (BoardBars& run : k.boardBars) {
        int64_t rows = 0;
        for (size_t i = run.first; i < run.first + run.count; ++i) rows += k.spans[i].y1 - k.spans[i].y0;
        // Past this many bar rows for each of its rows, the board is cheaper written row after row.
        constexpr int64_t kBarRowsPerBoardRow = 16;
        if (run.rowWise && rows > int64_t(run.rect.Height()) * kBarRowsPerBoardRow) {
            RewriteBoard(img, base, d, run, k.next.data() + run.first, k.boardRow, k.lists);
            changed.push_back(run.rect);
            // The figures over the board drawn again: those stored straight across its rectangle (its gaps
            // hold their colour already), the others over each bar.
            const DevRect rect{run.rect.left * d, run.rect.top * d, run.rect.right * d, run.rect.bottom * d};
            for (int p : run.pixelPosts) fillAgain(p, rect);
            for (size_t i = run.first; i < run.first + run.count; ++i) {
                if (!k.clipPosts[i]) continue;
                const CAD& bar = barAt(k.bars[i]);
                coverAgain(i, bar, bar.m_rcSlot.top, bar.m_rcSlot.bottom + 1, false);
            }
        } else {
            for (size_t i = run.first; i < run.first + run.count; ++i) {
                const State::Span span = k.spans[i];
                if (span.y0 == span.y1) continue;
                const CAD& bar = barAt(k.bars[i]);
                const VRect& s = bar.m_rcSlot;
                RewriteRows(img, from, d, s, k.next[i], span.y0, span.y1);
                changed.push_back({s.left, span.y0, s.right + 1, span.y1});
                coverAgain(i, bar, span.y0, span.y1, true);
            }
        }
    }
    k.marks.swap(k.next);
    // The figures over the rewritten rows, in drawing order.
    std::optional<ChartScope> scope;
    for (size_t p = 0; p < posts; ++p) {
        const Op& op = e.layout[size_t(e.posts[p].op)];
        for (const DevRect& r : fills[p])
            for (int y = r.y0; y < r.y1; ++y) std::fill(img[y] + r.x0, img[y] + r.x1, op.colour);
        if (clips[p].isEmpty()) continue;
        if (!scope) scope.emplace(g);
        g.setClipRegion(clips[p]);
        Execute(g, op);
        g.setClipping(false);
    }
    return true;
}

}  // namespace chart_detail
