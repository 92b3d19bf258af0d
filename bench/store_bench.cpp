// The results store and what reads it: storing one check of a heavy frame (9 + 9 boards of 128 channels,
// 10 scans) into SQLite; `history` of a frame with 100 checks in a store of N checks (default 1,000,000);
// `compare` of two stored checks; and the window picture of a heavy scan with an earlier check's outline
// over it. Each figure beside a baseline measured in the same run:
//   storing: the same bytes appended to a plain file and flushed to the disk (fdatasync);
//   history: the same frame's history in a store that holds only its 100 checks;
//   compare: reading one stored check;
//   outline: the same picture without the outline.
//   store_bench [N]

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/SiteScreen.h"
#include "chart/BaselineOutline.h"
#include "cli/CheckStore.h"
#include "judge/Compare.h"
#include "judge/Judge.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalModel.h"
#include "picture/WindowPicture.h"
#include "source/NamedCheck.h"
#include "store/ResultStore.h"
#include "toolbar/VirToolBar.h"

namespace {

using Clock = std::chrono::steady_clock;
// The levels HeavyScanReports makes run from 1500 to 2799, so they stay below kMaxSignal. A scan
// has (9 + 9) x 128 = 2304 channels.
constexpr int kX = 9, kY = 9, kChannels = 128, kScans = 10, kMaxSignal = 2896;
// Must stay outside the filler's serials, which run from 0 to 99990: a filler check under this
// serial would join the frame's history, and HistoryMs accepts exactly 100 checks.
constexpr int kFrameSerial = 777777;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    // Takes its own copy because nth_element reorders it. With an even count this picks the upper
    // of the two middle values: of 30 figures, the 16th smallest. The vector must not be empty.
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One scan of the heavy frame as the frame sends it.
std::vector<std::vector<uint8_t>> HeavyScanReports(unsigned seed) {
    std::vector<std::vector<uint8_t>> reports;
    // The generator starts from the seed alone, so the same seed gives the same scan in every run.
    // Unsigned arithmetic wraps around, which the steps below rely on.
    unsigned v = 12345u + seed * 7919u;
    for (int side = 0; side < 2; ++side)
        for (int b = 0; b < (side == 0 ? kX : kY); ++b) {
            reports.push_back(protocol::BoardHeader(side, kX, kY, b, kChannels));
            // A board's channels are cut into reports of at most kLevelsPerReport levels; the min
            // below shortens the last one when 128 does not divide evenly.
            for (int first = 0; first < kChannels; first += protocol::kLevelsPerReport) {
                std::vector<int> levels;
                for (int c = first; c < std::min(kChannels, first + protocol::kLevelsPerReport); ++c) {
                    v = v * 1103515245u + 12345u;
                    // The low bits of such a generator repeat after a few steps, so they are
                    // shifted away before the remainder is taken. The result lies in 1500..2799.
                    levels.push_back(int(1500 + (v >> 8) % 1300u));
                }
                reports.push_back(protocol::BarData(ReportPath::Reader, levels));
            }
        }
    reports.push_back(protocol::EndOfScan());
    return reports;
}

// A heavy check as check makes it: 10 judged scans through the judge.
CheckRecord HeavyCheck(int serial, unsigned seed, const QString& time) {
    // DeviceInfo is shared by the whole program: it is cleared so that nothing of the previous
    // check ends up in this one's facts, and it keeps this check's values after the return.
    ResetDeviceInfo();
    DeviceInfo.nMaxSignal = kMaxSignal;
    DeviceInfo.nSerialNumber = serial;
    CJudge judge(kMaxSignal);
    std::string reason;
    double ms = 0;
    // Check number `seed` uses the scan seeds seed * 100 to seed * 100 + 9, so two checks share no
    // scan seed while kScans is at most 100. The time runs on across the scans by 0.125 ms a
    // report, which is 8,000 reports a second.
    for (int s = 0; s < kScans; ++s)
        for (const auto& r : HeavyScanReports(seed * 100 + unsigned(s)))
            judge.Feed(ms += 0.125, ReportPath::Reader, r.data(), r.size(), reason);
    CheckRecord c;
    c.id = NewCheckId();
    c.timeUtc = time;
    c.station = QStringLiteral("bench");
    c.toolVersion = QStringLiteral("bench");
    c.source = QStringLiteral("frame");
    c.facts = DeviceInfo;
    TakeJudgement(judge, c);
    return c;
}

// A store that does not open ends the program, so callers use the result without testing it.
std::unique_ptr<CResultStore> Open(const QString& path) {
    StoreLocation location;
    QString error;
    ParseStoreLocation(path, location, error);
    auto store = std::make_unique<CResultStore>(location);
    if (!store->Open(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
    return store;
}

void Put(CResultStore& store, const CheckRecord& c) {
    bool inserted = false;
    QString error;
    if (!store.Put(c, inserted, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(1);
    }
}

// Spreads the checks over valid dates: the day stays within 1..28, which every month has. For i =
// 123456 the month is 1 + 1 = 2, the day 1 + 123 % 28 = 12 and the hour 0, giving
// 2026-02-12T00:00:00.000Z. Times repeat and do not always rise with i: 0 and 24 give the same
// one.
QString TimeOf(long i) {
    return QStringLiteral("2026-%1-%2T%3:00:00.000Z")
        .arg(1 + i / 100000 % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + i / 1000 % 28, 2, 10, QLatin1Char('0'))
        .arg(i % 24, 2, 10, QLatin1Char('0'));
}

// What `history SERIAL` does once the store is open: the list, the first and last check, their change.
double HistoryMs(CResultStore& store) {
    const auto t0 = Clock::now();
    std::vector<CheckSummary> checks;
    QString error;
    store.History(kFrameSerial, checks, error);
    // The list holds summaries only, so the two checks to be compared are read in full by their
    // ids.
    const auto first = store.Get(checks.front().id, error);
    const auto last = store.Get(checks.back().id, error);
    const Comparison c = CompareJudgements(JudgementOf(*first), JudgementOf(*last), Share{});
    const auto t1 = Clock::now();
    // Tested after the clock has stopped. A wrong count or an empty comparison would mean that the
    // time belongs to some other work, so no figure is given.
    if (checks.size() != 100 || c.changes.empty()) {
        std::fprintf(stderr, "history found %zu checks\n", checks.size());
        std::exit(1);
    }
    return Ms(t0, t1);
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is made, since Qt picks its platform plugin there.
    // Offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    CSiteScreen site;
    QGuiApplication app(argc, argv);
    CSiteScreen::Check("store_bench");
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    // Declared before the stores, so it is destroyed after them, and its files are deleted only
    // once the stores are gone.
    QTemporaryDir dir;

    // ---- storing one heavy check ----
    {
        auto store = Open(dir.filePath(QStringLiteral("put.sqlite")));
        std::vector<CheckRecord> checks;
        for (int i = 0; i < 20; ++i) checks.push_back(HeavyCheck(1000 + i, unsigned(i), TimeOf(i)));
        // The size is taken from the first check only and serves as the baseline's write size in
        // every round.
        const qsizetype bytes = EncodeLevels(checks[0].boards).size() + checks[0].lastScan.toUtf8().size();
        const int fd = ::open(dir.filePath(QStringLiteral("plain")).toLocal8Bit().constData(),
                              O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::vector<char> buffer(size_t(bytes), 'x');
        std::vector<double> put, plain;
        for (int round = 0; round < 200; ++round) {
            // The copy and its new id are made before the clock starts. The id makes each round
            // store another check, though the 20 prepared ones come round ten times.
            CheckRecord c = checks[size_t(round) % checks.size()];
            c.id = NewCheckId();
            auto t0 = Clock::now();
            Put(*store, c);
            auto t1 = Clock::now();
            put.push_back(Ms(t0, t1));
            t0 = Clock::now();
            // A short write counts as a failure too. The flush belongs to the measured time:
            // without it the baseline would mostly time a copy into the kernel's cache. Store and
            // file take turns in each round, so a change in the disk's load touches both.
            if (::write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size()) || ::fdatasync(fd) != 0)
                return 1;
            t1 = Clock::now();
            plain.push_back(Ms(t0, t1));
        }
        ::close(fd);
        std::printf(
            "store one heavy check (%lld bytes of levels and last scan): median %.2f ms; "
            "baseline, the same bytes appended and fdatasync'd: %.2f ms (%.1fx)\n",
            static_cast<long long>(bytes), Median(put), Median(plain), Median(put) / Median(plain));
    }

    // ---- the frame's 100 checks: alone, and among N ----
    std::vector<CheckRecord> frameChecks;
    // The factor 9973 spreads the 100 checks over the range of the filler's times: the last has i
    // = 987327, which falls in October.
    for (int i = 0; i < 100; ++i)
        frameChecks.push_back(HeavyCheck(kFrameSerial, unsigned(i), TimeOf(long(i) * 9973)));
    auto alone = Open(dir.filePath(QStringLiteral("alone.sqlite")));
    // The same records go into both stores, so the two histories differ only in what surrounds
    // them.
    for (const CheckRecord& c : frameChecks) Put(*alone, c);
    auto big = Open(dir.filePath(QStringLiteral("big.sqlite")));
    {
        const auto t0 = Clock::now();
        QSqlDatabase db = big->Database();
        // One transaction holds all the filler. Outside one, SQLite commits each statement on its
        // own, with a flush each time, and a million checks would take far longer.
        db.transaction();
        CheckRecord small;
        small.toolVersion = small.station = small.source = QStringLiteral("bench");
        small.facts.nMaxSignal = kMaxSignal;
        small.scansJudged = kScans;
        small.boards.push_back(BoardLevels{0, 0, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
        // The total includes the frame's own 100 checks, so the default of 1,000,000 makes 999,900
        // filler checks.
        for (long i = 0; i < total - 100; ++i) {
            small.id = NewCheckId();
            small.facts.nSerialNumber = int(i % 99991);  // other frames, about ten checks each
            small.timeUtc = TimeOf(i);
            Put(*big, small);
        }
        db.commit();
        // Stored after the commit, so these go in one by one as they did in the small store.
        for (const CheckRecord& c : frameChecks) Put(*big, c);
        std::printf("(made a store of %ld checks in %.1f s)\n", total, Ms(t0, Clock::now()) / 1000.0);
    }
    std::vector<double> inBig, inAlone;
    for (int round = 0; round < 30; ++round) {
        inBig.push_back(HistoryMs(*big));
        inAlone.push_back(HistoryMs(*alone));
    }
    std::printf(
        "history of a frame with 100 checks in a store of %ld: median %.2f ms; baseline, in a store of "
        "its 100 alone: %.2f ms (%.2fx)\n",
        total, Median(inBig), Median(inAlone), Median(inBig) / Median(inAlone));

    // ---- compare two stored checks ----
    std::vector<double> compare, one;
    for (int round = 0; round < 30; ++round) {
        QString error;
        auto t0 = Clock::now();
        const auto a = big->Get(frameChecks[3].id, error);
        const auto b = big->Get(frameChecks[97].id, error);
        const Comparison c = CompareJudgements(JudgementOf(*a), JudgementOf(*b), Share{20, 100});
        auto t1 = Clock::now();
        compare.push_back(Ms(t0, t1));
        // One change is expected for each channel: 2 x 9 x 128 = 2304. Any other number means the
        // comparison did not cover the whole frame.
        if (c.changes.size() != size_t(2 * 9 * kChannels)) return 1;
        t0 = Clock::now();
        // Reads a check that the comparison above did not touch.
        const auto only = big->Get(frameChecks[5].id, error);
        t1 = Clock::now();
        one.push_back(Ms(t0, t1));
        if (!only) return 1;
    }
    std::printf(
        "compare of two stored heavy checks: median %.2f ms; baseline, reading one: %.2f ms (%.1fx)\n",
        Median(compare), Median(one), Median(compare) / Median(one));

    // ---- the window picture with and without the outline ----
    {
        // The last HeavyCheck left its facts in DeviceInfo. The window size set here matches the
        // toolbar's host rectangle below.
        ResetDeviceInfo();
        DeviceInfo.nWindowWidth = 1440;
        DeviceInfo.nWindowHeight = 720;
        DeviceInfo.nMaxSignal = kMaxSignal;
        std::vector<std::unique_ptr<CSignalFrame>> scans;
        for (unsigned s = 0; s < 8; ++s) {
            CReportStream stream;
            for (const auto& r : HeavyScanReports(900 + s))
                stream.Apply(ReportPath::Reader, r.data(), r.size());
            scans.push_back(std::move(stream.m_pSignalFrame));
        }
        // Holds each channel's lowest level as a share of the maximum signal, in channel order
        // under its board's side and index: a level of 2172 becomes 2172 / 2896 = 0.75.
        ChartBaseline baseline;
        for (const BoardLevels& b : frameChecks[0].boards)
            for (int32_t level : b.min)
                baseline.shares[{b.side, b.index}].push_back(double(level) / kMaxSignal);
        CVirToolBar toolbar;
        toolbar.m_rcHost = VRect{0, 0, 1440, 720};
        toolbar.AddButton(&toolbar, QStringLiteral("Save Picture"), 9, VRect{10, 2, 80, 30});
        QImage picture;
        std::vector<double> with, without;
        for (int round = 0; round < 400; ++round) {
            // Made anew in each round so that the first picture has no baseline. The second then
            // draws the same scan with only the outline added.
            WindowPictureContent content;
            content.chart = scans[size_t(round) % scans.size()].get();
            auto t0 = Clock::now();
            ComposeWindowPictureInto(picture, toolbar, content);
            auto t1 = Clock::now();
            without.push_back(Ms(t0, t1));
            content.baseline = &baseline;
            t0 = Clock::now();
            ComposeWindowPictureInto(picture, toolbar, content);
            t1 = Clock::now();
            with.push_back(Ms(t0, t1));
        }
        // Hides the store of the same name within this block.
        std::vector<double> alone;
        for (int round = 0; round < 200; ++round) {
            // The painter is set up before the clock starts, so only the drawing of the outline is
            // timed. The outlines pile up on the last composed picture.
            QPainter g(&picture);
            const auto t0 = Clock::now();
            DrawBaselineOutline(g, *scans[size_t(round) % scans.size()], baseline);
            alone.push_back(Ms(t0, Clock::now()));
        }
        std::printf("(the outline alone: %.0f us)\n", Median(alone) * 1000);
        std::printf(
            "window picture of a heavy scan with the outline: median %.0f us; baseline, without: %.0f us "
            "(%.2fx)\n",
            Median(with) * 1000, Median(without) * 1000, Median(with) / Median(without));
    }
    return 0;
}
