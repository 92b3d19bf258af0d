// record, check, replay's facts line and the window's log source, end to end: the real program on the
// simulated frame and on small logs written here.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <sstream>

#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "picture/WindowPicture.h"
#include "protocol/SignalReports.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"
#include "support/QtTestFiles.h"
#include "support/ReportLogText.h"
#include "support/ToolRun.h"

namespace {

// With trace naming a file, the simulated frame's request trace goes there.
QProcessEnvironment TraceEnvironment(const QString& trace) {
    // An empty trace name leaves the variable unset, so the environment is then just what
    // ToolEnvironment gives.
    QProcessEnvironment env = ToolEnvironment();
    if (!trace.isEmpty()) env.insert(QStringLiteral("VIRESKAN_SIMULATOR_TRACE"), trace);
    return env;
}

// What one pass of ParseReportLog leaves behind. ok is its return value, error is what it wrote
// about a refusal, and facts stays empty for a log without a facts line, which is why callers test
// has_value() before reading through it.
struct ParsedLog {
    bool ok = false;
    std::vector<LoggedReport> reports;
    std::optional<DeviceFacts> facts;
    std::string error;
};
// Parses from memory rather than from the file, so a test can check the raw lines and the parsed
// reports of one and the same text.
ParsedLog ParseLog(const std::string& text) {
    ParsedLog log;
    std::istringstream in(text);
    log.ok = ParseReportLog(in, log.reports, log.error, &log.facts);
    return log;
}

// A log of whole scans on the reader path: one X and one Y board whose channels have the given levels.
std::string ScanLog(const std::vector<int>& levels, int scans, const std::optional<DeviceFacts>& facts) {
    // The same levels go to X0 and Y0, so each weak or marginal level in the list counts twice in
    // a check's totals: two marginal levels give four marginal channels. Channels are numbered
    // from 1 in the order of the list.
    std::vector<LoggedReport> reports;
    for (int s = 0; s < scans; ++s) AppendScan(reports, {{0, 0, levels}, {1, 0, levels}});
    return ReportLogText(reports, facts);
}

// Fixed facts for the hand-written logs. The tests lean on nMaxSignal being 1000: it lies below
// the 3000 used as a level in the replay tests, so clamping shows, and it sets the limits 250 and
// 300 that the check tests probe. Changing it means reworking those levels too.
DeviceFacts RecordedFacts() {
    DeviceFacts f;
    f.nModelCode = 0x4C;
    f.nSerialNumber = 4711;
    f.nHardwareVersion = 52;
    f.nFirmwareVersion = 9;
    f.nBottomLeds = 60;
    f.nRightLeds = 36;
    f.nChannel1 = 3;
    f.nChannel2 = 3;
    f.nMaxSignal = 1000;
    return f;
}

// ---- record ------------------------------------------------------------------------------------------

// A recording of a few seconds holds exactly what the simulated frame sent, from its first report on
// (reading started before the mode request), on its own path, and replays to the model that the frame's
// own scans give. The raw-input frame has a mouse collection beside the touch screen's.
TEST(CliRecord, RecordingHoldsEveryReportAndReplaysToTheFramesModel) {
    // The last two members have defaults, so a row names them only when it differs. moreThan is
    // the fewest reports that still show a recording of many scans and depends on the row's scan
    // interval.
    struct Case {
        const char* name;
        const char* config;
        ReportPath path;
        const char* pathName;
        bool touchReportIds = true;
        size_t moreThan = 500;  // reports in 2 s
    };
    // The lower limits follow from the interval: 20 ms gives about 100 scans in 2 s, so 500
    // reports ask for 5 a scan, while 120 ms gives only about 16 scans, for which 500 would be too
    // many and 200 is asked instead.
    const Case cases[] = {
        // Whole scans at once (reportsPerSecond 0): the recording's end then falls between scans and the
        // replayed model is a complete scan.
        {"streaming", R"({"profile": "flat", "scanIntervalMs": 20, "reportsPerSecond": 0})",
         ReportPath::Reader, "streaming"},
        {"raw input with a mouse collection",
         R"({"collections": ["vendor", "touch", "mouse"], "acceptsStreaming": false, "scanIntervalMs": 20,
             "reportsPerSecond": 0})",
         ReportPath::RawInput, "raw-input"},
        // Without report ids the raw-input reports arrive with 0 in place of the id byte.
        {"raw input from a touch screen without report ids",
         R"({"collections": ["vendor", "touch"], "acceptsStreaming": false, "touchReportIds": false,
             "scanIntervalMs": 20, "reportsPerSecond": 0})",
         ReportPath::RawInput, "raw-input", false},
        // Scans farther apart than the reader's 50 ms wait: reads time out between them, and such a read
        // is no report of the frame (no "R 00" line).
        {"streaming with pauses between scans",
         R"({"profile": "flat", "scanIntervalMs": 120, "reportsPerSecond": 0})", ReportPath::Reader,
         "streaming", true, 200},
        {"raw input with pauses between scans",
         R"({"collections": ["vendor", "touch"], "acceptsStreaming": false, "scanIntervalMs": 120,
             "reportsPerSecond": 0})",
         ReportPath::RawInput, "raw-input", true, 200},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString config = WriteFile(dir, "frame.json", c.config);
        const QString file = dir.filePath("rec.log");
        // The run ends by its own time limit, so the status must be 0 and the last line must give
        // the elapsed seconds as the reason.
        const ToolRun run = RunTool({"record", file, "--seconds", "2", "--simulate", config});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();  // not a terminal: no progress line
        const std::string text = ReadFile(file);
        const std::vector<std::string> lines = Lines(text);
        // Guards the fixed indexes below: without at least two header lines and an end line,
        // lines[1] and back() would not be what the checks take them for.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "# vireskan report log 1");
        EXPECT_EQ(lines[1], std::string("# recorded by vireskan 2.0i; path: ") + c.pathName);
        EXPECT_EQ(lines.back(), "# end: seconds elapsed") << c.name;

        const ParsedLog log = ParseLog(text);
        ASSERT_TRUE(log.ok) << log.error;
        ASSERT_TRUE(log.facts.has_value());
        // No configuration above sets a serial number or a maximum signal, so these are the values
        // the simulator reports of itself. They prove that the facts line was filled from the
        // frame.
        EXPECT_EQ(log.facts->nSerialNumber, 12345);
        EXPECT_EQ(log.facts->nMaxSignal, 2896);
        // 2 s at 50 scans a second: far more than one scan, so nothing is missing in the middle either.
        ASSERT_GT(log.reports.size(), c.moreThan) << c.name;

        // The expected reports come from a second simulated frame in this process, built from the
        // same configuration file, so they do not depend on anything the recording program did.
        std::string error;
        const auto frames = LoadSimConfig(config.toStdString(), error);
        ASSERT_TRUE(frames) << error;
        CSimulatedTransport frame(*frames, true);
        const auto stream = c.path == ReportPath::Reader ? CSimulatedTransport::Stream::Reader
                                                         : CSimulatedTransport::Stream::RawInput;
        // Asks for as many reports as were recorded, counted from the frame's first. A report lost
        // or added anywhere would shift all later ones against this list, so the comparison by
        // index finds it even when the number of reports looks plausible.
        const std::vector<LoggedReport> sent = frame.Scheduled(0, stream, c.path, log.reports.size());
        ASSERT_EQ(sent.size(), log.reports.size());
        double lastMs = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            std::vector<uint8_t> expected = sent[i].bytes;
            // Reports on the reader path are logged at a fixed 64 bytes, while the simulator's
            // schedule holds only the bytes sent; the rest must be zeros. Raw-input reports keep
            // their own length and are compared without padding.
            if (c.path == ReportPath::Reader) expected.resize(64, 0);
            if (!c.touchReportIds) expected[0] = 0;
            ASSERT_EQ(log.reports[i].path, c.path) << c.name << " report " << i;
            ASSERT_EQ(log.reports[i].bytes, expected) << c.name << " report " << i;
            // Equal times are allowed because a whole scan arrives at once in these
            // configurations; only a step backwards is an error.
            EXPECT_GE(log.reports[i].ms, lastMs) << c.name << " report " << i;
            lastMs = log.reports[i].ms;
        }

        // The replayed recording against the frame's own reports written as a log with the same facts.
        const QString ownLog = WriteFile(dir, "own.log", ReportLogText(sent, *log.facts));
        // Both logs carry the same facts, so a difference in output can only come from the
        // reports. The frame's own log has neither the padding to 64 bytes nor the zeroed id byte,
        // so equal output also shows that neither changes the model.
        const ToolRun replayed = RunTool({"replay", file});
        const ToolRun expected = RunTool({"replay", ownLog});
        ASSERT_EQ(replayed.status, 0) << replayed.err.toStdString();
        ASSERT_EQ(expected.status, 0) << expected.err.toStdString();
        EXPECT_EQ(replayed.out, expected.out) << c.name;
        // Two equal but unfinished models would satisfy the comparison above, so the model must
        // also be complete.
        EXPECT_TRUE(ParseObject(replayed.out).value("complete").toBool()) << c.name;
    }
}

