#include "judge/Judge.h"

#include <algorithm>
#include <utility>

#include "model/SignalModel.h"

namespace {

// The median is taken over the most recent judged scans that fit this many levels in all (two bytes
// each): every scan of any usual check (10 scans of 9 + 9 boards of 128 channels are 23,040), and a
// bound on memory (8 MiB) for --scans 100000 of a frame announcing hundreds of boards, so that a long
// log is judged in constant memory.
constexpr size_t kMedianBudget = 4u << 20;
// A frame that sends reports but never a judged scan does not fill memory: this bounds what one scan's
// kept reports may hold.
constexpr size_t kMaxPendingReports = 1u << 20;

// Boards 0 to announced - 1 of the side, each exactly once.
bool EveryBoardOnce(const std::vector<std::unique_ptr<CPCB>>& boards, int announced) {
    if (boards.size() != size_t(announced)) return false;
    std::vector<bool> seen(size_t(announced), false);
    for (const std::unique_ptr<CPCB>& pcb : boards) {
        if (pcb->m_nIndex < 0 || pcb->m_nIndex >= announced || seen[size_t(pcb->m_nIndex)]) return false;
        seen[size_t(pcb->m_nIndex)] = true;
    }
    return true;
}

}  // namespace

const char* SetAsideKey(SetAsideReason reason) {
    switch (reason) {
        case SetAsideReason::IncompleteBoard:
            return "incompleteBoard";
        case SetAsideReason::MissingBoard:
            return "missingBoard";
        case SetAsideReason::RefusedBoard:
            return "refusedBoard";
        case SetAsideReason::ReportsDropped:
            break;
    }
    return "reportsDropped";
}

const char* SetAsideWords(SetAsideReason reason) {
    switch (reason) {
        case SetAsideReason::IncompleteBoard:
            return "incomplete board";
        case SetAsideReason::MissingBoard:
            return "missing board";
        case SetAsideReason::RefusedBoard:
            return "board refused";
        case SetAsideReason::ReportsDropped:
            break;
    }
    return "reports dropped";
}

const char* FigureKey(Figure figure) {
    switch (figure) {
        case Figure::Min:
            return "min";
        case Figure::Median:
            return "median";
        case Figure::Max:
            return "max";
        case Figure::Mean:
            break;
    }
    return "mean";
}

// ---- Judgement ---------------------------------------------------------------------------------------

uint64_t Judgement::SetAsideTotal() const {
    uint64_t n = 0;
    for (uint64_t count : setAside) n += count;
    return n;
}

std::optional<Share> Judgement::FigureOf(const BoardLevels& board, size_t i, Figure figure) const {
    if (maxSignal <= 0 || scansJudged <= 0) return std::nullopt;
    const int64_t m = maxSignal;
    auto at = [&](const std::vector<int32_t>& v) -> std::optional<Share> {
        if (i >= v.size()) return std::nullopt;
        return Share{v[i], m};
    };
    switch (figure) {
        case Figure::Min:
            return at(board.min);
        case Figure::Median:
            return at(board.median);
        case Figure::Max:
            return at(board.max);
        case Figure::Mean:
            break;
    }
    if (i >= board.sum.size()) return std::nullopt;
    // sum / scans of m: levels are at most 16 bits and scans at most a few hundred thousand, so the
    // product stays far inside 64 bits.
    return Share{board.sum[i], m * scansJudged};
}

SignalClass Judgement::Class(const BoardLevels& board, size_t i) const {
    return i < board.min.size() ? ClassifyLevel(board.min[i], maxSignal) : SignalClass::Weak;
}

std::vector<size_t> Judgement::Channels(const BoardLevels& board, SignalClass c) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < board.min.size(); ++i)
        if (Class(board, i) == c) out.push_back(i + 1);
    return out;
}

size_t Judgement::Count(SignalClass c) const {
    size_t n = 0;
    for (const BoardLevels& b : boards) n += Channels(b, c).size();
    return n;
}

size_t Judgement::ChannelCount() const {
    size_t n = 0;
    for (const BoardLevels& b : boards) n += b.min.size();
    return n;
}

bool Judgement::Passes(bool strict) const {
    return scansJudged > 0 && maxSignal > 0 && Count(SignalClass::Weak) == 0 &&
           (!strict || Count(SignalClass::Marginal) == 0);
}

const BoardLevels* Judgement::Find(int side, int index) const {
    for (const BoardLevels& b : boards)
        if (b.side == side && b.index == index) return &b;
    return nullptr;
}

Judgement JudgementOfFigures(int32_t maxSignal, int scansJudged, std::vector<BoardLevels> boards) {
    Judgement j;
    j.maxSignal = maxSignal;
    j.scansJudged = scansJudged;
    std::stable_sort(boards.begin(), boards.end(), [](const BoardLevels& a, const BoardLevels& b) {
        return std::pair(a.side, a.index) < std::pair(b.side, b.index);
    });
    j.boards = std::move(boards);
    return j;
}

// ---- CJudge ------------------------------------------------------------------------------------------

CJudge::CJudge(int32_t maxSignal) : m_maxSignal(maxSignal) {}
CJudge::~CJudge() = default;

uint64_t CJudge::SetAsideTotal() const {
    uint64_t n = 0;
    for (uint64_t count : m_setAside) n += count;
    return n;
}

CJudge::Outcome CJudge::SetAside(SetAsideReason r) {
    ++m_setAside[size_t(r)];
    m_pending.clear();
    return Outcome::SetAside;
}

