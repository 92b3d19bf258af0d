#pragma once

#include <optional>
#include <string>
#include <vector>

#include "judge/Judge.h"

struct Comparison;  // judge/Compare.h

// What is likely wrong with a frame, read from the shapes its judged levels make: where, the figures that
// show it, the likely cause and what to do. Findings describe; they never change a verdict. The rules and
// every threshold, with the reason for each, are in docs/findings.md.

enum class FindingKind {
    DeadChannel,        // one channel near zero, its neighbours healthy
    LowRun,             // neighbouring channels lowered together
    DeadBoard,          // every channel of a board near zero
    MissingBoard,       // scans set aside because an announced board did not come
    FlickeringChannel,  // a channel jumping between scans while the others are steady
    AmbientLight,       // a side near the maximum, or most of it unsteady at once
    LostReports,        // many scans set aside for lost or incomplete reports
    // Against a baseline (compare): the shape of what fell.
    ChannelFell,
    RunFell,
    BoardFell,
};
// "deadChannel": the name in JSON and in the store.
const char* FindingKey(FindingKind kind);
// "dead channel": the words in a table.
const char* FindingWords(FindingKind kind);
std::optional<FindingKind> FindingKindOf(const std::string& key);

struct Finding {
    FindingKind kind = FindingKind::DeadChannel;
    // Where: side -1 is the frame as a whole (its link, or a board that cannot be named). Boards and
    // channels (from 1) of the first and last channel concerned; channels 0 for a whole board or side.
    int side = -1;
    int firstBoard = -1, firstChannel = 0;
    int lastBoard = -1, lastChannel = 0;
    int channels = 0;  // channels concerned

    // Evidence, each as a share of the maximum signal (Percent() gives % of it), where it applies.
    std::optional<Share> level;       // the channels' median level (for a fall: their lowest minimum now)
    std::optional<Share> neighbours;  // the median level of the healthy channels around them
    std::optional<Share> spread;      // highest minus lowest level between scans (a side: its median)
    std::optional<Share> saturated;   // a side: the share of its channels that reached the maximum
    std::optional<Share> setAside;    // the share of the scans that ended that were set aside
    std::optional<Share> fall;        // against a baseline: the largest fall, in points

    std::string cause;   // one line
    std::string action;  // one line

    // "X0 5", "X0 3-7", "X0 62 - X1 2", "X2", "side Y", "frame".
    std::string Where() const;
    // The evidence as one line of figures, "level 0.4 %, neighbours 78.1 %".
    std::string Evidence() const;
};

// The findings of one judgement: X side, then Y side, along each side; then the frame's own.
// reportsCame: signal reports came while no scan ended at all (none judged, none set aside), which
// happens when the board that opens every scan, X0, sends nothing.
std::vector<Finding> Diagnose(const Judgement& judgement, bool reportsCame = false);

// The findings of a comparison of A (the baseline) with B: each fallen group with the shape it makes.
std::vector<Finding> DiagnoseFall(const Comparison& comparison, const Judgement& b);

// check's "Findings" block: a heading line, then each finding as
//   "  lowered run X0 11-12: 2 channels, level 12.3 %, neighbours 78.1 %"
//   "    likely: dirt, tape or an object on the bezel in front of these channels"
//   "    do: clean the bezel there and remove what covers it, then check again"
// or "Findings: no finding". Every line ends with a newline.
std::string FindingsBlock(const std::vector<Finding>& findings);
// One line for history: "lowered run X0 11-12; dead channel Y0 5", or "no finding".
std::string FindingsBrief(const std::vector<Finding>& findings);
