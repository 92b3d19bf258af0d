#pragma once

#include <QImage>
#include <optional>
#include <vector>

#include "chart/FindingMarks.h"
#include "chart/KeptChart.h"
#include "model/Rect.h"
#include "picture/WindowPicture.h"
#include "toolbar/VirToolBar.h"

// The window's picture, kept between redraws and composed again in place, so that a redraw writes and
// presents only what changed. The pixels are always those ComposeWindowPicture gives for the same
// toolbar and content.
//
// What lies under the bars (the toolbar's background and buttons and the chart's figures that stay) is
// the base: drawn once per layout and toolbar look by Prepare(), after the first picture of a layout has
// been composed directly, so the first chart costs one drawing of each figure (the window calls it when
// idle; a second direct compose of the same layout calls it itself). While the look, the layout
// and the picture's geometry stay, a scan rewrites only the rows of the bars that changed; an overlay or a
// baseline outline is drawn over a fresh copy of the base and the bars. The findings lie beside the bars,
// never over them: while the bars are kept they are a layer of their own, written again only when they
// change (their old pixels taken back from the base).
class CWindowComposer {
  public:
    // Composes the picture; returns the rectangles that changed (logical pixels), the whole picture when
    // it was composed afresh.
    std::vector<VRect> Compose(CVirToolBar& toolbar, const WindowPictureContent& content, qreal dpr = 1.0);
    // The last picture composed drew a layout without its base: Prepare() would make it.
    bool NeedsPreparing() const { return m_needsPreparing; }
    // Makes the base for the toolbar's look and frame's layout in the picture's geometry, so that the
    // next compose of that layout is kept; nothing when it is made already or the layout must be drawn
    // directly. The picture itself is not changed. True when a base was made.
    bool Prepare(CVirToolBar& toolbar, const CSignalFrame* frame);

    const QImage& Picture() const { return m_picture; }

  private:
    enum class Shows { Other, Kept, KeptAndMore };  // what the picture holds besides its base
    // Over a kept picture: the findings as they should be now, the rectangles that changed appended.
    void LayFindings(QPainter& g, const CSignalFrame& chart, const ChartFindings* findings,
                     std::vector<VRect>& changed);

    QImage m_picture, m_base;
    CVirToolBar::Look m_look;  // the look the base was drawn with
    bool m_baseReady = false;
    bool m_needsPreparing = false;
    Shows m_shows = Shows::Other;
    chart_detail::CKeptChart m_chart;
    // The findings a kept picture shows (none: nothing of them), and every pixel they touched there.
    std::optional<ChartFindings> m_findingsShown;
    std::vector<VRect> m_findingsReach;
};
