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
    if (m_widget.isVisible()) {
        m_bPresenting = true;
        m_widget.repaint();
        m_bPresenting = false;
    }
}
