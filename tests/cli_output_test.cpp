// Where the command line's outputs go: devices, FIFOs, terminals, folders, names that are not UTF-8, names
// taken while a command runs, a disk that fills, and standard output. The real program on the simulated
// frame and on a small log. The tests run as root, as CI does; what needs root or a mount is skipped with
// a message otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/ReportLog.h"
#include "support/TextFiles.h"

extern char** environ;

namespace {

const std::string kTool = VIRESKAN_BINARY;
const std::string kSmallLog = VIRESKAN_SOURCE_DIR "/tests/data/cli/two_by_two.log";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with arguments as bytes (QProcess would pass them through UTF-8), standard output and
// error into files, the simulated frame's environment. A generous hang guard only.
ToolRun RunRaw(const std::vector<std::string>& args, const std::string& scratch,
               const std::vector<std::string>& extraEnv = {}) {
    const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    const int spawned = posix_spawn(&pid, kTool.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << kTool;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "vireskan did not finish";
            return run;
        }
        QThread::msleep(20);
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -2;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

int Newlines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Everything that arrives at a file descriptor while the program runs, read on a thread of its own so the
// writer never waits on a full pipe or terminal buffer.
class CDrain {
  public:
    explicit CDrain(int fd) : m_fd(fd), m_thread([this] { Loop(); }) {}
    ~CDrain() { Stop(); }
    std::string Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_data;
    }

  private:
    void Loop() {
        char buffer[65536];
        for (int idle = 0;;) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (ready > 0 && (p.revents & POLLIN)) {
                const ssize_t n = read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_data.append(buffer, size_t(n));
                    idle = 0;
                    continue;
                }
            }
            if (ready > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR))) QThread::msleep(20);
            // After the stop, one quiet tenth of a second ends the drain.
            if (m_stop && ++idle > 2) return;
        }
    }
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::string m_data;
    std::thread m_thread;
};

bool IsRoot() { return geteuid() == 0; }

