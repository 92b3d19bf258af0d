// One judge behind every command: check, compare, history, the store and the window's baseline read the
// same scans the same way. The real program on report logs, most of them written here.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <sstream>

#include "formats/ReportLog.h"
#include "protocol/SignalReports.h"
#include "source/NamedCheck.h"
#include "store/ResultStore.h"
#include "store/StoreLocation.h"
#include "support/ToolRun.h"

namespace {

QString Fixture(const char* name) {
    return QStringLiteral(VIRESKAN_SOURCE_DIR "/tests/data/cli/") + QString::fromLatin1(name);
}

// (side, index) -> the board's levels in each scan; every board sends its levels in reports of 30.
using Scan = std::map<std::pair<int, int>, std::vector<int>>;

std::string LogText(const std::vector<Scan>& scans, int32_t maxSignal, int32_t serial, int32_t model = 76) {
    std::vector<LoggedReport> reports;
    auto push = [&reports](std::vector<uint8_t> bytes) {
        reports.push_back({double(reports.size()) / 2, ReportPath::Reader, std::move(bytes)});
    };
    for (const Scan& scan : scans) {
        int xBoards = 0, yBoards = 0;
        for (const auto& entry : scan) ++(entry.first.first == 0 ? xBoards : yBoards);
        for (const auto& [key, levels] : scan) {
            push(protocol::BoardHeader(key.first, xBoards, yBoards, key.second, int(levels.size())));
            for (size_t i = 0; i < levels.size(); i += 30)
                push(protocol::BarData(
                    ReportPath::Reader,
                    std::vector<int>(levels.begin() + long(i),
                                     levels.begin() + long(std::min(levels.size(), i + 30)))));
        }
        push(protocol::EndOfScan());
    }
    std::ostringstream out;
    WriteReportLog(out, reports);
    std::string text = out.str();
    DeviceFacts facts;
    facts.nModelCode = model;
    facts.nSerialNumber = serial;
    facts.nHardwareVersion = 52;
    facts.nMaxSignal = maxSignal;
    text.insert(text.find('\n') + 1, FormatFactsLine(facts));
    return text;
}

class JudgeCliTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    ToolRun Run(const QStringList& args) {
        QProcessEnvironment env = ToolEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("VIRESKAN_STORE"));
        // The window's single-instance lock of its own: another copy elsewhere would end this one quietly.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        return RunTool(args, env, m_dir.path());
    }
    QString Write(const QString& name, const std::string& text) {
        const QString path = m_dir.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary) << text;
        return path;
    }
    QString Store() const { return m_dir.filePath(QStringLiteral("results.sqlite")); }

    QTemporaryDir m_dir;
};

QJsonObject Json(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return doc.object();
}

// "kind board first-last" of each group compare lists.
QString Groups(const QJsonObject& json) {
    QStringList groups;
    for (const QJsonValue& v : json.value(QStringLiteral("fallen")).toArray()) {
        const QJsonObject g = v.toObject();
        groups << QStringLiteral("%1 %2 %3-%4%5")
                      .arg(g.value(QStringLiteral("kind")).toString(),
                           g.value(QStringLiteral("board")).toString())
                      .arg(g.value(QStringLiteral("first")).toInt())
                      .arg(g.value(QStringLiteral("last")).toInt())
                      .arg(g.value(QStringLiteral("missing")).toBool() ? " missing" : "");
    }
    return groups.join(QStringLiteral("; "));
}

// A log whose second scan lost the first bar report of X0: the scan is set aside, so only the channel
// that really fell (X0 33, weak in the field) is named, not the channels its shifted levels landed on.
TEST_F(JudgeCliTest, CompareOfALogWithALostReportNamesOnlyTheChannelThatFell) {
    QFile lost(Fixture("check_lost_report.log"));
    ASSERT_TRUE(lost.open(QIODevice::ReadOnly));
    // The same frame in the factory: channel 33 strong as the rest (0x64 = 100 -> 0x384 = 900).
    QByteArray factory = lost.readAll();
    factory.replace("64 00", "84 03");
    const QString a = Write(QStringLiteral("factory.log"), factory.toStdString());
    const ToolRun run =
        Run({QStringLiteral("compare"), a, Fixture("check_lost_report.log"), QStringLiteral("--json")});
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(Groups(json), QStringLiteral("channel X0 33-33"));
    EXPECT_EQ(json.value(QStringLiteral("b")).toObject().value(QStringLiteral("scansJudged")).toInt(), 2);
    EXPECT_EQ(json.value(QStringLiteral("result")).toString(), QStringLiteral("fail"));
}

