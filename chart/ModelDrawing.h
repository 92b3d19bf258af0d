#pragma once

// The model's drawing: CSignalFrame::Draw, CPCB::Draw and CAD::Draw are declared with the model, which
// knows no painter, and defined here in chart/ (ChartFigures.cpp and SignalChart.cpp). A file that calls one
// includes this header, so that the call's dependency on chart/ shows in its includes
// (scripts/check-includes.sh fails on a call without it).

#include <QPainter>

#include "model/SignalModel.h"
