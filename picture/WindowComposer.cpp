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

bool SameGeometry(const QImage& a, const QImage& b) {
    return a.size() == b.size() && a.devicePixelRatio() == b.devicePixelRatio() && a.format() == b.format();
}

}  // namespace

std::vector<VRect> CWindowComposer::Compose(CVirToolBar& toolbar, const WindowPictureContent& content,
                                            qreal dpr) {
    const int w = toolbar.m_rcHost.Width();
    const int h = toolbar.m_rcHost.Height();
    if (w <= 0 || h <= 0) {
        m_picture = QImage();
        m_base = QImage();
        m_baseReady = false;
        m_shows = Shows::Other;
        return {};
    }
    if (m_picture.isNull() || m_picture.devicePixelRatio() != dpr || m_picture.width() != qRound(w * dpr) ||
        m_picture.height() != qRound(h * dpr)) {
        m_picture = NewPicture(w, h, dpr);
        m_shows = Shows::Other;
    }
    // Written in place: whoever still holds the picture shown before keeps it unchanged.
    m_picture.bits();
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
    const bool kept = chart != nullptr && m_baseReady && SameGeometry(m_base, m_picture) &&
                      m_chart.Usable() && m_chart.Holds(*chart) && toolbar.CurrentLook() == m_look;
    if (kept) {
        std::vector<VRect> changed;
        QPainter g(&m_picture);
        if (m_shows != Shows::Kept) {
            // Every bar is written below; what lies under them comes from the base.
            std::memcpy(m_picture.bits(), m_base.constBits(), size_t(m_base.sizeInBytes()));
            m_chart.Forget();
            m_shows = Shows::Other;
            m_findingsShown.reset();
            m_findingsReach.clear();
        }
        if (m_chart.StoreBars(g, m_picture, m_base, *chart, changed)) {
            m_needsPreparing = false;
            if (m_shows != Shows::Kept) changed = whole;
            m_shows = Shows::Kept;
            if (more) {
                drawMore(g);
                m_shows = Shows::KeptAndMore;
                return whole;
            }
            std::vector<VRect> layer;
            LayFindings(g, *chart, content.findings, layer);
            if (!(changed.size() == 1 && changed[0] == whole[0]))
                changed.insert(changed.end(), layer.begin(), layer.end());
            return changed;
        }
        // A bar out of its slot: this scan is drawn directly.
    }

    m_picture.fill(Qt::transparent);
    m_shows = Shows::Other;
    QPainter g(&m_picture);
    toolbar.DrawButtons(g);
    if (chart) chart_detail::DrawFrameUncached(g, *chart);
    drawMore(g);
    m_needsPreparing = chart != nullptr && chart->IsComplete() && !kept &&
                       !(m_baseReady && m_chart.Holds(*chart) && !m_chart.Usable());
    return whole;
}

void CWindowComposer::LayFindings(QPainter& g, const CSignalFrame& chart, const ChartFindings* findings,
                                  std::vector<VRect>& changed) {
    if (findings ? m_findingsShown && *m_findingsShown == *findings : !m_findingsShown) return;
    // What the findings shown before touched lies beside the bars: the base holds what belongs there.
    const chart_detail::Rows to(m_picture), from(m_base);
    const qreal d = m_picture.devicePixelRatio();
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
    if (frame == nullptr || !frame->IsComplete() || m_picture.isNull()) return false;
    const CVirToolBar::Look look = toolbar.CurrentLook();
    const bool sameGeometry = m_baseReady && SameGeometry(m_base, m_picture);
    if (sameGeometry && look == m_look && m_chart.Holds(*frame)) return false;
    QImage base =
        NewPicture(toolbar.m_rcHost.Width(), toolbar.m_rcHost.Height(), m_picture.devicePixelRatio());
    if (!SameGeometry(base, m_picture)) return false;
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
