#pragma once

#include <string>

// The tool's exit statuses, the window's and every command's: the one place of each status's number and
// of the meaning --help tells for it. docs/cli.md's table and the man page made from it tell more, and
// their tests hold them to this table. A row's list is the paragraph of --help that names it: the
// commands' ("Exit status:") or the store commands' ("More exit statuses:").
// X(name, number, list, meaning)
#define VIRESKAN_EXIT_STATUSES(X)                                                                          \
    X(kExitOk, 0, Commands, "done")                                                                        \
    X(kExitNoFrame, 1, Commands, "no frame found or mode not set")                                         \
    X(kExitUnsupported, 2, Commands, "unsupported frame")                                                  \
    X(kExitCheckFailed, 3, Commands, "check failed (or the window has no display)")                        \
    X(kExitBadLog, 4, Commands, "malformed report log")                                                    \
    X(kExitMissingFile, 5, Commands, "missing or unreadable file")                                         \
    X(kExitBadSimulatorFile, 6, Commands, "malformed simulator file")                                      \
    X(kExitUsage, 7, Commands, "bad command line")                                                         \
    X(kExitBadWindow, 8, Commands, "bad --window")                                                         \
    X(kExitBadMode, 9, Commands, "bad --mode")                                                             \
    X(kExitBadMaxSignal, 10, Commands, "bad --max-signal")                                                 \
    X(kExitBadOutputName, 11, Commands, "bad --snapshot name")                                             \
    X(kExitWriteFailed, 12, Commands, "an output could not be written")                                    \
    X(kExitNoAccess, 13, Commands, "a frame is plugged in but may not be opened (udev rule missing)")      \
    X(kExitFileExists, 14, Commands, "FILE exists (record without --force)")                               \
    X(kExitNoScan, 15, Commands, "too few judged scans (check)")                                           \
    X(kExitBadSeconds, 16, Commands, "bad --seconds")                                                      \
    X(kExitBadScans, 17, Commands, "bad --scans")                                                          \
    X(kExitCannotJudge, 18, Commands,                                                                      \
      "the frame cannot be judged (maximum signal 0, a board of 0 channels)")                              \
    X(kExitCheckInterrupted, 19, Commands, "check interrupted")                                            \
    X(kExitCheckUnplugged, 20, Commands, "frame unplugged during the check")                               \
    X(kExitWindowSignalled, 21, Commands, "the window closed by SIGINT, SIGTERM or SIGHUP (after mode 4)") \
    X(kExitNameTaken, 24, Commands, "an output's name was taken meanwhile (kept under another name)")      \
    X(kExitWriteStopped, 25, Commands,                                                                     \
      "record stopped because FILE could not be written further (what was written is kept)")               \
    X(kExitStoreUnavailable, 28, Store, "the store cannot be opened, read or written")                     \
    X(kExitSpoolLeft, 29, Store, "spool files left")                                                       \
    X(kExitNoSuchCheck, 30, Store, "no such check")                                                        \
    X(kExitBadDrop, 31, Store, "bad --drop")                                                               \
    X(kExitBadStore, 32, Store, "bad --store")                                                             \
    X(kExitNoScanStored, 33, Store, "the check holds no scan to draw")

enum CliExit : int {
#define VIRESKAN_EXIT_ENUM(name, number, list, meaning) name = number,
    VIRESKAN_EXIT_STATUSES(VIRESKAN_EXIT_ENUM)
#undef VIRESKAN_EXIT_ENUM
    // The window without a display shares check's failure status: a second name for the same row.
    kExitNoDisplay = kExitCheckFailed,
};

// The paragraph of --help a status is named in.
enum class ExitStatusList { Commands, Store };

struct ExitStatusRow {
    int number;
    const char* name;
    ExitStatusList list;
    const char* meaning;
};

inline constexpr ExitStatusRow kExitStatusRows[] = {
#define VIRESKAN_EXIT_ROW(name, number, list, meaning) {number, #name, ExitStatusList::list, meaning},
    VIRESKAN_EXIT_STATUSES(VIRESKAN_EXIT_ROW)
#undef VIRESKAN_EXIT_ROW
};

// The width of the usage text's lines.
inline constexpr int kUsageWidth = 99;

// One paragraph of --help: heading, then "N meaning" of every row of the list, by number, separated by
// "; " and ended with ".", wrapped at width columns. A status number never ends a line: it stays with
// its meaning. Ends with a newline.
std::string ExitStatusParagraph(const char* heading, ExitStatusList list, int width = kUsageWidth);