// A log with no judged scan is refused by compare (both sides), --picture and the window's --baseline
// with their status, never compared or drawn.
TEST_F(JudgeCliTest, ALogWithNoJudgedScanIsRefused) {
    const QString none = Fixture("check_two_of_64.log");
    const QString good = Fixture("check_lost_report.log");
    const QString picture = m_dir.filePath(QStringLiteral("c.png"));
    const QStringList runs[] = {
        {QStringLiteral("compare"), good, none},
        {QStringLiteral("compare"), none, good},
        {QStringLiteral("compare"), good, none, QStringLiteral("--picture"), picture},
        {QStringLiteral("--simulate"), QStringLiteral("--baseline"), none},
    };
    for (const QStringList& args : runs) {
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 33) << args.join(' ').toStdString() << "\n" << run.err.toStdString();
        EXPECT_TRUE(
            run.err.contains("check_two_of_64.log: no judged scan; 3 scans set aside (incomplete board 3"))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_FALSE(QFile::exists(picture));
}

// Boundaries and whole boards as compare reports them: a fall of exactly the limit is not listed, at
// several maxima; a dead board is one whole board wherever its one already-low channel sits.
TEST_F(JudgeCliTest, CompareIsExactAtTheLimitAndCallsADeadBoardWhole) {
    struct Case {
        const char* name;
        int32_t maxSignal;
        const char* drop;
        std::vector<int> before, after;  // X0's levels; Y0 stays at full scale
        const char* groups;
    };
    // As doubles, each "exactly" case came out a hair beyond the limit and was listed.
    const Case cases[] = {
        {"1000: 322 -> 122 is exactly 20", 1000, "20", {322, 900}, {122, 900}, ""},
        {"1000: 322 -> 121 is beyond", 1000, "20", {322, 900}, {121, 900}, "channel X0 1-1"},
        {"2896: 928 -> 204 is exactly 25", 2896, "25", {928, 2896}, {204, 2896}, ""},
        {"3000: 962 -> 362 is exactly 20", 3000, "20", {962, 3000}, {362, 3000}, ""},
        {"65535: 21627 -> 8520 is exactly 20", 65535, "20", {21627, 65535}, {8520, 65535}, ""},
        {"65535: 21627 -> 8519 is beyond", 65535, "20", {21627, 65535}, {8519, 65535}, "channel X0 1-1"},
        {"dead board, low channel first",
         1000,
         "20",
         {150, 800, 800, 800, 800, 800, 800, 800},
         {50, 100, 100, 100, 100, 100, 100, 100},
         "board X0 1-8"},
        {"dead board, low channel in the middle",
         1000,
         "20",
         {800, 800, 800, 150, 800, 800, 800, 800},
         {100, 100, 100, 50, 100, 100, 100, 100},
         "board X0 1-8"},
        {"dead board, low channel last",
         1000,
         "20",
         {800, 800, 800, 800, 800, 800, 800, 150},
         {100, 100, 100, 100, 100, 100, 100, 50},
         "board X0 1-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> y(c.before.size(), c.maxSignal);
        const QString a =
            Write(QStringLiteral("a.log"), LogText({{{{0, 0}, c.before}, {{1, 0}, y}}}, c.maxSignal, 5));
        const QString b =
            Write(QStringLiteral("b.log"), LogText({{{{0, 0}, c.after}, {{1, 0}, y}}}, c.maxSignal, 5));
        const ToolRun run = Run({QStringLiteral("compare"), a, b, QStringLiteral("--json"),
                                 QStringLiteral("--drop"), QString::fromLatin1(c.drop)});
        const bool fell = *c.groups != '\0';
        EXPECT_EQ(run.status, fell ? 3 : 0) << run.err.toStdString();
        EXPECT_EQ(Groups(Json(run.out)), QString::fromLatin1(c.groups));
    }
}

// A board the model refuses (a 256th of a side) sets the scan aside under its own reason: never a pass.
TEST_F(JudgeCliTest, AScanWithA256thBoardIsSetAside) {
    Scan scan;
    for (int i = 0; i < 255; ++i) scan[{0, i}] = {900, 900};
    scan[{1, 0}] = {900, 900};
    std::string text = LogText({scan}, 1000, 5);
    // The 256th X board, announced as the others (255 boards) and sent before the end of the scan.
    std::string extra;
    const std::vector<uint8_t> header = protocol::BoardHeader(0, 255, 1, 255, 2);
    const std::vector<uint8_t> bars = protocol::BarData(ReportPath::Reader, {10, 10});
    AppendReportLine(extra, 999, ReportPath::Reader, header.data(), header.size());
    AppendReportLine(extra, 999.5, ReportPath::Reader, bars.data(), bars.size());
    text.insert(text.rfind("\n", text.rfind(" R fa dd b0")) + 1, extra);
    const QString log = Write(QStringLiteral("many.log"), text);
    const ToolRun run = Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
                             QStringLiteral("1"), QStringLiteral("--json"), QStringLiteral("--no-store")});
    EXPECT_EQ(run.status, 15) << run.err.toStdString();
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json.value(QStringLiteral("result")).toString(), QStringLiteral("too few scans"));
    EXPECT_EQ(json.value(QStringLiteral("scansJudged")).toInt(), 0);
    EXPECT_EQ(json.value(QStringLiteral("setAside")).toObject().value(QStringLiteral("refusedBoard")).toInt(),
              1);
}

