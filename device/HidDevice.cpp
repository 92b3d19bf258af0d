#include "device/HidDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

CHidDevice::CHidDevice(IHidTransport& transport) : m_transport(transport) {}

CHidDevice::~CHidDevice() = default;

std::shared_ptr<IHidHandle> CHidDevice::Handle() const {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_hDevice;
}

bool CHidDevice::HasHandle() const { return Handle() != nullptr; }

int CHidDevice::Open() {
    m_accessDenied.clear();
    std::string denied;
    std::vector<HidCollection> collections = m_transport.Enumerate();
    // Another frame plugged in meanwhile and listed before the one in use must not take its place: every
    // command searches again, and the close sequence would set the newcomer's mode, not this one's.
    if (HasHandle())
        std::stable_partition(collections.begin(), collections.end(),
                              [&](const HidCollection& c) { return c.path == m_path; });
    for (const HidCollection& collection : collections) {
        if (!IsAcceptedVendor(collection.vendorId)) continue;
        if (collection.usagePage != kVendorUsagePage || collection.usage != kVendorUsage) continue;
        // Only the vendor collection is ever opened, so no other candidate is left open.
        std::unique_ptr<IHidHandle> candidate = m_transport.Open(collection);
        if (!candidate) {
            // Kept so that "no frame" can be told apart from a frame the user may not open.
            const int error = m_transport.LastOpenError();
            if (denied.empty() && (error == EACCES || error == EPERM)) denied = collection.path;
            continue;
        }
        std::shared_ptr<IHidHandle> previous;
        {
            std::lock_guard<std::mutex> lock(m_handleMutex);
            previous = std::exchange(m_hDevice, std::shared_ptr<IHidHandle>(std::move(candidate)));
        }
        m_bGone = false;
        m_path = collection.path;
        // previous is released here, or by the reader when its read on it ends.
        return 1;
    }
    m_accessDenied = std::move(denied);
    return 0;
}

int CHidDevice::SetFeature(uint8_t* buffer, size_t length) {
    if (!m_bOpen) return 0;
    std::shared_ptr<IHidHandle> handle = Handle();
    if (!handle) return 0;
    return handle->SendFeatureReport(buffer, length) ? 1 : 0;
}

int CHidDevice::GetFeature(uint8_t* buffer, size_t length) {
    if (!m_bOpen || length == 0) return 0;
    std::shared_ptr<IHidHandle> handle = Handle();
    if (!handle) return 0;
    buffer[0] = kFeatureReportId;
    return handle->GetFeatureReport(buffer, length) > 0 ? 1 : 0;
}

int CHidDevice::Read(uint8_t* buffer, size_t* received, int waitMs) {
    if (received) *received = 0;
    // The reader keeps its own reference for the whole read.
    std::shared_ptr<IHidHandle> handle = Handle();
    if (!handle) return 0;
    size_t length = 0;
    const HidReadResult result = handle->ReadInput(buffer, kInputReportLength, waitMs, &length);
    if (result == HidReadResult::Report && received) *received = length;
    switch (result) {
        case HidReadResult::Disconnected: {
            std::lock_guard<std::mutex> lock(m_handleMutex);
            // A search may have found the frame again while this read was waiting; that handle and its
            // open state stay.
            if (m_hDevice == handle) {
                m_hDevice.reset();
                m_bOpen = 0;
                m_bGone = true;
            }
            return 0;
        }
        case HidReadResult::Report:
        case HidReadResult::Timeout:
        case HidReadResult::Error:
            break;
    }
    return m_bOpen.load();
}

void CHidDevice::Close() {
    std::shared_ptr<IHidHandle> previous;
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        previous = std::move(m_hDevice);
        m_hDevice.reset();
        m_bOpen = 0;
    }
}
