// vireskan check: a production check of a frame (or a recorded log) with a pass/fail exit status.

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/CheckFindings.h"
#include "cli/CheckStore.h"
#include "cli/Command.h"
#include "cli/Subcommands.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"
#include "simulator/SimulatedFrame.h"
#include "source/FrameSource.h"
#include "source/LogReplay.h"

namespace {

constexpr int kDefaultScans = 10;
constexpr int kMaxScans = 100000;
// A frame that sends no judged scan for this long is not going to: the check gives up.
constexpr int kScanTimeoutMs = 5000;
// A frame on the raw-input path is seen gone by enumeration alone: looked at about once a second.
constexpr int kRawInputLookEvery = 20;
// Widths of the table's list columns: a longer list goes on in continuation lines under its column.
constexpr size_t kWeakWidth = 24;
constexpr size_t kMarginalWidth = 37;

// How the collection ended, in the order in which they win.
enum class Ending { Enough, Interrupted, Unplugged, TooFew };

// Reports dropped while collecting; -1: not known (a log; a real frame's kernel queue cannot tell).
struct Dropped {
    int64_t kernelQueue = -1;
    int64_t windowQueue = -1;
};

std::string List(const std::vector<size_t>& channels, const char* separator, const char* none) {
    if (channels.empty()) return none;
    std::string out;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(channels[i]);
    }
    return out;
}

// The list in pieces of at most width characters, broken after a comma (a piece that goes on ends with
// it); a number longer than width stands alone.
std::vector<std::string> Wrap(const std::vector<size_t>& channels, size_t width) {
    if (channels.empty()) return {"-"};
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < channels.size(); ++i) {
        const std::string item = std::to_string(channels[i]) + (i + 1 < channels.size() ? "," : "");
        if (!pieces.back().empty() && pieces.back().size() + item.size() > width) pieces.emplace_back();
        pieces.back() += item;
    }
    return pieces;
}

std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string Figure(int64_t n) { return n < 0 ? std::string("not known") : std::to_string(n); }

std::string SetAsideText(const CFindings& findings) {
    return std::to_string(findings.SetAsideTotal()) + " scans set aside (incomplete board " +
           std::to_string(findings.SetAsideFor(SetAsideReason::IncompleteBoard)) + ", missing board " +
           std::to_string(findings.SetAsideFor(SetAsideReason::MissingBoard)) + ", reports dropped " +
           std::to_string(findings.SetAsideFor(SetAsideReason::ReportsDropped)) + ")";
}

const char* ResultWord(Ending ending, bool pass) {
    switch (ending) {
        case Ending::Enough:
            return pass ? "pass" : "fail";
        case Ending::Interrupted:
            return "interrupted";
        case Ending::Unplugged:
            return "unplugged";
        case Ending::TooFew:
            break;
    }
    return "too few scans";
}

