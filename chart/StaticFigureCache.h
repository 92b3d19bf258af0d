#pragma once

#include <QImage>
#include <QRegion>
#include <memory>
#include <vector>

#include "chart/ChartFigures.h"
#include "chart/PictureRows.h"

class QPainter;

// The cache of what stays between scans. A complete scan's chart differs from the one before only in its
// bars, so the figures around them (borders, captions, threshold lines, the information line) are
// rendered once into a picture of their own over the white background and copied where the picture
// underneath is still white; the bars are stored straight into the picture every time.
//
// An entry is keyed on everything that decides those pixels: the target picture's size, device pixel
// ratio, format and resolution, and every static figure with its parameters together with the bar slots
// (the layout of the figure list, levels excluded). Two entries are kept, most recently used first. An
// entry first finds where each figure leaves ink; its picture is rendered on the first draw that copies
// from it (a window that keeps its chart never does).
// Layouts where copying cannot give exactly the direct picture (overlapping bars or boards, fractional
// device pixel ratios, transformed or clipped painters) are left to the direct draw.
namespace chart_detail {

struct CacheEntry {
    // key: the picture's geometry and every static figure with its parameters, and the bar slots
    QSize size;
    qreal dpr = 1;
    QImage::Format format = QImage::Format_Invalid;
    int dpmX = 0, dpmY = 0;
    std::vector<Op> layout;

    bool usable = false;
    int d = 1;                              // device pixels a logical pixel, each way
    std::vector<std::vector<DevRect>> ink;  // per figure, where it leaves ink (device pixels)
    bool pictureReady = false;              // picture and groups made (on the first cached draw)
    QImage picture;                         // the static figures over the white background
    struct Group {                          // figures whose ink touches: copied together or drawn together
        std::vector<int> ops;
        std::vector<DevRect> rects;
    };
    std::vector<Group> groups;
    struct Post {  // a figure drawn after bars it overlaps: drawn again over them
        int op;
        std::vector<int> bars;
        bool whole;  // an opaque one-colour line or outline that nothing later covers: drawn again in full
    };
    std::vector<Post> posts;
};

// The entry of this picture's geometry and figure list, found or made (and analysed) now. Shared: a window
// that keeps its chart holds the entry of its layout while the cache moves on.
std::shared_ptr<CacheEntry> EntryFor(const QImage& img, const std::vector<Op>& ops);

// The picture g paints when a cache can serve it exactly (a raster image of 32-bit pixels, drawn in its
// own logical pixels at a whole device pixel ratio, unclipped, opaque); else null.
QImage* CacheableTarget(QPainter& g);

// The pixels a bar painted this time: the outline of its slot and the filled bar (logical pixels).
QRegion PaintedBy(const CAD& bar);

// Draws the frame from the cache when it can give exactly the direct picture; false: nothing was drawn.
bool DrawWithStaticCache(QPainter& g, const CSignalFrame& frame, const std::vector<Op>& ops);

// How CSignalFrame::Draw drew: from a cached picture of what stays, or figure by figure.
struct CacheStats {
    int builds = 0;       // static pictures rendered
    int cachedDraws = 0;  // draws that used one
    int directDraws = 0;  // draws done figure by figure
};
CacheStats& Stats();
void ClearCache();

}  // namespace chart_detail
