#pragma once

// The ways a frame's signal reports may come: the command session picks one, the report pump runs it.
class IReportPaths {
  public:
    virtual ~IReportPaths() = default;
    // Before the streaming start goes out: the reader is made and raised but reads nothing yet.
    virtual void PrepareReader() = 0;
    // The frame accepted the streaming start: the reader reads from now on (once per pump).
    virtual void StartReader() = 0;
    // The touch-screen collection's reports are received from now on; registering again is harmless.
    virtual void RegisterRawInput() = 0;
};
