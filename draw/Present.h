#pragma once

#include <QImage>

#include "model/Rect.h"

// A window that shows composed pictures.
class CPresentTarget {
  public:
    virtual ~CPresentTarget() = default;
    virtual VRect GetWindowRect() const = 0;  // on screen, frame included; width/height = the picture size
    virtual bool IsLayered() const = 0;       // translucent window with per-pixel alpha
    virtual void UpdateLayered(const QImage& picture, VRect windowRect) = 0;
    virtual void CopyToClient(const QImage& picture, int w, int h) = 0;  // shown at client (0, 0) next paint
};

// Shows the picture on the window: a layered window takes the whole picture with its alpha at the window's
// place and size; any other window gets the w x h block from the picture's (0, 0) at its client (0, 0),
// w and h being the window's outer size. Null arguments: nothing.
void PresentToWindow(CPresentTarget* window, const QImage* picture);
