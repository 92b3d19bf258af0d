// The frame playing a report log from its file (the window's --replay) gives what the same log held in
// memory gives: the same reports at the same times on the same paths, loop after loop, while the reader
// and raw-input queues each go their own way through it and a listing starts again from the first.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ReportLog.h"
#include "simulator/FrameEngine.h"

namespace {

using Stream = CFrameEngine::Stream;

// 30 reports, one in three on the raw-input path, each with bytes of its own.
std::string LogText() {
    std::vector<LoggedReport> reports;
    for (int i = 0; i < 30; ++i) {
        LoggedReport r;
        r.ms = 0.5 * i;
        r.path = i % 3 == 0 ? ReportPath::RawInput : ReportPath::Reader;
        r.bytes = {0xfa, uint8_t(i), uint8_t(255 - i)};
        reports.push_back(r);
    }
    std::ostringstream out;
    WriteReportLog(out, reports);
    return out.str();
}

struct Played {
    SimFrameConfig inMemory, fromFile;
};

Played Configs(const std::string& file, bool loops) {
    Played p;
    std::ifstream in(file, std::ios::binary);
    std::string error;
    EXPECT_TRUE(ParseReportLog(in, p.inMemory.reportLog, error)) << error;
    StreamedReportLog log;
    log.file = file;
    for (const LoggedReport& r : p.inMemory.reportLog) {
        ++log.reports;
        log.lastMs = r.ms;
        (r.path == ReportPath::Reader ? log.onReader : log.onRawInput) = true;
    }
    p.fromFile.streamedLog = log;
    p.inMemory.reportLogLoops = p.fromFile.reportLogLoops = loops;
    return p;
}

void ExpectSameEntry(const CFrameEngine& a, const CFrameEngine& b, size_t k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    ASSERT_EQ(a.PlayedOut(k), b.PlayedOut(k));
    if (a.PlayedOut(k)) return;
    const CFrameEngine::Timing ta = a.TimingAt(Stream::Reader, k), tb = b.TimingAt(Stream::Reader, k);
    const CFrameEngine::Entry ea = a.EntryAt(Stream::Reader, k), eb = b.EntryAt(Stream::Reader, k);
    EXPECT_DOUBLE_EQ(ta.dueMs, tb.dueMs);
    EXPECT_EQ(ta.path, tb.path);
    EXPECT_FALSE(tb.lost);
    EXPECT_DOUBLE_EQ(ea.dueMs, eb.dueMs);
    EXPECT_EQ(ea.path, eb.path);
    EXPECT_EQ(ea.bytes, eb.bytes);
    EXPECT_FALSE(eb.lost);
}

class LogPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("site.log")).toStdString();
        std::ofstream(m_file, std::ios::binary) << LogText();
    }
    QTemporaryDir m_dir;
    std::string m_file;
};

TEST_F(LogPlayback, FromTheFileAsFromMemoryThroughLoopsAndInterleavedQueues) {
    const Played p = Configs(m_file, true);
    ASSERT_EQ(p.inMemory.reportLog.size(), 30u);
    const CFrameEngine memory(p.inMemory, true), file(p.fromFile, true);
    for (ReportPath path : {ReportPath::Reader, ReportPath::RawInput})
        EXPECT_EQ(memory.HasPath(Stream::Reader, path), file.HasPath(Stream::Reader, path));
    // Two queues, each taking its own path's reports at its own speed, as the transport fills them; now
    // and then a listing of the first reports from the start.
    size_t reader = 0, raw = 0;
    for (int step = 0; step < 60; ++step) {
        for (int i = 0; i < 5; ++i) ExpectSameEntry(memory, file, reader++);
        for (int i = 0; i < 2; ++i) ExpectSameEntry(memory, file, raw++);
        if (step % 7 == 3)
            for (size_t k = 0; k < 4; ++k) ExpectSameEntry(memory, file, k);
    }
    EXPECT_GT(reader, 3 * 30u) << "three loops and more";
}

TEST_F(LogPlayback, PlayedOnceItEndsAfterItsLastReport) {
    const Played p = Configs(m_file, false);
    const CFrameEngine memory(p.inMemory, true), file(p.fromFile, true);
    for (size_t k = 0; k < 32; ++k) ExpectSameEntry(memory, file, k);
    EXPECT_FALSE(file.PlayedOut(29));
    EXPECT_TRUE(file.PlayedOut(30));
}

// A file cut short after it was checked: what it no longer holds never arrives, and the next loop plays
// what it holds again from its start.
TEST_F(LogPlayback, AFileCutShortWhilePlayingLosesItsMissingReportsOnly) {
    const Played p = Configs(m_file, true);
    const CFrameEngine memory(p.inMemory, true), file(p.fromFile, true);
    std::filesystem::resize_file(m_file, LogText().find("\n", LogText().size() / 2) + 1);
    size_t kept = 0, lost = 0;
    for (size_t k = 0; k < 60; ++k) {
        const CFrameEngine::Entry e = file.EntryAt(Stream::Reader, k);
        if (e.lost) {
            ++lost;
            EXPECT_TRUE(e.bytes.empty());
            continue;
        }
        ++kept;
        EXPECT_EQ(e.bytes, memory.EntryAt(Stream::Reader, k).bytes) << k;
        EXPECT_DOUBLE_EQ(e.dueMs, memory.EntryAt(Stream::Reader, k).dueMs) << k;
    }
    EXPECT_GT(kept, 20u);
    EXPECT_GT(lost, 10u);
}

// A log without a report plays nothing (it is not taken for a frame that generates scans).
TEST_F(LogPlayback, ALogWithoutReportsPlaysNothing) {
    std::ofstream(m_file, std::ios::binary | std::ios::trunc) << ReportLogHeader() << "\n# nothing\n";
    const Played p = Configs(m_file, true);
    const CFrameEngine file(p.fromFile, true);
    EXPECT_FALSE(file.HasPath(Stream::Reader, ReportPath::Reader));
    EXPECT_FALSE(file.HasPath(Stream::RawInput, ReportPath::RawInput));
    EXPECT_TRUE(file.PlayedOut(0));
}

}  // namespace
