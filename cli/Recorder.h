#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/SignalReports.h"

// The writing half of a recording: reports are pushed on the main thread (the device link's report tap)
// and a writer thread of its own formats them as report-log lines and hands them to the sink. Pushing
// never waits on the sink, the disk or the terminal: it takes a short lock and copies the report into a
// bounded buffer, and a report that finds the buffer full is counted as unbuffered, not waited for.
class CLogWriter {
  public:
    // 32 seconds of a frame's 8,000 reports a second (16 MB of report bytes at most): a disk that stalls
    // for far less than that loses nothing.
    static constexpr size_t kMaxReports = 262144;
    static constexpr size_t kMaxBytes = kMaxReports * 64;

    // sink writes bytes in order; false when they could not be written. Called on the writer thread only.
    explicit CLogWriter(std::function<bool(const char* data, size_t size)> sink);
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Writes head first, then starts taking reports.
    void Start(std::string head);
    // Any thread, never waits on the writer. False when the report found the buffer full (it is counted).
    bool Push(double ms, ReportPath path, const uint8_t* data, size_t length);
    // Writes everything buffered, then tail; joins the writer. False when any write failed.
    bool Finish(const std::string& tail);

    uint64_t Received() const { return m_received.load(); }
    uint64_t Written() const { return m_written.load(); }
    uint64_t Unbuffered() const { return m_unbuffered.load(); }
    // Any thread: a write failed; nothing more is written (the recording should stop).
    bool Failed() const { return m_failed.load(); }
    // For benchmarks and tests: runs on the writer thread before each write, e.g. to stall it.
    void SetBeforeWrite(std::function<void()> hook) { m_beforeWrite = std::move(hook); }

  private:
    struct Entry {
        double ms;
        ReportPath path;
        uint32_t offset;
        uint32_t length;
    };
    struct Buffer {
        std::vector<Entry> entries;
        std::vector<uint8_t> bytes;
    };
    void WriterLoop();
    bool WriteText(const std::string& text);

    std::function<bool(const char*, size_t)> m_sink;
    std::function<void()> m_beforeWrite;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Buffer m_pending;
    bool m_stop = false;
    std::atomic<bool> m_failed{false};  // set by the writer thread only
    std::string m_head;
    std::thread m_writer;
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_unbuffered{0};
};
