#pragma once

#include <QImage>
#include <QRgb>
#include <algorithm>
#include <utility>
#include <vector>

#include "chart/ChartFigures.h"
#include "chart/PictureRows.h"
#include "model/Rect.h"

// The bar writer of the kept window picture: writes bars straight into a picture whose pixels under them
// are a base's (what lies under the chart and its figures that stay), exactly as drawing them would.
namespace chart_detail {

struct Mark {  // a bar as it was last stored into the picture
    int top = 0;
    QRgb outline = 0, fill = 0;
    bool drawn = false;
};

// Per device row of a board's rectangle, from y0 down, whether the base is one colour across it, and which:
// where a bar drops, those rows of its slot are filled with it instead of copied from the base (no read of
// a picture-sized image that is rarely in the cache). Found once a base.
struct PlainRows {
    qint64 baseKey = 0;
    int y0 = 0;
    std::vector<QRgb> colour;
    std::vector<char> one;
    bool Has(int dy) const { return dy >= y0 && size_t(dy - y0) < one.size() && one[size_t(dy - y0)]; }
};
// Finds them for the device columns [x0, x1) and rows [y0, y1) of base, unless known for it already.
void FindPlainRows(PlainRows& plain, const QImage& base, int x0, int x1, int y0, int y1);

// Rewrites the logical rows [y0, y1) of a bar's slot (its shape without the level) as the bar paints them
// over the base: the outline, the fill from the bar's top down, and the base's own pixels above it. With
// sidesOnly, only the outline's pixels of those rows (its top and bottom rows whole, else its sides): what
// changes when only the outline's colour does.
void RewriteRows(const Rows& img, const Rows& base, const PlainRows& plain, int d, const BarShape& s,
                 const Mark& bar, int y0, int y1, bool sidesOnly = false);

// One board's bars, left to right, whose slots share their top and bottom rows and whose rectangle no
// other bar reaches: their rows can be written whole, row after row.
struct BoardBars {
    size_t first = 0, count = 0;  // into the kept chart's bars
    VRect rect;                   // logical pixels the slots cover, right and bottom excluded
    bool rowWise = false;
    int x0 = 0, x1 = 0;  // the rectangle's device columns in the picture
    struct Columns {     // a bar's device columns from x0: its left side, its right side; filled or not
        int l0, l1, r0, r1;
        bool filled;
    };
    std::vector<Columns> columns;
    bool sided = false;            // any bar with sides (a dense board's have none)
    std::vector<int> pixelPosts;   // the figures stored straight over any of its bars
    std::vector<size_t> clipBars;  // its bars with figures over them drawn again through a clip
    // Device rows [first, last) that those figures fill across the whole rectangle afterwards: whatever is
    // written there first is overwritten, so the rows are not written at all.
    std::vector<std::pair<int, int>> overdrawn;
    // Per device row from the first inner row down, the runs of columns from x0 where the base differs from
    // that row's: runs[rowRuns[r]] up to runs[rowRuns[r + 1]], their base's pixels from under[run.at] on
    // (at hand, not in the picture-sized base); found once a base.
    qint64 baseKey = 0;
    struct Run {
        int first, last;
        size_t at;
    };
    std::vector<Run> runs;
    std::vector<size_t> rowRuns;
    std::vector<char> skip;  // per device row from the first inner row down: overdrawn
    std::vector<QRgb> under;
    bool edgesAlike = false;  // the base of the slots' top and bottom rows the same (one device row each)
    PlainRows plain;
};

// A board's inner row in the making over the base of its first inner row (kept), and where the bars lie
// in it (mask; kept only for a board with rows whose base differs from the first one's).
struct BoardRow {
    std::vector<QRgb> kept, mask;
    std::vector<size_t> full;  // the bars filled up to the slot's top
    bool masked = false;
    void Paint(int x0, int x1, QRgb colour) {
        FillPixels(kept.data() + x0, size_t(std::max(x1 - x0, 0)), colour);
        if (masked) FillPixels(mask.data() + x0, size_t(std::max(x1 - x0, 0)), ~QRgb(0));
    }
};

// Rewrites every row of a board's slots at once, a row at a time across the board. Between the slots the
// picture holds the base already, so the slots' top and bottom rows are written slot by slot; an inner row
// differs from the one above only where a fill starts, so one row is kept, patched as the rows go down,
// and copied whole into each row, whose base differs from the first inner row's in a few columns at most
// (a threshold line, a label reaching in): there the bars are laid over the row's own base. Far fewer
// writes than bar by bar when most of a board changes.
void RewriteBoard(const Rows& img, const QImage& baseImage, int d, BoardBars& run, const Mark* marks,
                  BoardRow& row, std::vector<int>& lists);

}  // namespace chart_detail
