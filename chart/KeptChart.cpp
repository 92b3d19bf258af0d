#include "chart/KeptChart.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_map>

#include "chart/BarWriter.h"
#include "chart/ChartFigures.h"
#include "chart/InfoLine.h"
#include "chart/StaticFigureCache.h"
#include "model/DeviceInfo.h"

namespace chart_detail {

struct CKeptChart::State {
    // The layout: everything the figure list is made from.
    bool held = false;
    int windowWidth = 0;
    QString info;
    VRect area;
    struct Board {
        VRect rect;
        int side;
        size_t bars;
    };
    std::vector<Board> boards;     // X boards, then Y boards
    std::vector<VRect> slotRects;  // every bar's slot, board after board

    std::shared_ptr<const CacheEntry> entry;  // null: drawn directly
    struct BarRef {
        int side, board, bar;
    };
    std::vector<BarRef> bars;                // in drawing order
    std::vector<std::vector<int>> barPosts;  // per bar, the figures over it (indices into entry->posts)
    std::vector<char> pixelPost;             // per post: one opaque colour on whole pixels, stored straight
    std::vector<Mark> marks, next;
    struct Span {  // rows [y0, y1) of a bar to be rewritten
        int y0, y1;
    };
    std::vector<Span> spans;
    std::vector<BoardBars> boardBars;  // the bars board by board, in drawing order
    std::vector<char> clipPosts;       // per bar: figures over it that are drawn again through a clip
    BoardRow boardRow;                 // scratch for a board: its row in the making and its bars by row
    std::vector<int> lists;
};

CKeptChart::CKeptChart() : m(std::make_unique<State>()) {}
CKeptChart::~CKeptChart() = default;

bool CKeptChart::Holds(const CSignalFrame& frame) const {
    const State& k = *m;
    if (!k.held || !frame.IsComplete() || DeviceInfo.nWindowWidth != k.windowWidth ||
        !(frame.m_rcArea == k.area))
        return false;
    size_t b = 0, slot = 0;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards})
        for (const auto& board : *side) {
            if (b >= k.boards.size()) return false;
            const State::Board& kb = k.boards[b++];
            if (!(kb.rect == board->m_rect) || kb.side != board->m_nSide ||
                kb.bars != board->m_arrBars.size())
                return false;
            for (const CAD& bar : board->m_arrBars)
                if (!(bar.m_rcSlot == k.slotRects[slot++])) return false;
        }
    return b == k.boards.size() && FormatInfoLine(DeviceInfo) == k.info;
}

bool CKeptChart::Usable() const { return m->held && m->entry != nullptr; }

bool CKeptChart::Adopt(QPainter& g, const CSignalFrame& frame) {
    State& k = *m;
    k = State();
    k.windowWidth = DeviceInfo.nWindowWidth;
    k.info = FormatInfoLine(DeviceInfo);
    k.area = frame.m_rcArea;
    std::unordered_map<const CAD*, State::BarRef> where;
    for (int side = 0; side < 2; ++side) {
        const auto& boards = side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        for (size_t i = 0; i < boards.size(); ++i) {
            const CPCB& board = *boards[i];
            k.boards.push_back({board.m_rect, board.m_nSide, board.m_arrBars.size()});
            for (size_t j = 0; j < board.m_arrBars.size(); ++j) {
                k.slotRects.push_back(board.m_arrBars[j].m_rcSlot);
                where[&board.m_arrBars[j]] = {side, int(i), int(j)};
            }
        }
    }
    k.held = frame.IsComplete();
    QImage* img = CacheableTarget(g);
    if (!k.held || img == nullptr) return false;
    const std::optional<VRect> visible = VisibleArea(g);
    const std::vector<Op> ops = FrameOps(frame, visible ? &*visible : nullptr);
    const std::shared_ptr<CacheEntry> entry = EntryFor(*img, ops);
    if (!entry->usable) return false;

    std::vector<int> barOf(ops.size(), -1);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != OpKind::Bar) continue;
        barOf[i] = int(k.bars.size());
        k.bars.push_back(where.at(ops[i].bar));
    }
    k.barPosts.assign(k.bars.size(), {});
    for (size_t p = 0; p < entry->posts.size(); ++p) {
        const CacheEntry::Post& post = entry->posts[p];
        const Op& op = entry->layout[size_t(post.op)];
        const bool straight = op.r.left == op.r.right || op.r.top == op.r.bottom;
        k.pixelPost.push_back(post.whole &&
                              (op.kind == OpKind::Rect || (op.kind == OpKind::Line && straight)));
        for (int barOp : post.bars) k.barPosts[size_t(barOf[size_t(barOp)])].push_back(int(p));
    }
    k.marks.assign(k.bars.size(), Mark());
    k.entry = entry;
    FindBoardBars(frame);
    return true;
}

