#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "device/CommandSession.h"
#include "device/DeviceHost.h"
#include "device/GapHistogram.h"
#include "device/HidDevice.h"
#include "device/HidTransport.h"
#include "device/ReportPump.h"
#include "device/ReportQueue.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"

// The frame as its users (the window, the command line, the benches) hold it: the vendor collection, the
// command session that talks to it, the report pump that brings its reports to the user-interface thread,
// and the two things they fill: the frame's facts (published to DeviceInfo after every change) and the
// signal model the reports build.
//
// Threads: SetDeviceMode, ApplyReport, the close steps and the model run on the user-interface thread;
// the pump's threads only read and queue (see CReportPump), so the model needs no lock.
class CDeviceLink {
  public:
    CDeviceLink(IHidTransport& transport, IDeviceHost& host);
    ~CDeviceLink();
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    // Finds the frame, reads identity and configuration into the facts, publishes them and sets the
    // mode: one of kModeFailed, kModeDone (also: streaming started) and kModeUnsupported.
    int SetDeviceMode(int mode);
    // Applies one report on its path (user-interface thread); asks the host to redraw at the end of a
    // complete scan. Both paths' queued reports arrive here.
    void ApplyReport(ReportPath path, const uint8_t* data, size_t length);
    // The window's outer size, stored with the facts and published with them.
    void StoreWindowSize(int width, int height);
    // The facts as this link holds them: the ones DeviceInfo had when it was made, and what the frame
    // told since.
    const DeviceFacts& Facts() const { return m_facts; }
    // Called with every report before it is applied, on the user-interface thread. During the call,
    // ArrivalOfTappedReport() tells when the reader thread (or the raw-input source) received it.
    void SetReportTap(std::function<void(ReportPath path, const uint8_t* data, size_t length)> tap) {
        m_tap = std::move(tap);
    }
    // Called on the user-interface thread after an end-of-scan report closed a scan, complete or not (a
    // complete one after the host's redraw); SignalFrame() still holds that scan during the call.
    void SetScanEndHook(std::function<void()> hook) { m_scanEnd = std::move(hook); }
    // Applies every report queued so far without waiting for its hand-over (user-interface thread).
    void ApplyQueuedReports() { m_pump.HandOverNow(); }
    // Close step 1: tell the reader thread to stop.
    void StopReader() { m_pump.StopReader(); }
    // Close step 3: close the frame if it is open.
    void CloseDevice();
    // Stops and joins the pump's threads and ends raw input. Idempotent; safe if nothing was started.
    void Shutdown() { m_pump.Shutdown(); }

    CReportQueue::Clock::time_point ArrivalOfTappedReport() const { return m_arrival; }
    int Mode() const { return m_session.Mode(); }
    const CSignalFrame* SignalFrame() const { return m_stream.m_pSignalFrame.get(); }
    // The newest complete scan, even while a newer one is half applied; null before the first.
    const CSignalFrame* LastCompleteScan() const { return m_stream.LastCompleteFrame(); }
    bool ReaderStarted() const { return m_pump.ReaderStarted(); }
    // The reader thread's run flag is set or the thread has not been joined yet.
    bool ReaderRunning() const { return m_pump.ReaderRunning(); }
    // "streaming" once a streaming answer started the reader thread, "raw-input" once raw input was
    // registered, else null.
    const char* PathName() const;
    // The reader met a disconnection and no search has found the frame since.
    bool Unplugged() const { return m_device.Disconnected(); }
    // On the raw-input path nothing reads the frame's handle, so its going is seen by enumeration alone:
    // true when the frame is held there and its collection is no longer listed. Enumerates; not for
    // every redraw.
    bool RawInputFrameGone();
    // The frame's node that the last search was not allowed to open; empty when none was refused.
    const std::string& AccessDeniedPath() const { return m_device.AccessDeniedPath(); }
    uint64_t CompleteScans() const { return m_nCompleteScans; }
    // The model holds the scan that the last complete scan left: no report of a newer scan applied yet.
    bool AtCompleteScan() const { return m_bAtCompleteScan; }
    // Reports that arrived while the queue to the user-interface thread was full.
    uint64_t DroppedReports() const { return m_pump.DroppedReports(); }
    // The most reports that waited in that queue at one time.
    size_t QueueHighWater() const { return m_pump.QueueHighWater(); }
    // Batches handed to the user-interface thread: each one posted call, one wake-up of that thread.
    uint64_t HandOvers() const { return m_pump.HandOvers(); }
    // Batches reach the user-interface thread at most once an interval: its display's refresh.
    void SetHandoverInterval(std::chrono::microseconds interval) { m_pump.SetHandoverInterval(interval); }
    std::chrono::microseconds HandoverInterval() const { return m_pump.HandoverInterval(); }
    // The times between two reports the reader read (a read that timed out ends no gap).
    CGapHistogram& ReaderGaps() { return m_pump.ReaderGaps(); }
    // From the reader thread's start to its first report, in µs; -1 before it.
    int64_t FirstReportAfterUs() const { return m_pump.FirstReportAfterUs(); }
    // Whether the reader thread asks for a higher priority (on by default; before it starts).
    void SetRaiseReaderPriority(bool raise) { m_pump.SetRaiseReaderPriority(raise); }
    // The reader thread's priority: "ordinary", "raised" (nice) or "real-time".
    const char* ReaderPriority() const { return m_pump.ReaderPriority(); }
    static constexpr int kReaderNice = CReportPump::kReaderNice;
    // Called with every feature report exchanged, in order: sent requests and received answers.
    void SetFeatureTrace(std::function<void(bool isSet, const uint8_t* data, size_t length, bool ok)> trace) {
        m_session.SetFeatureTrace(std::move(trace));
    }
    // Replaces the waits of the protocol (1 ms after each request, 10 ms between the mode-4 requests).
    void SetSleepForTests(std::function<void(int ms)> sleep) { m_session.SetSleepForTests(std::move(sleep)); }
    CHidDevice& Device() { return m_device; }
    CReportStream& Stream() { return m_stream; }

  private:
    void ApplyReportAt(ReportPath path, const uint8_t* data, size_t length,
                       CReportQueue::Clock::time_point arrival);

    IHidTransport& m_transport;
    IDeviceHost& m_host;
    CHidDevice m_device;
    DeviceFacts m_facts;
    CReportStream m_stream;
    // Declared after what they use; the pump goes first, so no thread of it outlives the rest.
    CCommandSession m_session;
    CReportPump m_pump;
    uint64_t m_nCompleteScans = 0;
    bool m_bAtCompleteScan = false;
    std::function<void(ReportPath, const uint8_t*, size_t)> m_tap;
    std::function<void()> m_scanEnd;
    CReportQueue::Clock::time_point m_arrival;  // of the report being applied
};
