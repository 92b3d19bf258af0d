#include "app/VireskanApp.h"

#include <QApplication>
#include <cstdio>

#include "app/Startup.h"
#include "app/VireskanDlg.h"
#include "device/HidapiTransport.h"
#include "simulator/SimulatedFrame.h"

bool CVireskanApp::ParseOptions(const QStringList& args, Options& options, QString& error) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--simulate")) {
            options.simulate = true;
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-')))
                options.simulatorFile = args[++i];
        } else if (a.startsWith(QLatin1String("--simulate="))) {
            options.simulate = true;
            options.simulatorFile = a.mid(int(sizeof("--simulate=")) - 1);
        } else {
            error = QStringLiteral("unknown option: %1 (see --help)").arg(a);
            return false;
        }
    }
    return true;
}

int CVireskanApp::InitInstance(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString error;
    if (!ParseOptions(args, options, error)) {
        std::fprintf(stderr, "vireskan: %s\n", qPrintable(error));
        return 2;
    }

    // A second copy ends at once, quietly, before it makes any window.
    CSingleInstance instance(QStringLiteral("Vireskan"));
    if (!instance.Acquire()) return 0;

    std::unique_ptr<IHidTransport> transport;
    if (options.simulate) {
        std::vector<SimFrameConfig> frames{SimFrameConfig{}};
        if (!options.simulatorFile.isEmpty()) {
            std::string loadError;
            auto loaded = LoadSimConfig(options.simulatorFile.toStdString(), loadError);
            if (!loaded) {
                std::fprintf(stderr, "vireskan: %s\n", loadError.c_str());
                return 2;
            }
            frames = std::move(*loaded);
        }
        transport = std::make_unique<CSimulatedTransport>(std::move(frames));
    } else {
        transport = std::make_unique<CHidapiTransport>();
    }

    QApplication app(argc, argv);
    {
        CVireskanDlg dialog(std::move(transport), options.simulate);
        dialog.DoModal();
    }
    return 0;
}
