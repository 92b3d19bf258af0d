#pragma once

#include <QImage>
#include <QRgb>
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

// Rewrites the logical rows [y0, y1) of a bar's slot (its shape without the level) as the bar paints them
// over the base: the outline, the fill from the bar's top down, and the base's own pixels above it.
void RewriteRows(const Rows& img, const Rows& base, int d, const BarShape& s, const Mark& bar, int y0,
                 int y1);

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
    std::vector<int> pixelPosts;  // the figures stored straight over any of its bars
    // Per device row from the first inner row down: whether the base there is that row; found once a base.
    qint64 baseKey = 0;
    std::vector<char> plain;
};

// A board's rows in the making: the bars' pixels of a row (layer) and where they lie (mask).
struct BoardRow {
    std::vector<QRgb> layer, mask;
    std::vector<QRgb> kept;  // the row over the first inner row's base
    void Clear(size_t n) {
        layer.assign(n, 0);
        mask.assign(n, 0);
    }
    void Paint(int x0, int x1, QRgb colour) {
        for (int x = x0; x < x1; ++x) {
            layer[size_t(x)] = colour;
            mask[size_t(x)] = ~QRgb(0);
        }
    }
    // to = this row where the bars lie, else under.
    void Over(const QRgb* under, QRgb* to) const;
};

// Rewrites every row of a board's slots at once, a row at a time across the board. The bars' pixels of an
// inner row differ from the row before only where a fill starts: they are kept, patched as the rows go
// down, and laid over each row's base; a row whose base is that of the first inner row is a copy of the
// row before. The slots' top and bottom rows are laid over their base likewise. Far fewer writes than bar
// by bar when most of a board changes.
void RewriteBoard(const Rows& img, const QImage& baseImage, int d, BoardBars& run, const Mark* marks,
                  BoardRow& row, std::vector<int>& lists);

}  // namespace chart_detail
