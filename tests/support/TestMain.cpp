#include <gtest/gtest.h>

// VIRESKAN_TEST_APP names the application object a test program needs: 0 none (the layers below Qt's
// GUI), 1 QGuiApplication (fonts and painting), 2 QApplication (widgets). A program links only the Qt it
// starts, so the lower layers' tests build and start without Qt's GUI or widgets.
#if VIRESKAN_TEST_APP == 2
#include <QApplication>
using TestApplication = QApplication;
#elif VIRESKAN_TEST_APP == 1
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
#if VIRESKAN_TEST_APP
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", VIRESKAN_TEST_PLATFORM);
    TestApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
