#pragma once

// The tool's entry and exit: single instance, the dialog's modal run, nothing else.
class CVireskanApp {
  public:
    // The whole life of the window; returns the process's exit status. The command line has been checked
    // already (RunCommandLine), so only the window's own --simulate [FILE] is left in it.
    int InitInstance(int argc, char** argv);
};
