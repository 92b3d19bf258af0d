#pragma once

#include <QStringList>

// The subcommands that run a frame for a while: record and check (cli/Record.cpp, cli/Check.cpp).
// args[0] is the program; the subcommand word is already taken out.
int RunRecord(QStringList args, char* program);
int RunCheck(QStringList args, char* program);

// Exit statuses of record and check, beside those of cli/Cli.h (docs/cli.md has the table).
enum RecordCheckExit : int {
    kExitCheckFailed = 3,  // check: a weak channel (or, with --strict, a marginal one)
    kExitFileExists = 14,  // record: FILE exists and --force was not given
    kExitNoScan = 15,      // check: fewer complete scans than asked for within the timeout (or in the log)
    kExitBadSeconds = 16,  // record: --seconds is not a whole number from 1 to 604800
    kExitBadScans = 17,    // check: --scans is not a whole number from 1 to 100000
};
