#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "source/ExitStatus.h"

// The command table: each command once, with all that is told of it. The dispatch, --help and the
// refusal of an unknown command are made from it; docs/cli.md (its usage block, its sections and its exit
// status rows) and the man page made from it are tested against it. A new command is a row here. In a
// file of its own, below every command, so that a command's --help does not call back into the dispatch.
struct CommandDescription {
    // The word after the program; null for the plain start, which opens the window.
    const char* name;
    // What follows "vireskan " on its usage lines: the first, then those that continue it (aligned under
    // the first option).
    std::vector<const char*> usage;
    // Its paragraph of --help, each line ended with a newline.
    const char* help;
    // The part of --help it is told in: the commands' or the store's (each with its own exit statuses).
    ExitStatusList part;
    // Every status it can end with.
    std::vector<CliExit> statuses;
    // Runs it with its own arguments (args[0] is the program, the word taken out); null for the plain start.
    int (*run)(QStringList args, char* program);
};

// The table's rows, the plain start first, then the commands in the order --help tells them.
const std::vector<CommandDescription>& CommandTable();

// The one usage text: every command, option and exit status (the statuses from source/ExitStatus.h).
const char* UsageText();

// The command words as the refusal of an unknown one lists them: "probe, replay, … or compare".
QString CommandWords();
