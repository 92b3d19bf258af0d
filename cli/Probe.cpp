// vireskan probe: the frame's identity and every feature report exchanged, as one JSON object.

#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "cli/Subcommands.h"
#include "model/DeviceInfo.h"

namespace {

struct ProbeJob : CommandJob {};

// Written by hand so that keys keep the documented order.
std::string ProbeJson(const CFrameSession& s) {
    std::string out = "{\n";
    out += "  \"result\": " + std::to_string(s.Result()) + ",\n";
    out += "  \"mode\": " + std::to_string(s.ModeSet()) + ",\n";
    out += "  \"path\": " + (s.Path() ? "\"" + *s.Path() + "\"" : std::string("null")) + ",\n";
    out += "  \"deviceInfo\": {";
    bool first = true;
    for (const FactField& field : kFactFields) {
        out += first ? "\n" : ",\n";
        out += "    \"" + std::string(field.name) + "\": " + std::to_string(s.Facts().*field.member);
        first = false;
    }
    out += "\n  },\n";
    out += "  \"trace\": [";
    first = true;
    for (const FeatureExchange& t : s.Exchanges()) {
        out += first ? "\n" : ",\n";
        out += std::string("    {\"op\": \"") + (t.isSet ? "set" : "get") + "\", \"bytes\": \"" + t.bytes +
               "\", \"ok\": " + (t.ok ? "true" : "false") + "}";
        first = false;
    }
    out += s.Exchanges().empty() ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

Outcome JudgeMode(ProbeJob& job, const QString& value) {
    if (WholeNumber(value, 1, 255, job.onlyMode)) return kGoOn;
    return Refuse(job.command,
                  QStringLiteral("--mode '%1' is not a mode (a whole number from 1 to 255)").arg(value),
                  kExitBadMode);
}

// The JSON is printed whether or not the frame came up: it shows how far the bring-up went.
int Report(ProbeJob& job, CFrameSession* session) {
    const std::string json = ProbeJson(*session);
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
    return session->Up() ? int(kExitOk) : session->RefuseNotUp(job.command);
}

// The window's own device path and sequences, without the window; the frame is left in its ordinary
// mode, as closing the window leaves it.
const Command<ProbeJob> kProbe = {
    .name = "probe",
    .takenFirst = {&TakeSimulate<ProbeJob>},
    .options = {{{"mode", "N"}, JudgeMode}},
    .needsFrame = [](const ProbeJob&) { return true; },
    .reportsFrameNotUp = true,
    .report = Report,
};

}  // namespace

int RunProbe(QStringList args, char* program) { return RunCommand(kProbe, std::move(args), program); }
