#include "device/HidapiTransport.h"

#include <hidapi/hidapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

void InitHidapiOnce() {
    static std::once_flag once;
    std::call_once(once, [] { hid_init(); });
}

bool PathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

HidReadResult ClassifyReadFailure(int error, bool nodeExists) {
    // hidraw answers a read of a device that has gone with EIO (ENODEV and ENXIO from other calls); when
    // hidapi's poll saw the hang-up it reads nothing, and the node removed with the device tells instead.
    if (error == EIO || error == ENODEV || error == ENXIO) return HidReadResult::Disconnected;
    if (!nodeExists) return HidReadResult::Disconnected;
    return HidReadResult::Error;
}

HidReadResult ReadFailureOf(const std::string& path) {
    const int error = errno;
    return ClassifyReadFailure(error, path.empty() || PathExists(path));
}

namespace {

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
        errno = 0;
        const int n = hid_read_timeout(m_input, data, length, timeoutMs);
        if (n < 0) return ReadFailureOf(m_path);
        if (n == 0) return HidReadResult::Timeout;
        if (received) *received = size_t(n);
        return HidReadResult::Report;
    }

  private:
    hid_device* m_feature;
    hid_device* m_input;
    std::string m_path;
};

}  // namespace

CHidapiTransport::CHidapiTransport() { InitHidapiOnce(); }

CHidapiTransport::~CHidapiTransport() = default;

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
    // hidapi's hidraw backend leaves errno as open(2) set it; its error text is not a stable reason.
    errno = 0;
    hid_device* feature = hid_open_path(collection.path.c_str());
    if (!feature) {
        m_lastOpenError = errno;
        return nullptr;
    }
    errno = 0;
    hid_device* input = hid_open_path(collection.path.c_str());
    if (!input) {
        m_lastOpenError = errno;
        hid_close(feature);
        return nullptr;
    }
    m_lastOpenError = 0;
    return std::make_unique<HidapiHandle>(feature, input, collection.path);
}

void CHidapiTransport::RegisterRawInput(RawInputSink sink) {
    m_rawInput.Register(std::move(sink), Enumerate());
}

void CHidapiTransport::UnregisterRawInput() { m_rawInput.Unregister(); }