std::string Table(const CFindings& findings, const DeviceFacts& f, Ending ending, bool pass, bool strict,
                  int wanted, const Dropped& dropped) {
    std::string out;
    out += "frame: model " + std::to_string(f.nModelCode) + ", serial " + std::to_string(f.nSerialNumber) +
           ", hardware " + std::to_string(f.nHardwareVersion) + ", firmware " +
           std::to_string(f.nFirmwareVersion) + ", maximum signal " + std::to_string(f.nMaxSignal) + "\n";
    out += std::to_string(findings.Scans()) + " of " + std::to_string(wanted) +
           " judged scans; weak: below 25 % of the maximum, marginal: 25 % up to 30 %\n";
    out += SetAsideText(findings) + "\n";
    out += "reports dropped while collecting: kernel's queue " + Figure(dropped.kernelQueue) +
           ", window's queue " + Figure(dropped.windowQueue) + "\n";
    char head[80];
    std::snprintf(head, sizeof head, "%-6s %8s  %-24s %s\n", "board", "channels", "weak", "marginal");
    out += head;
    for (const auto& entry : findings.Boards()) {
        const CFindings::Board& b = entry.second;
        const std::vector<std::string> weak = Wrap(b.Of(SignalClass::Weak), kWeakWidth);
        const std::vector<std::string> marginal = Wrap(b.Of(SignalClass::Marginal), kMarginalWidth);
        const std::string name = Padded(BoardName(b.side, b.index), 6);
        const std::string channels = std::to_string(b.channels);
        for (size_t i = 0; i < std::max(weak.size(), marginal.size()); ++i) {
            std::string line = i == 0
                                   ? name + " " + std::string(8 - std::min<size_t>(8, channels.size()), ' ') +
                                         channels + "  "
                                   : std::string(17, ' ');
            line += Padded(i < weak.size() ? weak[i] : std::string(), kWeakWidth) + " ";
            if (i < marginal.size()) line += marginal[i];
            line.erase(line.find_last_not_of(' ') + 1);
            out += line + "\n";
        }
    }
    const std::string counts = std::to_string(findings.Count(SignalClass::Weak)) + " weak, " +
                               std::to_string(findings.Count(SignalClass::Marginal)) + " marginal channels";
    switch (ending) {
        case Ending::Enough:
            out += std::string(pass ? "PASS" : "FAIL") + ": " + counts +
                   (strict ? " (--strict: marginal channels fail)" : "") + "\n";
            break;
        case Ending::Interrupted:
            out += "INTERRUPTED: no verdict; " + counts + " in the judged scans\n";
            break;
        case Ending::Unplugged:
            out += "UNPLUGGED: no verdict; " + counts + " in the judged scans\n";
            break;
        case Ending::TooFew:
            out += "TOO FEW SCANS: no verdict; " + counts + " in the judged scans\n";
            break;
    }
    return out;
}

std::string JsonFigure(int64_t n) { return n < 0 ? std::string("null") : std::to_string(n); }

