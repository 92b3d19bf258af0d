#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/SignalClass.h"
#include "model/SignalModel.h"

// What `vireskan check` makes of the scans it collects: each scan that ended is judged or set aside, and
// the judged ones give the worst class each channel had.

// Why a scan that ended was not judged.
enum class SetAsideReason { IncompleteBoard, MissingBoard, ReportsDropped };

// "X0", "Y3": a board as the chart names it.
std::string BoardName(int side, int index);

class CFindings {
  public:
    struct Board {
        int side = 0;
        int index = 0;
        size_t channels = 0;
        std::map<size_t, SignalClass> worst;  // only weak and marginal channels

        std::vector<size_t> Of(SignalClass c) const;
    };
    enum class Outcome { Judged, SetAside, CannotJudge };

    // One scan that ended. Judged only when every announced board is there once and sent exactly the
    // levels its header announced, and no report was dropped on the way since the previous scan ended
    // (dropped: the count of reports dropped so far). CannotJudge sets reason to a one-line message.
    Outcome Take(const CSignalFrame& frame, int32_t maxSignal, uint64_t dropped, std::string& reason);

    int Scans() const { return m_scans; }
    uint64_t SetAsideFor(SetAsideReason r) const { return m_setAside[size_t(r)]; }
    uint64_t SetAsideTotal() const { return m_setAside[0] + m_setAside[1] + m_setAside[2]; }
    size_t Count(SignalClass c) const;
    // X boards, then Y boards, each by index.
    const std::map<std::pair<int, int>, Board>& Boards() const { return m_boards; }

  private:
    Outcome SetAside(SetAsideReason r);
    void Add(const CSignalFrame& frame, int32_t maxSignal);

    int m_scans = 0;
    uint64_t m_setAside[3] = {0, 0, 0};
    uint64_t m_droppedSeen = 0;
    std::map<std::pair<int, int>, Board> m_boards;
};
