#pragma once

#include <QImage>
#include <QRegion>
#include <vector>

#include "model/Rect.h"

// A window that shows composed pictures.
class CPresentTarget {
  public:
    virtual ~CPresentTarget() = default;
    virtual VRect GetWindowRect() const = 0;  // on screen, frame included; width/height = the picture size
    virtual bool IsLayered() const = 0;       // translucent window with per-pixel alpha
    virtual void UpdateLayered(const QImage& picture, VRect windowRect) = 0;
    virtual void CopyToClient(const QImage& picture, int w, int h) = 0;  // shown at client (0, 0) next paint
    // The picture shown so far changed only in these rectangles (logical pixels): a window that shows the
    // picture itself (not a copy of it) needs to paint only them. By default the whole picture is copied.
    virtual void CopyChangedToClient(const QImage& picture, const std::vector<VRect>& changed);
};

// Shows the picture on the window: a layered window takes the whole picture with its alpha at the window's
// place and size; any other window gets the w x h block from the picture's (0, 0) at its client (0, 0),
// w and h being the window's outer size. Null arguments: nothing.
void PresentToWindow(CPresentTarget* window, const QImage* picture);
// The same for a picture the window keeps showing that changed only in the given rectangles: a layered
// window still takes the whole picture.
void PresentChanged(CPresentTarget* window, const QImage* picture, const std::vector<VRect>& changed);

// The rectangles as a region to repaint, inside bounds: rectangles that follow each other from left to
// right (the bars of a row of boards) are joined into their bounding rectangle, a few instead of
// thousands, which a region adds up slowly; so the region may hold more than the rectangles.
QRegion ChangedRegion(const std::vector<VRect>& changed, VRect bounds);
