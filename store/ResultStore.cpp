#include "store/ResultStore.h"

#ifndef _WIN32
#include <libpq-fe.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <cstring>

#include "store/FindingsJson.h"

namespace {

// How long a writer waits for another process's write to end before the store counts as locked.
constexpr int kBusyTimeoutMs = 10000;
// Any constant: the key of the server-wide lock that lets one station at a time migrate the schema.
constexpr qint64 kMigrationLockKey = 0x56495245534b414eLL;

const char* const kColumns =
    "id, serial, time_utc, station, tool_version, source, facts, result, strict, scans_judged, "
    "scans_set_aside, reports_dropped, weak, marginal, max_signal, levels, last_scan, findings";

// The migrations in order; entry i brings version i to i + 1. Each backend has its own types.
struct Migration {
    const char* sqlite;
    const char* postgresql;
};
const std::vector<std::vector<Migration>> kMigrations = {
    {{"CREATE TABLE vireskan_schema (version INTEGER NOT NULL)",
      "CREATE TABLE vireskan_schema (version INTEGER NOT NULL)"},
     {"INSERT INTO vireskan_schema (version) VALUES (0)", "INSERT INTO vireskan_schema (version) VALUES (0)"},
     {"CREATE TABLE checks (id TEXT PRIMARY KEY, serial INTEGER NOT NULL, time_utc TEXT NOT NULL, "
      "station TEXT NOT NULL, tool_version TEXT NOT NULL, source TEXT NOT NULL, facts TEXT NOT NULL, "
      "result TEXT NOT NULL, strict INTEGER NOT NULL, scans_judged INTEGER NOT NULL, "
      "scans_set_aside INTEGER NOT NULL, weak INTEGER NOT NULL, marginal INTEGER NOT NULL, "
      "max_signal INTEGER NOT NULL, levels BLOB NOT NULL, last_scan TEXT NOT NULL)",
      "CREATE TABLE checks (id TEXT PRIMARY KEY, serial BIGINT NOT NULL, time_utc TEXT NOT NULL, "
      "station TEXT NOT NULL, tool_version TEXT NOT NULL, source TEXT NOT NULL, facts TEXT NOT NULL, "
      "result TEXT NOT NULL, strict INTEGER NOT NULL, scans_judged INTEGER NOT NULL, "
      "scans_set_aside INTEGER NOT NULL, weak INTEGER NOT NULL, marginal INTEGER NOT NULL, "
      "max_signal INTEGER NOT NULL, levels BYTEA NOT NULL, last_scan TEXT NOT NULL)"}},
    {{"ALTER TABLE checks ADD COLUMN reports_dropped INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE checks ADD COLUMN reports_dropped INTEGER NOT NULL DEFAULT 0"},
     {"CREATE INDEX checks_by_serial ON checks (serial, time_utc, id)",
      "CREATE INDEX checks_by_serial ON checks (serial, time_utc, id)"}},
    // The findings as JSON text; NULL for a check kept before findings were (not known, not none).
    {{"ALTER TABLE checks ADD COLUMN findings TEXT", "ALTER TABLE checks ADD COLUMN findings TEXT"}},
};

QVariant FindingsText(const CheckRecord& r) {
    if (!r.findings) return QVariant(QMetaType::fromType<QString>());
    return QString::fromUtf8(QJsonDocument(FindingsToJson(*r.findings)).toJson(QJsonDocument::Compact));
}

// A stored findings column back; nothing for NULL or for text that is not a list of findings.
std::optional<std::vector<Finding>> StoredFindings(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    QString ignored;
    return FindingsFromJson(QJsonDocument::fromJson(v.toString().toUtf8()).array(), ignored);
}

QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("vireskan-store-%1").arg(counter.fetch_add(1));
}

