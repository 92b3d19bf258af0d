// vireskan record: the frame's reports, as the window's device path receives them, into a report log.

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/Command.h"
#include "cli/Recorder.h"
#include "cli/Subcommands.h"
#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"
#include "source/FrameSource.h"

namespace {

constexpr int kMaxSeconds = 7 * 24 * 3600;
// A few progress updates a second.
constexpr int kProgressMs = 250;

void PrintProgress(double seconds, uint64_t reports, uint64_t scans) {
    const double rate = seconds > 0 ? double(scans) / seconds : 0.0;
    std::fprintf(stderr, "\r%8.1f s  %10llu reports  %8llu complete scans  %7.1f scans/s ", seconds,
                 static_cast<unsigned long long>(reports), static_cast<unsigned long long>(scans), rate);
    std::fflush(stderr);
}

// Whether the file starts as a JSON object does, so that "record --simulate rec.log" (the output file
// taken as the configuration) is told as such rather than as a missing output file.
bool LooksLikeSimConfig(const QString& name) {
    std::FILE* in = std::fopen(NameToBytes(name).constData(), "rb");
    if (!in) return false;
    char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, in);
    std::fclose(in);
    size_t i = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < n && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    return i < n && head[i] == '{';
}

struct RecordJob : CommandJob {
    QString path;
    int limitSeconds = 0;  // 0: until stopped
    bool force = false;
    bool showProgress = false;
    COutputFile file;
    std::optional<CLogWriter> writer;  // made once FILE is open; gone before it
    std::chrono::steady_clock::time_point start;
    const char* reason = nullptr;  // why the recording ended
};

Outcome TakeOutputName(RecordJob& job, const QStringList& arguments) {
    if (!arguments.isEmpty()) {
        job.path = arguments[0];
        return kGoOn;
    }
    if (!job.simulate.file.isEmpty() && !LooksLikeSimConfig(job.simulate.file))
        return Refuse(job.command,
                      job.simulate.file +
                          QStringLiteral(" is not a simulator configuration; give the output file first?"),
                      kExitUsage);
    return Refuse(job.command, QStringLiteral("no output file given"), kExitUsage);
}

Outcome JudgeSeconds(RecordJob& job, const QString& value) {
    if (WholeNumber(value, 1, kMaxSeconds, job.limitSeconds)) return kGoOn;
    return Refuse(
        job.command,
        QStringLiteral("--seconds '%1' is not a whole number from 1 to %2").arg(value).arg(kMaxSeconds),
        kExitBadSeconds);
}

Outcome CheckOutputName(RecordJob& job) {
    if (job.path.isEmpty())
        return Refuse(job.command, QStringLiteral("the output file name is empty"), kExitUsage);
    return kGoOn;
}

// FILE is settled before the frame is touched. A regular FILE is written under a temporary name beside
// it and moved into place once the closing line is written: an existing FILE is replaced only by a
// finished recording, and nothing is left when none started. A FIFO, a device or "-" (standard output)
// is written into as the reports come.
Outcome OpenOutput(RecordJob& job) {
    switch (job.file.Open(job.path, job.force ? COutputFile::Rule::Force : COutputFile::Rule::KeepExisting)) {
        case COutputFile::OpenResult::Ok:
            break;
        case COutputFile::OpenResult::Exists:
            return Refuse(job.command, job.path + QStringLiteral(": already exists (--force replaces it)"),
                          kExitFileExists);
        case COutputFile::OpenResult::Failed:
            return Refuse(job.command, OutputError(job.file), kExitWriteFailed);
    }
    job.writer.emplace([&file = job.file](const char* data, size_t size) { return file.Write(data, size); });
    job.showProgress = isatty(STDERR_FILENO) != 0;
    return kGoOn;
}

// Reading starts before the mode request goes out: the link starts its reader thread as soon as the
// frame accepts streaming, and registers raw input before it asks for mode 6 or 1. What arrives
// meanwhile waits in the link's queue until the event loop applies it, so the first scan is not lost.
// Times count from here.
void AttachWriter(RecordJob& job, CFrameSession& session) {
    job.start = std::chrono::steady_clock::now();
    CDeviceLink& link = session.Link();
    session.Link().SetReportTap([&job, &link](ReportPath reportPath, const uint8_t* data, size_t length) {
        const double ms =
            std::chrono::duration<double, std::milli>(link.ArrivalOfTappedReport() - job.start).count();
        job.writer->Push(ms, reportPath, data, length);
    });
}

std::string LogHead(CFrameSession& session) {
    std::string head = ReportLogHeader();
    head += "\n# recorded by ";
    head += ToolVersionText();
    head += "; path: ";
    head += session.Path().value_or("none");
    head += '\n';
    head += FormatFactsLine(DeviceInfo);
    return head;
}

