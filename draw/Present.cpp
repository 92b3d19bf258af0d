#include "draw/Present.h"

void PresentToWindow(CPresentTarget* window, const QImage* picture) {
    if (window == nullptr || picture == nullptr) return;
    const VRect rect = window->GetWindowRect();
    if (window->IsLayered())
        window->UpdateLayered(*picture, rect);
    else
        window->CopyToClient(*picture, rect.Width(), rect.Height());
}