std::string Json(const CFindings& findings, const DeviceFacts& f, Ending ending, bool pass, bool strict,
                 const char* source, int wanted, const Dropped& dropped) {
    std::string out = "{\n";
    out += std::string("  \"result\": \"") + ResultWord(ending, pass) + "\",\n";
    out += std::string("  \"strict\": ") + (strict ? "true" : "false") + ",\n";
    out += std::string("  \"source\": \"") + source + "\",\n";
    out += "  \"scans\": " + std::to_string(findings.Scans()) + ",\n";
    out += "  \"scansAsked\": " + std::to_string(wanted) + ",\n";
    out += "  \"setAside\": {\"incompleteBoard\": " +
           std::to_string(findings.SetAsideFor(SetAsideReason::IncompleteBoard)) +
           ", \"missingBoard\": " + std::to_string(findings.SetAsideFor(SetAsideReason::MissingBoard)) +
           ", \"reportsDropped\": " + std::to_string(findings.SetAsideFor(SetAsideReason::ReportsDropped)) +
           "},\n";
    out += "  \"droppedReports\": {\"kernelQueue\": " + JsonFigure(dropped.kernelQueue) +
           ", \"windowQueue\": " + JsonFigure(dropped.windowQueue) + "},\n";
    out += "  \"deviceInfo\": {";
    bool first = true;
    for (size_t i = 0; i < kFrameFactFields; ++i) {
        out += first ? "" : ", ";
        // Appended piece by piece: GCC's -Wrestrict misreads "\"" + std::string when optimising.
        out += '"';
        out += kFactFields[i].name;
        out += "\": ";
        out += std::to_string(f.*kFactFields[i].member);
        first = false;
    }
    out += "},\n";
    out += "  \"weakChannels\": " + std::to_string(findings.Count(SignalClass::Weak)) + ",\n";
    out += "  \"marginalChannels\": " + std::to_string(findings.Count(SignalClass::Marginal)) + ",\n";
    out += "  \"boards\": [";
    first = true;
    for (const auto& entry : findings.Boards()) {
        const CFindings::Board& b = entry.second;
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"board\": \"" + BoardName(b.side, b.index) + "\", \"side\": " + std::to_string(b.side) +
               ", \"index\": " + std::to_string(b.index) + ", \"channels\": " + std::to_string(b.channels) +
               ", \"weak\": [" + List(b.Of(SignalClass::Weak), ", ", "") + "], \"marginal\": [" +
               List(b.Of(SignalClass::Marginal), ", ", "") + "]}";
    }
    out += first ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

// Reports the simulated frame's kernel queues dropped; -1 on a real frame, whose node cannot tell.
int64_t KernelDrops(IHidTransport& transport) {
    auto* simulated = dynamic_cast<CSimulatedTransport*>(&transport);
    if (!simulated) return -1;
    uint64_t n = 0;
    for (size_t i = 0; i < simulated->FrameCount(); ++i) n += simulated->ReportsDropped(int(i));
    return int64_t(n);
}

const char* kCannotJudgeMaxSignal = "the frame's maximum signal is 0: its levels cannot be judged";

struct CheckJob : CommandJob {
    CheckStoreOptions storeOptions;
    std::optional<QString> log;  // --log FILE: the recording instead of the frame
    int wanted = kDefaultScans;
    bool json = false;
    bool strict = false;
    CCheckKeeper keeper;  // what the results store keeps beside the verdict
    CFindings findings;
    DeviceFacts facts;
    Dropped dropped;
    Ending ending = Ending::TooFew;
    std::string cannotJudge;  // set: the frame cannot be judged, for this reason
    QString tooFew;           // the refusal when too few scans were judged
};

// ---- parse -------------------------------------------------------------------------------------------

Outcome TakeStoreOptions(CheckJob& job, QStringList& args) {
    QString error;
    int status = kExitOk;
    if (!TakeCheckStoreOptions(args, job.storeOptions, error, status))
        return Refuse(job.command, error, status);
    return kGoOn;
}

Outcome JudgeLog(CheckJob& job, const QString& value) {
    if (job.simulate.requested)
        return Refuse(job.command, QStringLiteral("--log and --simulate cannot be used together"),
                      kExitUsage);
    job.log = value;
    return kGoOn;
}

Outcome JudgeScans(CheckJob& job, const QString& value) {
    if (WholeNumber(value, 1, kMaxScans, job.wanted)) return kGoOn;
    return Refuse(job.command,
                  QStringLiteral("--scans '%1' is not a whole number from 1 to %2").arg(value).arg(kMaxScans),
                  kExitBadScans);
}

// ---- run: a recording --------------------------------------------------------------------------------

// The log's reports through the report handling the window uses, with the recorded facts.
Outcome JudgeRecording(CheckJob& job) {
    CReportLogFile log;
    QString error;
    int status = kExitOk;
    if (!log.Open(*job.log, error, status)) return Refuse(job.command, error, status);
    PublishDeviceFacts(log.Facts().value_or(DeviceFacts{}));
    if (DeviceInfo.nMaxSignal <= 0) job.cannotJudge = kCannotJudgeMaxSignal;
    CReportStream stream;
    LoggedReport report;
    while (job.cannotJudge.empty() && job.findings.Scans() < job.wanted && log.Next(report)) {
        const bool wasReceiving = stream.m_bReceiving;
        job.keeper.OnReport(report.ms, report.path, report.bytes.data(), report.bytes.size());
        stream.Apply(report.path, report.bytes.data(), report.bytes.size());
        // Only an end of scan takes the stream out of receiving; the model still holds that scan.
        if (wasReceiving && !stream.m_bReceiving && stream.m_pSignalFrame) {
            const CFindings::Outcome outcome =
                job.findings.Take(*stream.m_pSignalFrame, DeviceInfo.nMaxSignal, 0, job.cannotJudge);
            if (outcome == CFindings::Outcome::CannotJudge) break;
            job.keeper.OnScanEnded(outcome == CFindings::Outcome::Judged, *stream.m_pSignalFrame);
        }
    }
    // The rest is read too: a log broken anywhere gives no verdict, however many scans came before.
    if (!log.ReadToEnd(error, status)) return Refuse(job.command, error, status);
    job.facts = DeviceInfo;
    if (job.findings.Scans() >= job.wanted) job.ending = Ending::Enough;
    job.tooFew = QStringLiteral("%1 holds %2 judged scans, %3 asked for; %4")
                     .arg(*job.log)
                     .arg(job.findings.Scans())
                     .arg(job.wanted)
                     .arg(QString::fromStdString(SetAsideText(job.findings)));
    return kGoOn;
}

// ---- run: the frame ----------------------------------------------------------------------------------

void AttachKeeper(CheckJob& job, CFrameSession& session) {
    const auto started = std::chrono::steady_clock::now();
    CDeviceLink& link = session.Link();
    link.SetReportTap([&job, &link, started](ReportPath path, const uint8_t* data, size_t length) {
        const std::chrono::duration<double, std::milli> ms = link.ArrivalOfTappedReport() - started;
        job.keeper.OnReport(ms.count(), path, data, length);
    });
}

// Every scan that ends is judged or set aside until enough were judged; no judged scan for a while, a
// stop signal or an unplug ends the wait, whichever comes first.
void CollectScans(CheckJob& job, CFrameSession& session) {
    CDeviceLink& link = session.Link();
    bool done = false;
    auto finish = [&done, &job](Ending e) {
        if (done) return;
        done = true;
        job.ending = e;
        QCoreApplication::quit();
    };
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [&] { finish(Ending::TooFew); });
    link.SetScanEndHook([&] {
        if (done || !link.SignalFrame()) return;
        const uint64_t lost =
            link.DroppedReports() + uint64_t(std::max<int64_t>(0, KernelDrops(session.Transport())));
        const CFindings::Outcome outcome =
            job.findings.Take(*link.SignalFrame(), DeviceInfo.nMaxSignal, lost, job.cannotJudge);
        if (outcome == CFindings::Outcome::CannotJudge) return finish(Ending::TooFew);
        job.keeper.OnScanEnded(outcome == CFindings::Outcome::Judged, *link.SignalFrame());
        if (job.findings.Scans() >= job.wanted)
            finish(Ending::Enough);
        else if (outcome == CFindings::Outcome::Judged)
            timeout.start(kScanTimeoutMs);
    });
    int polls = 0;
    timeout.start(kScanTimeoutMs);
    session.Collect([&] {
        if (session.StopRequested())
            finish(Ending::Interrupted);
        else if (link.Unplugged() || (++polls % kRawInputLookEvery == 0 && link.RawInputFrameGone()))
            finish(Ending::Unplugged);
    });
    link.SetScanEndHook({});
}

