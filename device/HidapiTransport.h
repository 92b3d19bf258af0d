#pragma once

#include <memory>
#include <string>

#include "device/HidTransport.h"
#include "device/LinuxRawInput.h"

// The transport over hidapi (hidraw backend). Enumeration lists one entry per collection that has a usage,
// nested ones included; on Linux the collections of one device share one path and one hidraw node.
//
// Raw input comes from device/LinuxRawInput.h. The Windows build uses device/WindowsHidTransport.h instead
// (device/PlatformTransport.h picks one).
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
    CLinuxRawInput m_rawInput;
    int m_lastOpenError = 0;
};

// What a failed read means, decided from what the kernel says: the read's error (errno as the read left
// it) or the device node gone with the device. hidapi's own error text is not consulted; its wording
// differs between versions.
HidReadResult ClassifyReadFailure(int error, bool nodeExists);
// The same for a read on path that has just failed, errno as it left it.
HidReadResult ReadFailureOf(const std::string& path);
