/*
 * The command line gets first refusal and its status ends the program; only an unhandled start
 * checks for a display and goes on to the window.
 */
#include <cstdio>
#include <cstdlib>

#include "app/VireskanApp.h"
#include "cli/Cli.h"

int main(int argc, char** argv) {
    bool handled = false;
    const int status = RunCommandLine(argc, argv, handled);
    if (handled) return status;

    // Being set is enough, even to an empty value; QT_QPA_PLATFORM counts so that offscreen runs
    // pass.
    const bool hasDisplay =
        std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!hasDisplay) {
        std::fprintf(
            stderr,
            "vireskan: no display. The window needs a graphical session (DISPLAY or WAYLAND_DISPLAY);\n"
            "'vireskan probe --simulate' reads a frame without one.\n");
        return 3;
    }
    return CVireskanApp().InitInstance(argc, argv);
}
