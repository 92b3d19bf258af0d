#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "model/DeviceInfo.h"

class IHidTransport;

// One feature report exchanged with the frame, as probe prints it.
struct FeatureExchange {
    bool isSet = false;
    std::string bytes;  // hex, "10 00 e0 …"
    bool ok = false;
};

// How a command holds the frame while it runs.
struct FrameRules {
    // SIGINT and SIGTERM end the run in order (through the close sequence) instead of killing the process.
    bool stopSignals = false;
    // VIRESKAN_SIMULATOR_TRACE is written when the frame is let go.
    bool simulatorTrace = false;
};

// The frame of a command that reads one, brought up as the window brings it up: the headless application,
// the device link with its host and sequences, the device command, the close sequence. Made after the
// transport; every feature report exchanged is kept (it tells whether a frame answered at all).
class CFrameSession {
  public:
    CFrameSession(char* program, IHidTransport& transport, const FrameRules& rules);
    ~CFrameSession();
    CFrameSession(const CFrameSession&) = delete;
    CFrameSession& operator=(const CFrameSession&) = delete;

    // The window's start (mode 6, then 1), or onlyMode alone when it is not 0. What the frame answered is
    // kept as it stood right after the command, before anything else changes it.
    void Start(int onlyMode);
    bool Up() const { return m_result == kModeDone; }
    int Result() const { return m_result; }
    int ModeSet() const { return m_mode; }
    const std::optional<std::string>& Path() const { return m_path; }
    const DeviceFacts& Facts() const { return m_facts; }
    const std::vector<FeatureExchange>& Exchanges() const { return m_exchanges; }

    // The collection: runs the event loop until QCoreApplication::quit(), with onPoll every 50 ms to
    // look at the stop conditions.
    void Collect(const std::function<void()>& onPoll);
    // A stop signal came (only with FrameRules::stopSignals).
    bool StopRequested() const { return m_stop && m_stop->Raised(); }

    // The close sequence (mode 4, the reader ended, the frame let go) and the simulator's trace. Once.
    void Close();

    // The refusal of a frame that was not brought up: unsupported (2), a node that may not be opened
    // (13), no frame or no mode taken (1). Prints the one line and returns the status.
    int RefuseNotUp(const char* command) const;

    CDeviceLink& Link() { return m_link; }
    IHidTransport& Transport() { return m_transport; }

  private:
    std::unique_ptr<QCoreApplication> m_app;  // first made, last gone
    std::optional<CStopSignals> m_stop;       // installed before the frame is touched
    IHidTransport& m_transport;
    FrameRules m_rules;
    CCommandLineHost m_host;
    CDeviceLink m_link;
    CFrameSequences m_sequences;
    std::vector<FeatureExchange> m_exchanges;
    int m_onlyMode = 0;
    int m_result = kModeFailed;
    int m_mode = 0;
    std::optional<std::string> m_path;
    std::string m_deniedPath;
    DeviceFacts m_facts;
    bool m_closed = false;
};
