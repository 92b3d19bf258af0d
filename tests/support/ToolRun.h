#pragma once

// Runs the real program (VIRESKAN_BINARY) as the end-to-end tests of the command line do, and captures
// its exit status and both outputs. Every status it ends with must be one the command table names for
// that command, so each end-to-end run also holds the table (and the docs tested against it) to the truth.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "cli/Usage.h"

struct ToolRun {
    int status = -1;  // -2: the program did not end normally (a crash, a signal)
    QByteArray out;
    QByteArray err;
};

// The environment of a run: the tests' platform (offscreen; on Windows minimal) and the given locale (its
// texts, its language).
inline QProcessEnvironment ToolEnvironment(const QString& locale = QStringLiteral("C")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral(VIRESKAN_TEST_PLATFORM));
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("LC_ALL"), locale);
    return env;
}

// The command table's row of a command line: its command's, or the plain start's when the first argument
// names no command.
inline const CommandDescription& TableRowOf(const QStringList& args) {
    const CommandDescription* plainStart = nullptr;
    for (const CommandDescription& row : CommandTable()) {
        if (!row.name) plainStart = &row;
        if (row.name && !args.isEmpty() && args[0] == QLatin1String(row.name)) return row;
    }
    return *plainStart;
}

inline void ExpectStatusOfTheTable(const QStringList& args, int status) {
    const CommandDescription& row = TableRowOf(args);
    EXPECT_NE(std::find(row.statuses.begin(), row.statuses.end(), status), row.statuses.end())
        << "status " << status << " of '" << args.join(' ').toStdString() << "' is not in the row of "
        << (row.name ? row.name : "the plain start") << " in the command table";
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
    if (run.status >= 0 && p.program() == QStringLiteral(VIRESKAN_BINARY))
        ExpectStatusOfTheTable(p.arguments(), run.status);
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