// Reads the trace anew on each call, so it has to be called after the program has ended, when the
// closing requests are in the file.
std::vector<std::string> TraceLines(const QString& path) { return Lines(ReadFile(path)); }

TEST(CliRecord, InterruptedRecordingIsCompleteAndLeavesTheFrameInModeFour) {
    QTemporaryDir dir;
    const QString file = dir.filePath("rec.log");
    const QString trace = dir.filePath("trace.txt");
    // All three signals must end a recording in the same orderly way: status 0, a readable log
    // with its end line, and a frame put back by the close sequence.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Without --force, record refuses an existing file with status 14, so the previous
        // signal's recording has to go first.
        QFile::remove(file);
        QProcess p;
        p.setProcessEnvironment(TraceEnvironment(trace));
        // No --seconds is given: nothing but the signal ends this recording, so the end line must
        // say so.
        p.start(QStringLiteral(VIRESKAN_BINARY), {"record", file, "--simulate"});
        ASSERT_TRUE(p.waitForStarted());
        // Time for the program to start, open the frame and collect clearly more than the 50
        // reports asked for below. A much shorter wait could send the signal before the recording
        // has begun.
        QThread::msleep(1500);
        ::kill(pid_t(p.processId()), signal);
        const ToolRun run = FinishTool(p);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const std::string text = ReadFile(file);
        EXPECT_EQ(Lines(text).back(), "# end: interrupted") << signal;
        const ParsedLog log = ParseLog(text);
        ASSERT_TRUE(log.ok) << log.error;
        EXPECT_GT(log.reports.size(), 50u) << signal;
        // The close sequence's three mode-4 requests are the last the frame received.
        const std::vector<std::string> sent = TraceLines(trace);
        // Also protects the loop: with fewer than three lines the unsigned size() - 3 would wrap
        // to a huge number, the loop would not run and the test would pass without checking
        // anything.
        ASSERT_GE(sent.size(), 3u);
        for (size_t i = sent.size() - 3; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], "set 10 f0 f5 f5 f5 f5 f5 00");
    }
}

