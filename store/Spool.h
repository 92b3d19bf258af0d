#pragma once

#include <QString>
#include <QStringList>

#include "store/CheckRecord.h"
#include "store/StoreLocation.h"

class CResultStore;

// Results a store could not take, kept on this machine until they are pushed: one JSON file per result
// in the spool folder (beside the default store), named by the result's id and written atomically, with
// the store it was meant for (without secrets). A file goes only after its store has the result, and
// storing is idempotent on the id: a push cut short repeats nothing and loses nothing.
class CSpool {
  public:
    explicit CSpool(QString folder = DefaultFolder());
    static QString DefaultFolder();  // <local data folder>/spool
    const QString& Folder() const { return m_folder; }

    bool Add(const CheckRecord& record, const StoreLocation& target, QString& error);
    // The ids waiting for this store.
    QStringList Pending(const StoreLocation& target) const;

    struct PushOutcome {
        int sent = 0;        // stored now
        int already = 0;     // the store had them already (a push cut short after the store took them)
        int unreadable = 0;  // damaged files, left where they are
        bool ok = true;      // false: the store stopped taking them; the rest wait
        QString error;       // the store's reason, or the first damaged file
    };
    // Sends every result waiting for the store's location into the open store.
    PushOutcome Push(CResultStore& store);

  private:
    QString m_folder;
};

// What the check does with a result: sends the spool first, then stores it; when the store cannot be
// opened or written, the result goes into the spool. note tells in one line what happened when it was
// not simply stored (spooled, or lost when even the spool could not be written).
enum class KeepOutcome { Stored, Spooled, Lost };
KeepOutcome KeepResult(const CheckRecord& record, const StoreLocation& location, CSpool& spool,
                       QString& note);
