#pragma once

#include <memory>
#include <string>

#include "device/HidTransport.h"
#ifdef _WIN32
#include "device/WindowsRawInput.h"
using CPlatformRawInput = CWindowsRawInput;
#else
#include "device/LinuxRawInput.h"
using CPlatformRawInput = CLinuxRawInput;
#endif

// The transport over hidapi (hidraw backend). Enumeration lists one entry per collection that has a usage,
// nested ones included; on Linux the collections of one device share one path and one hidraw node.
//
// Raw input comes from the platform's own source (device/LinuxRawInput.h on Linux,
// device/WindowsRawInput.h on Windows).
class CHidapiTransport : public IHidTransport {
  public:
    CHidapiTransport();
    ~CHidapiTransport() override;

    std::vector<HidCollection> Enumerate() override;
    std::unique_ptr<IHidHandle> Open(const HidCollection& collection) override;
    int LastOpenError() const override { return m_lastOpenError; }
    void RegisterRawInput(RawInputSink sink) override;
    void UnregisterRawInput() override;

  private:
    CPlatformRawInput m_rawInput;
    int m_lastOpenError = 0;
};

// What a failed read means, decided from what the kernel says: the read's error (errno as the read left
// it) or the device node gone with the device. hidapi's own error text is not consulted; its wording
// differs between versions.
HidReadResult ClassifyReadFailure(int error, bool nodeExists);
// The same for a read on path that has just failed, errno as it left it.
HidReadResult ReadFailureOf(const std::string& path);
