#include "device/LinuxRawInput.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "device/HidDescriptor.h"
#include "device/HidapiTransport.h"
#include "protocol/Hid.h"

namespace {

using protocol::kTouchUsage;
using protocol::kTouchUsagePage;
constexpr int kRawReadWaitMs = 50;
constexpr size_t kRawReportMax = 4096;

std::vector<uint8_t> ReadFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

struct CLinuxRawInput::RawReader {
    hid_device* device = nullptr;
    std::string path;
    std::set<uint8_t> reportIds;
    std::atomic<bool> run{true};
    std::atomic<bool> ended{false};
    std::thread thread;

    ~RawReader() {
        run = false;
        if (thread.joinable()) thread.join();
        if (device) hid_close(device);
    }
};

std::string CLinuxRawInput::ReportDescriptorFile(const std::string& hidrawPath) {
    const size_t slash = hidrawPath.rfind('/');
    const std::string node = slash == std::string::npos ? hidrawPath : hidrawPath.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0 || node.size() == 6) return {};
    if (!std::all_of(node.begin() + 6, node.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return {};
    return "/sys/class/hidraw/" + node + "/device/report_descriptor";
}

void CLinuxRawInput::Register(RawInputSink sink, const std::vector<HidCollection>& collections) {
    std::vector<std::unique_ptr<RawReader>> finished;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::make_shared<const RawInputSink>(std::move(sink));

    // Readers whose node went away are done; their frame may come back under a new node.
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        if (it->second->ended) {
            finished.push_back(std::move(it->second));
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }

    std::set<std::string> touchPaths;
    for (const HidCollection& c : collections) {
        if (protocol::IsAcceptedVendor(c.vendorId) && c.usagePage == kTouchUsagePage &&
            c.usage == kTouchUsage)
            touchPaths.insert(c.path);
    }
    for (const std::string& path : touchPaths) {
        if (m_readers.count(path)) continue;  // one reader per node, so each report reaches the sink once
        const std::string file = ReportDescriptorFile(path);
        if (file.empty()) continue;
        std::set<uint8_t> ids = ReportIdsOfCollection(ReadFileBytes(file), kTouchUsagePage, kTouchUsage);
        // Without the descriptor the touch-screen reports cannot be told from the others on the node.
        if (ids.empty()) continue;
        hid_device* device = hid_open_path(path.c_str());
        if (!device) continue;
        auto reader = std::make_unique<RawReader>();
        reader->device = device;
        reader->path = path;
        reader->reportIds = std::move(ids);
        RawReader* r = reader.get();
        r->thread = std::thread([this, r] {
            std::vector<uint8_t> buffer(kRawReportMax);
            // Reports without an id byte (id 0): every report of the node belongs to the collection.
            const bool allReports = r->reportIds.count(0) != 0;
            // Without report ids hidraw delivers no id byte, while the reports' layout counts its byte
            // offsets from one: such a report is read one byte in, behind the id 0.
            const size_t skip = allReports ? 1 : 0;
            while (r->run) {
                errno = 0;
                const int n =
                    hid_read_timeout(r->device, buffer.data() + skip, buffer.size() - skip, kRawReadWaitMs);
                if (n < 0) {
                    if (ReadFailureOf(r->path) == HidReadResult::Disconnected) break;
                    continue;
                }
                if (n == 0) continue;
                if (!allReports && !r->reportIds.count(buffer[0])) continue;
                const size_t length = size_t(n) + skip;
                std::shared_ptr<const RawInputSink> sinkRef;
                {
                    std::lock_guard<std::mutex> sinkLock(m_mutex);
                    sinkRef = m_sink;
                }
                if (sinkRef && *sinkRef) (*sinkRef)(buffer.data(), length);
            }
            r->ended = true;
        });
        m_readers.emplace(path, std::move(reader));
    }
    // finished readers are joined and closed here, after the lock is released (declared before it).
}

void CLinuxRawInput::Unregister() {
    std::map<std::string, std::unique_ptr<RawReader>> readers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        readers.swap(m_readers);
        m_sink.reset();
    }
    for (auto& entry : readers) entry.second->run = false;
    readers.clear();  // joins every reader: the sink is not running any more
}

CLinuxRawInput::CLinuxRawInput() = default;

CLinuxRawInput::~CLinuxRawInput() { Unregister(); }
