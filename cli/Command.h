#pragma once

// A command of the command line as a short description (its name, its options and how each is judged,
// its arguments, whether it reads the frame, its run and report steps) and the phases every command goes
// through in order: parse, bring the frame up, run, report. The first refusal ends the command.

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/FrameSession.h"
#include "cli/Usage.h"
#include "device/HidTransport.h"
#include "source/FrameSource.h"

// Where a step leaves the command: empty, go on; a value, the command ends with that exit status (a
// refusal already told, or kExitOk after --help).
using Outcome = std::optional<int>;
inline constexpr Outcome kGoOn = std::nullopt;

// What every command's job holds; a command's own job adds its options and findings.
struct CommandJob {
    const char* command = nullptr;  // "record": the word its refusals start with
    char* program = nullptr;
    SimulateOption simulate;  // the frame to read, for the commands that read one
    int onlyMode = 0;         // the one mode to set; 0: the window's start (6, then 1)
};

// An option as the table names it: --name, or --name VALUE (also --name=VALUE).
struct OptionSyntax {
    const char* name;
    const char* valueName;  // null: a flag
};

// The parse phase's common half, the same for every command. Takes args (the command's own, without
// the program) with the table's options and -h/--help; refuses with status 7 an unknown option, a missing
// value and an option given twice; prints the usage text for --help (kExitOk).
struct ParsedLine {
    std::map<QString, QString> values;  // by option name; a flag's value is empty
    QStringList positional;
};
Outcome ParseLine(const char* command, const QStringList& args, const std::vector<OptionSyntax>& options,
                  ParsedLine& parsed);
// More than count positional arguments are refused as unexpected; fewer, with missing when it is given.
Outcome CheckArgumentCount(const char* command, const QStringList& positional, int count,
                           const char* missing);

template <class Job>
struct OptionRow {
    OptionSyntax syntax;
    // Judges the option's value (empty for a flag) and keeps it in the job. Called only for an option
    // that was given, in the table's order, after the positional arguments.
    Outcome (*judge)(Job& job, const QString& value);
};

template <class Job>
struct Arguments {
    int count = 0;                  // at most this many positional arguments
    const char* missing = nullptr;  // fewer are refused with this text; null: take judges them
    Outcome (*take)(Job& job, const QStringList& arguments) = nullptr;
};

template <class Job>
struct Command {
    const char* name = nullptr;
    // Options of a syntax of their own (an optional value, two values), taken out of the arguments
    // (args[0] is the program) before the table's, in this order.
    std::vector<Outcome (*)(Job& job, QStringList& args)> takenFirst = {};
    std::vector<OptionRow<Job>> options = {};
    Arguments<Job> arguments = {};
    // Rules across options, after every option was judged. May be null.
    Outcome (*validate)(Job& job) = nullptr;
    // Whether the run reads the frame (null: never), and how it is held.
    bool (*needsFrame)(const Job& job) = nullptr;
    FrameRules frameRules = {};
    // After the parse and (when a frame is read) the transport, before the frame is touched: what must be
    // settled first (record's FILE). May be null.
    Outcome (*prepare)(Job& job) = nullptr;
    // Once the link exists and before the device command: hooks on the frame's reports. May be null.
    void (*attach)(Job& job, CFrameSession& session) = nullptr;
    // The run: on the frame once it is up (never on a frame that did not come up), or without a frame
    // (null session). May be null.
    Outcome (*run)(Job& job, CFrameSession* session) = nullptr;
    // A frame that was not brought up is refused after the close sequence, unless the report tells it.
    bool reportsFrameNotUp = false;
    // The report, after the close sequence: the output and the exit status.
    int (*report)(Job& job, CFrameSession* session) = nullptr;
};

// The parse phase: the options taken first, the table's options, the positional arguments, each
// option's judge, the rules across them.
template <class Job>
Outcome ParsePhase(const Command<Job>& command, QStringList& args, Job& job) {
    for (auto take : command.takenFirst)
        if (const Outcome end = take(job, args)) return end;
    std::vector<OptionSyntax> syntax;
    for (const OptionRow<Job>& row : command.options) syntax.push_back(row.syntax);
    ParsedLine line;
    if (const Outcome end = ParseLine(command.name, args.mid(1), syntax, line)) return end;
    const Arguments<Job>& a = command.arguments;
    if (const Outcome end = CheckArgumentCount(command.name, line.positional, a.count, a.missing)) return end;
    if (a.take)
        if (const Outcome end = a.take(job, line.positional)) return end;
    for (const OptionRow<Job>& row : command.options) {
        const auto given = line.values.find(QString::fromLatin1(row.syntax.name));
        if (given == line.values.end()) continue;
        if (const Outcome end = row.judge(job, given->second)) return end;
    }
    return command.validate ? command.validate(job) : kGoOn;
}

// Bring-up, run and report on the frame: the transport the options ask for, the session, the device
// command, the run, the close sequence.
template <class Job>
int RunOnFrame(const Command<Job>& command, Job& job) {
    QString error;
    int status = kExitOk;
    std::unique_ptr<IHidTransport> transport = CreateTransport(job.simulate, error, status);
    if (!transport) return Refuse(command.name, error, status);
    if (command.prepare)
        if (const Outcome end = command.prepare(job)) return *end;
    CFrameSession session(job.program, *transport, command.frameRules);
    if (command.attach) command.attach(job, session);
    session.Start(job.onlyMode);
    Outcome end = kGoOn;
    if (session.Up() && command.run) end = command.run(job, &session);
    session.Close();
    if (end) return *end;
    if (!session.Up() && !command.reportsFrameNotUp) return session.RefuseNotUp(command.name);
    return command.report(job, &session);
}

// A command from its arguments (args[0] is the program; the command word is taken out) to its status.
template <class Job>
int RunCommand(const Command<Job>& command, QStringList args, char* program) {
    Job job;
    job.command = command.name;
    job.program = program;
    if (const Outcome end = ParsePhase(command, args, job)) return *end;
    if (command.needsFrame && command.needsFrame(job)) return RunOnFrame(command, job);
    if (command.prepare)
        if (const Outcome end = command.prepare(job)) return *end;
    if (command.run)
        if (const Outcome end = command.run(job, nullptr)) return *end;
    return command.report(job, nullptr);
}

// --simulate [FILE], taken first by the commands that read a frame.
Outcome TakeSimulateOption(CommandJob& job, QStringList& args);
template <class Job>
Outcome TakeSimulate(Job& job, QStringList& args) {
    return TakeSimulateOption(job, args);
}
// A picture's file name as the commands that draw take it: .png, .jpg, .jpeg or .bmp (any case).
bool PictureNameAllowed(const QString& file);
