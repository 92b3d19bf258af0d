#include "judge/Compare.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

// Products of two 64-bit figures: a level times the other check's maximum times 100 times a limit's
// denominator passes 64 bits.
__extension__ typedef __int128 Wide;

// b - a.
Share Difference(const Share& a, const Share& b) {
    return Share{b.num * a.den - a.num * b.den, a.den * b.den};
}

Share Negated(const Share& s) { return Share{-s.num, s.den}; }

}  // namespace

int CompareShares(const Share& a, const Share& b) {
    const Wide left = Wide(a.num) * b.den, right = Wide(b.num) * a.den;
    return left < right ? -1 : left > right ? 1 : 0;
}

std::optional<Share> ParsePoints(const std::string& text) {
    int64_t num = 0, den = 1;
    bool digits = false, point = false;
    int decimals = 0;
    for (char ch : text) {
        if (ch == '.' && !point) {
            point = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        digits = true;
        if (point && ++decimals > 6) return std::nullopt;
        if (num > 1000000000000LL) return std::nullopt;
        num = num * 10 + (ch - '0');
        if (point) den *= 10;
    }
    if (!digits) return std::nullopt;
    // Points are hundredths of the full scale.
    return Share{num, den * 100};
}

Comparison CompareJudgements(const Judgement& a, const Judgement& b, const Share& dropPoints) {
    Comparison out;
    const Share limit = dropPoints;
    const Share fallLimit = Negated(limit);
    for (const BoardLevels& boardA : a.boards) {
        FallenGroup group;
        group.side = boardA.side;
        group.index = boardA.index;
        const BoardLevels* boardB = b.Find(boardA.side, boardA.index);
        if (!boardB) {
            // Gone from B altogether: the whole board.
            group.kind = FallenGroup::Kind::Board;
            group.missing = true;
            group.first = boardA.min.empty() ? 0 : 1;
            group.last = int(boardA.min.size());
            out.missingChannels += boardA.min.size();
            out.fallen.push_back(group);
            continue;
        }
        const size_t n = std::min(boardA.min.size(), boardB->min.size());
        std::vector<FallenGroup> runs;
        // Channels that stood above the limit in A, so that they could fall beyond it at all.
        int couldFall = 0, fell = 0;
        for (size_t i = 0; i < n; ++i) {
            ChannelChange c{boardA.side,
                            boardA.index,
                            int(i) + 1,
                            Share{boardA.min[i], a.maxSignal},
                            Share{boardB->min[i], b.maxSignal},
                            Share{}};
            if (a.maxSignal <= 0) c.before = Share{0, 1};
            if (b.maxSignal <= 0) c.after = Share{0, 1};
            c.change = Difference(c.before, c.after);
            out.changes.push_back(c);
            if (CompareShares(c.before, limit) > 0) ++couldFall;
            if (CompareShares(c.change, fallLimit) >= 0) continue;
            ++fell;
            if (!runs.empty() && runs.back().last == c.channel - 1) {
                FallenGroup& run = runs.back();
                run.last = c.channel;
                if (CompareShares(c.change, run.worst) < 0) run.worst = c.change;
                if (CompareShares(c.change, run.least) > 0) run.least = c.change;
                ++run.fell;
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
        // the board is one group, wherever the channels that were low already sit.
        if (n > 1 && fell > 0 && fell == couldFall && 2 * fell > int(n)) {
            FallenGroup board = group;
            board.kind = FallenGroup::Kind::Board;
            board.first = 1;
            board.last = int(n);
            board.fell = fell;
            board.worst = runs.front().worst;
            board.least = runs.front().least;
            for (const FallenGroup& g : runs) {
                if (CompareShares(g.worst, board.worst) < 0) board.worst = g.worst;
                if (CompareShares(g.least, board.least) > 0) board.least = g.least;
            }
            out.fallen.push_back(board);
        } else {
            for (FallenGroup& g : runs) {
                if (g.last > g.first) g.kind = FallenGroup::Kind::Run;
                out.fallen.push_back(g);
            }
        }
        if (boardA.min.size() > n) {
            // The channels of A beyond B's last: missing from B, one group.
            FallenGroup gone = group;
            gone.missing = true;
            gone.first = int(n) + 1;
            gone.last = int(boardA.min.size());
            gone.kind = gone.first == gone.last ? FallenGroup::Kind::Channel : FallenGroup::Kind::Run;
            out.missingChannels += boardA.min.size() - n;
            out.fallen.push_back(gone);
        }
    }
    return out;
}
