#include "app/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLockFile>
#include <QStandardPaths>

#include "picture/UiTexts.h"

VRect WindowPlacement(int cx, int cy) {
    const int left = cx / 6;
    const int top = cy / 6;
    return VRect{left, top, left + (cx - cx / 4), top + (cy - cy / 3)};
}

std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale) {
    if (!UsesChineseTexts(locale)) return nullptr;
    auto translator = std::make_unique<QTranslator>();
    // qtbase holds the texts of Qt's widgets too (QMessageBox, QFileDialog, QPlatformTheme's buttons).
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

#ifndef _WIN32  // Windows' named mutex is in SingleInstanceWindows.cpp
struct CSingleInstance::Impl {
    QLockFile lock;
    explicit Impl(const QString& path) : lock(path) {}
};

CSingleInstance::CSingleInstance(const QString& name) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) dir = QDir::tempPath();
    m_impl = new Impl(dir + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // A lock whose process is gone is stale at once; a live holder is never taken over.
    m_impl->lock.setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() { delete m_impl; }

bool CSingleInstance::Acquire() { return m_impl->lock.tryLock(0); }
#endif
