// vireskan record: the frame's reports, as the window's device path receives them, into a report log.

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Cli.h"
#include "cli/CommandSupport.h"
#include "cli/Recorder.h"
#include "cli/Subcommands.h"
#include "device/DeviceLink.h"
#include "device/FrameSequences.h"
#include "device/HidTransport.h"
#include "device/ReportLog.h"
#include "model/DeviceInfo.h"
#include "source/FrameSource.h"

namespace {

constexpr int kMaxSeconds = 7 * 24 * 3600;
// The stop conditions are looked at this often: the close sequence starts well within a second of a stop.
constexpr int kPollMs = 50;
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

}  // namespace

int RunRecord(QStringList args, char* program) {
    SimulateOption simulate;
    QString error;
    if (!ParseSimulateOption(args, simulate, error)) return Refuse("record", error, kExitUsage);

    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("N"));
    const QCommandLineOption force(QStringLiteral("force"), QString());
    parser.addOptions({help, seconds, force});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("record", parser.errorText(), kExitUsage);
    if (parser.isSet(help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        if (!simulate.file.isEmpty() && !LooksLikeSimConfig(simulate.file))
            return Refuse(
                "record",
                simulate.file +
                    QStringLiteral(" is not a simulator configuration; give the output file first?"),
                kExitUsage);
        return Refuse("record", QStringLiteral("no output file given"), kExitUsage);
    }
    if (positional.size() > 1)
        return Refuse("record", QStringLiteral("unexpected argument '%1'").arg(positional[1]), kExitUsage);
    const QString path = positional[0];
    int limitSeconds = 0;  // 0: until stopped
    if (parser.isSet(seconds) && !WholeNumber(parser.value(seconds), 1, kMaxSeconds, limitSeconds))
        return Refuse("record",
                      QStringLiteral("--seconds '%1' is not a whole number from 1 to %2")
                          .arg(parser.value(seconds))
                          .arg(kMaxSeconds),
                      kExitBadSeconds);
    if (path.isEmpty()) return Refuse("record", QStringLiteral("the output file name is empty"), kExitUsage);

    int status = kExitOk;
    std::unique_ptr<IHidTransport> transport = CreateTransport(simulate, error, status);
    if (!transport) return Refuse("record", error, status);

    // FILE is settled before the frame is touched. A regular FILE is written under a temporary name beside
    // it and moved into place once the closing line is written: an existing FILE is replaced only by a
    // finished recording, and nothing is left when none started. A FIFO, a device or "-" (standard output)
    // is written into as the reports come.
    COutputFile file;
    switch (
        file.Open(path, parser.isSet(force) ? COutputFile::Rule::Force : COutputFile::Rule::KeepExisting)) {
        case COutputFile::OpenResult::Ok:
            break;
        case COutputFile::OpenResult::Exists:
            return Refuse("record", path + QStringLiteral(": already exists (--force replaces it)"),
                          kExitFileExists);
        case COutputFile::OpenResult::Failed:
            return Refuse("record", OutputError(file), kExitWriteFailed);
    }

    std::unique_ptr<QCoreApplication> app(StartHeadlessApplication<QCoreApplication>(program));
    CStopSignals stopSignals;
    const bool showProgress = isatty(STDERR_FILENO) != 0;

    CCommandLineHost host;
    CDeviceLink link(*transport, host);
    CFrameSequences sequences(link);
    CLogWriter writer([&file](const char* data, size_t size) { return file.Write(data, size); });
    bool frameAnswered = false;
    link.SetFeatureTrace([&frameAnswered](bool, const uint8_t*, size_t, bool) { frameAnswered = true; });

    // Reading starts before the mode request goes out: the link starts its reader thread as soon as the
    // frame accepts streaming, and registers raw input before it asks for mode 6 or 1. What arrives
    // meanwhile waits in the link's queue until the event loop below applies it, so the first scan is
    // not lost. Times count from here.
    const auto start = std::chrono::steady_clock::now();
    link.SetReportTap([&writer, &link, start](ReportPath reportPath, const uint8_t* data, size_t length) {
        const double ms =
            std::chrono::duration<double, std::milli>(link.ArrivalOfTappedReport() - start).count();
        writer.Push(ms, reportPath, data, length);
    });
    const int result = sequences.Start();
    if (result != kModeDone) {
        sequences.Close();
        file.Cancel();
        WriteSimulatorTraceIfAsked(*transport);
        return RefuseFrameNotUp("record", result, link.AccessDeniedPath(), frameAnswered);
    }

    std::string head = ReportLogHeader();
    head += "\n# recorded by ";
    head += ToolVersionText();
    head += "; path: ";
    head += link.PathName() ? link.PathName() : "none";
    head += '\n';
    head += FormatFactsLine(DeviceInfo);
    writer.Start(std::move(head));

    const char* reason = nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastProgress = -kProgressMs;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (stopSignals.Raised())
            reason = "interrupted";
        else if (link.Unplugged())
            reason = "frame unplugged";
        else if (limitSeconds > 0 && elapsed.elapsed() >= qint64(limitSeconds) * 1000)
            reason = "seconds elapsed";
        else if (writer.Failed())
            reason = "write failed";
        if (showProgress && (reason || elapsed.elapsed() - lastProgress >= kProgressMs)) {
            lastProgress = elapsed.elapsed();
            PrintProgress(double(lastProgress) / 1000.0, writer.Received(), link.CompleteScans());
        }
        if (reason) QCoreApplication::quit();
    });
    poll.start(kPollMs);
    QCoreApplication::exec();
    poll.stop();

    // What the reader queued before the stop is still written; then the frame goes back to mode 4.
    QCoreApplication::processEvents();
    sequences.Close();
    if (showProgress) std::fputc('\n', stderr);

    const uint64_t lost = writer.Unbuffered() + link.DroppedReports();
    bool writeFailed = !writer.Finish(std::string());
    QString writeReason = file.Reason();
    std::string tail = "# end: ";
    if (writeFailed) {
        // A full disk (or a reader gone): what reached FILE is kept as whole lines, and the closing line
        // tells why it ends there when it still fits.
        file.CutToWholeLines();
        tail += "cannot write: " + writeReason.toStdString();
    } else {
        tail += reason;
    }
    if (lost > 0) tail += "; " + std::to_string(lost) + " reports could not be buffered and are missing";
    tail += '\n';
    if (!file.Write(tail.data(), tail.size())) {
        // The disk filled with the closing line itself: the recording is whole but for it, and told so.
        if (!writeFailed) writeReason = file.Reason();
        writeFailed = true;
        file.CutToWholeLines();
    }
    WriteSimulatorTraceIfAsked(*transport);
    const COutputFile::CommitResult committed = file.Commit();
    // Written directly, a failed write leaves nothing to move: it is told below as the stop it caused.
    if (committed == COutputFile::CommitResult::Failed && !(writeFailed && file.WritesDirectly()))
        return Refuse("record", OutputError(file), kExitWriteFailed);
    const QString keptAs = committed == COutputFile::CommitResult::KeptElsewhere
                               ? QStringLiteral("; the recording is kept as ") + file.KeptAs()
                               : QString();
    if (writeFailed)
        return Refuse(
            "record",
            path + QStringLiteral(": ") + writeReason + QStringLiteral(": the recording stopped") +
                (file.WritesDirectly() ? QString() : QStringLiteral("; the whole lines written are kept")) +
                keptAs,
            kExitWriteStopped);
    if (lost > 0)
        Refuse("record",
               QStringLiteral("%1 reports could not be buffered and are missing from %2").arg(lost).arg(path),
               kExitOk);
    if (!keptAs.isEmpty())
        return Refuse("record",
                      path + QStringLiteral(" appeared while recording and was not replaced") + keptAs,
                      kExitNameTaken);
    return kExitOk;
}
