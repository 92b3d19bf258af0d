// Drives the tool's own hidapi transport (CHidapiTransport, through CHidDevice) against the uhid frame, for
// what the probe's output cannot show: input reports read from the vendor collection, the touch-screen
// reports delivered as raw input, and the frame unplugged while a read waits.
//
//   transport_check [--raw-input] FRAME_PID
//
// FRAME_PID is the uhid_frame to unplug (SIGTERM makes it destroy its device); the frame is then plugged in
// again by starting it anew with the command line it had. Prints what it saw, one line each, prefixed
// "transport:"; exit status 0 when everything was as the frame gives it.

#include <hidapi/hidapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/HidDevice.h"
#include "device/HidapiTransport.h"

namespace {

int g_failures = 0;

void Expect(bool ok, const char* what) {
    std::printf("transport: %s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++g_failures;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string VendorPath(IHidTransport& transport) {
    for (const HidCollection& c : transport.Enumerate())
        if (c.vendorId == 0x1FF7 && c.usagePage == 0xFF00 && c.usage == 0x01) return c.path;
    return {};
}

// Starts the frame's stream and reads until 3 ends of scan (at most 3 s); the count of reports per id.
std::map<int, int> ReadStream(CHidDevice& device, bool rawInput, int& ends) {
    if (!rawInput) {  // the streaming start is taken only after the second identity form
        uint8_t second[8] = {0x10, 0xC0, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00};
        uint8_t identity[8] = {0x10};
        Expect(device.SetFeature(second, sizeof second) == 1 &&
                   device.GetFeature(identity, sizeof identity) == 1 && identity[1] == 0xFF,
               "the second identity form is answered");
    }
    uint8_t request[8] = {0x10, uint8_t(rawInput ? 0x06 : 0x0A), 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
    Expect(device.SetFeature(request, sizeof request) == 1, "SetFeature of the stream start");
    uint8_t answer[8] = {};
    Expect(device.GetFeature(answer, sizeof answer) == 1 && answer[0] == 0x10 && answer[1] == request[1],
           "GetFeature answers the stream start");

    // Reader-thread reads: every input report of the node arrives on the vendor collection's handle.
    std::map<int, int> readById;
    int reads = 0, emptyReads = 0;
    ends = 0;
    double longestEmptyMs = 0;
    const auto start = std::chrono::steady_clock::now();
    while (ends < 3 && Since(start) < 3000) {
        uint8_t buffer[CHidDevice::kInputReportLength] = {};
        const auto readStart = std::chrono::steady_clock::now();
        const int open = device.Read(buffer);
        ++reads;
        if (!open) break;
        if (buffer[0] == 0) {
            ++emptyReads;
            longestEmptyMs = std::max(longestEmptyMs, Since(readStart));
            continue;
        }
        ++readById[buffer[0]];
        if (buffer[1] == 0xDD) ++ends;
    }
    const int signalId = rawInput ? 0x02 : 0xFA;
    std::printf("transport: %d reads, %d without a report (longest %.0f ms), %d of id %02X\n", reads,
                emptyReads, longestEmptyMs, readById[signalId], signalId);
    return readById;
}

}  // namespace

int main(int argc, char** argv) {
    bool rawInput = false;
    pid_t framePid = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--raw-input") == 0)
            rawInput = true;
        else
            framePid = pid_t(std::atoi(argv[i]));
    }
    if (framePid <= 0) {
        std::fprintf(stderr, "usage: %s [--raw-input] FRAME_PID\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The frame is plugged in again as it was started, so its command line is kept before it goes.
    std::vector<std::string> frameCommand;
    {
        std::ifstream cmdline("/proc/" + std::to_string(framePid) + "/cmdline", std::ios::binary);
        for (std::string arg; std::getline(cmdline, arg, '\0');) frameCommand.push_back(arg);
    }
    Expect(!frameCommand.empty(), "the frame's command line can be read");
    if (frameCommand.empty()) return 1;
    std::vector<char*> frameArgs;
    for (std::string& arg : frameCommand) frameArgs.push_back(arg.data());
    frameArgs.push_back(nullptr);

    CHidapiTransport transport;
    int vendorCollections = 0;
    for (const HidCollection& c : transport.Enumerate()) {
        std::printf("transport: collection %04X:%04X (0x%04X, 0x%04X) %s\n", c.vendorId, c.productId,
                    c.usagePage, c.usage, c.path.c_str());
        if (c.vendorId == 0x1FF7 && c.usagePage == 0xFF00 && c.usage == 0x01) ++vendorCollections;
    }
    Expect(vendorCollections == 1, "one vendor collection of 0x1FF7 listed");

    // Raw input, registered twice: each touch-screen report must still arrive once.
    std::mutex mutex;
    std::map<int, int> rawById;  // report id -> count
    int rawBadLength = 0;
    auto sink = [&](const uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex);
        ++rawById[data[0]];
        if (length != 64) ++rawBadLength;
    };
    transport.RegisterRawInput(sink);
    transport.RegisterRawInput(sink);

    CHidDevice device(transport);
    device.m_bOpen = device.Open();
    Expect(device.m_bOpen == 1, "CHidDevice::Open found the frame");

    const int signalId = rawInput ? 0x02 : 0xFA;
    int ends = 0;
    std::map<int, int> readById = ReadStream(device, rawInput, ends);
    Expect(readById[signalId] == 15 && ends == 3, "Read got the 15 signal reports (3 scans)");

    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the raw reader catch up
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [id, count] : rawById) std::printf("transport: raw input id %02X: %d\n", id, count);
        if (rawInput) {
            Expect(rawById[0x02] == 15, "raw input got each touch-screen report once");
            Expect(rawBadLength == 0, "raw input reports are 64 bytes, id first");
        } else {
            Expect(rawById.count(0xFA) == 0, "raw input got none of the vendor collection's reports");
        }
    }

