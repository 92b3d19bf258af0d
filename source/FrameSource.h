#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class IHidTransport;

// How the window and the commands reach a frame: a real one through hidapi, or the simulated frame.

// --simulate [FILE]: the option with an optional value, as the window and the probe take it. Removes every
// "--simulate", "--simulate FILE" and "--simulate=FILE" from args (args[0] is the program). A following
// argument is taken as FILE unless it starts with '-'. False with a message when the option is given
// twice or "--simulate=" has no value.
struct SimulateOption {
    bool requested = false;
    QString file;  // empty: the built-in simulated frame
};
bool ParseSimulateOption(QStringList& args, SimulateOption& option, QString& error);

// The transport the option asks for: the simulated frame (built in, or from FILE, whose name keeps its
// bytes) or hidapi. On a file that is missing or unreadable (kExitMissingFile) or malformed
// (kExitBadSimulatorFile) returns null with a one-line message and the exit status.
std::unique_ptr<IHidTransport> CreateTransport(const SimulateOption& option, QString& error, int& status);

// With VIRESKAN_SIMULATOR_TRACE naming a file and transport being the simulated frame, writes every
// feature report the frame received to that file, one per line ("set 10 f0 f5 …" / "get 10 …"), so
// tests of a whole process can see what was sent to the frame. Nothing otherwise.
void WriteSimulatorTraceIfAsked(IHidTransport& transport);
