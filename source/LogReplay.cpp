#include "source/LogReplay.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fstream>

#include "formats/OutputFile.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"

bool CReportLogFile::Open(const QString& path, QString& error, int& status) {
    m_path = path;
    m_broken = false;
    status = kExitMissingFile;
    if (!InputFileReadable(path, error)) return false;
    m_in = std::make_unique<std::ifstream>(NameToBytes(path).toStdString(), std::ios::binary);
    if (!*m_in) {
        error = path + QStringLiteral(": cannot be read");
        return false;
    }
    m_reader = std::make_unique<CReportLogReader>(*m_in);
    if (!m_reader->Start(m_error)) {
        m_broken = true;
        Broken(error, status);
        return false;
    }
    status = kExitOk;
    return true;
}

const std::optional<DeviceFacts>& CReportLogFile::Facts() const {
    static const std::optional<DeviceFacts> kNone;
    return m_reader ? m_reader->Facts() : kNone;
}

bool CReportLogFile::Next(LoggedReport& report) {
    if (!m_reader || m_broken) return false;
    const CReportLogReader::Step step = m_reader->Next(report, m_error);
    if (step == CReportLogReader::Step::Broken) {
        m_broken = true;
        return false;
    }
    // The log is read once, front to back: facts found after the reports they describe came too late.
    if (m_reader->LateFactsLine() != 0) {
        m_error = "line " + std::to_string(m_reader->LateFactsLine()) +
                  ": the facts line comes after a report; it must come before the first";
        m_broken = true;
        return false;
    }
    return step == CReportLogReader::Step::Report;
}

bool CReportLogFile::Broken(QString& error, int& status) const {
    if (!m_broken) return false;
    error = m_path + QStringLiteral(": ") + QString::fromStdString(m_error);
    status = kExitBadLog;
    return true;
}

bool CReportLogFile::ReadToEnd(QString& error, int& status) {
    LoggedReport report;
    while (Next(report)) {
    }
    return !Broken(error, status);
}

bool ParseWindowReplayOption(QStringList& args, WindowReplayOption& option, QString& error) {
    FileOption taken;
    if (!TakeFileOption(args, QStringLiteral("--replay"), OptionFile::Required,
                        QStringLiteral("--replay needs a report log"), taken, error))
        return false;
    // --once is looked for among what is left, so "--replay --once" is still a log named "--once".
    const qsizetype before = args.size();
    for (qsizetype i = args.size() - 1; i > 0; --i)
        if (args[i] == QLatin1String("--once")) args.removeAt(i);
    const bool once = args.size() != before;
    if (once && !taken.requested) {
        error = QStringLiteral("--once goes with --replay FILE");
        return false;
    }
    option.requested = taken.requested;
    option.file = taken.file;
    option.once = once;
    return true;
}

namespace {

int Clamp(int32_t value, int hi) { return std::clamp<int32_t>(value, 0, hi); }

}  // namespace

std::unique_ptr<IHidTransport> CreateLogTransport(const WindowReplayOption& option, QString& error,
                                                  int& status) {
    // Checked whole first, a report at a time, for what playing needs of it; the frame then reads the
    // file again as it plays it, so the log is never held.
    CReportLogFile file;
    if (!file.Open(option.file, error, status)) return nullptr;
    StreamedReportLog log;
    log.file = NameToBytes(option.file).toStdString();
    LoggedReport report;
    while (file.Next(report)) {
        ++log.reports;
        log.lastMs = report.ms;
        (report.path == ReportPath::Reader ? log.onReader : log.onRawInput) = true;
    }
    if (file.Broken(error, status)) return nullptr;
    const std::optional<DeviceFacts> facts = file.Facts();

    SimFrameConfig frame;
    frame.reportLogLoops = !option.once;
    // The path the recording came on: reader-thread reports come from a frame that streams (it answers
    // the second identity form), touch-screen reports from one that does not (the first form, whose
    // configuration tells the model).
    const bool streams = log.onReader;
    frame.streamedLog = std::move(log);
    frame.acceptsStreaming = streams;
    frame.identityForm = streams ? 2 : 1;
    if (facts) {
        const DeviceFacts& f = *facts;
        frame.modelCode = Clamp(f.nModelCode, 0xFF);
        frame.configModelCode = Clamp(f.nModelCode, 0xFFFF);
        frame.hardwareVersion = Clamp(f.nHardwareVersion, 0xFF);
        frame.firmwareVersion = Clamp(f.nFirmwareVersion, 0xFF);
        frame.serialNumber = Clamp(f.nSerialNumber, 0xFFFF);
        frame.channel1 = Clamp(f.nChannel1, 0xFF);
        frame.channel2 = Clamp(f.nChannel2, 0xFF);
        frame.configBottomLeds = frame.ledBottom = Clamp(f.nBottomLeds, 0xFFFF);
        frame.configRightLeds = frame.ledRight = Clamp(f.nRightLeds, 0xFFFF);
        // The recorded level already went through the channel-code rule, which gives it back unchanged.
        frame.maxSignal = Clamp(f.nMaxSignal, 0xFFFF);
    }
    std::vector<SimFrameConfig> frames;
    frames.push_back(std::move(frame));
    return std::make_unique<CSimulatedTransport>(std::move(frames));
}

QString ReplayTitleSuffix(const WindowReplayOption& option) {
    return QStringLiteral("  [replay: %1, %2]")
        .arg(QFileInfo(option.file).fileName(),
             option.once ? QStringLiteral("once") : QStringLiteral("looped"));
}
