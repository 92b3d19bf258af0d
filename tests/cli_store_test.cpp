// The store's commands end to end: the real program on small report logs written here and on the default
// store in a temporary data folder (XDG_DATA_HOME). The store itself against real databases:
// store_result_store_test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "chart/BaselineOutline.h"
#include "formats/ReportLog.h"
#include "protocol/SignalReports.h"
#include "support/PostgresServer.h"
#include "support/QtTestFiles.h"
#include "support/ReportLogText.h"
#include "support/ToolRun.h"

namespace {

class StoreCliTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The default store and the spool in the test's own data folder; the test's folder is the working one.
    ToolRun Run(const QStringList& args, const QMap<QString, QString>& extraEnv = {}) {
        QProcessEnvironment env = ToolEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("VIRESKAN_STORE"));
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it) env.insert(it.key(), it.value());
        return RunTool(args, env, m_dir.path());
    }

#ifndef _WIN32  // the permissions these bind are Unix's
    // As Run, but by a user whom permissions bind: root writes into any folder, so as root the program
    // runs as nobody, who is given the test's folder first.
    ToolRun RunUnprivileged(const QStringList& args) {
        QProcessEnvironment env = ToolEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("VIRESKAN_STORE"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        if (geteuid() != 0) {
            p.start(QStringLiteral(VIRESKAN_BINARY), args);
            return FinishTool(p);
        }
        EXPECT_EQ(QProcess::execute(QStringLiteral("chown"),
                                    {QStringLiteral("-R"), QStringLiteral("nobody"), m_dir.path()}),
                  0);
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                            QStringLiteral(VIRESKAN_BINARY)} +
                    args);
        return FinishTool(p);
    }
#endif

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString DefaultStore() const { return m_dir.filePath(QStringLiteral("data/vireskan/results.sqlite")); }
    QString SpoolFolder() const { return m_dir.filePath(QStringLiteral("data/vireskan/spool")); }

    QTemporaryDir m_dir;
};

constexpr int kChannels = 24;
constexpr int kMaxSignal = 1000;

// (side, index) -> levels of a board; a frame of X0, X1 and Y0.
using FrameLevels = std::map<std::pair<int, int>, std::vector<int>>;

FrameLevels HealthyFrame() {
    FrameLevels f;
    for (auto key : {std::pair(0, 0), std::pair(0, 1), std::pair(1, 0)}) {
        std::vector<int>& levels = f[key];
        for (int c = 0; c < kChannels; ++c) levels.push_back(800 + (c % 5) * 20);
    }
    return f;
}

// A log of three whole scans of the frame (the middle one 10 lower, so a minimum is not the last
// scan's level), with its facts line.
QString WriteLog(const QString& path, const FrameLevels& frame, int serial = 4711) {
    std::vector<LoggedReport> reports;
    for (int scan = 0; scan < 3; ++scan) {
        std::vector<BoardLevels> boards;
        for (const auto& [key, levels] : frame) {
            boards.push_back({key.first, key.second, levels});
            if (scan == 1)
                for (int& l : boards.back().levels) l = std::max(0, l - 10);
        }
        AppendScan(reports, boards);
    }
    DeviceFacts facts;
    facts.nModelCode = 75;
    facts.nSerialNumber = serial;
    facts.nHardwareVersion = 50;
    facts.nMaxSignal = kMaxSignal;
    WriteFile(path.toStdString(), ReportLogText(reports, facts));
    return path;
}

