#include "chart/BarWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace chart_detail {

namespace {

// to = under where mask is clear; four pixels at a time in the compilers' vector type, which every target
// turns into whole-vector operations.
void Underlay(const QRgb* mask, const QRgb* under, QRgb* to, size_t n) {
    typedef QRgb Quad __attribute__((vector_size(16)));
    size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        Quad t, m, u;
        std::memcpy(&t, to + x, sizeof t);
        std::memcpy(&m, mask + x, sizeof m);
        std::memcpy(&u, under + x, sizeof u);
        const Quad r = (t & m) | (u & ~m);
        std::memcpy(to + x, &r, sizeof r);
    }
    for (; x < n; ++x) to[x] = (to[x] & mask[x]) | (under[x] & ~mask[x]);
}

}  // namespace

void FindPlainRows(PlainRows& plain, const QImage& base, int x0, int x1, int y0, int y1) {
    if (plain.baseKey == base.cacheKey() && plain.y0 == y0 &&
        plain.one.size() == size_t(std::max(y1 - y0, 0)))
        return;
    plain.baseKey = base.cacheKey();
    plain.y0 = y0;
    plain.one.assign(size_t(std::max(y1 - y0, 0)), 0);
    plain.colour.assign(plain.one.size(), 0);
    const Rows rows(base);
    for (int dy = y0; dy < y1 && x0 < x1; ++dy) {
        const QRgb* row = rows[dy] + x0;
        plain.colour[size_t(dy - y0)] = row[0];
        plain.one[size_t(dy - y0)] = std::all_of(row, row + (x1 - x0), [&](QRgb p) { return p == row[0]; });
    }
}

void RewriteRows(const Rows& img, const Rows& base, const PlainRows& plain, int d, const BarShape& s,
                 const Mark& bar, int y0, int y1, bool sidesOnly) {
    const int w = img.Width(), h = img.Height();
    auto cx = [&](int x) { return std::clamp(x * d, 0, w); };
    const int sideWidth = s.sides ? 1 : 0;  // a dense board's bars have no sides: filled across
    const int xl0 = cx(s.left), xl1 = cx(s.left + sideWidth), xr1 = cx(s.right);
    const int xr0 = std::max(cx(s.right - sideWidth), xl1);
    const bool filled = s.fillRight > s.left;
    auto span = [](int a, int b) { return size_t(std::max(b - a, 0)); };
    for (int y = std::max(y0, s.top); y < std::min(y1, s.bottom + 1); ++y) {
        const bool inFill = filled && y >= bar.top && y < s.bottom;
        const bool edge = y == s.top || y == s.bottom;
        // Each row as spans of one colour or of the base: a wide bar is a few stores of whole vectors.
        for (int dy = std::max(y * d, 0); dy < std::min((y + 1) * d, h); ++dy) {
            QRgb* row = img[dy];
            if (sidesOnly && !edge) {
                FillPixels(row + xl0, span(xl0, xl1), inFill ? bar.fill : bar.outline);
                FillPixels(row + xr0, span(xr0, xr1), bar.outline);
            } else if (inFill) {
                FillPixels(row + xl0, span(xl0, xr0), bar.fill);
                FillPixels(row + xr0, span(xr0, xr1), bar.outline);
            } else if (edge) {
                FillPixels(row + xl0, span(xl0, xr1), bar.outline);
            } else {
                FillPixels(row + xl0, span(xl0, xl1), bar.outline);
                if (plain.Has(dy))
                    FillPixels(row + xl1, span(xl1, xr0), plain.colour[size_t(dy - plain.y0)]);
                else
                    std::memcpy(row + xl1, base[dy] + xl1, span(xl1, xr0) * sizeof(QRgb));
                FillPixels(row + xr0, span(xr0, xr1), bar.outline);
            }
        }
    }
}

