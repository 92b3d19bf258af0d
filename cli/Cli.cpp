#include "cli/Cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/StoreCommands.h"
#include "cli/Subcommands.h"
#include "device/HidTransport.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/FrameSource.h"
#include "source/LogReplay.h"
#include "source/NamedCheck.h"

namespace {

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
    "\n";

}  // namespace

const char* UsageText() {
    // The store's commands have their lines beside their code; every help prints the whole text. The exit
    // statuses come from their table: the commands' after their description, the store's after theirs.
    static const std::string text =
        std::string(kUsage) + ExitStatusParagraph("Exit status:", ExitStatusList::Commands) +
        StoreCommandsHelp() + "\n" + ExitStatusParagraph("More exit statuses:", ExitStatusList::Store);
    return text.c_str();
}

namespace {

// The commands, by their word: each runs with its own arguments after the program.
struct CommandEntry {
    const char* word;
    int (*run)(QStringList args, char* program);
};
const CommandEntry kCommands[] = {
    {"probe", RunProbe},        {"replay", RunReplay},   {"record", RunRecord},   {"check", RunCheck},
    {"store", RunStoreCommand}, {"history", RunHistory}, {"compare", RunCompare},
};

// A plain start: only the window's own options, checked here so that a mistake is told with its status
// before any window opens. Kept false: the caller opens the window.
int CheckWindowStart(const QStringList& args, bool& handled) {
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
        int status = kExitOk;
        if (!CreateTransport(simulate, error, status)) return Refuse(nullptr, error, status);
    }
    // So is the log the window is to play.
    if (replay.requested) {
        int status = kExitOk;
        if (!CreateLogTransport(replay, error, status)) return Refuse(nullptr, error, status);
    }
    handled = false;
    return kExitOk;
}

}  // namespace

int RunCommandLine(int argc, char** argv, bool& handled) {
    handled = true;
    QStringList args = ArgumentsFromBytes(argc, argv);
    if (args.isEmpty()) args << QStringLiteral("vireskan");
    char* program = argc > 0 ? argv[0] : const_cast<char*>("vireskan");

    const QString word = args.size() > 1 ? args[1] : QString();
    for (const CommandEntry& command : kCommands) {
        if (word != QLatin1String(command.word)) continue;
        args.removeAt(1);  // the command's own arguments, after the program
        return command.run(args, program);
    }
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            std::fputs(UsageText(), stdout);
            return kExitOk;
        }
        if (args[i] == QLatin1String("--version") || args[i] == QLatin1String("-v")) {
            std::printf("%s\n", ToolVersionText());
            return kExitOk;
        }
    }
    return CheckWindowStart(args, handled);
}