// Every serial the facts line accepts can be named: history takes it (-- before a negative one), and
// compare's SERIAL:first and SERIAL:last.
TEST_F(JudgeCliTest, HistoryAndCompareNameEveryStoredSerial) {
    const Scan healthy = {{{0, 0}, {900, 900}}, {{1, 0}, {900, 900}}};
    for (const int32_t serial : {-1, 1000000000, 2147483647, int32_t(-2147483647 - 1)}) {
        SCOPED_TRACE(serial);
        const QString log = Write(QStringLiteral("s.log"), LogText({healthy}, 1000, serial));
        const QString number = QString::number(serial);
        for (int i = 0; i < 2; ++i) {
            const ToolRun checked =
                Run({QStringLiteral("check"), QStringLiteral("--log"), log, QStringLiteral("--scans"),
                     QStringLiteral("1"), QStringLiteral("--store"), Store()});
            ASSERT_EQ(checked.status, 0) << checked.err.toStdString();
        }
        const ToolRun history = Run({QStringLiteral("history"), QStringLiteral("--store"), Store(),
                                     QStringLiteral("--json"), QStringLiteral("--"), number});
        ASSERT_EQ(history.status, 0) << history.err.toStdString();
        const QJsonObject json = Json(history.out);
        EXPECT_EQ(json.value(QStringLiteral("serial")).toInteger(), serial);
        EXPECT_EQ(json.value(QStringLiteral("checks")).toArray().size(), 2);
        const ToolRun compared =
            Run({QStringLiteral("compare"), QStringLiteral("--store"), Store(), QStringLiteral("--"),
                 number + QStringLiteral(":first"), number + QStringLiteral(":last")});
        EXPECT_EQ(compared.status, 0) << compared.err.toStdString();
    }
    // Not a serial: a fraction, one past 32 bits, a sign alone.
    for (const char* bad : {"1.5", "2147483648", "-2147483649", "-", "1e3"}) {
        const ToolRun run = Run({QStringLiteral("history"), QStringLiteral("--store"), Store(),
                                 QStringLiteral("--"), QString::fromLatin1(bad)});
        EXPECT_EQ(run.status, 7) << bad;
        EXPECT_TRUE(run.err.contains("is not a serial number")) << run.err.toStdString();
    }
}