void CKeptChart::FindBoardBars(const CSignalFrame& frame) {
    State& k = *m;
    auto slotOf = [&](const State::BarRef& r) -> const VRect& {
        const auto& boards = r.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        return boards[size_t(r.board)]->m_arrBars[size_t(r.bar)].m_rcSlot;
    };
    for (size_t i = 0; i < k.bars.size();) {
        const State::BarRef& first = k.bars[i];
        BoardBars run;
        run.first = i;
        const VRect& s0 = slotOf(first);
        run.rect = {s0.left, s0.top, SlotShape(s0).right, s0.bottom + 1};
        run.rowWise = true;
        for (; i < k.bars.size() && k.bars[i].side == first.side && k.bars[i].board == first.board; ++i) {
            const VRect& s = slotOf(k.bars[i]);
            const BarShape shape = SlotShape(s);
            run.rowWise = run.rowWise && s.top == s0.top && s.bottom == s0.bottom && s.Width() >= 0 &&
                          !shape.empty && s.right < INT32_MAX;
            run.rect.left = std::min(run.rect.left, s.left);
            run.rect.right = std::max(run.rect.right, shape.right);
        }
        run.count = i - run.first;
        const int w = k.entry->size.width(), d = k.entry->d;
        auto cx = [&](int x) { return std::clamp(x * d, 0, w); };
        run.x0 = cx(run.rect.left);
        run.x1 = cx(run.rect.right);
        for (size_t b = run.first; b < i; ++b) {
            const BarShape s = SlotShape(slotOf(k.bars[b]));
            const int sideWidth = s.sides ? 1 : 0;  // a dense board's bars have no sides: filled across
            run.columns.push_back({cx(s.left) - run.x0, cx(s.left + sideWidth) - run.x0,
                                   cx(s.right - sideWidth) - run.x0, cx(s.right) - run.x0,
                                   s.fillRight > s.left});
        }
        for (size_t b = run.first; b < i; ++b)
            for (int p : k.barPosts[b])
                if (k.pixelPost[size_t(p)]) run.pixelPosts.push_back(p);
        std::sort(run.pixelPosts.begin(), run.pixelPosts.end());
        run.pixelPosts.erase(std::unique(run.pixelPosts.begin(), run.pixelPosts.end()), run.pixelPosts.end());
        k.boardBars.push_back(std::move(run));
    }
    k.clipPosts.assign(k.bars.size(), 0);
    for (size_t b = 0; b < k.bars.size(); ++b)
        for (int p : k.barPosts[b]) k.clipPosts[b] = k.clipPosts[b] || !k.pixelPost[size_t(p)];
    // A board's rows are written whole across its rectangle: no other bar may lie there.
    for (size_t a = 0; a < k.boardBars.size(); ++a)
        for (size_t b = 0; b < k.boardBars.size(); ++b) {
            const VRect& ra = k.boardBars[a].rect;
            const VRect& rb = k.boardBars[b].rect;
            if (a != b && ra.left < rb.right && rb.left < ra.right && ra.top < rb.bottom &&
                rb.top < ra.bottom)
                k.boardBars[a].rowWise = false;
        }
}

void CKeptChart::DrawStatics(QPainter& g) const {
    if (!m->entry) return;
    ChartScope scope(g);
    for (const Op& op : m->entry->layout)
        if (op.kind != OpKind::Bar) Execute(g, op);
}

void CKeptChart::Forget() { std::fill(m->marks.begin(), m->marks.end(), Mark()); }