// The faults the three kinds of group stand for, each on the healthy frame's log as A.
TEST_F(StoreCliTest, CompareGroupsRunsWholeBoardsAndSingleChannels) {
    struct Case {
        const char* name;
        std::function<void(FrameLevels&)> fault;
        QStringList extra;
        int status;
        const char* fell;  // the groups as "kind board first-last" separated by "; "
        std::function<void(FrameLevels&)> factory = nullptr;  // A other than the healthy frame
    };
    const Case cases[] = {
        {"healthy", [](FrameLevels&) {}, {}, 0, ""},
        {"dirty bezel: X0 channels 9-16 a quarter lower",
         [](FrameLevels& f) {
             for (int c = 8; c < 16; ++c) f[{0, 0}][c] -= 250;
         },
         {},
         3,
         "run X0 9-16"},
        {"one dead LED: Y0 channel 5",
         [](FrameLevels& f) {
             f[{1, 0}][4] = 0;
         },
         {},
         3,
         "channel Y0 5-5"},
        {"a dead board: X1",
         [](FrameLevels& f) {
             f[{0, 1}].assign(kChannels, 15);
         },
         {},
         3,
         "board X1 1-24"},
        {"a dead board that had weak channels: X1, its channels 5 and 20 low already",
         [](FrameLevels& f) {
             f[{0, 1}].assign(kChannels, 15);
         },
         {},
         3,
         "board X1 1-24",
         [](FrameLevels& f) {
             f[{0, 1}][4] = 150;
             f[{0, 1}][19] = 100;
         }},
        {"a board gone",
         [](FrameLevels& f) {
             f.erase({0, 1});
         },
         {},
         3,
         "board X1 1-24"},
        {"a fall of exactly the limit is not beyond it",
         [](FrameLevels& f) {
             f[{0, 0}][3] -= 200;
         },
         {},
         0,
         ""},
        {"a lower limit catches it",
         [](FrameLevels& f) {
             f[{0, 0}][3] -= 200;
         },
         {QStringLiteral("--drop"), QStringLiteral("19.5")},
         3,
         "channel X0 4-4"},
        {"all three at once",
         [](FrameLevels& f) {
             for (int c = 0; c < 3; ++c) f[{0, 0}][c] = 300;
             f[{0, 1}].assign(kChannels, 0);
             f[{1, 0}][23] = 100;
         },
         {},
         3,
         "run X0 1-3; board X1 1-24; channel Y0 24-24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLevels factory = HealthyFrame();
        if (c.factory) c.factory(factory);
        const QString a = WriteLog(Path(QStringLiteral("factory.log")), factory);
        FrameLevels frame = HealthyFrame();
        c.fault(frame);
        const QString b = WriteLog(Path(QStringLiteral("field.log")), frame);
        const ToolRun run =
            Run(QStringList{QStringLiteral("compare"), a, b, QStringLiteral("--json")} + c.extra);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        const QJsonObject json = ParseObject(run.out);
        QStringList groups;
        for (const QJsonValue& v : json.value(QStringLiteral("fell")).toArray()) {
            const QJsonObject g = v.toObject();
            groups << QStringLiteral("%1 %2 %3-%4")
                          .arg(g.value(QStringLiteral("kind")).toString(),
                               g.value(QStringLiteral("board")).toString())
                          .arg(g.value(QStringLiteral("first")).toInt())
                          .arg(g.value(QStringLiteral("last")).toInt());
        }
        EXPECT_EQ(groups.join(QStringLiteral("; ")), QString::fromLatin1(c.fell));
        EXPECT_EQ(json.value(QStringLiteral("a")).toObject().value(QStringLiteral("kind")).toString(),
                  QStringLiteral("log"));
        // The text form tells the same groups and the same status.
        const ToolRun text = Run(QStringList{QStringLiteral("compare"), a, b} + c.extra);
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.out.contains("points:\n"), c.status == 3) << text.out.toStdString();
    }
    // The change is of the minimum, in points of % of the maximum signal.
    FrameLevels dead = HealthyFrame();
    dead[{1, 0}][4] = 0;
    const QString a = WriteLog(Path(QStringLiteral("factory.log")), HealthyFrame());
    const ToolRun run = Run({QStringLiteral("compare"), a, WriteLog(Path(QStringLiteral("dead.log")), dead),
                             QStringLiteral("--json")});
    const QJsonArray fell = ParseObject(run.out).value(QStringLiteral("fell")).toArray();
    ASSERT_EQ(fell.size(), 1);
    // Channel 5 of the healthy frame: 800 + 4 * 20 = 880, 870 in the middle scan: 87.0 % of 1000.
    EXPECT_DOUBLE_EQ(fell[0].toObject().value(QStringLiteral("worst")).toDouble(), -87.0);
}

TEST_F(StoreCliTest, ComparePictureIsBsChartWithAsOutlineOverIt) {
    const QString a = WriteLog(Path(QStringLiteral("factory.log")), HealthyFrame());
    FrameLevels frame = HealthyFrame();
    frame[{0, 1}].assign(kChannels, 100);  // X1 lost most of its signal
    const QString b = WriteLog(Path(QStringLiteral("field.log")), frame);
    const ToolRun compared =
        Run({QStringLiteral("compare"), a, b, QStringLiteral("--picture"), Path(QStringLiteral("c.png"))});
    ASSERT_EQ(compared.status, 3) << compared.err.toStdString();
    const ToolRun replayed =
        Run({QStringLiteral("replay"), b, QStringLiteral("--snapshot"), Path(QStringLiteral("b.png")),
             QStringLiteral("--model-json"), Path(QStringLiteral("b.json"))});
    ASSERT_EQ(replayed.status, 0) << replayed.err.toStdString();
    const QImage withOutline(Path(QStringLiteral("c.png")));
    const QImage plain(Path(QStringLiteral("b.png")));
    ASSERT_EQ(withOutline.size(), plain.size());
    ASSERT_FALSE(plain.isNull());
    // Every pixel that differs is the outline's colour; there are some on each board, and most on X1.
    const QRgb orange = QRgb(kBaselineOutlineArgb);
    const QJsonArray boards =
        ParseObject(FileBytes(Path(QStringLiteral("b.json")))).value(QStringLiteral("boards")).toArray();
    ASSERT_EQ(boards.size(), 3);
    std::vector<int> perBoard(3, 0);
    int other = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (withOutline.pixel(x, y) == plain.pixel(x, y)) continue;
            if (withOutline.pixel(x, y) != orange) {
                ++other;
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                const QJsonArray r = boards[i].toObject().value(QStringLiteral("rect")).toArray();
                if (x >= r[0].toInt() && x < r[2].toInt() && y >= r[1].toInt() && y < r[3].toInt())
                    ++perBoard[i];
            }
        }
    }
    EXPECT_EQ(other, 0);
    // X boards first: X0, X1, Y0. X1's outlines box the lost part down to the bars.
    EXPECT_GT(perBoard[0], 0);
    EXPECT_GT(perBoard[2], 0);
    EXPECT_GT(perBoard[1], 3 * perBoard[0]);
}

