#include "chart/KeptChart.h"

#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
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
    DeviceFacts infoFacts;  // the facts info was formatted from, the two it does not show left out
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
    std::vector<BoardBars> boardBars;  // the bars board by board, in drawing order
    std::vector<int64_t> boardRows;    // per board, the bar rows the store at hand rewrites
    std::vector<char> clipPosts;       // per bar: figures over it that are drawn again through a clip
    // Per bar with such figures (a label reaching into it): the block of its pixels they can touch (device
    // pixels; empty: none) and that block's pixels as they came out for each look the bar has there, so
    // that a look seen before is copied rather than drawn again through a clip.
    struct Cover {
        DevRect block{0, 0, 0, 0};
        int y0 = 0, y1 = 0;  // the block's rows in logical pixels: only a top between them tells apart
        std::map<std::tuple<int, QRgb, QRgb>, std::vector<QRgb>> seen;
        unsigned pass = 0;  // the store that looked it up last, and what it found
        const std::vector<QRgb>* found = nullptr;
    };
    std::vector<Cover> covers;
    unsigned passes = 0;
    std::vector<size_t> copies, captures;  // the bars whose block is copied, or kept after drawing
    std::vector<std::vector<DevRect>> fills;
    std::vector<QRegion> clips;
    BoardRow boardRow;  // scratch for a board: its row in the making and its bars by row
    std::vector<int> lists;
};

namespace {

// The facts the information line shows (the maximum signal and the window's size cleared).
DeviceFacts InfoFactsOf(DeviceFacts facts) {
    facts.nMaxSignal = 0;
    facts.nWindowWidth = 0;
    facts.nWindowHeight = 0;
    return facts;
}

struct Span {  // rows [y0, y1) of a bar to be rewritten whole; and whether its outline is to be
    int y0, y1;
    bool outline;
};

// Only what changed from was to now in slot s: the rows filled then or now in another colour, or between
// the two tops; the outline alone when its colour changed (the base between the sides stays as it is). A
// slot of negative height paints nothing. Chosen without branches: levels at random would mispredict.
inline Span SpanOf(const VRect& s, const Mark& was, const Mark& now) {
    const int low = std::min(was.top, now.top), high = std::max(was.top, now.top);
    const bool paints = s.Height() >= 0;
    Span span;
    span.y0 = !paints ? 0 : was.drawn ? low : s.top;
    span.y1 = !paints ? 0 : !was.drawn ? s.bottom + 1 : was.fill != now.fill ? s.bottom : high;
    span.outline = paints && was.drawn && was.outline != now.outline;
    return span;
}

// What a bar's block of rows [y0, y1) looks like depends on its colours and on where its fill starts
// within the block.
std::tuple<int, QRgb, QRgb> CoverKey(int y0, int y1, const Mark& bar) {
    return {std::clamp(bar.top, y0, y1), bar.outline, bar.fill};
}

}  // namespace

CKeptChart::CKeptChart() : m(std::make_unique<State>()) {}
CKeptChart::~CKeptChart() = default;

bool CKeptChart::Holds(const CSignalFrame& frame) const {
    const State& k = *m;
    if (!k.held || !frame.IsComplete() || DeviceInfo.nWindowWidth != k.windowWidth ||
        !(frame.m_rcArea == k.area))
        return false;
    size_t b = 0, slot = 0;
    int32_t differ = 0;  // every slot compared without a branch: thousands of them, all equal as a rule
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards})
        for (const auto& board : *side) {
            if (b >= k.boards.size()) return false;
            const State::Board& kb = k.boards[b++];
            if (!(kb.rect == board->m_rect) || kb.side != board->m_nSide ||
                kb.bars != board->m_arrBars.size())
                return false;
            for (const CAD& bar : board->m_arrBars) {
                const VRect& was = k.slotRects[slot++];
                const VRect& s = bar.m_rcSlot;
                differ |=
                    (s.left ^ was.left) | (s.top ^ was.top) | (s.right ^ was.right) | (s.bottom ^ was.bottom);
            }
        }
    if (b != k.boards.size() || differ != 0) return false;
    // The same facts give the same line, without formatting it on every scan.
    return InfoFactsOf(DeviceInfo) == k.infoFacts || FormatInfoLine(DeviceInfo) == k.info;
}

