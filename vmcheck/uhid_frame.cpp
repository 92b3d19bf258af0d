// A touch frame made through /dev/uhid, for checking the hidapi path against the kernel's HID stack in a
// guest. It speaks the frame's wire format through protocol/, the one home of those bytes; what the tool
// makes of them is checked against literal bytes by expect.sh.
//
//   uhid_frame [--raw-input] [--scans N]
//
// Default: a frame that answers only the second identity form and accepts the streaming start, then sends
// N scans of signal reports (input report 0xFA) on its vendor collection.
// --raw-input: a frame that answers the first identity form and refuses the streaming start; once a mode
// (1 or 6) is set it sends its scans as the touch-screen collection's report 0x02.
//
// Every request and what was answered goes to stderr, one line each, prefixed "frame:".

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/SignalReports.h"

namespace {

constexpr uint16_t kVendorId = 0x1FF7;
constexpr uint16_t kProductId = 0x0C01;
constexpr uint8_t kFeatureId = protocol::kFeatureReportId;
constexpr size_t kFeatureData = 24;  // bytes besides the id: the longest request is 24 with the id
constexpr uint8_t kSignalId = protocol::kSignalReportId;
constexpr uint8_t kTouchSignalId = 0x02;
constexpr size_t kSignalData = protocol::kInputReportLength - 1;

// clang-format off
const uint8_t kDescriptor[] = {
    // Touch screen: report 1 = one finger (tip, contact id, X, Y) and the contact count;
    // report 2 = 63 bytes of vendor data (the signal reports of frames without the streaming path).
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x02,        //   Collection (Logical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x07,        //     Report Count (7)
    0x81, 0x03,        //     Input (Const,Var,Abs)
    0x09, 0x51,        //     Usage (Contact Identifier)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0xC0,              //   End Collection
    0x05, 0x0D,        //   Usage Page (Digitizer)
    0x09, 0x54,        //   Usage (Contact Count)
    0x25, 0x7F,        //   Logical Maximum (127)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0x85, 0x02,        //   Report ID (2)
    0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00)
    0x09, 0x02,        //   Usage (2)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x95, 0x3F,        //   Report Count (63)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0xC0,              // End Collection

    // Vendor collection: feature report 0x10 (commands) and input report 0xFA (signal reports).
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x10,        //   Report ID (0x10)
    0x09, 0x03,        //   Usage (3)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x18,        //   Report Count (24)
    0xB1, 0x02,        //   Feature (Data,Var,Abs)
    0x85, 0xFA,        //   Report ID (0xFA)
    0x09, 0x04,        //   Usage (4)
    0x95, 0x3F,        //   Report Count (63)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0xC0,              // End Collection
};
// clang-format on

struct Options {
    bool rawInput = false;
    int scans = 3;
};

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string Hex(const uint8_t* data, size_t length) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", data[i]);
        out += cell;
    }
    return out;
}

bool WriteEvent(int fd, const uhid_event& ev) {
    const ssize_t n = write(fd, &ev, sizeof ev);
    if (n != ssize_t(sizeof ev)) {
        std::fprintf(stderr, "frame: write of event %u failed: %s\n", unsigned(ev.type),
                     std::strerror(errno));
        return false;
    }
    return true;
}

class Frame {
  public:
    Frame(int fd, Options options) : m_fd(fd), m_options(options) {}