TEST(CliRecord, UnpluggedFrameEndsTheRecording) {
    QTemporaryDir dir;
    const QString config = WriteFile(dir, "frame.json", R"({"faults": {"unplugAfterMs": 700}})");
    const QString file = dir.filePath("rec.log");
    // The 30 s limit lies far beyond the unplug at 700 ms, so only the unplug can end the run. It
    // counts as a normal end with status 0, since what was recorded until then is kept.
    const ToolRun run = RunTool({"record", file, "--seconds", "30", "--simulate", config});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const std::string text = ReadFile(file);
    EXPECT_EQ(Lines(text).back(), "# end: frame unplugged");
    const ParsedLog log = ParseLog(text);
    ASSERT_TRUE(log.ok) << log.error;
    // front() and back() below need at least one report. The limit of 1500 ms is about twice the
    // 700 ms until the unplug, which leaves room for a slow machine but not for a recording that
    // goes on.
    ASSERT_FALSE(log.reports.empty());
    // Reports stop with the unplug, some 700 ms after the first.
    EXPECT_LT(log.reports.back().ms - log.reports.front().ms, 1500);
}

TEST(CliRecord, ExistingFileRefusedWithoutForceAndReplacedOnlyByAFinishedRecording) {
    QTemporaryDir dir;
    // The old content is no report log, so any write to the file would show when it is read back.
    const QString file = WriteFile(dir, "rec.log", "keep me\n");

    ToolRun run = RunTool({"record", file, "--seconds", "1", "--simulate"});
    // The refusal has its own status, 14, and names --force as the way out. The old file must
    // still hold its exact bytes afterwards.
    EXPECT_EQ(run.status, 14);
    EXPECT_EQ(run.err.toStdString(),
              "vireskan record: " + file.toStdString() + ": already exists (--force replaces it)\n");
    EXPECT_EQ(ReadFile(file), "keep me\n");

    // A recording that never starts leaves the old file as it was.
    run = RunTool({"record", file, "--force", "--simulate",
                   QStringLiteral(VIRESKAN_SOURCE_DIR "/tests/data/cli/unsupported_frame.json")});
    // Here --force is given but the frame is refused, with status 2. The old file survives because
    // it is replaced only once there is a finished recording, not when the command starts.
    EXPECT_EQ(run.status, 2) << run.err.toStdString();
    EXPECT_EQ(ReadFile(file), "keep me\n");

    // The same command on a usable frame replaces the file: the first and last lines show a whole
    // log from header to end, with nothing left of the old text.
    run = RunTool({"record", file, "--force", "--seconds", "1", "--simulate"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const std::string text = ReadFile(file);
    EXPECT_EQ(Lines(text).front(), "# vireskan report log 1");
    EXPECT_EQ(Lines(text).back(), "# end: seconds elapsed");
    EXPECT_EQ(dir.path().isEmpty(), false);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file is left";
}

// ---- replay: the facts line ---------------------------------------------------------------------------

TEST(CliReplayFacts, RecordedFrameInTheInformationLineAndItsMaximumSignal) {
    QTemporaryDir dir;
    const DeviceFacts facts = RecordedFacts();
    // Both logs hold the same levels and differ only in the facts line, so a different level in
    // the replay can only come from the facts.
    const QString withFacts = WriteFile(dir, "facts.log", ScanLog({3000, 500}, 1, facts));
    const QString without = WriteFile(dir, "plain.log", ScanLog({3000, 500}, 1, std::nullopt));

    struct Case {
        QStringList args;
        int firstLevel;
    };
    // Three sources for the maximum, strongest first: the option, the log's facts, the initial
    // value. Channel 1 was logged at 3000, so a maximum of 1000 cuts it to 1000, while 4096 leaves
    // it at 3000.
    const Case cases[] = {
        {{"replay", withFacts}, 1000},                          // the recorded maximum clamps
        {{"replay", withFacts, "--max-signal", "4096"}, 3000},  // the option wins
        {{"replay", without}, 3000},                            // initial 4096, as before
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args);
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        const QJsonObject o = ParseObject(run.out);
        // The first bar of the first board is channel 1 of X0, the one logged at 3000.
        const QJsonObject bar =
            o.value("boards").toArray()[0].toObject().value("bars").toArray()[0].toObject();
        EXPECT_EQ(bar.value("level").toInt(), c.firstLevel) << c.args.join(' ').toStdString();
    }

    // The picture is the one the window would compose with the recorded frame's facts.
    const QString png = dir.filePath("shot.png");
    // The model goes to a file here because only the picture matters; otherwise it would be
    // printed to standard output.
    const ToolRun run =
        RunTool({"replay", withFacts, "--snapshot", png, "--model-json", dir.filePath("m.json")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // Composes the expected picture in this process. The log's own facts are not read here, as
    // ParseReportLog gets no place to put them: the caller's f decides, so the same reports can be
    // drawn with different facts.
    auto compose = [&](const DeviceFacts& f) {
        std::ifstream in(withFacts.toStdString());
        std::vector<LoggedReport> reports;
        std::string error;
        EXPECT_TRUE(ParseReportLog(in, reports, error));
        // DeviceInfo is shared by the whole process, so it is filled before the stream and the
        // composer work with it and reset afterwards; otherwise one call's facts would leak into
        // the next call and into later tests.
        DeviceInfo = f;
        DeviceInfo.nWindowWidth = 1440;
        DeviceInfo.nWindowHeight = 720;
        CReportStream stream;
        for (const LoggedReport& r : reports) stream.Apply(r.path, r.bytes.data(), r.bytes.size());
        QImage picture = ComposeSnapshot(stream.m_pSignalFrame.get(), 1440, 720, false);
        ResetDeviceInfo();
        // An image read from a PNG file may have another pixel format than the composed one, and
        // QImage treats images of different formats as unequal even when they look the same.
        return picture.convertToFormat(shot.format());
    };
    // The pair belongs together: the first check shows that the recorded facts give this picture,
    // the second that the comparison would notice wrong ones. With the maximum also at 1000 the
    // bars are the same in both.
    EXPECT_TRUE(shot == compose(facts));
    DeviceFacts initial;
    initial.nMaxSignal = facts.nMaxSignal;  // only the information line differs
    EXPECT_FALSE(shot == compose(initial));
}

TEST(CliReplayFacts, StandardOutputForModelJsonAndSnapshot) {
    QTemporaryDir dir;
    const QString log = WriteFile(dir, "facts.log", ScanLog({3000, 500}, 1, RecordedFacts()));
    // The program inherits this directory, so if it took "-" for a file name, the file would
    // appear here, where the last check looks for it.
    QDir::setCurrent(dir.path());
    const ToolRun json = RunTool({"replay", log, "--model-json", "-"});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    EXPECT_TRUE(ParseObject(json.out).value("complete").toBool());
    // With the model sent to a file, standard output is free for the picture.
    const ToolRun png = RunTool({"replay", log, "--model-json", dir.filePath("m.json"), "--snapshot", "-"});
    ASSERT_EQ(png.status, 0) << png.err.toStdString();
    // Data that is no PNG gives a null image of size 0 by 0, so the size check covers decoding as
    // well.
    EXPECT_EQ(QImage::fromData(png.out, "PNG").size(), QSize(1440, 720));
    // Without --model-json the model goes to standard output, which the picture also claims here.
    // Mixing the two would spoil both, so the command is refused with status 7.
    const ToolRun both = RunTool({"replay", log, "--snapshot", "-"});
    EXPECT_EQ(both.status, 7);
    EXPECT_FALSE(QFile::exists(dir.filePath("-")));
}

// ---- check -------------------------------------------------------------------------------------------

TEST(CliCheck, PassAndFailByFrameInBothOutputs) {
    QTemporaryDir dir;
    const QString flat = WriteFile(dir, "flat.json", R"({"profile": "flat", "scanIntervalMs": 10})");
    DeviceFacts facts = RecordedFacts();  // maximum 1000: weak below 250, marginal 250 to 300
    // The levels sit on the limits for a maximum of 1000. In the first log 250 and 300 are both
    // still marginal: channels 2 and 3 on two boards, 4 in all. In the second, 249 is weak and 301
    // is neither, which gives 2 weak channels and no marginal one.
    const QString marginal = WriteFile(dir, "marginal.log", ScanLog({900, 250, 300, 800}, 3, facts));
    const QString weak = WriteFile(dir, "weak.log", ScanLog({900, 249, 301, 800}, 3, facts));
    // A count of -1 means that the exact number is not fixed: the test then asks only for some
    // weak channels and leaves the lists alone.
    struct Case {
        QStringList args;
        int status;
        int weak;
        int marginal;
        std::vector<int> weakOnX0;
        std::vector<int> marginalOnX0;
    };
    // The two runs on the marginal log differ only in --strict, which turns marginal channels into
    // a failure. Weak channels fail a check with or without it.
    const std::vector<Case> cases = {
        {{"--simulate", flat}, 0, 0, 0, {}, {}},
        {{"--simulate"}, 3, -1, -1, {}, {}},  // the built-in frame has a few weak channels
        {{"--log", marginal, "--scans", "3"}, 0, 0, 4, {}, {2, 3}},
        {{"--log", marginal, "--scans", "3", "--strict"}, 3, 0, 4, {}, {2, 3}},
        {{"--log", weak, "--scans", "2", "--strict"}, 3, 2, 0, {2}, {}},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        // Each case runs twice, as JSON and as a table, and both must end with the same status, so
        // the choice of output cannot change the verdict.
        const ToolRun json = RunTool(QStringList{"check", "--json"} + c.args);
        EXPECT_EQ(json.status, c.status) << name << json.err.toStdString();
        const QJsonObject o = ParseObject(json.out);
        EXPECT_EQ(o.value("result").toString(), c.status == 0 ? "pass" : "fail") << name;
        if (c.weak >= 0) {
            EXPECT_EQ(o.value("weakChannels").toInt(), c.weak) << name;
        }
        if (c.weak < 0) {
            EXPECT_GT(o.value("weakChannels").toInt(), 0) << name;
        }
        if (c.marginal >= 0) {
            EXPECT_EQ(o.value("marginalChannels").toInt(), c.marginal) << name;
        }
        const QJsonObject x0 = o.value("boards").toArray()[0].toObject();
        EXPECT_EQ(x0.value("board").toString(), "X0") << name;
        if (c.weak >= 0) {
            std::vector<int> w, m;
            for (const QJsonValue& v : x0.value("weak").toArray()) w.push_back(v.toInt());
            for (const QJsonValue& v : x0.value("marginal").toArray()) m.push_back(v.toInt());
            EXPECT_EQ(w, c.weakOnX0) << name;
            EXPECT_EQ(m, c.marginalOnX0) << name;
        }

        const ToolRun table = RunTool(QStringList{"check"} + c.args);
        EXPECT_EQ(table.status, c.status) << name;
        // The leading line break makes sure the verdict starts a line of its own and is not just
        // found somewhere in the text.
        EXPECT_TRUE(table.out.contains(c.status == 0 ? "\nPASS: " : "\nFAIL: ")) << table.out.toStdString();
        EXPECT_TRUE(table.out.contains("\nX0 ")) << table.out.toStdString();
        // A pass is silent on the error stream, and a failure must say something there, so a
        // caller who discards the table still learns of it.
        EXPECT_EQ(table.err.isEmpty(), c.status == 0) << table.err.toStdString();
    }
}

QString Fixture(const char* name) { return QStringLiteral(VIRESKAN_SOURCE_DIR "/tests/data/cli/") + name; }

// A missing key or a value that is no array gives an empty list, which equals an expected list
// without channels.
std::vector<int> Numbers(const QJsonValue& array) {
    std::vector<int> out;
    for (const QJsonValue& v : array.toArray()) out.push_back(v.toInt());
    return out;
}

// Only scans whose every board sent exactly its announced levels are judged; the others are set aside,
// counted by reason, and too few judged scans is never a pass. Small logs and the simulated frame.
TEST(CliCheck, JudgesOnlyScansOfCompleteBoards) {
    QTemporaryDir dir;
    // The simulated frame playing a log whose X0 sends 2 of its 64 levels in every scan.
    const QString shortBoards = WriteFile(
        dir, "short.json", "{\"reportLog\": \"" + Fixture("check_two_of_64.log").toStdString() + "\"}");
    // The simulator plays the same log that other cases read directly, so both ways into check can
    // be held to the same counts.
    const QString lostReport = WriteFile(
        dir, "lost.json", "{\"reportLog\": \"" + Fixture("check_lost_report.log").toStdString() + "\"}");
    // incompleteBoard is -1 where the number of scans set aside depends on how many the frame
    // sends before check gives up; the test then asks only for more than none.
    struct Case {
        QStringList args;
        int status;
        const char* result;
        int judged;
        int incompleteBoard;
        int missingBoard;
        std::vector<int> weakOnX0;
        int channelsOfX0;  // -1: no board judged
    };
    // Reading stops as soon as enough scans are judged. The log with the lost header shows it:
    // with --scans 1 the scan with an incomplete board is counted but the one with a missing board
    // is not, because the judged scan comes between them. With --scans 2 all three are read, one
    // judged is too few, and the status is 15.
    const std::vector<Case> cases = {
        // A weak channel 33 stays channel 33 when an earlier report of its board was lost in another scan.
        {{"--log", Fixture("check_lost_report.log"), "--scans", "2"}, 3, "fail", 2, 1, 0, {33}, 64},
        // Lost in the only scans there are: two judged of the three asked for.
        {{"--log", Fixture("check_lost_report.log"), "--scans", "3"}, 15, "too few scans", 2, 1, 0, {33}, 64},
        {{"--log", Fixture("check_no_levels.log"), "--scans", "1", "--strict"},
         15,
         "too few scans",
         0,
         3,
         0,
         {},
         -1},
        {{"--log", Fixture("check_two_of_64.log"), "--scans", "1", "--strict"},
         15,
         "too few scans",
         0,
         3,
         0,
         {},
         -1},
        // A lost header puts its board's levels on the board before it (over its count); a board lost
        // whole leaves the scan without it.
        {{"--log", Fixture("check_lost_header.log"), "--scans", "2"}, 15, "too few scans", 1, 1, 1, {}, 64},
        {{"--log", Fixture("check_lost_header.log"), "--scans", "1"}, 0, "pass", 1, 1, 0, {}, 64},
        // The frame itself, playing the logs: the scan with the lost report is set aside ...
        {{"--simulate", lostReport, "--scans", "2"}, 3, "fail", 2, 1, 0, {33}, 64},
        // ... and no judged scan comes within 5 s.
        {{"--simulate", shortBoards, "--scans", "1", "--strict"}, 15, "too few scans", 0, -1, 0, {}, -1},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        const ToolRun json = RunTool(QStringList{"check", "--json"} + c.args);
        EXPECT_EQ(json.status, c.status) << name << json.err.toStdString();
        const QJsonObject o = ParseObject(json.out);
        EXPECT_EQ(o.value("result").toString().toStdString(), c.result) << name;
        EXPECT_EQ(o.value("scans").toInt(), c.judged) << name;
        // Scans set aside are reported by reason beside the judged ones, so a result based on few
        // scans can be told from one where all arrived whole.
        const QJsonObject setAside = o.value("setAside").toObject();
        if (c.incompleteBoard >= 0) {
            EXPECT_EQ(setAside.value("incompleteBoard").toInt(), c.incompleteBoard) << name;
        }
        if (c.incompleteBoard < 0) {
            EXPECT_GT(setAside.value("incompleteBoard").toInt(), 0) << name;
        }
        EXPECT_EQ(setAside.value("missingBoard").toInt(), c.missingBoard) << name;
        const QJsonArray boards = o.value("boards").toArray();
        // With no judged scan there is nothing to say about any board, so the list is empty rather
        // than filled with boards without channels.
        if (c.channelsOfX0 < 0) {
            EXPECT_TRUE(boards.isEmpty()) << name;
        } else {
            ASSERT_FALSE(boards.isEmpty()) << name;
            const QJsonObject x0 = boards[0].toObject();
            EXPECT_EQ(x0.value("board").toString(), "X0") << name;
            EXPECT_EQ(x0.value("channels").toInt(), c.channelsOfX0) << name;
            EXPECT_EQ(Numbers(x0.value("weak")), c.weakOnX0) << name;
        }

        const ToolRun table = RunTool(QStringList{"check"} + c.args);
        EXPECT_EQ(table.status, c.status) << name;
        const std::string text = table.out.toStdString();
        // The table opens its account with the judged scans, such as "2 of " for two judged ones,
        // and the reasons in brackets must give the same numbers as the JSON.
        EXPECT_NE(text.find(std::to_string(c.judged) + " of "), std::string::npos) << text;
        if (c.incompleteBoard >= 0) {
            EXPECT_NE(text.find("(incomplete board " + std::to_string(c.incompleteBoard) +
                                ", missing board " + std::to_string(c.missingBoard)),
                      std::string::npos)
                << text;
        }
        EXPECT_EQ(text.find("\nPASS: ") != std::string::npos, c.status == 0) << text;
        if (c.status == 15) {
            EXPECT_NE(text.find("\nTOO FEW SCANS: no verdict"), std::string::npos) << text;
        }
        // Every outcome but a pass puts exactly one line on the error stream, "too few scans"
        // included.
        EXPECT_EQ(std::count(table.err.begin(), table.err.end(), '\n'), c.status == 0 ? 0 : 1) << name;
    }
}

// A frame whose levels have no scale, or a board with no channels, is refused: it cannot pass.
TEST(CliCheck, FrameThatCannotBeJudgedIsRefused) {
    QTemporaryDir dir;
    struct Case {
        QStringList args;
        std::string message;
    };
    // Both faults are tried from a log and from the simulated frame. A maximum of 0 would make
    // every limit 0, so no level could count as weak, and a board without channels has nothing
    // that could be weak: either would look like a pass.
    const std::vector<Case> cases = {
        {{"--log", Fixture("check_max_signal_zero.log"), "--scans", "1"},
         "the frame's maximum signal is 0: its levels cannot be judged"},
        {{"--log", Fixture("check_zero_channels.log"), "--scans", "1"},
         "board Y0 announces 0 channels: the frame cannot be judged"},
        // Channel code 3/3: the frame's reported maximum is taken as it is.
        {{"--simulate", WriteFile(dir, "zero_max.json", R"({"channel1": 3, "channel2": 3, "maxSignal": 0})"),
          "--scans", "1"},
         "the frame's maximum signal is 0: its levels cannot be judged"},
        {{"--simulate", WriteFile(dir, "zero_channels.json", R"({"channelsPerBoard": 0})"), "--scans", "1"},
         "board X0 announces 0 channels: the frame cannot be judged"},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            const QStringList args =
                QStringList{"check"} + c.args + (json ? QStringList{"--json"} : QStringList{});
            // Standard output stays empty even with --json, unlike for an interrupted check, which
            // still prints its object. A caller has to look at the status, 18, before parsing.
            const ToolRun run = RunTool(args);
            const std::string name = args.join(' ').toStdString();
            EXPECT_EQ(run.status, 18) << name << run.err.toStdString();
            EXPECT_EQ(run.err.toStdString(), "vireskan check: " + c.message + "\n") << name;
            EXPECT_TRUE(run.out.isEmpty()) << name << run.out.toStdString();
        }
    }
}

// Every channel of a long list is in the table, in continuation lines under its column.
TEST(CliCheck, TableListsEveryChannelOfADeadBoard) {
    const ToolRun run = RunTool({"check", "--log", Fixture("check_dead_board.log"), "--scans", "1"});
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    const std::vector<std::string> lines = Lines(run.out.toStdString());
    // rfind with position 0 tests whether the line starts with "board ", which finds the heading
    // row below whatever the table prints first.
    const auto head = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("board ", 0) == 0; });
    ASSERT_NE(head, lines.end()) << run.out.toStdString();
    // The column positions are taken from the heading, so the test does not depend on the widths
    // the table uses.
    const size_t weakColumn = head->find("weak");
    const size_t marginalColumn = head->find("marginal");
    ASSERT_NE(marginalColumn, std::string::npos);
    // Each board's row and its continuation lines (blank up to the weak column), column by column.
    struct Row {
        std::string board, weak, marginal;
    };
    std::vector<Row> rows;
    auto line = head + 1;
    // Goes through the lines between the heading and the verdict. A line that is blank up to the
    // weak column continues the row above it; any other opens a new row named by its first word.
    for (; line != lines.end() && line->rfind("FAIL", 0) != 0; ++line) {
        EXPECT_LE(line->size(), 80u) << *line;
        const bool continued = line->rfind(std::string(weakColumn, ' '), 0) == 0;
        if (!continued) rows.push_back({line->substr(0, line->find(' ')), "", ""});
        // A continuation straight below the heading would have no row to belong to, and back() on
        // an empty list is undefined.
        ASSERT_FALSE(rows.empty()) << *line;
        // Cuts the weak cell out of the line and keeps it up to its first space. On a continuation
        // that only carries marginal channels the cell is blank, the first space is at 0 and
        // nothing is added, so X1 keeps its single "-".
        const std::string weak = line->substr(weakColumn, marginalColumn - weakColumn);
        rows.back().weak += weak.substr(0, weak.find(' '));
        if (line->size() > marginalColumn) rows.back().marginal += line->substr(marginalColumn);
    }
    // The loop must have ended at the FAIL line; reaching the end of the output would mean that
    // there was no verdict.
    ASSERT_NE(line, lines.end()) << run.out.toStdString();
    std::string all;
    // Builds "1,2,3" and so on up to 64. The joined pieces of a wrapped cell must equal it
    // exactly, so a channel or comma lost at a line break shows.
    for (int i = 1; i <= 64; ++i) {
        // Appended piece by piece: GCC's -Wrestrict misreads "," + std::string under _FORTIFY_SOURCE.
        if (i > 1) all += ',';
        all += std::to_string(i);
    }
    ASSERT_EQ(rows.size(), 3u) << "each board's row stands on its own:\n" << run.out.toStdString();
    EXPECT_EQ(rows[0].board, "X0");
    EXPECT_EQ(rows[0].weak, all);
    EXPECT_EQ(rows[0].marginal, "-");
    EXPECT_EQ(rows[1].board, "X1");
    EXPECT_EQ(rows[1].weak, "-");
    EXPECT_EQ(rows[1].marginal, all);
    EXPECT_EQ(rows[2].board, "Y0");
    EXPECT_EQ(rows[2].weak, "-");
    EXPECT_EQ(rows[2].marginal, "-");
}

