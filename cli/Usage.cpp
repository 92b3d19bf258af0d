/*
 * Holds the table of the commands and builds from it the help text and the list of command words.
 * A row carries a command's usage, its help, its exit statuses and the function that runs it, so
 * these stay together when a command is added or changed. BuildUsage goes through the rows once
 * and sorts them into two sections, the general commands and those of the results store, and each
 * section ends with its exit statuses. The table and the finished text are made at first use and
 * then kept, so callers may hold on to what they get.
 */
#include "cli/Usage.h"

#include <string>

#include "cli/StoreCommands.h"
#include "cli/Subcommands.h"

namespace {

// The order of the rows is the order in the help and in CommandWords. The first row has no name
// and no function: it describes the start without a command, and it has to stay first because its
// usage line is the one that gets "Usage: ". The part decides the section a row is printed in. As
// a static inside the function, the table is built at the first call, whichever source file asks
// first.
const std::vector<CommandDescription>& Rows() {
    static const std::vector<CommandDescription> rows = {
        {nullptr,
         {"[--simulate [FILE] | --replay FILE [--once]] [--baseline A [--store URL]] [--findings]"},
         "Maintenance tool for Korvelle J4 touch frames. Without a command it opens the window.\n"
         "  --simulate [FILE]   use the simulated frame: the built-in one, or the one configured in the\n"
         "                      JSON FILE; without it the tool looks for a real frame\n"
         "  --replay FILE       the window plays a report log at its recorded pace, in a loop (--once: "
         "once)\n"
         "  --baseline A        outline check A's levels over the chart (A as compare takes it; --store "
         "URL)\n"
         "  --findings          name what is likely wrong under the information line and mark the channels\n"
         "                      concerned (from the last 10 judged scans, looked at about once a second)\n",
         ExitStatusList::Commands,
         {kExitOk, kExitCheckFailed, kExitBadLog, kExitMissingFile, kExitBadSimulatorFile, kExitUsage,
          kExitWindowSignalled, kExitStoreUnavailable, kExitNoSuchCheck, kExitBadStore, kExitNoScanStored,
          kExitCannotJudge},
         nullptr},
        {"probe",
         {"probe [--simulate [FILE]] [--mode N]"},
         "probe: find the frame and set its mode as the window's start does (6, then 1 if 6 failed),\n"
         "then put it back into mode 4 as the window's close does; prints the frame's facts and every\n"
         "feature report exchanged as one JSON object.\n"
         "  --mode N            set only this mode (1 to 255)\n",
         ExitStatusList::Commands,
         {kExitOk, kExitNoFrame, kExitUnsupported, kExitMissingFile, kExitBadSimulatorFile, kExitUsage,
          kExitBadMode, kExitNoAccess},
         RunProbe},
        {"replay",
         {"replay FILE [--window WxH] [--max-signal M] [--model-json OUT] [--snapshot OUT]"},
         "replay: apply a report log to the signal model as the window would and write the model as JSON.\n"
         "  --window WxH        stored window size (default 1440x720; each side 1 to 16384, W x H at most\n"
         "                      16777216 pixels)\n"
         "  --max-signal M      maximum signal level (default 4096; 0 to 65535)\n"
         "  --model-json OUT    write the model JSON to OUT instead of standard output\n"
         "  --snapshot OUT      also write the window picture to OUT (.png, .jpg, .jpeg or .bmp)\n",
         ExitStatusList::Commands,
         {kExitOk, kExitBadLog, kExitMissingFile, kExitUsage, kExitBadWindow, kExitBadMaxSignal,
          kExitBadOutputName, kExitWriteFailed, kExitNameTaken},
         RunReplay},
        {"record",
         {"record FILE [--seconds N] [--force] [--simulate [FILE]]"},
         "record: bring the frame into its signal mode as the window does and write every report it sends\n"
         "to the report log FILE (- for standard output) until N seconds have passed (--seconds), Ctrl+C,\n"
         "SIGTERM or SIGHUP, the frame is unplugged or FILE cannot be written further; then mode 4. An\n"
         "existing FILE is refused unless --force.\n",
         ExitStatusList::Commands,
         {kExitOk, kExitNoFrame, kExitUnsupported, kExitMissingFile, kExitBadSimulatorFile, kExitUsage,
          kExitWriteFailed, kExitNoAccess, kExitFileExists, kExitBadSeconds, kExitNameTaken,
          kExitWriteStopped},
         RunRecord},
        {"check",
         {"check [--simulate [FILE] | --log FILE] [--scans N] [--json] [--strict]",
          "[--store URL | --no-store] [--station NAME]"},
         "check: collect N judged scans (default 10: scans whose every board sent exactly the levels it\n"
         "announced; others are set aside and counted) and list per board the weak (below 25 %) and\n"
         "marginal (25 % up to 30 % of the maximum signal) channels; --json for a JSON document.\n"
         "Passes unless a channel is weak (or, with --strict, marginal); Ctrl+C, SIGTERM or SIGHUP ends it\n"
         "without a verdict, then mode 4. A verdict is kept in the results store (--store URL,\n"
         "VIRESKAN_STORE, or the default file) as station NAME (default: the host name) unless --no-store;\n"
         "a store that cannot be written keeps it in the local spool (see store --push).\n",
         ExitStatusList::Commands,
         {kExitOk, kExitNoFrame, kExitUnsupported, kExitCheckFailed, kExitBadLog, kExitMissingFile,
          kExitBadSimulatorFile, kExitUsage, kExitNoAccess, kExitNoScan, kExitBadScans, kExitCannotJudge,
          kExitCheckInterrupted, kExitCheckUnplugged, kExitBadStore},
         RunCheck},
        {"store",
         {"store --push [--store URL] [--retry-set-aside]"},
         "store --push: send the results waiting in the local spool to the store; a result the store\n"
         "refuses for its content is set aside (spool/set-aside/ID.json and ID.reason), --retry-set-aside\n"
         "tries those again.\n",
         ExitStatusList::Store,
         {kExitOk, kExitUsage, kExitStoreUnavailable, kExitSpoolLeft, kExitBadStore},
         RunStoreCommand},
        {"history",
         {"history SERIAL [--store URL] [--json] [--snapshot ID FILE]"},
         "history: the frame's checks, oldest first, and the channels whose minimum fell most since the\n"
         "first; --snapshot ID FILE draws a stored check's last scan (ID: an id, first or last).\n",
         ExitStatusList::Store,
         {kExitOk, kExitUsage, kExitBadOutputName, kExitWriteFailed, kExitNameTaken, kExitStoreUnavailable,
          kExitNoSuchCheck, kExitBadStore, kExitNoScanStored},
         RunHistory},
        {"compare",
         {"compare A B [--store URL] [--json] [--drop P] [--picture FILE]"},
         "compare: A and B each a stored check's id, SERIAL:first, SERIAL:last or a report log; the\n"
         "channels whose minimum fell by more than P points (default 20) of % of the maximum signal, as\n"
         "whole boards, runs of neighbouring channels and single channels; --picture FILE draws B with\n"
         "A's levels as an outline over each bar. Exit status 3 when a channel fell that far.\n",
         ExitStatusList::Store,
         {kExitOk, kExitCheckFailed, kExitBadLog, kExitMissingFile, kExitUsage, kExitBadOutputName,
          kExitWriteFailed, kExitNameTaken, kExitStoreUnavailable, kExitNoSuchCheck, kExitBadDrop,
          kExitBadStore, kExitNoScanStored, kExitCannotJudge},
         RunCompare},
    };
    return rows;
}

// What holds for every command's outputs, after the commands' paragraphs.
const char* const kOutputs =
    "Outputs: a regular file is replaced whole or not at all, keeping its owner and mode; a FIFO or a\n"
    "device is written into; a file that appears under the name while the command runs is not replaced\n"
    "(record --force excepted): the output is then kept as NAME.1 (or .2, ...) and told. - is standard\n"
    "output.\n";

// Before the store's commands' paragraphs: where their checks are kept.
const char* const kStore =
    "Every check is kept by the frame's serial number: in $XDG_DATA_HOME/vireskan/results.sqlite, or\n"
    "the store --store URL (or VIRESKAN_STORE) names: a file path or a postgresql:// URL.\n";

// A row's usage lines, each after lead ("Usage: " for the first line of all, else its indent).
std::string UsageLines(const CommandDescription& row, const std::string& lead) {
    // Used just for its length, to indent further lines. For check, a lead of 7 and the 15
    // characters of "vireskan check " give 22 spaces, which puts [--store under [--simulate. The
    // first line does not take the name from here, since the usage text already begins with it.
    const std::string program = row.name ? std::string("vireskan ") + row.name + " " : "vireskan ";
    std::string out;
    for (size_t i = 0; i < row.usage.size(); ++i) {
        // A continuing line stands under the first option.
        out += i == 0 ? lead + "vireskan " : std::string(lead.size() + program.size(), ' ');
        out += row.usage[i];
        out += '\n';
    }
    return out;
}

// Collects usage lines and help in four strings, two for each section, and joins them at the end.
// The table may therefore mix the sections in any order without the output changing its layout.
std::string BuildUsage() {
    // Seven spaces, as long as "Usage: ", so the lines after the first begin in the same column.
    const std::string indent(7, ' ');
    std::string commands, commandsHelp, store, storeHelp;
    for (const CommandDescription& row : Rows()) {
        // A store row is finished here. Its usage line gets the plain indent, because its section
        // comes further down and "Usage: " has been used, and its help follows the previous one
        // with no blank line between.
        if (row.part == ExitStatusList::Store) {
            store += UsageLines(row, indent);
            storeHelp += row.help;
            continue;
        }
        // The string is empty for the first general row alone, so "Usage: " appears once, at the
        // top.
        commands += UsageLines(row, commands.empty() ? std::string("Usage: ") : indent);
        // The help already ends with a line break, so the one added here makes a blank line
        // between paragraphs. The conversion to std::string is needed because a char pointer and a
        // literal cannot be added.
        commandsHelp += std::string(row.help) + "\n";
    }
    // Every help prints the whole text. The exit statuses come from their table: the commands' after
    // their description, the store's after theirs.
    return commands + indent + "vireskan --help | --version\n\n" + commandsHelp + kOutputs + "\n" +
           ExitStatusParagraph("Exit status:", ExitStatusList::Commands) + "\n" + store + "\n" + kStore +
           storeHelp + "\n" + ExitStatusParagraph("More exit statuses:", ExitStatusList::Store);
}

}  // namespace

// Gives other sources the table itself and not a copy; the reference stays good until the program
// ends.
const std::vector<CommandDescription>& CommandTable() { return Rows(); }

// The pointer leads into a static string that is not changed after it is built, so the caller need
// not copy or free it. Later calls return the same text without building it again.
const char* UsageText() {
    static const std::string text = BuildUsage();
    return text.c_str();
}

// The words for a sentence, taken from the table so that a new row appears by itself: "probe,
// replay, record, check, store, history or compare". The row without a name is passed over.
QString CommandWords() {
    QStringList words;
    for (const CommandDescription& row : Rows())
        if (row.name) words << QString::fromLatin1(row.name);
    // Takes the last word out of the list, so that the rest can be joined with commas and "or" put
    // before it. Asked for only when there is a word, as takeLast must not be called on an empty
    // list.
    const QString last = words.isEmpty() ? QString() : words.takeLast();
    // With a single word the list is empty by now and the word stands alone, without a comma or
    // "or"; with no words at all the result is an empty text.
    return words.isEmpty() ? last : words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
