#include "device/CommandSession.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

using namespace protocol;

namespace {

// What each answer tells, stored into the facts.
void StoreIdentity(DeviceFacts& facts, const Identity& identity) {
    facts.nModelCode = identity.modelCode;
    facts.nHardwareVersion = identity.hardwareVersion;
    facts.nFirmwareVersion = identity.firmwareVersion;
    facts.nSerialNumber = identity.serialNumber;
}

void StoreConfiguration(DeviceFacts& facts, const Configuration& c, bool secondForm) {
    facts.nChannel1 = c.channel1;
    facts.nChannel2 = c.channel2;
    facts.nBottomLeds = c.bottomLeds;
    facts.nRightLeds = c.rightLeds;
    facts.nMaxSignal = MaxSignalLevel(c.channel1, c.channel2, c.maxSignal);
    // A frame of the second form has told its model in the identity already.
    if (!secondForm) facts.nModelCode = c.modelCode;
}

void StoreLedCounts(DeviceFacts& facts, const LedCounts& counts) {
    facts.nBottomLeds = counts.bottom;
    facts.nRightLeds = counts.right;
}

}  // namespace

CCommandSession::CCommandSession(CHidDevice& device, IReportPaths& paths, DeviceFacts& facts)
    : m_device(device), m_paths(paths), m_facts(facts) {}

void CCommandSession::Sleep(int ms) {
    if (m_sleep)
        m_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool CCommandSession::Send(Request request) {
    // The request is sent from a buffer of its own: the device call takes a writable buffer.
    RequestBytes buffer = EncodeRequest(request);
    const bool ok = m_device.SetFeature(buffer.bytes.data(), buffer.length) != 0;
    if (m_trace) m_trace(true, buffer.data(), buffer.length, ok);
    return ok;
}

bool CCommandSession::Query(Request request, uint8_t* answer, size_t length) {
    if (!Send(request)) return false;
    Sleep(1);
    std::memset(answer, 0, length);
    const bool ok = m_device.GetFeature(answer, length) != 0;
    if (m_trace) m_trace(false, answer, length, ok);
    return ok;
}

bool CCommandSession::FindAndOpen() {
    // Once more if the first search fails.
    int found = m_device.Open();
    if (!found) found = m_device.Open();
    m_device.m_bOpen = found;
    return found != 0;
}

CCommandSession::IdentityOutcome CCommandSession::ReadIdentity() {
    // Only while no LED counts are known: a frame already read is not asked again.
    if (m_facts.nBottomLeds != 0 || m_facts.nRightLeds != 0) return IdentityOutcome::NotAsked;
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::Identity1, answer.data(), answer.size())) return IdentityOutcome::NotAsked;
    if (IsIdentity(answer.data(), answer.size())) {
        const Identity identity = DecodeIdentity(answer.data());
        if (IsUnsupportedHardware(identity.hardwareVersion)) return IdentityOutcome::Unsupported;
        StoreIdentity(m_facts, identity);
        return IdentityOutcome::FirstForm;
    }
    if (Query(Request::Identity2, answer.data(), answer.size()) && IsIdentity(answer.data(), answer.size())) {
        StoreIdentity(m_facts, DecodeIdentity(answer.data()));
        return IdentityOutcome::SecondForm;
    }
    return IdentityOutcome::NotAsked;
}

void CCommandSession::ReadConfiguration(bool secondForm) {
    std::array<uint8_t, kConfigurationReportLength> answer{};
    if (!Query(Request::Configuration, answer.data(), answer.size()) ||
        !IsConfiguration(answer.data(), answer.size()))
        return;
    StoreConfiguration(m_facts, DecodeConfiguration(answer.data()), secondForm);
}

bool CCommandSession::StartStreaming(int mode) {
    // The frame streams as soon as it takes the request, and the kernel keeps only 64 of its reports
    // (8 ms at full speed): the reader thread is made and raised before the request goes out, so that
    // it reads the moment the answer is in.
    m_paths.PrepareReader();
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::Streaming, answer.data(), answer.size()) ||
        !IsStreamingAccepted(answer.data(), answer.size()))
        return false;
    m_nMode = mode;
    m_paths.StartReader();
    return true;
}

void CCommandSession::ReadLedCounts() {
    std::array<uint8_t, kShortReportLength> answer{};
    if (!Query(Request::LedCounts, answer.data(), answer.size()) ||
        !IsLedCounts(answer.data(), answer.size()))
        return;
    StoreLedCounts(m_facts, DecodeLedCounts(answer.data()));
}

bool CCommandSession::RequestMode(int mode) {
    if (mode == 1 || mode == 6) {
        std::array<uint8_t, kShortReportLength> answer{};
        return Query(*ModeRequest(mode), answer.data(), answer.size()) &&
               IsModeConfirmed(answer.data(), answer.size(), mode);
    }
    if (mode == 4) {
        // The frame does not confirm mode 4; it is sent three times, the repeats unchecked.
        if (!Send(Request::Mode4)) return false;
        Sleep(10);
        Send(Request::Mode4);
        Sleep(10);
        Send(Request::Mode4);
        return true;
    }
    return false;
}

int CCommandSession::SetDeviceMode(int mode) {
    if (!FindAndOpen()) return kModeFailed;
    const IdentityOutcome identity = ReadIdentity();
    if (identity == IdentityOutcome::Unsupported) return kModeUnsupported;
    const bool secondForm = identity == IdentityOutcome::SecondForm;
    ReadConfiguration(secondForm);
    // Frames that answered the second form stream their reports to the reader thread.
    if (secondForm && StartStreaming(mode)) return kModeDone;
    // Others send them as the touch-screen collection's reports; registering again is harmless.
    m_paths.RegisterRawInput();
    ReadLedCounts();
    if (RequestMode(mode)) {
        m_nMode = mode;
        return kModeDone;
    }
    m_nMode = 0;
    return kModeFailed;
}
