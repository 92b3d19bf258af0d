#pragma once

#include <QString>
#include <QStringList>

// The tool's entry and exit: single instance, the dialog's modal run, nothing else.
class CVireskanApp {
public:
    struct Options {
        bool simulate = false;
        QString simulatorFile;  // empty: the built-in simulated frame
    };

    // Reads the window's own options (--simulate [FILE]); false with a message for anything else.
    static bool ParseOptions(const QStringList& args, Options& options, QString& error);

    // The whole life of the window; returns the process's exit status.
    int InitInstance(int argc, char** argv);
};
