#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Times between events in 10 µs steps up to 100 ms (longer ones in the last step, with the longest kept
// exactly): how long the reader went between two reports it read. One thread records, any thread reads.
class CGapHistogram {
  public:
    static constexpr int kStepUs = 10;
    static constexpr size_t kSteps = 10000;

    void Record(int64_t us) {
        if (us < 0) us = 0;
        const size_t step = std::min<size_t>(size_t(us / kStepUs), kSteps - 1);
        m_counts[step].fetch_add(1, std::memory_order_relaxed);
        m_total.fetch_add(1, std::memory_order_relaxed);
        if (us > m_maxUs.load(std::memory_order_relaxed)) m_maxUs.store(us, std::memory_order_relaxed);
    }
    void Reset() {
        for (auto& c : m_counts) c.store(0, std::memory_order_relaxed);
        m_total.store(0, std::memory_order_relaxed);
        m_maxUs.store(0, std::memory_order_relaxed);
    }
    uint64_t Count() const { return m_total.load(std::memory_order_relaxed); }
    int64_t MaxUs() const { return m_maxUs.load(std::memory_order_relaxed); }
    // The upper end of the step that holds the p-th fraction of the gaps (0 < p <= 1), in µs.
    int64_t PercentileUs(double p) const {
        const uint64_t total = Count();
        if (total == 0) return 0;
        const uint64_t rank = uint64_t(p * double(total) + 0.5);
        uint64_t seen = 0;
        for (size_t i = 0; i < kSteps; ++i) {
            seen += m_counts[i].load(std::memory_order_relaxed);
            if (seen >= rank && seen > 0) return i + 1 == kSteps ? MaxUs() : int64_t(i + 1) * kStepUs;
        }
        return MaxUs();
    }

  private:
    std::array<std::atomic<uint32_t>, kSteps> m_counts{};
    std::atomic<uint64_t> m_total{0};
    std::atomic<int64_t> m_maxUs{0};
};
