/*
 * Reports cross from the pushing thread to the writer thread through one mutex-guarded buffer,
 * which the writer swaps for an empty one on each pass. Formatting and the sink run outside the
 * lock, so a slow sink delays only the writer. Finish raises the stop flag, and the loop takes one
 * last batch before it ends.
 */
#include "cli/Recorder.h"

#include <chrono>

#include "formats/ReportLog.h"

namespace {
// The writer wakes this often when nothing woke it: a few lines per pass cost more than a wait.
constexpr auto kWriterPass = std::chrono::milliseconds(20);
}  // namespace

CLogWriter::CLogWriter(std::function<bool(const char*, size_t)> sink) : m_sink(std::move(sink)) {}

CLogWriter::~CLogWriter() {
    // Destroying a std::thread that is still joinable terminates the process, so a running writer
    // is stopped and joined first.
    if (m_writer.joinable()) Finish(std::string());
}

void CLogWriter::Start(std::string head) {
    m_head = std::move(head);
    m_writer = std::thread(&CLogWriter::WriterLoop, this);
}

bool CLogWriter::Push(double ms, ReportPath path, const uint8_t* data, size_t length) {
    ++m_received;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.entries.size() >= kMaxReports || m_pending.bytes.size() + length > kMaxBytes) {
        ++m_unbuffered;
        return false;
    }
    // The offset is the byte count before this report is appended: after a first report of 64
    // bytes, the second starts at 64.
    m_pending.entries.push_back({ms, path, uint32_t(m_pending.bytes.size()), uint32_t(length)});
    m_pending.bytes.insert(m_pending.bytes.end(), data, data + length);
    return true;
}

bool CLogWriter::WriteText(const std::string& text) {
    if (m_beforeWrite) m_beforeWrite();
    // After a failed write the rest is still taken from the buffer, so pushing never finds it full.
    if (!m_failed && !m_sink(text.data(), text.size())) m_failed = true;
    return !m_failed;
}

void CLogWriter::WriterLoop() {
    WriteText(m_head);
    Buffer taken;
    std::string text;
    for (bool last = false; !last;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, kWriterPass, [this] { return m_stop; });
            // Read under the same lock as the swap, so whatever was pushed before the stop is in
            // this batch.
            last = m_stop;
            taken.entries.clear();
            taken.bytes.clear();
            std::swap(taken, m_pending);
        }
        if (taken.entries.empty()) continue;
        text.clear();
        for (const Entry& e : taken.entries)
            AppendReportLine(text, e.ms, e.path, taken.bytes.data() + e.offset, e.length);
        if (WriteText(text)) m_written += taken.entries.size();
    }
}

bool CLogWriter::Finish(const std::string& tail) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_writer.joinable()) m_writer.join();
    if (!tail.empty()) WriteText(tail);
    return !m_failed;
}
