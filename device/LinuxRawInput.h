#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/HidTransport.h"

// Raw input on Linux: every handle of a hidraw node receives the input reports of all its collections, so
// the touch-screen reports of accepted frames are taken from one reader per node and told apart by the
// report ids that the touch-screen collection declares in the node's report descriptor (read from sysfs).
// The Windows counterpart stands beside this file (device/WindowsRawInput.h).
class CLinuxRawInput {
  public:
    CLinuxRawInput();
    ~CLinuxRawInput();
    CLinuxRawInput(const CLinuxRawInput&) = delete;
    CLinuxRawInput& operator=(const CLinuxRawInput&) = delete;

    // Delivers the touch-screen reports of the listed collections' frames to sink; again: replaces the
    // sink and picks up nodes that are new, each node read once.
    void Register(RawInputSink sink, const std::vector<HidCollection>& collections);
    // Stops delivery; on return the sink is not running and will not be called again.
    void Unregister();

    // The sysfs file that holds the report descriptor of a hidraw path such as /dev/hidraw3; empty when
    // the path does not name a hidraw node.
    static std::string ReportDescriptorFile(const std::string& hidrawPath);

  private:
    struct RawReader;

    std::mutex m_mutex;                                           // guards m_readers and m_sink
    std::shared_ptr<const RawInputSink> m_sink;                   // replaced on each registration
    std::map<std::string, std::unique_ptr<RawReader>> m_readers;  // one per hidraw node
};
