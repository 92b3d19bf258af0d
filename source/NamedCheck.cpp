/*
 * Finds the check a name stands for, either by judging a report log or by reading the results
 * store, and turns it into the baseline a chart is compared with. LoadNamedCheck picks the way and
 * fills a CheckRecord; BaselineOf reduces that record to shares of the maximum signal. Judging a
 * log goes through the shared DeviceInfo, which PublishDeviceFacts replaces, so LoadBaseline saves
 * and restores it around the load. Failures give a message and an exit status.
 */
#include "source/NamedCheck.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/LogReplay.h"
#include "store/ResultStore.h"
#include "store/StoreLocation.h"

namespace {

// A report log judged as check judges it: every scan, by the judge's rule.
bool JudgeLog(const QString& path, CheckRecord& check, QString& error, int& status) {
    CReportLogFile log;
    if (!log.Open(path, error, status)) return false;
    // A log without a facts line is judged with the default DeviceFacts. The picture size is set
    // in either case, and the facts are published before the judge sees a report.
    DeviceFacts judged = log.Facts().value_or(DeviceFacts{});
    judged.nWindowWidth = kCheckPictureWidth;
    judged.nWindowHeight = kCheckPictureHeight;
    PublishDeviceFacts(judged);
    CJudge judge(judged.nMaxSignal);
    std::string reason;
    bool cannotJudge = false;
    LoggedReport r;
    // Once a scan cannot be judged, reports are no longer fed, which keeps the first reason, but
    // reading goes on to the end so that a malformed line further down is still found.
    while (log.Next(r))
        if (!cannotJudge &&
            judge.Feed(r.ms, r.path, r.bytes.data(), r.bytes.size(), reason) == CJudge::Outcome::CannotJudge)
            cannotJudge = true;
    // A log found broken further down gives no verdict, whatever its first scans said.
    if (log.Broken(error, status)) return false;
    if (cannotJudge) {
        error = path + QStringLiteral(": ") + QString::fromStdString(reason);
        status = kExitCannotJudge;
        return false;
    }
    if (judge.Judged() == 0) {
        error = path + QStringLiteral(": no judged scan; ") +
                QString::fromStdString(SetAsideText(judge.Result()));
        status = kExitNoScanStored;
        return false;
    }
    // The caller's record is written only from here on, so every refusal above leaves it
    // untouched.
    check = CheckRecord{};
    check.id = QFileInfo(path).fileName();
    check.source = check.id;
    // Must come before TakeJudgement, which writes record.facts into the text of the last scan.
    check.facts = DeviceInfo;
    check.strict = false;
    TakeJudgement(judge, check);
    check.pass = JudgementOf(check).Passes(false);
    return true;
}

}  // namespace

// Lists every reason, those with a count of 0 too, so the counts in brackets can be compared with
// the total in front.
std::string SetAsideText(const Judgement& judgement) {
    const uint64_t total = judgement.SetAsideTotal();
    std::string out = std::to_string(total) + (total == 1 ? " scan" : " scans") + " set aside (";
    for (size_t r = 0; r < kSetAsideReasons; ++r)
        out += std::string(r ? ", " : "") + SetAsideWords(SetAsideReason(r)) + " " +
               std::to_string(judgement.setAside[r]);
    return out + ")";
}

QString ScanLogText(const std::vector<KeptReport>& reports, const DeviceFacts& facts) {
    // No reports give an empty string rather than a log of only a header and facts, so callers can
    // test for emptiness.
    if (reports.empty()) return QString();
    // The facts line goes before the reports because CReportLogFile::Next refuses a log where it
    // comes after one.
    std::string text = std::string(ReportLogHeader()) + "\n" + FormatFactsLine(facts);
    for (const KeptReport& r : reports) AppendReportLine(text, r.ms, r.path, r.bytes.data(), r.bytes.size());
    return QString::fromStdString(text);
}

// Fills only what the judgement yields: id, source, strict and pass are the caller's, and facts
// must already be set.
void TakeJudgement(const CJudge& judge, CheckRecord& record) {
    const Judgement j = judge.Result();
    record.scansJudged = j.scansJudged;
    // The total is 64 bits wide and the field an int, so it is capped at INT32_MAX before the
    // cast.
    record.scansSetAside = int(std::min<uint64_t>(j.SetAsideTotal(), INT32_MAX));
    record.weak = int(j.Count(SignalClass::Weak));
    record.marginal = int(j.Count(SignalClass::Marginal));
    record.boards = j.boards;
    record.lastScan = ScanLogText(judge.LastJudgedScan(), record.facts);
}

std::unique_ptr<CResultStore> OpenStore(bool storeSet, const QString& storeText, QString& error, int& status,
                                        StoreAccess access) {
    StoreLocation location;
    // A location that cannot be made out from the option is kExitBadStore; one that is made out
    // but does not open is kExitStoreUnavailable.
    if (!ChooseStoreLocation(storeSet, storeText, location, error)) {
        status = kExitBadStore;
        return nullptr;
    }
    auto store = std::make_unique<CResultStore>(location);
    if (!(access == StoreAccess::Read ? store->OpenToRead(error) : store->Open(error))) {
        status = kExitStoreUnavailable;
        return nullptr;
    }
    return store;
}