// Two different frames compared: said in one line and in the JSON; one frame: nothing said.
TEST_F(JudgeCliTest, CompareTellsDifferentFrames) {
    const Scan healthy = {{{0, 0}, {900, 900}}, {{1, 0}, {900, 900}}};
    const QString a = Write(QStringLiteral("a.log"), LogText({healthy}, 1000, 4711));
    const QString b = Write(QStringLiteral("b.log"), LogText({healthy}, 1000, 999));
    const QString same = Write(QStringLiteral("same.log"), LogText({healthy}, 1000, 4711));
    const ToolRun text = Run({QStringLiteral("compare"), a, b});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(
        text.out.contains("A and B are different frames: model 76 serial 4711, model 76 serial 999\n"))
        << text.out.toStdString();
    EXPECT_FALSE(Json(Run({QStringLiteral("compare"), a, b, QStringLiteral("--json")}).out)
                     .value(QStringLiteral("sameFrame"))
                     .toBool(true));
    const ToolRun one = Run({QStringLiteral("compare"), a, same});
    EXPECT_FALSE(one.out.contains("different frames")) << one.out.toStdString();
    EXPECT_TRUE(Json(Run({QStringLiteral("compare"), a, same, QStringLiteral("--json")}).out)
                    .value(QStringLiteral("sameFrame"))
                    .toBool(false));
}