bool CKeptChart::StoreBars(QPainter& g, QImage& target, const QImage& base, const CSignalFrame& frame,
                           std::vector<VRect>& changed) {
    State& k = *m;
    if (!k.entry || target.size() != base.size() || target.size() != k.entry->size) return false;
    const CacheEntry& e = *k.entry;
    const int d = e.d;
    auto barAt = [&](const State::BarRef& r) -> const CAD& {
        const auto& boards = r.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards;
        return boards[size_t(r.board)]->m_arrBars[size_t(r.bar)];
    };
    // Every bar checked before anything is written; and the rows each needs rewritten: all of its slot
    // after a change of colour, else those between its old and new top.
    k.next.resize(k.bars.size());
    k.spans.resize(k.bars.size());
    const int32_t maxSignal = DeviceInfo.nMaxSignal;
    const CAD* barsOfBoard = nullptr;  // the bars of the board of the bar before, and which board that is
    int side = -1, board = -1;
    for (size_t i = 0; i < k.bars.size(); ++i) {
        const State::BarRef& ref = k.bars[i];
        if (ref.side != side || ref.board != board) {
            side = ref.side;
            board = ref.board;
            barsOfBoard =
                (side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards)[size_t(board)]->m_arrBars.data();
        }
        const CAD& bar = barsOfBoard[ref.bar];
        const VRect& s = bar.m_rcSlot;
        const VRect& b = bar.m_rcBar;
        if (b.left != s.left || b.right != s.right || b.bottom != s.bottom || b.top < s.top ||
            b.top > s.bottom)
            return false;
        const BarColours c = ColoursOf(bar, maxSignal);
        const Mark was = k.marks[i], now{b.top, c.outline, c.fill, true};
        k.next[i] = now;
        State::Span& span = k.spans[i];
        span = {0, 0};
        if (s.Height() < 0) continue;  // paints nothing
        if (!was.drawn || was.outline != now.outline || was.fill != now.fill)
            span = {s.top, s.bottom + 1};
        else if (was.top != now.top)
            span = {std::min(was.top, now.top), std::max(was.top, now.top)};
    }

    const Rows img(target), from(base);
    const size_t posts = e.posts.size();
    std::vector<std::vector<DevRect>> fills(posts);
    std::vector<QRegion> clips(posts);
    // A figure stored straight, filled again where its ink lies within area.
    auto fillAgain = [&](int p, const DevRect& area) {
        for (const DevRect& r : e.ink[size_t(e.posts[size_t(p)].op)])
            if (r.Intersects(area))
                fills[size_t(p)].push_back({std::max(r.x0, area.x0), std::max(r.y0, area.y0),
                                            std::min(r.x1, area.x1), std::min(r.y1, area.y1)});
    };
    // The figures over the rows [y0, y1) of bar i, to be drawn again.
    auto coverAgain = [&](size_t i, const CAD& bar, int y0, int y1, bool pixelPosts) {
        const BarShape s = ShapeOf(bar);
        const DevRect rows{s.left * d, y0 * d, s.right * d, y1 * d};
        for (int p : k.barPosts[i]) {
            if (k.pixelPost[size_t(p)]) {
                if (pixelPosts) fillAgain(p, rows);
            } else {
                clips[size_t(p)] += PaintedBy(bar) & QRect(s.left, y0, s.right - s.left, y1 - y0);
            }
        }
    };
    for (BoardBars& run : k.boardBars) {
        int64_t rows = 0;
        for (size_t i = run.first; i < run.first + run.count; ++i) rows += k.spans[i].y1 - k.spans[i].y0;
        // Past this many bar rows for each of its rows, the board is cheaper written row after row.
        constexpr int64_t kBarRowsPerBoardRow = 16;
        if (run.rowWise && rows > int64_t(run.rect.Height()) * kBarRowsPerBoardRow) {
            RewriteBoard(img, base, d, run, k.next.data() + run.first, k.boardRow, k.lists);
            changed.push_back(run.rect);
            // The figures over the board drawn again: those stored straight across its rectangle (its gaps
            // hold their colour already), the others over each bar.
            const DevRect rect{run.rect.left * d, run.rect.top * d, run.rect.right * d, run.rect.bottom * d};
            for (int p : run.pixelPosts) fillAgain(p, rect);
            for (size_t i = run.first; i < run.first + run.count; ++i) {
                if (!k.clipPosts[i]) continue;
                const CAD& bar = barAt(k.bars[i]);
                coverAgain(i, bar, bar.m_rcSlot.top, bar.m_rcSlot.bottom + 1, false);
            }
        } else {
            for (size_t i = run.first; i < run.first + run.count; ++i) {
                const State::Span span = k.spans[i];
                if (span.y0 == span.y1) continue;
                const CAD& bar = barAt(k.bars[i]);
                const BarShape s = SlotShape(bar.m_rcSlot);
                RewriteRows(img, from, d, s, k.next[i], span.y0, span.y1);
                changed.push_back({s.left, span.y0, s.right, span.y1});
                coverAgain(i, bar, span.y0, span.y1, true);
            }
        }
    }
    k.marks.swap(k.next);
    // The figures over the rewritten rows, in drawing order.
    std::optional<ChartScope> scope;
    for (size_t p = 0; p < posts; ++p) {
        const Op& op = e.layout[size_t(e.posts[p].op)];
        for (const DevRect& r : fills[p])
            for (int y = r.y0; y < r.y1; ++y) std::fill(img[y] + r.x0, img[y] + r.x1, op.colour);
        if (clips[p].isEmpty()) continue;
        if (!scope) scope.emplace(g);
        g.setClipRegion(clips[p]);
        Execute(g, op);
        g.setClipping(false);
    }
    return true;
}

}  // namespace chart_detail
