#pragma once

#include <QString>

#include "model/DeviceInfo.h"
#include "model/SignalModel.h"

class QPainter;

// The chart of a signal frame: CSignalFrame::Draw, CPCB::Draw and CAD::Draw (declared with the model) are
// defined with the drawing. These are the parts the window and the tests use besides them.

// The information line above the chart, e.g. "Model Name: VQ4b-J4  Serial Number: 7  ...  CH: 21".
QString FormatInfoLine(const DeviceFacts& facts);

// The information line's stroke (its glyph outlines stroked: the dearest figure of a first chart) made
// ahead, on another thread while a window brings its frame up, so that the first chart only blends it:
// first its font on the calling thread (before the facts are known), then, with the facts, the stroke
// into the process's stroke cache. Any thread.
void PrepareInfoLineFont();
void PrepareInfoLine(const DeviceFacts& facts);

namespace chart_detail {

// Draws the frame figure by figure, with no cache: the picture CSignalFrame::Draw must always produce.
void DrawFrameDirect(QPainter& g, const CSignalFrame& frame);

// The frame figure by figure without the cache, only the boards that can leave ink in the painter's device:
// what CSignalFrame::Draw does where the cache cannot serve, each figure drawn once.
void DrawFrameUncached(QPainter& g, const CSignalFrame& frame);

// CSignalFrame::Draw keeps what does not change between scans (texts, borders, lines, the information
// line) as a pre-rendered picture, keyed on everything that decides those pixels, and copies it where the
// picture underneath is still the plain white background; bars are drawn on every call. Layouts where that
// cannot give exactly the direct picture (overlapping bars or boards, fractional device pixel ratios,
// transformed or clipped painters) are drawn directly.
struct CacheStats {
    int builds = 0;       // static pictures rendered
    int cachedDraws = 0;  // draws that used one
    int directDraws = 0;  // draws done figure by figure
};
CacheStats& Stats();
void ClearCache();

}  // namespace chart_detail
