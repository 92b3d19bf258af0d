/*
 * Checks LoadSimConfig end to end: a JSON text is written to a file in a temporary folder, loaded
 * by path, and either the resulting frames or the error text is compared. Both tables run through
 * the fixture's Write, which puts the JSON beside the small report logs that some cases name by a
 * relative path. Accepted files carry a check function that looks at the loaded SimFrameConfig
 * values, while refused files carry the exact message expected after the path. The last two tests
 * cover what the tables leave out: reports given together with a valid log, and paths that cannot
 * be read as a file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "simulator/SimConfig.h"

namespace {

class SimConfigFiles : public ::testing::Test {
  protected:
    // Opens with WriteOnly, which truncates, so writing the same name again replaces the earlier
    // content; the table loops rely on this to reuse one file name. The QFile is local, so its
    // destructor flushes and closes the file before the caller can pass the returned path to the
    // loader. EXPECT_TRUE is used because the ASSERT macros need a function returning void, and
    // this one returns the path.
    std::string Write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path.toStdString();
    }

    // gtest builds a new fixture for each test, so each test has a folder of its own and a log
    // written by one is not seen by another. The folder is removed with the fixture, so returned
    // paths are valid only while the test runs.
    QTemporaryDir dir;
};

// One file that must load. The name is printed when loading fails, since the JSON is written to
// the same file name for each case and the path would not tell them apart.
struct GoodFile {
    const char* name;
    QByteArray json;
    // Gets the frames after the load has succeeded. An ASSERT inside such a function leaves only
    // that function, so the loop still goes on to the next case.
    std::function<void(const std::vector<SimFrameConfig>&)> check;
};

TEST_F(SimConfigFiles, GoodFiles) {
    // Must exist before the loop, because the reportLog cases name it without a folder and it is
    // found beside frame.json. It holds two reports: one at 0 ms on the reader path (R) and one at
    // 5.5 ms on the raw-input path (W).
    Write("scan.log", "# vireskan report log 1\n0 R fa ff a0 01 00 00 00 00 02\n5.5 W 01 dd b0\n");
    const std::vector<GoodFile> cases = {
        {"empty object is the built-in default", "{}",
         [](const std::vector<SimFrameConfig>& f) {
             // The size is asserted before f[0] is touched, as indexing an empty vector would be
             // undefined behaviour.
             ASSERT_EQ(f.size(), 1u);
             // Vendor id and collections are compared with a default-constructed config, so
             // changing those defaults in the struct does not break this case. The identity form
             // is pinned to 2 instead, so a change there shows up here.
             const SimFrameConfig d;
             EXPECT_EQ(f[0].vendorId, d.vendorId);
             EXPECT_EQ(f[0].identityForm, 2);
             EXPECT_EQ(f[0].collections, d.collections);
             EXPECT_TRUE(f[0].replies.empty());
         }},
        {"identity and configuration fields, hex ids",
         R"({"vendorId":"0x2A3B","productId":4660,"collections":["vendor","mouse","touch","vendor"],
             "identityForm":1,"modelCode":"0x4b","hardwareVersion":10,"firmwareVersion":255,
             "serialNumber":65535,"channel1":4,"channel2":1,"configBottomLeds":513,"configRightLeds":0,
             "configModelCode":"0xFFFF","maxSignal":0,"ledBottom":7,"ledRight":65535,
             "acceptsStreaming":false,"touchReportIds":false})",
         [](const std::vector<SimFrameConfig>& f) {
             ASSERT_EQ(f.size(), 1u);
             const SimFrameConfig& c = f[0];
             // Ids may be written as a hex string or as a plain number: "0x2A3B" and 4660 (0x1234)
             // both load in the same file.
             EXPECT_EQ(c.vendorId, 0x2A3B);
             EXPECT_EQ(c.productId, 4660);
             // The order is kept and a repeated kind is not merged: "vendor" stands first and last
             // in the file and appears twice in the result, which has four entries.
             const std::vector<SimCollectionKind> order{SimCollectionKind::Vendor, SimCollectionKind::Mouse,
                                                        SimCollectionKind::Touch, SimCollectionKind::Vendor};
             EXPECT_EQ(c.collections, order);
             EXPECT_EQ(c.identityForm, 1);
             // Hex digits are taken in lower case too: "0x4b" gives 75.
             EXPECT_EQ(c.modelCode, 0x4B);
             EXPECT_EQ(c.hardwareVersion, 10);
             // 255 here and 65535 on the next line are the highest values the one-byte and
             // two-byte fields accept; the refused files try values beyond them.
             EXPECT_EQ(c.firmwareVersion, 255);
             EXPECT_EQ(c.serialNumber, 65535);
             EXPECT_EQ(c.channel1, 4);
             EXPECT_EQ(c.channel2, 1);
             // 513 is 2 * 256 + 1, so a value cut to one byte would come out as 1 and fail here.
             EXPECT_EQ(c.configBottomLeds, 513);
             EXPECT_EQ(c.configRightLeds, 0);
             EXPECT_EQ(c.configModelCode, 0xFFFF);
             EXPECT_EQ(c.maxSignal, 0);
             EXPECT_EQ(c.ledBottom, 7);
             EXPECT_EQ(c.ledRight, 65535);
             EXPECT_FALSE(c.acceptsStreaming);
             EXPECT_FALSE(c.touchReportIds);
         }},
        {"identity form none, scan shape, replies, faults",
         R"({"identityForm":"none","xBoards":0,"yBoards":64,"channelsPerBoard":255,"scanIntervalMs":1,
             "seed":4294967295,"profile":"healthy",
             "replies":{"identity1":"10 ff ff 4b 32 03 39 30","mode6":"10 06"},
             "faults":{"noAnswer":["mode4","streaming"],"unplugAfterReports":0,"replugAfterMs":250,
                       "plugInAfterMs":3000}})",
         [](const std::vector<SimFrameConfig>& f) {
             ASSERT_EQ(f.size(), 1u);
             const SimFrameConfig& c = f[0];
             // The word "none" is another spelling of form 0; the refused files show that a number
             // in quotes, such as "2", is not taken.
             EXPECT_EQ(c.identityForm, 0);
             // A side without boards is a valid shape, so code that uses the config has to cope
             // with a count of 0.
             EXPECT_EQ(c.xBoards, 0);
             EXPECT_EQ(c.yBoards, 64);
             EXPECT_EQ(c.channelsPerBoard, 255);
             EXPECT_EQ(c.scanIntervalMs, 1);
             // The largest 32-bit unsigned value, 2^32 - 1, which would not survive a signed
             // 32-bit conversion. One more is refused as out of range.
             EXPECT_EQ(c.seed, 4294967295u);
             // The hex text becomes raw bytes stored under the request kind, with no length or
             // other byte added: eight pairs in the file, eight bytes here.
             EXPECT_EQ(c.replies.at("identity1"),
                       (std::vector<uint8_t>{0x10, 0xff, 0xff, 0x4b, 0x32, 0x03, 0x39, 0x30}));
             EXPECT_EQ(c.replies.at("mode6"), (std::vector<uint8_t>{0x10, 0x06}));
             // Only the request kinds named in the file get an entry; the others are absent from
             // the map rather than present with empty bytes.
             EXPECT_EQ(c.replies.size(), 2u);
             // "mode4" is accepted here although replies does not take it: the two keys have
             // separate lists of request kinds, as the messages in the refused files spell out.
             EXPECT_EQ(c.noAnswer, (std::set<std::string>{"mode4", "streaming"}));
             // 0 is a real setting here and differs from "not given", which is -1, as the
             // unplugAfterMs check on the next line shows. Code that tests for an unplug must
             // therefore compare with -1 or use >= 0, not test for non-zero.
             EXPECT_EQ(c.unplugAfterReports, 0);
             EXPECT_EQ(c.unplugAfterMs, -1);
             // Allowed only because the file also gives unplugAfterReports; a replug time without
             // either unplug key is refused.
             EXPECT_EQ(c.replugAfterMs, 250);
             EXPECT_FALSE(c.openDenied);
             EXPECT_EQ(c.plugInAfterMs, 3000);
         }},
        {"open denied", R"({"faults":{"openDenied":true}})",
         [](const std::vector<SimFrameConfig>& f) { EXPECT_TRUE(f[0].openDenied); }},
        {"explicit reports", R"({"reports":["R fa ff a0 01 00 00 00 00 02","W 01 dd b0"]})",
         [](const std::vector<SimFrameConfig>& f) {
             ASSERT_EQ(f[0].reports.size(), 2u);
             EXPECT_EQ(f[0].reports[0].path, ReportPath::Reader);
             // The text names 9 bytes, yet the reader report comes out 64 bytes long. The
             // raw-input report below keeps exactly the 3 bytes it was given, so the length
             // depends on the path.
             EXPECT_EQ(f[0].reports[0].bytes.size(), 64u);
             EXPECT_EQ(f[0].reports[1].path, ReportPath::RawInput);
             EXPECT_EQ(f[0].reports[1].bytes, (std::vector<uint8_t>{0x01, 0xdd, 0xb0}));
         }},
        {"report log relative to the file's folder", R"({"reportLog":"scan.log"})",
         [](const std::vector<SimFrameConfig>& f) {
             ASSERT_EQ(f[0].reportLog.size(), 2u);
             EXPECT_DOUBLE_EQ(f[0].reportLog[1].ms, 5.5);
             EXPECT_EQ(f[0].reportLog[1].bytes, (std::vector<uint8_t>{0x01, 0xdd, 0xb0}));
             // The file does not give reportLogLoops, so looping is the default for a log; the
             // last case of this table turns it off.
             EXPECT_TRUE(f[0].reportLogLoops);
         }},
        {"signal faults name their boards and channels",
         R"({"xBoards":4,"faults":{"deadChannels":[{"board":"X3","channel":64}],
             "lowRuns":[{"board":"Y1","first":1,"last":3},{"board":"X0","first":5,"last":9,"percent":10}],
             "deadBoards":["X2"],"missingBoards":["Y0"],"flickering":[{"board":"X1","channel":1,"percent":0}],
             "ambientLight":[{"side":"Y"}],"lostReports":25}})",
         [](const std::vector<SimFrameConfig>& f) {
             // Boards are split into a side and an index: X is side 0, Y is side 1, so "X3"
             // becomes side 0, board 3. The file sets xBoards to 4 because the default frame has 3
             // X boards and X3 would be refused.
             const SimSignalFaults& s = f[0].signal;
             ASSERT_EQ(s.deadChannels.size(), 1u);
             EXPECT_EQ(s.deadChannels[0].side, 0);
             EXPECT_EQ(s.deadChannels[0].board, 3);
             // Channels count from 1 in the file and from 0 in the struct, so 64, the last channel
             // of a default board, is stored as 63.
             EXPECT_EQ(s.deadChannels[0].channel, 63);
             ASSERT_EQ(s.lowRuns.size(), 2u);
             EXPECT_EQ(s.lowRuns[0].side, 1);
             // Both ends of a run shift by one and stay inclusive: first 1 and last 3 become 0 and
             // 2, which is still three channels.
             EXPECT_EQ(s.lowRuns[0].last, 2);
             // The default when a low run gives no percent; the second run gives 10 and keeps it.
             EXPECT_EQ(s.lowRuns[0].percent, 20);
             EXPECT_EQ(s.lowRuns[0].first, 0);
             EXPECT_EQ(s.lowRuns[1].first, 4);
             EXPECT_EQ(s.lowRuns[1].percent, 10);
             ASSERT_EQ(s.deadBoards.size(), 1u);
             EXPECT_EQ(s.deadBoards[0].board, 2);
             ASSERT_EQ(s.missingBoards.size(), 1u);
             EXPECT_EQ(s.missingBoards[0].side, 1);
             ASSERT_EQ(s.flickering.size(), 1u);
             EXPECT_EQ(s.flickering[0].channel, 0);
             // An explicit 0 must be kept and not be mistaken for a missing percent.
             EXPECT_EQ(s.flickering[0].percent, 0);
             // Indexed by side. The file lights only Y, so X stays at 0, and Y gets 50 because its
             // entry names no percent.
             EXPECT_EQ(s.ambientPercent[0], 0);
             EXPECT_EQ(s.ambientPercent[1], 50);
             EXPECT_EQ(s.lostReportsPercent, 25);
             EXPECT_TRUE(s.Any());
             // A default-constructed set of faults must count as none, so that Any() tells a
             // config with signal faults from one without.
             EXPECT_FALSE(SimSignalFaults{}.Any());
         }},
        {"report log played once", R"({"reportLog":"scan.log","reportLogLoops":false})",
         [](const std::vector<SimFrameConfig>& f) {
             EXPECT_EQ(f[0].reportLog.size(), 2u);
             EXPECT_FALSE(f[0].reportLogLoops);
         }},
    };
    for (const GoodFile& c : cases) {
        const std::string path = Write("frame.json", c.json);
        std::string error;
        const auto frames = LoadSimConfig(path, error);
        // ASSERT ends the whole test at the first file that does not load, because the next line
        // dereferences the optional.
        ASSERT_TRUE(frames.has_value()) << c.name << ": " << error;
        c.check(*frames);
    }

    // Several frames in one file. Each object starts from the defaults and not from the frame
    // before it: vendorId 1 of the first does not reach the second, which has 0x1FF7, and the
    // first keeps hardware version 50 while the second sets 12.
    const std::string path = Write("frames.json", R"({"frames":[{"vendorId":1},{"hardwareVersion":12}]})");
    std::string error;
    const auto frames = LoadSimConfig(path, error);
    ASSERT_TRUE(frames.has_value()) << error;
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].vendorId, 1);
    EXPECT_EQ((*frames)[0].hardwareVersion, 50);
    EXPECT_EQ((*frames)[1].vendorId, 0x1FF7);
    EXPECT_EQ((*frames)[1].hardwareVersion, 12);
}

// One file that must be refused. The error is compared as a whole, so any change to a message's
// wording, key path or range has to be made here too.
struct BadFile {
    QByteArray json;
    std::string error;  // after "<path>: "
};

TEST_F(SimConfigFiles, BadFilesNameTheKey) {
    Write("bad.log", "# vireskan report log 1\n1 R fa\n2 Q fa\n");
    const std::vector<BadFile> cases = {
        {"", "line 1, column 1: not valid JSON (illegal value)"},
        {"{\"vendorId\": 1,\n \"productId\": }",
         "line 2, column 16: not valid JSON (object is missing after a comma)"},
        {"[]", "must hold one frame object or {\"frames\": [ ... ]}"},
        {R"({"vendorid":1})", "vendorid: unknown key"},
        {R"({"vendorId":65536})", "vendorId: out of range (0 to 65535)"},
        {R"({"vendorId":-1})", "vendorId: out of range (0 to 65535)"},
        {R"({"vendorId":1.5})", "vendorId: must be a whole number (0 to 65535)"},
        {R"({"vendorId":"0x10000"})", "vendorId: out of range (0 to 65535)"},
        {R"({"vendorId":"1FF7"})",
         "vendorId: must be a number or a hex string such as \"0x1FF7\", not '1FF7'"},
        {R"({"vendorId":"0x-1"})",
         "vendorId: must be a number or a hex string such as \"0x1FF7\", not '0x-1'"},
        {R"({"productId":true})", "productId: must be a number (0 to 65535), not a boolean"},
        {R"({"modelCode":256})", "modelCode: out of range (0 to 255)"},
        {R"({"hardwareVersion":300})", "hardwareVersion: out of range (0 to 255)"},
        {R"({"serialNumber":70000})", "serialNumber: out of range (0 to 65535)"},
        {R"({"channel2":-3})", "channel2: out of range (0 to 255)"},
        {R"({"maxSignal":65536})", "maxSignal: out of range (0 to 65535)"},
        {R"({"xBoards":256})", "xBoards: out of range (0 to 255)"},
        // A raw newline in a string (Qt's reader takes it): the message stays one line.
        {"{\"collections\":[\"vend\nr\"]}",
         "collections[0]: unknown collection 'vend\\nr' (expected vendor, touch or mouse)"},
        {R"({"channelsPerBoard":256})", "channelsPerBoard: out of range (0 to 255)"},
        {R"({"scanIntervalMs":0})", "scanIntervalMs: out of range (1 to 3600000)"},
        {R"({"seed":4294967296})", "seed: out of range (0 to 4294967295)"},
        {R"({"identityForm":3})", "identityForm: must be 1, 2, 0 or \"none\""},
        {R"({"identityForm":"2"})", "identityForm: must be 1, 2, 0 or \"none\""},
        {R"({"collections":"vendor"})", "collections: must be an array, not a string"},
        {R"({"collections":["vendor","pen"]})",
         "collections[1]: unknown collection 'pen' (expected vendor, touch or mouse)"},
        {R"({"acceptsStreaming":1})", "acceptsStreaming: must be true or false, not a number"},
        {R"({"touchReportIds":"no"})", "touchReportIds: must be true or false, not a string"},
        {R"({"profile":"noisy"})", "profile: unknown profile 'noisy' (expected healthy, flat, sound)"},
        {R"({"replies":{"identity3":"10"}})",
         "replies.identity3: unknown request kind (expected one of identity1, identity2, configuration, "
         "streaming, ledCounts, mode1, mode6)"},
        {R"({"replies":{"mode1":"10 1"}})",
         "replies.mode1: byte 2: '1' is not two hex digits (bytes separated by single spaces)"},
        {R"({"replies":{"mode1":"10  01"}})",
         "replies.mode1: byte 2: '' is not two hex digits (bytes separated by single spaces)"},
        {R"({"replies":{"mode1":""}})", "replies.mode1: holds no bytes"},
        {R"({"replies":["10 01"]})", "replies: must be an object, not an array"},
        {R"({"reports":[]})", "reports: holds no report"},
        {R"({"reports":["R fa","X fa"]})", "reports[1]: path must be R or W, not 'X'"},
        {R"({"reports":[7]})", "reports[0]: must be a string, not a number"},
        {R"({"reportLog":"missing.log"})", "reportLog: report log 'missing.log' does not exist"},
        {R"({"reportLog":"."})", "reportLog: report log '.' cannot be read"},
        {R"({"reportLog":"bad.log"})",
         "reportLog: report log 'bad.log': line 3: path must be R or W, not 'Q'"},
        {R"({"reports":["R fa"],"reportLog":"bad.log"})",
         "reportLog: report log 'bad.log': line 3: path must be R or W, not 'Q'"},
        {R"({"reportLogLoops":false})", "reportLogLoops: needs reportLog"},
        {R"({"reportLogLoops":0})", "reportLogLoops: must be true or false, not a number"},
        {R"({"faults":{"noAnswer":["identity"]}})",
         "faults.noAnswer[0]: unknown request kind 'identity' (expected one of identity1, identity2, "
         "configuration, streaming, ledCounts, mode1, mode6, mode4)"},
        {R"({"faults":{"unplugAfterMs":-1}})", "faults.unplugAfterMs: out of range (0 to 2147483647)"},
        {R"({"faults":{"plugInAfterMs":1.5}})",
         "faults.plugInAfterMs: must be a whole number (0 to 2147483647)"},
        {R"({"faults":{"replugAfterMs":10}})",
         "faults.replugAfterMs: needs unplugAfterReports or unplugAfterMs"},
        {R"({"faults":{"unplug":1}})", "faults.unplug: unknown key"},
        {R"({"faults":{"openDenied":1}})", "faults.openDenied: must be true or false, not a number"},
        {R"({"frames":[]})", "frames: holds no frame"},
        {R"({"frames":{}})", "frames: must be an array, not an object"},
        {R"({"frames":[{}, 3]})", "frames[1]: must be an object, not a number"},
        {R"({"frames":[{}, {"ledRight":70000}]})", "frames[1].ledRight: out of range (0 to 65535)"},
        {R"({"frames":[{}], "vendorId":1})",
         "vendorId: unknown key beside frames (each frame is an object in frames)"},
        // A name given twice, wherever it stands: the reader would keep only one of the values.
        {R"({"vendorId":1, "vendorId":2})", "vendorId: given twice"},
        {R"({"vendorId":1, "vendor\u0049d":1})", "vendorId: given twice"},
        {R"({"frames":[{}, {"faults":{"unplugAfterMs":1, "unplugAfterMs":1}}]})",
         "frames[1].faults.unplugAfterMs: given twice"},
        {R"({"replies":{"mode1":"10", "mode6":"10", "mode1":"11"}})", "replies.mode1: given twice"},
        {R"({"frames":[{}], "frames":[{}]})", "frames: given twice"},
        {"{\"a\nb\": 1, \"vendorId\": 1, \"vendorId\": 2}", "vendorId: given twice"},
        {R"({"reports":["R fa"], "faults":{}, "reports":["R fb"]})", "reports: given twice"},
        // Unknown names are refused whatever their value's type, so a mistyped key is always told.
        {R"({"futureKey":"text"})", "futureKey: unknown key"},
        {R"({"futureKey":7})", "futureKey: unknown key"},
        {R"({"futureKey":true})", "futureKey: unknown key"},
        {R"({"futureKey":null})", "futureKey: unknown key"},
        {R"({"futureKey":[1, {"a": 2}]})", "futureKey: unknown key"},
        {R"({"futureKey":{"a": [2]}})", "futureKey: unknown key"},
        {R"({"faults":{"futureKey":null}})", "faults.futureKey: unknown key"},
        // Signal faults name boards and channels the generated scans have.
        {R"({"faults":{"deadChannels":[{"board":"X3","channel":1}]}})",
         "faults.deadChannels[0]: X3 is not a board of the frame (3 X boards)"},
        {R"({"yBoards":1,"faults":{"deadBoards":["Y1"]}})",
         "faults.deadBoards[0]: Y1 is not a board of the frame (1 Y boards)"},
        {R"({"faults":{"flickering":[{"board":"Y0","channel":65}]}})",
         "faults.flickering[0]: channel 65 is not on the board (64 channels per board)"},
        {R"({"channelsPerBoard":8,"faults":{"lowRuns":[{"board":"X0","first":6,"last":9}]}})",
         "faults.lowRuns[0]: channel 9 is not on the board (8 channels per board)"},
        {R"({"faults":{"lowRuns":[{"board":"X0","first":6,"last":5}]}})",
         "faults.lowRuns[0].last: comes before first"},
        {R"({"faults":{"lowRuns":[{"board":"X0","first":6}]}})", "faults.lowRuns[0].last: missing"},
        {R"({"faults":{"deadChannels":[{"board":"Z0","channel":1}]}})",
         "faults.deadChannels[0].board: must name a board as \"X0\" or \"Y3\" (index 0 to 254), not 'Z0'"},
        {R"({"faults":{"missingBoards":["X255"]}})",
         "faults.missingBoards[0]: must name a board as \"X0\" or \"Y3\" (index 0 to 254), not 'X255'"},
        {R"({"faults":{"deadChannels":[{"board":"X0","channel":1,"percent":3}]}})",
         "faults.deadChannels[0].percent: unknown key"},
        {R"({"faults":{"ambientLight":[{"side":"Z"}]}})",
         "faults.ambientLight[0].side: must be \"X\" or \"Y\", not 'Z'"},
        {R"({"faults":{"ambientLight":[{"side":"X","percent":0}]}})",
         "faults.ambientLight[0].percent: out of range (1 to 100)"},
        {R"({"faults":{"deadChannels":[{"board":"X0","channel":0}]}})",
         "faults.deadChannels[0].channel: out of range (1 to 1024)"},
        {R"({"faults":{"lostReports":101}})", "faults.lostReports: out of range (0 to 100)"},
        {R"({"reports":["R fa"],"faults":{"lostReports":5}})",
         "faults: signal faults shape generated scans: not together with reports or reportLog"},
        // A quoted key or value is cut to a readable length.
        {"{\"" + QByteArray(10 * 1024 * 1024, 'k') + "\": 1}", std::string(40, 'k') + "...: unknown key"},
        {"{\"profile\": \"" + QByteArray(100000, 'p') + "\"}",
         "profile: unknown profile '" + std::string(40, 'p') + "...' (expected healthy, flat, sound)"},
    };
    // Only EXPECT is used in this loop, so one wrong message does not hide the results of the
    // cases after it.
    for (const BadFile& c : cases) {
        const std::string path = Write("bad.json", c.json);
        std::string error;
        // The JSON is streamed only when a check fails, so the 10 MiB case costs no output while
        // it passes.
        EXPECT_FALSE(LoadSimConfig(path, error).has_value()) << c.json.constData();
        EXPECT_EQ(error, path + ": " + c.error) << c.json.constData();
        // Not covered by the comparison above: an expected text in the table that itself held a
        // raw newline would match there and still break the rule that a message is one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The log is valid here, so the combination is the only thing left to refuse. With a faulty log
// beside reports, the table above expects the log's own error, which means the log is read before
// the two keys are checked against each other.
TEST_F(SimConfigFiles, ReportsAndLogTogetherAreRefused) {
    Write("good.log", "# vireskan report log 1\n1 R fa\n");
    const std::string path = Write("both.json", R"({"reports":["R fa"],"reportLog":"good.log"})");
    std::string error;
    EXPECT_FALSE(LoadSimConfig(path, error).has_value());
    EXPECT_EQ(error, path + ": reportLog: cannot be given together with reports");
}

// A path that does not exist and a path that exists but is no readable file give different
// messages, both starting with the path as it was passed in.
TEST_F(SimConfigFiles, MissingAndUnreadableFiles) {
    std::string error;
    const std::string missing = dir.filePath("nothing.json").toStdString();
    EXPECT_FALSE(LoadSimConfig(missing, error).has_value());
    EXPECT_EQ(error, missing + ": no such file");
    // A folder exists, so it must not be reported as missing. The same error string is used again,
    // and the exact comparison below also shows that the new message replaces the old one and is
    // not appended to it.
    EXPECT_FALSE(LoadSimConfig(dir.path().toStdString(), error).has_value());
    EXPECT_EQ(error, dir.path().toStdString() + ": cannot be read");
}

}  // namespace