TEST_F(StoreCliTest, BadCommandLinesAndMissingChecksAreRefusedWithTheirStatus) {
    const QString a = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    struct Case {
        QStringList args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("compare"), a}, 7, "two checks are needed"},
        {{QStringLiteral("compare"), a, a, QStringLiteral("--drop"), QStringLiteral("-1")}, 31, "--drop"},
        {{QStringLiteral("compare"), a, a, QStringLiteral("--drop"), QStringLiteral("x")}, 31, "--drop"},
        {{QStringLiteral("compare"), a, QStringLiteral("no-such-id")}, 30, "no check with id no-such-id"},
        {{QStringLiteral("compare"), QStringLiteral("12:first"), a}, 30, "no check of frame 12"},
        {{QStringLiteral("history"), QStringLiteral("4711")}, 30, "no check of frame 4711"},
        {{QStringLiteral("history"), QStringLiteral("x")}, 7, "not a serial number"},
        {{QStringLiteral("history"), QStringLiteral("1"), QStringLiteral("--store"),
          QStringLiteral("postgresql://[x")},
         32,
         "malformed"},
        {{QStringLiteral("store")}, 7, "--push"},
        {{QStringLiteral("compare"), a, a, QStringLiteral("--picture"), Path(QStringLiteral("p.gif"))},
         11,
         ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
    }
}

// A store that looks like a mistyped URL is refused in one line, by every command, before anything is
// made: before, it became an SQLite file whose folders were the URL's parts, its password among them.
TEST_F(StoreCliTest, AMistypedStoreUrlIsRefusedAndNeverMadeIntoAPath) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QStringList stores{QStringLiteral("postgresql:/station:Secr3t@db/vireskan"),
                             QStringLiteral("postgres:station:Secr3t@db/vireskan"),
                             QStringLiteral(" postgresql://station:Secr3t@db/vireskan"),
                             QStringLiteral("postgresq://station:Secr3t@db/vireskan")};
    const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& store : stores) {
        const QList<QStringList> commands{
            {QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
             QStringLiteral("3"), QStringLiteral("--store"), store},
            {QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"), store},
            {QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), store}};
        for (const QStringList& command : commands) {
            SCOPED_TRACE(
                (command[0] + QStringLiteral(" --store '") + store + QLatin1Char('\'')).toStdString());
            const ToolRun run = Run(command);
            EXPECT_EQ(run.status, 32) << run.err.toStdString();
            EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
            EXPECT_FALSE(run.err.contains("Secr3t")) << run.err.toStdString();
        }
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_FALSE(QFile::exists(DefaultStore()));
}

// ---- check keeps its results ------------------------------------------------------------------------

int SpoolFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).size();
}

TEST_F(StoreCliTest, ChecksAreKeptInTheDefaultStoreAndHistoryAndCompareReadThem) {
    const QString healthy = WriteLog(Path(QStringLiteral("factory.log")), HealthyFrame());
    FrameLevels dead = HealthyFrame();
    dead[{1, 0}][4] = 0;
    const QString field = WriteLog(Path(QStringLiteral("field.log")), dead);
    ToolRun run = Run({QStringLiteral("check"), QStringLiteral("--log"), healthy, QStringLiteral("--scans"),
                       QStringLiteral("3"), QStringLiteral("--station"), QStringLiteral("line 2")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(DefaultStore()));
    run = Run({QStringLiteral("check"), QStringLiteral("--log"), field, QStringLiteral("--scans"),
               QStringLiteral("3"), QStringLiteral("--station"), QStringLiteral("field")});
    EXPECT_EQ(run.status, 3);
    // Not kept: --no-store.
    run = Run({QStringLiteral("check"), QStringLiteral("--log"), field, QStringLiteral("--scans"),
               QStringLiteral("3"), QStringLiteral("--no-store")});
    EXPECT_EQ(run.status, 3);

    run = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--json")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject history = ParseObject(run.out);
    const QJsonArray checks = history.value(QStringLiteral("checks")).toArray();
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].toObject().value(QStringLiteral("station")).toString(), QStringLiteral("line 2"));
    EXPECT_EQ(checks[0].toObject().value(QStringLiteral("result")).toString(), QStringLiteral("pass"));
    EXPECT_EQ(checks[0].toObject().value(QStringLiteral("source")).toString(), QStringLiteral("factory.log"));
    EXPECT_EQ(checks[1].toObject().value(QStringLiteral("station")).toString(), QStringLiteral("field"));
    EXPECT_EQ(checks[1].toObject().value(QStringLiteral("weakChannels")).toInt(), 1);
    const QJsonArray fallen = history.value(QStringLiteral("fallen")).toArray();
    ASSERT_EQ(fallen.size(), 1);  // only the dead LED fell at all
    EXPECT_EQ(fallen[0].toObject().value(QStringLiteral("board")).toString(), QStringLiteral("Y0"));
    EXPECT_EQ(fallen[0].toObject().value(QStringLiteral("channel")).toInt(), 5);
    EXPECT_DOUBLE_EQ(fallen[0].toObject().value(QStringLiteral("first")).toDouble(), 87.0);
    EXPECT_DOUBLE_EQ(fallen[0].toObject().value(QStringLiteral("last")).toDouble(), 0.0);
    run = Run({QStringLiteral("history"), QStringLiteral("4711")});
    EXPECT_TRUE(run.out.contains("frame 4711: 2 checks")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Y0           5    87.0     0.0    -87.0")) << run.out.toStdString();

    // Stored checks compare as the logs do, by id or by their place in the history.
    run = Run({QStringLiteral("compare"), QStringLiteral("4711:first"), QStringLiteral("4711:last"),
               QStringLiteral("--json")});
    EXPECT_EQ(run.status, 3);
    const QJsonArray fell = ParseObject(run.out).value(QStringLiteral("fell")).toArray();
    ASSERT_EQ(fell.size(), 1);
    EXPECT_EQ(fell[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("channel"));
    const QString lastId = checks[1].toObject().value(QStringLiteral("id")).toString();
    run = Run({QStringLiteral("compare"), lastId, field});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();

    // The stored last scan draws the picture replay draws of the same log.
    run = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--snapshot"), lastId,
               Path(QStringLiteral("stored.png"))});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    run = Run({QStringLiteral("replay"), field, QStringLiteral("--snapshot"),
               Path(QStringLiteral("replayed.png")), QStringLiteral("--model-json"),
               Path(QStringLiteral("m.json"))});
    ASSERT_EQ(run.status, 0);
    const QImage stored(Path(QStringLiteral("stored.png"))), replayed(Path(QStringLiteral("replayed.png")));
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored, replayed);
}

