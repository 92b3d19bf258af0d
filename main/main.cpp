#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "app/VireskanApp.h"
#include "cli/Cli.h"
#include "source/ExitStatus.h"

// The program's one entry: the command line first; a plain start, which it leaves, opens the window.
int main(int argc, char** argv) {
#ifdef _WIN32
    // The outputs byte for byte as on other systems ("\n", not "\r\n"): JSON, logs and messages alike.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool handled = false;
    const int status = RunCommandLine(argc, argv, handled);
    if (handled) return status;

#ifndef _WIN32  // Windows always has its desktop
    const bool hasDisplay =
        std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!hasDisplay) {
        std::fprintf(
            stderr,
            "vireskan: no display; the window needs a graphical session (DISPLAY or WAYLAND_DISPLAY), "
            "'vireskan probe --simulate' reads a frame without one\n");
        return kExitNoDisplay;
    }
#endif
    return CVireskanApp().InitInstance(argc, argv);
}