// A text column is never NULL: an empty text is bound as such, not as a missing value.
QString Text(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

QString ErrorText(const QSqlError& e) {
    QString text = e.driverText();
    if (!e.databaseText().isEmpty() && e.databaseText() != text)
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + e.databaseText();
    return text.simplified();
}

// A writer's open of an SQLite file: a file this process may not write is refused before SQLite opens it
// (SQLite would open it read-only and make its -shm with the file's read-only mode, which then blocks
// every writer after the file is writable again). A -shm or -wal this process owns whose mode lacks the
// file's write bits (left so by an older reader) is given the file's mode bits again.
bool WritableBeside(const QString& path, QString& reason) {
    const QByteArray file = QFile::encodeName(path);
    struct stat st {};
    if (::stat(file.constData(), &st) != 0) return true;  // made now
    if (::access(file.constData(), W_OK) != 0) {
        reason = QStringLiteral("the file is read-only");
        return false;
    }
    for (const char* suffix : {"-shm", "-wal"}) {
        const QByteArray beside = file + suffix;
        struct stat b {};
        if (::stat(beside.constData(), &b) != 0 || ::access(beside.constData(), W_OK) == 0) continue;
#ifdef _WIN32
        const bool ours = true;  // a Windows file's mode has no owner: its read-only flag is all there is
#else
        const bool ours = b.st_uid == ::geteuid();
#endif
        if (!ours || ::chmod(beside.constData(), st.st_mode & 0777) != 0) {
            reason = QString::fromLocal8Bit(beside) + QStringLiteral(" is read-only and not this user's");
            return false;
        }
    }
    return true;
}

// Whether a failed statement was refused for the values it carried rather than for the store's state.
// PostgreSQL says so by its SQLSTATE's class: 22 data exception (a value too long, a byte its encoding
// refuses), 23 integrity constraint violation. SQLite by its result code: TOOBIG, CONSTRAINT, MISMATCH.
bool RefusedForContent(const QSqlError& e, bool sqlite) {
    const QString code = e.nativeErrorCode();
    if (!sqlite)
        return code.size() == 5 &&
               (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")));
    bool ok = false;
    const int primary = code.toInt(&ok) & 0xff;
    return ok && (primary == 18 || primary == 19 || primary == 20);
}

#ifndef _WIN32
// The PostgreSQL connection under Qt's driver, or null for another driver or no connection.
PGconn* ConnectionOf(const QSqlDatabase& db) {
    if (!db.driver()) return nullptr;
    const QVariant handle = db.driver()->handle();
    // Qt names the type by libpq's struct ("pg_conn*"); older builds by its typedef.
    if (!handle.isValid() || !handle.typeName() ||
        (std::strcmp(handle.typeName(), "pg_conn*") != 0 && std::strcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

void DropNotice(void*, const PGresult*) {}
#endif

}  // namespace

#ifndef _WIN32
// libpq writes whatever the server says outside an answer (a trigger's NOTICE or WARNING, the FATAL of a
// server shutting down while the connection is idle) to standard error unless told otherwise. Such a
// line is not the tool's: a notice is dropped, and an error kept for the next failure's message.
void CResultStore::ServerSaid(void* self, const PGresult* said) {
    const char* severity = PQresultErrorField(said, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* message = PQresultErrorField(said, PG_DIAG_MESSAGE_PRIMARY);
    if (!severity || !message) return;
    if (std::strcmp(severity, "ERROR") != 0 && std::strcmp(severity, "FATAL") != 0 &&
        std::strcmp(severity, "PANIC") != 0)
        return;
    static_cast<CResultStore*>(self)->m_serverSaid =
        QString::fromUtf8(severity) + QStringLiteral(": ") + QString::fromUtf8(message).simplified();
}
#endif

CResultStore::CResultStore(StoreLocation location)
    : m_location(std::move(location)), m_connection(NextConnectionName()) {}

CResultStore::~CResultStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // Nothing the connection hears from now on may reach this object.
#ifndef _WIN32
        if (PGconn* conn = ConnectionOf(db)) PQsetNoticeReceiver(conn, DropNotice, nullptr);
#endif
        if (db.isValid()) db.close();
    }
    if (QSqlDatabase::contains(m_connection)) QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase CResultStore::Database() const { return QSqlDatabase::database(m_connection, false); }

bool CResultStore::IsOpen() const { return m_open; }

QString CResultStore::Fail(const QString& what, QString detail) {
    // What the server said before it went (FATAL: terminating connection ...) says more than the
    // driver's "no connection to the server" that follows it.
    if (!m_serverSaid.isEmpty() && !detail.contains(m_serverSaid.section(QStringLiteral(": "), 1)))
        detail += (detail.isEmpty() ? QString() : QStringLiteral("; ")) + m_serverSaid;
    m_serverSaid.clear();
    return m_location.Scrub(
        m_location.Display() + QStringLiteral(": ") + what +
        (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')')));
}

bool CResultStore::Open(QString& error, int upToVersion) { return OpenWith(error, upToVersion, false); }

bool CResultStore::OpenToRead(QString& error) {
    const bool missing =
        m_location.kind == StoreLocation::Kind::SQLite && !QFileInfo::exists(m_location.path);
    return OpenWith(error, kStoreSchemaVersion, !missing);
}

bool CResultStore::OpenWith(QString& error, int upToVersion, bool readOnly) {
    if (!ResolveStoreIdentity(m_location, error)) return false;
    const bool sqlite = m_location.kind == StoreLocation::Kind::SQLite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = Fail(QStringLiteral("cannot be opened"),
                     QStringLiteral("Qt's %1 driver is not installed: %2")
                         .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite")
                                             : QStringLiteral("libqt6sql6-psql")));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_connection);
    if (sqlite && readOnly) {
        // A file or folder this process may not write gets nothing made beside it: a reader's -shm would
        // take the file's read-only mode and block every writer after it. Such a file is read as it lies
        // (no other process can be writing it either).
        const QByteArray file = QFile::encodeName(m_location.path);
        const QByteArray folder = QFile::encodeName(QFileInfo(m_location.path).absolutePath());
        const bool asItLies =
            ::access(file.constData(), W_OK) != 0 || ::access(folder.constData(), W_OK) != 0;
        QString options = QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (asItLies) {
            options += QStringLiteral(";QSQLITE_OPEN_URI");
            db.setDatabaseName(QStringLiteral("file:") +
                               QString::fromLatin1(QUrl::toPercentEncoding(m_location.path, "/")) +
                               QStringLiteral("?immutable=1"));
        } else {
            db.setDatabaseName(m_location.path);
        }
        db.setConnectOptions(options);
    } else if (sqlite) {
        // Made on first use, with its folder.
        if (!QDir().mkpath(QFileInfo(m_location.path).absolutePath())) {
            error = Fail(QStringLiteral("cannot be made"), QStringLiteral("its folder cannot be made"));
            return false;
        }
        if (!WritableBeside(m_location.path, error)) {
            error = Fail(QStringLiteral("cannot be written"), error);
            return false;
        }
        db.setDatabaseName(m_location.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    } else {
        db.setHostName(m_location.host);
        if (m_location.port != -1) db.setPort(m_location.port);
        db.setDatabaseName(m_location.database);
        db.setUserName(m_location.user);
        db.setPassword(m_location.password);
        db.setConnectOptions(m_location.options);
    }
    if (!db.open()) {
        error = Fail(QStringLiteral("cannot be opened"), ErrorText(db.lastError()));
        return false;
    }
#ifndef _WIN32
    if (PGconn* conn = ConnectionOf(db)) PQsetNoticeReceiver(conn, &CResultStore::ServerSaid, this);
#endif
    if (sqlite && !readOnly) {
        QSqlQuery q(db);
        // WAL: readers never wait for a writer, and writers of several processes queue on the busy
        // timeout. FULL: a result the check reported as stored survives a power cut.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
            q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0 ||
            !q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            error = Fail(QStringLiteral("cannot be opened"),
                         q.lastError().isValid() ? ErrorText(q.lastError())
                                                 : QStringLiteral("the file does not take WAL mode"));
            db.close();
            return false;
        }
    }
    // A server's store is brought up to date by any open; a file opened read-only cannot be.
    if (!Migrate(upToVersion, readOnly && sqlite, error)) {
        db.close();
        return false;
    }
    m_open = true;
    return true;
}

bool CResultStore::Migrate(int upToVersion, bool readOnly, QString& error) {
    QSqlDatabase db = Database();
    const bool sqlite = m_location.kind == StoreLocation::Kind::SQLite;
    QSqlQuery q(db);
    auto failed = [&](const QString& what) {
        error = Fail(what, ErrorText(q.lastError()));
        q.exec(QStringLiteral("ROLLBACK"));
        return false;
    };
    auto readVersion = [&](int& version) {
        const QString exists = sqlite
                                   ? QStringLiteral(
                                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                         "'vireskan_schema'")
                                   : QStringLiteral(
                                         "SELECT count(*) FROM information_schema.tables WHERE table_name = "
                                         "'vireskan_schema' AND table_schema = current_schema()");
        if (!q.exec(exists) || !q.next()) return false;
        version = 0;
        if (q.value(0).toInt() == 0) return true;
        if (!q.exec(QStringLiteral("SELECT version FROM vireskan_schema")) || !q.next()) return false;
        version = q.value(0).toInt();
        return true;
    };
    // Most opens find the store as it should be: a read, no lock.
    int version = 0;
    if (!readVersion(version)) return failed(QStringLiteral("its schema cannot be read"));
    if (version == upToVersion) return true;
    if (readOnly && version < upToVersion) {
        error = m_location.Display() +
                QStringLiteral(
                    ": the store has schema version %1, older than this tool's %2: a check or "
                    "store --push with this tool brings it up to date")
                    .arg(version)
                    .arg(upToVersion);
        return false;
    }
    // Otherwise one process at a time looks again and migrates.
    const bool begun =
        sqlite ? q.exec(QStringLiteral("BEGIN IMMEDIATE"))
               : q.exec(QStringLiteral("BEGIN")) &&
                     q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLockKey));
    if (!begun) return failed(QStringLiteral("cannot be written"));
    if (!readVersion(version)) return failed(QStringLiteral("its schema cannot be read"));
    if (version > kStoreSchemaVersion) {
        q.exec(QStringLiteral("ROLLBACK"));
        error = m_location.Display() +
                QStringLiteral(
                    ": the store has schema version %1, newer than this tool's %2: use a newer vireskan")
                    .arg(version)
                    .arg(kStoreSchemaVersion);
        return false;
    }
    for (int v = version; v < upToVersion && v < static_cast<int>(kMigrations.size()); ++v) {
        for (const Migration& m : kMigrations[v])
            if (!q.exec(QString::fromLatin1(sqlite ? m.sqlite : m.postgresql)))
                return failed(QStringLiteral("cannot be migrated to schema version %1").arg(v + 1));
        if (!q.exec(QStringLiteral("UPDATE vireskan_schema SET version = %1").arg(v + 1)))
            return failed(QStringLiteral("cannot be migrated to schema version %1").arg(v + 1));
    }
    if (!q.exec(QStringLiteral("COMMIT"))) return failed(QStringLiteral("cannot be written"));
    return true;
}