bool CJudge::CanJudge(std::string& reason) const {
    if (m_maxSignal > 0) return true;
    reason = "the frame's maximum signal is 0: its levels cannot be judged";
    return false;
}

CJudge::Outcome CJudge::Take(const CSignalFrame& frame, uint64_t dropped, std::string& reason) {
    const bool droppedMeanwhile = dropped != m_droppedSeen;
    m_droppedSeen = dropped;
    if (!CanJudge(reason)) return Outcome::CannotJudge;
    if (frame.m_nXBoards + frame.m_nYBoards == 0) {
        reason = "a scan announces no boards: the frame cannot be judged";
        return Outcome::CannotJudge;
    }
    bool incomplete = false;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& pcb : *side) {
            if (pcb->m_nBarCount == 0) {
                reason = "board " + BoardName(pcb->m_nSide, pcb->m_nIndex) +
                         " announces 0 channels: the frame cannot be judged";
                return Outcome::CannotJudge;
            }
            if (pcb->m_arrBars.size() != size_t(pcb->m_nBarCount)) incomplete = true;
        }
    }
    // A board the model refused leaves the boards it kept looking whole: the scan is not what came.
    if (frame.m_bBoardsRefused) return SetAside(SetAsideReason::RefusedBoard);
    if (incomplete) return SetAside(SetAsideReason::IncompleteBoard);
    if (!EveryBoardOnce(frame.m_arrXBoards, frame.m_nXBoards) ||
        !EveryBoardOnce(frame.m_arrYBoards, frame.m_nYBoards))
        return SetAside(SetAsideReason::MissingBoard);
    // A lost report normally shows as an incomplete board; where the loss is known, no scan that may hold
    // the gap is trusted.
    if (droppedMeanwhile) return SetAside(SetAsideReason::ReportsDropped);
    Add(frame);
    m_last.swap(m_pending);
    m_pending.clear();
    return Outcome::Judged;
}

void CJudge::Note(double ms, ReportPath path, const uint8_t* data, size_t length) {
    if (m_pending.size() >= kMaxPendingReports) m_pending.clear();
    m_pending.push_back(KeptReport{ms, path, std::vector<uint8_t>(data, data + length)});
}

std::optional<CJudge::Outcome> CJudge::Feed(double ms, ReportPath path, const uint8_t* data, size_t length,
                                            std::string& reason) {
    Note(ms, path, data, length);
    const bool wasReceiving = m_stream.m_bReceiving;
    m_stream.Apply(path, data, length);
    if (!wasReceiving && m_stream.m_bReceiving) m_feedJudged = false;
    // Only an end of scan takes the stream out of receiving; the model still holds that scan.
    if (!wasReceiving || m_stream.m_bReceiving || !m_stream.m_pSignalFrame) return std::nullopt;
    const Outcome outcome = Take(*m_stream.m_pSignalFrame, 0, reason);
    m_feedJudged = outcome == Outcome::Judged;
    return outcome;
}

void CJudge::Add(const CSignalFrame& frame) {
    ++m_judged;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& pcb : *side) {
            auto it = std::find_if(m_boards.begin(), m_boards.end(), [&](const Board& b) {
                return b.side == pcb->m_nSide && b.index == pcb->m_nIndex;
            });
            if (it == m_boards.end()) {
                m_boards.push_back(Board{pcb->m_nSide, pcb->m_nIndex, {}});
                it = m_boards.end() - 1;
            }
            for (size_t i = 0; i < pcb->m_arrBars.size(); ++i) {
                const int32_t level = pcb->m_arrBars[i].m_nLevel;
                if (i >= it->channels.size()) it->channels.push_back(Channel{level, level, 0, {}});
                Channel& c = it->channels[i];
                c.min = std::min(c.min, level);
                c.max = std::max(c.max, level);
                c.sum += level;
                c.recent.push_back(static_cast<uint16_t>(std::clamp(level, 0, 65535)));
            }
        }
    }
    size_t channels = 0;
    for (const Board& b : m_boards) channels += b.channels.size();
    const size_t keep = std::max<size_t>(1, kMedianBudget / std::max<size_t>(1, channels));
    for (Board& b : m_boards)
        for (Channel& c : b.channels)
            if (c.recent.size() > keep) c.recent.erase(c.recent.begin(), c.recent.end() - long(keep));
}

Judgement CJudge::Result() const {
    Judgement j;
    j.maxSignal = m_maxSignal;
    j.scansJudged = m_judged;
    j.setAside = m_setAside;
    std::vector<const Board*> boards;
    for (const Board& b : m_boards) boards.push_back(&b);
    // X boards, then Y boards, each by index: the order every output lists them.
    std::sort(boards.begin(), boards.end(), [](const Board* a, const Board* b) {
        return std::pair(a->side, a->index) < std::pair(b->side, b->index);
    });
    for (const Board* b : boards) {
        BoardLevels levels{b->side, b->index, {}, {}, {}, {}};
        for (const Channel& c : b->channels) {
            std::vector<uint16_t> values = c.recent;
            // The lower middle of an even count: a level that was measured, not one made up between two.
            const size_t middle = (values.size() - 1) / 2;
            std::nth_element(values.begin(), values.begin() + long(middle), values.end());
            levels.min.push_back(c.min);
            levels.median.push_back(values[middle]);
            levels.max.push_back(c.max);
            levels.sum.push_back(c.sum);
        }
        j.boards.push_back(std::move(levels));
    }
    return j;
}
