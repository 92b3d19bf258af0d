/*
 * Settles, before a check touches the frame, where its result will go and under which station
 * name, then stores that result once the verdict is known. The first function fills the options or
 * refuses the command line; the second acts on those same options. They share no other state.
 */
#include "cli/CheckStore.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>
#include <cstdio>

#include "cli/CommandSupport.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "store/Spool.h"
#include "store/StoreLocation.h"

bool TakeCheckStoreOptions(QStringList& args, CheckStoreOptions& options, QString& error, int& status) {
    // Serves every refusal below except the malformed store's. It stays set on success too, so
    // status means something only when false comes back.
    status = kExitUsage;
    FileOption store, station;
    if (!TakeFileOption(args, QStringLiteral("--store"), OptionFile::Required,
                        QStringLiteral("--store needs a file path or a postgresql:// URL"), store, error) ||
        !TakeFileOption(args, QStringLiteral("--station"), OptionFile::Required,
                        QStringLiteral("--station needs a name"), station, error))
        return false;
    // Counted before removeAll, which takes out every copy and would hide a repeat.
    const qsizetype noStore = args.count(QStringLiteral("--no-store"));
    if (noStore > 1) {
        error = QStringLiteral("--no-store is given twice");
        return false;
    }
    args.removeAll(QStringLiteral("--no-store"));
    if (noStore && store.requested) {
        error = QStringLiteral("--store and --no-store cannot be used together");
        return false;
    }
    // With --no-store neither the name nor the location is judged, so a host name the store could
    // not keep does not stop the check.
    options.keep = noStore == 0;
    // The station's name is settled here, before the frame is touched: one that the store could not
    // keep exactly is refused now, not found out after the check.
    options.station = station.requested ? station.file : QSysInfo::machineHostName();
    QString reason;
    if (options.keep && !StationNameStorable(options.station, reason)) {
        error = (station.requested ? QStringLiteral("--station ") + options.station
                                   : QStringLiteral("the host name ") + options.station +
                                         QStringLiteral(" (give --station NAME)")) +
                QStringLiteral(": ") + reason;
        return false;
    }
    if (options.keep && !ChooseStoreLocation(store.requested, store.file, options.location, error)) {
        status = kExitBadStore;
        return false;
    }
    return true;
}

void KeepCheckResult(const CheckStoreOptions& options, CheckRecord r) {
    if (!options.keep) return;
    // The store's drivers are plugins: they need an application object, which a check of a log has not.
    std::unique_ptr<QCoreApplication> app;
    // Static because QCoreApplication needs argv to stay valid for its whole life.
    static char name[] = "vireskan";
    // A process may have only one application object, so an existing one is reused. One made here
    // is declared before the spool and so outlives it.
    if (!QCoreApplication::instance()) app.reset(StartHeadlessApplication<QCoreApplication>(name));
    r.id = NewCheckId();
    r.timeUtc = CurrentTimeUtc();
    r.station = options.station;
    r.toolVersion = QString::fromLatin1(ToolVersionText());
    CSpool spool;
    QString note;
    KeepResult(r, options.location, spool, note);
    if (!note.isEmpty()) std::fprintf(stderr, "vireskan check: %s\n", qPrintable(note));
}
