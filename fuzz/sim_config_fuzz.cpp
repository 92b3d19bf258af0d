// The simulated frame's configuration reader under arbitrary files: every input loads or is refused with
// a one-line message naming where, without a crash; what loads holds only values within the documented
// ranges, and the simulated frame built from it answers a search and a probe without a crash.
//   sim_config_fuzz [ITERATIONS [SEED]]   (without libFuzzer: seed files mutated at random)
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/DeviceHost.h"
#include "device/DeviceLink.h"
#include "fuzz/TextMutator.h"
#include "model/DeviceInfo.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"

namespace {

void Check(bool ok, const char* what, const std::string& input) {
    if (!ok) {
        std::fprintf(stderr, "sim_config_fuzz: %s\n--- input ---\n%s\n", what, input.c_str());
        std::abort();
    }
}

class DiscardingHost : public IDeviceHost {
  public:
    void PostToUiThread(std::function<void()>) override {}
    void RequestRedraw() override {}
};

const std::string& Path() {
    static QTemporaryDir dir;
    static const std::string path = dir.filePath(QStringLiteral("frame.json")).toStdString();
    return path;
}

void CheckOne(const std::string& input) {
    {
        std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
        out << input;
    }
    std::string error;
    const auto frames = LoadSimConfig(Path(), error);
    if (!frames) {
        Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal without a one-line message",
              input);
        return;
    }
    for (const SimFrameConfig& c : *frames) {
        Check(c.xBoards >= 0 && c.xBoards <= 255 && c.yBoards >= 0 && c.yBoards <= 255, "board counts",
              input);
        Check(c.channelsPerBoard >= 0 && c.channelsPerBoard <= 255, "channels", input);
        Check(c.scanIntervalMs >= 1, "scan interval", input);
    }
    // A frame from the file is searched and asked for its identity, on a clock that stands still.
    ResetDeviceInfo();
    CSimulatedTransport transport(*frames, true);
    DiscardingHost host;
    CDeviceLink link(transport, host);
    link.SetSleepForTests([](int) {});
    link.SetDeviceMode(6);
    link.Shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOne(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef VIRESKAN_LIBFUZZER
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 10000;
    const std::vector<std::string> seeds = {
        R"({"identityForm":1,"xBoards":2,"faults":{"unplugAfterReports":3}})",
        R"({"frames":[{"vendorId":4096},{"collections":["vendor"],"replies":{"mode6":"10 06"}}]})",
        R"({"reports":["R fa ff a0 01 01 00 00 00 02","R fa bb 02 00 10 00 20 00","R fa dd b0"]})",
    };
    CTextMutator mutator(seeds, "{}[]\",:0123456789-e.x", 0,
                         argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1);
    for (long i = 0; i < iterations; ++i) CheckOne(mutator.Next());
    std::printf("sim_config_fuzz: %ld inputs\n", iterations);
    return 0;
}
#endif
