#include "judge/Findings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "judge/Compare.h"

namespace {

// The thresholds, each in % of the maximum signal unless said otherwise; docs/findings.md gives the reason
// for each. Every comparison is exact: level * 100 against percent * maximum.
constexpr int kNearZero = 3;            // below: a channel reads only its noise floor
constexpr int kLow = 25;                // below: lowered (the weak limit of the one judging rule)
constexpr int kHealthyNeighbours = 40;  // at least: the neighbours around a low spot are healthy
constexpr size_t kNeighbourReach = 8;   // channels looked at on each side of a low spot
constexpr int kFlickerSpread = 20;      // at least: a channel's level jumps between scans
constexpr int kSteadySide = 5;          // below: the side's median spread, its other channels steady
constexpr int kFlickerScans = 3;        // judged scans needed to tell a jump
constexpr int kSaturatedLevel = 98;     // at least: a channel reached the maximum
constexpr int kSaturatedShare = 10;     // at least this % of a side's channels saturated: ambient light
constexpr int kUnsteadySide = 10;       // at least: the side's median spread, most channels unsteady
constexpr int kLostShare = 10;          // at least this % of ended scans set aside for lost reports
constexpr uint64_t kLostScans = 2;      // and at least this many
constexpr int kMissingShare = 50;       // at least this % of ended scans set aside for a missing board

bool Below(int64_t level, int percent, int64_t maxSignal) {
    return level * 100 < int64_t(percent) * maxSignal;
}

// The least level that is not below percent of the maximum (maxSignal > 0): level < Limit(p, m) exactly
// when Below(level, p, m), as 100 * level < p * m holds for a whole level exactly when level < p * m / 100
// rounded up. A side's thousands of channels are compared against it without a multiplication each.
int64_t Limit(int percent, int64_t maxSignal) { return (int64_t(percent) * maxSignal + 99) / 100; }

// The median of [begin, end), not empty, reordering it: the lower middle of an even count, a figure some
// channel really has.
int32_t MedianInPlace(int32_t* begin, int32_t* end) {
    int32_t* middle = begin + (end - begin - 1) / 2;
    std::nth_element(begin, middle, end);
    return *middle;
}

int32_t Median(std::vector<int32_t> v) {
    return v.empty() ? 0 : MedianInPlace(v.data(), v.data() + v.size());
}

// One channel along a side, boards in index order.
struct Spot {
    const BoardLevels* board = nullptr;
    uint32_t i = 0;  // a board has at most a few hundred channels; small, so a side's spots stay few pages
    int32_t median = 0;
    int32_t spread = 0;
    bool flickering = false;
    bool deadBoard = false;
};

// Two spots are neighbours along the side: the next channel of a board, or the first of the next board.
bool Adjacent(const Spot& a, const Spot& b) {
    if (a.board == b.board) return b.i == a.i + 1;
    return b.board->index == a.board->index + 1 && a.i + 1 == a.board->median.size() && b.i == 0;
}

// One decimal, for display only.
std::string Number(const Share& s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s.Percent());
    return text;
}
std::string Percent(const Share& s) { return Number(s) + " %"; }

void PlaceRun(Finding& f, const std::vector<Spot>& side, size_t first, size_t last) {
    f.side = side[first].board->side;
    f.firstBoard = side[first].board->index;
    f.firstChannel = int(side[first].i) + 1;
    f.lastBoard = side[last].board->index;
    f.lastChannel = int(side[last].i) + 1;
    f.channels = int(last - first + 1);
}

