/*
 * Hands out log reports by number, from memory or from a file read by up to three forward-only
 * cursors. Size, LastMs and HasPath use figures stored with the file; At alone reads it.
 */
#include "simulator/LogPlayback.h"

#include <fstream>
#include <string>

struct CLogPlayback::Cursor {
    std::ifstream in;
    std::unique_ptr<CReportLogReader> reader;
    size_t read = 0;  // reports read so far; current holds the last of them
    LoggedReport current;
    uint64_t lastUse = 0;
    bool failed = false;

    explicit Cursor(const std::string& file) : in(file, std::ios::binary) {
        reader = std::make_unique<CReportLogReader>(in);
        std::string ignored;
        // A file that cannot be opened or started marks the cursor failed, so Reaches rejects it
        // and At returns null.
        failed = !in || !reader->Start(ignored);
    }
    // Whether report j is ahead of this reader, or the one it holds.
    bool Reaches(size_t j) const { return !failed && read <= j + 1; }
};

CLogPlayback::CLogPlayback(const std::vector<LoggedReport>& inMemory,
                           const std::optional<StreamedReportLog>& file)
    : m_memory(inMemory), m_file(file) {}

CLogPlayback::~CLogPlayback() = default;

size_t CLogPlayback::Size() const { return m_file ? m_file->reports : m_memory.size(); }

double CLogPlayback::LastMs() const {
    if (m_file) return m_file->lastMs;
    return m_memory.empty() ? 0.0 : m_memory.back().ms;
}

bool CLogPlayback::HasPath(ReportPath path) const {
    if (m_file) return path == ReportPath::Reader ? m_file->onReader : m_file->onRawInput;
    for (const LoggedReport& r : m_memory)
        if (r.path == path) return true;
    return false;
}

const LoggedReport* CLogPlayback::At(size_t j) const {
    if (!m_file) return j < m_memory.size() ? &m_memory[j] : nullptr;
    if (j >= m_file->reports) return nullptr;
    // The reader nearest before j; else one started from the file's start, in place of the one used
    // longest ago.
    Cursor* best = nullptr;
    // With cursors that have read 3 and 8 reports, j = 7 takes the second, which still holds
    // report 7, while j = 5 takes the first and reads on.
    for (const auto& c : m_cursors)
        if (c && c->Reaches(j) && (!best || c->read > best->read)) best = c.get();
    if (!best) {
        std::unique_ptr<Cursor>* slot = &m_cursors[0];
        for (auto& c : m_cursors) {
            if (!c) {
                slot = &c;
                break;
            }
            if (c->lastUse < (*slot)->lastUse) slot = &c;
        }
        *slot = std::make_unique<Cursor>(m_file->file);
        best = slot->get();
    }
    best->lastUse = ++m_uses;
    std::string ignored;
    // Running out of reports early fails the cursor for good.
    while (!best->failed && best->read <= j) {
        if (best->reader->Next(best->current, ignored) == CReportLogReader::Step::Report)
            ++best->read;
        else
            best->failed = true;
    }
    // The pointer leads into the cursor, so it is good until a later At moves or replaces that
    // cursor.
    return best->failed ? nullptr : &best->current;
}