Outcome Collect(CheckJob& job, CFrameSession* session) {
    if (!session) return JudgeRecording(job);
    if (DeviceInfo.nMaxSignal <= 0)
        job.cannotJudge = kCannotJudgeMaxSignal;
    else
        CollectScans(job, *session);
    job.facts = DeviceInfo;
    return kGoOn;
}

// ---- report ------------------------------------------------------------------------------------------

// Only a verdict is kept: a check that ended without one judged nothing worth keeping.
void Keep(const CheckJob& job, bool pass) {
    CheckRecord r;
    r.facts = job.facts;
    r.source = job.log ? QFileInfo(*job.log).fileName() : QStringLiteral("frame");
    r.pass = pass;
    r.strict = job.strict;
    r.scansJudged = job.findings.Scans();
    r.scansSetAside = int(std::min<uint64_t>(job.findings.SetAsideTotal(), INT32_MAX));
    r.reportsDropped =
        int(std::max<int64_t>(0, job.dropped.windowQueue) + std::max<int64_t>(0, job.dropped.kernelQueue));
    r.weak = int(job.findings.Count(SignalClass::Weak));
    r.marginal = int(job.findings.Count(SignalClass::Marginal));
    KeepCheckResult(job.storeOptions, job.keeper, std::move(r));
}

