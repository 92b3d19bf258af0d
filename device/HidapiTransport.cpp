#include "device/HidapiTransport.h"

#include <hidapi/hidapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "device/HidDescriptor.h"
#include "device/HidDevice.h"

namespace {

using protocol::kTouchUsage;
using protocol::kTouchUsagePage;
constexpr int kRawReadWaitMs = 50;
constexpr size_t kRawReportMax = 4096;

void InitHidapiOnce() {
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string WideToNarrow(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) out.push_back(*text < 0x80 ? char(*text) : '?');
    return out;
}

// A failed read is a disconnection when the node is gone or hidapi says so.
HidReadResult ClassifyReadFailure(hid_device* device, const std::string& path) {
    if (!path.empty() && !PathExists(path)) return HidReadResult::Disconnected;
    const std::string error = WideToNarrow(hid_error(device));
    if (error.find("disconnect") != std::string::npos) return HidReadResult::Disconnected;
    return HidReadResult::Error;
}

// Feature exchanges and reads run on different threads at the same time; hidapi keeps per-device error
// state, so each direction gets its own hid_device on the same node.
class HidapiHandle : public IHidHandle {
  public:
    HidapiHandle(hid_device* feature, hid_device* input, std::string path)
        : m_feature(feature), m_input(input), m_path(std::move(path)) {}
    ~HidapiHandle() override {
        hid_close(m_feature);
        hid_close(m_input);
    }

    bool SendFeatureReport(const uint8_t* data, size_t length) override {
        const int sent = hid_send_feature_report(m_feature, data, length);
        return sent >= 0 && size_t(sent) == length;
    }
    int GetFeatureReport(uint8_t* data, size_t length) override {
        return hid_get_feature_report(m_feature, data, length);
    }
    HidReadResult ReadInput(uint8_t* data, size_t length, int timeoutMs, size_t* received) override {
        if (received) *received = 0;
        const int n = hid_read_timeout(m_input, data, length, timeoutMs);
        if (n < 0) return ClassifyReadFailure(m_input, m_path);
        if (n == 0) return HidReadResult::Timeout;
        if (received) *received = size_t(n);
        return HidReadResult::Report;
    }

  private:
    hid_device* m_feature;
    hid_device* m_input;
    std::string m_path;
};

std::vector<uint8_t> ReadFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

struct CHidapiTransport::RawReader {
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

CHidapiTransport::CHidapiTransport() { InitHidapiOnce(); }

CHidapiTransport::~CHidapiTransport() { UnregisterRawInput(); }

std::vector<HidCollection> CHidapiTransport::Enumerate() {
    std::vector<HidCollection> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        HidCollection c;
        c.vendorId = info->vendor_id;
        c.productId = info->product_id;
        c.usagePage = info->usage_page;
        c.usage = info->usage;
        c.path = info->path ? info->path : "";
        out.push_back(std::move(c));
    }
    hid_free_enumeration(list);
    return out;
}

std::unique_ptr<IHidHandle> CHidapiTransport::Open(const HidCollection& collection) {
    hid_device* feature = hid_open_path(collection.path.c_str());
    if (!feature) return nullptr;
    hid_device* input = hid_open_path(collection.path.c_str());
    if (!input) {
        hid_close(feature);
        return nullptr;
    }
    return std::make_unique<HidapiHandle>(feature, input, collection.path);
}

std::string CHidapiTransport::ReportDescriptorFile(const std::string& hidrawPath) {
    const size_t slash = hidrawPath.rfind('/');
    const std::string node = slash == std::string::npos ? hidrawPath : hidrawPath.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0 || node.size() == 6) return {};
    if (!std::all_of(node.begin() + 6, node.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return {};
    return "/sys/class/hidraw/" + node + "/device/report_descriptor";
}

void CHidapiTransport::RegisterRawInput(RawInputSink sink) {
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
    for (const HidCollection& c : Enumerate()) {
        if (CHidDevice::IsAcceptedVendor(c.vendorId) && c.usagePage == kTouchUsagePage &&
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
            while (r->run) {
                const int n = hid_read_timeout(r->device, buffer.data(), buffer.size(), kRawReadWaitMs);
                if (n < 0) {
                    if (ClassifyReadFailure(r->device, r->path) == HidReadResult::Disconnected) break;
                    continue;
                }
                if (n == 0) continue;
                if (!allReports && !r->reportIds.count(buffer[0])) continue;
                std::shared_ptr<const RawInputSink> sinkRef;
                {
                    std::lock_guard<std::mutex> sinkLock(m_mutex);
                    sinkRef = m_sink;
                }
                if (sinkRef && *sinkRef) (*sinkRef)(buffer.data(), size_t(n));
            }
            r->ended = true;
        });
        m_readers.emplace(path, std::move(reader));
    }
    // finished readers are joined and closed here, after the lock is released (declared before it).
}

void CHidapiTransport::UnregisterRawInput() {
    std::map<std::string, std::unique_ptr<RawReader>> readers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        readers.swap(m_readers);
        m_sink.reset();
    }
    for (auto& entry : readers) entry.second->run = false;
    readers.clear();  // joins every reader: the sink is not running any more
}
