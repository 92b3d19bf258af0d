#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <csignal>
#include <functional>
#include <memory>

#include "device/DeviceHost.h"
#include "draw/DrawHelpers.h"
#include "formats/OutputFile.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"

// What every subcommand shares: what both front ends share (source/: the one-line refusal, the exit
// statuses, file options) comes with this header; besides, the headless application, the device link's
// host without a window, the outputs and the checks of numbers.

// Qt's own notes are not the command's output: only critical and fatal messages pass.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Subcommands never show a window: they must run where there is no display. Drawing needs a
// QGuiApplication (fonts), the device path only a QCoreApplication.
template <class App>
App* StartHeadlessApplication(char* program) {
    qputenv("QT_QPA_PLATFORM", WindowlessPlatform());
    qInstallMessageHandler(QuietQtMessages);
    static int argc = 1;
    static char* argv[] = {program, nullptr};
    return new App(argc, argv);
}

// The device link's host on the command line: posted calls run when the main thread's event loop runs
// (the probe runs none, so a report that arrives is left unapplied, as the probe reads no scans).
// onRedraw, when set, runs at the end of every complete scan.
class CCommandLineHost : public IDeviceHost {
  public:
    void PostToUiThread(std::function<void()> fn) override {
        QMetaObject::invokeMethod(&m_context, std::move(fn), Qt::QueuedConnection);
    }
    void RequestRedraw() override {
        if (onRedraw) onRedraw();
    }
    std::function<void()> onRedraw;

  private:
    QObject m_context;
};

// SIGINT, SIGTERM and SIGHUP end a collection (record, check) in order, through the close sequence, instead
// of killing the process with the frame left in its signal mode; the old handlers come back when the object
// goes; SIGPIPE is ignored meanwhile. Raised() is polled from the event loop.
class CStopSignals {
  public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;
    bool Raised() const;

  private:
    struct Saved;  // the handlers replaced, as the platform keeps them (StopSignalsWindows.cpp on Windows)
    std::unique_ptr<Saved> m_saved;
};

// Why an output failed, on one line: "NAME: cannot be written (system's reason)", or the refusal
// itself ("NAME: is a folder").
QString OutputError(const COutputFile& file);
// Writes data to the output name as COutputFile writes it, all at once. Returns kExitOk, or refuses for
// command: 12 when it could not be written, 24 when the name was taken meanwhile (the output is then kept
// under the name the message tells).
int WriteOutput(const char* command, const QString& name, const QByteArray& data, COutputFile::Rule rule);

// A whole number written in decimal digits only, within lo..hi.
bool WholeNumber(const QString& text, int lo, int hi, int& value);
// The subcommand's arguments as QCommandLineParser takes them (a program name first).
QStringList ParserArgs(const QStringList& rest);