// The median level of the healthy-looking channels just outside [first, last] along the side; nothing
// when there are none. Asked for every low spot of a side: kept in place, without a heap allocation.
std::optional<int32_t> NeighbourMedian(const std::vector<Spot>& side, size_t first, size_t last) {
    std::array<int32_t, 2 * kNeighbourReach> around;
    size_t count = 0;
    for (size_t k = first, n = 0; k > 0 && n < kNeighbourReach; --k) {
        const Spot& s = side[k - 1];
        if (s.deadBoard || s.flickering) continue;
        around[count++] = s.median;
        ++n;
    }
    for (size_t k = last + 1, n = 0; k < side.size() && n < kNeighbourReach; ++k) {
        const Spot& s = side[k];
        if (s.deadBoard || s.flickering) continue;
        around[count++] = s.median;
        ++n;
    }
    if (count == 0) return std::nullopt;
    return MedianInPlace(around.data(), around.data() + count);
}

void DiagnoseSide(const Judgement& j, int sideIndex, std::vector<Finding>& out) {
    const int64_t m = j.maxSignal;
    std::vector<const BoardLevels*> boards;
    for (const BoardLevels& b : j.boards)
        if (b.side == sideIndex && b.median.size() == b.min.size() && b.max.size() == b.min.size())
            boards.push_back(&b);
    std::sort(boards.begin(), boards.end(),
              [](const BoardLevels* a, const BoardLevels* b) { return a->index < b->index; });
    size_t channels = 0;
    for (const BoardLevels* b : boards) channels += b->min.size();
    if (channels == 0) return;
    const int64_t saturatedLevel = Limit(kSaturatedLevel, m), unsteadySide = Limit(kUnsteadySide, m),
                  steadySide = Limit(kSteadySide, m);
    // Ambient light: the side near the maximum, or most of it unsteady at once.
    // The side's median spread against a limit, by counting: the median (the lower middle) is below the
    // limit exactly when more than (n - 1) / 2 spreads are. The figure itself is only made for a finding.
    // Counted as the side is laid out, in one pass over its channels.
    size_t saturated = 0, belowUnsteady = 0, belowSteady = 0;
    std::vector<Spot> side;
    side.reserve(channels);
    for (const BoardLevels* b : boards)
        for (size_t i = 0; i < b->min.size(); ++i) {
            const int32_t spread = b->max[i] - b->min[i];
            side.push_back(Spot{b, uint32_t(i), b->median[i], spread});
            saturated += b->max[i] >= saturatedLevel;
            belowUnsteady += spread < unsteadySide;
            belowSteady += spread < steadySide;
        }
    const size_t half = (side.size() - 1) / 2;
    const bool manySaturated = saturated >= 2 && saturated * 100 >= size_t(kSaturatedShare) * side.size();
    const bool unsteady = j.scansJudged >= 2 && belowUnsteady <= half;
    const bool steady = belowSteady > half;
    if (manySaturated || unsteady) {
        Finding f;
        f.kind = FindingKind::AmbientLight;
        f.side = sideIndex;
        f.channels = int(side.size());
        f.saturated = Share{int64_t(saturated), int64_t(side.size())};
        std::vector<int32_t> spreads;
        spreads.reserve(side.size());
        for (const Spot& s : side) spreads.push_back(s.spread);
        f.spread = Share{Median(std::move(spreads)), m};
        f.cause = "sunlight or another infrared source shining on this side";
        f.action = "shield the frame from the light (blinds, lamp turned away) and check again";
        out.push_back(f);
    }

    // A flickering channel: only where the rest of the side is steady, else it is the light.
    if (!unsteady && !manySaturated && j.scansJudged >= kFlickerScans && steady) {
        const int64_t flickerSpread = Limit(kFlickerSpread, m);
        for (Spot& s : side) {
            if (s.spread < flickerSpread) continue;
            s.flickering = true;
            Finding f;
            f.kind = FindingKind::FlickeringChannel;
            f.side = sideIndex;
            f.firstBoard = f.lastBoard = s.board->index;
            f.firstChannel = f.lastChannel = int(s.i) + 1;
            f.channels = 1;
            f.level = Share{s.median, m};
            f.spread = Share{s.spread, m};
            f.cause = "a loose part or an intermittent contact at this channel";
            f.action =
                "reseat the board's connector and press along the bezel there while watching the channel";
            out.push_back(f);
        }
    }
    const int64_t low = Limit(kLow, m), nearZero = Limit(kNearZero, m);
    // A dead board: every channel lowered, and the board as a whole at its noise floor.
    for (const BoardLevels* b : boards) {
        if (b->median.empty() ||
            !std::all_of(b->median.begin(), b->median.end(), [low](int32_t level) { return level < low; }))
            continue;
        const int32_t boardMedian = Median(b->median);
        if (boardMedian >= nearZero) continue;
        for (Spot& s : side)
            if (s.board == b) s.deadBoard = true;
        Finding f;
        f.kind = FindingKind::DeadBoard;
        f.side = sideIndex;
        f.firstBoard = f.lastBoard = b->index;
        f.channels = int(b->median.size());
        f.level = Share{boardMedian, m};
        f.cause = "the receiver board " + BoardName(b->side, b->index) + " or its connector";
        f.action = "reseat the board's connector; replace the board if it stays dead";
        out.push_back(f);
    }

    // Runs of low channels along the side; one alone is only a finding when it is at its noise floor.
    std::vector<int32_t> levels;
    for (size_t k = 0; k < side.size();) {
        auto lowered = [&](const Spot& s) { return !s.deadBoard && !s.flickering && s.median < low; };
        if (!lowered(side[k])) {
            ++k;
            continue;
        }
        size_t last = k;
        while (last + 1 < side.size() && lowered(side[last + 1]) && Adjacent(side[last], side[last + 1]))
            ++last;
        const size_t first = k;
        k = last + 1;
        // A channel alone is a finding only at its noise floor: most weak channels of a frame end here,
        // before their neighbours are looked at.
        if (first == last && side[first].median >= nearZero) continue;
        const std::optional<int32_t> around = NeighbourMedian(side, first, last);
        if (!around || Below(*around, kHealthyNeighbours, m)) continue;
        levels.clear();
        for (size_t n = first; n <= last; ++n) levels.push_back(side[n].median);
        const int32_t level = Median(levels);
        Finding f;
        PlaceRun(f, side, first, last);
        f.level = Share{level, m};
        f.neighbours = Share{*around, m};
        if (first == last) {
            f.kind = FindingKind::DeadChannel;
            f.cause = "the LED or receiver of this channel failed";
            f.action = "replace board " + BoardName(sideIndex, f.firstBoard) + " (or the LED board opposite)";
        } else {
            f.kind = FindingKind::LowRun;
            f.cause = "dirt, tape or an object on the bezel in front of these channels";
            f.action = "clean the bezel there and remove what covers it, then check again";
        }
        out.push_back(f);
    }
}

}  // namespace

