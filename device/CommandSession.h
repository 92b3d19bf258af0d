#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "device/HidDevice.h"
#include "device/ReportPaths.h"
#include "model/DeviceInfo.h"
#include "protocol/Commands.h"

// Results of the device command.
enum DeviceModeResult : int { kModeFailed = 0, kModeDone = 1, kModeUnsupported = 2 };

// The frame's command protocol over its vendor collection: each device command finds and opens the frame,
// reads its identity (while no LED counts are known) and configuration into the facts it is given,
// chooses the path of the signal reports (streaming, or raw input) and sets the mode. The close
// sequence's requests are device commands too. User-interface thread only; it reads no input report.
class CCommandSession {
  public:
    // facts: the frame's facts, read and written here (the owner publishes them); paths: where the
    // choice of the reports' path goes.
    CCommandSession(CHidDevice& device, IReportPaths& paths, DeviceFacts& facts);

    // Finds the frame, reads identity and configuration into the facts and sets the mode: one of
    // kModeFailed, kModeDone (also: streaming started) and kModeUnsupported.
    int SetDeviceMode(int mode);
    // The mode last set; 0 for none, or after a command that failed once the frame was found.
    int Mode() const { return m_nMode; }
    // Called with every feature report exchanged, in order: sent requests and received answers.
    void SetFeatureTrace(std::function<void(bool isSet, const uint8_t* data, size_t length, bool ok)> trace) {
        m_trace = std::move(trace);
    }
    // Replaces the waits of the protocol (1 ms after each request, 10 ms between the mode-4 requests).
    void SetSleepForTests(std::function<void(int ms)> sleep) { m_sleep = std::move(sleep); }

  private:
    // What the identity query found: nothing usable, a frame of either form, or an unsupported frame.
    enum class IdentityOutcome { NotAsked, FirstForm, SecondForm, Unsupported };

    // The steps of SetDeviceMode, in its order.
    bool FindAndOpen();
    IdentityOutcome ReadIdentity();
    void ReadConfiguration(bool secondForm);
    bool StartStreaming(int mode);
    void ReadLedCounts();
    bool RequestMode(int mode);

    // Sends the request; true when it was sent and an answer of length bytes was read into answer.
    bool Query(protocol::Request request, uint8_t* answer, size_t length);
    bool Send(protocol::Request request);
    void Sleep(int ms);

    CHidDevice& m_device;
    IReportPaths& m_paths;
    DeviceFacts& m_facts;
    int m_nMode = 0;
    std::function<void(bool, const uint8_t*, size_t, bool)> m_trace;
    std::function<void(int)> m_sleep;
};
