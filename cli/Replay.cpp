// vireskan replay: a report log applied to the signal model as the window would, written as JSON (and the
// window picture with --snapshot).

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/Subcommands.h"
#include "draw/PictureExport.h"
#include "formats/ByteNames.h"
#include "formats/OutputFile.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"
#include "source/LogReplay.h"

namespace {

constexpr int kDefaultWindowWidth = 1440;
constexpr int kDefaultWindowHeight = 720;
// "-" is standard output: the model JSON there, or the picture as PNG when the JSON goes to a file.
const QString kStdout = QStringLiteral("-");

struct ReplayJob : CommandJob {
    QString log;
    int width = kDefaultWindowWidth, height = kDefaultWindowHeight;
    std::optional<int> maxSignal;  // --max-signal; else the recorded frame's, else the default
    std::optional<QString> modelJson, snapshot;
    CReportStream stream;
    int redraws = 0;
};

// ---- JSON text: written by hand so that keys keep the documented order. -------------------------------

std::string Rect(const VRect& r) {
    // Appended piece by piece: GCC's -Wrestrict misreads "[" + std::string when optimising (a false
    // positive).
    std::string out = "[";
    out += std::to_string(r.left);
    out += ", ";
    out += std::to_string(r.top);
    out += ", ";
    out += std::to_string(r.right);
    out += ", ";
    out += std::to_string(r.bottom);
    out += "]";
    return out;
}

std::string BoardJson(const CPCB& board) {
    std::string out = "    {\"side\": " + std::to_string(board.m_nSide) +
                      ", \"index\": " + std::to_string(board.m_nIndex) +
                      ", \"barCount\": " + std::to_string(board.m_nBarCount) +
                      ", \"rect\": " + Rect(board.m_rect) + ", \"bars\": [";
    bool firstBar = true;
    for (const CAD& bar : board.m_arrBars) {
        out += firstBar ? "\n" : ",\n";
        firstBar = false;
        out += "      {\"level\": " + std::to_string(bar.m_nLevel) + ", \"slot\": " + Rect(bar.m_rcSlot) +
               ", \"bar\": " + Rect(bar.m_rcBar) + "}";
    }
    out += board.m_arrBars.empty() ? "]}" : "\n    ]}";
    return out;
}

std::string ModelJson(const CSignalFrame* frame, int redraws) {
    if (!frame) return "{\"frame\": null, \"redraws\": " + std::to_string(redraws) + "}\n";
    std::string out = "{\n";
    out += "  \"area\": " + Rect(frame->m_rcArea) + ",\n";
    out += "  \"xBoards\": " + std::to_string(frame->m_nXBoards) + ",\n";
    out += "  \"yBoards\": " + std::to_string(frame->m_nYBoards) + ",\n";
    out += std::string("  \"complete\": ") + (frame->IsComplete() ? "true" : "false") + ",\n";
    out += "  \"redraws\": " + std::to_string(redraws) + ",\n";
    out += "  \"boards\": [";
    bool firstBoard = true;
    for (const auto* side : {&frame->m_arrXBoards, &frame->m_arrYBoards}) {
        for (const std::unique_ptr<CPCB>& board : *side) {
            out += firstBoard ? "\n" : ",\n";
            firstBoard = false;
            out += BoardJson(*board);
        }
    }
    out += firstBoard ? "]\n" : "\n  ]\n";
    out += "}\n";
    return out;
}

// ---- parse -------------------------------------------------------------------------------------------

Outcome TakeLog(ReplayJob& job, const QStringList& arguments) {
    job.log = arguments[0];
    return kGoOn;
}

Outcome JudgeWindow(ReplayJob& job, const QString& value) {
    const QStringList parts = value.split(QLatin1Char('x'));
    if (parts.size() != 2 || !WholeNumber(parts[0], 1, kMaxWindowSide, job.width) ||
        !WholeNumber(parts[1], 1, kMaxWindowSide, job.height))
        return Refuse(job.command,
                      QStringLiteral("--window '%1' is not WxH with both from 1 to 16384").arg(value),
                      kExitBadWindow);
    // One picture of the window must stay within its memory bound.
    if (!WindowSizeAllowed(job.width, job.height))
        return Refuse(
            job.command,
            QStringLiteral("--window '%1' is more than %2 pixels (W x H)").arg(value).arg(kMaxWindowPixels),
            kExitBadWindow);
    return kGoOn;
}

Outcome JudgeMaxSignal(ReplayJob& job, const QString& value) {
    int level = 0;
    if (!WholeNumber(value, 0, 65535, level))
        return Refuse(job.command,
                      QStringLiteral("--max-signal '%1' is not a whole number from 0 to 65535").arg(value),
                      kExitBadMaxSignal);
    job.maxSignal = level;
    return kGoOn;
}

bool IsStdout(const std::optional<QString>& output) { return output && *output == kStdout; }
bool JsonToStdout(const ReplayJob& job) { return !job.modelJson || IsStdout(job.modelJson); }

// The outputs: only one may be standard output, the picture's name says its format, a name is given,
// and the two are two files.
Outcome ValidateOutputs(ReplayJob& job) {
    if (IsStdout(job.snapshot) && JsonToStdout(job))
        return Refuse(
            job.command,
            QStringLiteral("--snapshot - needs --model-json OUT: both cannot go to standard output"),
            kExitUsage);
    if (job.snapshot && !IsStdout(job.snapshot) && !PictureNameAllowed(*job.snapshot))
        return Refuse(
            job.command,
            QStringLiteral("--snapshot '%1' must end in .png, .jpg, .jpeg or .bmp").arg(*job.snapshot),
            kExitBadOutputName);
    for (const auto& [name, value] :
         {std::pair("model-json", &job.modelJson), std::pair("snapshot", &job.snapshot)})
        if (*value && (*value)->isEmpty())
            return Refuse(job.command, QStringLiteral("--%1 needs a file name").arg(QLatin1String(name)),
                          kExitUsage);
    // One file given for both would keep only the output written last.
    if (job.snapshot && job.modelJson && !IsStdout(job.snapshot) && !IsStdout(job.modelJson) &&
        NameOneFile(*job.snapshot, *job.modelJson))
        return Refuse(
            job.command,
            QStringLiteral("--snapshot and --model-json name one file: %1").arg(Printable(*job.snapshot)),
            kExitUsage);
    return kGoOn;
}

// ---- run and report ------------------------------------------------------------------------------------

// The facts the window would hold: the recorded frame's, its stored size and the frame's maximum signal
// level (the recorded one unless --max-signal says otherwise); then every report applied.
Outcome Apply(ReplayJob& job, CFrameSession*) {
    QString error;
    int status = kExitOk;
    CReportLogFile log;
    if (!log.Open(job.log, error, status)) return Refuse(job.command, error, status);
    const std::optional<DeviceFacts>& facts = log.Facts();
    DeviceFacts shown = facts.value_or(DeviceInfo);
    shown.nWindowWidth = job.width;
    shown.nWindowHeight = job.height;
    shown.nMaxSignal = job.maxSignal.value_or(facts ? facts->nMaxSignal : DeviceFacts{}.nMaxSignal);
    PublishDeviceFacts(shown);
    LoggedReport report;
    while (log.Next(report))
        if (job.stream.Apply(report.path, report.bytes.data(), report.bytes.size())) ++job.redraws;
    // A log broken half-way writes nothing: what was applied is not the whole recording.
    if (log.Broken(error, status)) return Refuse(job.command, error, status);
    return kGoOn;
}

int WriteSnapshot(ReplayJob& job) {
    std::unique_ptr<QGuiApplication> app(StartHeadlessApplication<QGuiApplication>(job.program));
    const QImage picture = ComposeSnapshot(job.stream.m_pSignalFrame.get(), job.width, job.height,
                                           UsesChineseTexts(QLocale::system()));
    // Encoded whole before the output is opened: a picture that cannot be encoded touches no file.
    const QByteArray format =
        IsStdout(job.snapshot) ? QByteArray("png") : QFileInfo(*job.snapshot).suffix().toLower().toLatin1();
    QByteArray encoded;
    QString error;
    if (!EncodePicture(PictureForFile(picture), format, encoded, error))
        return Refuse(job.command,
                      *job.snapshot + QStringLiteral(": the picture could not be encoded (") + error + ")",
                      kExitWriteFailed);
    return WriteOutput(job.command, *job.snapshot, encoded, COutputFile::Rule::ReplaceExisting);
}

int Report(ReplayJob& job, CFrameSession*) {
    const std::string json = ModelJson(job.stream.m_pSignalFrame.get(), job.redraws);
    if (job.snapshot)
        if (const int status = WriteSnapshot(job); status != kExitOk) return status;
    return WriteOutput(job.command, JsonToStdout(job) ? kStdout : *job.modelJson,
                       QByteArray::fromStdString(json), COutputFile::Rule::ReplaceExisting);
}

const Command<ReplayJob> kReplay = {
    .name = "replay",
    .options = {{{"window", "WxH"}, JudgeWindow},
                {{"max-signal", "M"}, JudgeMaxSignal},
                {{"model-json", "OUT"},
                 [](ReplayJob& j, const QString& v) -> Outcome {
                     j.modelJson = v;
                     return kGoOn;
                 }},
                {{"snapshot", "OUT"},
                 [](ReplayJob& j, const QString& v) -> Outcome {
                     j.snapshot = v;
                     return kGoOn;
                 }}},
    .arguments = {1, "no report log given", TakeLog},
    .validate = ValidateOutputs,
    .run = Apply,
    .report = Report,
};

}  // namespace

int RunReplay(QStringList args, char* program) { return RunCommand(kReplay, std::move(args), program); }
