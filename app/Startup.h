#pragma once

#include <QString>
#include <QTranslator>
#include <memory>

#include "model/Rect.h"

// Where the window goes on a screen of cx × cy pixels: a sixth in from the left and the top, three
// quarters of the width and two thirds of the height (the gap on the right is about a twelfth).
VRect WindowPlacement(int cx, int cy);

// Qt's own texts (message box buttons, the file dialog and its questions) in the interface language: in
// Chinese where the tool's texts are Chinese, else Qt's English like the tool's. Installs Qt's translation
// into the application and returns it, to be kept while the application runs; null when none is needed
// or Qt's translation is not installed.
std::unique_ptr<QTranslator> InstallQtTranslations(const QLocale& locale);

// Single-instance guard named "Vireskan": held for the life of the process. A lock left behind by a copy
// that crashed or was killed does not block the next start.
class CSingleInstance {
  public:
    explicit CSingleInstance(const QString& name);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;
    // false when another running copy holds the lock.
    bool Acquire();

  private:
    struct Impl;
    Impl* m_impl;
};
