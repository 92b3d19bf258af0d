// The command protocol against a frame whose every answer the fuzzer chooses: which collections it lists
// and whether they open, whether each request is taken, and the bytes, length and failure of each answer.
// SetDeviceMode runs with every mode; whatever the frame says, nothing may crash or hang, the result is
// 0, 1 or 2, and the device facts hold only values that the answers' bytes can express.
//   protocol_fuzz [ITERATIONS [SEED]]   (without libFuzzer: random inputs)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "device/DeviceHost.h"
#include "device/DeviceLink.h"
#include "device/HidTransport.h"
#include "model/DeviceInfo.h"
#include "protocol/Hid.h"

namespace {

// The fuzzer's bytes, taken one decision at a time; zeros once they run out.
class Script {
  public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    bool Bit() { return Byte() & 1; }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class ScriptedHandle : public IHidHandle {
  public:
    explicit ScriptedHandle(Script& s) : m_s(s) {}
    bool SendFeatureReport(const uint8_t*, size_t) override { return !m_s.Bit(); }
    int GetFeatureReport(uint8_t* data, size_t length) override {
        const uint8_t how = m_s.Byte();
        if (how % 8 == 0) return -1;
        const size_t n = std::min<size_t>(length, m_s.Byte() % (length + 1));
        for (size_t i = 1; i < n; ++i) data[i] = m_s.Byte();
        if (how % 8 == 1 && length > 2) {  // an answer that passes the checks, its values chosen
            data[1] = data[2] = 0xFF;
            if (length > 3) data[3] = 0xFF;
        }
        return int(n);
    }
    HidReadResult ReadInput(uint8_t*, size_t, int, size_t* received) override {
        if (received) *received = 0;
        return HidReadResult::Timeout;
    }

  private:
    Script& m_s;
};

class ScriptedTransport : public IHidTransport {
  public:
    explicit ScriptedTransport(Script& s) : m_s(s) {}
    std::vector<HidCollection> Enumerate() override {
        std::vector<HidCollection> out;
        for (int i = 0, n = m_s.Byte() % 4; i < n; ++i) {
            HidCollection c;
            c.vendorId = m_s.Bit()
                             ? protocol::kAcceptedVendorIds[m_s.Byte() % protocol::kAcceptedVendorIds.size()]
                             : uint16_t(m_s.Byte() << 8 | m_s.Byte());
            c.usagePage = m_s.Bit() ? protocol::kVendorUsagePage : protocol::kTouchUsagePage;
            c.usage = m_s.Bit() ? protocol::kVendorUsage : protocol::kTouchUsage;
            c.path = "fuzz";
            out.push_back(c);
        }
        return out;
    }
    std::unique_ptr<IHidHandle> Open(const HidCollection&) override {
        if (m_s.Bit()) return nullptr;
        return std::make_unique<ScriptedHandle>(m_s);
    }
    void RegisterRawInput(RawInputSink) override {}
    void UnregisterRawInput() override {}

  private:
    Script& m_s;
};

class DiscardingHost : public IDeviceHost {
  public:
    void PostToUiThread(std::function<void()>) override {}
    void RequestRedraw() override {}
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "protocol_fuzz: %s\n", what);
        std::abort();
    }
}

bool Byte(int32_t v) { return v >= 0 && v <= 0xFF; }
bool Word(int32_t v) { return v >= 0 && v <= 0xFFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResetDeviceInfo();
    Script script(data, size);
    ScriptedTransport transport(script);
    DiscardingHost host;
    {
        CDeviceLink link(transport, host);
        link.SetSleepForTests([](int) {});
        std::vector<int> asked{0};
        for (int mode : {6, 1, 4, 0, 2, 255}) {
            const int r = link.SetDeviceMode(mode);
            asked.push_back(mode);
            Check(r == 0 || r == 1 || r == 2, "a result other than 0, 1 or 2");
            // A frame not found keeps the mode it had; any other outcome sets the one asked or 0.
            Check(std::find(asked.begin(), asked.end(), link.Mode()) != asked.end(),
                  "a mode that was never asked for");
        }
        link.Shutdown();
    }
    const DeviceFacts& f = DeviceInfo;
    Check(Word(f.nModelCode), "model code");
    Check(Word(f.nSerialNumber), "serial number");
    Check(Byte(f.nHardwareVersion) || f.nHardwareVersion == 1000, "hardware version");
    Check(Byte(f.nFirmwareVersion), "firmware version");
    Check(Word(f.nBottomLeds) && Word(f.nRightLeds), "LED counts");
    Check((Byte(f.nChannel1) && Byte(f.nChannel2)) || (f.nChannel1 == 1000 && f.nChannel2 == 1000),
          "channel code");
    Check(Word(f.nMaxSignal), "maximum signal level");
    return 0;
}

#ifndef VIRESKAN_LIBFUZZER
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
    std::mt19937 rng(argc > 2 ? unsigned(std::atol(argv[2])) : 1u);
    std::vector<uint8_t> input;
    for (long i = 0; i < iterations; ++i) {
        input.resize(rng() % 400);
        for (uint8_t& b : input) b = uint8_t(rng());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("protocol_fuzz: %ld inputs\n", iterations);
    return 0;
}
#endif
