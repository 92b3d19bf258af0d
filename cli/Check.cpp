// vireskan check: a production check of a frame (or a recorded log) with a pass/fail exit status.

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/CheckStore.h"
#include "cli/Command.h"
#include "cli/ResultJson.h"
#include "cli/Subcommands.h"
#include "formats/ByteNames.h"
#include "judge/Findings.h"
#include "judge/Judge.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"
#include "simulator/SimulatedFrame.h"
#include "source/FrameSource.h"
#include "source/LogReplay.h"
#include "source/NamedCheck.h"
#include "store/FindingsJson.h"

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

std::string KnownCount(int64_t n) { return n < 0 ? std::string("not known") : std::to_string(n); }

// "1 weak channel", "2 marginal channels"
std::string Counted(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? " channel" : " channels");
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

std::string Table(const Judgement& findings, const DeviceFacts& f, Ending ending, bool pass, bool strict,
                  int wanted, const Dropped& dropped, const std::vector<Finding>& diagnosis) {
    std::string out;
    out += "frame: model " + std::to_string(f.nModelCode) + ", serial " + std::to_string(f.nSerialNumber) +
           ", hardware " + std::to_string(f.nHardwareVersion) + ", firmware " +
           std::to_string(f.nFirmwareVersion) + ", maximum signal " + std::to_string(f.nMaxSignal) + "\n";
    out += std::to_string(findings.scansJudged) + " of " + std::to_string(wanted) +
           " judged scans; weak: below 25 % of the maximum, marginal: 25 % up to 30 %\n";
    out += SetAsideText(findings) + "\n";
    out += "reports dropped while collecting: kernel's queue " + KnownCount(dropped.kernelQueue) +
           ", window's queue " + KnownCount(dropped.windowQueue) + "\n";
    char head[80];
    std::snprintf(head, sizeof head, "%-6s %8s  %-24s %s\n", "board", "channels", "weak", "marginal");
    out += head;
    for (const BoardLevels& b : findings.boards) {
        const std::vector<std::string> weak = Wrap(findings.Channels(b, SignalClass::Weak), kWeakWidth);
        const std::vector<std::string> marginal =
            Wrap(findings.Channels(b, SignalClass::Marginal), kMarginalWidth);
        const std::string name = Padded(BoardName(b.side, b.index), 6);
        const std::string channels = std::to_string(b.min.size());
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
                               Counted(findings.Count(SignalClass::Marginal), "marginal");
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
    // After the verdict, which they never change: what is likely wrong, where, and what to do.
    out += FindingsBlock(diagnosis);
    return out;
}

// One JSON writer for every command (ResultJson.h); the names are the ones history and compare use.
QJsonObject Json(const Judgement& findings, const DeviceFacts& f, Ending ending, bool pass, bool strict,
                 const char* source, int wanted, const Dropped& dropped,
                 const std::vector<Finding>& diagnosis) {
    QJsonObject out;
    out.insert(QStringLiteral("result"), QLatin1String(ResultWord(ending, pass)));
    out.insert(QStringLiteral("strict"), strict);
    out.insert(QStringLiteral("source"), QLatin1String(source));
    out.insert(QStringLiteral("scansJudged"), findings.scansJudged);
    // The name before scansJudged, kept readable for one release.
    out.insert(QStringLiteral("scans"), findings.scansJudged);
    out.insert(QStringLiteral("scansAsked"), wanted);
    out.insert(QStringLiteral("setAside"), SetAsideJson(findings));
    QJsonObject drops;
    drops.insert(QStringLiteral("kernelQueue"), CountOrNull(dropped.kernelQueue));
    drops.insert(QStringLiteral("windowQueue"), CountOrNull(dropped.windowQueue));
    out.insert(QStringLiteral("droppedReports"), drops);
    QJsonObject facts;
    for (size_t i = 0; i < kFrameFactFields; ++i)
        facts.insert(QLatin1String(kFactFields[i].name), f.*kFactFields[i].member);
    out.insert(QStringLiteral("deviceInfo"), facts);
    out.insert(QStringLiteral("weakChannels"), qint64(findings.Count(SignalClass::Weak)));
    out.insert(QStringLiteral("marginalChannels"), qint64(findings.Count(SignalClass::Marginal)));
    QJsonArray boards;
    for (const BoardLevels& b : findings.boards) {
        QJsonObject o;
        o.insert(QStringLiteral("board"), QString::fromStdString(BoardName(b.side, b.index)));
        o.insert(QStringLiteral("side"), b.side);
        o.insert(QStringLiteral("index"), b.index);
        o.insert(QStringLiteral("channels"), qint64(b.min.size()));
        for (const SignalClass c : {SignalClass::Weak, SignalClass::Marginal}) {
            QJsonArray list;
            for (size_t channel : findings.Channels(b, c)) list.append(qint64(channel));
            o.insert(c == SignalClass::Weak ? QStringLiteral("weak") : QStringLiteral("marginal"), list);
        }
        // Every figure the judge gives, per channel, as a level (the mean exact to a double).
        for (const Figure figure : kFigures) {
            QJsonArray values;
            for (size_t i = 0; i < b.min.size(); ++i) {
                const std::optional<Share> share = findings.FigureOf(b, i, figure);
                values.append(share ? QJsonValue(double(share->num) * findings.maxSignal / double(share->den))
                                    : QJsonValue());
            }
            o.insert(QLatin1String(FigureKey(figure)), values);
        }
        boards.append(o);
    }
    out.insert(QStringLiteral("boards"), boards);
    out.insert(QStringLiteral("findings"), FindingsToJson(diagnosis));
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

struct CheckJob : CommandJob {
    CheckStoreOptions storeOptions;
    std::optional<QString> log;  // --log FILE: the recording instead of the frame
    int wanted = kDefaultScans;
    bool json = false;
    bool strict = false;
    CJudge judge;  // which scans count and what they say; also what the store keeps
    DeviceFacts facts;
    Dropped dropped;
    Ending ending = Ending::TooFew;
    std::string cannotJudge;   // set: the frame cannot be judged, for this reason
    bool reportsCame = false;  // any report came (even when no scan ended: a missing X0 says so)
    QString tooFew;            // the refusal when too few scans were judged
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
    job.judge.SetMaxSignal(DeviceInfo.nMaxSignal);
    LoggedReport report;
    while (job.judge.CanJudge(job.cannotJudge) && job.judge.Judged() < job.wanted && log.Next(report)) {
        job.reportsCame = true;
        if (job.judge.Feed(report.ms, report.path, report.bytes.data(), report.bytes.size(),
                           job.cannotJudge) == CJudge::Outcome::CannotJudge)
            break;
    }
    // The rest is read too: a log broken anywhere gives no verdict, however many scans came before.
    if (!log.ReadToEnd(error, status)) return Refuse(job.command, error, status);
    job.facts = DeviceInfo;
    if (job.judge.Judged() >= job.wanted) job.ending = Ending::Enough;
    job.tooFew = QStringLiteral("%1 holds %2 judged scans, %3 asked for; %4")
                     .arg(*job.log)
                     .arg(job.judge.Judged())
                     .arg(job.wanted)
                     .arg(QString::fromStdString(SetAsideText(job.judge.Result())));
    return kGoOn;
}

// ---- run: the frame ----------------------------------------------------------------------------------

void AttachKeeper(CheckJob& job, CFrameSession& session) {
    const auto started = std::chrono::steady_clock::now();
    CDeviceLink& link = session.Link();
    link.SetReportTap([&job, &link, started](ReportPath path, const uint8_t* data, size_t length) {
        const std::chrono::duration<double, std::milli> ms = link.ArrivalOfTappedReport() - started;
        job.judge.Note(ms.count(), path, data, length);
        job.reportsCame = true;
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
        const CJudge::Outcome outcome = job.judge.Take(*link.SignalFrame(), lost, job.cannotJudge);
        if (outcome == CJudge::Outcome::CannotJudge) return finish(Ending::TooFew);
        if (job.judge.Judged() >= job.wanted)
            finish(Ending::Enough);
        else if (outcome == CJudge::Outcome::Judged)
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
    job.judge.SetMaxSignal(DeviceInfo.nMaxSignal);
    // A frame without a full scale cannot be judged: said at once, not after its first scan.
    if (job.judge.CanJudge(job.cannotJudge)) CollectScans(job, *session);
    job.facts = DeviceInfo;
    return kGoOn;
}

// ---- report ------------------------------------------------------------------------------------------

// Only a verdict is kept: a check that ended without one judged nothing worth keeping.
void Keep(const CheckJob& job, bool pass, const std::vector<Finding>& diagnosis) {
    CheckRecord r;
    r.findings = diagnosis;
    r.facts = job.facts;
    // A log's name is bytes; the store keeps text, so a name that is not UTF-8 (or holds a control
    // character) is kept as messages show it, \xNN for such a byte, alike on both backends.
    r.source = job.log ? Printable(QFileInfo(*job.log).fileName()) : QStringLiteral("frame");
    r.pass = pass;
    r.strict = job.strict;
    r.reportsDropped =
        int(std::max<int64_t>(0, job.dropped.windowQueue) + std::max<int64_t>(0, job.dropped.kernelQueue));
    TakeJudgement(job.judge, r);
    KeepCheckResult(job.storeOptions, std::move(r));
}

// The status after the output: no verdict (19, 20, 15), a failed check (3) or a pass.
int Verdict(const CheckJob& job, const Judgement& findings, bool pass) {
    const size_t weak = findings.Count(SignalClass::Weak);
    if (job.ending == Ending::Interrupted || job.ending == Ending::Unplugged) {
        const bool interrupted = job.ending == Ending::Interrupted;
        return Refuse(
            job.command,
            QStringLiteral("%1 after %2 of %3 judged scans: no verdict")
                .arg(interrupted ? QStringLiteral("interrupted") : QStringLiteral("the frame was unplugged"))
                .arg(findings.scansJudged)
                .arg(job.wanted),
            interrupted ? kExitCheckInterrupted : kExitCheckUnplugged);
    }
    if (job.ending == Ending::TooFew) return Refuse(job.command, job.tooFew, kExitNoScan);
    if (pass) return kExitOk;
    return Refuse(job.command,
                  QString::fromStdString(weak ? Counted(weak, "weak")
                                              : Counted(findings.Count(SignalClass::Marginal), "marginal") +
                                                    " (--strict)"),
                  kExitCheckFailed);
}

int Report(CheckJob& job, CFrameSession* session) {
    if (session) {
        job.dropped.windowQueue = int64_t(session->Link().DroppedReports());
        job.dropped.kernelQueue = KernelDrops(session->Transport());
        job.tooFew = QStringLiteral("%1 of %2 judged scans before none came for %3 s; %4")
                         .arg(job.judge.Judged())
                         .arg(job.wanted)
                         .arg(kScanTimeoutMs / 1000)
                         .arg(QString::fromStdString(SetAsideText(job.judge.Result())));
    }
    if (!job.cannotJudge.empty())
        return Refuse(job.command, QString::fromStdString(job.cannotJudge), kExitCannotJudge);
    const Judgement findings = job.judge.Result();
    const bool pass = job.ending == Ending::Enough && findings.Passes(job.strict);
    const std::vector<Finding> diagnosis = Diagnose(findings, job.reportsCame);
    const char* source = job.log ? "log" : "frame";
    if (job.json) {
        PrintJson(Json(findings, job.facts, job.ending, pass, job.strict, source, job.wanted, job.dropped,
                       diagnosis));
    } else {
        const std::string out =
            Table(findings, job.facts, job.ending, pass, job.strict, job.wanted, job.dropped, diagnosis);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    if (job.ending == Ending::Enough) Keep(job, pass, diagnosis);
    return Verdict(job, findings, pass);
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
