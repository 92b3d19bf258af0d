// Start-up of the window on the simulated frame: from nothing to the first presented picture.
// Reports the median over several dialogs made in one process, the one-off application start, and as a
// baseline from the same run the time the same binary takes to start and print its version.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/VireskanDlg.h"
#include "model/DeviceInfo.h"
#include "simulator/SimulatedFrame.h"

namespace {
class BenchDlg : public CVireskanDlg {
  public:
    BenchDlg()
        : CVireskanDlg(std::make_unique<CSimulatedTransport>(std::vector<SimFrameConfig>{SimFrameConfig{}})) {
    }
    void Sleep(int) override {}  // the close sequence's waits are not start-up
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer appTimer;
    appTimer.start();
    QApplication app(argc, argv);
    const double appMs = appTimer.nsecsElapsed() / 1e6;

    std::vector<double> firstPicture;
    for (int i = 0; i < 15; ++i) {
        ResetDeviceInfo();
        QElapsedTimer t;
        t.start();
        BenchDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        const bool shown = !dlg.Picture().isNull();
        firstPicture.push_back(t.nsecsElapsed() / 1e6);
        if (!shown) {
            std::fprintf(stderr, "no picture was presented\n");
            return 1;
        }
        dlg.DestroyWindow();
    }

    std::vector<double> version;
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../vireskan");
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(binary, {QStringLiteral("--version")});
        if (!p.waitForFinished(10000)) {
            std::fprintf(stderr, "could not run %s\n", qPrintable(binary));
            return 1;
        }
        version.push_back(t.nsecsElapsed() / 1e6);
    }

    const double dialogMs = Median(firstPicture);
    const double versionMs = Median(version);
    std::printf("application object (once):                 %8.2f ms\n", appMs);
    std::printf("dialog to first presented picture (median): %8.2f ms\n", dialogMs);
    std::printf("start-up estimate (application + dialog):   %8.2f ms\n", appMs + dialogMs);
    std::printf("baseline: 'vireskan --version' process:      %8.2f ms\n", versionMs);
    std::printf("ratio start-up / baseline:                   %8.2f\n", (appMs + dialogMs) / versionMs);
    return 0;
}
