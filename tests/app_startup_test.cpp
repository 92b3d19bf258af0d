#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "app/Startup.h"
#include "picture/UiTexts.h"

TEST(Placement, FromTheScreenSize) {
    struct Case {
        int cx, cy;
        VRect expected;
    };
    const Case cases[] = {
        {1920, 1080, {320, 180, 320 + 1440, 180 + 720}},
        {1366, 768, {227, 128, 227 + 1025, 128 + 512}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowPlacement(c.cx, c.cy), c.expected) << c.cx << "x" << c.cy;
    }
}

TEST(Language, ChineseOnlyForThePrc) {
    struct Case {
        const char* locale;
        bool chinese;
    };
    const Case cases[] = {
        {"zh_CN", true},  {"zh_TW", false}, {"zh_HK", false},
        {"zh_SG", false}, {"en_US", false}, {"de_DE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(UsesChineseTexts(QLocale(c.locale)), c.chinese) << c.locale;
    EXPECT_EQ(TextsFor(true).savePicture, QStringLiteral("保存图片"));
    EXPECT_EQ(TextsFor(false).unsupportedFrame,
              QStringLiteral("This device is not J4 series whiteboard. The software dose not support!"));
}

// The lock file in the runtime folder and Unix signals: on Linux. The Windows build's named mutex and console
// events are tried under wine (windows/tests/).
#ifndef _WIN32
namespace {
// Starts the real tool with its own runtime folder, so the lock it takes is this test's alone.
class ToolProcesses {
  public:
    ToolProcesses() {
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~ToolProcesses() {
        for (QProcess* p : m_processes) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }
    QProcess* Start(const QStringList& args = {}, const QString& trace = {}) {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("QT_QPA_PLATFORM", VIRESKAN_TEST_PLATFORM);
        if (!trace.isEmpty()) env.insert("VIRESKAN_SIMULATOR_TRACE", trace);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VIRESKAN_BINARY), args);
        p->waitForStarted(5000);
        m_processes.push_back(p);
        return p;
    }
    // The pid written into the lock, once the lock is there and holds the given pid (or after 20 s).
    qint64 WaitForLockHolder(qint64 pid) {
        for (int i = 0; i < 200; ++i) {
            QFile f(m_runtime.path() + "/Vireskan.lock");
            if (f.open(QIODevice::ReadOnly)) {
                const qint64 holder = f.readLine().trimmed().toLongLong();
                if (holder == pid) return holder;
            }
            QThread::msleep(100);
        }
        return -1;
    }

  private:
    QTemporaryDir m_runtime;
    std::vector<QProcess*> m_processes;
};

// Whether the process has a handler of its own for the signal (its caught mask in /proc), so that a signal
// sent now tests the tool's handling and not the moment it was started.
bool Catches(qint64 pid, int signal) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

bool WaitUntilCaught(qint64 pid, int signal) {
    for (int i = 0; i < 300; ++i) {  // a hang guard of 30 s
        if (Catches(pid, signal)) return true;
        QThread::msleep(100);
    }
    return false;
}

QStringList FileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

TEST(SingleInstance, SecondCopyEndsAtOnceAndAKilledCopyDoesNotBlock) {
    ToolProcesses tools;
    QProcess* first = tools.Start();
    ASSERT_EQ(tools.WaitForLockHolder(first->processId()), first->processId());

    QProcess* second = tools.Start();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running) << "the first copy keeps running";

    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(5000));

    QProcess* third = tools.Start();
    EXPECT_EQ(tools.WaitForLockHolder(third->processId()), third->processId())
        << "a lock left by a killed copy must not block the next start";
    EXPECT_EQ(third->state(), QProcess::Running);
}

// A stop signal ends the window as closing it does: the close sequence puts the frame into mode 4, and
// the tool ends with its own status. Also while the start-up question waits for an answer.
TEST(StopSignals, CloseTheWindowThroughTheCloseSequence) {
    QTemporaryDir dir;
    const QString absent = dir.filePath("absent.json");  // a frame plugged in only long after the test
    {
        QFile f(absent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"faults": {"plugInAfterMs": 600000}})");
    }
    struct Case {
        const char* name;
        int signal;
        QStringList args;
        bool frame;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, {"--simulate"}, true},
        {"SIGINT", SIGINT, {"--simulate"}, true},
        {"SIGHUP", SIGHUP, {"--simulate"}, true},
        {"SIGTERM at the start-up question", SIGTERM, {"--simulate", absent}, false},
    };
    const QString mode4 = "set 10 f0 f5 f5 f5 f5 f5 00";
    for (const Case& c : cases) {
        ToolProcesses tools;
        const QString trace = dir.filePath("trace.txt");
        QFile::remove(trace);
        QProcess* tool = tools.Start(c.args, trace);
        ASSERT_TRUE(WaitUntilCaught(tool->processId(), c.signal)) << c.name;
        ::kill(static_cast<pid_t>(tool->processId()), c.signal);
        ASSERT_TRUE(tool->waitForFinished(30000)) << c.name;
        EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(tool->exitCode(), 21) << c.name << ": " << tool->readAllStandardError().toStdString();
        const QStringList sent = FileLines(trace);
        if (!c.frame) {
            EXPECT_TRUE(QFile::exists(trace)) << c.name;
            EXPECT_TRUE(sent.isEmpty()) << c.name << ": nothing reached a frame that is not there";
            continue;
        }
        // The start-up sequence's requests first, and the close sequence's mode-4 requests last.
        EXPECT_GT(sent.indexOf(mode4), 0) << c.name;
        ASSERT_GE(sent.size(), 3) << c.name;
        for (int i = sent.size() - 3; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], mode4) << c.name << " line " << i;
    }
}
#endif
