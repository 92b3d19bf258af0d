#include "source/CheckKeeper.h"

#include <algorithm>
#include <memory>

#include "formats/ReportLog.h"
#include "model/SignalModel.h"

namespace {

// The median is taken over the most recent judged scans that fit this many levels in all (two bytes
// each, up to twice that as the buffers grow): every scan of any usual check (10 scans of 9 + 9 boards
// of 128 channels are 23,040), and a bound on memory that leaves a log of any length, judged in full by
// compare, within the tool's 64 MB.
constexpr size_t kMedianBudget = 4u << 20;
// A frame that sends reports but never a judged scan does not fill memory: the check gives up after
// 5 s anyway, and a log is in memory already; this bounds what one scan's text may hold.
constexpr size_t kMaxPendingReports = 1u << 20;

}  // namespace

void CCheckKeeper::OnReport(double ms, ReportPath path, const uint8_t* data, size_t length) {
    if (m_pendingReports >= kMaxPendingReports) {
        m_pending.clear();
        m_pendingReports = 0;
    }
    AppendReportLine(m_pending, ms, path, data, length);
    ++m_pendingReports;
}

void CCheckKeeper::OnJudgedScan(const CSignalFrame& frame) {
    ++m_judged;
    m_last.swap(m_pending);
    m_pending.clear();
    m_pendingReports = 0;
    size_t channels = 0;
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
                if (i >= it->channels.size()) it->channels.push_back(Channel{level, level, {}});
                Channel& c = it->channels[i];
                c.min = std::min(c.min, level);
                c.max = std::max(c.max, level);
                c.recent.push_back(static_cast<uint16_t>(std::clamp(level, 0, 65535)));
            }
        }
    }
    for (const Board& b : m_boards) channels += b.channels.size();
    const size_t keep = std::max<size_t>(1, kMedianBudget / std::max<size_t>(1, channels));
    for (Board& b : m_boards)
        for (Channel& c : b.channels)
            if (c.recent.size() > keep) c.recent.erase(c.recent.begin(), c.recent.end() - long(keep));
}

void CCheckKeeper::OnScanSetAside() {
    m_pending.clear();
    m_pendingReports = 0;
}

std::vector<BoardLevels> CCheckKeeper::Levels() const {
    std::vector<BoardLevels> out;
    std::vector<Board> boards = m_boards;
    // X boards, then Y boards, each by index: the order the check's table lists them.
    std::sort(boards.begin(), boards.end(), [](const Board& a, const Board& b) {
        return std::pair(a.side, a.index) < std::pair(b.side, b.index);
    });
    for (const Board& b : boards) {
        BoardLevels levels{b.side, b.index, {}, {}, {}};
        for (const Channel& c : b.channels) {
            std::vector<uint16_t> values = c.recent;
            // The lower middle of an even count: a level that was measured, not one made up between two.
            const size_t middle = (values.size() - 1) / 2;
            std::nth_element(values.begin(), values.begin() + long(middle), values.end());
            levels.min.push_back(c.min);
            levels.median.push_back(values[middle]);
            levels.max.push_back(c.max);
        }
        out.push_back(std::move(levels));
    }
    return out;
}

QString CCheckKeeper::LastScan(const DeviceFacts& facts) const {
    if (m_last.empty()) return QString();
    return QString::fromStdString(std::string(ReportLogHeader()) + "\n" + FormatFactsLine(facts) + m_last);
}