const char* FindingKey(FindingKind kind) {
    switch (kind) {
        case FindingKind::DeadChannel:
            return "deadChannel";
        case FindingKind::LowRun:
            return "lowRun";
        case FindingKind::DeadBoard:
            return "deadBoard";
        case FindingKind::MissingBoard:
            return "missingBoard";
        case FindingKind::FlickeringChannel:
            return "flickeringChannel";
        case FindingKind::AmbientLight:
            return "ambientLight";
        case FindingKind::LostReports:
            return "lostReports";
        case FindingKind::ChannelFell:
            return "channelFell";
        case FindingKind::RunFell:
            return "runFell";
        case FindingKind::BoardFell:
            return "boardFell";
    }
    return "";
}

const char* FindingWords(FindingKind kind) {
    switch (kind) {
        case FindingKind::DeadChannel:
            return "dead channel";
        case FindingKind::LowRun:
            return "lowered run";
        case FindingKind::DeadBoard:
            return "dead board";
        case FindingKind::MissingBoard:
            return "missing board";
        case FindingKind::FlickeringChannel:
            return "flickering channel";
        case FindingKind::AmbientLight:
            return "ambient light";
        case FindingKind::LostReports:
            return "lost reports";
        case FindingKind::ChannelFell:
            return "channel fell";
        case FindingKind::RunFell:
            return "run fell";
        case FindingKind::BoardFell:
            return "board fell";
    }
    return "";
}

