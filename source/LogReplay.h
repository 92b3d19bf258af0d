#pragma once

#include <QString>
#include <QStringList>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"

class IHidTransport;

// A report log file read a report at a time, in the memory of one line, whatever its length. Open reads
// the header and the facts line; Next gives the reports in order. A log found broken further on (Next
// returned false and Broken says so) gives a one-line message naming the line and kExitBadLog; whoever
// reads it gives no verdict and writes no output from it.
class CReportLogFile {
  public:
    // False with a message and the exit status: kExitMissingFile, or kExitBadLog for a malformed line.
    bool Open(const QString& path, QString& error, int& status);
    const std::optional<DeviceFacts>& Facts() const;
    // The next report; false at the end of the log or when a line turns out malformed.
    bool Next(LoggedReport& report);
    // After Next returned false: whether the log was broken, with the message and kExitBadLog.
    bool Broken(QString& error, int& status) const;
    // Reads what is left, so that a log broken past the point its reader needed is still refused;
    // false with the message and status as Broken gives them.
    bool ReadToEnd(QString& error, int& status);

  private:
    QString m_path;
    std::unique_ptr<std::ifstream> m_in;
    std::unique_ptr<CReportLogReader> m_reader;
    std::string m_error;
    bool m_broken = false;
};

// The window's --replay FILE [--once]: the window plays a report log at its recorded pace, in a loop, or
// once with --once. Removes the options from args (args[0] is the program); false with a message when
// --replay has no file, is given twice, or --once comes without it.
struct WindowReplayOption {
    bool requested = false;
    QString file;
    bool once = false;
};
bool ParseWindowReplayOption(QStringList& args, WindowReplayOption& option, QString& error);

// The simulated frame that plays the log as if the frame that was recorded were connected: it answers
// with the identity and configuration of the log's facts line (without one, those of the built-in
// simulated frame) and sends the reports on their paths at their recorded times. The log is read whole
// once, a report at a time, before it plays (a broken one is refused at once), and then again from its
// file as it plays, each loop from its start: it is never held. Null with a message and the exit status
// as CReportLogFile gives them (kExitMissingFile, kExitBadLog).
std::unique_ptr<IHidTransport> CreateLogTransport(const WindowReplayOption& option, QString& error,
                                                  int& status);

// What the window's title adds while it plays a log, e.g. "  [replay: site.log, looped]".
QString ReplayTitleSuffix(const WindowReplayOption& option);
