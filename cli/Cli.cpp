#include "cli/Cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/LogReplay.h"
#include "cli/StoreCommands.h"
#include "cli/Subcommands.h"
#include "device/DeviceHost.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "device/HidapiTransport.h"
#include "device/ReportLog.h"
#include "draw/PictureExport.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalModel.h"
#include "packaging/BuildInfo.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"

namespace {

// The about text: the project's version, followed by the letter the tool has always shown after it.
const std::string kVersion = std::string("vireskan ") + buildinfo::kVersion + "i";
constexpr int kDefaultWindowWidth = 1440;
constexpr int kDefaultWindowHeight = 720;

const char* const kUsage =
    "Usage: vireskan [--simulate [FILE] | --replay FILE [--once]]\n"
    "       vireskan probe [--simulate [FILE]] [--mode N]\n"
    "       vireskan replay FILE [--window WxH] [--max-signal M] [--model-json OUT] [--snapshot OUT]\n"
    "       vireskan record FILE [--seconds N] [--force] [--simulate [FILE]]\n"
    "       vireskan check [--simulate [FILE] | --log FILE] [--scans N] [--json] [--strict]\n"
    "                      [--store URL | --no-store] [--station NAME]\n"
    "       vireskan --help | --version\n"
    "\n"
    "Maintenance tool for Korvelle J4 touch frames. Without a command it opens the window.\n"
    "  --simulate [FILE]   use the simulated frame: the built-in one, or the one configured in the\n"
    "                      JSON FILE; without it the tool looks for a real frame\n"
    "  --replay FILE       the window plays a report log at its recorded pace, in a loop (--once: once)\n"
    "\n"
    "probe: find the frame and set its mode as the window's start does (6, then 1 if 6 failed),\n"
    "then put it back into mode 4 as the window's close does; prints the frame's facts and every\n"
    "feature report exchanged as one JSON object.\n"
    "  --mode N            set only this mode (1 to 255)\n"
    "\n"
    "replay: apply a report log to the signal model as the window would and write the model as JSON.\n"
    "  --window WxH        stored window size (default 1440x720; each side 1 to 16384, W x H at most\n"
    "                      16777216 pixels)\n"
    "  --max-signal M      maximum signal level (default 4096; 0 to 65535)\n"
    "  --model-json OUT    write the model JSON to OUT instead of standard output\n"
    "  --snapshot OUT      also write the window picture to OUT (.png, .jpg, .jpeg or .bmp)\n"
    "\n"
    "record: bring the frame into its signal mode as the window does and write every report it sends\n"
    "to the report log FILE (- for standard output) until N seconds have passed (--seconds), Ctrl+C or\n"
    "SIGTERM, the frame is unplugged or FILE cannot be written further; then mode 4. An existing FILE is\n"
    "refused unless --force.\n"
    "\n"
    "check: collect N judged scans (default 10: scans whose every board sent exactly the levels it\n"
    "announced; others are set aside and counted) and list per board the weak (below 25 %) and\n"
    "marginal (25 % up to 30 % of the maximum signal) channels; --json for a JSON document.\n"
    "Passes unless a channel is weak (or, with --strict, marginal); Ctrl+C or SIGTERM ends it\n"
    "without a verdict, then mode 4. A verdict is kept in the results store (--store URL,\n"
    "VIRESKAN_STORE, or the default file) as station NAME (default: the host name) unless --no-store;\n"
    "a store that cannot be written keeps it in the local spool (see store --push).\n"
    "\n"
    "Outputs: a regular file is replaced whole or not at all, keeping its owner and mode; a FIFO or a\n"
    "device is written into; a file that appears under the name while the command runs is not replaced\n"
    "(record --force excepted): the output is then kept as NAME.1 (or .2, ...) and told. - is standard\n"
    "output.\n"
    "\n"
    "Exit status: 0 done; 1 no frame found or mode not set; 2 unsupported frame; 3 check failed (or the\n"
    "window has no display); 4 malformed report log; 5 missing or unreadable file; 6 malformed simulator\n"
    "file; 7 bad command line; 8 bad --window; 9 bad --mode; 10 bad --max-signal; 11 bad --snapshot\n"
    "name; 12 an output could not be written; 13 a frame is plugged in but may not be opened (udev rule\n"
    "missing); 14 FILE exists (record without --force); 15 too few judged scans (check); 16 bad\n"
    "--seconds; 17 bad --scans; 18 the frame cannot be judged (maximum signal 0, a board of 0\n"
    "channels); 19 check interrupted; 20 frame unplugged during the check; 21 the window closed by\n"
    "SIGINT, SIGTERM or SIGHUP (after mode 4); 24 an output's name was taken meanwhile (kept under\n"
    "another name); 25 record stopped because FILE could not be written further (what was written is\n"
    "kept).\n";

// ---- JSON text -------------------------------------------------------------------------------------
// Written by hand so that keys keep the documented order.

std::string Rect(const VRect& r) {
    // Appended piece by piece: GCC's -Wrestrict misreads "[" + std::string when optimising (a false
    // positive).
    std::string out = "[";
    out += std::to_string(r.left);
    out += ", ";
    out += std::to_string(r.top);
    out += ", ";
    out += std::to_string(r.right);
    out += ", ";
    out += std::to_string(r.bottom);
    out += "]";
    return out;
}

struct TraceEntry {
    bool isSet = false;
    std::string bytes;
    bool ok = false;
};

std::string ProbeJson(int result, int mode, const char* path, const DeviceFacts& f,
                      const std::vector<TraceEntry>& trace) {
    std::string out = "{\n";
    out += "  \"result\": " + std::to_string(result) + ",\n";
    out += "  \"mode\": " + std::to_string(mode) + ",\n";
    out += "  \"path\": " + (path ? "\"" + std::string(path) + "\"" : std::string("null")) + ",\n";
    out += "  \"deviceInfo\": {";
    bool first = true;
    for (const FactField& field : kFactFields) {
        out += first ? "\n" : ",\n";
        out += "    \"" + std::string(field.name) + "\": " + std::to_string(f.*field.member);
        first = false;
    }
    out += "\n  },\n";
    out += "  \"trace\": [";
    first = true;
    for (const TraceEntry& t : trace) {
        out += first ? "\n" : ",\n";
        out += std::string("    {\"op\": \"") + (t.isSet ? "set" : "get") + "\", \"bytes\": \"" + t.bytes +
               "\", \"ok\": " + (t.ok ? "true" : "false") + "}";
        first = false;
    }
    out += trace.empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

std::string ModelJson(const CSignalFrame* frame, int redraws) {
    if (!frame) return "{\"frame\": null, \"redraws\": " + std::to_string(redraws) + "}\n";
    std::string out = "{\n";
    out += "  \"area\": " + Rect(frame->m_rcArea) + ",\n";
    out += "  \"xBoards\": " + std::to_string(frame->m_nXBoards) + ",\n";
    out += "  \"yBoards\": " + std::to_string(frame->m_nYBoards) + ",\n";
    out += std::string("  \"complete\": ") + (frame->IsComplete() ? "true" : "false") + ",\n";
    out += "  \"redraws\": " + std::to_string(redraws) + ",\n";
    out += "  \"boards\": [";
    bool firstBoard = true;
    for (const auto* side : {&frame->m_arrXBoards, &frame->m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& board : *side) {
            out += firstBoard ? "\n" : ",\n";
            firstBoard = false;
            out += "    {\"side\": " + std::to_string(board->m_nSide) +
                   ", \"index\": " + std::to_string(board->m_nIndex) +
                   ", \"barCount\": " + std::to_string(board->m_nBarCount) +
                   ", \"rect\": " + Rect(board->m_rect) + ", \"bars\": [";
            bool firstBar = true;
            for (const CAD& bar : board->m_arrBars) {
                out += firstBar ? "\n" : ",\n";
                firstBar = false;
                out += "      {\"level\": " + std::to_string(bar.m_nLevel) +
                       ", \"slot\": " + Rect(bar.m_rcSlot) + ", \"bar\": " + Rect(bar.m_rcBar) + "}";
            }
            out += board->m_arrBars.empty() ? "]}" : "\n    ]}";
        }
    }
    out += firstBoard ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

// ---- probe -------------------------------------------------------------------------------------------

int RunProbe(QStringList args, char* program) {
    SimulateOption simulate;
    QString error;
    if (!ParseSimulateOption(args, simulate, error)) return Refuse("probe", error, kExitUsage);

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption mode(QStringLiteral("mode"), QString(), QStringLiteral("N"));
    parser.addOption(help);
    parser.addOption(mode);
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("probe", parser.errorText(), kExitUsage);
    if (parser.isSet(help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse("probe",
                      QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]),
                      kExitUsage);
    int onlyMode = 0;
    if (parser.isSet(mode) && !WholeNumber(parser.value(mode), 1, 255, onlyMode))
        return Refuse("probe",
                      QStringLiteral("--mode '%1' is not a mode (a whole number from 1 to 255)")
                          .arg(parser.value(mode)),
                      kExitBadMode);

    int status = kExitOk;
    std::unique_ptr<IHidTransport> transport = CreateTransport(simulate, error, status);
    if (!transport) return Refuse("probe", error, status);

    std::unique_ptr<QCoreApplication> app(StartHeadlessApplication<QCoreApplication>(program));
    int result = 0, setMode = 0;
    const char* path = nullptr;
    std::string deniedPath;
    DeviceFacts facts;
    std::vector<TraceEntry> trace;
    {
        // The window's own device path and sequences, without the window.
        CCommandLineHost host;
        CDeviceLink link(*transport, host);
        CFrameSequences sequences(link);
        link.SetFeatureTrace([&trace](bool isSet, const uint8_t* data, size_t length, bool ok) {
            trace.push_back({isSet, FormatHexBytes(data, length), ok});
        });
        result = onlyMode != 0 ? link.SetDeviceMode(onlyMode) : sequences.Start();
        setMode = link.Mode();
        path = link.PathName();
        deniedPath = link.AccessDeniedPath();
        facts = DeviceInfo;
        // Leave the frame in its ordinary mode, as closing the window does.
        sequences.Close();
    }
    const std::string json = ProbeJson(result, setMode, path, facts, trace);
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);

    if (result == 1) return kExitOk;
    return RefuseFrameNotUp("probe", result, deniedPath, !trace.empty(), onlyMode);
}

// ---- replay ------------------------------------------------------------------------------------------

int RunReplay(const QStringList& args, char* program) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption window(QStringLiteral("window"), QString(), QStringLiteral("WxH"));
    const QCommandLineOption maxSignal(QStringLiteral("max-signal"), QString(), QStringLiteral("M"));
    const QCommandLineOption modelJson(QStringLiteral("model-json"), QString(), QStringLiteral("OUT"));
    const QCommandLineOption snapshot(QStringLiteral("snapshot"), QString(), QStringLiteral("OUT"));
    parser.addOptions({help, window, maxSignal, modelJson, snapshot});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("replay", parser.errorText(), kExitUsage);
    if (parser.isSet(help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return Refuse("replay", QStringLiteral("no report log given"), kExitUsage);
    if (positional.size() > 1)
        return Refuse("replay", QStringLiteral("unexpected argument '%1'").arg(positional[1]), kExitUsage);
    const QString logPath = positional[0];

    int width = kDefaultWindowWidth, height = kDefaultWindowHeight;
    if (parser.isSet(window)) {
        const QStringList parts = parser.value(window).split(QLatin1Char('x'));
        if (parts.size() != 2 || !WholeNumber(parts[0], 1, kMaxWindowSide, width) ||
            !WholeNumber(parts[1], 1, kMaxWindowSide, height))
            return Refuse("replay",
                          QStringLiteral("--window '%1' is not WxH with both from 1 to 16384")
                              .arg(parser.value(window)),
                          kExitBadWindow);
        // One picture of the window must stay within its memory bound.
        if (!WindowSizeAllowed(width, height))
            return Refuse("replay",
                          QStringLiteral("--window '%1' is more than %2 pixels (W x H)")
                              .arg(parser.value(window))
                              .arg(kMaxWindowPixels),
                          kExitBadWindow);
    }
    int maxLevel = DeviceFacts{}.nMaxSignal;
    if (parser.isSet(maxSignal) && !WholeNumber(parser.value(maxSignal), 0, 65535, maxLevel))
        return Refuse("replay",
                      QStringLiteral("--max-signal '%1' is not a whole number from 0 to 65535")
                          .arg(parser.value(maxSignal)),
                      kExitBadMaxSignal);
    const QString snapshotPath = parser.value(snapshot);
    // "-" is standard output: the model JSON there, or the picture as PNG when the JSON goes to a file.
    const QString kStdout = QStringLiteral("-");
    const bool jsonToStdout = !parser.isSet(modelJson) || parser.value(modelJson) == kStdout;
    const bool snapshotToStdout = parser.isSet(snapshot) && snapshotPath == kStdout;
    if (snapshotToStdout && jsonToStdout)
        return Refuse(
            "replay",
            QStringLiteral("--snapshot - needs --model-json OUT: both cannot go to standard output"),
            kExitUsage);
    if (parser.isSet(snapshot) && !snapshotToStdout) {
        const QString suffix = QFileInfo(snapshotPath).suffix().toLower();
        if (suffix != QLatin1String("png") && suffix != QLatin1String("jpg") &&
            suffix != QLatin1String("jpeg") && suffix != QLatin1String("bmp"))
            return Refuse(
                "replay",
                QStringLiteral("--snapshot '%1' must end in .png, .jpg, .jpeg or .bmp").arg(snapshotPath),
                kExitBadOutputName);
    }
    for (const QCommandLineOption* out : {&modelJson, &snapshot}) {
        if (parser.isSet(*out) && parser.value(*out).isEmpty())
            return Refuse("replay", QStringLiteral("--%1 needs a file name").arg(out->names()[0]),
                          kExitUsage);
    }

    QString error;
    std::vector<LoggedReport> reports;
    std::optional<DeviceFacts> facts;
    int loadStatus = kExitOk;
    if (!LoadReportLogFile(logPath, reports, facts, error, loadStatus))
        return Refuse("replay", error, loadStatus);

    // The facts the window would hold: the recorded frame's, its stored size and the frame's maximum
    // signal level (the recorded one unless --max-signal says otherwise).
    DeviceFacts shown = facts.value_or(DeviceInfo);
    if (facts && !parser.isSet(maxSignal)) maxLevel = facts->nMaxSignal;
    shown.nWindowWidth = width;
    shown.nWindowHeight = height;
    shown.nMaxSignal = maxLevel;
    PublishDeviceFacts(shown);
    CReportStream stream;
    int redraws = 0;
    for (const LoggedReport& report : reports) {
        if (stream.Apply(report.path, report.bytes.data(), report.bytes.size())) ++redraws;
    }
    const std::string json = ModelJson(stream.m_pSignalFrame.get(), redraws);

    if (parser.isSet(snapshot)) {
        std::unique_ptr<QGuiApplication> app(StartHeadlessApplication<QGuiApplication>(program));
        const QImage picture =
            ComposeSnapshot(stream.m_pSignalFrame.get(), width, height, UsesChineseTexts(QLocale::system()));
        // Encoded whole before the output is opened: a picture that cannot be encoded touches no file.
        const QByteArray format =
            snapshotToStdout ? QByteArray("png") : QFileInfo(snapshotPath).suffix().toLower().toLatin1();
        QByteArray encoded;
        if (!EncodePicture(PictureForFile(picture), format, encoded, error))
            return Refuse("replay",
                          snapshotPath + QStringLiteral(": the picture could not be encoded (") + error + ")",
                          kExitWriteFailed);
        const int status = WriteOutput("replay", snapshotPath, encoded, COutputFile::Rule::ReplaceExisting);
        if (status != kExitOk) return status;
    }
    return WriteOutput("replay", jsonToStdout ? kStdout : parser.value(modelJson),
                       QByteArray::fromStdString(json), COutputFile::Rule::ReplaceExisting);
}

}  // namespace

int RefuseFrameNotUp(const char* command, int result, const std::string& deniedPath, bool frameAnswered,
                     int onlyMode) {
    if (result == 2)
        return Refuse(command, QStringLiteral("the frame is not supported (hardware version 1 to 49)"),
                      kExitUnsupported);
    if (!deniedPath.empty()) {
        const QString message =
            NoAccessMessage(UsesChineseTexts(QLocale::system()), QString::fromStdString(deniedPath));
        return Refuse(command, message.simplified(), kExitNoAccess);
    }
    return Refuse(command,
                  !frameAnswered ? QStringLiteral("no touch frame found")
                  : onlyMode ? QStringLiteral("the frame was found but did not take mode %1").arg(onlyMode)
                             : QStringLiteral("the frame was found but took neither mode 6 nor mode 1"),
                  kExitNoFrame);
}

QString NoAccessMessage(bool chinese, const QString& node) {
    return TextsFor(chinese).noAccess.arg(node, QString::fromLatin1(buildinfo::kUdevRulePath));
}

bool ParseSimulateOption(QStringList& args, SimulateOption& option, QString& error) {
    FileOption taken;
    if (!TakeFileOption(args, QStringLiteral("--simulate"), OptionFile::Optional,
                        QStringLiteral("--simulate= needs a file name"), taken, error))
        return false;
    option.requested = taken.requested;
    option.file = taken.file;
    return true;
}

std::unique_ptr<IHidTransport> CreateTransport(const SimulateOption& option, QString& error, int& status) {
    if (!option.requested) return std::make_unique<CHidapiTransport>();
    std::vector<SimFrameConfig> frames{SimFrameConfig{}};
    if (!option.file.isEmpty()) {
        if (!InputFileReadable(option.file, error)) {
            status = kExitMissingFile;
            return nullptr;
        }
        std::string loadError;
        auto loaded = LoadSimConfig(NameToBytes(option.file).toStdString(), loadError);
        if (!loaded) {
            error = QString::fromStdString(loadError);
            status = kExitBadSimulatorFile;
            return nullptr;
        }
        frames = std::move(*loaded);
    }
    return std::make_unique<CSimulatedTransport>(std::move(frames));
}

const char* ToolVersionText() { return kVersion.c_str(); }

const char* UsageText() {
    // The store's commands have their lines beside their code; every help prints the whole text.
    static const std::string text = std::string(kUsage) + StoreCommandsHelp();
    return text.c_str();
}

int RunCommandLine(int argc, char** argv, bool& handled) {
    handled = true;
    QStringList args = ArgumentsFromBytes(argc, argv);
    if (args.isEmpty()) args << QStringLiteral("vireskan");
    char* program = argc > 0 ? argv[0] : const_cast<char*>("vireskan");

    const QString command = args.size() > 1 ? args[1] : QString();
    if (command == QLatin1String("probe") || command == QLatin1String("replay")) {
        QStringList sub = args;
        sub.removeAt(1);  // the subcommand's own arguments, after the program
        return command == QLatin1String("probe") ? RunProbe(sub, program) : RunReplay(sub, program);
    }

    if (command == QLatin1String("record") || command == QLatin1String("check")) {
        QStringList sub = args;
        sub.removeAt(1);
        return command == QLatin1String("record") ? RunRecord(sub, program) : RunCheck(sub, program);
    }

    if (command == QLatin1String("store") || command == QLatin1String("history") ||
        command == QLatin1String("compare")) {
        QStringList sub = args;
        sub.removeAt(1);
        return command == QLatin1String("store")     ? RunStoreCommand(sub, program)
               : command == QLatin1String("history") ? RunHistory(sub, program)
                                                     : RunCompare(sub, program);
    }

    // A plain start: only the window's own option, or help and version.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            std::fputs(UsageText(), stdout);
            return kExitOk;
        }
        if (args[i] == QLatin1String("--version") || args[i] == QLatin1String("-v")) {
            std::printf("%s\n", kVersion.c_str());
            return kExitOk;
        }
    }
    SimulateOption simulate;
    QString error;
    QStringList rest = args;
    if (!ParseSimulateOption(rest, simulate, error)) return Refuse(nullptr, error, kExitUsage);
    WindowReplayOption replay;
    if (!ParseWindowReplayOption(rest, replay, error)) return Refuse(nullptr, error, kExitUsage);
    // --baseline's check is loaded by the window, once an application object exists.
    BaselineOption baseline;
    if (!ParseBaselineOption(rest, baseline, error)) return Refuse(nullptr, error, kExitUsage);
    if (replay.requested && simulate.requested)
        return Refuse(nullptr, QStringLiteral("--replay and --simulate cannot be used together"), kExitUsage);
    if (rest.size() > 1) {
        const QString& a = rest[1];
        return Refuse(
            nullptr,
            a.startsWith(QLatin1Char('-'))
                ? QStringLiteral("unknown option '%1' (see --help)").arg(a)
                : QStringLiteral("unknown command '%1' (expected probe, replay, record or check; see --help)")
                      .arg(a),
            kExitUsage);
    }
    // A simulator file is checked before any window opens, so a mistake is told here with its status.
    if (simulate.requested && !simulate.file.isEmpty()) {
        if (!InputFileReadable(simulate.file, error)) return Refuse(nullptr, error, kExitMissingFile);
        std::string loadError;
        if (!LoadSimConfig(NameToBytes(simulate.file).toStdString(), loadError))
            return Refuse(nullptr, QString::fromStdString(loadError), kExitBadSimulatorFile);
    }
    // So is the log the window is to play.
    if (replay.requested) {
        int status = kExitOk;
        if (!CreateLogTransport(replay, error, status)) return Refuse(nullptr, error, status);
    }
    handled = false;
    return kExitOk;
}