// One recording judged three ways: as a log, as the simulated frame playing it, and as the results store
// keeps either. The same scans give the same figures, classes and verdict.
TEST_F(JudgeCliTest, ALogAFramePlayingItAndTheStoredResultGiveTheSameFigures) {
    // Three scans whose levels move, so that minimum, median, maximum and mean all differ; X0 channel 2
    // weak in one scan, Y0 channel 1 marginal.
    std::vector<Scan> scans;
    for (int s = 0; s < 3; ++s)
        scans.push_back({{{0, 0}, {900 - 37 * s, s == 1 ? 200 : 700 + 11 * s, 640 + 5 * s}},
                         {{1, 0}, {290 + s, 880, 333 * (s + 1)}}});
    // And between the second and the third, a scan that lost X0's bar report, with levels far off: set
    // aside by every path (it was counted where a scan only had to have its boards).
    scans.insert(scans.begin() + 2, Scan{{{0, 0}, {5, 5, 5}}, {{1, 0}, {5, 5, 5}}});
    QStringList lines = QString::fromStdString(LogText(scans, 1000, 4711)).split(QLatin1Char('\n'));
    const qsizetype firstReport = lines.indexOf(QRegularExpression(QStringLiteral("[0-9].*")));
    ASSERT_TRUE(lines[firstReport + 2 * 5 + 1].contains(QStringLiteral(" R fa bb 03 00 05 00 05 00 05")))
        << lines.join(QLatin1Char('\n')).toStdString();
    lines.removeAt(firstReport + 2 * 5 + 1);
    const QString log = Write(QStringLiteral("three.log"), lines.join(QLatin1Char('\n')).toStdString());
    const QString config = Write(QStringLiteral("frame.json"),
                                 "{\"reportLog\": \"three.log\", \"reportLogLoops\": false, \"maxSignal\": "
                                 "1000, \"channel1\": 3, \"channel2\": 3, \"serialNumber\": 4712}");
    const QStringList common = {QStringLiteral("--scans"), QStringLiteral("3"), QStringLiteral("--json"),
                                QStringLiteral("--store"), Store()};
    const ToolRun fromLog = Run(QStringList{QStringLiteral("check"), QStringLiteral("--log"), log} + common);
    const ToolRun fromFrame =
        Run(QStringList{QStringLiteral("check"), QStringLiteral("--simulate"), config} + common);
    ASSERT_EQ(fromLog.status, 3) << fromLog.err.toStdString();
    ASSERT_EQ(fromFrame.status, 3) << fromFrame.err.toStdString();
    const QJsonObject logJson = Json(fromLog.out), frameJson = Json(fromFrame.out);
    ASSERT_EQ(
        frameJson.value(QStringLiteral("deviceInfo")).toObject().value(QStringLiteral("nMaxSignal")).toInt(),
        1000);
    EXPECT_EQ(logJson.value(QStringLiteral("scansJudged")).toInt(), 3);
    EXPECT_EQ(frameJson.value(QStringLiteral("scansJudged")).toInt(), 3);
    EXPECT_EQ(
        logJson.value(QStringLiteral("setAside")).toObject().value(QStringLiteral("incompleteBoard")).toInt(),
        1);
    EXPECT_EQ(frameJson.value(QStringLiteral("setAside")), logJson.value(QStringLiteral("setAside")));
    const QJsonArray boards = logJson.value(QStringLiteral("boards")).toArray();
    EXPECT_EQ(boards, frameJson.value(QStringLiteral("boards")).toArray());
    ASSERT_EQ(boards.size(), 2);
    const QJsonObject x0 = boards[0].toObject();
    EXPECT_EQ(x0.value(QStringLiteral("min")).toArray(), (QJsonArray{826, 200, 640}));
    EXPECT_EQ(x0.value(QStringLiteral("median")).toArray(), (QJsonArray{863, 700, 645}));
    EXPECT_EQ(x0.value(QStringLiteral("max")).toArray(), (QJsonArray{900, 722, 650}));
    EXPECT_EQ(x0.value(QStringLiteral("mean")).toArray(), (QJsonArray{863, 1622.0 / 3, 645}));
    EXPECT_EQ(x0.value(QStringLiteral("weak")).toArray(), (QJsonArray{2}));
    EXPECT_EQ(boards[1].toObject().value(QStringLiteral("marginal")).toArray(), (QJsonArray{1}));

    // The store kept both, with the same figures; and a stored result judged again gives the same verdict.
    StoreLocation location;
    QString error;
    ASSERT_TRUE(ParseStoreLocation(Store(), location, error)) << error.toStdString();
    CResultStore store(location);
    ASSERT_TRUE(store.Open(error)) << error.toStdString();
    for (const int32_t serial : {4711, 4712}) {
        std::vector<CheckSummary> checks;
        ASSERT_TRUE(store.History(serial, checks, error)) << error.toStdString();
        ASSERT_EQ(checks.size(), 1u);
        const std::optional<CheckRecord> kept = store.Get(checks[0].id, error);
        ASSERT_TRUE(kept.has_value()) << error.toStdString();
        const Judgement judged = JudgementOf(*kept);
        ASSERT_EQ(judged.boards.size(), 2u);
        for (size_t b = 0; b < 2; ++b) {
            const QJsonObject shown = boards[qsizetype(b)].toObject();
            for (const Figure figure : {Figure::Min, Figure::Median, Figure::Max}) {
                const std::vector<int32_t>& levels = figure == Figure::Min      ? judged.boards[b].min
                                                     : figure == Figure::Median ? judged.boards[b].median
                                                                                : judged.boards[b].max;
                QJsonArray stored;
                for (int32_t level : levels) stored.append(level);
                EXPECT_EQ(stored, shown.value(QLatin1String(FigureKey(figure))).toArray()) << serial;
            }
        }
        EXPECT_EQ(judged.Count(SignalClass::Weak), 1u);
        EXPECT_EQ(judged.Count(SignalClass::Marginal), 1u);
        EXPECT_FALSE(judged.Passes(false));
        EXPECT_EQ(kept->scansJudged, 3);
    }
    // Named as a log, the recording is judged the same way once more.
    CheckRecord named;
    int status = 0;
    ASSERT_TRUE(LoadNamedCheck(log, false, QString(), named, error, status)) << error.toStdString();
    EXPECT_EQ(named.scansJudged, 3);
    EXPECT_EQ(named.weak, 1);
    EXPECT_EQ(named.marginal, 1);
    ASSERT_EQ(named.boards.size(), 2u);
    EXPECT_EQ(named.boards[0].median, (std::vector<int32_t>{863, 700, 645}));
}

}  // namespace
