#pragma once

#include <QString>

#include "chart/InfoLine.h"
#include "model/DeviceInfo.h"
#include "model/SignalModel.h"

class QPainter;

// The chart of a signal frame: CSignalFrame::Draw, CPCB::Draw and CAD::Draw (declared with the model) are
// defined with the drawing (the figures in ChartFigures.cpp, the frame here). These are the parts the window
// and the tests use besides them.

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

}  // namespace chart_detail
