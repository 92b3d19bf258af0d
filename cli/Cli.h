#pragma once

// The command-line forms of the tool (the command table, cli/Usage.h, lists them): probe, replay, record,
// check, the store's commands, --help and --version.
// Call it first thing in main, before any application object exists. It runs a subcommand (or prints
// help or the version, or refuses a bad command line) and sets handled; a plain start, with or without
// the window's own options (--simulate [FILE], --replay FILE, --baseline), leaves handled false and the
// caller opens the window.
int RunCommandLine(int argc, char** argv, bool& handled);