TEST_F(StoreCliTest, AStoreThatCannotBeWrittenKeepsTheStatusAndTheSpoolIsPushedOnce) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QString folder = Path(QStringLiteral("results.sqlite"));  // a folder where the file should be
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList check{
        QStringLiteral("check"), QStringLiteral("--log"),   log,   QStringLiteral("--scans"),
        QStringLiteral("3"),     QStringLiteral("--store"), folder};
    ToolRun run = Run(check);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.contains("PASS"));
    EXPECT_TRUE(run.err.startsWith("vireskan check: the result waits in the spool")) << run.err.toStdString();
    EXPECT_EQ(run.err.count('\n'), 1);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 1);
    run = Run({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), folder});
    EXPECT_EQ(run.status, 28);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 1);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    run = Run({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), folder});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(": 1 sent, 0 already stored, 0 waiting, 0 set aside"))
        << run.out.toStdString();
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    run = Run({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), folder});
    EXPECT_TRUE(run.out.contains(": 0 sent, 0 already stored, 0 waiting, 0 set aside"))
        << run.out.toStdString();
    run = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"), folder,
               QStringLiteral("--json")});
    EXPECT_EQ(ParseObject(run.out).value(QStringLiteral("checks")).toArray().size(), 1);
    // The spooled one is stored before the next check's own, by the next check itself.
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("other.sqlite"))));
    Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
         QStringLiteral("3"), QStringLiteral("--store"), Path(QStringLiteral("other.sqlite"))});
    ASSERT_TRUE(QDir(Path(QStringLiteral("other.sqlite"))).removeRecursively());
    run = Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
               QStringLiteral("3"), QStringLiteral("--store"), Path(QStringLiteral("other.sqlite"))});
    EXPECT_TRUE(run.err.contains("1 spooled results sent")) << run.err.toStdString();
    run = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"),
               Path(QStringLiteral("other.sqlite"))});
    EXPECT_TRUE(run.out.contains("frame 4711: 2 checks")) << run.out.toStdString();
}

TEST_F(StoreCliTest, APasswordInTheStoresUrlAppearsInNoOutputAndNoFile) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QString secret = QStringLiteral("Sup3r-s3cret");
    // No server listens in this folder: the store cannot be reached.
    const QString url = QStringLiteral("postgresql://station:%1@/vireskan?host=%2")
                            .arg(secret, Path(QStringLiteral("nosocket")));
    const QList<QStringList> commands{
        {QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
         QStringLiteral("3"), QStringLiteral("--store"), url},
        {QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), url},
        {QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"), url},
        {QStringLiteral("compare"), QStringLiteral("4711:first"), log, QStringLiteral("--store"), url},
        {QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"),
         url + QStringLiteral("&Not A Keyword=1")},
    };
#ifdef _WIN32
    // Windows refuses a PostgreSQL store before reaching it (no libpq there); the refusal names it still.
    const QList<int> statuses{32, 32, 32, 32, 32};
#else
    const QList<int> statuses{0, 28, 28, 28, 32};
#endif
    for (int i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i][0].toStdString());
        const ToolRun run = Run(commands[i]);
        EXPECT_EQ(run.status, statuses[i]) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(secret.toUtf8()));
        EXPECT_FALSE(run.err.contains(secret.toUtf8())) << run.err.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    // Nor with the password in the environment, as libpq takes it.
    const ToolRun run =
        Run({QStringLiteral("store"), QStringLiteral("--push")},
            {{QStringLiteral("VIRESKAN_STORE"), url}, {QStringLiteral("PGPASSWORD"), secret}});
    EXPECT_FALSE(run.err.contains(secret.toUtf8()));
#ifdef _WIN32
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);  // Linux-only: nothing is spooled for a store Windows refuses
    return;
#endif
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 1);
    for (const QString& name : QDir(SpoolFolder()).entryList(QDir::Files)) {
        QFile file(SpoolFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains(secret.toUtf8()));
        // Filed under the store as libpq resolves it: the default port included.
        EXPECT_TRUE(text.contains("postgresql://station@:5432/vireskan?host=")) << text.toStdString();
    }
}