// The model JSON of the small log, as replay writes it to standard output.
std::string ModelOfSmallLog(const std::string& scratch) {
    const ToolRun run = RunRaw({"replay", kSmallLog}, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

void ExpectWholeRecording(const std::string& text, const std::string& what) {
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 4u) << what;
    EXPECT_EQ(lines.front(), "# vireskan report log 1") << what;
    EXPECT_EQ(lines.back(), "# end: seconds elapsed") << what;
    std::vector<LoggedReport> reports;
    std::string error;
    std::istringstream in(text);
    EXPECT_TRUE(ParseReportLog(in, reports, error)) << what << ": " << error;
    EXPECT_GT(reports.size(), 50u) << what;
}

// ---- outputs that are not regular files -----------------------------------------------------------------

// A character device, a terminal and a FIFO are written into and stay what they were; before, each was
// replaced by a regular file. The null device only shows that it stays; the terminal and the FIFO show
// what they received.
TEST(CliOutputKinds, DevicesTerminalsAndFifosAreWrittenIntoNeverReplaced) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string model = ModelOfSmallLog(scratch);

    const std::string null = scratch + "/null";
    const bool haveNull = mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (!haveNull)
        std::cout << "[  NOTE    ] no character device made here (mknod needs root): rows skipped\n";

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw = {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const std::string tty = ttyname(slave);

    const std::string fifo = scratch + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    struct Case {
        std::string name;
        std::string node;
        std::vector<std::string> args;
        bool record;
    };
    std::vector<Case> cases;
    for (const auto& [kind, node] :
         {std::pair<std::string, std::string>{"null device", null}, {"terminal", tty}, {"fifo", fifo}}) {
        if (node == null && !haveNull) continue;
        cases.push_back(
            {kind + " as --model-json", node, {"replay", kSmallLog, "--model-json", node}, false});
        cases.push_back({kind + " as record FILE --force",
                         node,
                         {"record", node, "--force", "--seconds", "1", "--simulate"},
                         true});
        cases.push_back(
            {kind + " as record FILE", node, {"record", node, "--seconds", "1", "--simulate"}, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before = {};
        ASSERT_EQ(stat(c.node.c_str(), &before), 0);
        int readFd = c.node == tty ? master : c.node == fifo ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        // The FIFO's own reader keeps it open for writers; the program's open does not wait for one then.
        std::unique_ptr<CDrain> drain = readFd >= 0 ? std::make_unique<CDrain>(readFd) : nullptr;
        const ToolRun run = RunRaw(c.args, scratch);
        const std::string received = drain ? drain->Stop() : std::string();
        if (c.node == fifo) close(readFd);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        struct stat after = {};
        ASSERT_EQ(stat(c.node.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        if (!drain) continue;
        if (c.record)
            ExpectWholeRecording(received, c.name);
        else
            EXPECT_EQ(received, model);
    }
    close(slave);
    close(master);
    // Nothing was left beside them: no temporary file, no regular file under their names.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
        haveNull ? 2 : 1);
}

TEST(CliOutputKinds, AFolderIsRefusedOnOneLine) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string folder = scratch + "/out.png";  // a folder with a picture's name
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"replay", kSmallLog, "--model-json", folder},
        {"replay", kSmallLog, "--model-json", scratch + "/m.json", "--snapshot", folder},
        {"record", folder, "--seconds", "1", "--simulate"},
        {"record", folder, "--force", "--seconds", "1", "--simulate"},
    };
    for (const auto& args : cases) {
        const ToolRun run = RunRaw(args, scratch);
        SCOPED_TRACE(args[0] + " " + args[2]);
        EXPECT_EQ(run.status, 12);
        EXPECT_EQ(Newlines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(folder + ": is a folder"), std::string::npos) << run.err;
        struct stat st = {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(QDir(QString::fromStdString(folder)).isEmpty());
        EXPECT_FALSE(QFile::exists(dir.filePath("m.json")));
    }
}

// ---- names as bytes ---------------------------------------------------------------------------------------

TEST(CliNames, NamesThatAreNotUtf8AreOpenedWrittenAndShownAsGiven) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string input = scratch + "/caf\xe9.log";
    WriteFile(input, ReadFile(kSmallLog));
    const std::string json = scratch + "/out\xff.json", png = scratch + "/pic\xfe.png";
    const std::string recording = scratch + "/rec\xe9\x0a.log";  // and a newline, shown escaped

    ToolRun run = RunRaw({"replay", input, "--model-json", json, "--snapshot", png}, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(json), ModelOfSmallLog(scratch));
    EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");

    // The log's boards announce more levels than they send, so the check sets its scan aside: what
    // shows the name was opened is that the log was read and judged, named as given.
    run = RunRaw({"check", "--log", input, "--scans", "1"}, scratch);
    EXPECT_EQ(run.status, 15) << run.err;
    EXPECT_NE(run.err.find("/caf\\xe9.log holds 0 judged scans"), std::string::npos) << run.err;

    run = RunRaw({"record", recording, "--seconds", "1", "--simulate"}, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectWholeRecording(ReadFile(recording), "recording");

    // Exactly these names, byte for byte, and nothing under a name Qt would have made of them.
    std::set<std::string> expected, found;
    for (const std::string& path : {input, json, png, recording})
        expected.insert(path.substr(scratch.size() + 1));
    DIR* listing = opendir(scratch.c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') found.insert(entry->d_name);
    closedir(listing);
    EXPECT_EQ(found, expected);

    // A missing one is named with its bytes escaped, on one line.
    run = RunRaw({"replay", scratch + "/gon\xe9\x0a.log"}, scratch);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "vireskan replay: " + scratch + "/gon\\xe9\\x0a.log: no such file\n");
    run = RunRaw({"record", recording, "--seconds", "1", "--simulate"}, scratch);
    EXPECT_EQ(run.status, 14);
    EXPECT_EQ(run.err,
              "vireskan record: " + scratch + "/rec\\xe9\\x0a.log: already exists (--force replaces it)\n");
    // QTemporaryDir would look for these under Qt's conversion of their names.
    for (const std::string& name : expected) unlink((scratch + "/" + name).c_str());
}

// The simulated frame's configuration under a name that is not UTF-8, in a folder whose name is not
// either, naming a report log beside it: read as given by a command and by the window's start-up check
// alike; a bad or missing one is named with its bytes escaped.
TEST(CliNames, SimulatorConfigurationsWhoseNamesAreNotUtf8) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string folder = scratch + "/fr\xe9", shown = scratch + "/fr\\xe9";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteFile(folder + "/small.log", ReadFile(kSmallLog));
    WriteFile(folder + "/good\xff.json", R"({"serialNumber": 4321, "reportLog": "small.log"})");
    WriteFile(folder + "/bad\xfe.json", R"({"serialNumber": "x"})");
    WriteFile(folder + "/nolog\xfd.json", R"({"reportLog": "gone.log"})");

    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // what standard output holds
        std::string err;  // standard error, whole
    } cases[] = {
        {{"probe", "--simulate", folder + "/good\xff.json"}, 0, "\"nSerialNumber\": 4321", ""},
        {{"probe", "--simulate", folder + "/bad\xfe.json"},
         6,
         "",
         "vireskan probe: " + shown +
             "/bad\\xfe.json: serialNumber: must be a number or a hex string such as \"0x1FF7\", not 'x'\n"},
        {{"--simulate", folder + "/bad\xfe.json"},
         6,
         "",
         "vireskan: " + shown +
             "/bad\\xfe.json: serialNumber: must be a number or a hex string such as \"0x1FF7\", not 'x'\n"},
        {{"--simulate", folder + "/nolog\xfd.json"},
         6,
         "",
         "vireskan: " + shown + "/nolog\\xfd.json: reportLog: report log 'gone.log' does not exist\n"},
        {{"probe", "--simulate", folder + "/gone\xfc.json"},
         5,
         "",
         "vireskan probe: " + shown + "/gone\\xfc.json: no such file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunRaw(c.args, scratch);
        EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
    // QTemporaryDir would look for these under Qt's conversion of their names.
    for (const char* name : {"/small.log", "/good\xff.json", "/bad\xfe.json", "/nolog\xfd.json"})
        unlink((folder + name).c_str());
    rmdir(folder.c_str());
}

// ---- names taken while a command runs ------------------------------------------------------------------

TEST(CliNameTaken, TwoRecordsToOneNameKeepBoth) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const QString name = dir.filePath("same.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first, second;
    for (QProcess* p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(QString::fromStdString(kTool), {"record", name, "--seconds", "2", "--simulate"});
        ASSERT_TRUE(p->waitForStarted());
    }
    std::vector<int> statuses;
    std::vector<std::string> errors;
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        statuses.push_back(p->exitCode());
        errors.push_back(p->readAllStandardError().toStdString());
    }
    const size_t loser = statuses[0] == 0 ? 1 : 0;
    EXPECT_EQ(statuses[1 - loser], 0) << errors[1 - loser];
    EXPECT_EQ(statuses[loser], 24) << errors[loser];
    EXPECT_EQ(errors[1 - loser], "");
    EXPECT_EQ(errors[loser], "vireskan record: " + name.toStdString() +
                                 " appeared while recording and was not replaced; the recording is kept as " +
                                 name.toStdString() + ".1\n");
    ExpectWholeRecording(ReadFile(name.toStdString()), "the name");
    ExpectWholeRecording(ReadFile(name.toStdString() + ".1"), "the told name");
    EXPECT_NE(ReadFile(name.toStdString()), ReadFile(name.toStdString() + ".1"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// A file someone makes under FILE while record runs is kept unless --force was given.
TEST(CliNameTaken, AFileThatAppearsMeanwhileIsReplacedOnlyWithForce) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        QTemporaryDir dir;
        const std::string name = dir.filePath("late.log").toStdString();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        QStringList args{"record", QString::fromStdString(name), "--seconds", "2", "--simulate"};
        if (force) args << "--force";
        p.start(QString::fromStdString(kTool), args);
        ASSERT_TRUE(p.waitForStarted());
        // Once the recording's temporary file is there, record has settled its name.
        const QDir folder(dir.path());
        for (int i = 0; i < 600 && folder.entryList({"late.log.*"}, QDir::Files).isEmpty(); ++i)
            QThread::msleep(50);
        ASSERT_FALSE(folder.entryList({"late.log.*"}, QDir::Files).isEmpty())
            << "record never started writing";
        ASSERT_EQ(p.state(), QProcess::Running);
        WriteFile(name, "someone's\n");
        ASSERT_TRUE(p.waitForFinished(60000));
        const std::string err = p.readAllStandardError().toStdString();
        if (force) {
            EXPECT_EQ(p.exitCode(), 0) << err;
            ExpectWholeRecording(ReadFile(name), "replaced");
            EXPECT_FALSE(QFile::exists(QString::fromStdString(name + ".1")));
        } else {
            EXPECT_EQ(p.exitCode(), 24) << err;
            EXPECT_NE(err.find("kept as " + name + ".1"), std::string::npos) << err;
            EXPECT_EQ(ReadFile(name), "someone's\n");
            ExpectWholeRecording(ReadFile(name + ".1"), "kept");
        }
    }
}

// ---- replacing --------------------------------------------------------------------------------------------

TEST(CliReplace, AReplacedFileKeepsItsOwnerAndMode) {
    if (!IsRoot()) GTEST_SKIP() << "giving a file to another owner needs root";
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    struct Case {
        std::string file;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"m.json", {"replay", kSmallLog, "--model-json"}},
        {"p.png", {"replay", kSmallLog, "--model-json", "-", "--snapshot"}},
        {"rec.log", {"record", "--force", "--seconds", "1", "--simulate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = scratch + "/" + c.file;
        WriteFile(path, "old");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        std::vector<std::string> args = c.args;
        args.insert(c.file == "rec.log" ? args.begin() + 1 : args.end(), path);
        const ToolRun run = RunRaw(args, scratch);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(ReadFile(path), "old");
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// ---- standard output --------------------------------------------------------------------------------------

TEST(CliStdout, RecordDashWritesTheLogIntoAPipe) {
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromStdString(kTool), {"record", "-", "--seconds", "1", "--simulate"});
    ASSERT_TRUE(p.waitForStarted());
    std::string out;
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput().toStdString();
    }
    out += p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.readAllStandardError().toStdString(), "");  // not a terminal: no progress line
    ExpectWholeRecording(out, "standard output");
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "no file named -";
}

// A reader that goes away ends the recording in order: told on one line, the frame back in mode 4.
TEST(CliStdout, AReaderThatGoesAwayEndsTheRecordingInOrder) {
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.txt");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VIRESKAN_SIMULATOR_TRACE", trace);
    p.setProcessEnvironment(env);
    // head leaves after its first kilobyte; the shell tells the recording's own status.
    p.start("bash", {"-c",
                     "\"$0\" record - --seconds 600 --simulate | head -c 1000 >/dev/null; "
                     "echo \"${PIPESTATUS[0]}\"",
                     QString::fromStdString(kTool)});
    ASSERT_TRUE(p.waitForFinished(60000)) << "the recording went on without a reader";
    EXPECT_EQ(p.readAllStandardOutput(), "25\n");
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              "vireskan record: -: Broken pipe: the recording stopped\n");
    const std::vector<std::string> sent = Lines(ReadFile(trace.toStdString()));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.back(), "set 10 f0 f5 f5 f5 f5 f5 00");
}

