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
    // At most this many rectangles joined, and only those that nearly touch side by side.
    constexpr int kJoin = 16, kGap = 8;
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
        if (joined > 0 && joined < kJoin && r.left >= run.left && r.left <= run.right + kGap &&
            r.top < run.bottom + kGap && run.top < r.bottom + kGap) {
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