// The same commands against a real PostgreSQL server, its password in the URL.
TEST_F(StoreCliTest, CheckHistoryAndCompareOnAServer) {
    if (const QString missing = CPostgresServer::Missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    CPostgresServer server;
    QString error;
    ASSERT_TRUE(server.Start(error)) << error.toStdString();
    ASSERT_TRUE(server.CreateDatabase(QStringLiteral("line2"), error)) << error.toStdString();
    const QString url = server.Url(QStringLiteral("line2"));
    FrameLevels bezel = HealthyFrame();
    for (int c = 3; c < 9; ++c) bezel[{0, 1}][c] -= 300;
    const QStringList logs{WriteLog(Path(QStringLiteral("factory.log")), HealthyFrame()),
                           WriteLog(Path(QStringLiteral("field.log")), bezel)};
    for (const QString& log : logs) {
        const ToolRun run =
            Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
                 QStringLiteral("3"), QStringLiteral("--store"), url});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
    ToolRun run = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--json")},
                      {{QStringLiteral("VIRESKAN_STORE"), url}});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject history = ParseObject(run.out);
    EXPECT_EQ(history.value(QStringLiteral("checks")).toArray().size(), 2);
    EXPECT_EQ(history.value(QStringLiteral("fallen")).toArray().size(), 6);
    EXPECT_FALSE(history.value(QStringLiteral("store"))
                     .toString()
                     .contains(QString::fromLatin1(CPostgresServer::kPassword)));
    run = Run({QStringLiteral("compare"), QStringLiteral("4711:first"), QStringLiteral("4711:last"),
               QStringLiteral("--store"), url});
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("run X1 channels 4-9: 6 neighbouring channels")) << run.out.toStdString();
    EXPECT_TRUE(QDir(SpoolFolder()).entryList(QDir::Files).isEmpty());
}

// ---- where spooled results go, and what a push says --------------------------------------------------

// One server for the tests below, each with databases of its own.
class StoreServerCliTest : public StoreCliTest {
  protected:
    static void SetUpTestSuite() {
        if (!CPostgresServer::Missing().isEmpty()) return;
        s_server = new CPostgresServer;
        if (!s_server->Start(s_error)) {
            delete s_server;
            s_server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        StoreCliTest::SetUp();
        if (const QString missing = CPostgresServer::Missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_NE(s_server, nullptr) << s_error.toStdString();
    }

    // The tool against the server: its password from the environment, as libpq takes it.
    ToolRun RunOn(const QStringList& args, QMap<QString, QString> env = {}) {
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(CPostgresServer::kPassword));
        return Run(args, env);
    }
    ToolRun CheckInto(const QString& url, const QString& station, const QMap<QString, QString>& env = {}) {
        if (m_log.isEmpty()) m_log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
        return RunOn(
            {QStringLiteral("check"), QStringLiteral("--log"), m_log, QStringLiteral("--scans"),
             QStringLiteral("3"), QStringLiteral("--store"), url, QStringLiteral("--station"), station},
            env);
    }
    // The checks of frame 4711 in a store (-1 when history fails otherwise than with "no check").
    int Checks(const QString& url, const QMap<QString, QString>& env = {}) {
        const ToolRun run = RunOn({QStringLiteral("history"), QStringLiteral("4711"),
                                   QStringLiteral("--json"), QStringLiteral("--store"), url},
                                  env);
        if (run.status == 30) return 0;
        if (run.status != 0) return -1;
        return int(ParseObject(run.out).value(QStringLiteral("checks")).toArray().size());
    }
    bool Sql(const QString& database, const QString& statement) {
        QString error;
        const bool ok = s_server->Exec(database, statement, error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    bool CreateDatabase(const QString& name) {
        QString error;
        const bool ok = s_server->CreateDatabase(name, error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    QString SocketUrl() const {
        return QStringLiteral("postgresql://%1@/?host=%2")
            .arg(QString::fromLatin1(CPostgresServer::kUser), s_server->SocketDir());
    }

    static CPostgresServer* s_server;
    static QString s_error;
    QString m_log;
};
CPostgresServer* StoreServerCliTest::s_server = nullptr;
QString StoreServerCliTest::s_error;

// Two stores whose URLs differ only where libpq resolves them (a service file, its environment): a result
// spooled for the one that cannot be reached waits for it alone, and the other's check and push leave it
// there. Before, both were filed as "postgresql:///" and the other store took it.
TEST_F(StoreServerCliTest, ASpooledResultArrivesOnlyInTheStoreItWasMeantFor) {
    QFile services(Path(QStringLiteral("pg_service.conf")));
    ASSERT_TRUE(services.open(QIODevice::WriteOnly));
    services.write(
        QStringLiteral("[line2]\nhost=%1\ndbname=svc_line2\nuser=%2\n\n[line3]\nhost=%1\ndbname=svc_line3\n"
                       "user=%2\n")
            .arg(s_server->SocketDir(), QString::fromLatin1(CPostgresServer::kUser))
            .toUtf8());
    services.close();
    struct Case {
        const char* how;
        QString urlA, urlB;
        QMap<QString, QString> envA, envB;
        QString databaseA, databaseB;
    };
    const QMap<QString, QString> serviceFile{{QStringLiteral("PGSERVICEFILE"), services.fileName()}};
    const Case cases[] = {
        {"service file", QStringLiteral("postgresql:///?service=line2"),
         QStringLiteral("postgresql:///?service=line3"), serviceFile, serviceFile,
         QStringLiteral("svc_line2"), QStringLiteral("svc_line3")},
        {"environment",
         SocketUrl(),
         SocketUrl(),
         {{QStringLiteral("PGDATABASE"), QStringLiteral("env_line2")}},
         {{QStringLiteral("PGDATABASE"), QStringLiteral("env_line3")}},
         QStringLiteral("env_line2"),
         QStringLiteral("env_line3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QDir(SpoolFolder()).removeRecursively();
        ASSERT_TRUE(CreateDatabase(c.databaseB));
        // A's database is not there yet: its result waits, named by where it was meant to go.
        ToolRun run = CheckInto(c.urlA, QStringLiteral("a"), c.envA);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("the result waits in the spool")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.databaseA.toUtf8())) << run.err.toStdString();
        ASSERT_EQ(SpoolFiles(SpoolFolder()), 1);

        run = CheckInto(c.urlB, QStringLiteral("b"), c.envB);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        run = RunOn({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), c.urlB},
                    c.envB);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("0 sent")) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("; 1 wait for other stores: ")) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("/" + c.databaseA.toUtf8())) << run.out.toStdString();
        EXPECT_EQ(run.out.count('\n'), 1);
        EXPECT_EQ(Checks(c.urlB, c.envB), 1);
        EXPECT_EQ(SpoolFiles(SpoolFolder()), 1);

        ASSERT_TRUE(CreateDatabase(c.databaseA));
        run = RunOn({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), c.urlA},
                    c.envA);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains("1 sent, 0 already stored, 0 waiting, 0 set aside"))
            << run.out.toStdString();
        EXPECT_EQ(Checks(c.urlA, c.envA), 1);
        EXPECT_EQ(Checks(c.urlB, c.envB), 1);
        EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    }
}