// ---- a disk that fills ----------------------------------------------------------------------------------

TEST(CliDiskFull, RecordStopsWithTheReasonAndKeepsWholeLines) {
    QTemporaryDir dir;
    const std::string mountPoint = dir.filePath("small").toStdString();
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small tmpfs could be mounted here (" << strerror(errno)
                     << "): a disk that fills is not tried";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // A frame that sends a whole scan every 2 ms fills the disk within a second or so; the recording would
    // go on for ten minutes if nothing noticed.
    const std::string config = dir.filePath("fast.json").toStdString();
    WriteFile(config, R"({"scanIntervalMs": 2, "reportsPerSecond": 0})");
    const std::string file = mountPoint + "/rec.log";
    ToolRun run =
        RunRaw({"record", file, "--seconds", "600", "--simulate", config}, dir.path().toStdString());
    EXPECT_EQ(run.status, 25) << run.err;
    EXPECT_EQ(run.err,
              "vireskan record: " + file +
                  ": No space left on device: the recording stopped; the whole lines written are kept\n");
    const std::string text = ReadFile(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<LoggedReport> reports;
    std::string error;
    std::istringstream in(text);
    EXPECT_TRUE(ParseReportLog(in, reports, error)) << error;
    EXPECT_GT(reports.size(), 100u);
    const std::string last = Lines(text).back();
    if (last.rfind("# end", 0) == 0) {
        EXPECT_EQ(last, "# end: cannot write: No space left on device");
    }
    EXPECT_EQ(QDir(QString::fromStdString(mountPoint)).entryList(QDir::Files).size(), 1)
        << "no temporary left";

    // A picture onto the full disk: one line with the reason, and nothing left behind.
    const std::string png = mountPoint + "/p.png";
    run = RunRaw({"replay", kSmallLog, "--model-json", "-", "--snapshot", png}, dir.path().toStdString());
    EXPECT_EQ(run.status, 12);
    EXPECT_EQ(Newlines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(png)));
    EXPECT_EQ(QDir(QString::fromStdString(mountPoint)).entryList(QDir::Files).size(), 1);
}

// ---- names checked first, and the rest of the command line
// --------------------------------------------------

TEST(CliCommandLine, NamesAreCheckedBeforeTheFrameIsTouched) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string trace = scratch + "/trace.txt";
    const ToolRun run = RunRaw({"record", "", "--seconds", "1", "--simulate"}, scratch,
                               {"VIRESKAN_SIMULATOR_TRACE=" + trace});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.err, "vireskan record: the output file name is empty\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(trace))) << "the frame was spoken to";
}