// SIGINT, SIGTERM and SIGHUP end a check through the close sequence without a verdict; an unplug is told as
// one.
TEST(CliCheck, StopsAndUnplugsEndTheCheckWithoutAVerdict) {
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    struct Case {
        const char* name;
        int signal;  // 0: none, the frame is unplugged
        const char* config;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, "{}", 19, "interrupted after"},
        {"SIGTERM", SIGTERM, "{}", 19, "interrupted after"},
        {"SIGHUP", SIGHUP, "{}", 19, "interrupted after"},
        {"unplugged, streaming", 0, R"({"faults": {"unplugAfterMs": 700}})", 20,
         "the frame was unplugged after"},
        {"unplugged, raw input", 0, R"({"acceptsStreaming": false, "faults": {"unplugAfterMs": 700}})", 20,
         "the frame was unplugged after"},
    };
    for (const Case& c : cases) {
        // A fresh trace for each case, so that its last lines come from this run and not from the
        // one before.
        QFile::remove(trace);
        const QString config = WriteFile(dir, "frame.json", c.config);
        QProcess p;
        p.setProcessEnvironment(TraceEnvironment(trace));
        // Far more scans than come in the test's time.
        p.start(QStringLiteral(VIRESKAN_BINARY),
                {"check", "--json", "--scans", "100000", "--simulate", config});
        ASSERT_TRUE(p.waitForStarted());
        // For an unplug the test sends nothing and just waits in FinishTool for the program to end
        // by itself.
        if (c.signal) {
            QThread::msleep(1500);
            ::kill(pid_t(p.processId()), c.signal);
        }
        const ToolRun run = FinishTool(p);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err.toStdString();
        // Only the start of the message is compared, as what follows "after" depends on how far
        // the check came.
        EXPECT_EQ(run.err.toStdString().rfind(std::string("vireskan check: ") + c.message, 0), 0u)
            << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
        // The object is printed even without a verdict, and its result names the reason instead of
        // "pass" or "fail".
        const QJsonObject o = ParseObject(run.out);
        EXPECT_EQ(o.value("result").toString(), c.signal ? "interrupted" : "unplugged") << c.name;
        // The closing requests are checked only after a signal, when the frame is still there to
        // receive them.
        if (c.signal) {
            EXPECT_GT(o.value("scans").toInt(), 0) << c.name;
            // The close sequence's three mode-4 requests are the last the frame received.
            const std::vector<std::string> sent = TraceLines(trace);
            ASSERT_GE(sent.size(), 3u) << c.name;
            for (size_t i = sent.size() - 3; i < sent.size(); ++i)
                EXPECT_EQ(sent[i], "set 10 f0 f5 f5 f5 f5 f5 00") << c.name;
        }
    }
}

