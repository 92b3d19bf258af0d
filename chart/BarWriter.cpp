#include "chart/BarWriter.h"

#include <algorithm>
#include <cstring>

namespace chart_detail {

namespace {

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

}  // namespace

void RewriteRows(const Rows& img, const Rows& base, int d, const BarShape& s, const Mark& bar, int y0,
                 int y1) {
    const int w = img.Width(), h = img.Height();
    auto cx = [&](int x) { return std::clamp(x * d, 0, w); };
    const int sideWidth = s.sides ? 1 : 0;  // a dense board's bars have no sides: filled across
    const int xl0 = cx(s.left), xl1 = cx(s.left + sideWidth), xr0 = cx(s.right - sideWidth),
              xr1 = cx(s.right);
    const bool filled = s.fillRight > s.left;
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

void BoardRow::Over(const QRgb* under, QRgb* to) const {
    Blend(layer.data(), mask.data(), under, to, layer.size());
}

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

}  // namespace chart_detail
