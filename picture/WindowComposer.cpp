#include "picture/WindowComposer.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "chart/BaselineOutline.h"
#include "chart/BoardView.h"
#include "chart/PictureRows.h"
#include "chart/SignalChart.h"
#include "chart/StartupOverlay.h"
#include "draw/DrawHelpers.h"
#include "model/SignalModel.h"

namespace {

// Row by row: a store's rows may be longer than the picture's.
void CopyRows(QImage& to, const QImage& from) {
    const int h = std::min(to.height(), from.height());
    const size_t n = size_t(std::min(to.width(), from.width())) * 4;
    if (to.bytesPerLine() == from.bytesPerLine() && size_t(to.bytesPerLine()) == n) {
        std::memcpy(to.bits(), from.constBits(), n * size_t(h));
        return;
    }
    for (int y = 0; y < h; ++y) std::memcpy(to.scanLine(y), from.constScanLine(y), n);
}

}  // namespace

bool CWindowComposer::StoreFits(const QImage* store, QSize size, qreal dpr) {
    // Only at one device pixel a logical one: the store of a scaled screen is left to Qt's painter.
    return store != nullptr && !store->isNull() &&
           (store->format() == QImage::Format_RGB32 ||
            store->format() == QImage::Format_ARGB32_Premultiplied) &&
           dpr == 1.0 && store->devicePixelRatio() == dpr && !size.isEmpty() &&
           store->width() >= size.width() && store->height() >= size.height();
}

CWindowComposer::Place CWindowComposer::PlaceOf(const QImage& store) {
    // The key's high half is the image data's serial number, new whenever Qt makes the store's image anew
    // (even at the same address); its low half counts every write access, which says nothing here.
    return Place{false,         store.constBits(), store.cacheKey() >> 32,
                 store.width(), store.height(),    store.bytesPerLine()};
}