// Two outputs under one name would keep only the last written: refused before anything is read or
// written, whether the names are spelt alike or lead to one file another way.
TEST(CliCommandLine, OneNameForTwoOutputsIsRefused) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    WriteFile(scratch + "/kept.png", "old");
    ASSERT_EQ(symlink("kept.png", (scratch + "/link.png").c_str()), 0);
    ASSERT_EQ(link((scratch + "/kept.png").c_str(), (scratch + "/hard.png").c_str()), 0);
    struct Case {
        std::string snapshot;
        std::string json;
    };
    const Case cases[] = {
        {scratch + "/x.png", scratch + "/x.png"},
        {scratch + "/x.png", scratch + "/sub/../x.png"},
        {scratch + "/kept.png", scratch + "/link.png"},
        {scratch + "/kept.png", scratch + "/hard.png"},
    };
    for (const Case& c : cases) {
        const std::string& json = c.json;
        SCOPED_TRACE(json);
        const ToolRun run =
            RunRaw({"replay", kSmallLog, "--snapshot", c.snapshot, "--model-json", json}, scratch);
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.err,
                  "vireskan replay: --snapshot and --model-json name one file: " + c.snapshot + "\n");
        EXPECT_EQ(ReadFile(scratch + "/kept.png"), "old");
        EXPECT_FALSE(QFile::exists(QString::fromStdString(scratch + "/x.png")));
    }
    // Two files are two outputs.
    const ToolRun two =
        RunRaw({"replay", kSmallLog, "--snapshot", scratch + "/a.png", "--model-json", scratch + "/a.json"},
               scratch);
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(scratch + "/a.png")));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(scratch + "/a.json")));
}

