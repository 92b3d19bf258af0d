#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/DeviceHost.h"
#include "device/GapHistogram.h"
#include "device/HidDevice.h"
#include "device/HidTransport.h"
#include "device/ReportQueue.h"
#include "model/ReportStream.h"
#include "protocol/Commands.h"

// The device link that the main window owns: the frame's vendor collection, the command protocol, the
// report stream of both paths and the reader thread.
//
// Threads: SetDeviceMode, ApplyReport, the close steps and the model run on the user-interface thread.
// The reader thread (and the raw-input source) only reads and queues each report, never waiting on the
// user-interface thread; one posted call there takes every queued report and the link applies them in
// order, so the model needs no lock. A full queue drops the report and counts it (DroppedReports). It gives a
// hand-over up when its run flag drops, so the close sequence can join it from the user-interface thread
// without a deadlock. Results of the device command.
enum DeviceModeResult : int { kModeFailed = 0, kModeDone = 1, kModeUnsupported = 2 };

class CDeviceLink {
  public:
    CDeviceLink(IHidTransport& transport, IDeviceHost& host);
    ~CDeviceLink();
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    // Finds the frame, reads identity and configuration into DeviceInfo and sets the mode: one of
    // kModeFailed, kModeDone (also: streaming started) and kModeUnsupported.
    int SetDeviceMode(int mode);
    // Applies one report on its path (user-interface thread); asks the host to redraw at the end of a
    // complete scan. Both paths' queued reports arrive here.
    void ApplyReport(ReportPath path, const uint8_t* data, size_t length);
    // Called with every report before it is applied, on the user-interface thread. During the call,
    // ArrivalOfTappedReport() tells when the reader thread (or the raw-input source) received it.
    void SetReportTap(std::function<void(ReportPath path, const uint8_t* data, size_t length)> tap) {
        m_tap = std::move(tap);
    }
    // Called on the user-interface thread after an end-of-scan report closed a scan, complete or not (a
    // complete one after the host's redraw); SignalFrame() still holds that scan during the call.
    void SetScanEndHook(std::function<void()> hook) { m_scanEnd = std::move(hook); }
    // Close step 1: tell the reader thread to stop.
    void StopReader();
    // Close step 3: close the frame if it is open.
    void CloseDevice();
    // Stops and joins the reader thread and ends raw input. Idempotent; safe if nothing was started.
    void Shutdown();

    CReportQueue::Clock::time_point ArrivalOfTappedReport() const { return m_arrival; }
    int Mode() const { return m_nMode; }
    const CSignalFrame* SignalFrame() const { return m_stream.m_pSignalFrame.get(); }
    // The newest complete scan, even while a newer one is half applied; null before the first.
    const CSignalFrame* LastCompleteScan() const { return m_stream.LastCompleteFrame(); }
    bool ReaderStarted() const { return m_bReaderStarted; }
    // The reader thread's run flag is set or the thread has not been joined yet.
    bool ReaderRunning() const;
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
    uint64_t DroppedReports() const;
    // The most reports that waited in that queue at one time.
    size_t QueueHighWater() const;
    // The times between two reports the reader read (a read that timed out ends no gap).
    CGapHistogram& ReaderGaps();
    // From the reader thread's start to its first report, in µs; -1 before it.
    int64_t FirstReportAfterUs() const;
    // Whether the reader thread asks for a higher priority (on by default; before it starts).
    void SetRaiseReaderPriority(bool raise) { m_bRaiseReader = raise; }
    // The reader thread's priority: "ordinary", "raised" (nice) or "real-time".
    const char* ReaderPriority() const { return m_readerPriority; }
    static constexpr int kReaderNice = -10;
    // Called with every feature report exchanged, in order: sent requests and received answers.
    void SetFeatureTrace(std::function<void(bool isSet, const uint8_t* data, size_t length, bool ok)> trace);
    // Replaces the waits of the protocol (1 ms after each request, 10 ms between the mode-4 requests).
    void SetSleepForTests(std::function<void(int ms)> sleep);
    CHidDevice& Device() { return m_device; }
    CReportStream& Stream() { return m_stream; }

  private:
    struct ReaderShared;
    // What the identity query found: nothing usable, a frame of either form, or an unsupported frame.
    enum class IdentityOutcome { NotAsked, FirstForm, SecondForm, Unsupported };

    // The steps of SetDeviceMode, in its order.
    bool FindAndOpen();
    IdentityOutcome ReadIdentity();
    void ReadConfiguration(bool secondForm);
    bool StartStreaming(int mode);
    void ReadLedCounts();
    bool RequestMode(int mode);

    static void StoreIdentity(const protocol::Identity& identity);
    // Sends the request; true when it was sent and an answer of length bytes was read into answer.
    bool Query(protocol::Request request, uint8_t* answer, size_t length);
    bool Send(protocol::Request request);
    void Sleep(int ms);
    void StartReader();
    // Makes the reader thread, waiting until StartReader or Shutdown.
    void PrepareReader();
    void RegisterRawInput();
    void ReaderLoop(std::shared_ptr<ReaderShared> shared);
    void RaiseReaderPriority();
    // Any thread: queues a report and, for the first of a batch, posts the call that applies them.
    void Enqueue(const std::shared_ptr<ReaderShared>& shared, ReportPath path, const uint8_t* data,
                 size_t length);
    // User-interface thread: applies every queued report in order.
    void ApplyQueued();
    void ApplyReportAt(ReportPath path, const uint8_t* data, size_t length,
                       CReportQueue::Clock::time_point arrival);

    IHidTransport& m_transport;
    IDeviceHost& m_host;
    CHidDevice m_device;
    CReportStream m_stream;
    int m_nMode = 0;
    uint64_t m_nCompleteScans = 0;
    bool m_bAtCompleteScan = false;
    bool m_bReaderStarted = false;
    bool m_bRaiseReader = true;
    std::atomic<const char*> m_readerPriority{"ordinary"};
    bool m_bRawInputRegistered = false;  // raw input was registered at least once
    bool m_bRawInputActive = false;      // registered and not yet ended by Shutdown
    std::shared_ptr<ReaderShared> m_shared;
    std::thread m_reader;
    std::function<void(bool, const uint8_t*, size_t, bool)> m_trace;
    std::function<void(int)> m_sleep;
    std::function<void(ReportPath, const uint8_t*, size_t)> m_tap;
    std::function<void()> m_scanEnd;
    CReportQueue::Batch m_batch;                // the memory of the last batch, reused
    CReportQueue::Clock::time_point m_arrival;  // of the report being applied
};
