#pragma once

#include <QStringList>

// The subcommands, each a description run by RunCommand (cli/Command.h): probe, replay, record and check
// (cli/Probe.cpp, cli/Replay.cpp, cli/Record.cpp, cli/Check.cpp; the store's in cli/StoreCommands.h).
// args[0] is the program; the subcommand word is already taken out.
int RunProbe(QStringList args, char* program);
int RunReplay(QStringList args, char* program);
int RunRecord(QStringList args, char* program);
int RunCheck(QStringList args, char* program);

// Exit statuses of record and check, beside those of cli/Cli.h (docs/cli.md has the table).
enum RecordCheckExit : int {
    kExitCheckFailed = 3,   // check: a weak channel (or, with --strict, a marginal one)
    kExitFileExists = 14,   // record: FILE exists and --force was not given
    kExitNoScan = 15,       // check: fewer judged scans than asked for within the timeout (or in the log)
    kExitBadSeconds = 16,   // record: --seconds is not a whole number from 1 to 604800
    kExitBadScans = 17,     // check: --scans is not a whole number from 1 to 100000
    kExitCannotJudge = 18,  // check: maximum signal 0, a board of 0 channels, or a scan of no boards
    kExitCheckInterrupted = 19,  // check: SIGINT or SIGTERM before enough scans were judged
    kExitCheckUnplugged = 20,    // check: the frame was unplugged before enough scans were judged
};
