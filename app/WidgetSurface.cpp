#include "app/WidgetSurface.h"

#include <QWidget>

VRect CWidgetSurface::GetWindowRect() const {
    const QRect g = m_widget.geometry();
    const QSize size = m_pictureSize.isEmpty() ? g.size() : m_pictureSize;
    return VRect{g.x(), g.y(), g.x() + size.width(), g.y() + size.height()};
}

bool CWidgetSurface::IsLayered() const { return m_widget.testAttribute(Qt::WA_TranslucentBackground); }

void CWidgetSurface::UpdateLayered(const QImage& picture, VRect windowRect) {
    CopyToClient(picture, windowRect.Width(), windowRect.Height());
}

void CWidgetSurface::CopyToClient(const QImage& picture, int, int) {
    m_presented = picture;
    m_shown = &m_presented;
    Repaint(m_widget.rect());
}

void CWidgetSurface::CopyChangedToClient(const QImage& picture, const std::vector<VRect>& changed) {
    const bool same = m_shown == &picture;
    m_shown = &picture;
    m_presented = QImage();
    // Another picture was shown before: all of it is new to the window.
    if (!same) {
        Repaint(m_widget.rect());
        return;
    }
    const QRect r = m_widget.rect();
    Repaint(ChangedRegion(changed, VRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}));
}

void CWidgetSurface::Repaint(const QRegion& region) {
    // Hidden, the window keeps nothing: it paints all of the picture when it is shown.
    if (!m_widget.isVisible() || region.isEmpty()) return;
    m_bPresenting = true;
    m_widget.repaint(region);
    m_bPresenting = false;
}
