#pragma once

#include <memory>
#include <vector>

#include "device/HidTransport.h"
#include "device/WindowsRawInput.h"

// The transport on Windows, over the system's own HID interfaces: SetupAPI lists the HID device
// interfaces (one per top-level collection, each with its own path), hid.dll tells a collection's ids,
// usages and report lengths and exchanges its feature reports, and input reports are read by overlapped
// ReadFile. Raw input comes from device/WindowsRawInput.h. Needs only the Windows headers.
class CWindowsHidTransport : public IHidTransport {
  public:
    CWindowsHidTransport();
    ~CWindowsHidTransport() override;

    std::vector<HidCollection> Enumerate() override;
    std::unique_ptr<IHidHandle> Open(const HidCollection& collection) override;
    // Windows' refusals (a collection the system holds, such as a mouse's) are not the user's rights
    // on a device node: no errno-like reason is told.
    int LastOpenError() const override { return 0; }
    void RegisterRawInput(RawInputSink sink) override;
    void UnregisterRawInput() override;

  private:
    CWindowsRawInput m_rawInput;
};

// What a failed or abandoned read means, from the Windows error code the read gave: the device gone
// (unplugged: ERROR_DEVICE_NOT_CONNECTED and its kin) or any other failure.
HidReadResult ClassifyWindowsReadFailure(unsigned long error);
