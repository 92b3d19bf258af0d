#pragma once

#include <QString>
#include <QStringList>

#include "model/DeviceInfo.h"
#include "source/CheckKeeper.h"
#include "store/StoreLocation.h"

// check's options for the store, taken out of args (args[0] is the program) before the rest is parsed:
// --store URL, --no-store, --station NAME. The store is checked here, before the frame is: false with a
// message and the status (kExitUsage, or kExitBadStore for a malformed store).
struct CheckStoreOptions {
    bool keep = true;
    StoreLocation location;
    QString station;  // empty: the host name
};
bool TakeCheckStoreOptions(QStringList& args, CheckStoreOptions& options, QString& error, int& status);

// The verdict and what it was judged on, as check has them at its end.
struct CheckVerdict {
    DeviceFacts facts;
    QString source;  // "frame", or the log's path (its file name is kept)
    bool pass = false;
    bool strict = false;
    int scansJudged = 0;
    int scansSetAside = 0;
    int reportsDropped = 0;
    int weak = 0;
    int marginal = 0;
};

// Keeps check's result in the store the options name (the spool first, the spool when the store cannot
// take it) and tells on standard error in one line what was not simply stored. Never changes check's
// status: a store that cannot be written does not change the frame's verdict.
void KeepCheckResult(const CheckStoreOptions& options, const CCheckKeeper& keeper,
                     const CheckVerdict& verdict);
