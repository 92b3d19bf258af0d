#include "app/VireskanApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/Startup.h"
#include "app/StopSignals.h"
#include "app/VireskanDlg.h"
#include "device/HidTransport.h"
#include "formats/OutputFile.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/FrameSource.h"
#include "source/LogReplay.h"
#include "source/NamedCheck.h"
#include "source/WindowFindings.h"

namespace {

// Until the application object stands, Qt's notes are not the tool's output, and a display that cannot be
// opened (Qt's fatal error, which would abort with several lines) is one line and its own status.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type != QtFatalMsg) return;
    const QByteArray display =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY")
            ? "WAYLAND_DISPLAY=" + qgetenv("WAYLAND_DISPLAY")
            : "DISPLAY=" + qgetenv("DISPLAY");
    std::fprintf(stderr,
                 "vireskan: the display cannot be opened (%s); the window needs a graphical session, "
                 "'vireskan probe --simulate' reads a frame without one\n",
                 Printable(QString::fromLocal8Bit(display)).toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
}

}  // namespace

int CVireskanApp::InitInstance(int argc, char** argv) {
    const QtMessageHandler qtMessages = qInstallMessageHandler(StartupMessages);
    QStringList args = ArgumentsFromBytes(argc, argv);
    SimulateOption simulate;
    QString error;
    int status = kExitOk;
    if (!ParseSimulateOption(args, simulate, error)) return Refuse(nullptr, error, kExitUsage);
    WindowReplayOption replay;
    if (!ParseWindowReplayOption(args, replay, error)) return Refuse(nullptr, error, kExitUsage);
    BaselineOption baselineOption;
    if (!ParseBaselineOption(args, baselineOption, error)) return Refuse(nullptr, error, kExitUsage);
    const bool findings = TakeFindingsOption(args);

    // A second copy ends at once, quietly, before it makes any window.
    CSingleInstance instance(QStringLiteral("Vireskan"));
    if (!instance.Acquire()) return 0;

    std::unique_ptr<IHidTransport> transport = replay.requested ? CreateLogTransport(replay, error, status)
                                                                : CreateTransport(simulate, error, status);
    if (!transport) return Refuse(nullptr, error, status);

    QApplication app(argc, argv);
    qInstallMessageHandler(qtMessages);
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations(QLocale::system());
    std::optional<ChartBaseline> baseline;
    if (baselineOption.requested) {
        baseline.emplace();
        if (!LoadBaseline(baselineOption, *baseline, error, status)) {
            std::fprintf(stderr, "vireskan: %s\n", qPrintable(error));
            return status;
        }
    }
    {
        CVireskanDlg dialog(std::move(transport), simulate.requested);
        dialog.SetBaseline(baseline);
        dialog.SetFindings(findings);
        dialog.setWindowTitle(dialog.windowTitle() + BaselineTitleSuffix(baselineOption));
        // A played log is named in the title, as the simulated frame is.
        if (replay.requested) dialog.setWindowTitle(dialog.windowTitle() + ReplayTitleSuffix(replay));
        // Installed before the dialog starts: a stop that comes during its start-up waits in the pair
        // and is acted on at the dialog's first event loop.
        CWindowStopSignals stopSignals([&dialog](int signal) { dialog.CloseOnSignal(signal); });
        dialog.DoModal();
        // What the simulated frame received, close sequence included, where the tests ask for it.
        WriteSimulatorTraceIfAsked(dialog.Transport());
        if (dialog.StopSignal() != 0) status = kExitWindowSignalled;
    }
    return status;
}