// A column narrowed by hand refuses a long station name: that result is set aside with its reason and
// the results after it are stored, by the check and by the push alike; --retry-set-aside sends it once
// the column takes it. Before, it stayed first in the spool and every later result waited behind it.
TEST_F(StoreServerCliTest, ARefusedResultIsSetAsideAndNeverHoldsBackTheNext) {
    const QString url = s_server->Url(QStringLiteral("narrowed"));
    const QString longName = QStringLiteral("assembly station twelve");
    // Spooled while the database is missing: the long one first.
    EXPECT_EQ(CheckInto(url, longName).status, 0);
    EXPECT_EQ(CheckInto(url, QStringLiteral("st 1")).status, 0);
    ASSERT_EQ(SpoolFiles(SpoolFolder()), 2);
    ASSERT_TRUE(CreateDatabase(QStringLiteral("narrowed")));
    EXPECT_EQ(Checks(url), 0);  // made the schema, sent nothing
    ASSERT_TRUE(Sql(QStringLiteral("narrowed"),
                    QStringLiteral("ALTER TABLE checks ALTER COLUMN station TYPE varchar(12)")));

    ToolRun run = RunOn({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), url});
    EXPECT_EQ(run.status, 29) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("1 sent, 0 already stored, 0 waiting, 1 set aside"))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("set aside")) << run.err.toStdString();
    EXPECT_EQ(Checks(url), 1);
    const QDir aside(SpoolFolder() + QStringLiteral("/set-aside"));
    const QStringList reasons = aside.entryList({QStringLiteral("*.reason")}, QDir::Files);
    ASSERT_EQ(reasons.size(), 1);
    QFile reason(aside.filePath(reasons[0]));
    ASSERT_TRUE(reason.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reason.readAll().contains("too long")) << "the server's reason is kept";

    // The check's own refused result is set aside too; the next one is stored.
    run = CheckInto(url, longName);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.startsWith("vireskan check: the result was set aside")) << run.err.toStdString();
    run = CheckInto(url, QStringLiteral("st 2"));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(Checks(url), 2);
    EXPECT_EQ(aside.entryList({QStringLiteral("*.json")}, QDir::Files).size(), 2);

    ASSERT_TRUE(
        Sql(QStringLiteral("narrowed"), QStringLiteral("ALTER TABLE checks ALTER COLUMN station TYPE text")));
    run = RunOn({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), url});
    EXPECT_EQ(run.status, 29) << "set aside stays aside until asked";
    run = RunOn({QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--retry-set-aside"),
                 QStringLiteral("--store"), url});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("2 sent, 0 already stored, 0 waiting, 0 set aside"))
        << run.out.toStdString();
    EXPECT_EQ(Checks(url), 4);
    EXPECT_TRUE(aside.entryList(QDir::Files).isEmpty());
}

