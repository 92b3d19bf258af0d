// vireskan check: a production check of a frame (or a recorded log) with a pass/fail exit status.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "cli/CommandSupport.h"
#include "cli/LogReplay.h"
#include "cli/Subcommands.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "device/HidTransport.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"

namespace {

constexpr int kDefaultScans = 10;
constexpr int kMaxScans = 100000;
// A frame that sends no complete scan for this long is not going to: the check gives up.
constexpr int kScanTimeoutMs = 5000;

// The worst class each channel had in any scan, per board.
class CFindings {
  public:
    struct Board {
        int side = 0;
        int index = 0;
        size_t channels = 0;
        std::map<size_t, SignalClass> worst;  // only weak and marginal channels

        std::vector<size_t> Of(SignalClass c) const {
            std::vector<size_t> out;
            for (const auto& entry : worst)
                if (entry.second == c) out.push_back(entry.first);
            return out;
        }
    };

    void Add(const CSignalFrame& frame, int32_t maxSignal) {
        ++m_scans;
        for (const auto* side : {&frame.m_arrXBoards, &frame.m_arrYBoards}) {
            for (const std::unique_ptr<CPCB>& pcb : *side) {
                Board& board = m_boards[{pcb->m_nSide, pcb->m_nIndex}];
                board.side = pcb->m_nSide;
                board.index = pcb->m_nIndex;
                board.channels = std::max(board.channels, pcb->m_arrBars.size());
                for (size_t i = 0; i < pcb->m_arrBars.size(); ++i) {
                    const SignalClass c = ClassifyLevel(pcb->m_arrBars[i].m_nLevel, maxSignal);
                    if (c == SignalClass::Strong) continue;
                    const size_t channel = i + 1;  // numbered from 1, as the chart labels them
                    auto found = board.worst.find(channel);
                    // Weak comes first in the order of classes: the worse one stays.
                    if (found == board.worst.end() || c < found->second) board.worst[channel] = c;
                }
            }
        }
    }
    int Scans() const { return m_scans; }
    size_t Count(SignalClass c) const {
        size_t n = 0;
        for (const auto& entry : m_boards) n += entry.second.Of(c).size();
        return n;
    }
    // X boards, then Y boards, each by index.
    const std::map<std::pair<int, int>, Board>& Boards() const { return m_boards; }

  private:
    int m_scans = 0;
    std::map<std::pair<int, int>, Board> m_boards;
};

std::string BoardName(const CFindings::Board& b) {
    return (b.side == 0   ? "X"
            : b.side == 1 ? "Y"
                          : "side " + std::to_string(b.side) + " ") +
           std::to_string(b.index);
}

std::string List(const std::vector<size_t>& channels, const char* separator, const char* none) {
    if (channels.empty()) return none;
    std::string out;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i) out += separator;
        out += std::to_string(channels[i]);
    }
    return out;
}

std::string Table(const CFindings& findings, const DeviceFacts& f, bool pass, bool strict) {
    std::string out;
    out += "frame: model " + std::to_string(f.nModelCode) + ", serial " + std::to_string(f.nSerialNumber) +
           ", hardware " + std::to_string(f.nHardwareVersion) + ", firmware " +
           std::to_string(f.nFirmwareVersion) + ", maximum signal " + std::to_string(f.nMaxSignal) + "\n";
    out += std::to_string(findings.Scans()) +
           " complete scans; weak: below 25 % of the maximum, marginal: 25 % up to 30 %\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-6s %8s  %-24s %s\n", "board", "channels", "weak", "marginal");
    out += line;
    for (const auto& entry : findings.Boards()) {
        const CFindings::Board& b = entry.second;
        std::snprintf(line, sizeof line, "%-6s %8zu  %-24s %s\n", BoardName(b).c_str(), b.channels,
                      List(b.Of(SignalClass::Weak), ",", "-").c_str(),
                      List(b.Of(SignalClass::Marginal), ",", "-").c_str());
        out += line;
    }
    out += std::string(pass ? "PASS" : "FAIL") + ": " + std::to_string(findings.Count(SignalClass::Weak)) +
           " weak, " + std::to_string(findings.Count(SignalClass::Marginal)) + " marginal channels" +
           (strict ? " (--strict: marginal channels fail)" : "") + "\n";
    return out;
}

std::string Json(const CFindings& findings, const DeviceFacts& f, bool pass, bool strict,
                 const char* source) {
    std::string out = "{\n";
    out += std::string("  \"result\": \"") + (pass ? "pass" : "fail") + "\",\n";
    out += std::string("  \"strict\": ") + (strict ? "true" : "false") + ",\n";
    out += std::string("  \"source\": \"") + source + "\",\n";
    out += "  \"scans\": " + std::to_string(findings.Scans()) + ",\n";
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
        out += "    {\"board\": \"" + BoardName(b) + "\", \"side\": " + std::to_string(b.side) +
               ", \"index\": " + std::to_string(b.index) + ", \"channels\": " + std::to_string(b.channels) +
               ", \"weak\": [" + List(b.Of(SignalClass::Weak), ", ", "") + "], \"marginal\": [" +
               List(b.Of(SignalClass::Marginal), ", ", "") + "]}";
    }
    out += first ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

}  // namespace