void RewriteBoard(const Rows& img, const QImage& baseImage, int d, BoardBars& run, const Mark* marks,
                  BoardRow& row, std::vector<int>& lists) {
    const Rows base(baseImage);
    const int h = img.Height();
    const int top = run.rect.top, bottom = run.rect.bottom - 1;
    const int x0 = run.x0;
    const size_t n = size_t(run.x1 - run.x0), bars = run.columns.size();
    if (n == 0) return;
    auto span = [](int a, int b) { return size_t(std::max(b - a, 0)); };
    // The bars sorted by the inner row their fill starts on (tops above it count for the first), in their
    // order within a row (a later bar is painted over an earlier one): lists holds where each row's bars
    // end in the order, then the order. Counted, then placed: no chain of loads to follow row by row.
    const size_t inner = size_t(std::max(bottom - top - 1, 0));
    auto startRow = [&](size_t i) {
        return run.columns[i].filled && marks[i].top < bottom ? std::max(marks[i].top - (top + 1), 0) : -1;
    };
    lists.assign(inner + 1, 0);
    // The slots' top row in the same pass as the count: outlines across every slot, the fills of full
    // bars over them left of the right side (chosen without a branch: levels at random would mispredict
    // it); the full bars noted for the bottom row.
    row.full.clear();
    for (size_t i = 0; i < bars; ++i) {
        const BoardBars::Columns& c = run.columns[i];
        const Mark& mark = marks[i];
        const bool full = c.filled & (mark.top <= top) & (top < bottom);
        for (int dy = std::max(top * d, 0); dy < std::min((top + 1) * d, h); ++dy) {
            FillPixels(img[dy] + x0 + c.l0, span(c.l0, c.r0), full ? mark.fill : mark.outline);
            FillPixels(img[dy] + x0 + c.r0, span(c.r0, c.r1), mark.outline);
        }
        if (full) row.full.push_back(i);
        if (const int at = startRow(i); at >= 0) ++lists[size_t(at)];
    }
    if (bottom == top) return;

    const int ref = std::clamp((top + 1) * d, 0, h);
    const int dyEnd = std::clamp(bottom * d, 0, h);
    const size_t rows = size_t(std::max(dyEnd - ref, 0));
    if (run.baseKey != baseImage.cacheKey() || run.rowRuns.size() != rows + 1) {
        run.baseKey = baseImage.cacheKey();
        run.edgesAlike = d == 1 && top >= 0 && bottom < h &&
                         std::memcmp(base[top] + x0, base[bottom] + x0, n * sizeof(QRgb)) == 0;
        run.runs.clear();
        run.rowRuns.assign(1, 0);
        run.under.clear();
        run.skip.assign(rows, 0);
        for (const auto& [y0, y1] : run.overdrawn)
            for (int dy = std::max(y0, ref); dy < std::min(y1, dyEnd); ++dy) run.skip[size_t(dy - ref)] = 1;
        // Runs fewer than a vector's width apart are taken as one.
        constexpr int kJoin = 4;
        const QRgb* first = base[ref] + x0;
        for (int dy = ref; dy < dyEnd; ++dy) {
            const QRgb* own = base[dy] + x0;
            for (int x = 0; x < int(n) && !run.skip[size_t(dy - ref)]; ++x) {
                if (own[x] == first[x]) continue;
                if (run.runs.size() > run.rowRuns.back() && x - run.runs.back().last < kJoin)
                    run.runs.back().last = x + 1;
                else
                    run.runs.push_back({x, x + 1, 0});
            }
            run.rowRuns.push_back(run.runs.size());
            for (size_t j = run.rowRuns[run.rowRuns.size() - 2]; j < run.runs.size(); ++j) {
                run.runs[j].at = run.under.size();
                run.under.insert(run.under.end(), own + run.runs[j].first, own + run.runs[j].last);
            }
        }
    }
    int placed = 0;
    for (size_t r = 0; r <= inner; ++r) placed += std::exchange(lists[r], placed);
    lists.resize(inner + 1 + size_t(placed));
    int* order = lists.data() + inner + 1;
    for (size_t i = 0; i < bars; ++i)
        if (const int at = startRow(i); at >= 0) order[lists[size_t(at)]++] = int(i);
    // The row in the making starts as the first inner row's base with the sides over it.
    row.masked = !run.runs.empty();
    if (row.masked) row.mask.assign(n, 0);
    row.kept.resize(n);
    if (ref < dyEnd) std::memcpy(row.kept.data(), base[ref] + x0, n * sizeof(QRgb));
    for (size_t i = 0; i < bars && run.sided; ++i) {
        const BoardBars::Columns& c = run.columns[i];
        row.Paint(c.l0, c.l1, marks[i].outline);
        row.Paint(c.r0, c.r1, marks[i].outline);
    }
    for (int y = top + 1; y < bottom; ++y) {
        const size_t r = size_t(y - top - 1);
        for (int j = r > 0 ? lists[r - 1] : 0; j < lists[r]; ++j) {
            const BoardBars::Columns& c = run.columns[size_t(order[j])];
            row.Paint(c.l0, c.r0, marks[size_t(order[j])].fill);
        }
        for (int dy = std::max(y * d, ref); dy < std::min((y + 1) * d, dyEnd); ++dy) {
            const size_t r = size_t(dy - ref);
            if (run.skip[r]) continue;
            QRgb* to = img[dy] + x0;
            std::memcpy(to, row.kept.data(), n * sizeof(QRgb));
            for (size_t j = run.rowRuns[r]; j < run.rowRuns[r + 1]; ++j) {
                const BoardBars::Run& own = run.runs[j];
                Underlay(row.mask.data() + own.first, run.under.data() + own.at, to + own.first,
                         size_t(own.last - own.first));
            }
        }
    }
    if (!run.edgesAlike) {  // the slots' bottom row: outlines across every slot
        for (int dy = std::max(bottom * d, 0); dy < std::min((bottom + 1) * d, h); ++dy)
            for (size_t i = 0; i < bars; ++i) {
                const BoardBars::Columns& c = run.columns[i];
                FillPixels(img[dy] + x0 + c.l0, span(c.l0, c.r1), marks[i].outline);
            }
        return;
    }
    // The bottom row is the top one but where a full bar's fill lies over the top: copied, then mended.
    std::memcpy(img[bottom] + x0, img[top] + x0, n * sizeof(QRgb));
    for (size_t i : row.full) {
        const BoardBars::Columns& c = run.columns[i];
        FillPixels(img[bottom] + x0 + c.l0, span(c.l0, c.r1), marks[i].outline);
    }
}

}  // namespace chart_detail
