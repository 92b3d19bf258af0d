#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/HidTransport.h"

// The transport over hidapi (hidraw backend). Enumeration lists one entry per collection that has a usage,
// nested ones included; on Linux the collections of one device share one path and one hidraw node.
//
// Raw input: on Linux every handle of a hidraw node receives the input reports of all its collections, so
// the touch-screen reports are taken from a reader per node and told apart by the report ids that the
// touch-screen collection declares in the node's report descriptor. On Windows the same seam would be
// served by RegisterRawInputDevices and WM_INPUT.
class CHidapiTransport : public IHidTransport {
  public:
    CHidapiTransport();
    ~CHidapiTransport() override;

    std::vector<HidCollection> Enumerate() override;
    std::unique_ptr<IHidHandle> Open(const HidCollection& collection) override;
    void RegisterRawInput(RawInputSink sink) override;
    void UnregisterRawInput() override;

    // The sysfs file that holds the report descriptor of a hidraw path such as /dev/hidraw3; empty when
    // the path does not name a hidraw node.
    static std::string ReportDescriptorFile(const std::string& hidrawPath);

  private:
    struct RawReader;

    std::mutex m_mutex;                                           // guards m_readers and m_sink
    std::shared_ptr<const RawInputSink> m_sink;                   // replaced on each registration
    std::map<std::string, std::unique_ptr<RawReader>> m_readers;  // one per hidraw node
};
