#include "source/NamedCheck.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <climits>
#include <optional>
#include <vector>

#include "formats/ReportLog.h"
#include "model/DeviceInfo.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "source/CheckKeeper.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/LogReplay.h"
#include "store/CheckCompare.h"
#include "store/ResultStore.h"
#include "store/StoreLocation.h"

namespace {

// A report log judged as check judges it: every complete scan.
bool JudgeLog(const QString& path, CheckRecord& check, QString& error, int& status) {
    CReportLogFile log;
    if (!log.Open(path, error, status)) return false;
    DeviceFacts judged = log.Facts().value_or(DeviceFacts{});
    judged.nWindowWidth = kCheckPictureWidth;
    judged.nWindowHeight = kCheckPictureHeight;
    PublishDeviceFacts(judged);
    CReportStream stream;
    CCheckKeeper keeper;
    int weak = 0, marginal = 0;
    LoggedReport r;
    while (log.Next(r)) {
        keeper.OnReport(r.ms, r.path, r.bytes.data(), r.bytes.size());
        if (stream.Apply(r.path, r.bytes.data(), r.bytes.size()) && stream.m_pSignalFrame)
            keeper.OnJudgedScan(*stream.m_pSignalFrame);
    }
    if (log.Broken(error, status)) return false;
    if (keeper.JudgedScans() == 0) {
        error = path + QStringLiteral(": holds no complete scan");
        status = kExitNoScanStored;
        return false;
    }
    check = CheckRecord{};
    check.id = QFileInfo(path).fileName();
    check.source = check.id;
    check.facts = DeviceInfo;
    check.scansJudged = keeper.JudgedScans();
    check.boards = keeper.Levels();
    for (const BoardLevels& b : check.boards)
        for (int32_t level : b.min) {
            const SignalClass c = ClassifyLevel(level, check.facts.nMaxSignal);
            weak += c == SignalClass::Weak;
            marginal += c == SignalClass::Marginal;
        }
    check.weak = weak;
    check.marginal = marginal;
    check.pass = weak == 0;
    check.lastScan = keeper.LastScan(check.facts);
    return true;
}

}  // namespace

std::unique_ptr<CResultStore> OpenStore(bool storeSet, const QString& storeText, QString& error,
                                        int& status) {
    StoreLocation location;
    if (!ChooseStoreLocation(storeSet, storeText, location, error)) {
        status = kExitBadStore;
        return nullptr;
    }
    auto store = std::make_unique<CResultStore>(location);
    if (!store->Open(error)) {
        status = kExitStoreUnavailable;
        return nullptr;
    }
    return store;
}

ChartBaseline BaselineOf(const CheckRecord& check) {
    ChartBaseline baseline;
    for (const BoardLevels& b : check.boards) {
        std::vector<double>& shares = baseline.shares[{b.side, b.index}];
        for (int32_t level : b.min) shares.push_back(PercentOfMax(level, check.facts.nMaxSignal) / 100.0);
    }
    return baseline;
}

bool LoadNamedCheck(const QString& name, bool storeSet, const QString& storeText, CheckRecord& check,
                    QString& error, int& status) {
    const QRegularExpression bySerial(QStringLiteral("^(\\d{1,10}):(first|last)$"));
    const QRegularExpressionMatch m = bySerial.match(name);
    if (!m.hasMatch() && QFileInfo(name).isFile()) return JudgeLog(name, check, error, status);
    std::unique_ptr<CResultStore> store = OpenStore(storeSet, storeText, error, status);
    if (!store) return false;
    QString id = name;
    if (m.hasMatch()) {
        bool ok = false;
        const qlonglong serial = m.captured(1).toLongLong(&ok);
        std::vector<CheckSummary> history;
        if (!ok || serial > INT32_MAX || !store->History(int(serial), history, error)) {
            if (error.isEmpty()) error = QStringLiteral("'%1' is not a serial number").arg(m.captured(1));
            status = ok && serial <= INT32_MAX ? int(kExitStoreUnavailable) : int(kExitUsage);
            return false;
        }
        if (history.empty()) {
            error =
                QStringLiteral("%1: no check of frame %2").arg(store->Location().Display(), m.captured(1));
            status = kExitNoSuchCheck;
            return false;
        }
        id = m.captured(2) == QLatin1String("first") ? history.front().id : history.back().id;
    }
    std::optional<CheckRecord> got = store->Get(id, error);
    if (!got) {
        status =
            error.contains(QStringLiteral("no check with id")) ? kExitNoSuchCheck : kExitStoreUnavailable;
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
    if (store.requested && !check.requested) {
        error = QStringLiteral("--store is for --baseline's check: --baseline is missing");
        return false;
    }
    option = BaselineOption{check.requested, check.file, store.requested, store.file};
    return true;
}

bool LoadBaseline(const BaselineOption& option, ChartBaseline& baseline, QString& error, int& status) {
    CheckRecord check;
    const DeviceFacts before = DeviceInfo;  // judging a log sets the facts; the window's own come later
    const bool ok = LoadNamedCheck(option.check, option.storeSet, option.store, check, error, status);
    PublishDeviceFacts(before);
    if (!ok) return false;
    baseline = BaselineOf(check);
    return true;
}

QString BaselineTitleSuffix(const BaselineOption& option) {
    return option.requested ? QStringLiteral("  [baseline: %1]").arg(QFileInfo(option.check).fileName())
                            : QString();
}
