#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "formats/ReportLog.h"
#include "simulator/SimConfig.h"

// The reports of the log a frame plays, by their number in the log: from memory (a configuration's
// reportLog), or from its file (StreamedReportLog), read forward by a few readers of the report log's
// one streaming reader. Each path's queue asks for the reports in order, and a loop starts again from
// the first report, so a reader that is behind the one asked for reads on, and one that would have to go
// back is started again from the file's start: memory of a few lines, whatever the log's length.
class CLogPlayback {
  public:
    CLogPlayback(const std::vector<LoggedReport>& inMemory, const std::optional<StreamedReportLog>& file);
    ~CLogPlayback();
    CLogPlayback(const CLogPlayback&) = delete;
    CLogPlayback& operator=(const CLogPlayback&) = delete;

    // No log at all: the frame generates its scans or plays its explicit list.
    bool Empty() const { return Size() == 0 && !m_file; }
    size_t Size() const;
    double LastMs() const;
    bool HasPath(ReportPath path) const;
    // Report j (below Size()); null when the file no longer holds it (changed since it was checked).
    const LoggedReport* At(size_t j) const;

  private:
    struct Cursor;
    const std::vector<LoggedReport>& m_memory;
    const std::optional<StreamedReportLog>& m_file;
    // One per path's queue, and one for whoever lists the reports from the start.
    mutable std::array<std::unique_ptr<Cursor>, 3> m_cursors;
    mutable uint64_t m_uses = 0;
};
