/*
 * Brings a touch frame up, lets a command collect from it and closes it again, all through one
 * device link. Start comes first and records the outcome, Collect runs the event loop, and Close
 * ends the session. When the frame did not come up, RefuseNotUp turns what was recorded into a
 * message and a status.
 */
#include "cli/FrameSession.h"

#include <QLocale>
#include <QTimer>

#include "formats/ReportLog.h"
#include "picture/UiTexts.h"
#include "source/FrameSource.h"

namespace {
// The stop conditions are looked at this often: the close sequence starts well within a second of a stop.
constexpr int kPollMs = 50;
}  // namespace

CFrameSession::CFrameSession(char* program, IHidTransport& transport, const FrameRules& rules)
    : m_app(StartHeadlessApplication<QCoreApplication>(program)),
      m_stop(rules.stopSignals ? std::make_optional<CStopSignals>() : std::nullopt),
      m_transport(transport),
      m_rules(rules),
      m_link(transport, m_host),
      m_sequences(m_link) {
    // Hooked up before Start so that its feature exchanges are caught: RefuseNotUp takes an empty
    // list to mean that no frame was found.
    m_link.SetFeatureTrace([this](bool isSet, const uint8_t* data, size_t length, bool ok) {
        m_exchanges.push_back({isSet, FormatHexBytes(data, length), ok});
    });
}

// Covers a path that leaves without calling Close; after an explicit Close this does nothing.
CFrameSession::~CFrameSession() { Close(); }

void CFrameSession::Start(int onlyMode) {
    m_onlyMode = onlyMode;
    // The device command as the window gives it (6, then 1), or the one mode asked for, without a retry.
    m_result = onlyMode != 0 ? m_link.SetDeviceMode(onlyMode) : m_sequences.Start();
    m_mode = m_link.Mode();
    if (const char* path = m_link.PathName()) m_path = path;
    m_deniedPath = m_link.AccessDeniedPath();
    m_facts = DeviceInfo;
}

// exec() blocks until the application is told to quit, so onPoll or another event handler has to
// do that. The first poll comes 50 ms after the start.
void CFrameSession::Collect(const std::function<void()>& onPoll) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, onPoll);
    poll.start(kPollMs);
    QCoreApplication::exec();
    poll.stop();
}

void CFrameSession::Close() {
    if (m_closed) return;
    m_closed = true;
    m_sequences.Close();
    // Comes after the close sequence, so that what the sequence sends can still be in the trace.
    if (m_rules.simulatorTrace) WriteSimulatorTraceIfAsked(m_transport);
}

int CFrameSession::RefuseNotUp(const char* command) const {
    if (m_result == kModeUnsupported)
        return Refuse(command, QStringLiteral("the frame is not supported (hardware version 1 to 49)"),
                      kExitUnsupported);
    // Tested before the exchange list, since a frame that could not be opened could otherwise be
    // told as not found.
    if (!m_deniedPath.empty()) {
        const QString message =
            NoAccessMessage(UsesChineseTexts(QLocale::system()), QString::fromStdString(m_deniedPath));
        // simplified() turns line breaks into spaces, which keeps the refusal on one line.
        return Refuse(command, message.simplified(), kExitNoAccess);
    }
    return Refuse(command,
                  m_exchanges.empty() ? QStringLiteral("no touch frame found")
                  : m_onlyMode
                      ? QStringLiteral("the frame was found but did not take mode %1").arg(m_onlyMode)
                      : QStringLiteral("the frame was found but took neither mode 6 nor mode 1"),
                  kExitNoFrame);
}
