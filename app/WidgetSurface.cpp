#include "app/WidgetSurface.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "draw/DrawHelpers.h"
#include "picture/WindowComposer.h"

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
    m_changed = &changed;
    Repaint(ChangedRegion(changed, VRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}));
    m_changed = nullptr;
}

QImage* CWidgetSurface::Store() {
    if (!m_widget.isVisible() || IsLayered()) return nullptr;
    QImage* image = StoreImage();
    return image != nullptr && KeepsPixels(*image) ? image : nullptr;
}

bool CWidgetSurface::KeepsPixels(const QImage& store) {
    // Qt clears what a paint opens of a store with alpha, except X11's: an opaque window's store there is
    // premultiplied ARGB for faster blending, and only a translucent window's (left out above) is cleared.
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    return !store.hasAlphaChannel() || (x11 && store.format() == QImage::Format_ARGB32_Premultiplied);
}

CWidgetSurface::Writing::Writing(CWidgetSurface& surface) {
    const QImage* image = surface.Store();
    if (image == nullptr || image->isNull()) return;
    m_store = surface.m_widget.backingStore();
    m_store->beginPaint(QRegion(surface.m_widget.rect()));
    m_image = surface.Store();  // the device Qt hands a paint that begins
}

CWidgetSurface::Writing::~Writing() {
    if (m_store != nullptr) m_store->endPaint();
}

QImage* CWidgetSurface::StoreImage() {
    QBackingStore* store = m_widget.isWindow() ? m_widget.backingStore() : nullptr;
    // A store Qt has not sized yet may have no device at all (Windows' answers a pointer to nothing).
    QPaintDevice* device = store != nullptr && !store->size().isEmpty() ? store->paintDevice() : nullptr;
    auto* image =
        device != nullptr && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    // A store's first picture writes all of it: on a virtual machine a fault a page costs about as much
    // as the rest of the first picture.
    if (image != nullptr && !image->isNull() && image->constBits() != m_preparedStore) {
        PrepareFreshMemory(image->bits(), size_t(image->sizeInBytes()));
        m_preparedStore = image->constBits();
    }
    return image;
}

void CWidgetSurface::Present(const CWindowComposer& composer, const std::vector<VRect>& changed) {
    if (!composer.KeptIn(Store())) {
        PresentChanged(this, &composer.Picture(), changed);
        return;
    }
    const bool same = ShowsStore();
    ShowStore();
    const QRect r = m_widget.rect();
    // Another picture was shown before: all of it is new to the window.
    Repaint(same
                ? ChangedRegion(changed, VRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()})
                : QRegion(r));
}

void CWidgetSurface::Repaint(const QRegion& region) {
    // Hidden, the window keeps nothing: it paints all of the picture when it is shown.
    if (!m_widget.isVisible() || region.isEmpty()) return;
    m_bPresenting = true;
    m_widget.repaint(region);
    m_bPresenting = false;
}

void CWidgetSurface::Paint(const QRegion& region) {
    if (ShowsStore()) return;  // the picture was composed where Qt flushes it from
    const QImage& picture = *m_shown;
    QImage* target = StoreImage();
    // The painter's blit of a whole picture goes through conversions and a thread pool; rows of 32-bit
    // pixels of the same density are copied as they are (opaque premultiplied pixels are RGB32's too).
    const bool rows =
        target != nullptr && !picture.isNull() && picture.format() == QImage::Format_ARGB32_Premultiplied &&
        (target->format() == QImage::Format_ARGB32_Premultiplied ||
         target->format() == QImage::Format_RGB32) &&
        target->devicePixelRatio() == picture.devicePixelRatio() && picture.devicePixelRatio() == 1.0;
    if (!rows) {
        QPainter painter(&m_widget);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPointF(0, 0), picture);
        return;
    }
    const QRect bounds = picture.rect() & target->rect();
    uchar* to = target->bits();
    const uchar* from = picture.constBits();
    const qsizetype toStride = target->bytesPerLine(), fromStride = picture.bytesPerLine();
    auto copy = [&](const QRect& r) {
        const QRect c = r & bounds;
        for (int y = c.top(); y <= c.bottom(); ++y)
            std::memcpy(to + y * toStride + c.left() * 4, from + y * fromStride + c.left() * 4,
                        size_t(c.width()) * 4);
    };
    // Presenting changes, the rest of the region still shows these pixels, unless the store clears what
    // it repaints (a store with alpha does): then only what changed need be copied.
    // Thousands of small rectangles (every bar moved) cost more one by one than the region's long rows.
    constexpr size_t kMostRectangles = 1024;
    if (m_bPresenting && m_changed != nullptr && m_changed->size() <= kMostRectangles &&
        !target->hasAlphaChannel()) {
        const QRect within = region.boundingRect();
        for (const VRect& r : *m_changed)
            if (r.Width() > 0 && r.Height() > 0) copy(QRect(r.left, r.top, r.Width(), r.Height()) & within);
        return;
    }
    for (const QRect& r : region) copy(r);
}