// The status after the output: no verdict (19, 20, 15), a failed check (3) or a pass.
int Verdict(const CheckJob& job, bool pass) {
    const size_t weak = job.findings.Count(SignalClass::Weak);
    if (job.ending == Ending::Interrupted || job.ending == Ending::Unplugged) {
        const bool interrupted = job.ending == Ending::Interrupted;
        return Refuse(
            job.command,
            QStringLiteral("%1 after %2 of %3 judged scans: no verdict")
                .arg(interrupted ? QStringLiteral("interrupted") : QStringLiteral("the frame was unplugged"))
                .arg(job.findings.Scans())
                .arg(job.wanted),
            interrupted ? kExitCheckInterrupted : kExitCheckUnplugged);
    }
    if (job.ending == Ending::TooFew) return Refuse(job.command, job.tooFew, kExitNoScan);
    if (pass) return kExitOk;
    return Refuse(job.command,
                  weak ? QStringLiteral("%1 weak channels").arg(weak)
                       : QStringLiteral("%1 marginal channels (--strict)")
                             .arg(job.findings.Count(SignalClass::Marginal)),
                  kExitCheckFailed);
}

int Report(CheckJob& job, CFrameSession* session) {
    if (session) {
        job.dropped.windowQueue = int64_t(session->Link().DroppedReports());
        job.dropped.kernelQueue = KernelDrops(session->Transport());
        job.tooFew = QStringLiteral("%1 of %2 judged scans before none came for %3 s; %4")
                         .arg(job.findings.Scans())
                         .arg(job.wanted)
                         .arg(kScanTimeoutMs / 1000)
                         .arg(QString::fromStdString(SetAsideText(job.findings)));
    }
    if (!job.cannotJudge.empty())
        return Refuse(job.command, QString::fromStdString(job.cannotJudge), kExitCannotJudge);
    const bool pass = job.ending == Ending::Enough && job.findings.Count(SignalClass::Weak) == 0 &&
                      (!job.strict || job.findings.Count(SignalClass::Marginal) == 0);
    const char* source = job.log ? "log" : "frame";
    const std::string out =
        job.json
            ? Json(job.findings, job.facts, job.ending, pass, job.strict, source, job.wanted, job.dropped)
            : Table(job.findings, job.facts, job.ending, pass, job.strict, job.wanted, job.dropped);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (job.ending == Ending::Enough) Keep(job, pass);
    return Verdict(job, pass);
}

const Command<CheckJob> kCheck = {
    .name = "check",
    .takenFirst = {&TakeSimulate<CheckJob>, TakeStoreOptions},
    .options = {{{"log", "FILE"}, JudgeLog},
                {{"scans", "N"}, JudgeScans},
                {{"json", nullptr},
                 [](CheckJob& j, const QString&) -> Outcome {
                     j.json = true;
                     return kGoOn;
                 }},
                {{"strict", nullptr},
                 [](CheckJob& j, const QString&) -> Outcome {
                     j.strict = true;
                     return kGoOn;
                 }}},
    .needsFrame = [](const CheckJob& job) { return !job.log; },
    // Stop signals are installed before the frame is brought up: a stop at any moment goes through the
    // close sequence.
    .frameRules = {.stopSignals = true, .simulatorTrace = true},
    .attach = AttachKeeper,
    .run = Collect,
    .report = Report,
};

}  // namespace

int RunCheck(QStringList args, char* program) { return RunCommand(kCheck, std::move(args), program); }
