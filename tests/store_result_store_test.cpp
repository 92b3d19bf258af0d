// The results store against real databases: an SQLite file and a PostgreSQL server started here (see
// support/PostgresServer.h). Round trips, concurrent writers, migrations, the spool, and secrets.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <cstdio>
#include <memory>

#include "store/ResultStore.h"
#include "store/Spool.h"
#include "store/StoreLocation.h"
#include "support/PostgresServer.h"

namespace {

// One server for the whole program: initdb takes a few seconds.
CPostgresServer* Server(QString& error) {
    static std::unique_ptr<CPostgresServer> server;
    static QString startError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        server = std::make_unique<CPostgresServer>();
        if (!server->Start(startError)) server.reset();
    }
    error = startError;
    return server.get();
}

CheckRecord SampleCheck(int serial, const QString& time) {
    CheckRecord r;
    r.id = NewCheckId();
    r.timeUtc = time;
    r.station = QStringLiteral("line 2 / station 4");
    r.toolVersion = QStringLiteral("vireskan 2.0i");
    r.source = QStringLiteral("site's log.log");
    r.facts.nModelCode = 75;
    r.facts.nSerialNumber = serial;
    r.facts.nHardwareVersion = 50;
    r.facts.nFirmwareVersion = 3;
    r.facts.nBottomLeds = 40;
    r.facts.nRightLeds = 30;
    r.facts.nChannel1 = 2;
    r.facts.nChannel2 = 5;
    r.facts.nMaxSignal = 2896;
    r.pass = false;
    r.strict = true;
    r.scansJudged = 10;
    r.scansSetAside = 2;
    r.reportsDropped = 7;
    r.weak = 3;
    r.marginal = 1;
    r.boards.push_back(BoardLevels{0, 0, {0, 2896, 1500}, {10, 2896, 1600}, {20, 2896, 1700}});
    r.boards.push_back(BoardLevels{1, 1, {-5, 65535}, {0, 65535}, {5, 65535}});
    r.lastScan = QStringLiteral("0 R fa ff a0 01 01 00 00 00 03\n0.5 R fa dd b0\n");
    return r;
}

void ExpectSame(const CheckRecord& a, const CheckRecord& b) { EXPECT_EQ(CheckToJson(a), CheckToJson(b)); }

int SpoolFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).size();
}

// Each test gets a store of its own on the backend of its parameter, and a spool folder of its own.
class StoreTest : public ::testing::TestWithParam<StoreLocation::Kind> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit());
        if (GetParam() == StoreLocation::Kind::SQLite) {
            m_url = m_dir.filePath(QStringLiteral("stores/results.sqlite"));
        } else {
            if (const QString missing = CPostgresServer::Missing(); !missing.isEmpty())
                GTEST_SKIP() << missing.toStdString();
            QString error;
            m_server = Server(error);
            ASSERT_NE(m_server, nullptr) << error.toStdString();
            static int databases = 0;
            const QString name = QStringLiteral("store%1").arg(++databases);
            ASSERT_TRUE(m_server->CreateDatabase(name, error)) << error.toStdString();
            m_url = m_server->Url(name);
        }
        QString error;
        ASSERT_TRUE(ParseStoreLocation(m_url, m_location, error)) << error.toStdString();
    }

    QString SpoolFolder() const { return m_dir.filePath(QStringLiteral("vireskan/spool")); }

    QProcess* StartWriter(int n, int serial, int pauseMs = 0, bool shared = false) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(STORE_WRITER),
                 {m_url, QString::number(n), QString::number(serial), QString::number(pauseMs),
                  shared ? QStringLiteral("shared") : QStringLiteral("each")});
        return p;
    }

    QTemporaryDir m_dir;
    QString m_url;
    StoreLocation m_location;
    CPostgresServer* m_server = nullptr;
};

