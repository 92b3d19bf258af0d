#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/HidTransport.h"
#include "protocol/Hid.h"

// The frame's vendor collection: finding it, feature-report exchange and the bounded read of one input
// report. Open, the feature calls and Close run on the user-interface thread, Read on the reader thread.
class CHidDevice {
  public:
    static constexpr uint8_t kFeatureReportId = protocol::kFeatureReportId;
    static constexpr size_t kInputReportLength = protocol::kInputReportLength;
    static constexpr int kReadWaitMs = 50;
    static constexpr uint16_t kVendorUsagePage = protocol::kVendorUsagePage;
    static constexpr uint16_t kVendorUsage = protocol::kVendorUsage;

    explicit CHidDevice(IHidTransport& transport);
    ~CHidDevice();
    CHidDevice(const CHidDevice&) = delete;
    CHidDevice& operator=(const CHidDevice&) = delete;

    static bool IsAcceptedVendor(uint16_t vendorId) { return protocol::IsAcceptedVendor(vendorId); }

    // Searches the collections in enumeration order, the frame whose handle is held first; 1 when the
    // vendor collection of a frame was found and opened (its handle then replaces the current one), else 0
    // with the current handle kept.
    int Open();
    // 1 when the report (report id included) was sent; 0 without a call on a closed frame.
    int SetFeature(uint8_t* buffer, size_t length);
    // Writes the report id into byte 0 and asks for the report; 0 and the buffer untouched on a closed frame.
    int GetFeature(uint8_t* buffer, size_t length);
    // Reads one 64-byte input report waiting at most waitMs (50 ms); returns m_bOpen, or 0 without a handle
    // or when the frame has gone (it is then closed). *received, when given, is the length of the report read
    // and 0 when none was (the wait ran out, or the read failed): a non-zero return alone is no report.
    int Read(uint8_t* buffer, size_t* received = nullptr, int waitMs = kReadWaitMs);
    // Closes the handle and clears m_bOpen.
    void Close();

    // Whether a read met the frame's disconnection since the last successful search.
    bool Disconnected() const { return m_bGone.load(); }
    // The enumeration path of the collection last opened; empty before the first.
    const std::string& Path() const { return m_path; }
    // The node of an accepted frame's vendor collection that the last search found but was not allowed
    // to open (EACCES or EPERM); empty when that search found a frame or met no such refusal.
    const std::string& AccessDeniedPath() const { return m_accessDenied; }
    bool HasHandle() const;

    std::atomic<int> m_bOpen{0};

  private:
    std::shared_ptr<IHidHandle> Handle() const;

    IHidTransport& m_transport;
    // Shared so that the reader keeps the handle it started a read on, even when a search replaces it
    // meanwhile; the last reference closes it.
    mutable std::mutex m_handleMutex;
    std::shared_ptr<IHidHandle> m_hDevice;
    std::atomic<bool> m_bGone{false};
    std::string m_accessDenied;  // user-interface thread only
    std::string m_path;          // of the collection last opened; user-interface thread only
};