std::optional<FindingKind> FindingKindOf(const std::string& key) {
    for (const FindingKind k :
         {FindingKind::DeadChannel, FindingKind::LowRun, FindingKind::DeadBoard, FindingKind::MissingBoard,
          FindingKind::FlickeringChannel, FindingKind::AmbientLight, FindingKind::LostReports,
          FindingKind::ChannelFell, FindingKind::RunFell, FindingKind::BoardFell})
        if (key == FindingKey(k)) return k;
    return std::nullopt;
}

std::string Finding::Where() const {
    if (side < 0) return "frame";
    if (firstBoard < 0) return std::string("side ") + (side == 0 ? "X" : "Y");
    const std::string board = BoardName(side, firstBoard);
    if (firstChannel <= 0) return board;
    if (lastBoard != firstBoard) {
        return board + " " + std::to_string(firstChannel) + " - " + BoardName(side, lastBoard) + " " +
               std::to_string(lastChannel);
    }
    if (lastChannel != firstChannel)
        return board + " " + std::to_string(firstChannel) + "-" + std::to_string(lastChannel);
    return board + " " + std::to_string(firstChannel);
}

std::string Finding::Evidence() const {
    std::string out;
    auto add = [&](const std::string& text) { out += (out.empty() ? "" : ", ") + text; };
    if (channels > 1 && firstChannel > 0) add(std::to_string(channels) + " channels");
    if (fall) add("fell up to " + Number(*fall) + " points");
    if (level) add(std::string(fall ? "lowest now " : "level ") + Percent(*level));
    if (neighbours) add("neighbours " + Percent(*neighbours));
    if (spread)
        add((kind == FindingKind::AmbientLight ? "median spread between scans " : "spread between scans ") +
            Percent(*spread));
    if (saturated) add("at the maximum " + Percent(*saturated) + " of channels");
    if (setAside) add("set aside " + Percent(*setAside) + " of scans");
    return out;
}

std::vector<Finding> Diagnose(const Judgement& j, bool reportsCame) {
    std::vector<Finding> out;
    if (j.maxSignal > 0 && j.scansJudged > 0) {
        DiagnoseSide(j, 0, out);
        DiagnoseSide(j, 1, out);
    }
    // What the set-aside scans say: a board that does not come, or reports lost on the way.
    const uint64_t missing = j.SetAsideFor(SetAsideReason::MissingBoard);
    const uint64_t lost =
        j.SetAsideFor(SetAsideReason::IncompleteBoard) + j.SetAsideFor(SetAsideReason::ReportsDropped);
    const uint64_t ended = uint64_t(std::max(j.scansJudged, 0)) + j.SetAsideTotal();
    if (ended == 0 && reportsCame) {
        // A scan begins with X0's header: without it no scan ever ends, so nothing is judged or set aside.
        Finding f;
        f.kind = FindingKind::MissingBoard;
        f.side = 0;
        f.firstBoard = f.lastBoard = 0;
        f.cause =
            "no scan ever ends: board X0, which opens every scan, sends nothing (the board or its connector)";
        f.action = "reseat X0's connector; replace the board if scans still do not come";
        out.push_back(f);
    } else if (ended > 0 && missing * 100 >= uint64_t(kMissingShare) * ended) {
        Finding f;
        f.kind = FindingKind::MissingBoard;
        f.setAside = Share{int64_t(missing), int64_t(ended)};
        f.cause = "a receiver board announced by the frame sends nothing: the board or its connector";
        f.action =
            "look for the board without bars in the window; reseat its connector, replace it if it stays";
        out.push_back(f);
    } else if (ended > 0 && lost + missing >= kLostScans &&
               (lost + missing) * 100 >= uint64_t(kLostShare) * ended) {
        Finding f;
        f.kind = FindingKind::LostReports;
        f.setAside = Share{int64_t(lost + missing), int64_t(ended)};
        f.cause =
            "reports lost between the frame and the tool: the cable, the hub or the host, not the frame";
        f.action = "use a short cable straight into the computer, without a hub, and close busy programs";
        out.push_back(f);
    }
    return out;
}

