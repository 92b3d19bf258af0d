#include "app/VireskanApp.h"

#include <QApplication>
#include <cstdio>

#include "app/Startup.h"
#include "app/StopSignals.h"
#include "app/VireskanDlg.h"
#include "cli/Cli.h"
#include "cli/CommandSupport.h"
#include "cli/LogReplay.h"
#include "device/HidTransport.h"

int CVireskanApp::InitInstance(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    SimulateOption simulate;
    QString error;
    int status = kExitOk;
    if (!ParseSimulateOption(args, simulate, error)) {
        std::fprintf(stderr, "vireskan: %s\n", qPrintable(error));
        return kExitUsage;
    }
    WindowReplayOption replay;
    if (!ParseWindowReplayOption(args, replay, error)) {
        std::fprintf(stderr, "vireskan: %s\n", qPrintable(error));
        return kExitUsage;
    }

    // A second copy ends at once, quietly, before it makes any window.
    CSingleInstance instance(QStringLiteral("Vireskan"));
    if (!instance.Acquire()) return 0;

    std::unique_ptr<IHidTransport> transport = replay.requested ? CreateLogTransport(replay, error, status)
                                                                : CreateTransport(simulate, error, status);
    if (!transport) {
        std::fprintf(stderr, "vireskan: %s\n", qPrintable(error));
        return status;
    }

    QApplication app(argc, argv);
    const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations(QLocale::system());
    {
        CVireskanDlg dialog(std::move(transport), simulate.requested);
        // A played log is named in the title, as the simulated frame is.
        if (replay.requested) dialog.setWindowTitle(dialog.windowTitle() + ReplayTitleSuffix(replay));
        // Installed before the dialog starts: a stop that comes during its start-up waits in the pair
        // and is acted on at the dialog's first event loop.
        CStopSignals stopSignals([&dialog](int signal) { dialog.CloseOnSignal(signal); });
        dialog.DoModal();
        // What the simulated frame received, close sequence included, where the tests ask for it.
        WriteSimulatorTraceIfAsked(dialog.Transport());
        if (dialog.StopSignal() != 0) status = kExitWindowSignalled;
    }
    return status;
}
