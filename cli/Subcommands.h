#pragma once

#include <QStringList>

// The subcommands, each a description run by RunCommand (cli/Command.h): probe, replay, record and check
// (cli/Probe.cpp, cli/Replay.cpp, cli/Record.cpp, cli/Check.cpp; the store's in cli/StoreCommands.h).
// args[0] is the program; the subcommand word is already taken out.
int RunProbe(QStringList args, char* program);
int RunReplay(QStringList args, char* program);
int RunRecord(QStringList args, char* program);
int RunCheck(QStringList args, char* program);