std::vector<Finding> DiagnoseFall(const Comparison& c, const Judgement& b) {
    std::vector<Finding> out;
    const int64_t m = b.maxSignal;
    for (const FallenGroup& g : c.fallen) {
        Finding f;
        f.side = g.side;
        f.firstBoard = f.lastBoard = g.index;
        f.firstChannel = g.kind == FallenGroup::Kind::Board ? 0 : g.first;
        f.lastChannel = g.kind == FallenGroup::Kind::Board ? 0 : g.last;
        f.channels = g.last - g.first + 1;
        if (!g.missing) f.fall = Share{-g.worst.num, g.worst.den};
        // The lowest the group's channels are now: whether it went to the noise floor or was lowered.
        std::optional<int32_t> lowest;
        for (const ChannelChange& ch : c.changes)
            if (ch.side == g.side && ch.index == g.index && ch.channel >= g.first && ch.channel <= g.last)
                if (const BoardLevels* now = b.Find(g.side, g.index);
                    now && size_t(ch.channel - 1) < now->min.size())
                    lowest = std::min(lowest.value_or(now->min[size_t(ch.channel - 1)]),
                                      now->min[size_t(ch.channel - 1)]);
        if (lowest && m > 0) f.level = Share{*lowest, m};
        const bool gone = g.missing || (lowest && m > 0 && Below(*lowest, kNearZero, m));
        switch (g.kind) {
            case FallenGroup::Kind::Board:
                f.kind = FindingKind::BoardFell;
                f.cause = gone ? "the receiver board or its connector (the board is dead or missing now)"
                               : "dirt along the board's stretch of bezel, or the board ageing";
                f.action =
                    gone ? "reseat the board's connector; replace the board if it stays"
                         : "clean the bezel in front of the board; replace the board if it does not recover";
                break;
            case FallenGroup::Kind::Run:
                f.kind = FindingKind::RunFell;
                f.cause = gone ? "an object or tape covering that stretch of bezel"
                               : "dirt on the bezel in front of these channels";
                f.action = "clean the bezel there and remove what covers it, then check again";
                break;
            case FallenGroup::Kind::Channel:
                f.kind = FindingKind::ChannelFell;
                f.cause = gone ? "the LED or receiver of this channel failed"
                               : "the LED or receiver of this channel weakening, or a spot of dirt";
                f.action = gone ? "replace the board"
                                : "clean the bezel there; replace the board if it falls further";
                break;
        }
        out.push_back(f);
    }
    return out;
}

namespace {

// "dead channel X0 5"; a finding of the frame as a whole is named by its words alone.
std::string Named(const Finding& f) {
    const std::string words = FindingWords(f.kind);
    return f.side < 0 && f.firstBoard < 0 ? words : words + " " + f.Where();
}

}  // namespace

std::string FindingsBlock(const std::vector<Finding>& findings) {
    if (findings.empty()) return "Findings: no finding\n";
    std::string out = "Findings:\n";
    for (const Finding& f : findings) {
        const std::string evidence = f.Evidence();
        out.append("  ").append(Named(f));
        if (!evidence.empty()) out.append(": ").append(evidence);
        out.append("\n    likely: ").append(f.cause).append("\n    do: ").append(f.action).append("\n");
    }
    return out;
}

std::string FindingsBrief(const std::vector<Finding>& findings) {
    if (findings.empty()) return "no finding";
    std::string out;
    for (const Finding& f : findings) out += (out.empty() ? "" : "; ") + Named(f);
    return out;
}