int RunCheck(QStringList args, char* program) {
    SimulateOption simulate;
    QString error;
    if (!ParseSimulateOption(args, simulate, error)) return Refuse("check", error, kExitUsage);

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption log(QStringLiteral("log"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption scans(QStringLiteral("scans"), QString(), QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption strict(QStringLiteral("strict"), QString());
    parser.addOptions({help, log, scans, json, strict});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("check", parser.errorText(), kExitUsage);
    if (parser.isSet(help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse("check",
                      QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]),
                      kExitUsage);
    if (parser.isSet(log) && simulate.requested)
        return Refuse("check", QStringLiteral("--log and --simulate cannot be used together"), kExitUsage);
    int wanted = kDefaultScans;
    if (parser.isSet(scans) && !WholeNumber(parser.value(scans), 1, kMaxScans, wanted))
        return Refuse("check",
                      QStringLiteral("--scans '%1' is not a whole number from 1 to %2")
                          .arg(parser.value(scans))
                          .arg(kMaxScans),
                      kExitBadScans);

    CFindings findings;
    DeviceFacts facts;
    const char* source = parser.isSet(log) ? "log" : "frame";
    if (parser.isSet(log)) {
        // The log's reports through the report handling the window uses, with the recorded facts.
        std::vector<LoggedReport> reports;
        std::optional<DeviceFacts> logged;
        int status = kExitOk;
        if (!LoadReportLogFile(parser.value(log), reports, logged, error, status))
            return Refuse("check", error, status);
        DeviceInfo = logged.value_or(DeviceFacts{});
        CReportStream stream;
        for (const LoggedReport& report : reports) {
            if (findings.Scans() >= wanted) break;
            if (stream.Apply(report.path, report.bytes.data(), report.bytes.size()) && stream.m_pSignalFrame)
                findings.Add(*stream.m_pSignalFrame, DeviceInfo.nMaxSignal);
        }
        facts = DeviceInfo;
        if (findings.Scans() < wanted)
            return Refuse("check",
                          QStringLiteral("%1 holds %2 complete scans, %3 asked for")
                              .arg(parser.value(log))
                              .arg(findings.Scans())
                              .arg(wanted),
                          kExitNoScan);
    } else {
        int status = kExitOk;
        std::unique_ptr<IHidTransport> transport = CreateTransport(simulate, error, status);
        if (!transport) return Refuse("check", error, status);
        std::unique_ptr<QCoreApplication> app(StartHeadlessApplication<QCoreApplication>(program));
        CCommandLineHost host;
        CDeviceLink link(*transport, host);
        CFrameSequences sequences(link);
        bool frameAnswered = false;
        link.SetFeatureTrace([&frameAnswered](bool, const uint8_t*, size_t, bool) { frameAnswered = true; });
        const int result = sequences.Start();
        if (result == kModeDone) {
            // Each complete scan as the chart would draw it; no complete scan for a while ends the wait.
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::quit(); });
            host.onRedraw = [&] {
                if (findings.Scans() >= wanted || !link.SignalFrame()) return;
                findings.Add(*link.SignalFrame(), DeviceInfo.nMaxSignal);
                if (findings.Scans() >= wanted)
                    QCoreApplication::quit();
                else
                    timeout.start(kScanTimeoutMs);
            };
            timeout.start(kScanTimeoutMs);
            QCoreApplication::exec();
        }
        facts = DeviceInfo;
        sequences.Close();
        WriteSimulatorTraceIfAsked(*transport);
        if (result != kModeDone)
            return RefuseFrameNotUp("check", result, link.AccessDeniedPath(), frameAnswered);
        if (findings.Scans() < wanted)
            return Refuse("check",
                          QStringLiteral("%1 of %2 complete scans before the frame sent none for %3 s")
                              .arg(findings.Scans())
                              .arg(wanted)
                              .arg(kScanTimeoutMs / 1000),
                          kExitNoScan);
    }

    const bool isStrict = parser.isSet(strict);
    const size_t weak = findings.Count(SignalClass::Weak);
    const size_t marginal = findings.Count(SignalClass::Marginal);
    const bool pass = weak == 0 && (!isStrict || marginal == 0);
    const std::string out = parser.isSet(json) ? Json(findings, facts, pass, isStrict, source)
                                               : Table(findings, facts, pass, isStrict);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (pass) return kExitOk;
    return Refuse("check",
                  weak ? QStringLiteral("%1 weak channels").arg(weak)
                       : QStringLiteral("%1 marginal channels (--strict)").arg(marginal),
                  kExitCheckFailed);
}
