#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "device/DeviceHost.h"
#include "device/DeviceLink.h"

// A host for the device link in tests: calls posted from other threads wait in a queue until the test
// thread, standing for the user-interface thread, pumps them. Reports the link applies are recorded.
class CDeviceTestHost : public IDeviceHost {
  public:
    void PostToUiThread(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(fn));
        }
        m_cv.notify_all();
    }
    void RequestRedraw() override { ++redraws; }
    void BatchApplied(bool moreQueued) override { batchesApplied.push_back(moreQueued); }
    // Records every report the link applies, by its path.
    void Attach(CDeviceLink& link) {
        link.SetReportTap([this](ReportPath path, const uint8_t* report, size_t length) {
            (path == ReportPath::Reader ? readerReports : rawReports).emplace_back(report, report + length);
        });
    }

    // Runs what is queued now; returns how many calls ran.
    size_t Pump() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            calls.swap(m_queue);
        }
        for (auto& call : calls) call();
        return calls.size();
    }
    // Runs posted calls as they come until done() holds; false when the time ran out first.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            Pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // The condition may change without a posted call (a frame unplugged): look again after a while.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !m_queue.empty(); });
        }
    }
    size_t Queued() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }
    // Reader-thread reports whose byte 0 is set. The link hands over no read that timed out (the reader
    // thread's own test holds it to that); these tests compare only the frame's reports.
    std::vector<std::vector<uint8_t>> ReaderReportsWithData() const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : readerReports)
            if (!r.empty() && r[0] != 0) out.push_back(r);
        return out;
    }

    std::vector<std::vector<uint8_t>> readerReports;
    std::vector<std::vector<uint8_t>> rawReports;
    int redraws = 0;
    // Each applied batch, in order: whether more reports were queued at its end.
    std::vector<bool> batchesApplied;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};