bool CKeptChart::Usable() const { return m->held && m->entry != nullptr; }

bool CKeptChart::Adopt(QPainter& g, const CSignalFrame& frame) {
    State& k = *m;
    k = State();
    k.windowWidth = DeviceInfo.nWindowWidth;
    k.info = FormatInfoLine(DeviceInfo);
    k.infoFacts = InfoFactsOf(DeviceInfo);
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
            const BoardBars::Columns& c = run.columns.back();
            run.sided = run.sided || c.l1 > c.l0 || c.r1 > c.r0;
        }
        for (size_t b = run.first; b < i; ++b)
            for (int p : k.barPosts[b])
                if (k.pixelPost[size_t(p)]) run.pixelPosts.push_back(p);
        std::sort(run.pixelPosts.begin(), run.pixelPosts.end());
        run.pixelPosts.erase(std::unique(run.pixelPosts.begin(), run.pixelPosts.end()), run.pixelPosts.end());
        // A threshold line across the board is filled again over its rows whole.
        for (int p : run.pixelPosts)
            for (const DevRect& r : k.entry->ink[size_t(k.entry->posts[size_t(p)].op)])
                if (r.x0 <= run.x0 && r.x1 >= run.x1 && r.y0 < r.y1) run.overdrawn.emplace_back(r.y0, r.y1);
        k.boardBars.push_back(std::move(run));
    }
    k.clipPosts.assign(k.bars.size(), 0);
    for (size_t b = 0; b < k.bars.size(); ++b)
        for (int p : k.barPosts[b]) k.clipPosts[b] = k.clipPosts[b] || !k.pixelPost[size_t(p)];
    for (BoardBars& run : k.boardBars)
        for (size_t b = run.first; b < run.first + run.count; ++b)
            if (k.clipPosts[b]) run.clipBars.push_back(b);
    k.covers.assign(k.bars.size(), State::Cover());
    const int w = k.entry->size.width(), h = k.entry->size.height(), d = k.entry->d;
    for (size_t b = 0; b < k.bars.size(); ++b) {
        if (!k.clipPosts[b]) continue;
        const BarShape s = SlotShape(slotOf(k.bars[b]));
        const DevRect reach{std::clamp(s.left * d, 0, w), std::clamp(s.top * d, 0, h),
                            std::clamp(s.right * d, 0, w), std::clamp((s.bottom + 1) * d, 0, h)};
        DevRect block{w, h, 0, 0};
        for (int p : k.barPosts[b]) {
            if (k.pixelPost[size_t(p)]) continue;
            for (const DevRect& r : k.entry->ink[size_t(k.entry->posts[size_t(p)].op)]) {
                if (!r.Intersects(reach)) continue;
                block = {std::min(block.x0, std::max(r.x0, reach.x0)),
                         std::min(block.y0, std::max(r.y0, reach.y0)),
                         std::max(block.x1, std::min(r.x1, reach.x1)),
                         std::max(block.y1, std::min(r.y1, reach.y1))};
            }
        }
        State::Cover& c = k.covers[b];
        if (block.x0 >= block.x1 || block.y0 >= block.y1) continue;
        c.block = block;
        c.y0 = block.y0 / d;
        c.y1 = (block.y1 + d - 1) / d;
    }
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
    // Every bar checked before anything is written, and per board the rows its bars need rewritten: on a
    // board of many bars, estimated from every fourth one. The estimate only chooses how the board is
    // written, bar by bar or row after row (both give the same pixels), and counting every bar cost a
    // dense frame's store about a tenth.
    k.next.resize(k.bars.size());
    const int32_t maxSignal = DeviceInfo.nMaxSignal;
    bool outside = false;  // a bar out of its slot
    // Board by board (a board's bars are consecutive, as the boards' runs group them), through plain
    // pointers: the compiler need not reload the vectors for every bar.
    k.boardRows.assign(k.boardBars.size(), 0);
    const State::BarRef* refs = k.bars.data();
    const Mark* marks = k.marks.data();
    Mark* next = k.next.data();
    for (size_t r = 0; r < k.boardBars.size(); ++r) {
        const BoardBars& run = k.boardBars[r];
        if (run.count == 0) continue;
        const State::BarRef& head = refs[run.first];
        const CAD* barsOfBoard =
            (head.side == 0 ? frame.m_arrXBoards : frame.m_arrYBoards)[size_t(head.board)]->m_arrBars.data();
        constexpr size_t kSampledFrom = 32, kEvery = 4;
        const size_t every = run.rowWise && run.count >= kSampledFrom ? kEvery : 1;  // a power of two
        int64_t rows = 0;
        for (size_t i = run.first; i < run.first + run.count; ++i) {
            const CAD& bar = barsOfBoard[refs[i].bar];
            const VRect& s = bar.m_rcSlot;
            const VRect& b = bar.m_rcBar;
            // Told after the loop, and the rows counted without branches: levels at random would mispredict.
            outside |= (b.left != s.left) | (b.right != s.right) | (b.bottom != s.bottom) | (b.top < s.top) |
                       (b.top > s.bottom);
            const BarColours c = ColoursOf(bar, maxSignal);
            const Mark now{b.top, c.outline, c.fill, true};
            next[i] = now;
            if (((i - run.first) & (every - 1)) == 0) {
                const Span span = SpanOf(s, marks[i], now);
                rows += int64_t(every) * (span.y1 - span.y0 + (span.outline ? 2 : 0));
            }
        }
        k.boardRows[r] = rows;
    }
    if (outside) return false;

    const Rows img(target), from(base);
    const size_t posts = e.posts.size();
    // Per figure over the bars, where it is filled again and drawn again; kept between stores, emptied as
    // they are used, so that a store allocates nothing for them.
    std::vector<std::vector<DevRect>>& fills = k.fills;
    std::vector<QRegion>& clips = k.clips;
    fills.resize(posts);
    clips.resize(posts);
    // A figure stored straight, filled again where its ink lies within area.
    auto fillAgain = [&](int p, const DevRect& area) {
        for (const DevRect& r : e.ink[size_t(e.posts[size_t(p)].op)])
            if (r.Intersects(area))
                fills[size_t(p)].push_back({std::max(r.x0, area.x0), std::max(r.y0, area.y0),
                                            std::min(r.x1, area.x1), std::min(r.y1, area.y1)});
    };
    ++k.passes;
    k.copies.clear();
    k.captures.clear();
    // The figures over the area of bar i (logical pixels), to be drawn again; those drawn through a clip
    // copied instead when its block came out before for the same look.
    auto coverAgain = [&](size_t i, const CAD& bar, const VRect& a, bool pixelPosts) {
        const DevRect area{a.left * d, a.top * d, a.right * d, a.bottom * d};
        for (int p : k.barPosts[i])
            if (k.pixelPost[size_t(p)] && pixelPosts) fillAgain(p, area);
        if (!k.clipPosts[i]) return;
        State::Cover& c = k.covers[i];
        if (c.block.x0 < c.block.x1 && c.pass != k.passes) {
            c.pass = k.passes;
            const auto found = c.seen.find(CoverKey(c.y0, c.y1, k.next[i]));
            c.found = found == c.seen.end() ? nullptr : &found->second;
            (c.found ? k.copies : k.captures).push_back(i);
        }
        if (c.found && c.pass == k.passes) return;
        for (int p : k.barPosts[i])
            if (!k.pixelPost[size_t(p)])
                clips[size_t(p)] += PaintedBy(bar) & QRect(a.left, a.top, a.Width(), a.Height());
    };
    for (size_t r = 0; r < k.boardBars.size(); ++r) {
        BoardBars& run = k.boardBars[r];
        const int64_t rows = k.boardRows[r];
        // Past this many bar rows for each of its rows, the board is cheaper written row after row.
        constexpr int64_t kBarRowsPerBoardRow = 16;
        if (run.rowWise && rows > int64_t(run.rect.Height()) * kBarRowsPerBoardRow) {
            RewriteBoard(img, base, d, run, k.next.data() + run.first, k.boardRow, k.lists);
            changed.push_back(run.rect);
            // The figures over the board drawn again: those stored straight across its rectangle (its gaps
            // hold their colour already), the others over each bar.
            const DevRect rect{run.rect.left * d, run.rect.top * d, run.rect.right * d, run.rect.bottom * d};
            for (int p : run.pixelPosts) fillAgain(p, rect);
            for (size_t i : run.clipBars) {
                const CAD& bar = barAt(k.bars[i]);
                const BarShape s = SlotShape(bar.m_rcSlot);
                coverAgain(i, bar, {s.left, s.top, s.right, s.bottom + 1}, false);
            }
        } else {
            const int h = e.size.height();
            FindPlainRows(run.plain, base, run.x0, run.x1, std::clamp(run.rect.top * d, 0, h),
                          std::clamp(run.rect.bottom * d, 0, h));
            for (size_t i = run.first; i < run.first + run.count; ++i) {
                const CAD& bar = barAt(k.bars[i]);
                const Span span = SpanOf(bar.m_rcSlot, k.marks[i], k.next[i]);
                if (span.y0 >= span.y1 && !span.outline) continue;
                const BarShape s = SlotShape(bar.m_rcSlot);
                if (span.outline) {
                    // The rows rewritten whole below get their sides there.
                    const bool rows = span.y0 < span.y1;
                    RewriteRows(img, from, run.plain, d, s, k.next[i], s.top, rows ? span.y0 : s.bottom + 1,
                                true);
                    if (rows) RewriteRows(img, from, run.plain, d, s, k.next[i], span.y1, s.bottom + 1, true);
                    VRect outline[4] = {{s.left, s.top, s.right, s.top + 1},
                                        {s.left, s.bottom, s.right, s.bottom + 1},
                                        {s.left, s.top + 1, s.left + 1, s.bottom},
                                        {s.right - 1, s.top + 1, s.right, s.bottom}};
                    for (const VRect& r : outline) {
                        if (r.Width() <= 0 || r.Height() <= 0 || (!s.sides && r.Height() > 1)) continue;
                        changed.push_back(r);
                        coverAgain(i, bar, r, true);
                    }
                }
                if (span.y0 < span.y1) {
                    RewriteRows(img, from, run.plain, d, s, k.next[i], span.y0, span.y1);
                    changed.push_back({s.left, span.y0, s.right, span.y1});
                    coverAgain(i, bar, {s.left, span.y0, s.right, span.y1}, true);
                }
            }
        }
    }
    k.marks.swap(k.next);
    // The figures over the rewritten rows, in drawing order.
    std::optional<ChartScope> scope;
    for (size_t p = 0; p < posts; ++p) {
        const Op& op = e.layout[size_t(e.posts[p].op)];
        for (const DevRect& r : fills[p])
            for (int y = r.y0; y < r.y1; ++y) FillPixels(img[y] + r.x0, size_t(r.x1 - r.x0), op.colour);
        fills[p].clear();
        if (clips[p].isEmpty()) continue;
        if (!scope) scope.emplace(g);
        g.setClipRegion(clips[p]);
        clips[p] = QRegion();
        Execute(g, op);
        g.setClipping(false);
    }
    // The blocks drawn now kept for their looks; those seen before copied.
    for (size_t i : k.captures) {
        State::Cover& c = k.covers[i];
        const size_t bw = size_t(c.block.x1 - c.block.x0);
        std::vector<QRgb>& pixels = c.seen[CoverKey(c.y0, c.y1, k.marks[i])];
        pixels.resize(bw * size_t(c.block.y1 - c.block.y0));
        for (int y = c.block.y0; y < c.block.y1; ++y)
            std::memcpy(pixels.data() + size_t(y - c.block.y0) * bw, img[y] + c.block.x0, bw * sizeof(QRgb));
    }
    for (size_t i : k.copies) {
        const State::Cover& c = k.covers[i];
        const size_t bw = size_t(c.block.x1 - c.block.x0);
        for (int y = c.block.y0; y < c.block.y1; ++y)
            std::memcpy(img[y] + c.block.x0, c.found->data() + size_t(y - c.block.y0) * bw,
                        bw * sizeof(QRgb));
    }
    return true;
}

}  // namespace chart_detail