// ---- bad input ---------------------------------------------------------------------------------------

TEST(CliRecordCheck, BadInputIsRefusedWithItsStatusAndNoFile) {
    QTemporaryDir dir;
    const QString out = dir.filePath("out.log");
    const QString badFacts =
        WriteFile(dir, "bad.log", "# vireskan report log 1\n1 W 01\n# facts {\"nMaxSignal\": 1.5}\n");
    // A sound log, so that where it is given with clashing options the clash is the only thing
    // left to refuse.
    const QString shortLog = WriteFile(dir, "short.log", ScanLog({900}, 2, std::nullopt));
    struct Case {
        QStringList args;
        int status;
        std::string message;
    };
    const std::string bad = badFacts.toStdString();
    // The status tells the kind of error: 7 for a wrong command line, 5 for a missing file, 4 for
    // a bad log, 6 for a bad simulator configuration, 16 and 17 for a number out of range. An
    // empty message means that only the status and the single line are checked.
    const std::vector<Case> cases = {
        {{"record"}, 7, "vireskan record: no output file given"},
        // The output file taken as the simulator's configuration: told as such, whether it exists or not.
        {{"record", "--simulate", out},
         7,
         "vireskan record: " + out.toStdString() +
             " is not a simulator configuration; give the output file first?"},
        {{"record", "--simulate", shortLog},
         7,
         "vireskan record: " + shortLog.toStdString() +
             " is not a simulator configuration; give the output file first?"},
        {{"record", "", "--simulate"}, 7, "vireskan record: the output file name is empty"},
        {{"recrod", out},
         7,
         "vireskan: unknown command 'recrod' (expected probe, replay, record, check, store, history or "
         "compare; see --help)"},
        {{"record", out, "--seconds", "0", "--simulate"},
         16,
         "vireskan record: --seconds '0' is not a whole number from 1 to 604800"},
        {{"record", out, "--seconds", "1.5", "--simulate"},
         16,
         "vireskan record: --seconds '1.5' is not a whole number from 1 to 604800"},
        {{"record", out, "--simulate", dir.filePath("none.json")},
         5,
         "vireskan record: " + dir.filePath("none.json").toStdString() + ": no such file"},
        {{"record", out, "--simulate", badFacts}, 6, ""},
        {{"check", "--scans", "0", "--simulate"},
         17,
         "vireskan check: --scans '0' is not a whole number from 1 to 100000"},
        {{"check", "--log", shortLog, "--simulate"},
         7,
         "vireskan check: --log and --simulate cannot be used together"},
        {{"check", "--log", dir.filePath("none.log")},
         5,
         "vireskan check: " + dir.filePath("none.log").toStdString() + ": no such file"},
        {{"check", "--log", badFacts},
         4,
         "vireskan check: " + bad + ": line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {{"replay", badFacts},
         4,
         "vireskan replay: " + bad + ": line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {{"--replay", badFacts},
         4,
         "vireskan: " + bad + ": line 3: facts: 'nMaxSignal' is not a whole number from 0 to 65535"},
        {{"--replay", dir.filePath("none.log")},
         5,
         "vireskan: " + dir.filePath("none.log").toStdString() + ": no such file"},
        {{"--once"}, 7, "vireskan: --once goes with --replay FILE"},
        {{"--replay"}, 7, "vireskan: --replay needs a report log"},
        {{"--replay="}, 7, "vireskan: --replay needs a report log"},
        {{"--replay", shortLog, "--replay=" + shortLog}, 7, "vireskan: --replay is given twice"},
        {{"--replay", shortLog, "--simulate"},
         7,
         "vireskan: --replay and --simulate cannot be used together"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(c.args);
        const std::string name = c.args.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << name << "\n" << run.err.toStdString();
        if (!c.message.empty()) {
            EXPECT_EQ(run.err.toStdString(), c.message + "\n") << name;
        }
        // Every refusal is one line on the error stream and nothing on standard output, so scripts
        // can pass it on as it is.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << name;
        EXPECT_TRUE(run.out.isEmpty()) << name;
        // Checked for all cases, since arguments must be refused before the output file is
        // created; a file left by one case would also disturb the next.
        EXPECT_FALSE(QFile::exists(out)) << name;
    }
}

}  // namespace