    // A plain hidapi handle on the same node, to see what hidapi itself says once the frame is gone.
    const std::string path = VendorPath(transport);
    hid_device* plain = hid_open_path(path.c_str());

    // Unplug while a read waits.
    std::thread unplug([framePid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kill(framePid, SIGTERM);
    });
    const auto unplugStart = std::chrono::steady_clock::now();
    int lastRead = 1, readsAfter = 0;
    while (Since(unplugStart) < 3000) {
        uint8_t buffer[CHidDevice::kInputReportLength] = {};
        lastRead = device.Read(buffer);
        ++readsAfter;
        if (!lastRead) break;
    }
    unplug.join();
    std::printf(
        "transport: after the unplug: Read returned %d after %d reads, %.0f ms; m_bOpen %d, "
        "Disconnected() %d\n",
        lastRead, readsAfter, Since(unplugStart), device.m_bOpen.load(), int(device.Disconnected()));
    Expect(lastRead == 0 && device.m_bOpen == 0 && device.Disconnected(), "Read saw the frame go");
    uint8_t after[CHidDevice::kInputReportLength] = {};
    Expect(device.Read(after) == 0, "Read returns 0 once the frame is gone");
    uint8_t kept[8] = {0x77};
    Expect(device.GetFeature(kept, sizeof kept) == 0 && kept[0] == 0x77, "GetFeature on the closed frame");
    Expect(device.Open() == 0, "Open finds no frame after the unplug");

    if (plain) {
        for (int i = 0; i < 2; ++i) {
            uint8_t buffer[64];
            const auto t = std::chrono::steady_clock::now();
            const int n = hid_read_timeout(plain, buffer, sizeof buffer, 1000);
            const wchar_t* error = hid_error(plain);
            std::printf(
                "transport: hidapi on the gone node: hid_read_timeout(1000 ms) = %d after %.1f ms, "
                "hid_error \"%ls\", %s %s\n",
                n, Since(t), error ? error : L"(null)", path.c_str(),
                access(path.c_str(), F_OK) == 0 ? "exists" : "is gone");
        }
        uint8_t feature[8] = {0x10};
        std::printf("transport: hidapi on the gone node: hid_get_feature_report = %d\n",
                    hid_get_feature_report(plain, feature, sizeof feature));
        hid_close(plain);
    }

    // Plugged in again: the next search finds it, and raw input registered again reaches it.
    const pid_t again = fork();
    if (again == 0) {
        execv(frameArgs[0], frameArgs.data());
        _exit(127);
    }
    const auto replugStart = std::chrono::steady_clock::now();
    std::string newPath;
    while (newPath.empty() && Since(replugStart) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        newPath = VendorPath(transport);
    }
    std::printf("transport: plugged in again as %s after %.0f ms\n", newPath.c_str(), Since(replugStart));
    {
        std::lock_guard<std::mutex> lock(mutex);
        rawById.clear();
    }
    transport.RegisterRawInput(sink);
    device.m_bOpen = device.Open();
    Expect(device.m_bOpen == 1 && !device.Disconnected(), "Open finds the frame plugged in again");
    readById = ReadStream(device, rawInput, ends);
    Expect(readById[signalId] == 15 && ends == 3,
           "Read got the 15 signal reports of the frame plugged in again");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [id, count] : rawById) std::printf("transport: raw input id %02X: %d\n", id, count);
        if (rawInput)
            Expect(rawById[0x02] == 15, "raw input reaches the frame plugged in again, each report once");
    }

    const auto unregisterStart = std::chrono::steady_clock::now();
    transport.UnregisterRawInput();
    std::printf("transport: UnregisterRawInput took %.0f ms\n", Since(unregisterStart));
    device.Close();
    kill(again, SIGTERM);
    waitpid(again, nullptr, 0);
    std::printf("transport: %s\n", g_failures ? "FAIL" : "ok");
    return g_failures ? 1 : 0;
}
