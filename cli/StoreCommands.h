#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "store/CheckRecord.h"

class CSignalFrame;
struct ChartBaseline;

// The commands on the results store: `store --push`, `history SERIAL` and `compare A B`
// (cli/StoreCommands.cpp). args[0] is the program; the command word is already taken out.
int RunStoreCommand(QStringList args, char* program);
int RunHistory(QStringList args, char* program);
int RunCompare(QStringList args, char* program);
const char* StoreCommandsHelp();

// Exit statuses of the store's commands (docs/cli.md has the table).
enum StoreExit : int {
    kExitStoreUnavailable = 28,  // the store cannot be opened, read or written (or is of a newer schema)
    kExitSpoolLeft = 29,         // store --push: results still wait in the spool
    kExitNoSuchCheck = 30,       // no stored check by that id, or the serial number has none
    kExitBadDrop = 31,           // compare: --drop is not a number from 0 to 100
    kExitBadStore = 32,          // --store (or VIRESKAN_STORE) is neither a file path nor a postgresql:// URL
    kExitNoScanStored = 33,      // the check holds no scan to draw
};

// A check named on the command line: a stored check's id, SERIAL:first or SERIAL:last, or a report log
// (judged as check judges it, every complete scan). storeText: --store's value (null: not given). On
// failure a one-line message and the exit status.
bool LoadNamedCheck(const QString& name, bool storeSet, const QString& storeText, CheckRecord& check,
                    QString& error, int& status);

// The window's --baseline A [--store URL]: taken out of args (args[0] is the program); false with a
// message when --baseline has no value or is given twice, or --store comes without it.
struct BaselineOption {
    bool requested = false;
    QString check;
    bool storeSet = false;
    QString store;
};
bool ParseBaselineOption(QStringList& args, BaselineOption& option, QString& error);
// The named check's minimum levels as the outline the chart draws over its bars. Needs an application
// object (the store's drivers are plugins).
bool LoadBaseline(const BaselineOption& option, ChartBaseline& baseline, QString& error, int& status);
// What the window's title adds, e.g. "  [baseline: 12345:first]".
QString BaselineTitleSuffix(const BaselineOption& option);

// The check's last scan as the window showed it: its reports applied with its facts, for a window of
// the given size. Null when the check holds no complete scan.
std::unique_ptr<CSignalFrame> RebuildLastScan(const CheckRecord& check, int width, int height);
