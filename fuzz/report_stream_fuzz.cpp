// Feeds arbitrary input reports to the report stream, as a misbehaving frame might send them, on both
// paths. With libFuzzer this is a fuzzing target over raw bytes; otherwise a plain program that generates
// reports around the real layout (headers, bar data, ends of scan) and mutates them:
//   report_stream_fuzz [ITERATIONS [SEED]]
// Every report must be applied or ignored without reading past its end (each report lies in a buffer of
// exactly its length, so a sanitizer build catches any over-read), memory must stay within the model's
// bounds, every level within the maximum signal level, and a redraw must only follow a complete scan.
// After each complete scan the chart is drawn into a small picture, as the window would draw it.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "chart/ModelDrawing.h"
#include "draw/DrawHelpers.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "report_stream_fuzz: %s\n", what);
    std::abort();
}

void CheckModel(const CReportStream& stream, bool redraw) {
    const CSignalFrame* frame = stream.m_pSignalFrame.get();
    if (redraw && (!frame || !frame->IsComplete())) Fail("a redraw without a complete scan");
    if (!frame) return;
    for (const auto* side : {&frame->m_arrXBoards, &frame->m_arrYBoards}) {
        if (side->size() > static_cast<size_t>(kMaxBoardsPerSide)) Fail("more boards than the bound");
        for (const auto& board : *side) {
            if (board->m_arrBars.size() > static_cast<size_t>(kMaxBarsPerBoard))
                Fail("more bars than the bound");
            for (const CAD& bar : board->m_arrBars)
                if (bar.m_nLevel < 0 || bar.m_nLevel > std::max(DeviceInfo.nMaxSignal, 0))
                    Fail("a level outside 0..maximum");
        }
    }
}

// Fonts and pictures need an application object: one, on a platform without a window, for the whole run.
void StartApplication() {
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", WindowlessPlatform());
    static int argc = 1;
    static char name[] = "report_stream_fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

bool ApplyOne(CReportStream& stream, ReportPath path, const std::vector<uint8_t>& report) {
    // A buffer of exactly the report's length: nothing beyond it may be read.
    std::vector<uint8_t> exact(report);
    const bool redraw = stream.Apply(path, exact.empty() ? nullptr : exact.data(), exact.size());
    CheckModel(stream, redraw);
    if (redraw) {
        static QImage picture(160, 100, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::white);
        QPainter g(&picture);
        stream.m_pSignalFrame->Draw(g);
    }
    return redraw;
}

#ifndef VIRESKAN_LIBFUZZER
// The plain program's own generator (libFuzzer brings its own mutations).
// One report around the real layout, then bytes changed at random.
std::vector<uint8_t> Generate(std::mt19937& rng) {
    auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
    const size_t length = (rng() % 8 == 0) ? rng() % 12 : 64;
    std::vector<uint8_t> r(length);
    for (uint8_t& b : r) b = byte();
    if (length > 0) r[0] = 0xFA;
    const int kind = static_cast<int>(rng() % 4);
    if (length > 1) r[1] = kind == 0 ? 0xFF : kind == 1 ? 0xBB : kind == 2 ? 0xDD : byte();
    if (length > 2) {
        if (kind == 0) r[2] = rng() % 2 ? 0xA0 : 0xB0;
        if (kind == 2) r[2] = rng() % 4 ? 0xB0 : byte();
        if (kind == 1) r[2] = static_cast<uint8_t>(rng() % 3 ? rng() % 31 : byte());
    }
    if (kind == 0 && length > 5) {
        r[3] = static_cast<uint8_t>(rng() % 4 ? rng() % 10 : byte());
        r[4] = static_cast<uint8_t>(rng() % 4 ? rng() % 10 : byte());
        r[5] = static_cast<uint8_t>(rng() % 3 ? 0 : rng() % 4 ? rng() % 10 : byte());
    }
    for (int flips = static_cast<int>(rng() % 3); flips > 0 && !r.empty(); --flips)
        r[rng() % r.size()] = byte();
    return r;
}

void ResetFacts(std::mt19937& rng) {
    ResetDeviceInfo();
    const int sizes[] = {0, 1, 40, 800, 1200, 1440, 16384};
    DeviceInfo.nWindowWidth = sizes[rng() % 7];
    DeviceInfo.nWindowHeight = sizes[rng() % 7];
    const int maxima[] = {0, 1, 2096, 2896, 4096, 65535};
    DeviceInfo.nMaxSignal = maxima[rng() % 6];
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is a sequence of reports: a byte for the path and the length, then that many bytes.
    ResetDeviceInfo();
    DeviceInfo.nWindowWidth = 1440;
    DeviceInfo.nWindowHeight = 720;
    CReportStream stream;
    size_t at = 0;
    while (at < size) {
        const uint8_t head = data[at++];
        const ReportPath path = (head & 0x80) ? ReportPath::RawInput : ReportPath::Reader;
        const size_t length = std::min<size_t>(head & 0x7F, size - at);
        ApplyOne(stream, path, std::vector<uint8_t>(data + at, data + at + length));
        at += length;
    }
    return 0;
}

#ifndef VIRESKAN_LIBFUZZER
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1u;
    std::mt19937 rng(seed);
    StartApplication();
    long applied = 0, redraws = 0;
    while (applied < iterations) {
        ResetFacts(rng);
        CReportStream stream;
        // A run of reports against one stream, long enough for boards and bars to pile up.
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4000); i < n && applied < iterations;
             ++i, ++applied) {
            const ReportPath path = rng() % 2 ? ReportPath::Reader : ReportPath::RawInput;
            redraws += ApplyOne(stream, path, Generate(rng));
        }
    }
    // Complete scans show the generator reaches the whole scan cycle, not only the early refusals.
    std::printf("report_stream_fuzz: %ld reports applied, %ld complete scans, seed %u\n", applied, redraws,
                seed);
    if (redraws == 0 && iterations >= 100000) Fail("no complete scan was ever reached");
    return 0;
}
#endif
