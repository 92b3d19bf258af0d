#pragma once

#include <functional>

class CDeviceLink;

// The sequences every user of a frame runs around the device command, in one place so the window and the
// command line bring a frame up and let it go the same way:
// - start-up: mode 6, then mode 1 if 6 failed;
// - a command retried once when it failed;
// - close: stop the reader, mode 4 (retried once), close the frame, join the reader and end raw input.
class CFrameSequences {
  public:
    // setMode is the device command to use; empty: the link's own. The window passes its own command so
    // that everything overriding it sees every call.
    explicit CFrameSequences(CDeviceLink& link, std::function<int(int)> setMode = {});

    // Brings the frame into its signal mode; the result of the last command (0, 1 or 2).
    int Start();
    // The command, once more if it returned 0; the last result.
    int SetModeRetryOnce(int mode);
    // Puts the frame back into its ordinary mode and lets go of it; the reader has ended on return.
    void Close();

  private:
    int SetMode(int mode);

    CDeviceLink& m_link;
    std::function<int(int)> m_setMode;
};
