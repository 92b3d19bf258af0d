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

QRegion ChangedRegion(const std::vector<VRect>& changed, VRect bounds) {
    // Small rectangles that follow each other from left to right are joined: a row of boards, bar after
    // bar. A large one (a board written whole, the rows of a wide bar) stands alone: the gaps a join would
    // add could cost more to present than a region of a few rectangles more.
    constexpr int64_t kLarge = 4096;
    auto large = [](const VRect& r) { return int64_t(r.Width()) * r.Height() >= kLarge; };
    QRegion region;
    VRect run;
    int joined = 0;
    auto flush = [&] {
        const VRect r{std::max(run.left, bounds.left), std::max(run.top, bounds.top),
                      std::min(run.right, bounds.right), std::min(run.bottom, bounds.bottom)};
        if (joined > 0 && r.Width() > 0 && r.Height() > 0)
            region += QRect(r.left, r.top, r.Width(), r.Height());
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
    return region;
}
