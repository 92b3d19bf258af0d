#include <gtest/gtest.h>
#include <signal.h>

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
    QProcess* Start() {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VIRESKAN_BINARY), {});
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