TEST_P(StoreTest, RoundTripHistoryAndIdempotentInserts) {
    QString error;
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();

    const CheckRecord later = SampleCheck(4711, QStringLiteral("2026-12-16T10:00:00.000Z"));
    CheckRecord earlier = SampleCheck(4711, QStringLiteral("2026-12-01T08:30:00.250Z"));
    earlier.pass = true;
    earlier.station = QStringLiteral("Prüfplatz 1");  // not only ASCII
    const CheckRecord other = SampleCheck(4712, QStringLiteral("2026-11-01T00:00:00.000Z"));
    bool inserted = false;
    for (const CheckRecord* r : {&later, const_cast<const CheckRecord*>(&earlier), &other}) {
        ASSERT_TRUE(store.Put(*r, inserted, error)) << error.toStdString();
        EXPECT_TRUE(inserted);
    }
    // The same result again (a push repeated, a check stored twice) is kept once.
    ASSERT_TRUE(store.Put(later, inserted, error));
    EXPECT_FALSE(inserted);
    qint64 count = 0;
    ASSERT_TRUE(store.Count(count, error));
    EXPECT_EQ(count, 3);

    const auto got = store.Get(later.id, error);
    ASSERT_TRUE(got) << error.toStdString();
    ExpectSame(*got, later);
    EXPECT_FALSE(store.Get(QStringLiteral("no-such-id"), error));

    std::vector<CheckSummary> history;
    ASSERT_TRUE(store.History(4711, history, error)) << error.toStdString();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, earlier.id);
    EXPECT_EQ(history[0].station, earlier.station);
    EXPECT_TRUE(history[0].pass);
    EXPECT_EQ(history[1].id, later.id);
    EXPECT_EQ(history[1].weak, 3);
    EXPECT_EQ(history[1].marginal, 1);
    EXPECT_EQ(history[1].maxSignal, 2896);
    ASSERT_TRUE(store.History(9999, history, error));
    EXPECT_TRUE(history.empty());

    // A spooled result the store already took (the answer to its insert was lost) is not doubled.
    CSpool spool(SpoolFolder());
    ASSERT_TRUE(spool.Add(later, m_location, error)) << error.toStdString();
    const CSpool::PushOutcome pushed = spool.Push(store);
    EXPECT_TRUE(pushed.ok);
    EXPECT_EQ(pushed.sent, 0);
    EXPECT_EQ(pushed.already, 1);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    ASSERT_TRUE(store.Count(count, error));
    EXPECT_EQ(count, 3);
}

// Station names by one rule on both backends: UTF-8 text is kept exactly (beyond the BMP, U+FFFD
// itself), and a name either backend would alter its own way (a byte that is not UTF-8, as the command
// line carries it; a NUL, which PostgreSQL refuses and SQLite keeps) is refused for its content, so a
// spooled one is set aside on either. Before, SQLite and PostgreSQL kept such a name differently.
TEST_P(StoreTest, StationNamesAreKeptExactlyOrRefusedAlikeOnBothBackends) {
    QString error;
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    struct Case {
        const char* what;
        QString station;
        const char* refusal;  // null: kept exactly
    };
    const Case cases[] = {
        {"beyond the BMP and U+FFFD", QStringLiteral("Halle 2 \U0001D11E \uFFFD ﬀ"), nullptr},
        {"a byte that is not UTF-8", QStringLiteral("caf") + QChar(char16_t(0xDCE9)), "is not UTF-8 text"},
        {"half a surrogate pair", QStringLiteral("x") + QChar(char16_t(0xD834)), "is not UTF-8 text"},
        {"a NUL", QStringLiteral("line") + QChar(u'\0') + QStringLiteral("2"), "holds a NUL character"},
    };
    qint64 kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckRecord r = SampleCheck(4711, QStringLiteral("2026-12-16T10:00:00.000Z"));
        r.station = c.station;
        bool inserted = false;
        CResultStore::PutFailure failure = CResultStore::PutFailure::Unavailable;
        const bool put = store.Put(r, inserted, error, &failure);
        if (!c.refusal) {
            ASSERT_TRUE(put) << error.toStdString();
            ++kept;
            const auto got = store.Get(r.id, error);
            ASSERT_TRUE(got) << error.toStdString();
            EXPECT_EQ(got->station, c.station);
            std::vector<CheckSummary> history;
            ASSERT_TRUE(store.History(4711, history, error));
            ASSERT_FALSE(history.empty());
            EXPECT_EQ(history.back().station, c.station);
            continue;
        }
        EXPECT_FALSE(put);
        EXPECT_EQ(failure, CResultStore::PutFailure::Refused);
        EXPECT_TRUE(error.contains(QStringLiteral("the station name ") + QLatin1String(c.refusal)))
            << error.toStdString();
        QString reason;
        EXPECT_FALSE(StationNameStorable(c.station, reason));

        // Spooled (the store was out of reach when it was made): the push sets it aside, as any result
        // refused for what it holds, and goes on.
        CSpool spool(SpoolFolder());
        ASSERT_TRUE(spool.Add(r, m_location, error)) << error.toStdString();
        const CSpool::PushOutcome pushed = spool.Push(store);
        EXPECT_TRUE(pushed.ok);
        EXPECT_EQ(pushed.sent, 0);
        EXPECT_EQ(pushed.setAside, 1);
        EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    }
    qint64 count = 0;
    ASSERT_TRUE(store.Count(count, error));
    EXPECT_EQ(count, kept);
}

