#include "cli/Cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/Usage.h"
#include "device/HidTransport.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/FrameSource.h"
#include "source/LogReplay.h"
#include "source/NamedCheck.h"
#include "source/WindowFindings.h"

namespace {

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
    TakeFindingsOption(rest);
    if (replay.requested && simulate.requested)
        return Refuse(nullptr, QStringLiteral("--replay and --simulate cannot be used together"), kExitUsage);
    if (rest.size() > 1) {
        const QString& a = rest[1];
        return Refuse(
            nullptr,
            a.startsWith(QLatin1Char('-'))
                ? QStringLiteral("unknown option '%1' (see --help)").arg(a)
                : QStringLiteral("unknown command '%1' (expected %2; see --help)").arg(a, CommandWords()),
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
    for (const CommandDescription& command : CommandTable()) {
        if (!command.name || word != QLatin1String(command.name)) continue;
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
