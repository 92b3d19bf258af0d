// A touch frame made through /dev/uhid, for checking the hidapi path against the kernel's HID stack in a
// guest. What it answers and streams comes from the simulated frame's engine and configuration, so that
//
//   uhid_frame CONFIG.json
//
// answers what `vireskan probe --simulate CONFIG.json` answers in-process; one uhid device per frame of the
// file, its collections in the configured order (a touch screen without report ids on a device of its own).
// Reports of the reader path go out as the vendor collection's input report 0xFA; those of the raw-input path
// as the touch-screen collection's report 0x02. The configured unplug and plug-in faults destroy and create
// the uhid device.
//
// Every request and what was answered goes to stderr, one line each, prefixed "frame:"; so does the count
// of signal reports sent, when a stream ends and at exit.

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/SignalReports.h"
#include "simulator/FrameEngine.h"
#include "simulator/SimConfig.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stream = CFrameEngine::Stream;

constexpr uint8_t kFeatureId = protocol::kFeatureReportId;
constexpr size_t kFeatureLength = 25;  // the id and 24 data bytes: the longest request
constexpr uint8_t kTouchSignalId = 0x02;
// How long a stream waits for the tool to read the answer to its start before it starts regardless.
constexpr double kAnswerWaitMs = 100;

// clang-format off
// Touch screen: report 1 = one finger (tip, contact id, X, Y) and the contact count; report 2 = 63 bytes of
// vendor data (the signal reports of the raw-input path).
const uint8_t kTouchCollection[] = {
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
};

// Mouse: report 3 = three buttons and a relative X and Y.
const uint8_t kMouseCollection[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x02,        //     Input (Data,Var,Abs)
    0x95, 0x05,        //     Report Count (5)
    0x81, 0x03,        //     Input (Const,Var,Abs)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x15, 0x81,        //     Logical Minimum (-127)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x06,        //     Input (Data,Var,Rel)
    0xC0,              //   End Collection
    0xC0,              // End Collection
};

// Touch screen without report ids, as an interface of its own: 63 bytes of vendor data (the signal reports
// of the raw-input path, without their id byte).
const uint8_t kTouchCollectionWithoutIds[] = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x06, 0x00, 0xFF,  //   Usage Page (Vendor 0xFF00)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x3F,        //   Report Count (63)
    0x81, 0x02,        //   Input (Data,Var,Abs)
    0xC0,              // End Collection
};

