// Findings where the commands show them, from small recorded logs of the simulated frame (2 X boards and
// 1 Y board of 16 channels): check's block and JSON array (never changing the verdict or the status),
// history's brief line per check, and compare's shape of what fell with its likely cause.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

#include "support/ToolRun.h"

namespace {

// The source directory macro is a string literal joined to the next one at compile time, so the
// logs are found whatever directory the test runs in.
QString Fixture(const char* name) {
    return QStringLiteral(VIRESKAN_SOURCE_DIR "/tests/data/findings/") + QLatin1String(name);
}

// Googletest builds a new fixture for each test, so each starts with an empty data directory. Runs
// within one test share it, which is how a later history can see earlier checks.
class CliFindings : public ::testing::Test {
  protected:
    ToolRun Run(const QStringList& args) {
        QProcessEnvironment env = ToolEnvironment();
        // The variable is set only in the environment handed to the tool; the test process keeps
        // its own.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        return RunTool(args, env);
    }
    QTemporaryDir data;  // the default store of these runs alone
};

// One log and what check must give for it in both forms. The expected texts and the expected JSON
// entries stand in the same order, one pair per finding.
struct CheckCase {
    const char* log;
    int status;
    const char* verdict;                // the line before the findings
    std::vector<std::string> findings;  // the named lines of the block, in order
    std::vector<std::string> kinds;     // the JSON array's kind and where
};

TEST_F(CliFindings, CheckShowsFindingsAfterTheVerdictAndInItsJson) {
    const std::vector<CheckCase> cases = {
        {"sound.log", 0, "PASS: 0 weak, 0 marginal channels", {}, {}},
        {"two_faults.log",
         3,
         "FAIL: 4 weak, 0 marginal channels",
         {"  dead channel X1 16: level 0.6 %, neighbours 54.3 %",
          "  lowered run Y0 1-3: 3 channels, level 5.5 %, neighbours 59.2 %"},
         {"deadChannel X1 16", "lowRun Y0 1-3"}},
        {"flicker.log",
         3,
         "FAIL: 1 weak, 0 marginal channels",
         {"  flickering channel X0 1: level 5.0 %, spread between scans 52.5 %"},
         {"flickeringChannel X0 1"}},
        // Too few scans: no verdict and its own status, and the finding says why.
        {"lost.log",
         15,
         "TOO FEW SCANS: no verdict; 0 weak, 0 marginal channels in the judged scans",
         {"  lost reports: set aside 53.8 % of scans"},
         {"lostReports frame"}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.log);
        const ToolRun table = Run({"check", "--log", Fixture(c.log)});
        EXPECT_EQ(table.status, c.status) << table.err.constData();
        const std::string out = table.out.toStdString();
        // The newlines on both sides make this match a whole line, so a verdict with extra text
        // before or after it does not count.
        const size_t verdict = out.find(std::string("\n") + c.verdict + "\n");
        // Must stop here: with npos the offset below would wrap round and cut the output at a
        // meaningless place.
        ASSERT_NE(verdict, std::string::npos) << out;
        // Skips the leading newline, the verdict and its own newline: for the 33 characters of the
        // PASS line, 35 past the match. What remains starts at the findings block.
        const std::string after = out.substr(verdict + 1 + std::string(c.verdict).size() + 1);
        if (c.findings.empty()) {
            // Equality, not a search: nothing may follow the block.
            EXPECT_EQ(after, "Findings: no finding\n");
        } else {
            std::vector<std::string> named;
            std::istringstream lines(after);
            std::string line;
            std::getline(lines, line);
            EXPECT_EQ(line, "Findings:");
            // Each finding: its line, then "likely:" and "do:".
            while (std::getline(lines, line)) {
                // The loop runs to the end of the output in groups of three lines, so text after
                // the block would be taken for a finding and fail the test.
                named.push_back(line);
                std::string likely, todo;
                ASSERT_TRUE(std::getline(lines, likely) && std::getline(lines, todo));
                // Searching backwards from position 0 can only match at the start, so this is a
                // prefix test.
                EXPECT_EQ(likely.rfind("    likely: ", 0), 0u) << likely;
                EXPECT_EQ(todo.rfind("    do: ", 0), 0u) << todo;
            }
            EXPECT_EQ(named, c.findings);
        }

        const ToolRun json = Run({"check", "--log", Fixture(c.log), "--json"});
        EXPECT_EQ(json.status, c.status);
        const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
        // Checked first because a missing key also converts to an empty array, which would pass
        // for the log without findings.
        ASSERT_TRUE(doc.value(QStringLiteral("findings")).isArray()) << json.out.constData();
        std::vector<std::string> kinds;
        for (const QJsonValue& v : doc.value(QStringLiteral("findings")).toArray()) {
            const QJsonObject f = v.toObject();
            // Gives for example "lowRun Y0 1-3", the form used in the table.
            kinds.push_back((f.value(QStringLiteral("kind")).toString() + QLatin1Char(' ') +
                             f.value(QStringLiteral("where")).toString())
                                .toStdString());
            EXPECT_FALSE(f.value(QStringLiteral("cause")).toString().isEmpty());
            EXPECT_FALSE(f.value(QStringLiteral("action")).toString().isEmpty());
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST_F(CliFindings, HistoryBriefAndCompareNameTheShapeOfWhatFell) {
    // These two checks fill the store that history reads below, sound log first; the order is
    // tested.
    ASSERT_EQ(Run({"check", "--log", Fixture("sound.log")}).status, 0);
    ASSERT_EQ(Run({"check", "--log", Fixture("two_faults.log")}).status, 3);
    const ToolRun history = Run({"history", "12345"});
    ASSERT_EQ(history.status, 0) << history.err.constData();
    const QString text = QString::fromUtf8(history.out);
    const qsizetype none = text.indexOf(QStringLiteral("\n  findings: no finding\n"));
    const qsizetype two =
        text.indexOf(QStringLiteral("\n  findings: dead channel X1 16; lowered run Y0 1-3\n"));
    EXPECT_GE(none, 0) << history.out.constData();
    // Also fails when the second line is absent, since its index is then -1.
    EXPECT_GT(two, none) << history.out.constData();  // in the order checked
    const ToolRun historyJson = Run({"history", "12345", "--json"});
    const QJsonArray checks =
        QJsonDocument::fromJson(historyJson.out).object().value(QStringLiteral("checks")).toArray();
    // Stops before the entries are indexed below.
    ASSERT_EQ(checks.size(), 2);
    EXPECT_TRUE(checks[0].toObject().value(QStringLiteral("findings")).toArray().isEmpty());
    EXPECT_EQ(checks[1].toObject().value(QStringLiteral("findings")).toArray().size(), 2);

    // Compare is given the logs themselves, so this half does not depend on the stored checks.
    const ToolRun compare = Run({"compare", Fixture("sound.log"), Fixture("two_faults.log")});
    EXPECT_EQ(compare.status, 3);
    const std::string out = compare.out.toStdString();
    EXPECT_NE(
        out.find(
            "  channel X1 16: -81.2 points\n    channel fell: likely the LED or receiver of this channel "
            "failed\n    do: replace the board\n"),
        std::string::npos)
        << out;
    // Only the likely cause is pinned for the run; its size is left open here, and its place is
    // checked in the JSON.
    EXPECT_NE(out.find("\n    run fell: likely dirt on the bezel in front of these channels\n"),
              std::string::npos)
        << out;
    const ToolRun compareJson = Run({"compare", Fixture("sound.log"), Fixture("two_faults.log"), "--json"});
    const QJsonArray found =
        QJsonDocument::fromJson(compareJson.out).object().value(QStringLiteral("findings")).toArray();
    // The order matters too: the single channel on X1 comes before the run on Y0.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("channelFell"));
    EXPECT_EQ(found[1].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("runFell"));
    EXPECT_EQ(found[1].toObject().value(QStringLiteral("where")).toString(), QStringLiteral("Y0 1-3"));
}

}  // namespace
