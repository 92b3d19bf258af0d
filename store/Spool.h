#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include "store/CheckRecord.h"
#include "store/StoreLocation.h"

class CResultStore;

// Results a store could not take, kept on this machine until they are pushed: one JSON file per result
// in the spool folder (beside the default store), named by the result's id and written atomically, with
// the identity of the store it was meant for (StoreLocation::identity: never a password). A file goes
// only after its store has the result, and storing is idempotent on the id: a push cut short repeats
// nothing and loses nothing. A push holds a lock on each file while it sends it, so two pushes at once
// send each result once.
//
// A result the store refuses for its content (a value too long for a column narrowed by hand, a text the
// server's encoding cannot hold) is set aside: moved into the folder set-aside/ of the spool with a file
// ID.reason beside it, so it never holds back the results after it. RetrySetAside puts them back.
class CSpool {
  public:
    explicit CSpool(QString folder = DefaultFolder());
    static QString DefaultFolder();  // <local data folder>/spool
    const QString& Folder() const { return m_folder; }
    QString SetAsideFolder() const;  // <spool>/set-aside

    bool Add(const CheckRecord& record, const StoreLocation& target, QString& error);
    // The ids waiting for this store (not those another push is sending right now).
    QStringList Pending(const StoreLocation& target) const;
    // The ids set aside for this store.
    QStringList SetAside(const StoreLocation& target) const;

    struct PushOutcome {
        int sent = 0;        // stored now
        int already = 0;     // the store had them already (a push cut short after the store took them)
        int setAside = 0;    // refused by the store for their content, now in set-aside/
        int unreadable = 0;  // damaged files, left where they are
        int unremoved = 0;   // stored, but their spool file could not be removed: they wait still
        bool ok = true;      // false: the store stopped taking them; the rest wait
        QString error;       // the store's reason, or the first damaged file, set-aside or unremoved one
        QMap<QString, int> otherStores;  // results waiting for other stores, by store
    };
    // Sends every result waiting for the store's location into the open store.
    PushOutcome Push(CResultStore& store);
    // Moves the results set aside for this store back into the spool, for the next push to try again;
    // returns how many. False with error when one cannot be moved.
    bool RetrySetAside(const StoreLocation& target, int& moved, QString& error);
    // Sets a result aside for the store directly (its first store refused it), with the reason.
    bool AddSetAside(const CheckRecord& record, const StoreLocation& target, const QString& reason,
                     QString& error);

  private:
    QString m_folder;
};

// What the check does with a result: sends the spool first, then stores it; when the store cannot be
// opened or written, the result goes into the spool, and when the store refuses it for its content it is
// set aside. note tells in one line what happened when it was not simply stored (spooled, set aside, or
// lost when even the spool could not be written), or how many spooled results were sent first.
enum class KeepOutcome { Stored, Spooled, SetAside, Lost };
KeepOutcome KeepResult(const CheckRecord& record, const StoreLocation& location, CSpool& spool,
                       QString& note);