TEST_P(StoreTest, FourProcessesAtOnceStoreExactlyAThousand) {
    // The store does not exist yet: the four also race to make and migrate it. Each keeps its
    // connection (a connection per check is what the server-stopped test runs).
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < 4; ++w) writers.emplace_back(StartWriter(250, 100 + w, 0, true));
    for (auto& p : writers) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_EQ(p->readAllStandardOutput().trimmed(), QByteArray("stored 250 spooled 0 lost 0"))
            << p->readAllStandardError().toStdString();
    }
    QString error;
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    qint64 count = 0;
    ASSERT_TRUE(store.Count(count, error));
    EXPECT_EQ(count, 1000);
    QSet<QString> ids;
    for (int w = 0; w < 4; ++w) {
        std::vector<CheckSummary> history;
        ASSERT_TRUE(store.History(100 + w, history, error));
        EXPECT_EQ(history.size(), 250u);
        for (const CheckSummary& s : history) ids.insert(s.id);
    }
    EXPECT_EQ(ids.size(), 1000);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
}

TEST_P(StoreTest, OlderSchemaMigratedNewerRefusedInOneLine) {
    QString error;
    const CheckRecord old = SampleCheck(31, QStringLiteral("2025-01-02T03:04:05.006Z"));
    {
        CResultStore v1(m_location);
        ASSERT_TRUE(v1.Open(error, 1)) << error.toStdString();
        // A row as the first schema held it: no reports-dropped column yet.
        QSqlQuery q(v1.Database());
        q.prepare(QStringLiteral(
            "INSERT INTO checks (id, serial, time_utc, station, tool_version, source, facts, result, strict, "
            "scans_judged, scans_set_aside, weak, marginal, max_signal, levels, last_scan) "
            "VALUES (?, 31, ?, 's', 'v', 'frame', '{\"nModelCode\": 75}', 'pass', 0, 10, 0, 0, 0, 2896, ?, "
            "'')"));
        q.addBindValue(old.id);
        q.addBindValue(old.timeUtc);
        q.addBindValue(EncodeLevels(old.boards));
        ASSERT_TRUE(q.exec());
        EXPECT_FALSE(q.exec(QStringLiteral("SELECT reports_dropped FROM checks")));
    }
    {
        CResultStore current(m_location);
        ASSERT_TRUE(current.Open(error)) << error.toStdString();
        int version = 0;
        ASSERT_TRUE(current.SchemaVersion(version, error));
        EXPECT_EQ(version, kStoreSchemaVersion);
        const auto got = current.Get(old.id, error);
        ASSERT_TRUE(got) << error.toStdString();
        EXPECT_EQ(got->reportsDropped, 0);
        EXPECT_EQ(got->facts.nModelCode, 75);
        EXPECT_EQ(got->boards.size(), old.boards.size());
        EXPECT_EQ(got->boards[0].min, old.boards[0].min);
        std::vector<CheckSummary> history;
        ASSERT_TRUE(current.History(31, history, error));
        EXPECT_EQ(history.size(), 1u);
        // A newer tool has been here.
        QSqlQuery q(current.Database());
        ASSERT_TRUE(
            q.exec(QStringLiteral("UPDATE vireskan_schema SET version = %1").arg(kStoreSchemaVersion + 1)));
    }
    CResultStore older(m_location);
    EXPECT_FALSE(older.Open(error));
    EXPECT_TRUE(error.contains(QStringLiteral("newer than this tool's"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    EXPECT_FALSE(error.contains(QString::fromLatin1(CPostgresServer::kPassword)));
}

TEST_P(StoreTest, FindingsSurviveTheStoreAndTheMigrationFromVersionTwo) {
    QString error;
    const CheckRecord before = SampleCheck(41, QStringLiteral("2025-01-02T03:04:05.006Z"));
    {
        CResultStore v2(m_location);
        ASSERT_TRUE(v2.Open(error, 2)) << error.toStdString();
        // Written as a version-2 tool writes it: no findings column.
        QSqlQuery q(v2.Database());
        q.prepare(QStringLiteral(
            "INSERT INTO checks (id, serial, time_utc, station, tool_version, source, facts, result, strict, "
            "scans_judged, scans_set_aside, reports_dropped, weak, marginal, max_signal, levels, last_scan) "
            "VALUES (?, 41, ?, 's', 'v', 'frame', '{}', 'fail', 0, 10, 0, 0, 1, 0, 2896, ?, '')"));
        q.addBindValue(before.id);
        q.addBindValue(before.timeUtc);
        q.addBindValue(EncodeLevels(before.boards));
        ASSERT_TRUE(q.exec());
        EXPECT_FALSE(q.exec(QStringLiteral("SELECT findings FROM checks")));
    }
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    const auto old = store.Get(before.id, error);
    ASSERT_TRUE(old) << error.toStdString();
    EXPECT_FALSE(old->findings.has_value());  // not kept, which is not "none"

    CheckRecord found = SampleCheck(41, QStringLiteral("2025-01-03T03:04:05.006Z"));
    Finding run;
    run.kind = FindingKind::LowRun;
    run.side = 1;
    run.firstBoard = run.lastBoard = 0;
    run.firstChannel = 20;
    run.lastChannel = 25;
    run.channels = 6;
    run.level = Share{300, 2896};
    run.neighbours = Share{2200, 2896};
    run.cause = "dirt on the bezel";
    run.action = "clean it";
    found.findings = std::vector<Finding>{run};
    CheckRecord none = SampleCheck(41, QStringLiteral("2025-01-04T03:04:05.006Z"));
    none.findings = std::vector<Finding>{};
    bool inserted = false;
    ASSERT_TRUE(store.Put(found, inserted, error)) << error.toStdString();
    ASSERT_TRUE(store.Put(none, inserted, error)) << error.toStdString();

    const auto got = store.Get(found.id, error);
    ASSERT_TRUE(got && got->findings) << error.toStdString();
    ASSERT_EQ(got->findings->size(), 1u);
    EXPECT_EQ((*got->findings)[0].kind, FindingKind::LowRun);
    EXPECT_EQ((*got->findings)[0].Where(), "Y0 20-25");
    EXPECT_EQ((*got->findings)[0].Evidence(), run.Evidence());
    EXPECT_EQ((*got->findings)[0].cause, run.cause);
    const auto empty = store.Get(none.id, error);
    ASSERT_TRUE(empty && empty->findings) << error.toStdString();
    EXPECT_TRUE(empty->findings->empty());

    std::vector<CheckSummary> history;
    ASSERT_TRUE(store.History(41, history, error)) << error.toStdString();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_FALSE(history[0].findings.has_value());
    ASSERT_TRUE(history[1].findings.has_value());
    EXPECT_EQ(FindingsBrief(*history[1].findings), "lowered run Y0 20-25");
    ASSERT_TRUE(history[2].findings.has_value());
    EXPECT_EQ(FindingsBrief(*history[2].findings), "no finding");
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest,
                         ::testing::Values(StoreLocation::Kind::SQLite, StoreLocation::Kind::PostgreSQL),
                         [](const auto& info) {
                             return info.param == StoreLocation::Kind::SQLite ? std::string("SQLite")
                                                                              : std::string("PostgreSQL");
                         });

class PostgresStoreTest : public StoreTest {};

TEST_P(PostgresStoreTest, ServerStoppedMidRunResultsWaitInTheSpoolAndArriveOnce) {
    std::unique_ptr<QProcess> writer(StartWriter(60, 7, 40));
    QString error;
    auto countNow = [&] {
        CResultStore store(m_location);
        qint64 n = -1;
        if (store.Open(error)) store.Count(n, error);
        return n;
    };
    QElapsedTimer guard;
    guard.start();
    while (countNow() < 10 && guard.elapsed() < 60000) QThread::msleep(20);
    ASSERT_TRUE(m_server->Stop(error)) << error.toStdString();
    while (SpoolFiles(SpoolFolder()) < 5 && guard.elapsed() < 120000) QThread::msleep(20);
    EXPECT_GE(SpoolFiles(SpoolFolder()), 5);
    ASSERT_TRUE(m_server->StartAgain(error)) << error.toStdString();
    ASSERT_TRUE(writer->waitForFinished(120000));
    const QByteArray out = writer->readAllStandardOutput();
    const QByteArray err = writer->readAllStandardError();
    EXPECT_TRUE(out.contains("lost 0")) << out.toStdString();
    EXPECT_TRUE(err.contains("waits in the spool")) << err.toStdString();
    // The password is in the URL the writer was given, and in none of what it printed or spooled.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromLatin1(CPostgresServer::kPassword));
    for (const QByteArray& secret : {QByteArray(CPostgresServer::kPassword), encoded}) {
        EXPECT_FALSE(out.contains(secret));
        EXPECT_FALSE(err.contains(secret)) << err.toStdString();
    }

    // What is still waiting arrives with the next push, and once only.
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    CSpool spool(SpoolFolder());
    for (const QString& id : spool.Pending(m_location)) {
        QFile file(SpoolFolder() + QLatin1Char('/') + id + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains(CPostgresServer::kPassword));
        EXPECT_FALSE(text.contains(encoded));
    }
    const CSpool::PushOutcome pushed = spool.Push(store);
    EXPECT_TRUE(pushed.ok) << pushed.error.toStdString();
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    qint64 count = 0;
    ASSERT_TRUE(store.Count(count, error));
    EXPECT_EQ(count, 60);
    std::vector<CheckSummary> history;
    ASSERT_TRUE(store.History(7, history, error));
    QSet<QString> ids;
    for (const CheckSummary& s : history) ids.insert(s.id);
    EXPECT_EQ(ids.size(), 60);
}

TEST_P(PostgresStoreTest, RefusalsNameTheStoreWithoutItsPassword) {
    QString error;
    StoreLocation missing;
    ASSERT_TRUE(ParseStoreLocation(m_server->Url(QStringLiteral("no_such_database")), missing, error));
    CResultStore store(missing);
    EXPECT_FALSE(store.Open(error));
    EXPECT_TRUE(error.contains(QStringLiteral("no_such_database"))) << error.toStdString();
    StoreLocation wrong;
    QString url = m_url;
    url.replace(QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(CPostgresServer::kPassword))),
                QStringLiteral("not-it"));
    ASSERT_TRUE(ParseStoreLocation(url, wrong, error));
    CResultStore refused(wrong);
    EXPECT_FALSE(refused.Open(error));
    EXPECT_TRUE(error.contains(QStringLiteral("password authentication failed"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("not-it"))) << error.toStdString();
    EXPECT_FALSE(m_location.Display().contains(QString::fromLatin1(CPostgresServer::kPassword)));
}

// What this process writes to its standard error meanwhile (libpq's default notice processor writes
// there), taken into a file.
class CStandardErrorCapture {
  public:
    CStandardErrorCapture() {
        EXPECT_TRUE(m_file.open());
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    QByteArray Stop() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile read(m_file.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray("(cannot be read)");
    }
    ~CStandardErrorCapture() { Stop(); }

  private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The server talks on the tool's connection (a trigger an administrator added that raises a NOTICE and a
// WARNING on every insert; the server stopped with the connection idle, which it ends with "FATAL:
// terminating connection due to administrator command"): none of it reaches standard error as libpq's
// own line. The store's message for the failure that follows is the tool's one line.
TEST_P(PostgresStoreTest, TheServersNoticesNeverReachStandardError) {
    QString error;
    {
        CResultStore store(m_location);
        ASSERT_TRUE(store.Open(error)) << error.toStdString();  // the schema, for the trigger
    }
    ASSERT_TRUE(m_server->Exec(m_location.database,
                               QStringLiteral("CREATE FUNCTION talk() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                              "BEGIN RAISE NOTICE 'row % arrived', NEW.id; "
                                              "RAISE WARNING 'audit table missing'; RETURN NEW; END $$"),
                               error))
        << error.toStdString();
    ASSERT_TRUE(m_server->Exec(
        m_location.database,
        QStringLiteral("CREATE TRIGGER talk BEFORE INSERT ON checks FOR EACH ROW EXECUTE FUNCTION talk()"),
        error))
        << error.toStdString();

    CStandardErrorCapture capture;
    CResultStore store(m_location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    bool inserted = false;
    EXPECT_TRUE(store.Put(SampleCheck(7, QStringLiteral("2026-12-16T10:00:00.000Z")), inserted, error))
        << error.toStdString();
    EXPECT_TRUE(inserted);
    ASSERT_TRUE(m_server->Stop(error)) << error.toStdString();
    CResultStore::PutFailure failure = CResultStore::PutFailure::Refused;
    EXPECT_FALSE(
        store.Put(SampleCheck(7, QStringLiteral("2026-12-16T10:01:00.000Z")), inserted, error, &failure));
    const QString putError = error;
    const QByteArray written = capture.Stop();
    ASSERT_TRUE(m_server->StartAgain(error)) << error.toStdString();
    EXPECT_EQ(failure, CResultStore::PutFailure::Unavailable);
    EXPECT_TRUE(putError.startsWith(store.Location().Display() + QStringLiteral(": cannot be written (")))
        << putError.toStdString();
    EXPECT_TRUE(putError.contains(QStringLiteral("terminating connection due to administrator command")))
        << putError.toStdString();
    EXPECT_FALSE(putError.contains(QLatin1Char('\n'))) << putError.toStdString();
    EXPECT_TRUE(written.isEmpty()) << written.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Server, PostgresStoreTest, ::testing::Values(StoreLocation::Kind::PostgreSQL));

// ---- without a server ------------------------------------------------------------------------------

TEST(StoreLocationTest, FilePathsAndUrlsWithTheirSecretsKeptOut) {
    struct Case {
        const char* text;
        StoreLocation::Kind kind;
        const char* display;  // null: refused, unless a path
        bool path = false;    // taken as a file path (shown as its absolute form)
    };
    const Case cases[] = {
        // Windows gives a path without a drive the current one.
        {"/var/lib/line2/results.sqlite", StoreLocation::Kind::SQLite, nullptr, true},
#ifdef _WIN32
        // A drive letter: a path on Windows; elsewhere a mistyped URL.
        {"C:\\line2\\results.sqlite", StoreLocation::Kind::SQLite, "C:/line2/results.sqlite"},
#else
        {"C:/line2/results.sqlite", StoreLocation::Kind::SQLite, nullptr},
#endif
        {"postgresql://station:pa%40ss@db.line2:5433/vireskan", StoreLocation::Kind::PostgreSQL,
         "postgresql://station@db.line2:5433/vireskan"},
        {"postgres:///vireskan?host=/run/postgresql&password=pa@ss", StoreLocation::Kind::PostgreSQL,
         "postgresql:///vireskan?host=/run/postgresql"},
        {"postgresql://db/vireskan?service=line2&sslmode=require", StoreLocation::Kind::PostgreSQL,
         "postgresql://db/vireskan"},
        {"postgresql://db/vireskan?Bad Key=1", StoreLocation::Kind::PostgreSQL, nullptr},
        // Schemes are case-insensitive; a mistyped URL is refused, never taken for a path.
        {"POSTGRESQL://station:pa%40ss@db.line2/vireskan", StoreLocation::Kind::PostgreSQL,
         "postgresql://station@db.line2/vireskan"},
        {"Postgres:///vireskan?host=/run/postgresql", StoreLocation::Kind::PostgreSQL,
         "postgresql:///vireskan?host=/run/postgresql"},
        {"postgresql:/station:pa@ss@db/vireskan", StoreLocation::Kind::PostgreSQL, nullptr},
        {"postgresql:station:pa@ss@db/vireskan", StoreLocation::Kind::PostgreSQL, nullptr},
        {" postgresql://station:pa@ss@db/vireskan", StoreLocation::Kind::PostgreSQL, nullptr},
        {"postgresql://station:pa@ss@db/vireskan ", StoreLocation::Kind::PostgreSQL, nullptr},
        {"postgresq://station:pa@ss@db/vireskan", StoreLocation::Kind::PostgreSQL, nullptr},
        {"sqlite:/var/lib/results.sqlite", StoreLocation::Kind::SQLite, nullptr},
        {"results.sqlite\t", StoreLocation::Kind::SQLite, nullptr},
        // A path that must look like one is written as a path.
        {"./postgresql:/results.sqlite", StoreLocation::Kind::SQLite, nullptr, true},
        {"line2:results.sqlite", StoreLocation::Kind::SQLite, nullptr, true},
        {"postgresql://[::1/x", StoreLocation::Kind::PostgreSQL, nullptr},
        {"", StoreLocation::Kind::SQLite, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StoreLocation location;
        QString error;
        const bool ok = ParseStoreLocation(QString::fromUtf8(c.text), location, error);
        ASSERT_EQ(ok, c.display != nullptr || c.path) << error.toStdString();
        if (!ok) {
            EXPECT_FALSE(error.contains(QStringLiteral("pa@ss")));
            EXPECT_FALSE(error.contains(QLatin1Char('\n')));
            continue;
        }
        EXPECT_EQ(location.kind, c.kind);
        if (c.path) {
            EXPECT_EQ(location.Display(),
                      QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromUtf8(c.text))));
            continue;
        }
        EXPECT_EQ(location.Display(), QString::fromUtf8(c.display));
        EXPECT_EQ(location.Scrub(QStringLiteral("x pa@ss y pa%40ss")).contains(QStringLiteral("pa")),
                  location.password.isEmpty());
    }
    StoreLocation location;
    QString error;
    ASSERT_TRUE(ParseStoreLocation(QStringLiteral("postgresql://db/v?service=line2&sslmode=require"),
                                   location, error));
    EXPECT_EQ(location.options, QStringLiteral("service='line2' sslmode='require' connect_timeout='5'"));
}

TEST(StoreLocationTest, OptionThenEnvironmentThenTheDefaultFile) {
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    qunsetenv("VIRESKAN_STORE");
    StoreLocation location;
    QString error;
    ASSERT_TRUE(ChooseStoreLocation(false, QString(), location, error));
    EXPECT_EQ(location.path, dir.path() + QStringLiteral("/vireskan/results.sqlite"));
    const QString fromEnvironment = dir.filePath(QStringLiteral("env.sqlite"));
    const QString fromOption = dir.filePath(QStringLiteral("option.sqlite"));
    qputenv("VIRESKAN_STORE", fromEnvironment.toLocal8Bit());
    ASSERT_TRUE(ChooseStoreLocation(false, QString(), location, error));
    EXPECT_EQ(location.path, fromEnvironment);
    ASSERT_TRUE(ChooseStoreLocation(true, fromOption, location, error));
    EXPECT_EQ(location.path, fromOption);
    qunsetenv("VIRESKAN_STORE");
    // Made on first use, folder and all.
    CResultStore store(StoreLocation{});
    ASSERT_TRUE(ChooseStoreLocation(false, QString(), location, error));
    CResultStore made(location);
    ASSERT_TRUE(made.Open(error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(location.path));
}

TEST(SpoolTest, AStoreThatCannotBeWrittenSpoolsAndTheNextCheckSendsItFirst) {
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    // A folder where the file should be: the store cannot be opened.
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    ASSERT_TRUE(QDir().mkpath(path));
    StoreLocation location;
    QString error;
    ASSERT_TRUE(ParseStoreLocation(path, location, error));
    CSpool spool;
    const CheckRecord first = SampleCheck(5, QStringLiteral("2026-12-16T10:00:00.000Z"));
    QString note;
    EXPECT_EQ(KeepResult(first, location, spool, note), KeepOutcome::Spooled);
    EXPECT_TRUE(note.startsWith(QStringLiteral("the result waits in the spool"))) << note.toStdString();
    EXPECT_EQ(spool.Pending(location), QStringList{first.id});

    // A damaged file in the spool is left alone and does not stop the others.
    QFile junk(spool.Folder() + QStringLiteral("/damaged.json"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("{\"store\": 1, \"check\": [");
    junk.close();

    ASSERT_TRUE(QDir(path).removeRecursively());
    const CheckRecord second = SampleCheck(5, QStringLiteral("2026-12-16T11:00:00.000Z"));
    EXPECT_EQ(KeepResult(second, location, spool, note), KeepOutcome::Stored);
    EXPECT_TRUE(note.contains(QStringLiteral("1 spooled results sent"))) << note.toStdString();
    CResultStore store(location);
    ASSERT_TRUE(store.Open(error));
    std::vector<CheckSummary> history;
    ASSERT_TRUE(store.History(5, history, error));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, first.id);
    EXPECT_TRUE(QFile::exists(junk.fileName()));
    EXPECT_TRUE(spool.Pending(location).isEmpty());
}

TEST(CheckRecordTest, DamagedLevelsAndDocumentsAreRefused) {
    const CheckRecord r = SampleCheck(1, QStringLiteral("t"));
    const QByteArray blob = EncodeLevels(r.boards);
    std::vector<BoardLevels> boards;
    ASSERT_TRUE(DecodeLevels(blob, boards));
    EXPECT_EQ(boards.size(), 2u);
    EXPECT_FALSE(DecodeLevels(blob.left(blob.size() - 1), boards));
    QByteArray huge = blob.left(8);
    huge.append("\xff\xff\xff\x7f", 4);  // two billion channels announced, none there
    EXPECT_FALSE(DecodeLevels(huge, boards));

    QString error;
    QJsonObject json = CheckToJson(r);
    ASSERT_TRUE(CheckFromJson(json, error));
    json.insert(QStringLiteral("result"), QStringLiteral("maybe"));
    EXPECT_FALSE(CheckFromJson(json, error));
    json = CheckToJson(r);
    json.remove(QStringLiteral("id"));
    EXPECT_FALSE(CheckFromJson(json, error));
    json = CheckToJson(r);
    QJsonObject board = json.value(QStringLiteral("boards")).toArray()[0].toObject();
    board.insert(QStringLiteral("max"), QJsonArray{1});
    json.insert(QStringLiteral("boards"), QJsonArray{board});
    EXPECT_FALSE(CheckFromJson(json, error));
}

}  // namespace
