#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "chart/BaselineOutline.h"
#include "judge/Judge.h"
#include "store/CheckRecord.h"

class CResultStore;

// A check named on the command line, from the results store or judged from a report log, and the window's
// --baseline, which draws such a check's levels over the live chart.

// The window size a check's scan is laid out at when it is judged from a log or drawn.
inline constexpr int kCheckPictureWidth = 1440;
inline constexpr int kCheckPictureHeight = 720;

// The store the options name (storeSet: --store was given, storeText its value; otherwise
// VIRESKAN_STORE or the default file), opened; null with a message and the status otherwise
// (kExitBadStore, kExitStoreUnavailable). Read: only to read it (CResultStore::OpenToRead).
enum class StoreAccess { Write, Read };
std::unique_ptr<CResultStore> OpenStore(bool storeSet, const QString& storeText, QString& error, int& status,
                                        StoreAccess access = StoreAccess::Write);

// "3 scans set aside (incomplete board 3, missing board 0, board refused 0, reports dropped 0)".
std::string SetAsideText(const Judgement& judgement);
// The reports as report-log text with the facts line, as the window would replay them; empty for none.
QString ScanLogText(const std::vector<KeptReport>& reports, const DeviceFacts& facts);
// What the judge found, into the record: the counts, the figures and the last judged scan (as report-log
// text with record.facts). The verdict (pass, strict) is the caller's: only it knows how the run ended.
void TakeJudgement(const CJudge& judge, CheckRecord& record);

// A check named on the command line: a stored check's id, SERIAL:first or SERIAL:last, or a report log
// (judged as check judges it, every scan; a log without a judged scan is refused, kExitNoScanStored).
// storeText: --store's value (null: not given). On failure a one-line message and the exit status.
bool LoadNamedCheck(const QString& name, bool storeSet, const QString& storeText, CheckRecord& check,
                    QString& error, int& status);

// The check's minimum levels as the outline the chart draws over its bars.
ChartBaseline BaselineOf(const CheckRecord& check);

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