Outcome Collect(RecordJob& job, CFrameSession* session) {
    job.writer->Start(LogHead(*session));
    CDeviceLink& link = session->Link();
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastProgress = -kProgressMs;
    session->Collect([&] {
        if (session->StopRequested())
            job.reason = "interrupted";
        else if (link.Unplugged())
            job.reason = "frame unplugged";
        else if (job.limitSeconds > 0 && elapsed.elapsed() >= qint64(job.limitSeconds) * 1000)
            job.reason = "seconds elapsed";
        else if (job.writer->Failed())
            job.reason = "write failed";
        if (job.showProgress && (job.reason || elapsed.elapsed() - lastProgress >= kProgressMs)) {
            lastProgress = elapsed.elapsed();
            PrintProgress(double(lastProgress) / 1000.0, job.writer->Received(), link.CompleteScans());
        }
        if (job.reason) QCoreApplication::quit();
    });
    // What the reader queued before the stop is still written, the batch not yet handed over too; then
    // the frame goes back to mode 4.
    QCoreApplication::processEvents();
    link.ApplyQueuedReports();
    return kGoOn;
}

// The closing line, after everything buffered: why the recording ended, or why it could not go on. A
// full disk (or a reader gone) keeps what reached FILE as whole lines; the closing line tells why it
// ends there when it still fits. Returns whether writing failed, with the system's reason.
bool WriteTail(RecordJob& job, uint64_t lost, QString& writeReason) {
    bool writeFailed = !job.writer->Finish(std::string());
    writeReason = job.file.Reason();
    std::string tail = "# end: ";
    if (writeFailed) {
        job.file.CutToWholeLines();
        tail += "cannot write: " + writeReason.toStdString();
    } else {
        tail += job.reason;
    }
    if (lost > 0) tail += "; " + std::to_string(lost) + " reports could not be buffered and are missing";
    tail += '\n';
    if (!job.file.Write(tail.data(), tail.size())) {
        // The disk filled with the closing line itself: the recording is whole but for it, and told so.
        if (!writeFailed) writeReason = job.file.Reason();
        writeFailed = true;
        job.file.CutToWholeLines();
    }
    return writeFailed;
}

int Report(RecordJob& job, CFrameSession* session) {
    if (job.showProgress) std::fputc('\n', stderr);
    const uint64_t lost = job.writer->Unbuffered() + session->Link().DroppedReports();
    QString writeReason;
    const bool writeFailed = WriteTail(job, lost, writeReason);
    const COutputFile::CommitResult committed = job.file.Commit();
    // Written directly, a failed write leaves nothing to move: it is told below as the stop it caused.
    if (committed == COutputFile::CommitResult::Failed && !(writeFailed && job.file.WritesDirectly()))
        return Refuse(job.command, OutputError(job.file), kExitWriteFailed);
    const QString keptAs = committed == COutputFile::CommitResult::KeptElsewhere
                               ? QStringLiteral("; the recording is kept as ") + job.file.KeptAs()
                               : QString();
    if (writeFailed)
        return Refuse(job.command,
                      job.path + QStringLiteral(": ") + writeReason +
                          QStringLiteral(": the recording stopped") +
                          (job.file.WritesDirectly() ? QString()
                                                     : QStringLiteral("; the whole lines written are kept")) +
                          keptAs,
                      kExitWriteStopped);
    if (lost > 0)
        Refuse(job.command,
               QStringLiteral("%1 reports could not be buffered and are missing from %2")
                   .arg(lost)
                   .arg(job.path),
               kExitOk);
    if (!keptAs.isEmpty())
        return Refuse(job.command,
                      job.path + QStringLiteral(" appeared while recording and was not replaced") + keptAs,
                      kExitNameTaken);
    return kExitOk;
}

const Command<RecordJob> kRecord = {
    .name = "record",
    .takenFirst = {&TakeSimulate<RecordJob>},
    .options = {{{"seconds", "N"}, JudgeSeconds},
                {{"force", nullptr},
                 [](RecordJob& j, const QString&) -> Outcome {
                     j.force = true;
                     return kGoOn;
                 }}},
    .arguments = {1, nullptr, TakeOutputName},
    .validate = CheckOutputName,
    .needsFrame = [](const RecordJob&) { return true; },
    .frameRules = {.stopSignals = true, .simulatorTrace = true},
    .prepare = OpenOutput,
    .attach = AttachWriter,
    .run = Collect,
    .report = Report,
};

}  // namespace

int RunRecord(QStringList args, char* program) { return RunCommand(kRecord, std::move(args), program); }
