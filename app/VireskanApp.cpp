#include "app/VireskanApp.h"

#include <QApplication>
#include <cstdio>
#include <optional>

#include "app/Startup.h"
#include "app/VireskanDlg.h"
#include "cli/Cli.h"
#include "cli/LogReplay.h"
#include "cli/StoreCommands.h"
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
    BaselineOption baselineOption;
    if (!ParseBaselineOption(args, baselineOption, error)) {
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
        dialog.setWindowTitle(dialog.windowTitle() + BaselineTitleSuffix(baselineOption));
        // A played log is named in the title, as the simulated frame is.
        if (replay.requested) dialog.setWindowTitle(dialog.windowTitle() + ReplayTitleSuffix(replay));
        dialog.DoModal();
    }
    return 0;
}
