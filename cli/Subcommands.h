#pragma once

#include <QStringList>

// The subcommands that run a frame for a while: record and check (cli/Record.cpp, cli/Check.cpp).
// args[0] is the program; the subcommand word is already taken out.
int RunRecord(QStringList args, char* program);
int RunCheck(QStringList args, char* program);