bool CResultStore::Put(const CheckRecord& r, bool& inserted, QString& error, PutFailure* failure) {
    inserted = false;
    if (failure) *failure = PutFailure::Unavailable;
    if (!m_open) {
        error = Fail(QStringLiteral("is not open"), QString());
        return false;
    }
    // Refused here alike on both backends, before either could alter the text its own way.
    QString reason;
    if (!RecordTextsStorable(r, reason)) {
        if (failure) *failure = PutFailure::Refused;
        error = Fail(QStringLiteral("refused the result"), reason);
        return false;
    }
    QSqlQuery q(Database());
    if (!q.prepare(
            QStringLiteral(
                "INSERT INTO checks (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT (id) DO NOTHING")
                .arg(QLatin1String(kColumns)))) {
        error = Fail(QStringLiteral("cannot be written"), ErrorText(q.lastError()));
        return false;
    }
    q.addBindValue(Text(r.id));
    q.addBindValue(static_cast<qint64>(r.facts.nSerialNumber));
    q.addBindValue(Text(r.timeUtc));
    q.addBindValue(Text(r.station));
    q.addBindValue(Text(r.toolVersion));
    q.addBindValue(Text(r.source));
    q.addBindValue(QString::fromUtf8(QJsonDocument(FactsToJson(r.facts)).toJson(QJsonDocument::Compact)));
    q.addBindValue(r.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    q.addBindValue(r.strict ? 1 : 0);
    q.addBindValue(r.scansJudged);
    q.addBindValue(r.scansSetAside);
    q.addBindValue(r.reportsDropped);
    q.addBindValue(r.weak);
    q.addBindValue(r.marginal);
    q.addBindValue(r.facts.nMaxSignal);
    q.addBindValue(EncodeLevels(r.boards));
    q.addBindValue(Text(r.lastScan));
    q.addBindValue(FindingsText(r));
    if (!q.exec()) {
        const bool refused = RefusedForContent(q.lastError(), m_location.kind == StoreLocation::Kind::SQLite);
        if (failure && refused) *failure = PutFailure::Refused;
        error = Fail(refused ? QStringLiteral("refused the result") : QStringLiteral("cannot be written"),
                     ErrorText(q.lastError()));
        return false;
    }
    inserted = q.numRowsAffected() == 1;
    return true;
}

std::optional<CheckRecord> CResultStore::Get(const QString& id, QString& error) {
    QSqlQuery q(Database());
    q.prepare(QStringLiteral("SELECT %1 FROM checks WHERE id = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(id);
    if (!q.exec()) {
        error = Fail(QStringLiteral("cannot be read"), ErrorText(q.lastError()));
        return std::nullopt;
    }
    if (!q.next()) {
        error = m_location.Display() + QStringLiteral(": no check with id %1").arg(id);
        return std::nullopt;
    }
    CheckRecord r;
    r.id = q.value(0).toString();
    r.timeUtc = q.value(2).toString();
    r.station = q.value(3).toString();
    r.toolVersion = q.value(4).toString();
    r.source = q.value(5).toString();
    r.facts = FactsFromJson(QJsonDocument::fromJson(q.value(6).toString().toUtf8()).object());
    r.pass = q.value(7).toString() == QLatin1String("pass");
    r.strict = q.value(8).toInt() != 0;
    r.scansJudged = q.value(9).toInt();
    r.scansSetAside = q.value(10).toInt();
    r.reportsDropped = q.value(11).toInt();
    r.weak = q.value(12).toInt();
    r.marginal = q.value(13).toInt();
    // The serial number and maximum signal have columns of their own; they win over the facts' text.
    r.facts.nSerialNumber = static_cast<int32_t>(q.value(1).toLongLong());
    r.facts.nMaxSignal = q.value(14).toInt();
    if (!DecodeLevels(q.value(15).toByteArray(), r.boards)) {
        error = m_location.Display() + QStringLiteral(": the levels of check %1 are damaged").arg(id);
        return std::nullopt;
    }
    r.lastScan = q.value(16).toString();
    r.findings = StoredFindings(q.value(17));
    return r;
}

bool CResultStore::History(int serial, std::vector<CheckSummary>& checks, QString& error) {
    checks.clear();
    QSqlQuery q(Database());
    q.setForwardOnly(true);
    q.prepare(
        QStringLiteral("SELECT id, time_utc, station, source, result, weak, marginal, max_signal, findings "
                       "FROM checks WHERE serial = ? ORDER BY time_utc, id"));
    q.addBindValue(static_cast<qint64>(serial));
    if (!q.exec()) {
        error = Fail(QStringLiteral("cannot be read"), ErrorText(q.lastError()));
        return false;
    }
    while (q.next()) {
        CheckSummary s;
        s.id = q.value(0).toString();
        s.timeUtc = q.value(1).toString();
        s.station = q.value(2).toString();
        s.source = q.value(3).toString();
        s.pass = q.value(4).toString() == QLatin1String("pass");
        s.weak = q.value(5).toInt();
        s.marginal = q.value(6).toInt();
        s.maxSignal = q.value(7).toInt();
        s.findings = StoredFindings(q.value(8));
        checks.push_back(std::move(s));
    }
    return true;
}

bool CResultStore::Count(qint64& count, QString& error) {
    QSqlQuery q(Database());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM checks")) || !q.next()) {
        error = Fail(QStringLiteral("cannot be read"), ErrorText(q.lastError()));
        return false;
    }
    count = q.value(0).toLongLong();
    return true;
}

bool CResultStore::SchemaVersion(int& version, QString& error) {
    QSqlQuery q(Database());
    if (!q.exec(QStringLiteral("SELECT version FROM vireskan_schema")) || !q.next()) {
        error = Fail(QStringLiteral("cannot be read"), ErrorText(q.lastError()));
        return false;
    }
    version = q.value(0).toInt();
    return true;
}
