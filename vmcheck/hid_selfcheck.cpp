// Checks the uhid frame as hidapi sees it, before the tool is run against it: the collections of vendor
// 0x1FF7 with their path, one feature exchange (first identity form) on the vendor collection, and the
// input reports that follow a start of the signal stream.
// Prints what it saw; exit status 0 when the collections and the answer are as the frame should give them.
//
//   hid_selfcheck [--raw-input]

#include <hidapi/hidapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    const bool rawInput = argc > 1 && std::strcmp(argv[1], "--raw-input") == 0;
    if (hid_init() != 0) {
        std::printf("selfcheck: hid_init failed\n");
        return 1;
    }
    std::vector<std::pair<unsigned, unsigned>> usages;
    std::set<std::string> paths;
    std::string vendorPath;
    hid_device_info* list = hid_enumerate(0x1FF7, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        std::printf("selfcheck: %04X:%04X usage (0x%04X, 0x%04X) bus %d interface %d path %s\n",
                    info->vendor_id, info->product_id, info->usage_page, info->usage, int(info->bus_type),
                    info->interface_number, info->path ? info->path : "(none)");
        usages.emplace_back(info->usage_page, info->usage);
        paths.insert(info->path ? info->path : "");
        if (info->usage_page == 0xFF00 && info->usage == 0x01) vendorPath = info->path ? info->path : "";
    }
    hid_free_enumeration(list);

    bool ok = true;
    const std::vector<std::pair<unsigned, unsigned>> expected = {{0x0D, 0x04}, {0x0D, 0x22}, {0xFF00, 0x01}};
    if (usages != expected) {
        std::printf("selfcheck: FAIL collections differ from (0x0D,0x04) (0x0D,0x22) (0xFF00,0x01)\n");
        ok = false;
    }
    if (paths.size() != 1) {
        std::printf("selfcheck: FAIL %zu paths, expected one\n", paths.size());
        ok = false;
    }
    if (vendorPath.empty()) {
        std::printf("selfcheck: FAIL no vendor collection\n");
        hid_exit();
        return 1;
    }

    hid_device* device = hid_open_path(vendorPath.c_str());
    if (!device) {
        std::printf("selfcheck: FAIL hid_open_path(%s)\n", vendorPath.c_str());
        hid_exit();
        return 1;
    }
    const uint8_t request[8] = {0x10, 0x00, 0xE0, 0, 0, 0, 0, 0};
    const int sent = hid_send_feature_report(device, request, sizeof request);
    uint8_t answer[8] = {0x10};
    const int got = hid_get_feature_report(device, answer, sizeof answer);
    std::printf("selfcheck: send_feature_report(8) = %d; get_feature_report(8) = %d:", sent, got);
    for (int i = 0; i < got && i < 8; ++i) std::printf(" %02X", answer[i]);
    std::printf("\n");
    // The first form is answered with the identity only by the raw-input frame.
    const uint8_t identity[8] = {0x10, 0xFF, 0xFF, 0x4B, 0x32, 0x03, 0x39, 0x30};
    const uint8_t refusal[8] = {0x10, 0x00, 0xE0, 0, 0, 0, 0, 0};
    if (sent != 8 || got != 8 || std::memcmp(answer, rawInput ? identity : refusal, 8) != 0) {
        std::printf("selfcheck: FAIL feature exchange\n");
        ok = false;
    }
    // A report id the frame does not have is refused: hidapi must say so.
    uint8_t unknown[8] = {0x33};
    const int refused = hid_get_feature_report(device, unknown, sizeof unknown);
    std::printf("selfcheck: get_feature_report(id 0x33) = %d\n", refused);
    if (refused != -1) ok = false;

    // The streaming start is taken only from a frame that has answered the second identity form.
    if (!rawInput) {
        const uint8_t second[8] = {0x10, 0xC0, 0xE0, 0, 0, 0, 0, 0};
        uint8_t secondAnswer[8] = {0x10};
        const int secondSent = hid_send_feature_report(device, second, sizeof second);
        const int secondGot = hid_get_feature_report(device, secondAnswer, sizeof secondAnswer);
        std::printf("selfcheck: second identity form: sent %d, answer %d bytes\n", secondSent, secondGot);
        if (secondGot != 8 || std::memcmp(secondAnswer, identity, 8) != 0) ok = false;
    }
    // The signal stream: started by the streaming start (or, on the raw-input frame, by mode 6), then
    // 3 scans of 5 reports of 64 bytes on the one node, ended by mode 4.
    const uint8_t start[8] = {0x10, uint8_t(rawInput ? 0x06 : 0x0A), 0xC0, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
    uint8_t started[8] = {0x10};
    const int startSent = hid_send_feature_report(device, start, sizeof start);
    const int startGot = hid_get_feature_report(device, started, sizeof started);
    std::printf("selfcheck: start %02X: sent %d, answer %d bytes: %02X %02X\n", start[1], startSent, startGot,
                started[0], started[1]);
    if (startGot != 8 || started[1] != start[1]) ok = false;
    int reports = 0, ends = 0;
    uint8_t report[256];
    while (ends < 3) {
        const int n = hid_read_timeout(device, report, sizeof report, 1000);
        if (n <= 0) break;
        ++reports;
        if (report[1] == 0xDD) ++ends;
        if (reports <= 2 || report[1] == 0xDD)
            std::printf("selfcheck: read %d bytes: %02X %02X %02X %02X %02X %02X %02X %02X %02X\n", n,
                        report[0], report[1], report[2], report[3], report[4], report[5], report[6],
                        report[7], report[8]);
        if (n != 64 || report[0] != (rawInput ? 0x02 : 0xFA)) ok = false;
    }
    std::printf("selfcheck: %d input reports, %d ends of scan\n", reports, ends);
    if (reports != 15 || ends != 3) ok = false;
    const uint8_t mode4[8] = {0x10, 0xF0, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5, 0x00};
    hid_send_feature_report(device, mode4, sizeof mode4);
    hid_close(device);
    hid_exit();
    std::printf("selfcheck: %s\n", ok ? "ok" : "FAIL");
    return ok ? 0 : 1;
}
