#pragma once

#include <QString>
#include <string>
#include <vector>

#include "model/Rect.h"

class QPainter;
class CSignalFrame;

// What the judge found in the window's recent scans (--findings), as the chart shows it: a short line under
// the information line and a mark under the channels each finding concerns.
struct ChartFinding {
    std::string kind;  // the finding's name in JSON, e.g. "deadChannel": the texts are looked up by it
    // Where, as the judge places it: side -1 is the frame as a whole; board -1 a whole side; channels
    // (from 1) 0 for a whole board.
    int side = -1;
    int firstBoard = -1, firstChannel = 0;
    int lastBoard = -1, lastChannel = 0;
    std::string where;  // as the judge names the place: "X0 5", "X0 62 - X1 2", "X2"
    friend bool operator==(const ChartFinding&, const ChartFinding&) = default;
};

struct ChartFindings {
    std::vector<ChartFinding> findings;
    QString line;  // in the interface's language; empty: no line
    friend bool operator==(const ChartFindings&, const ChartFindings&) = default;
};

// The marks' and the line's colour: violet, apart from the bars', the thresholds' and the baseline's.
inline constexpr unsigned kFindingArgb = 0xFF9400D3u;

// The line's layout rectangle (logical pixels): between the information line and the chart's area, in the
// width the information line has.
VRect FindingsLineRect();
// The marks under the channels of frame each finding concerns, one rectangle for each board it reaches;
// a finding of the frame as a whole has none, a board the frame does not hold none.
std::vector<VRect> FindingMarkRects(const CSignalFrame& frame, const ChartFindings& findings);
// Every logical pixel the findings can touch over frame (null: the line alone): the line's rectangle and
// the marks, with room for the text's antialiasing.
std::vector<VRect> FindingsReach(const CSignalFrame* frame, const ChartFindings& findings);
// Draws the line, and with a frame the marks under its channels.
void DrawFindings(QPainter& g, const CSignalFrame* frame, const ChartFindings& findings);
