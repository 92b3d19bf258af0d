#include "cli/CommandSupport.h"

#include <QRegularExpression>
#include <cstdio>

// Qt's own notes (a missing runtime folder, font fallbacks) are not the command's output: stderr carries
// the one-line reason of a failure and nothing else. Critical and fatal messages still pass.
void QuietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "qt", qPrintable(message));
}

#ifndef _WIN32  // Windows' console events are in StopSignalsWindows.cpp
namespace {
volatile std::sig_atomic_t g_stopSignal = 0;
extern "C" void OnStopSignal(int signal) { g_stopSignal = signal; }
}  // namespace

struct CStopSignals::Saved {
    struct sigaction oldInt = {};
    struct sigaction oldTerm = {};
    struct sigaction oldHup = {};
    struct sigaction oldPipe = {};
};

CStopSignals::CStopSignals() : m_saved(std::make_unique<Saved>()) {
    g_stopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_saved->oldInt);
    sigaction(SIGTERM, &action, &m_saved->oldTerm);
    // A session that logs out (ssh closed) hangs up: the same orderly end, not a frame left in its
    // signal mode and a half-written file.
    sigaction(SIGHUP, &action, &m_saved->oldHup);
    // A reader of the output that goes away ("record -" into a pipe) is a failed write, told and ended in
    // order (mode 4 first), not a silent death that leaves the frame in its signal mode.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &m_saved->oldPipe);
}

CStopSignals::~CStopSignals() {
    sigaction(SIGINT, &m_saved->oldInt, nullptr);
    sigaction(SIGTERM, &m_saved->oldTerm, nullptr);
    sigaction(SIGHUP, &m_saved->oldHup, nullptr);
    sigaction(SIGPIPE, &m_saved->oldPipe, nullptr);
}

bool CStopSignals::Raised() const { return g_stopSignal != 0; }
#endif

QString OutputError(const COutputFile& file) {
    if (file.Reason().isEmpty()) return file.Error();
    return file.Name() + QStringLiteral(": cannot be written (") + file.Reason() + QStringLiteral(")");
}

int WriteOutput(const char* command, const QString& name, const QByteArray& data, COutputFile::Rule rule) {
    COutputFile file;
    const COutputFile::OpenResult opened = file.Open(name, rule);
    if (opened == COutputFile::OpenResult::Exists)
        return Refuse(command, name + QStringLiteral(": already exists"), kExitFileExists);
    if (opened != COutputFile::OpenResult::Ok || !file.Write(data))
        return Refuse(command, OutputError(file), kExitWriteFailed);
    switch (file.Commit()) {
        case COutputFile::CommitResult::Done:
            return kExitOk;
        case COutputFile::CommitResult::KeptElsewhere:
            return Refuse(
                command,
                name + QStringLiteral(" appeared meanwhile and was not replaced; the output is kept as ") +
                    file.KeptAs(),
                kExitNameTaken);
        case COutputFile::CommitResult::Failed:
            break;
    }
    return Refuse(command, OutputError(file), kExitWriteFailed);
}

bool WholeNumber(const QString& text, int lo, int hi, int& value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch()) return false;
    value = text.toInt();
    return value >= lo && value <= hi;
}

QStringList ParserArgs(const QStringList& rest) { return QStringList{QStringLiteral("vireskan")} + rest; }
