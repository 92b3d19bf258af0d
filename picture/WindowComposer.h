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
//
// The picture is kept in the composer's own image, or in a window's backing store, which then needs no
// copy to be shown: every changed pixel is written once. Qt may free or reallocate the store's memory at
// any time the event loop runs, so nothing here holds on to it: the store is handed to every call that
// uses the picture, and what it held last is known by its identity (memory, size, stride and the image's
// serial number), not by a pointer kept. A store that is not the one written last gets the picture
// composed afresh.
class CWindowComposer {
  public:
    // Composes the picture, in store when it can keep it (StoreFits), else in the own image; returns the
    // rectangles that changed (logical pixels), the whole picture when it was composed afresh.
    std::vector<VRect> Compose(CVirToolBar& toolbar, const WindowPictureContent& content, qreal dpr = 1.0,
                               QImage* store = nullptr);
    // The last picture composed drew a layout without its base: Prepare() would make it.
    bool NeedsPreparing() const { return m_needsPreparing; }
    // Makes the base for the toolbar's look and frame's layout in the picture's geometry, so that the
    // next compose of that layout is kept; nothing when it is made already or the layout must be drawn
    // directly. The picture itself is not changed. True when a base was made.
    bool Prepare(CVirToolBar& toolbar, const CSignalFrame* frame);

    // Whether store can keep a picture of size (device pixels) and density dpr: the picture's pixels at
    // its top left, with its stride. The picture's pixels are opaque premultiplied ARGB, whose bits are
    // RGB32's too, so a store of either kind shows exactly them. Whoever hands a store vouches that Qt
    // leaves its pixels as they are between paints (it clears what a paint opens of a translucent one).
    static bool StoreFits(const QImage* store, QSize size, qreal dpr);
    // The last compose's picture is in store, which still holds what was written there.
    bool KeptIn(const QImage* store) const;
    // The last compose's picture is where a compose with store would put it now: in store, or in the own
    // image when store cannot keep it. False also before the first compose.
    bool Holds(const QImage* store) const;
    // Moves a picture kept in the own image into store, which can keep it, as it is (copied, not
    // composed); the own image is given up. False, with nothing done, otherwise.
    bool MoveInto(QImage* store);
    // The picture in memory of its own, wherever it is kept (store: as for Holds); null when it is lost.
    QImage CopyOfPicture(const QImage* store) const;
    // The own image: the picture unless it is kept in a store.
    const QImage& Picture() const { return m_picture; }

  private:
    // Where a picture was composed: the own image, or a store known by what identifies its memory.
    struct Place {
        bool own = false;
        const uchar* bits = nullptr;
        qint64 serial = 0;
        int width = 0, height = 0;
        qsizetype stride = 0;
        friend bool operator==(const Place&, const Place&) = default;
    };
    static Place PlaceOf(const QImage& store);
    static QImage View(uchar* bits, const QImage& store, QSize size, qreal dpr);
    // The base's geometry is the picture's.
    bool FitsPicture(const QImage& image) const;
    enum class Shows { Other, Kept, KeptAndMore };  // what the picture holds besides its base
    // Over a kept picture: the findings as they should be now, the rectangles that changed appended.
    void LayFindings(QPainter& g, QImage& picture, const CSignalFrame& chart, const ChartFindings* findings,
                     std::vector<VRect>& changed);

    QImage m_picture, m_base;
    Place m_place;  // where the last compose's picture is
    QSize m_size;   // its size in device pixels
    qreal m_dpr = 1.0;
    CVirToolBar::Look m_look;  // the look the base was drawn with
    bool m_baseReady = false;
    bool m_needsPreparing = false;
    Shows m_shows = Shows::Other;
    chart_detail::CKeptChart m_chart;
    // The findings a kept picture shows (none: nothing of them), and every pixel they touched there.
    std::optional<ChartFindings> m_findingsShown;
    std::vector<VRect> m_findingsReach;
};