// A station name that is not UTF-8 (bytes as a shell passes them) is refused before anything is judged or
// kept, the same way for a file store and a server: one line naming the bytes escaped, status 7, no store
// made, nothing stored and nothing spooled. Before, SQLite and PostgreSQL each kept it altered their way.
TEST_F(StoreServerCliTest, AStationNameThatIsNotUtf8IsRefusedAtTheDoorOfEitherStore) {
    ASSERT_TRUE(CreateDatabase(QStringLiteral("bytes")));
    const QString url = s_server->Url(QStringLiteral("bytes"));
    const QString file = Path(QStringLiteral("results.sqlite"));
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    for (const QString& store : {file, url}) {
        SCOPED_TRACE(store.toStdString());
        // QProcess would pass the argument through UTF-8: the shell's printf makes the byte 0xe9.
        QProcessEnvironment env = ToolEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" --station \"$(printf 'caf\\351')\""),
             QStringLiteral(VIRESKAN_BINARY), QStringLiteral("check"), QStringLiteral("--log"), log,
             QStringLiteral("--scans"), QStringLiteral("3"), QStringLiteral("--store"), store});
        const ToolRun run = FinishTool(p);
        EXPECT_EQ(run.status, 7) << run.err.toStdString();
        EXPECT_EQ(run.err, "vireskan check: --station caf\\xe9: the station name is not UTF-8 text\n");
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(Checks(url), 0);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
    // The same name in UTF-8 is kept as given; a log's name with that byte is kept as messages show it.
    EXPECT_EQ(CheckInto(url, QStringLiteral("café")).status, 0);
    QProcessEnvironment env = ToolEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(CPostgresServer::kPassword));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "name=\"$(printf 'caf\\351').log\"; cp a.log \"$name\" && exec \"$0\" \"$@\" \"$name\""),
             QStringLiteral(VIRESKAN_BINARY), QStringLiteral("check"), QStringLiteral("--scans"),
             QStringLiteral("3"), QStringLiteral("--store"), url, QStringLiteral("--log")});
    const ToolRun check = FinishTool(p);
    EXPECT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_TRUE(check.err.isEmpty()) << check.err.toStdString();
    const ToolRun history = RunOn({QStringLiteral("history"), QStringLiteral("4711"),
                                   QStringLiteral("--json"), QStringLiteral("--store"), url});
    const QJsonArray checks = ParseObject(history.out).value(QStringLiteral("checks")).toArray();
    ASSERT_EQ(checks.size(), 2) << history.out.toStdString();
    QStringList stations, sources;
    for (const QJsonValue& c : checks) {
        stations << c.toObject().value(QStringLiteral("station")).toString();
        sources << c.toObject().value(QStringLiteral("source")).toString();
    }
    EXPECT_EQ(stations.count(QStringLiteral("café")), 1);
    EXPECT_TRUE(sources.contains(QStringLiteral("caf\\xe9.log"))) << sources.join(' ').toStdString();
}

// A store whose server talks on every insert (a trigger an administrator added): check says nothing but
// its own lines; none of the server's NOTICE or WARNING reaches standard error.
TEST_F(StoreServerCliTest, TheServersNoticesNeverReachTheTerminal) {
    ASSERT_TRUE(CreateDatabase(QStringLiteral("talking")));
    const QString url = s_server->Url(QStringLiteral("talking"));
    ASSERT_EQ(Checks(url), 0);  // the schema, for the trigger
    ASSERT_TRUE(
        Sql(QStringLiteral("talking"),
            QStringLiteral("CREATE FUNCTION talk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                           "RAISE NOTICE 'row % arrived', NEW.id; RAISE WARNING 'audit table missing'; "
                           "RETURN NEW; END $$")));
    ASSERT_TRUE(Sql(QStringLiteral("talking"), QStringLiteral("CREATE TRIGGER talk BEFORE INSERT ON checks "
                                                              "FOR EACH ROW EXECUTE FUNCTION talk()")));
    ToolRun run = CheckInto(url, QStringLiteral("st 1"));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_EQ(Checks(url), 1);
}

// Two pushes of the same spool at once: each result is stored once and counted once, both end with 0 and
// neither calls the files the other sent damaged.
TEST_F(StoreServerCliTest, TwoPushesAtOnceSendEachResultOnce) {
    const QString url = s_server->Url(QStringLiteral("burst"));
    constexpr int kResults = 16;
    for (int i = 0; i < kResults; ++i) ASSERT_EQ(CheckInto(url, QStringLiteral("s%1").arg(i)).status, 0);
    ASSERT_EQ(SpoolFiles(SpoolFolder()), kResults);
    ASSERT_TRUE(CreateDatabase(QStringLiteral("burst")));
    QProcessEnvironment env = ToolEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(CPostgresServer::kPassword));
    QProcess pushes[2];
    for (QProcess& p : pushes) {
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VIRESKAN_BINARY),
                {QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"), url});
    }
    int sent = 0;
    for (QProcess& p : pushes) {
        const ToolRun run = FinishTool(p);
        EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("damaged")) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(" 0 already stored")) << run.out.toStdString();
        const int at = run.out.indexOf(" sent,");
        ASSERT_GT(at, 0) << run.out.toStdString();
        sent += run.out.mid(run.out.lastIndexOf(' ', at - 1) + 1, at - run.out.lastIndexOf(' ', at - 1) - 1)
                    .toInt();
    }
    EXPECT_EQ(sent, kResults);
    EXPECT_EQ(Checks(url), kResults);
    EXPECT_EQ(SpoolFiles(SpoolFolder()), 0);
}

