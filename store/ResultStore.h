#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "store/CheckRecord.h"
#include "store/StoreLocation.h"

struct pg_result;

// The store's schema version. A newer tool migrates an older store in order; an older tool refuses a
// newer store. Version 1: the checks table; 2: reports dropped per check, and the index by serial number;
// 3: the findings of each check.
inline constexpr int kStoreSchemaVersion = 3;

// A check as history lists it: everything but the levels and the last scan.
struct CheckSummary {
    QString id;
    QString timeUtc;
    QString station;
    QString source;
    bool pass = false;
    int weak = 0;
    int marginal = 0;
    int maxSignal = 0;
    std::optional<std::vector<Finding>> findings;  // nothing: kept before findings were
};

// One connection to a store. Open() connects and brings the schema up to date; every call after it
// returns false (or nothing) with a one-line reason, without secrets, when the store cannot do it.
class CResultStore {
  public:
    explicit CResultStore(StoreLocation location);
    ~CResultStore();
    CResultStore(const CResultStore&) = delete;
    CResultStore& operator=(const CResultStore&) = delete;

    // upToVersion below kStoreSchemaVersion stops the migrations there: for tests of an older store.
    // Resolves the location's identity first (ResolveStoreIdentity): messages name the store by it.
    bool Open(QString& error, int upToVersion = kStoreSchemaVersion);
    // Opens the store only to read it (history, compare, a baseline): an SQLite file is opened read-only,
    // so an exported file in a folder the reader may not write is read, and nothing is made beside a
    // file the reader may not write. A store of an older schema is not migrated but refused; a file that
    // is not there yet is made as Open makes it (an empty store).
    bool OpenToRead(QString& error);
    bool IsOpen() const;
    const StoreLocation& Location() const { return m_location; }

    // Why Put failed: the store could not be reached or written just now (the result waits and is sent
    // again), or it refused this result for what it holds (a value too long for its column, a text its
    // encoding cannot hold, a constraint): sending it again would fail again.
    enum class PutFailure { Unavailable, Refused };
    // Stores the check unless one with its id is there already (inserted says which). Either way,
    // true means the check is in the store. A record whose texts break the station name's rule
    // (RecordTextsStorable) is refused on either backend.
    bool Put(const CheckRecord& record, bool& inserted, QString& error, PutFailure* failure = nullptr);
    // The stored check with this id.
    std::optional<CheckRecord> Get(const QString& id, QString& error);
    // A frame's checks, oldest first (ties by id).
    bool History(int serial, std::vector<CheckSummary>& checks, QString& error);
    // How many checks the store holds, and its schema version.
    bool Count(qint64& count, QString& error);
    bool SchemaVersion(int& version, QString& error);

    // The connection itself, for tests that change a store behind the tool's back.
    QSqlDatabase Database() const;

  private:
    bool OpenWith(QString& error, int upToVersion, bool readOnly);
    bool Migrate(int upToVersion, bool readOnly, QString& error);
    QString Fail(const QString& what, QString detail);
    static void ServerSaid(void* self, const pg_result* said);

    StoreLocation m_location;
    QString m_connection;  // Qt's name of this connection, unique per object
    bool m_open = false;
    QString m_serverSaid;  // an error the server sent outside an answer, for the next failure's message
};
