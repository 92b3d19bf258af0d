/*
 * Judges finished scans one by one and keeps, per board and channel, the worst signal class met so
 * far. Take refuses the frame, sets the scan aside under one reason, or passes it to Add, which
 * merges its levels into the board map. A scan set aside therefore adds to its reason's tally but
 * never to the findings. Count and Of read the merged map, where a channel without an entry was
 * strong in every judged scan.
 */
#include "cli/CheckFindings.h"

#include <algorithm>
#include <memory>

// Any other side is spelled out: side 2, index 3 gives "side 2 3".
std::string BoardName(int side, int index) {
    return (side == 0 ? "X" : side == 1 ? "Y" : "side " + std::to_string(side) + " ") + std::to_string(index);
}

std::vector<size_t> CFindings::Board::Of(SignalClass c) const {
    std::vector<size_t> out;
    for (const auto& entry : worst)
        if (entry.second == c) out.push_back(entry.first);
    return out;
}

namespace {
// Boards 0 to announced - 1 of the side, each exactly once.
bool EveryBoardOnce(const std::vector<std::unique_ptr<CPCB>>& boards, int announced) {
    // With the count equal, in-range indices without a repeat leave no gap: for 3 announced,
    // indices 0, 2, 2 fail at the second 2.
    if (boards.size() != size_t(announced)) return false;
    std::vector<bool> seen(size_t(announced), false);
    for (const std::unique_ptr<CPCB>& pcb : boards) {
        if (pcb->m_nIndex < 0 || pcb->m_nIndex >= announced || seen[size_t(pcb->m_nIndex)]) return false;
        seen[size_t(pcb->m_nIndex)] = true;
    }
    return true;
}
}  // namespace

CFindings::Outcome CFindings::Take(const CSignalFrame& frame, int32_t maxSignal, uint64_t dropped,
                                   std::string& reason) {
    // The count is a running total, stored before any return so that one loss marks one scan:
    // totals 4, 6, 6 flag the second scan, not the third.
    const bool droppedMeanwhile = dropped != m_droppedSeen;
    m_droppedSeen = dropped;
    if (frame.m_nXBoards + frame.m_nYBoards == 0) {
        reason = "a scan announces no boards: the frame cannot be judged";
        return Outcome::CannotJudge;
    }
    // Only noted here, because a later board with 0 channels must still end in CannotJudge.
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
    if (incomplete) return SetAside(SetAsideReason::IncompleteBoard);
    if (!EveryBoardOnce(frame.m_arrXBoards, frame.m_nXBoards) ||
        !EveryBoardOnce(frame.m_arrYBoards, frame.m_nYBoards))
        return SetAside(SetAsideReason::MissingBoard);
    // A lost report normally shows as an incomplete board; where the loss is known, no scan that may hold
    // the gap is trusted.
    if (droppedMeanwhile) return SetAside(SetAsideReason::ReportsDropped);
    Add(frame, maxSignal);
    return Outcome::Judged;
}

size_t CFindings::Count(SignalClass c) const {
    size_t n = 0;
    for (const auto& entry : m_boards) n += entry.second.Of(c).size();
    return n;
}

CFindings::Outcome CFindings::SetAside(SetAsideReason r) {
    ++m_setAside[size_t(r)];
    return Outcome::SetAside;
}

void CFindings::Add(const CSignalFrame& frame, int32_t maxSignal) {
    ++m_scans;
    for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& pcb : *side) {
            // Creates the entry at first sight, so a board with only strong channels is listed
            // too.
            Board& board = m_boards[{pcb->m_nSide, pcb->m_nIndex}];
            board.side = pcb->m_nSide;
            board.index = pcb->m_nIndex;
            board.channels = std::max(board.channels, pcb->m_arrBars.size());
            for (size_t i = 0; i < pcb->m_arrBars.size(); ++i) {
                const SignalClass c = ClassifyLevel(pcb->m_arrBars[i].m_nLevel, maxSignal);
                if (c == SignalClass::Strong) continue;
                // Numbered from 1, as the chart labels them: the board is whole, so bar i is channel i + 1.
                const size_t channel = i + 1;
                auto found = board.worst.find(channel);
                // Weak comes first in the order of classes: the worse one stays.
                if (found == board.worst.end() || c < found->second) board.worst[channel] = c;
            }
        }
    }
}