// Vendor collection: feature report 0x10 (commands) and input report 0xFA (signal reports).
const uint8_t kVendorCollection[] = {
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

bool WriteEvent(int fd, const uhid_event& ev, size_t length = sizeof(uhid_event)) {
    const ssize_t n = write(fd, &ev, length);
    if (n != ssize_t(length)) {
        std::fprintf(stderr, "frame: write of event %u failed: %s\n", unsigned(ev.type),
                     std::strerror(errno));
        return false;
    }
    return true;
}

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool Has(const SimFrameConfig& cfg, SimCollectionKind kind) {
    return std::find(cfg.collections.begin(), cfg.collections.end(), kind) != cfg.collections.end();
}

// One frame of the configuration as one uhid device (two when its touch screen has no report ids: a device
// cannot mix reports with and without ids), created and destroyed as the frame is plugged in and unplugged.
class Frame {
  public:
    Frame(int index, SimFrameConfig config, Clock::time_point start)
        : m_index(index), m_engine(std::move(config), true), m_start(start) {}
    ~Frame() { Unplug(); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The devices' descriptors, to be read from.
    std::vector<int> Fds() const {
        std::vector<int> fds;
        for (int fd : {m_fd, m_touchFd})
            if (fd >= 0) fds.push_back(fd);
        return fds;
    }

    // Plugs in the frames that start plugged; false when /dev/uhid cannot be had.
    bool Start() {
        if (m_engine.Config().openDenied)
            std::fprintf(stderr, "frame %d: openDenied is the host's access, not the frame's: ignored\n",
                         m_index);
        if (m_engine.Config().plugInAfterMs >= 0) {
            std::fprintf(stderr, "frame %d: plugged in after %d ms\n", m_index,
                         m_engine.Config().plugInAfterMs);
            return true;
        }
        return Plug();
    }

    // One event from the kernel for the device of fd; false when the device cannot go on.
    bool Handle(int fd, const uhid_event& ev) {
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
                return OnGetReport(fd, ev.u.get_report.id, ev.u.get_report.rnum, ev.u.get_report.rtype);
            case UHID_SET_REPORT:
                return OnSetReport(fd, ev.u.set_report.id, ev.u.set_report.rnum, ev.u.set_report.rtype,
                                   ev.u.set_report.data, ev.u.set_report.size);
            default:
                std::fprintf(stderr, "frame: event %u\n", unsigned(ev.type));
                break;
        }
        return true;
    }

    // Sends the reports that are due and carries out the plug faults that are; returns the wait in ms
    // until something is due next, or -1.
    int Pump() {
        const SimFrameConfig& c = m_engine.Config();
        const double now = MsSince(m_start);
        double next = -1;
        auto soonest = [&](double at) { next = next < 0 ? at : std::min(next, at); };
        if (!m_plugged) {
            double plugAt = -1;
            if (!m_firstPlugDone && c.plugInAfterMs >= 0) plugAt = c.plugInAfterMs;
            if (m_unpluggedAt >= 0 && c.replugAfterMs >= 0) plugAt = m_unpluggedAt + c.replugAfterMs;
            if (plugAt < 0) return -1;
            if (now < plugAt) return WaitFor(plugAt - now);
            m_unpluggedAt = -1;
            if (!Plug()) g_stop = 1;
            return 0;
        }
        if (c.unplugAfterMs >= 0 && !m_msFaultDone && m_firstReportMs >= 0) {
            if (now - m_firstReportMs >= c.unplugAfterMs) {
                m_msFaultDone = true;
                DoUnplug(now);
                return 0;
            }
            soonest(m_firstReportMs + c.unplugAfterMs);
        }
        if (c.unplugAfterReports == 0 && !m_reportsFaultDone && m_engine.ActiveStream() != Stream::Off) {
            m_reportsFaultDone = true;
            DoUnplug(now);
            return 0;
        }
        if (m_engine.ActiveStream() != Stream::Off && m_answerPending && now - m_startedAt >= kAnswerWaitMs)
            BeginStream(now);
        if (m_engine.ActiveStream() != Stream::Off && !m_answerPending) {
            const Stream stream = m_engine.ActiveStream();
            while (!m_engine.PlayedOut(m_next)) {
                CFrameEngine::Entry e = m_engine.EntryAt(stream, m_next);
                const double due = m_streamStart + e.dueMs;
                if (due > now) {
                    soonest(due);
                    break;
                }
                ++m_next;
                if (e.lost || !Send(e)) continue;
                if (m_firstReportMs < 0) m_firstReportMs = now;
                if (c.unplugAfterReports >= 0 && !m_reportsFaultDone &&
                    m_sent >= uint64_t(c.unplugAfterReports)) {
                    m_reportsFaultDone = true;
                    DoUnplug(now);
                    return 0;
                }
            }
        } else if (m_answerPending) {
            soonest(m_startedAt + kAnswerWaitMs);
        }
        return next < 0 ? -1 : WaitFor(next - now);
    }

    void Unplug() {
        if (!m_plugged) return;
        m_plugged = false;
        ReportSent();
        for (int* fd : {&m_fd, &m_touchFd}) {
            if (*fd < 0) continue;
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            WriteEvent(*fd, ev);
            close(*fd);
            *fd = -1;
        }
    }

  private:
    static int WaitFor(double ms) { return std::max(0, int(std::ceil(ms))); }

    bool Plug() {
        m_firstPlugDone = true;
        const SimFrameConfig& c = m_engine.Config();
        const bool touchApart = !c.touchReportIds && Has(c, SimCollectionKind::Touch);
        std::vector<uint8_t> descriptor;
        size_t collections = 0;
        for (SimCollectionKind kind : c.collections) {
            const uint8_t* begin = nullptr;
            const uint8_t* end = nullptr;
            switch (kind) {
                case SimCollectionKind::Touch:
                    if (touchApart) continue;
                    begin = std::begin(kTouchCollection), end = std::end(kTouchCollection);
                    break;
                case SimCollectionKind::Mouse:
                    begin = std::begin(kMouseCollection), end = std::end(kMouseCollection);
                    break;
                case SimCollectionKind::Vendor:
                    begin = std::begin(kVendorCollection), end = std::end(kVendorCollection);
                    break;
            }
            descriptor.insert(descriptor.end(), begin, end);
            ++collections;
        }
        m_plugged = true;
        if (collections > 0 && (m_fd = Create(descriptor, "")) < 0) return false;
        if (touchApart && (m_touchFd = Create(
                               {std::begin(kTouchCollectionWithoutIds), std::end(kTouchCollectionWithoutIds)},
                               " touch")) < 0)
            return false;
        std::fprintf(stderr, "frame: created (%04X:%04X, %zu collections%s)\n", unsigned(c.vendorId),
                     unsigned(c.productId), c.collections.size(),
                     touchApart ? ", the touch screen apart without report ids" : "");
        return true;
    }

    // One uhid device of the frame; its descriptor, or -1.
    int Create(const std::vector<uint8_t>& descriptor, const char* suffix) const {
        const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "frame: cannot open /dev/uhid: %s\n", std::strerror(errno));
            return -1;
        }
        const SimFrameConfig& c = m_engine.Config();
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        if (descriptor.size() > sizeof ev.u.create2.rd_data) {
            std::fprintf(stderr, "frame: %zu collections do not fit one report descriptor\n",
                         c.collections.size());
            close(fd);
            return -1;
        }
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name,
                      "Korvelle J4 frame %d%s", m_index, suffix);
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys, "uhid-frame%d%s",
                      m_index, suffix);
        ev.u.create2.rd_size = uint16_t(descriptor.size());
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = c.vendorId;
        ev.u.create2.product = c.productId;
        ev.u.create2.version = 0x0100;
        ev.u.create2.country = 0;
        std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
        if (!WriteEvent(fd, ev)) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // The frame's own unplug fault: the device goes, and with it what the frame was doing.
    void DoUnplug(double now) {
        std::fprintf(stderr, "frame: unplugged\n");
        Unplug();
        m_engine.Reset();
        m_answerPending = false;
        m_unpluggedAt = now;
    }

    void ReportSent() {
        if (m_streamReports > 0) std::fprintf(stderr, "frame: %llu signal reports sent\n", m_streamReports);
        m_streamReports = 0;
    }

    void BeginStream(double now) {
        m_answerPending = false;
        m_streamStart = now;
    }

    // One report on its path; false when the frame has no collection for that path.
    bool Send(const CFrameEngine::Entry& e) {
        const SimCollectionKind kind =
            e.path == ReportPath::RawInput ? SimCollectionKind::Touch : SimCollectionKind::Vendor;
        if (!Has(m_engine.Config(), kind) || e.bytes.empty()) return false;
        // Without report ids the report goes without its id byte.
        const bool withoutId = kind == SimCollectionKind::Touch && m_touchFd >= 0;
        const size_t skip = withoutId ? 1 : 0;
        if (e.bytes.size() <= skip) return false;
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        const size_t n = std::min(e.bytes.size() - skip, sizeof ev.u.input2.data);
        ev.u.input2.size = uint16_t(n);
        std::memcpy(ev.u.input2.data, e.bytes.data() + skip, n);
        // The touch-screen collection's reports carry its own id in place of 0xFA.
        if (kind == SimCollectionKind::Touch && !withoutId) ev.u.input2.data[0] = kTouchSignalId;
        // The event up to the report's last byte: at 8,000 reports a second the rest is a waste.
        const size_t head = size_t(ev.u.input2.data - reinterpret_cast<const uint8_t*>(&ev));
        if (!WriteEvent(withoutId ? m_touchFd : m_fd, ev, head + n)) return false;
        ++m_sent;
        ++m_streamReports;
        return true;
    }

    bool OnGetReport(int fd, uint32_t id, uint8_t rnum, uint8_t rtype) {
        uhid_event ev{};
        ev.type = UHID_GET_REPORT_REPLY;
        ev.u.get_report_reply.id = id;
        const bool vendor = fd == m_fd && Has(m_engine.Config(), SimCollectionKind::Vendor);
        uint8_t answer[kFeatureLength] = {};
        const int got = vendor && rtype == UHID_FEATURE_REPORT && rnum == kFeatureId
                            ? m_engine.Get(answer, sizeof answer)
                            : -1;
        if (got < 0) {
            std::fprintf(stderr, "frame: GET type %u id %02X refused\n", unsigned(rtype), rnum);
            ev.u.get_report_reply.err = EIO;
        } else {
            ev.u.get_report_reply.err = 0;
            ev.u.get_report_reply.size = uint16_t(got);
            std::memcpy(ev.u.get_report_reply.data, answer, size_t(got));
            std::fprintf(stderr, "frame: GET -> %s\n", Hex(answer, 8).c_str());
        }
        const bool ok = WriteEvent(fd, ev);
        // The stream follows the answer to its start, which the tool reads first.
        if (m_answerPending) BeginStream(MsSince(m_start));
        return ok;
    }

    bool OnSetReport(int fd, uint32_t id, uint8_t rnum, uint8_t rtype, const uint8_t* data, uint16_t size) {
        uhid_event ev{};
        ev.type = UHID_SET_REPORT_REPLY;
        ev.u.set_report_reply.id = id;
        std::fprintf(stderr, "frame: SET (%u bytes) %s\n", unsigned(size),
                     Hex(data, size < 8 ? size : 8).c_str());
        const Stream before = m_engine.ActiveStream();
        CFrameEngine::SetResult result;
        if (fd == m_fd && Has(m_engine.Config(), SimCollectionKind::Vendor) && rtype == UHID_FEATURE_REPORT &&
            rnum == kFeatureId && size > 0 && data[0] == kFeatureId)
            result = m_engine.Set(data, size);
        ev.u.set_report_reply.err = result.ok ? 0 : EIO;
        if (before != Stream::Off && m_engine.ActiveStream() != before) ReportSent();
        if (result.started) {
            if (m_answerPending) BeginStream(MsSince(m_start));
            m_next = 0;
            m_answerPending = true;
            m_startedAt = MsSince(m_start);
        }
        return WriteEvent(fd, ev);
    }

    const int m_index;
    CFrameEngine m_engine;
    const Clock::time_point m_start;
    bool m_plugged = false;
    int m_fd = -1;       // the device of every collection but a touch screen without report ids
    int m_touchFd = -1;  // the touch screen without report ids

    bool m_answerPending = false;  // a stream started and waits for its start's answer to be read
    double m_startedAt = 0;
    double m_streamStart = 0;
    size_t m_next = 0;  // the stream's next entry
    uint64_t m_sent = 0;
    unsigned long long m_streamReports = 0;  // sent since the stream started

    double m_firstReportMs = -1;
    double m_unpluggedAt = -1;
    bool m_firstPlugDone = false;
    bool m_reportsFaultDone = false;
    bool m_msFaultDone = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s CONFIG.json\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto configs = LoadSimConfig(argv[1], error);
    if (!configs) {
        std::fprintf(stderr, "frame: %s\n", error.c_str());
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    const auto start = Clock::now();
    std::vector<std::unique_ptr<Frame>> frames;
    for (size_t i = 0; i < configs->size(); ++i) {
        frames.push_back(std::make_unique<Frame>(int(i), (*configs)[i], start));
        if (!frames.back()->Start()) return 1;
    }
    std::fprintf(stderr, "frame: %zu frame(s) from %s\n", frames.size(), argv[1]);

    int wait = 0;
    while (!g_stop) {
        std::vector<pollfd> fds;
        std::vector<Frame*> owners;
        for (auto& f : frames) {
            for (int fd : f->Fds()) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(f.get());
            }
        }
        const int ready = poll(fds.data(), nfds_t(fds.size()), wait < 0 ? 200 : wait);
        if (ready < 0 && errno != EINTR) break;
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            uhid_event ev{};
            const ssize_t n = read(fds[i].fd, &ev, sizeof ev);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                g_stop = 1;
                break;
            }
            if (!owners[i]->Handle(fds[i].fd, ev)) g_stop = 1;
        }
        wait = -1;
        for (auto& f : frames) {
            const int w = f->Pump();
            if (w >= 0) wait = wait < 0 ? w : std::min(wait, w);
        }
    }
    frames.clear();  // destroys every device, each printing its count
    return 0;
}