    bool Create() {
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "Korvelle J4 %s",
                      m_options.rawInput ? "raw-input" : "streaming");
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "uhid-frame");
        ev.u.create2.rd_size = sizeof kDescriptor;
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = kVendorId;
        ev.u.create2.product = kProductId;
        ev.u.create2.version = 0x0100;
        ev.u.create2.country = 0;
        std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof kDescriptor);
        return WriteEvent(m_fd, ev);
    }

    void Destroy() {
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        WriteEvent(m_fd, ev);
    }

    // One event from the kernel; false when the device cannot go on.
    bool Handle(const uhid_event& ev) {
        switch (ev.type) {
            case UHID_START:
                std::fprintf(stderr, "frame: start\n");
                break;
            case UHID_STOP:
                std::fprintf(stderr, "frame: stop\n");
                break;
            case UHID_OPEN:
                std::fprintf(stderr, "frame: open\n");
                break;
            case UHID_CLOSE:
                std::fprintf(stderr, "frame: close\n");
                break;
            case UHID_OUTPUT:
                std::fprintf(stderr, "frame: output %s\n", Hex(ev.u.output.data, ev.u.output.size).c_str());
                break;
            case UHID_GET_REPORT:
                return OnGetReport(ev.u.get_report.id, ev.u.get_report.rnum, ev.u.get_report.rtype);
            case UHID_SET_REPORT:
                return OnSetReport(ev.u.set_report.id, ev.u.set_report.rnum, ev.u.set_report.rtype,
                                   ev.u.set_report.data, ev.u.set_report.size);
            default:
                std::fprintf(stderr, "frame: event %u\n", unsigned(ev.type));
                break;
        }
        return true;
    }

    // Sends the next signal report when one is due; returns the wait in ms until the next, or -1.
    int Pump() {
        if (m_pending.empty()) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextSend)
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(m_nextSend - now).count()) + 1;
        const std::vector<uint8_t> report = m_pending.front();
        m_pending.pop_front();
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = uint16_t(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        WriteEvent(m_fd, ev);
        ++m_sent;
        // A short pause after each end of scan, as a frame has between scans.
        m_nextSend = now + std::chrono::milliseconds(report[1] == protocol::kEndOfScan ? 20 : 1);
        if (m_pending.empty()) std::fprintf(stderr, "frame: %d signal reports sent\n", m_sent);
        return m_pending.empty() ? -1 : 1;
    }

  private:
    bool OnGetReport(uint32_t id, uint8_t rnum, uint8_t rtype) {
        uhid_event ev{};
        ev.type = UHID_GET_REPORT_REPLY;
        ev.u.get_report_reply.id = id;
        if (rtype != UHID_FEATURE_REPORT || rnum != kFeatureId) {
            std::fprintf(stderr, "frame: GET type %u id %02X refused\n", unsigned(rtype), rnum);
            ev.u.get_report_reply.err = EIO;
            return WriteEvent(m_fd, ev);
        }
        std::array<uint8_t, 1 + kFeatureData> answer = Answer();
        ev.u.get_report_reply.err = 0;
        ev.u.get_report_reply.size = uint16_t(answer.size());
        std::memcpy(ev.u.get_report_reply.data, answer.data(), answer.size());
        std::fprintf(stderr, "frame: GET -> %s\n", Hex(answer.data(), 8).c_str());
        const bool ok = WriteEvent(m_fd, ev);
        if (m_startScansAfterAnswer) {
            m_startScansAfterAnswer = false;
            QueueScans();
        }
        return ok;
    }

    bool OnSetReport(uint32_t id, uint8_t rnum, uint8_t rtype, const uint8_t* data, uint16_t size) {
        uhid_event ev{};
        ev.type = UHID_SET_REPORT_REPLY;
        ev.u.set_report_reply.id = id;
        std::fprintf(stderr, "frame: SET (%u bytes) %s\n", unsigned(size),
                     Hex(data, size < 8 ? size : 8).c_str());
        if (rtype != UHID_FEATURE_REPORT || rnum != kFeatureId || size == 0 || data[0] != kFeatureId) {
            ev.u.set_report_reply.err = EIO;
            return WriteEvent(m_fd, ev);
        }
        m_lastSet.assign(data, data + size);
        ev.u.set_report_reply.err = 0;
        const bool ok = WriteEvent(m_fd, ev);
        // The frame starts its signal stream once the request is acknowledged; the tool reads the answer
        // first, so the stream follows that answer.
        using protocol::Request;
        const std::optional<Request> request = protocol::ClassifyRequest(m_lastSet.data(), m_lastSet.size());
        if (!m_options.rawInput && request == Request::Streaming) m_startScansAfterAnswer = true;
        if (m_options.rawInput && (request == Request::Mode6 || request == Request::Mode1))
            m_startScansAfterAnswer = true;
        if (request == Request::Mode4) {  // the signal stream ends
            m_pending.clear();
            m_startScansAfterAnswer = false;
        }
        return ok;
    }

    // The answer to the last request sent.
    std::array<uint8_t, 1 + kFeatureData> Answer() const {
        using protocol::Request;
        std::array<uint8_t, 1 + kFeatureData> a{};
        a[0] = kFeatureId;
        uint8_t* out = a.data();
        const size_t length = a.size();
        const protocol::Identity identity{0x4B, 50, 3, 12345};
        const std::optional<Request> request = protocol::ClassifyRequest(m_lastSet.data(), m_lastSet.size());
        if (!request) return a;
        switch (*request) {
            case Request::Identity1:
                // The streaming frame answers only the second form: the first comes back echoed.
                if (m_options.rawInput)
                    protocol::EncodeIdentity(identity, out, length);
                else
                    protocol::EncodeEcho(Request::Identity1, out, length);
                break;
            case Request::Identity2:
                if (!m_options.rawInput) protocol::EncodeIdentity(identity, out, length);
                break;
            case Request::Configuration:
                protocol::EncodeConfiguration({2, 5, 40, 30, 0x4B, 3072}, out, length);
                break;
            case Request::Streaming:
                if (!m_options.rawInput) protocol::EncodeStreamingAccepted(out, length);
                break;
            case Request::LedCounts:
                protocol::EncodeLedCounts({40, 30}, out, length);
                break;
            case Request::Mode1:
                protocol::EncodeModeConfirmed(1, out, length);
                break;
            case Request::Mode6:
                protocol::EncodeModeConfirmed(6, out, length);
                break;
            case Request::Mode4:
                break;
        }
        return a;
    }

    // Scans of one X and one Y board; levels rise with the scan number so each scan differs.
    void QueueScans() {
        const uint8_t id = m_options.rawInput ? kTouchSignalId : kSignalId;
        const ReportPath path = m_options.rawInput ? ReportPath::RawInput : ReportPath::Reader;
        // The touch-screen collection's reports carry its own id in place of 0xFA.
        auto push = [&](std::vector<uint8_t> r) {
            r[0] = id;
            m_pending.push_back(std::move(r));
        };
        auto levels = [](int scan, int channels) {
            std::vector<int> out;
            for (int i = 0; i < channels; ++i) out.push_back(100 * (i + 1) + scan);
            return out;
        };
        for (int scan = 0; scan < m_options.scans; ++scan) {
            push(protocol::BoardHeader(0, 1, 1, 0, 8));
            push(protocol::BarData(path, levels(scan, 8)));
            push(protocol::BoardHeader(1, 1, 1, 0, 6));
            push(protocol::BarData(path, levels(scan, 6)));
            push(protocol::EndOfScan());
        }
        m_nextSend = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
        std::fprintf(stderr, "frame: %d scans queued (report %02X)\n", m_options.scans, id);
    }

    int m_fd;
    Options m_options;
    std::vector<uint8_t> m_lastSet;
    bool m_startScansAfterAnswer = false;
    std::deque<std::vector<uint8_t>> m_pending;
    std::chrono::steady_clock::time_point m_nextSend{};
    int m_sent = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--raw-input") {
            options.rawInput = true;
        } else if (arg == "--scans" && i + 1 < argc) {
            options.scans = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--raw-input] [--scans N]\n", argv[0]);
            return 2;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "frame: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    Frame frame(fd, options);
    if (!frame.Create()) return 1;
    std::fprintf(stderr, "frame: created (%s)\n", options.rawInput ? "raw-input" : "streaming");

    int wait = -1;
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, wait < 0 ? 200 : wait);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (p.revents & POLLIN)) {
            uhid_event ev{};
            const ssize_t n = read(fd, &ev, sizeof ev);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            if (!frame.Handle(ev)) break;
        }
        wait = frame.Pump();
    }
    frame.Destroy();
    close(fd);
    return 0;
}
