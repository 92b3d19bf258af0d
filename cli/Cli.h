#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class IHidTransport;

// The command-line forms of the tool (UsageText lists them): probe, replay, record, check, --help and
// --version.
// Call it first thing in main, before any application object exists. It runs a subcommand (or prints
// help or the version, or refuses a bad command line) and sets handled; a plain start, with or without
// the window's own --simulate [FILE], leaves handled false and the caller opens the window.
int RunCommandLine(int argc, char** argv, bool& handled);
// "vireskan <version>", as --version prints it.
const char* ToolVersionText();

// Exit statuses of the command line (docs/cli.md has the table).
enum CliExit : int {
    kExitOk = 0,
    kExitNoFrame = 1,           // probe: no frame found, or the mode was not set
    kExitUnsupported = 2,       // probe: the frame is not supported
    kExitBadLog = 4,            // replay: the report log is malformed
    kExitMissingFile = 5,       // an input file is missing or cannot be read
    kExitBadSimulatorFile = 6,  // the simulated frame's configuration is malformed
    kExitUsage = 7,             // unknown command or option, missing or extra argument
    kExitBadWindow = 8,         // --window is not WxH with both in 1..16384
    kExitBadMode = 9,           // --mode is not a whole number from 1 to 255
    kExitBadMaxSignal = 10,     // --max-signal is not a whole number from 0 to 65535
    kExitBadOutputName = 11,    // --snapshot does not end in .png, .jpg, .jpeg or .bmp
    kExitWriteFailed = 12,      // an output file could not be written
    kExitNoAccess = 13,         // probe: a frame is plugged in but its node may not be opened
    kExitNoDisplay = 3,         // the window: no display, or the display cannot be opened
    kExitNameTaken = 24,        // an output's name was taken by another file meanwhile: kept under another
    kExitWriteStopped = 25,     // record: FILE could not be written further (a full disk): whole lines kept
    kExitWindowSignalled = 21,  // the window was closed by SIGINT, SIGTERM or SIGHUP, close sequence run
};

// The one usage text: every command, option and exit status.
const char* UsageText();

// What the window and the probe tell when the search met a frame whose node (hidraw path) the user may
// not open: the node, the udev rule's path for this build and how to make it take effect.
QString NoAccessMessage(bool chinese, const QString& node);
// --simulate [FILE]: the option with an optional value, as the window and the probe take it. Removes every
// "--simulate", "--simulate FILE" and "--simulate=FILE" from args (args[0] is the program). A following
// argument is taken as FILE unless it starts with '-' or is a subcommand name. False with a message
// when the option is given twice or "--simulate=" has no value.
struct SimulateOption {
    bool requested = false;
    QString file;  // empty: the built-in simulated frame
};
bool ParseSimulateOption(QStringList& args, SimulateOption& option, QString& error);

// The transport the option asks for: the simulated frame (built in, or from FILE) or hidapi. On a file
// that is missing or unreadable (kExitMissingFile) or malformed (kExitBadSimulatorFile) returns null
// with a one-line message and the exit status.
std::unique_ptr<IHidTransport> CreateTransport(const SimulateOption& option, QString& error, int& status);
