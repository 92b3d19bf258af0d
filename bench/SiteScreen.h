#pragma once

// The screen every benchmark and the soak give the window: 1920 x 1080 at 96 dpi, as on site, so that the
// window has its real size (1440 x 720) and composes as much as it does there. Qt's offscreen platform
// defaults to a smaller screen, on which the window is placed at 600 x 534.
//
// Made before the application object. On the offscreen platform (QT_QPA_PLATFORM unset or "offscreen") it
// hands the platform a screen configuration; another platform (a real or virtual display) keeps its own.
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>

class CSiteScreen {
  public:
    static constexpr int kWidth = 1920, kHeight = 1080;

    CSiteScreen() {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty() && platform != "offscreen") return;
        const QString path = m_dir.filePath(QStringLiteral("screens.json"));
        QFile f(path);
        if (!m_dir.isValid() || !f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "could not write the offscreen screen's configuration\n");
            return;
        }
        f.write(R"({"screens": [{"name": "site", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
    }

    // After the application object: whether the primary screen is the site's. Prints it either way, so
    // that every figure shows what it was measured on.
    static bool Check(const char* program) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize();
        std::printf("%s: %s platform, screen %dx%d at %.0f dpi\n", program,
                    qPrintable(QGuiApplication::platformName()), size.width(), size.height(),
                    screen ? screen->logicalDotsPerInch() : 0.0);
        const bool site = size == QSize(kWidth, kHeight);
        if (!site)
            std::printf("%s: the screen is not %d x %d: the window is not at its real size\n", program,
                        kWidth, kHeight);
        return site;
    }

  private:
    QTemporaryDir m_dir;  // the configuration is read when the application object is made
};