ChartBaseline BaselineOf(const CheckRecord& check) {
    ChartBaseline baseline;
    const int32_t m = check.facts.nMaxSignal;
    for (const BoardLevels& b : check.boards) {
        // Indexing creates the board's entry, so a board without channels is still present, with
        // an empty list.
        std::vector<double>& shares = baseline.shares[{b.side, b.index}];
        // The share is the channel's minimum level over the maximum signal: 150 of 200 gives 0.75.
        // A maximum of 0 or less gives 0.0 for each channel, which avoids the division and keeps
        // positions equal to channel indexes.
        for (int32_t level : b.min) shares.push_back(m > 0 ? double(level) / double(m) : 0.0);
    }
    baseline.serial = check.facts.nSerialNumber;
    return baseline;
}

bool LoadNamedCheck(const QString& name, bool storeSet, const QString& storeText, CheckRecord& check,
                    QString& error, int& status) {
    const QRegularExpression bySerial(QStringLiteral("^(-?[0-9]+):(first|last)$"));
    const QRegularExpressionMatch m = bySerial.match(name);
    // The serial form is tried first, so a file named "12:last" is not opened as a log under that
    // bare name; "./12:last" does reach it. A name that is neither that form nor a file is taken
    // as a store id.
    if (!m.hasMatch() && QFileInfo(name).isFile()) return JudgeLog(name, check, error, status);
    int32_t serial = 0;
    // The pattern admits any number of digits, so a number out of range, such as 99999999999, is
    // caught here, before the store is opened.
    if (m.hasMatch() && !ParseSerialNumber(m.captured(1), serial)) {
        error = QStringLiteral("'%1' is not a serial number").arg(m.captured(1));
        status = kExitUsage;
        return false;
    }
    std::unique_ptr<CResultStore> store = OpenStore(storeSet, storeText, error, status, StoreAccess::Read);
    if (!store) return false;
    QString id = name;
    if (m.hasMatch()) {
        std::vector<CheckSummary> history;
        if (!store->History(serial, history, error)) {
            status = kExitStoreUnavailable;
            return false;
        }
        // Has to precede front() and back(), which are undefined on an empty vector.
        if (history.empty()) {
            error =
                QStringLiteral("%1: no check of frame %2").arg(store->Location().Display(), m.captured(1));
            status = kExitNoSuchCheck;
            return false;
        }
        // Rests on the order of History: its front is taken as the first check and its back as the
        // last.
        id = m.captured(2) == QLatin1String("first") ? history.front().id : history.back().id;
    }
    std::optional<CheckRecord> got = store->Get(id, error);
    if (!got) {
        // The kind of failure is told by the message's wording, so this phrase has to match the
        // one in the store's error; any other message counts as a store failure.
        status =
            error.contains(QStringLiteral("no check with id")) ? kExitNoSuchCheck : kExitStoreUnavailable;
        // The hint is added only when nothing at all has that name; a directory, for example,
        // exists and gets none.
        if (status == kExitNoSuchCheck && !QFileInfo::exists(name))
            error += QStringLiteral(" (and no report log of that name)");
        return false;
    }
    check = std::move(*got);
    return true;
}

bool ParseBaselineOption(QStringList& args, BaselineOption& option, QString& error) {
    FileOption check, store;
    if (!TakeFileOption(
            args, QStringLiteral("--baseline"), OptionFile::Required,
            QStringLiteral("--baseline needs a check: its id, SERIAL:first, SERIAL:last or a report log"),
            check, error) ||
        !TakeFileOption(args, QStringLiteral("--store"), OptionFile::Required,
                        QStringLiteral("--store needs a file path or a postgresql:// URL"), store, error))
        return false;
    // Tested after both options are taken, so their order on the command line does not matter.
    if (store.requested && !check.requested) {
        error = QStringLiteral("--store is for --baseline's check: --baseline is missing");
        return false;
    }
    // Assigned in one go at the end, so a refusal leaves option unchanged.
    option = BaselineOption{check.requested, check.file, store.requested, store.file};
    return true;
}

bool LoadBaseline(const BaselineOption& option, ChartBaseline& baseline, QString& error, int& status) {
    CheckRecord check;
    const DeviceFacts before = DeviceInfo;  // judging a log sets the facts; the window's own come later
    const bool ok = LoadNamedCheck(option.check, option.storeSet, option.store, check, error, status);
    // Restored before ok is looked at, because JudgeLog publishes the log's facts before it can
    // still fail.
    PublishDeviceFacts(before);
    if (!ok) return false;
    baseline = BaselineOf(check);
    return true;
}

QString BaselineTitleSuffix(const BaselineOption& option) {
    // fileName shortens a log's path to its last part, "/tmp/a.log" to "a.log", and leaves
    // "12:last" as it is.
    return option.requested ? QStringLiteral("  [baseline: %1]").arg(QFileInfo(option.check).fileName())
                            : QString();
}
