#pragma once

#include <QString>
#include <QStringList>

#include "model/DeviceInfo.h"
#include "store/CheckRecord.h"
#include "store/StoreLocation.h"

// check's options for the store, taken out of args (args[0] is the program) before the rest is parsed:
// --store URL, --no-store, --station NAME. The store and the station's name are checked here, before the
// frame is: false with a message and the status (kExitUsage, also for a station name the store could not
// keep exactly, or kExitBadStore for a malformed store).
struct CheckStoreOptions {
    bool keep = true;
    StoreLocation location;
    QString station;  // --station NAME, else the host name
};
bool TakeCheckStoreOptions(QStringList& args, CheckStoreOptions& options, QString& error, int& status);

// Keeps check's result in the store the options name (the spool first, the spool when the store cannot
// take it) and tells on standard error in one line what was not simply stored. record holds the verdict
// and what it was judged on (facts, source as stored, pass, strict, and the judge's figures and last
// scan, TakeJudgement); the rest (id, time,
// station, tool version) is filled in here. Never changes check's status: a store that cannot be written
// does not change the frame's verdict.
void KeepCheckResult(const CheckStoreOptions& options, CheckRecord record);
