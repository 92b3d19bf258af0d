#pragma once

// Runs the real program (VIRESKAN_BINARY) as the end-to-end tests of the command line do, and captures
// its exit status and both outputs.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct ToolRun {
    int status = -1;  // -2: the program did not end normally (a crash, a signal)
    QByteArray out;
    QByteArray err;
};

// The environment of a run: the offscreen platform and the given locale (its texts, its language).
inline QProcessEnvironment ToolEnvironment(const QString& locale = QStringLiteral("C")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("LC_ALL"), locale);
    return env;
}

// Waits for a started program to end and takes what it wrote. A program that hangs is killed and
// the test fails: a generous guard, not a measure of time.
inline ToolRun FinishTool(QProcess& p) {
    ToolRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "vireskan did not finish: " << p.arguments().join(' ').toStdString();
        return run;
    }
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// folder: the working folder (empty: the test's own).
inline ToolRun RunTool(const QStringList& args, const QProcessEnvironment& env = ToolEnvironment(),
                       const QString& folder = QString()) {
    QProcess p;
    p.setProcessEnvironment(env);
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(QStringLiteral(VIRESKAN_BINARY), args);
    return FinishTool(p);
}