TEST(CliCommandLine, OneUsageTextForEveryCommand) {
    QTemporaryDir dir;
    const std::string scratch = dir.path().toStdString();
    const std::string usage = RunRaw({"--help"}, scratch).out;
    for (const char* command :
         {"probe [", "replay FILE", "record FILE", "check [", "--replay FILE", "--baseline A", "store --push",
          "history SERIAL", "compare A B", "24 ", "25 "})
        EXPECT_NE(usage.find(command), std::string::npos) << command;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"probe", "--help"},
                                               {"replay", "-h"},
                                               {"record", "--help"},
                                               {"check", "--help"},
                                               {"store", "--help"},
                                               {"history", "-h"},
                                               {"compare", "--help"}}) {
        const ToolRun run = RunRaw(args, scratch);
        EXPECT_EQ(run.status, 0) << args[0];
        EXPECT_EQ(run.out, usage) << args[0];
    }
}

TEST(CliCommandLine, ADisplayThatCannotBeOpenedIsOneLine) {
    // A display number no server listens on.
    const std::string display = ":4711";
    if (QFile::exists("/tmp/.X11-unix/X4711")) GTEST_SKIP() << "a server listens on display " << display;
    QTemporaryDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("XDG_RUNTIME_DIR", dir.path());  // the single-instance lock of its own
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(kTool), {"--simulate"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(err, "vireskan: the display cannot be opened (DISPLAY=" + display +
                       "); the window needs a graphical session, 'vireskan probe --simulate' reads a frame "
                       "without one\n");
}

}  // namespace
