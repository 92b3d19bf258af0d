// The command line end to end: the real program, its output, its exit statuses and the files it writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "cli/Usage.h"
#include "draw/PictureExport.h"
#include "packaging/BuildInfo.h"
#include "picture/WindowPicture.h"
#include "simulator/SimulatedFrame.h"
#include "source/ExitStatus.h"
#include "support/QtTestFiles.h"
#include "support/ToolRun.h"

namespace {

// Drives the built vireskan program from outside: a test passes arguments to RunTool, then judges
// the exit status, standard output, standard error and files left behind. Machine-readable output
// is parsed with ParseObject and compared key by key, while messages are compared as text. Input
// is either a fixture found through Data() or a small log the test writes into its own
// QTemporaryDir, so the tests share no changing state and need no order. The last tests turn
// inward: they read the tables linked into this test binary, kExitStatusRows and CommandTable(),
// and hold the usage text, docs/cli.md and the man page against them.
QString Data(const char* name) { return QStringLiteral(VIRESKAN_SOURCE_DIR "/tests/data/cli/") + name; }

// A value that is not an array gives an empty vector and an element that is not a whole number
// gives 0, so a missing key shows up as a failed comparison in the caller and not as a crash.
std::vector<int> Ints(const QJsonValue& v) {
    std::vector<int> out;
    for (const QJsonValue& x : v.toArray()) out.push_back(x.toInt());
    return out;
}

// The eleven keys of "deviceInfo". The first test checks these names together with the size of the
// object, so neither a lost nor an extra key passes; a new field needs its name here and a new
// count in both tests that expect 11.
const char* const kDeviceInfoFields[] = {
    "nModelCode", "nSerialNumber", "nHardwareVersion", "nFirmwareVersion", "nBottomLeds",  "nRightLeds",
    "nChannel1",  "nChannel2",     "nMaxSignal",       "nWindowWidth",     "nWindowHeight"};

// ---- probe -------------------------------------------------------------------------------------------

TEST(CliProbe, DefaultSimulatedFrameStreamsAndEndsInModeFour) {
    // No --mode is given, so the mode 6 expected below is the default one.
    const ToolRun run = RunTool({"probe", "--simulate"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject o = ParseObject(run.out);
    // The default of -1 tells a missing key from a real 0, which is a valid result elsewhere in
    // these tests.
    EXPECT_EQ(o.value("result").toInt(-1), 1);
    EXPECT_EQ(o.value("mode").toInt(-1), 6);
    EXPECT_EQ(o.value("path").toString(), "streaming");

    // The built-in frame: identity 0x4B, hardware 50, firmware 3, serial 12345; channel code 2/5 gives the
    // 2896 override; LED counts 40 and 30 from the configuration reply.
    const QJsonObject info = o.value("deviceInfo").toObject();
    EXPECT_EQ(info.size(), 11);
    for (const char* field : kDeviceInfoFields) EXPECT_TRUE(info.contains(field)) << field;
    // JSON holds the number in decimal, so 0x4B arrives as 75.
    EXPECT_EQ(info.value("nModelCode").toInt(), 0x4B);
    EXPECT_EQ(info.value("nSerialNumber").toInt(), 12345);
    EXPECT_EQ(info.value("nHardwareVersion").toInt(), 50);
    EXPECT_EQ(info.value("nFirmwareVersion").toInt(), 3);
    EXPECT_EQ(info.value("nBottomLeds").toInt(), 40);
    EXPECT_EQ(info.value("nRightLeds").toInt(), 30);
    EXPECT_EQ(info.value("nChannel1").toInt(), 2);
    EXPECT_EQ(info.value("nChannel2").toInt(), 5);
    EXPECT_EQ(info.value("nMaxSignal").toInt(), 2896);

    const QJsonArray trace = o.value("trace").toArray();
    // Five is the least the checks below imply: the opening entry, the streaming start and the
    // three closing ones. It must be an ASSERT, because trace[0] and the last three entries are
    // indexed afterwards.
    ASSERT_GE(trace.size(), 5);
    EXPECT_EQ(trace[0].toObject().value("op").toString(), "set");
    EXPECT_EQ(trace[0].toObject().value("bytes").toString(), "10 00 e0 00 00 00 00 00");
    EXPECT_TRUE(trace[0].toObject().value("ok").toBool());
    // The streaming start was asked for and answered.
    bool streamingStart = false;
    // Where the start stands in the trace is left open; one matching entry anywhere is enough.
    for (const QJsonValue& t : trace)
        streamingStart |= t.toObject().value("bytes").toString() == "10 0a c0 f5 f5 f5 f5 00";
    EXPECT_TRUE(streamingStart);
    // The close sequence sends mode 4 three times, unanswered.
    for (int i = trace.size() - 3; i < trace.size(); ++i) {
        // These are the last three entries, so nothing may follow the close sequence in the trace.
        const QJsonObject t = trace[i].toObject();
        EXPECT_EQ(t.value("op").toString(), "set") << i;
        EXPECT_EQ(t.value("bytes").toString(), "10 f0 f5 f5 f5 f5 f5 00") << i;
        EXPECT_TRUE(t.value("ok").toBool()) << i;
    }
    // With the loop before it, this proves that the mode 4 report is sent exactly three times and
    // not already during the start.
    for (int i = 0; i < trace.size() - 3; ++i)
        EXPECT_NE(trace[i].toObject().value("bytes").toString(), "10 f0 f5 f5 f5 f5 f5 00") << i;
}

// Runs probe against several simulated frames and requested modes, and checks that the exit
// status, the JSON and the message agree. Statuses 0, 1 and 2 are the process's own; "result" in
// the JSON is numbered differently, so success is status 0 with result 1.
TEST(CliProbe, OutcomesByFrame) {
    struct Case {
        QStringList args;
        int status;
        int result;
        int mode;
        // Null must be written out: a missing key reads as undefined, which does not equal a null
        // QJsonValue, so "path" has to be present even when no frame was opened.
        QJsonValue path;
        // True only for the foreign device, with which nothing is exchanged. The unsupported frame
        // is refused after some traffic, so its trace holds entries.
        bool emptyTrace;
        const char* reason;  // on stderr, empty for success
    };
    // Status 1 covers two different failures, no frame at all and a frame that refuses the mode.
    // The message separates them, and so does the path: the raw-input frame asked for mode 2 still
    // reports "raw-input", although its result and mode are 0.
    const std::vector<Case> cases = {
        {{"probe", "--simulate", "--mode", "1"}, 0, 1, 1, QJsonValue("streaming"), false, ""},
        {{"probe", "--simulate", Data("unsupported_frame.json")},
         2,
         2,
         0,
         QJsonValue(QJsonValue::Null),
         false,
         "vireskan probe: the frame is not supported (hardware version 1 to 49)\n"},
        {{"probe", "--simulate", Data("foreign_vendor.json")},
         1,
         0,
         0,
         QJsonValue(QJsonValue::Null),
         true,
         "vireskan probe: no touch frame found\n"},
        {{"probe", "--simulate", "--mode", "2"}, 0, 1, 2, QJsonValue("streaming"), false, ""},
        {{"probe", "--simulate", Data("raw_input_frame.json")}, 0, 1, 6, QJsonValue("raw-input"), false, ""},
        {{"probe", "--simulate", Data("raw_input_frame.json"), "--mode", "2"},
         1,
         0,
         0,
         QJsonValue("raw-input"),
         false,
         "vireskan probe: the frame was found but did not take mode 2\n"},
    };
    for (const Case& c : cases) {
        const QString name = c.args.join(' ');
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << name.toStdString() << "\n" << run.err.toStdString();
        const QJsonObject o = ParseObject(run.out);
        EXPECT_EQ(o.value("result").toInt(-1), c.result) << name.toStdString();
        EXPECT_EQ(o.value("mode").toInt(-1), c.mode) << name.toStdString();
        EXPECT_EQ(o.value("path"), c.path) << name.toStdString();
        // The device info keeps its eleven keys on failure too, so a reader of the JSON need not
        // test for them.
        EXPECT_EQ(o.value("deviceInfo").toObject().size(), 11) << name.toStdString();
        EXPECT_EQ(o.value("trace").toArray().isEmpty(), c.emptyTrace) << name.toStdString();
        // Success must leave standard error empty, while a failure must print exactly its reason
        // and nothing besides, hence the full comparison and not a search for a part.
        if (c.status == 0) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_EQ(run.err.toStdString(), c.reason) << name.toStdString();
        }
    }
}

// A frame is listed but its node refuses to open (the udev rule missing): still no frame, but its own
// status and the window's message for it, in the interface language, instead of "no touch frame found".
TEST(CliProbe, AFrameThatMayNotBeOpenedIsToldWithTheCure) {
    // The rule path and the node name are taken from the code that defines them, so changing
    // either there does not break this test; only the wording around them is fixed here.
    const std::string rule = buildinfo::kUdevRulePath;
    const std::string node = CSimulatedTransport::PathOf(0);
    struct Case {
        const char* locale;
        // The message is checked in pieces, which leaves the words between them free to change.
        std::vector<std::string> parts;  // in this order on the one line
    };
    const Case cases[] = {
        {"C",
         {"vireskan probe: A frame is plugged in, but this user may not open it (", node,
          ": permission denied). The udev rule ", rule, " gives access", "sudo udevadm control --reload",
          "plug the frame in again.\n"}},
        {"zh_CN.UTF-8",
         {"vireskan probe: 设备已连接，但当前用户无权打开它（", node, "：权限不足）", "udev 规则 ", rule,
          "sudo udevadm control --reload", "并重新插拔设备。\n"}},
    };
    for (const Case& c : cases) {
        const ToolRun run =
            RunTool({"probe", "--simulate", Data("open_denied.json")}, ToolEnvironment(c.locale));
        EXPECT_EQ(run.status, 13) << c.locale << "\n" << run.err.toStdString();
        const std::string err = run.err.toStdString();
        // The last part carries the newline, and this count allows no second one, so a message
        // that wraps onto another line fails.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        // Each search starts behind the part found before it, which is what enforces the order.
        // When a part is missing the position stays where it was, so the remaining parts are still
        // looked for and one failure does not hide the others.
        size_t at = 0;
        for (const std::string& part : c.parts) {
            const size_t found = err.find(part, at);
            EXPECT_NE(found, std::string::npos)
                << c.locale << ": '" << part << "' missing or out of order in\n"
                << err;
            if (found != std::string::npos) at = found + part.size();
        }
        // The JSON is the same as for no frame: nothing was opened, nothing exchanged.
        const QJsonObject o = ParseObject(run.out);
        EXPECT_EQ(o.value("result").toInt(-1), 0);
        EXPECT_TRUE(o.value("trace").toArray().isEmpty());
    }
}

// The other commands that bring a frame up say the same, with the same status, and write nothing.
TEST(CliProbe, RecordAndCheckTellAFrameThatMayNotBeOpenedToo) {
    QTemporaryDir dir;
    // Handed to record as its output; check gets no file name. The log's absence is tested after
    // both commands.
    const QString log = dir.filePath("never.log");
    const struct {
        const char* command;
        QStringList args;
    } cases[] = {
        {"record", {"record", log, "--seconds", "1", "--simulate", Data("open_denied.json")}},
        {"check", {"check", "--simulate", Data("open_denied.json")}},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, 13) << c.command << "\n" << run.err.toStdString();
        const std::string err = run.err.toStdString();
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // message begins with the command's own name and the text.
        EXPECT_EQ(err.rfind(std::string("vireskan ") + c.command +
                                ": A frame is plugged in, but this user may not open it (",
                            0),
                  0u)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
        EXPECT_FALSE(QFileInfo::exists(log)) << c.command;
    }
}

// ---- replay ------------------------------------------------------------------------------------------

TEST(CliReplay, LayoutOfAKnownScan) {
    QTemporaryDir dir;
    const QString out = dir.filePath("model.json");
    const ToolRun run = RunTool({"replay", Data("two_by_two.log"), "--window", "1200x800", "--max-signal",
                                 "2896", "--model-json", out});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // With a file named for the model, standard output stays empty; the next test leaves the
    // option out and reads the model from there.
    EXPECT_TRUE(run.out.isEmpty());
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject o = ParseObject(f.readAll());
    // Rectangles are left, top, right, bottom. The boards below show it: the second one has 602
    // and 1149, which as a start and a width would reach far beyond the 1200 wide window.
    EXPECT_EQ(Ints(o.value("area")), (std::vector<int>{15, 45, 1170, 760}));
    EXPECT_EQ(o.value("xBoards").toInt(), 2);
    EXPECT_EQ(o.value("yBoards").toInt(), 2);
    EXPECT_TRUE(o.value("complete").toBool());
    EXPECT_EQ(o.value("redraws").toInt(), 1);
    const QJsonArray boards = o.value("boards").toArray();
    ASSERT_EQ(boards.size(), 4);
    // Two boards a side with equal gaps: 35 to 582 and 602 to 1149 are both 547 wide and 20 apart,
    // and 65 to 392 and 412 to 739 are both 327 high and 20 apart. The outer boards also begin 20
    // inside the area, whose left and top are 15 and 45.
    const std::vector<std::vector<int>> rects = {
        {35, 65, 582, 392}, {602, 65, 1149, 392}, {35, 412, 582, 739}, {602, 412, 1149, 739}};
    // The order of the boards is part of what is checked: both boards of side 0 first, then those
    // of side 1, with the index starting again at 0 on each side.
    const int sides[] = {0, 0, 1, 1}, indexes[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject b = boards[i].toObject();
        EXPECT_EQ(b.value("side").toInt(), sides[i]) << i;
        EXPECT_EQ(b.value("index").toInt(), indexes[i]) << i;
        EXPECT_EQ(b.value("barCount").toInt(), 100) << i;
        EXPECT_EQ(Ints(b.value("rect")), rects[i]) << i;
        // Only the first board has a bar in this log. The size is checked for each board, so a
        // level filed under the wrong board or side fails here.
        EXPECT_EQ(b.value("bars").toArray().size(), i == 0 ? 1 : 0) << i;
    }
    const QJsonObject bar = boards[0].toObject().value("bars").toArray()[0].toObject();
    // The level is half of the 2896 given by --max-signal, so the bar fills half of its slot from
    // the bottom. The slot is 372 - 85 = 287 high, half of that is 143 in whole pixels, and 372 -
    // 143 = 229 is the top of the bar.
    EXPECT_EQ(bar.value("level").toInt(), 1448);
    EXPECT_EQ(Ints(bar.value("slot")), (std::vector<int>{36, 85, 39, 372}));
    EXPECT_EQ(Ints(bar.value("bar")), (std::vector<int>{36, 229, 39, 372}));
}

TEST(CliReplay, BothPathsClampingAndRedrawsToStandardOutput) {
    const ToolRun run = RunTool({"replay", Data("mixed_paths.log")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject o = ParseObject(run.out);
    // 1440 x 720 unless told otherwise.
    EXPECT_EQ(Ints(o.value("area")), (std::vector<int>{18, 45, 1404, 684}));
    EXPECT_TRUE(o.value("complete").toBool());
    // The first scan lacked its Y board: its end asked for no redraw.
    EXPECT_EQ(o.value("redraws").toInt(), 1);
    const QJsonArray boards = o.value("boards").toArray();
    // One board a side, so index 0 below is the X board and index 1 the Y board. The ASSERT keeps
    // the indexing from running on an unexpected count.
    ASSERT_EQ(boards.size(), 2);
    std::vector<int> x, y;
    for (const QJsonValue& b : boards[0].toObject().value("bars").toArray()) x.push_back(b["level"].toInt());
    for (const QJsonValue& b : boards[1].toObject().value("bars").toArray()) y.push_back(b["level"].toInt());
    EXPECT_EQ(x, (std::vector<int>{1000, 2000, 3000}));
    // Raw-input levels: 0x0800 from bytes 3-4, 0xffff from bytes 5-6 clamped to the initial 4096.
    EXPECT_EQ(y, (std::vector<int>{2048, 4096}));
    EXPECT_EQ(boards[1].toObject().value("side").toInt(), 1);
}

TEST(CliReplay, NoFrameInTheLog) {
    QTemporaryDir dir;
    const QString log = dir.filePath("empty.log");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A valid log with a single report line, made of a time, the letter R and the bytes in hex. It
    // can be replayed but gives no frame to show, which counts as success and not as bad input.
    f.write("# vireskan report log 1\n0 R fa bb 01 00 10 00\n");
    // Closing flushes the text to disk; the tool is another process and would otherwise read an
    // empty file.
    f.close();
    const ToolRun run = RunTool({"replay", log});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QJsonObject o = ParseObject(run.out);
    // Just "frame" and "redraws", without the area and boards of a full model. A missing "frame"
    // would be undefined and not null, so the next check also proves that the key is written.
    EXPECT_EQ(o.size(), 2);
    EXPECT_TRUE(o.value("frame").isNull());
    EXPECT_EQ(o.value("redraws").toInt(-1), 0);
}

TEST(CliReplay, SnapshotIsTheWindowPicture) {
    QTemporaryDir dir;
    // Two pictures of the same default size are made: one from a log with a scan, one from a log
    // with nothing but its header line. Comparing them separates what the frame adds from what is
    // drawn regardless.
    const QString full = dir.filePath("full.png");
    const QString none = dir.filePath("none.png");
    const QString emptyLog = dir.filePath("empty.log");
    QFile f(emptyLog);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# vireskan report log 1\n");
    f.close();
    ASSERT_EQ(RunTool({"replay", Data("two_by_two.log"), "--snapshot", full}).status, 0);
    ASSERT_EQ(RunTool({"replay", emptyLog, "--snapshot", none}).status, 0);
    QImageReader reader(full);
    EXPECT_EQ(reader.format(), "png");
    const QImage picture = reader.read();
    ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
    // The size used when --window is not given, the same 1440 x 720 as for the model.
    EXPECT_EQ(picture.size(), QSize(1440, 720));
    const QImage bare = QImageReader(none).read();
    ASSERT_EQ(bare.size(), QSize(1440, 720));
    // The chart is drawn over the toolbar's picture; the save button is the toolbar's in both.
    EXPECT_NE(picture.convertToFormat(QImage::Format_RGB32), bare.convertToFormat(QImage::Format_RGB32));
    // Both pictures are brought to one pixel format first, so that a difference in how the files
    // store their pixels does not count. The 90 x 32 corner at the top left must be equal, while
    // the whole pictures above must differ.
    EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32).copy(0, 0, 90, 32),
              bare.convertToFormat(QImage::Format_RGB32).copy(0, 0, 90, 32));

    // The upper-case ending must still choose the BMP format, and the blank in the name must
    // survive the command line.
    const QString bmp = dir.filePath("other size.BMP");
    ASSERT_EQ(RunTool({"replay", Data("two_by_two.log"), "--window", "300x200", "--snapshot", bmp}).status,
              0);
    QImageReader bmpReader(bmp);
    EXPECT_EQ(bmpReader.format(), "bmp");
    EXPECT_EQ(bmpReader.read().size(), QSize(300, 200));
}

// The command draws on a platform without a window of its own choosing; its picture must be the one this
// process, with the system's fonts, composes (a platform without fonts drew every text as empty boxes).
TEST(CliReplay, SnapshotTextsAreDrawnWithTheSystemsFonts) {
    QTemporaryDir dir;
    const QString emptyLog = dir.filePath("empty.log");
    const QString png = dir.filePath("bare.png");
    QFile f(emptyLog);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# vireskan report log 1\n");
    f.close();
    // A log without reports leaves out the chart, so the comparison below rests on the parts of
    // the window that are drawn without a frame, its texts among them.
    ASSERT_EQ(RunTool({"replay", emptyLog, "--snapshot", png}).status, 0);
    const QImage written = QImageReader(png).read().convertToFormat(QImage::Format_RGB32);
    // Composed in this process with the 1440 x 720 that the command uses by default. Both images
    // go through the same conversion to RGB32, so they can be compared pixel by pixel: text drawn
    // with another font would be enough to fail.
    const QImage composed =
        PictureForFile(ComposeSnapshot(nullptr, 1440, 720, false)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(written.size(), composed.size());
    EXPECT_TRUE(written == composed);
}

// ---- bad input ---------------------------------------------------------------------------------------

TEST(CliBadInput, DistinctStatusesAndNoOutputTouched) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept.json");      // exists: must keep its content
    const QString absent = dir.filePath("absent.json");  // must not come into being
    const QString keptPng = dir.filePath("kept.png");
    const QString absentPng = dir.filePath("absent.png");
    // Known content lets the loop at the end tell an untouched file from one that was emptied,
    // rewritten or replaced.
    for (const QString& path : {kept, keptPng}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString log = Data("two_by_two.log");
    // Added to most of the replay cases, so that a refused run names two existing files it could
    // have overwritten. The input and the options must therefore be judged before either output is
    // opened for writing.
    const QStringList outputs = {"--model-json", kept, "--snapshot", keptPng};
    QTemporaryDir links;  // beside dir, whose files are counted
    const QString keptLink = links.filePath("link.png");
#ifdef _WIN32
    // The link a Windows user makes without privileges is a hard one (QFile::link makes a shortcut, a
    // file of its own).
    ASSERT_TRUE(CreateHardLinkW(reinterpret_cast<const wchar_t*>(keptLink.utf16()),
                                reinterpret_cast<const wchar_t*>(keptPng.utf16()), nullptr));
#else
    // A symbolic link, whose name differs from that of the picture although both lead to one file.
    // Comparing the two names as text would not notice it.
    ASSERT_TRUE(QFile::link(keptPng, keptLink));
#endif
    // Logs beyond what the writer and the options allow, written here.
    QTemporaryDir logs;
    // The first log has a time that is too large, the second a window width below zero. Each is
    // well formed otherwise, so it is the range of the value that gets refused and not the syntax.
    // They lie in a directory of their own to keep the count of files in dir at two.
    const QString farTime = logs.filePath("far_time.log"), wideFacts = logs.filePath("wide_facts.log");
    for (const auto& [path, text] :
         {std::pair{farTime, QByteArray("# vireskan report log 1\n10000000000000 R fa\n")},
          std::pair{wideFacts, QByteArray("# vireskan report log 1\n# facts "
                                          "{\"nWindowWidth\": -2147483648}\n")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    struct Case {
        QStringList args;
        // Scripts can tell the kinds of mistake apart: 4 a log with bad content, 5 an input that
        // is missing or cannot be read, 6 a bad simulation file, 7 wrong options or arguments, 8
        // the window size, 9 the mode, 10 the maximum signal, 11 the picture's ending, 12 an
        // output that cannot be written.
        int status;
        const char* error;  // a part of the one-line message
    };
    // The limits are tried just outside: 16385 against 16384, 65536 against 65535, 256 against
    // 255. The size 16384x16384 passes for each side alone but makes 268435456 pixels, more than
    // the 16777216 allowed, so the product has a check of its own. The same malformed.log gives 4
    // as a log and 6 as a simulation file, because the status follows the use and not the file.
    // The rows without a command start the window, and their bad file must end the program as
    // well.
    const std::vector<Case> cases = {
        {QStringList{"replay", dir.filePath("missing.log")} + outputs, 5, "missing.log: no such file"},
        {QStringList{"replay", dir.path()} + outputs, 5, ": cannot be read"},
        {QStringList{"replay", Data("malformed.log")} + outputs, 4, "malformed.log: line 3: byte 6: '3'"},
        {QStringList{"replay", log, "--colour"} + outputs, 7, "Unknown option 'colour'"},
        {QStringList{"replay"} + outputs, 7, "no report log given"},
        {QStringList{"replay", log, log} + outputs, 7, "unexpected argument"},
        {QStringList{"replay", log, "--window"}, 7, "Missing value after '--window'"},
        {QStringList{"replay", log, "--window", "0x720"} + outputs, 8, "--window '0x720'"},
        {QStringList{"replay", log, "--window", "1440x"} + outputs, 8, "--window '1440x'"},
        {QStringList{"replay", log, "--window", "16385x720"} + outputs, 8, "from 1 to 16384"},
        {QStringList{"replay", log, "--window", "1440*720"} + outputs, 8, "not WxH"},
        {QStringList{"replay", log, "--window", "-5x10"} + outputs, 8, "not WxH"},
        {QStringList{"replay", log, "--window", "16384x16384"} + outputs, 8, "more than 16777216 pixels"},
        {QStringList{"replay", farTime} + outputs, 4, "line 2: time '10000000000000' is out of range"},
        {QStringList{"replay", wideFacts} + outputs, 4,
         "'nWindowWidth' is not a whole number from 0 to 16384"},
        {{"check", "--log", wideFacts}, 4, "'nWindowWidth' is not a whole number from 0 to 16384"},
        {QStringList{"replay", log, "--max-signal", "-1"} + outputs, 10, "--max-signal '-1'"},
        {QStringList{"replay", log, "--max-signal", "65536"} + outputs, 10, "from 0 to 65535"},
        {QStringList{"replay", log, "--model-json", kept, "--snapshot", dir.filePath("p.gif")}, 11, ".gif"},
        {QStringList{"replay", log, "--model-json", kept, "--snapshot", dir.filePath("p")}, 11,
         "must end in"},
        {QStringList{"replay", log, "--model-json", dir.filePath("no/such/dir/m.json")}, 12,
         "cannot be written"},
        {QStringList{"replay", log, "--snapshot", dir.filePath("no/such/dir/p.png")}, 12, "p.png"},
        // One file for two outputs would keep only the one written last: by its name, or through a link.
        {QStringList{"replay", log, "--snapshot", keptPng, "--model-json", keptPng}, 7, "name one file"},
        {QStringList{"replay", log, "--snapshot", keptPng, "--model-json", keptLink}, 7, "name one file"},
#ifdef _WIN32
        // Windows' names ignore case.
        {QStringList{"replay", log, "--snapshot", keptPng, "--model-json", keptPng.toUpper()}, 7,
         "name one file"},
#endif
        {{"probe", "--simulate", "--mode", "0"}, 9, "--mode '0'"},
        {{"probe", "--simulate", "--mode", "256"}, 9, "from 1 to 255"},
        {{"probe", "--simulate", "--mode", "six"}, 9, "--mode 'six'"},
        {{"probe", "--simulate", dir.filePath("missing.json")}, 5, "missing.json: no such file"},
        {{"probe", "--simulate", Data("bad_key.json")}, 6, "bad_key.json: hardwareVersoin: unknown key"},
        {{"probe", "--simulate", Data("malformed.log")}, 6, "not valid JSON"},
        {{"probe", "--simulate", "--verbose"}, 7, "Unknown option 'verbose'"},
        {{"probe", "--simulate", "a.json", "--simulate"}, 7, "--simulate is given twice"},
        {{"probe", "--simulate="}, 7, "--simulate= needs a file name"},
        {{"--bogus"}, 7, "unknown option '--bogus'"},
        {{"prbe"}, 7, "unknown command 'prbe'"},
        {{"--simulate", dir.filePath("missing.json")}, 5, "no such file"},
        {{"--simulate", Data("bad_key.json")}, 6, "unknown key"},
        // --findings is the window's own: the start goes on to the next mistake, and an unknown one stays so.
        {{"--findings", "--simulate", Data("bad_key.json")}, 6, "unknown key"},
        {{"--simulate", Data("bad_key.json"), "--findings"}, 6, "unknown key"},
        {{"--findings", "--bogus"}, 7, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << name << "\n" << run.err.toStdString();
        // Messages belong on standard error alone, so a script that reads the model from standard
        // output gets nothing half finished.
        EXPECT_TRUE(run.out.isEmpty()) << name << "\n" << run.out.toStdString();
        EXPECT_NE(run.err.indexOf(c.error), -1) << name << "\n" << run.err.toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << name << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("vireskan")) << name;
        // Read again after each case, not once at the end, so a failure names the arguments that
        // did the damage.
        for (const QString& path : {kept, keptPng}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "keep me") << name;
        }
        EXPECT_FALSE(QFile::exists(absent)) << name;
        EXPECT_FALSE(QFile::exists(absentPng)) << name;
        // The two are kept.json and kept.png. The picture and model names that some cases use
        // inside dir must not appear there either.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << name;  // no leftover temporary file
    }
}

// The counterpart of the test above for outputs that do not exist yet: a refused run must not
// leave an empty or partial file behind.
TEST(CliBadInput, FreshOutputsAreNotCreatedOnBadInput) {
    QTemporaryDir dir;
    const QString json = dir.filePath("m.json"), png = dir.filePath("p.png");
    const QStringList fresh = {"--model-json", json, "--snapshot", png};
    // One case fails in the content of the log and one in an option, as "9x" lacks its height.
    // These are two different stages, and both must come before the outputs are created.
    for (const QStringList& args :
         {QStringList{"replay", Data("malformed.log")} + fresh,
          QStringList{"replay", Data("two_by_two.log"), "--window", "9x"} + fresh}) {
        EXPECT_NE(RunTool(args).status, 0);
        EXPECT_FALSE(QFile::exists(json));
        EXPECT_FALSE(QFile::exists(png));
    }
}

// Every command's options come from its table and are parsed by one piece of code: each command refuses an
// unknown option and an option without its value, with status 7 and one line, before it reads a frame, a
// log or a store.
TEST(CliBadInput, EveryCommandRefusesUnknownAndMissingOptions) {
    struct Row {
        const char* command;
        const char* option;  // one of its own
        const char* value;   // null: a flag
    };
    // A command may appear more than once, with a different option each time. A new command needs
    // at least one row here to be covered.
    const Row rows[] = {
        {"probe", "mode", "6"},     {"replay", "window", "10x10"},   {"replay", "snapshot", "a.png"},
        {"record", "seconds", "1"}, {"record", "force", nullptr},    {"check", "scans", "1"},
        {"check", "log", "a.log"},  {"check", "strict", nullptr},    {"store", "store", "s.sqlite"},
        {"store", "push", nullptr}, {"history", "json", nullptr},    {"history", "store", "s.sqlite"},
        {"compare", "drop", "5"},   {"compare", "picture", "c.png"},
    };
    struct Case {
        QStringList args;
        std::string error;
    };
    std::vector<Case> cases;
    for (const Row& r : rows) {
        const QString command = QString::fromLatin1(r.command), option = QStringLiteral("--") + r.option;
        const std::string prefix = std::string("vireskan ") + r.command + ": ";
        // Made for each row, so a command with several rows is asked the same thing again, which
        // costs time but changes nothing.
        cases.push_back({{command, "--bogus"}, prefix + "Unknown option 'bogus'.\n"});
        // A flag takes no value and so has none to miss. Of the fourteen rows four are flags,
        // which gives 14 + 10 = 24 cases.
        if (r.value)
            cases.push_back(
                {{command, option}, prefix + "Missing value after '" + option.toStdString() + "'.\n"});
    }
    // One directory serves all the cases and is looked at once, after the last of them.
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const std::string name = c.args.join(' ').toStdString();
        QProcessEnvironment env = ToolEnvironment();
        // Applications on Linux keep their data under XDG_DATA_HOME. Pointing it at the temporary
        // directory means that a store created by mistake lands where the last check sees it, and
        // not among the user's own data.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path());
        const ToolRun run = RunTool(c.args, env, dir.path());
        EXPECT_EQ(run.status, 7) << name;
        // The whole text is compared, prefix and full stop included, so the commands cannot drift
        // apart in how they word the same mistake.
        EXPECT_EQ(run.err.toStdString(), c.error) << name;
        EXPECT_TRUE(run.out.isEmpty()) << name << "\n" << run.out.toStdString();
    }
    // Nothing was written: no store, no spool, no output.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

// An option of a command's table given twice keeps its last value, as it always has (scripts append an
// override to a default line); only that value is judged.
TEST(CliBadInput, AnOptionGivenTwiceKeepsItsLastValue) {
    const QString log = Data("two_by_two.log");
    // The name "-" sends the model to standard output, where the runs can be compared directly
    // without files.
    const ToolRun last =
        RunTool({"replay", log, "--max-signal", "5", "--max-signal", "2", "--model-json", "-"});
    const ToolRun once = RunTool({"replay", log, "--max-signal", "2", "--model-json", "-"});
    EXPECT_EQ(last.status, 0) << last.err.toStdString();
    // Equal output alone would prove little if the signal had no effect on the model. The check
    // after it shows that 5 gives a different one, so here the 2 must have replaced the 5.
    EXPECT_EQ(last.out, once.out);
    EXPECT_NE(last.out, RunTool({"replay", log, "--max-signal", "5", "--model-json", "-"}).out);
    // 70000 is above the limit of 65535 and ends with status 10 when it stands alone. Here a later
    // value overrides it, so it must pass unjudged.
    const ToolRun bad =
        RunTool({"replay", log, "--max-signal", "70000", "--max-signal", "2", "--model-json", "-"});
    EXPECT_EQ(bad.status, 0) << "the last value counts, as before";
}

TEST(CliHelp, HelpAndVersion) {
    const ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vireskan 2.0i\n");
    // Help is a success in each form, the short -h included, and asking probe for help also tells
    // the usage of replay.
    for (const QStringList& args :
         {QStringList{"--help"}, QStringList{"probe", "--help"}, QStringList{"replay", "-h"}}) {
        const ToolRun help = RunTool(args);
        EXPECT_EQ(help.status, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(help.out.contains("vireskan replay FILE")) << args.join(' ').toStdString();
    }
}

// The exit statuses have one table (source/ExitStatus.h); the usage text is printed from it, while
// docs/cli.md and the man page made from it are written apart: each must tell exactly the table's
// statuses, so that none of them drifts unseen. The docs' commands must be in the usage text too.
std::vector<int> TableStatuses() {
    std::vector<int> numbers;
    for (const ExitStatusRow& row : kExitStatusRows) numbers.push_back(row.number);
    // Sorted so that the order of the rows does not matter when the lists are compared. Duplicates
    // are kept on purpose: the caller looks for them.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The statuses a text tells, each as often as it tells it: in docs/cli.md the rows of the table under
// "## Exit statuses", in the man page the tags (".B N") of its EXIT STATUS section.
std::vector<int> StatusesIn(const QString& path, const QRegularExpression& section,
                            const QRegularExpression& otherSection, const QRegularExpression& status) {
    QFile file(path);
    // An ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // result is empty and the caller's comparison fails as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::vector<int> numbers;
    bool inside = false;
    while (!file.atEnd()) {
        // Trimming removes the line end and outer blanks, so the patterns may be anchored with ^
        // and $.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // otherSection matches any heading of this level, the wanted one included. At "## Exit
        // statuses" both patterns match and inside becomes true; at the next "## " heading only
        // otherSection does and it becomes false. Numbered rows of other tables are thus left out.
        if (otherSection.match(line).hasMatch()) inside = section.match(line).hasMatch();
        if (const QRegularExpressionMatch m = status.match(line); inside && m.hasMatch())
            numbers.push_back(m.captured(1).toInt());
    }
    // A status told twice stays in the list twice and makes it differ from the table's.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

TEST(CliHelp, DocsManPageAndUsageTellTheTablesStatuses) {
    const std::vector<int> table = TableStatuses();
    // Without this, an empty table and a text without any status would agree and the test would
    // pass for nothing.
    ASSERT_FALSE(table.empty());
    // In a sorted list equal numbers stand side by side, so this finds any duplicate.
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end()) << "a status number twice";

    // Only rows whose first cell is a number match: "| 13 | ..." yields 13, while the table's
    // header and the ruler below it are passed over.
    EXPECT_EQ(StatusesIn(QStringLiteral(VIRESKAN_SOURCE_DIR "/docs/cli.md"),
                         QRegularExpression(QStringLiteral("^## Exit statuses$")),
                         QRegularExpression(QStringLiteral("^## ")),
                         QRegularExpression(QStringLiteral("^\\| (\\d+) \\|"))),
              table)
        << "docs/cli.md's status table";
#ifdef VIRESKAN_MANPAGE  // not made by the Windows build
    // The page holds each status as a bold tag on a line of its own, such as ".B 13", so a number
    // within running text does not count.
    EXPECT_EQ(StatusesIn(QStringLiteral(VIRESKAN_MANPAGE),
                         QRegularExpression(QStringLiteral("^\\.SH EXIT STATUS$")),
                         QRegularExpression(QStringLiteral("^\\.SH ")),
                         QRegularExpression(QStringLiteral("^\\.B (\\d+)$"))),
              table)
        << "the man page's EXIT STATUS";
#endif

    // Every status with its meaning, in the paragraph its row names.
    const QString usage = QString::fromUtf8(RunTool({"--help"}).out).simplified();
    const qsizetype commands = usage.indexOf(QStringLiteral("Exit status: ")),
                    store = usage.indexOf(QStringLiteral("More exit statuses: "));
    ASSERT_GE(commands, 0) << usage.toStdString();
    // Also refuses a missing second paragraph, whose position would be -1. The order matters
    // because the first paragraph is taken to end where the second begins.
    ASSERT_GT(store, commands) << usage.toStdString();
    for (const ExitStatusRow& row : kExitStatusRows) {
        const QString told = QStringLiteral("%1 %2").arg(row.number).arg(QString::fromUtf8(row.meaning));
        const qsizetype at = usage.indexOf(told);
        // A status belongs between the two headings or after the second, depending on its row's
        // list. One that is not found has position -1 and fails either way, since both headings
        // are at 0 or later.
        EXPECT_TRUE(row.list == ExitStatusList::Commands ? at > commands && at < store : at > store)
            << row.name << ": \"" << told.toStdString() << "\" at " << at;
    }

    QFile docs(QStringLiteral(VIRESKAN_SOURCE_DIR "/docs/cli.md"));
    ASSERT_TRUE(docs.open(QIODevice::ReadOnly));
    // Takes the two words from a heading that begins with "## `vireskan probe", for example, and
    // leaves its arguments out. This checks from the docs to the usage text, so a section about a
    // command that no longer exists is noticed.
    const QRegularExpression command(QStringLiteral("^## `(vireskan [a-z]+)"));
    while (!docs.atEnd()) {
        const QString line = QString::fromUtf8(docs.readLine()).trimmed();
        if (const QRegularExpressionMatch m = command.match(line); m.hasMatch()) {
            EXPECT_TRUE(usage.contains(m.captured(1))) << m.captured(1).toStdString();
        }
    }
}

// The man page is made by the Linux build only.
#ifdef VIRESKAN_MANPAGE
// Each command is described once, in the command table; docs/cli.md and the man page made from it are
// written apart and must tell the same: every row's usage lines in the docs' usage block and on the page,
// a section for every command, and in the status table, for each status, exactly the commands (window:
// the plain start) whose row says they can end with it ("all": every row).
QString TextOf(const char* path) { return QString::fromStdString(ReadRequiredFile(path)); }

// Writes text the way the page's source holds it. The backslash must be replaced first: "--log"
// becomes "\-\-log", but in the other order the new backslashes would be escaped in turn and give
// "\e-\e-log".
QString RoffEscaped(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('\\'), QStringLiteral("\\e"))
        .replace(QLatin1Char('-'), QStringLiteral("\\-"));
}

TEST(CliHelp, DocsAndManPageDescribeEveryCommandOfTheTable) {
    const QString docs = TextOf(VIRESKAN_SOURCE_DIR "/docs/cli.md");
    const QString page = TextOf(VIRESKAN_MANPAGE);
    const QStringList lines = docs.split(QLatin1Char('\n'));
    // Compares whole lines, so only a bare fence counts. The first one in docs/cli.md must open
    // the usage block; another bare block placed before it would be taken instead.
    const qsizetype blockStart = lines.indexOf(QStringLiteral("```"));
    ASSERT_GE(blockStart, 0);
    const qsizetype blockEnd = lines.indexOf(QStringLiteral("```"), blockStart + 1);
    ASSERT_GT(blockEnd, blockStart);
    const QStringList block = lines.mid(blockStart + 1, blockEnd - blockStart - 1);

    // Collects the names while the rows are walked. Besides finding duplicates, it supplies the
    // meaning of "all" in the status table further down, so this loop has to come first.
    std::set<QString> names;
    for (const CommandDescription& row : CommandTable()) {
        // The row for the plain start has no name and goes by "window", the word the docs' status
        // table uses for it.
        const QString name = row.name ? QString::fromLatin1(row.name) : QStringLiteral("window");
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(names.insert(name).second) << "a command twice in the table";
        // Must stop the test when it fails, because usage[0] is read below.
        ASSERT_FALSE(row.usage.empty());
        EXPECT_EQ(row.name == nullptr, row.run == nullptr) << "only the plain start has no run";
        EXPECT_FALSE(row.statuses.empty());

        // The usage lines, the continuing ones under the first option.
        const QString first = QStringLiteral("vireskan ") + QString::fromLatin1(row.usage[0]);
        // Lines up with the first option: "vireskan " is 9 characters, and a named command adds
        // its name and one blank. For probe that makes 5 + 10 = 15, the length of "vireskan probe
        // ".
        const QString indent(row.name ? int(std::strlen(row.name)) + 10 : 9, QLatin1Char(' '));
        qsizetype at = -1;
        // The line must equal the usage line or go on with at least two blanks, as before a remark
        // in a second column. A plain prefix test would also accept a longer usage that merely
        // starts the same way.
        for (qsizetype i = 0; i < block.size() && at < 0; ++i)
            if (block[i] == first || block[i].startsWith(first + QStringLiteral("  "))) at = i;
        EXPECT_GE(at, 0) << "docs/cli.md's usage block lacks: " << first.toStdString();
        // Checked only when the first line was found, so one missing entry does not report each of
        // its continuing lines too. They must follow directly, in the order of the row.
        for (size_t k = 1; at >= 0 && k < row.usage.size(); ++k) {
            const QString next = indent + QString::fromLatin1(row.usage[k]);
            EXPECT_TRUE(at + qsizetype(k) < block.size() && block[at + k].startsWith(next))
                << "docs/cli.md's usage block lacks: " << next.toStdString();
        }
        // The newline at the end makes the whole line count, so a synopsis with extra options
        // behind the expected text does not pass.
        EXPECT_TRUE(page.contains(QStringLiteral(".B ") + RoffEscaped(first) + QLatin1Char('\n')))
            << "the man page's synopsis lacks: " << first.toStdString();
        // The window's options, in the page's OPTIONS.
        if (!row.name) {
            const qsizetype from = page.indexOf(QStringLiteral("\n.SH OPTIONS\n"));
            ASSERT_GE(from, 0);
            // The section runs to the next .SH heading. Searching from one character further on
            // keeps it from finding its own heading again, which would cut an empty text.
            const QString options = page.mid(from, page.indexOf(QStringLiteral("\n.SH "), from + 1) - from);
            // Matches the name of a long option and stops at a character such as "=", a blank or a
            // bracket, so a value shown with the option is not looked for on the page.
            const QRegularExpression option(QStringLiteral("--[a-z-]+"));
            for (const char* line : row.usage)
                for (const QRegularExpressionMatch& m : option.globalMatch(QString::fromLatin1(line)))
                    EXPECT_TRUE(options.contains(RoffEscaped(m.captured())))
                        << "the man page's OPTIONS lack " << m.captured().toStdString();
        }
        if (row.name) {
            // In the docs the name must be followed by a blank or the closing backquote, so that a
            // longer command beginning with the same letters cannot stand in for it.
            const QString section = QStringLiteral("vireskan ") + name;
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("\\n## `%1[ `]").arg(QRegularExpression::escape(section)))
                    .match(docs)
                    .hasMatch())
                << "docs/cli.md has no section " << section.toStdString();
            EXPECT_TRUE(page.contains(QStringLiteral(".SS ") + RoffEscaped(section)))
                << "the man page has no section " << section.toStdString();
        }
    }

    // The commands each status row names, a parenthesis after a name (window (`--baseline`)) aside.
    std::map<int, std::set<QString>> told;
    bool inside = false;
    // Captures the status and the second cell. A number with an empty second cell still matches
    // but then names no known command.
    const QRegularExpression statusRow(QStringLiteral("^\\| (\\d+) \\| ([^|]*) \\|"));
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("## "))) inside = line == QStringLiteral("## Exit statuses");
        const QRegularExpressionMatch m = statusRow.match(line);
        if (!inside || !m.hasMatch()) continue;
        // Creates the entry on first use and adds to it later, so several rows for one status
        // would be taken together.
        std::set<QString>& commands = told[m.captured(1).toInt()];
        for (QString command : m.captured(2).split(QStringLiteral(", "))) {
            // The cell is already split at ", " here, so a remark in parentheses must not contain
            // a comma followed by a blank, or its tail would be read as a command.
            command = command.section(QStringLiteral(" ("), 0, 0).trimmed();
            if (command == QStringLiteral("all"))
                commands.insert(names.begin(), names.end());
            else
                commands.insert(command);
        }
    }
    // Compares both ways at once: a command missing from the docs and one named there without
    // cause both make the sets differ. A status without a row in the docs gives an empty set,
    // which differs as soon as one command can end with it.
    for (const ExitStatusRow& status : kExitStatusRows) {
        std::set<QString> expected;
        for (const CommandDescription& row : CommandTable())
            if (std::find(row.statuses.begin(), row.statuses.end(), status.number) != row.statuses.end())
                expected.insert(row.name ? QString::fromLatin1(row.name) : QStringLiteral("window"));
        EXPECT_EQ(told[status.number], expected)
            << "status " << status.number << ": docs/cli.md names "
            << QStringList(told[status.number].begin(), told[status.number].end())
                   .join(QStringLiteral(", "))
                   .toStdString()
            << "; the table "
            << QStringList(expected.begin(), expected.end()).join(QStringLiteral(", ")).toStdString();
    }
}
#endif

}  // namespace