QImage CWindowComposer::View(uchar* bits, const QImage& store, QSize size, qreal dpr) {
    QImage view(bits, size.width(), size.height(), store.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
    view.setDevicePixelRatio(dpr);
    return view;
}

bool CWindowComposer::FitsPicture(const QImage& image) const {
    return image.size() == m_size && image.devicePixelRatio() == m_dpr &&
           image.format() == QImage::Format_ARGB32_Premultiplied;
}

bool CWindowComposer::KeptIn(const QImage* store) const {
    return !m_place.own && m_place.bits != nullptr && StoreFits(store, m_size, m_dpr) &&
           PlaceOf(*store) == m_place;
}

bool CWindowComposer::Holds(const QImage* store) const {
    if (m_place.own) return !m_picture.isNull() && !StoreFits(store, m_size, m_dpr);
    return KeptIn(store);
}

bool CWindowComposer::MoveInto(QImage* store) {
    if (!m_place.own || m_picture.isNull() || !StoreFits(store, m_size, m_dpr)) return false;
    QImage view = View(store->bits(), *store, m_size, m_dpr);
    CopyRows(view, m_picture);
    m_place = PlaceOf(*store);
    m_picture = QImage();
    return true;
}

QImage CWindowComposer::CopyOfPicture(const QImage* store) const {
    if (m_place.own) return m_picture.copy();
    if (!KeptIn(store)) return QImage();
    // A picture as the own image would be (its density and resolution too); a store keeps one only at
    // one device pixel a logical one.
    QImage copy = NewPicture(m_size.width(), m_size.height());
    if (!copy.isNull()) CopyRows(copy, View(const_cast<uchar*>(store->constBits()), *store, m_size, m_dpr));
    return copy;
}

std::vector<VRect> CWindowComposer::Compose(CVirToolBar& toolbar, const WindowPictureContent& content,
                                            qreal dpr, QImage* store) {
    const int w = toolbar.m_rcHost.Width();
    const int h = toolbar.m_rcHost.Height();
    if (w <= 0 || h <= 0) {
        m_picture = QImage();
        m_base = QImage();
        m_baseReady = false;
        m_shows = Shows::Other;
        m_place = Place{};
        m_size = QSize();
        return {};
    }
    if (!(dpr > 0)) dpr = 1.0;
    const QSize size(qRound(w * dpr), qRound(h * dpr));
    if (size != m_size || dpr != m_dpr) m_shows = Shows::Other;
    m_size = size;
    m_dpr = dpr;
    // The picture is written here, in place; a view of the store lives only for this compose.
    QImage view;
    QImage* at = &m_picture;
    if (StoreFits(store, size, dpr)) {
        uchar* bits = store->bits();  // a store shared with someone is detached now, before it is known
        const Place place = PlaceOf(*store);
        if (!(place == m_place)) m_shows = Shows::Other;
        m_place = place;
        m_picture = QImage();
        view = View(bits, *store, size, dpr);
        at = &view;
    } else {
        if (!m_place.own || !FitsPicture(m_picture)) {
            // A picture kept in a store before is not here: composed afresh.
            if (!FitsPicture(m_picture)) m_picture = NewPicture(w, h, dpr);
            m_shows = Shows::Other;
        }
        m_place = Place{};
        m_place.own = true;
        // Written in place: whoever still holds the picture shown before keeps it unchanged.
        m_picture.bits();
    }
    QImage& picture = *at;
    const std::vector<VRect> whole{VRect{0, 0, w, h}};
    const CSignalFrame* chart = content.chart;
    const bool overlay = content.overlay && !content.overlayText.isEmpty();
    const bool more = overlay || (chart && (content.baseline || content.boardView));
    auto drawMore = [&](QPainter& g) {
        if (content.findings) DrawFindings(g, chart, *content.findings);
        if (chart && content.baseline) DrawBaselineOutline(g, *chart, *content.baseline);
        if (chart && content.boardView) DrawBoardViewMarks(g, *chart, content.boardViewHover);
        if (content.overlay) DrawStartupOverlay(g, content.overlayText);
    };

    // The layout was drawn directly last time too, and no idle moment made its base: made now.
    if (m_needsPreparing && chart != nullptr) Prepare(toolbar, chart);
    const bool kept = chart != nullptr && m_baseReady && FitsPicture(m_base) && m_chart.Usable() &&
                      m_chart.Holds(*chart) && toolbar.CurrentLook() == m_look;
    if (kept) {
        std::vector<VRect> changed;
        QPainter g(&picture);
        if (m_shows != Shows::Kept) {
            // Every bar is written below; what lies under them comes from the base.
            CopyRows(picture, m_base);
            m_chart.Forget();
            m_shows = Shows::Other;
            m_findingsShown.reset();
            m_findingsReach.clear();
        }
        if (m_chart.StoreBars(g, picture, m_base, *chart, changed)) {
            m_needsPreparing = false;
            if (m_shows != Shows::Kept) changed = whole;
            m_shows = Shows::Kept;
            if (more) {
                drawMore(g);
                m_shows = Shows::KeptAndMore;
                return whole;
            }
            std::vector<VRect> layer;
            LayFindings(g, picture, *chart, content.findings, layer);
            if (!(changed.size() == 1 && changed[0] == whole[0]))
                changed.insert(changed.end(), layer.begin(), layer.end());
            return changed;
        }
        // A bar out of its slot: this scan is drawn directly.
    }

    picture.fill(Qt::transparent);
    m_shows = Shows::Other;
    QPainter g(&picture);
    toolbar.DrawButtons(g);
    if (chart) chart_detail::DrawFrameUncached(g, *chart);
    drawMore(g);
    m_needsPreparing = chart != nullptr && chart->IsComplete() && !kept &&
                       !(m_baseReady && m_chart.Holds(*chart) && !m_chart.Usable());
    return whole;
}

void CWindowComposer::LayFindings(QPainter& g, QImage& picture, const CSignalFrame& chart,
                                  const ChartFindings* findings, std::vector<VRect>& changed) {
    if (findings ? m_findingsShown && *m_findingsShown == *findings : !m_findingsShown) return;
    // What the findings shown before touched lies beside the bars: the base holds what belongs there.
    const chart_detail::Rows to(picture), from(m_base);
    const qreal d = picture.devicePixelRatio();
    for (const VRect& r : m_findingsReach) {
        const int x0 = std::clamp(int(r.left * d), 0, to.Width()),
                  x1 = std::clamp(int(r.right * d + 0.999), 0, to.Width());
        const int y0 = std::clamp(int(r.top * d), 0, to.Height()),
                  y1 = std::clamp(int(r.bottom * d + 0.999), 0, to.Height());
        for (int y = y0; y < y1 && x0 < x1; ++y)
            std::memcpy(to[y] + x0, from[y] + x0, size_t(x1 - x0) * sizeof(QRgb));
        changed.push_back(r);
    }
    m_findingsReach.clear();
    m_findingsShown.reset();
    if (!findings) return;
    DrawFindings(g, &chart, *findings);
    m_findingsReach = FindingsReach(&chart, *findings);
    changed.insert(changed.end(), m_findingsReach.begin(), m_findingsReach.end());
    m_findingsShown = *findings;
}

bool CWindowComposer::Prepare(CVirToolBar& toolbar, const CSignalFrame* frame) {
    m_needsPreparing = false;
    if (frame == nullptr || !frame->IsComplete() || m_size.isEmpty()) return false;
    const CVirToolBar::Look look = toolbar.CurrentLook();
    const bool sameGeometry = m_baseReady && FitsPicture(m_base);
    if (sameGeometry && look == m_look && m_chart.Holds(*frame)) return false;
    QImage base = NewPicture(toolbar.m_rcHost.Width(), toolbar.m_rcHost.Height(), m_dpr);
    if (!FitsPicture(base)) return false;
    {
        QPainter g(&base);
        toolbar.DrawButtons(g);
        // The layout is analysed once; a new look of the toolbar only draws the base again.
        if (!sameGeometry || !m_chart.Holds(*frame)) m_chart.Adopt(g, *frame);
        if (m_chart.Usable()) m_chart.DrawStatics(g);
    }
    m_base = std::move(base);
    m_look = look;
    m_baseReady = true;
    m_shows = Shows::Other;
    return m_chart.Usable();
}