#ifndef _WIN32  // Unix permissions and an unprivileged user
// A spool folder the push may not write: the store takes the results, but their files stay, so they
// still wait (and are counted as already stored next time): the push says so with a status that is not 0.
TEST_F(StoreCliTest, APushWhoseSpoolFilesCannotBeRemovedIsNotDone) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QString store = Path(QStringLiteral("results.sqlite"));
    ASSERT_TRUE(QDir().mkpath(store));  // a folder where the file should be: spooled
    const QStringList check{
        QStringLiteral("check"), QStringLiteral("--log"),   log,  QStringLiteral("--scans"),
        QStringLiteral("3"),     QStringLiteral("--store"), store};
    ASSERT_EQ(Run(check).status, 0);
    ASSERT_EQ(SpoolFiles(SpoolFolder()), 1);
    ASSERT_TRUE(QDir(store).removeRecursively());
    ASSERT_EQ(chmod(QFile::encodeName(SpoolFolder()).constData(), 0555), 0);
    const QStringList push{QStringLiteral("store"), QStringLiteral("--push"), QStringLiteral("--store"),
                           store};
    ToolRun run = RunUnprivileged(push);
    EXPECT_EQ(run.status, 29) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("1 sent, 0 already stored, 1 waiting")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("cannot be removed")) << run.err.toStdString();
    chmod(QFile::encodeName(SpoolFolder()).constData(), 0755);
    run = Run(push);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("0 sent, 1 already stored, 0 waiting")) << run.out.toStdString();
}

// A store file in a folder its reader may not write (an exported file) is read by history and compare;
// a file made read-only for a while gets no -shm of that mode beside it, and a writer gives a stale one
// of its own the file's mode again: once the file is writable, the next check is stored, not spooled.
TEST_F(StoreCliTest, ReadOnlyStoresAreReadAndLeaveNothingThatBlocksTheNextWriter) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QString folder = Path(QStringLiteral("export"));
    const QString store = folder + QStringLiteral("/results.sqlite");
    const QStringList check{
        QStringLiteral("check"), QStringLiteral("--log"),   log,  QStringLiteral("--scans"),
        QStringLiteral("3"),     QStringLiteral("--store"), store};
    const QStringList history{QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--store"),
                              store};
    const QStringList compare{QStringLiteral("compare"), QStringLiteral("4711:first"),
                              QStringLiteral("4711:last"), QStringLiteral("--store"), store};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(RunUnprivileged(check).status, 0);
    const auto beside = [&folder] {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    const QByteArray file = QFile::encodeName(store), dir = QFile::encodeName(folder);

    ASSERT_EQ(chmod(file.constData(), 0444), 0);
    ASSERT_EQ(chmod(dir.constData(), 0555), 0);
    ToolRun run = RunUnprivileged(history);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("frame 4711: 2 checks")) << run.out.toStdString();
    run = RunUnprivileged(compare);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();

    // The folder writable again, the file not yet: readers and a writer leave nothing beside it.
    ASSERT_EQ(chmod(dir.constData(), 0755), 0);
    EXPECT_EQ(RunUnprivileged(history).status, 0);
    run = RunUnprivileged(check);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.contains("the result waits in the spool")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("read-only")) << run.err.toStdString();
    EXPECT_EQ(beside(), QStringList{QStringLiteral("results.sqlite")});

    // A -shm an older reader left with the read-only mode.
    QFile shm(store + QStringLiteral("-shm"));
    ASSERT_TRUE(shm.open(QIODevice::WriteOnly));
    shm.close();
    ASSERT_EQ(chmod(QFile::encodeName(shm.fileName()).constData(), 0444), 0);
    ASSERT_EQ(chmod(file.constData(), 0644), 0);
    run = RunUnprivileged(check);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "vireskan check: 1 spooled results sent to " + QFile::encodeName(store) + "\n");
    run = RunUnprivileged(history);
    EXPECT_TRUE(run.out.contains("frame 4711: 4 checks")) << run.out.toStdString();
}
#endif

// A station name from the store reaches the terminal escaped and cut: before, its escape sequences
// cleared and recoloured the screen and a 10 kB name was printed whole. JSON keeps the name as stored.
TEST_F(StoreCliTest, StationNamesPrintEscapedAndCut) {
    const QString log = WriteLog(Path(QStringLiteral("a.log")), HealthyFrame());
    const QString station = QStringLiteral("\x1b[2J\x1b[31mline\a2") + QString(10000, QLatin1Char('x'));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
                       QStringLiteral("3"), QStringLiteral("--station"), station})
                      .status,
                  0);
    const ToolRun history = Run({QStringLiteral("history"), QStringLiteral("4711")});
    const ToolRun compare =
        Run({QStringLiteral("compare"), QStringLiteral("4711:first"), QStringLiteral("4711:last")});
    for (const ToolRun* run : {&history, &compare}) {
        EXPECT_EQ(run->status, 0) << run->err.toStdString();
        EXPECT_FALSE(run->out.contains('\x1b')) << run->out.toStdString();
        EXPECT_FALSE(run->out.contains('\a'));
        EXPECT_TRUE(run->out.contains("\\x1b[2J\\x1b[31m")) << run->out.toStdString();
        for (const QByteArray& line : run->out.split('\n')) EXPECT_LT(line.size(), 160) << line.toStdString();
    }
    // The table's column: 20 characters, the cut told.
    EXPECT_TRUE(history.out.contains("  \\x1b[2J\\x1b[31mli...  PASS")) << history.out.toStdString();
    EXPECT_TRUE(compare.out.contains("station \\x1b[2J\\x1b[31mline\\x072xxx")) << compare.out.toStdString();
    const ToolRun json = Run({QStringLiteral("history"), QStringLiteral("4711"), QStringLiteral("--json")});
    EXPECT_EQ(ParseObject(json.out)
                  .value(QStringLiteral("checks"))
                  .toArray()[0]
                  .toObject()
                  .value(QStringLiteral("station"))
                  .toString(),
              station);
}

}  // namespace
