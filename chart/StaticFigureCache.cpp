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
#include <vector>

#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"

namespace chart_detail {

namespace {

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
    const BarShape s = SlotShape(op.r);
    if (s.empty || (s.sides && op.r.Width() < 0)) return false;  // paints nothing
    out = {s.left * d, s.top * d, s.right * d, (s.bottom + 1) * d};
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

}  // namespace

// The pixels a bar painted this time: the outline of its slot and the filled bar.
QRegion PaintedBy(const CAD& bar) {
    QRegion region;
    const BarShape s = ShapeOf(bar);
    if (s.empty) return region;
    const int h = s.bottom - s.top;
    region += QRect(s.left, s.top, s.right - s.left, 1);
    region += QRect(s.left, s.bottom, s.right - s.left, 1);
    if (s.sides) {
        region += QRect(s.left, s.top, 1, h + 1);
        region += QRect(s.right - 1, s.top, 1, h + 1);
    }
    if (s.fillRight > s.left && s.bottom > s.fillTop)
        region += QRect(s.left, s.fillTop, s.fillRight - s.left, s.bottom - s.fillTop);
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

namespace {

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
    const BarShape s = ShapeOf(bar);
    if (s.empty) return;
    const int w = s.right - s.left, h = s.bottom - s.top;
    StoreRect(img, d, c.outline, s.left, s.top, w, 1);
    StoreRect(img, d, c.outline, s.left, s.bottom, w, 1);
    if (s.sides) {
        StoreRect(img, d, c.outline, s.left, s.top, 1, h + 1);
        StoreRect(img, d, c.outline, s.right - 1, s.top, 1, h + 1);
    }
    if (s.fillRight > s.left && s.bottom > s.fillTop)
        StoreRect(img, d, c.fill, s.left, s.fillTop, s.fillRight - s.left, s.bottom - s.fillTop);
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

}  // namespace chart_detail
