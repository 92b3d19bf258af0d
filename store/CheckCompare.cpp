#include "store/CheckCompare.h"

#include <algorithm>
#include <map>

double PercentOfMax(int level, int maxSignal) { return maxSignal > 0 ? 100.0 * level / maxSignal : 0.0; }

QString BoardLabel(int side, int index) {
    return (side == 0   ? QStringLiteral("X")
            : side == 1 ? QStringLiteral("Y")
                        : QStringLiteral("S%1-").arg(side)) +
           QString::number(index);
}

Comparison CompareChecks(const CheckRecord& a, const CheckRecord& b, double dropPoints) {
    Comparison out;
    std::map<std::pair<int, int>, const BoardLevels*> inA, inB;
    for (const BoardLevels& board : a.boards) inA[{board.side, board.index}] = &board;
    for (const BoardLevels& board : b.boards) inB[{board.side, board.index}] = &board;
    for (const auto& [key, boardA] : inA) {
        FallenGroup group;
        group.side = key.first;
        group.index = key.second;
        const auto found = inB.find(key);
        if (found == inB.end()) {
            // Gone from B altogether: the whole board.
            group.kind = FallenGroup::Kind::Board;
            group.missing = true;
            group.first = boardA->min.empty() ? 0 : 1;
            group.last = int(boardA->min.size());
            out.fallen.push_back(group);
            continue;
        }
        const BoardLevels* boardB = found->second;
        const size_t n = std::min(boardA->min.size(), boardB->min.size());
        std::vector<FallenGroup> runs;
        // Channels that stood above the limit in A, so that they could fall beyond it at all.
        int couldFall = 0, fell = 0;
        for (size_t i = 0; i < n; ++i) {
            ChannelChange c{key.first,
                            key.second,
                            int(i) + 1,
                            PercentOfMax(boardA->min[i], a.facts.nMaxSignal),
                            PercentOfMax(boardB->min[i], b.facts.nMaxSignal),
                            0.0};
            c.change = c.after - c.before;
            out.changes.push_back(c);
            if (c.before > dropPoints) ++couldFall;
            if (!(c.change < -dropPoints)) continue;
            ++fell;
            if (!runs.empty() && runs.back().last == c.channel - 1) {
                runs.back().last = c.channel;
                runs.back().worst = std::min(runs.back().worst, c.change);
                runs.back().least = std::max(runs.back().least, c.change);
                ++runs.back().fell;
            } else {
                FallenGroup g = group;
                g.kind = FallenGroup::Kind::Channel;
                g.first = g.last = c.channel;
                g.worst = g.least = c.change;
                g.fell = 1;
                runs.push_back(g);
            }
        }
        // A board that went bad takes its weak channels down too, but those had less than the limit to
        // lose: when every channel that could fall beyond the limit did, and that is most of the board,
        // the board is one group, not runs broken at the channels that were low already.
        if (n > 1 && runs.size() > 1 && fell == couldFall && 2 * fell > int(n)) {
            FallenGroup board = group;
            board.kind = FallenGroup::Kind::Board;
            board.first = 1;
            board.last = int(n);
            board.fell = fell;
            board.worst = runs.front().worst;
            board.least = runs.front().least;
            for (const FallenGroup& g : runs) {
                board.worst = std::min(board.worst, g.worst);
                board.least = std::max(board.least, g.least);
            }
            out.fallen.push_back(board);
            continue;
        }
        for (FallenGroup& g : runs) {
            if (g.last > g.first) g.kind = FallenGroup::Kind::Run;
            // Every channel of a board of more than one: the board, not its LEDs.
            if (n > 1 && g.first == 1 && g.last == int(n)) g.kind = FallenGroup::Kind::Board;
            out.fallen.push_back(g);
        }
    }
    return out;
}
