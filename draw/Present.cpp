#include "draw/Present.h"

#include <algorithm>

void PresentToWindow(CPresentTarget* window, const QImage* picture) {
    if (window == nullptr || picture == nullptr) return;
    const VRect rect = window->GetWindowRect();
    if (window->IsLayered())
        window->UpdateLayered(*picture, rect);
    else
        window->CopyToClient(*picture, rect.Width(), rect.Height());
}

void CPresentTarget::CopyChangedToClient(const QImage& picture, const std::vector<VRect>&) {
    const VRect rect = GetWindowRect();
    CopyToClient(picture, rect.Width(), rect.Height());
}

void PresentChanged(CPresentTarget* window, const QImage* picture, const std::vector<VRect>& changed) {
    if (window == nullptr || picture == nullptr) return;
    if (window->IsLayered())
        window->UpdateLayered(*picture, window->GetWindowRect());
    else
        window->CopyChangedToClient(*picture, changed);
}

namespace {

// The union of rectangles, built at once as the region's own bands (rows of equal top and bottom, their
// pieces left to right, neither touching nor overlapping; a band equal to the one just above it is part
// of it). Adding rectangles one by one to a region copies the region each time.
QRegion UniteAll(const std::vector<QRect>& rects) {
    if (rects.size() <= 1) return rects.empty() ? QRegion() : QRegion(rects.front());
    std::vector<int> edges;  // of the bands: every top and every bottom (exclusive)
    edges.reserve(rects.size() * 2);
    for (const QRect& r : rects) {
        edges.push_back(r.top());
        edges.push_back(r.bottom() + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<QRect> byTop = rects, active;  // active: the rectangles that reach into the band
    std::sort(byTop.begin(), byTop.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    size_t next = 0;
    std::vector<QRect> bands;                        // the result, band after band
    std::vector<std::pair<int, int>> pieces, above;  // [left, right) of this band and of the band above
    size_t aboveFirst = 0;                           // where the band above begins in bands
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
        const int top = edges[e], bottom = edges[e + 1];
        // Every top and bottom is an edge: a rectangle begun and not ended covers the whole band.
        while (next < byTop.size() && byTop[next].top() <= top) active.push_back(byTop[next++]);
        active.erase(
            std::remove_if(active.begin(), active.end(), [&](const QRect& r) { return r.bottom() < top; }),
            active.end());
        pieces.clear();
        for (const QRect& r : active) pieces.emplace_back(r.left(), r.right() + 1);
        std::sort(pieces.begin(), pieces.end());
        size_t kept = 0;
        for (const auto& p : pieces) {
            if (kept > 0 && p.first <= pieces[kept - 1].second)
                pieces[kept - 1].second = std::max(pieces[kept - 1].second, p.second);
            else
                pieces[kept++] = p;
        }
        pieces.resize(kept);
        if (pieces.empty()) {
            above.clear();
            continue;
        }
        if (pieces == above && bands[aboveFirst].bottom() + 1 == top) {
            for (size_t i = aboveFirst; i < bands.size(); ++i) bands[i].setBottom(bottom - 1);
            continue;
        }
        aboveFirst = bands.size();
        for (const auto& p : pieces) bands.emplace_back(p.first, top, p.second - p.first, bottom - top);
        above = pieces;
    }
    QRegion region;
    region.setRects(bands.data(), int(bands.size()));
    return region;
}

}  // namespace

QRegion ChangedRegion(const std::vector<VRect>& changed, VRect bounds) {
    // Small rectangles that follow each other from left to right are joined: a row of boards, bar after
    // bar. A large one (a board written whole, the rows of a wide bar) stands alone: the gaps a join would
    // add could cost more to present than a region of a few rectangles more.
    constexpr int64_t kLarge = 4096;
    auto large = [](const VRect& r) { return int64_t(r.Width()) * r.Height() >= kLarge; };
    std::vector<QRect> runs;
    VRect run;
    int joined = 0;
    auto flush = [&] {
        const VRect r{std::max(run.left, bounds.left), std::max(run.top, bounds.top),
                      std::min(run.right, bounds.right), std::min(run.bottom, bounds.bottom)};
        if (joined > 0 && r.Width() > 0 && r.Height() > 0)
            runs.emplace_back(r.left, r.top, r.Width(), r.Height());
        joined = 0;
    };
    for (const VRect& r : changed) {
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        if (joined > 0 && r.left >= run.left && !large(r) && !large(run)) {
            run = {run.left, std::min(run.top, r.top), std::max(run.right, r.right),
                   std::max(run.bottom, r.bottom)};
            ++joined;
            continue;
        }
        flush();
        run = r;
        joined = 1;
    }
    flush();
    return UniteAll(runs);
}
