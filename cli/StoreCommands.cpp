// vireskan store --push, history and compare: a frame's checks as the results store keeps them.

#include "cli/StoreCommands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "chart/BaselineOutline.h"
#include "cli/CheckStore.h"
#include "cli/Command.h"
#include "cli/ResultJson.h"
#include "cli/Subcommands.h"
#include "draw/PictureExport.h"
#include "formats/ReportLog.h"
#include "judge/Compare.h"
#include "judge/Findings.h"
#include "judge/Judge.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/NamedCheck.h"
#include "store/FindingsJson.h"
#include "store/ResultStore.h"
#include "store/Spool.h"
#include "store/StoreLocation.h"

namespace {

// RebuildLastScan gets this size for the window and ComposeSnapshot gets it for the picture. Both
// take the same pair in DrawCheck, so the rebuilt scan and its drawing agree on the size.
constexpr int kPictureWidth = kCheckPictureWidth;
constexpr int kPictureHeight = kCheckPictureHeight;
// Kept as text because it serves twice in CompareJob: shown in messages as it stands, and parsed
// by ParsePoints into the share that is compared.
constexpr const char* kDefaultDrop = "20";
// How many rows history's list of fallen channels keeps, counted after the sort.
constexpr int kMostFallen = 10;

// Written by length and not as a format, so a % in a message or a store's name stays as it is. The
// flush puts the text out before whatever the command reports next; Push prints its counts this
// way ahead of a refusal.
void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString Time(const QString& iso) {
    // "2026-12-16T15:04:05.123Z" -> "2026-12-16 15:04:05"
    QString t = iso.left(19);
    // The first 19 characters end with the seconds, so fraction and Z are already gone here. An
    // empty or shorter text passes through without an error.
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    return t;
}

// A name from a store or a log as one line of a terminal shows it: control characters (an escape
// sequence's ESC among them) and bytes that are not UTF-8 as \xNN, cut to width characters with "..."
// after a cut, so no stored text moves the cursor, recolours the terminal or floods the screen.
constexpr int kStationWidth = 20;  // history's table
constexpr int kNameWidth = 60;     // compare's A: and B: lines
QString Shown(const QString& text, int width) {
    const QString printable = Printable(text);
    // Measured after the escaping, because one control character grows to the four of \xNN and it
    // is the printed length that has to fit the column.
    if (printable.size() <= width) return printable;
    // The dots count towards the width: for a width of 20 the cut is at 17, and 17 characters with
    // "..." make 20 again.
    qsizetype cut = width - 3;
    // QString counts UTF-16 units, and a character outside the basic plane takes two. With the cut
    // at 17, a high surrogate at index 16 would lose its partner, so the cut moves to 16 and the
    // whole character is dropped.
    if (cut > 0 && printable[cut - 1].isHighSurrogate()) --cut;
    return printable.left(cut) + QStringLiteral("...");
}

// Rounded for display only: every decision was taken on the exact shares.
QString Points(const Share& v) { return QString::asprintf("%+.1f", v.Percent()); }
// Without a sign, for levels; Points above writes the sign because it is for changes.
QString Percent(const Share& v) { return QString::asprintf("%.1f", v.Percent()); }
QString Board(int side, int index) { return QString::fromStdString(BoardName(side, index)); }
// "1 channel", "3 channels"
QString Channels(qsizetype n) { return QStringLiteral("%1 channel%2").arg(n).arg(n == 1 ? "" : "s"); }

// Used for both sides of compare. The kind is passed in because the record itself is not asked
// whether it came from a log; the caller has found that out from the name.
QJsonObject CheckSummaryJson(const CheckRecord& c, bool fromLog) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), c.id);
    o.insert(QStringLiteral("kind"), fromLog ? QStringLiteral("log") : QStringLiteral("stored"));
    o.insert(QStringLiteral("time"), TextOrNull(c.timeUtc));
    o.insert(QStringLiteral("station"), TextOrNull(c.station));
    o.insert(QStringLiteral("serial"), c.facts.nSerialNumber);
    o.insert(QStringLiteral("maxSignal"), c.facts.nMaxSignal);
    o.insert(QStringLiteral("result"), c.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    o.insert(QStringLiteral("scansJudged"), c.scansJudged);
    o.insert(QStringLiteral("weakChannels"), c.weak);
    o.insert(QStringLiteral("marginalChannels"), c.marginal);
    return o;
}

// One group of fallen channels as a line for people. The missing forms are handled first and
// return, so the code from the range on deals with groups that have figures for their fall.
QString GroupText(const FallenGroup& g) {
    const QString board = Board(g.side, g.index);
    // A board's channels are numbered from 1, so for a whole board the last number is also the
    // count: last 64 gives "(64 channels before)".
    if (g.missing && g.kind == FallenGroup::Kind::Board)
        return QStringLiteral("whole board %1: missing (%2 before)").arg(board, Channels(g.last));
    // A single channel is a group whose first and last number are the same; it gets the singular
    // wording and no count.
    if (g.missing && g.first == g.last)
        return QStringLiteral("channel %1 %2: missing").arg(board).arg(g.first);
    // Here the group need not start at 1, so the count is worked out: channels 5 to 8 give 8 - 5 +
    // 1 = "4 channels before".
    if (g.missing)
        return QStringLiteral("channels %1 %2-%3: missing (%4 before)")
            .arg(board)
            .arg(g.first)
            .arg(g.last)
            .arg(Channels(g.last - g.first + 1));
    // One figure when all fell alike, otherwise the span from the smallest fall to the greatest,
    // as in "-21.0 to -35.5". Equality is decided on the exact shares, not on the rounded texts.
    const QString range = CompareShares(g.worst, g.least) == 0
                              ? Points(g.worst)
                              : QStringLiteral("%1 to %2").arg(Points(g.least), Points(g.worst));
    switch (g.kind) {
        case FallenGroup::Kind::Board:
            // A board can count as fallen as a whole although some channels stood too low to lose
            // that many points. With last 64 and fell 62 the text says "62 of 64 channels (the
            // other 2 were too low to fall that far)"; with fell 63 it says "the other was".
            if (g.fell < g.last)
                return QStringLiteral(
                           "whole board %1: %2 of %3 channels (%4 too low to fall that far), %5 points")
                    .arg(board)
                    .arg(g.fell)
                    .arg(g.last)
                    .arg(g.last - g.fell == 1 ? QStringLiteral("the other was")
                                              : QStringLiteral("the other %1 were").arg(g.last - g.fell))
                    .arg(range);
            return QStringLiteral("whole board %1: all %2 channels, %3 points")
                .arg(board)
                .arg(g.last)
                .arg(range);
        case FallenGroup::Kind::Run:
            return QStringLiteral("run %1 channels %2-%3: %4 neighbouring channels, %5 points")
                .arg(board)
                .arg(g.first)
                .arg(g.last)
                .arg(g.last - g.first + 1)
                .arg(range);
        // The single channel leaves the switch for the return below it. With no default, a
        // compiler can warn when a new kind is added, and the function still returns a text for
        // each value.
        case FallenGroup::Kind::Channel:
            break;
    }
    return QStringLiteral("channel %1 %2: %3 points").arg(board).arg(g.first).arg(range);
}

// The words of the JSON member "kind". Programs read them, so they are part of the output format,
// unlike the wording of GroupText.
QString KindName(const FallenGroup& g) {
    switch (g.kind) {
        case FallenGroup::Kind::Board:
            return QStringLiteral("board");
        case FallenGroup::Kind::Run:
            return QStringLiteral("run");
        case FallenGroup::Kind::Channel:
            break;
    }
    return QStringLiteral("channel");
}

// Draws the check's last scan (with a baseline's outline when given) into FILE.
int DrawCheck(const char* command, char* program, const CheckRecord& check, const QString& file,
              const CheckRecord* baselineCheck) {
    // Tested first, so a name with another ending is refused before an application is started or a
    // scan is rebuilt.
    if (!PictureNameAllowed(file))
        return Refuse(command, QStringLiteral("'%1' must end in .png, .jpg, .jpeg or .bmp").arg(file),
                      kExitBadOutputName);
    std::unique_ptr<QGuiApplication> app;
    // A process may hold one Qt application object, so one is made only if the caller has none.
    // The test does not look at its type: a caller that started a plain QCoreApplication would be
    // left with that, which is why the callers here start a QGuiApplication when they mean to
    // draw. The pointer keeps a new one alive until the picture is saved.
    if (!QCoreApplication::instance()) app.reset(StartHeadlessApplication<QGuiApplication>(program));
    CJudge judge;
    // The frame belongs to judge, so judge has to stay in scope until ComposeSnapshot has drawn
    // from it.
    const CSignalFrame* frame = RebuildLastScan(check, kPictureWidth, kPictureHeight, judge);
    if (!frame)
        return Refuse(command, QStringLiteral("check %1 holds no scan to draw").arg(check.id),
                      kExitNoScanStored);
    // The empty baseline merely fills the variable when no check was given to outline; what tells
    // ComposeSnapshot that there is none is the null pointer in the call below.
    const ChartBaseline baseline = baselineCheck ? BaselineOf(*baselineCheck) : ChartBaseline{};
    const QImage picture =
        ComposeSnapshot(frame, kPictureWidth, kPictureHeight, UsesChineseTexts(QLocale::system()),
                        baselineCheck ? &baseline : nullptr);
    const SaveOutcome saved = SaveWindowPicture(picture, file);
    // A picture kept under another name because its own was taken meanwhile ends as every output does.
    if (!saved.ok)
        return Refuse(command, file + QStringLiteral(": ") + saved.error,
                      saved.keptAs.isEmpty() ? kExitWriteFailed : kExitNameTaken);
    return kExitOk;
}

}  // namespace

// The stored scan is itself the text of a report log. It is parsed as one and its reports are fed
// through a judge again, so the frame comes from judging the reports and not from stored levels.
const CSignalFrame* RebuildLastScan(const CheckRecord& check, int width, int height, CJudge& judge) {
    if (check.lastScan.isEmpty()) return nullptr;
    std::istringstream in(check.lastScan.toStdString());
    std::vector<LoggedReport> reports;
    std::string error;
    std::optional<DeviceFacts> facts;
    if (!ParseReportLog(in, reports, error, &facts)) return nullptr;
    // Facts written in the log part come before those of the record, which serve when the log has
    // none. The window size is then replaced by the caller's, whatever size was stored.
    DeviceFacts shown = facts.value_or(check.facts);
    shown.nWindowWidth = width;
    shown.nWindowHeight = height;
    // Facts and maximum signal are in place before the first report is fed, so that the whole scan
    // is judged under them. The facts go out through a free function and not into judge, so this
    // call has an effect beyond the judge passed in.
    PublishDeviceFacts(shown);
    judge.SetMaxSignal(shown.nMaxSignal);
    std::string reason;
    // Feed wants a place for its reason, but nothing reads it here. Whether there is something to
    // draw shows in LastJudgedFrame alone, and a log with several scans yields the last one
    // judged.
    for (const LoggedReport& r : reports) judge.Feed(r.ms, r.path, r.bytes.data(), r.bytes.size(), reason);
    return judge.LastJudgedFrame();
}

namespace {

// ---- store --push ------------------------------------------------------------------------------------

// What every store command takes beside its own: --store URL and --json.
struct StoreJob : CommandJob {
    // Unset means that no --store was given, which differs from one given with an empty value.
    // Both the flag and the text are handed on, so that the difference is kept.
    std::optional<QString> store;
    bool json = false;
    // As a member of the base it is destroyed after the members of a derived job. HistoryJob::db
    // therefore closes while the application still exists.
    std::unique_ptr<QCoreApplication> app;  // the store's drivers are plugins
};

// A template because the handler receives the concrete job type. It just notes the text; a URL
// that cannot be opened shows up later, when the command opens its store.
template <class Job>
OptionRow<Job> StoreRow() {
    return {{"store", "URL"}, [](Job& j, const QString& v) -> Outcome {
                j.store = v;
                return kGoOn;
            }};
}
// The nullptr in place of a value's name marks an option that takes no value, so the handler
// ignores its text.
template <class Job>
OptionRow<Job> JsonRow() {
    return {{"json", nullptr}, [](Job& j, const QString&) -> Outcome {
                j.json = true;
                return kGoOn;
            }};
}

// Write access is the default and serves store --push; history asks for Read. On a null result
// error and status are what the caller passes to Refuse.
std::unique_ptr<CResultStore> OpenJobStore(const StoreJob& job, QString& error, int& status,
                                           StoreAccess access = StoreAccess::Write) {
    return OpenStore(job.store.has_value(), job.store.value_or(QString()), error, status, access);
}

struct PushJob : StoreJob {
    bool push = false;
    bool retrySetAside = false;
};

// "a (2), b (1)": the stores other results wait for.
QString StoreCounts(const QMap<QString, int>& stores) {
    // A QMap is walked in the order of its keys, so the same stores come out in the same order on
    // each run. The names pass through Printable because they end up on a terminal.
    QStringList parts;
    for (auto it = stores.begin(); it != stores.end(); ++it)
        parts << QStringLiteral("%1 (%2)").arg(Printable(it.key())).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

// Opens the store, returns set-aside results to the queue if asked, pushes, then counts what is
// left. The counts are printed before the exit status is decided, so they also appear when the
// push failed.
int Push(PushJob& job, CFrameSession*) {
    // Has to come before the store is opened: the database drivers are plugins, and Qt loads them
    // with the help of the application object.
    job.app.reset(StartHeadlessApplication<QCoreApplication>(job.program));
    QString error;
    int status = kExitOk;
    std::unique_ptr<CResultStore> store = OpenJobStore(job, error, status);
    CSpool spool;
    if (!store) return Refuse(job.command, error, status);
    int retried = 0;
    // Before the push, so that the results brought back take part in this very round. If they
    // cannot be brought back, nothing is sent.
    if (job.retrySetAside && !spool.RetrySetAside(store->Location(), retried, error))
        return Refuse(job.command, error, kExitSpoolLeft);
    const CSpool::PushOutcome pushed = spool.Push(*store);
    // Both counts are taken after the push and for this store alone, so they say what remains, not
    // what there was at the start.
    const int waiting = int(spool.Pending(store->Location()).size());
    const int setAside = int(spool.SetAside(store->Location()).size());
    // One line: what this push did for its store, then what waits for others.
    QString line = QStringLiteral("%1: %2 sent, %3 already stored, %4 waiting, %5 set aside")
                       .arg(store->Location().Display())
                       .arg(pushed.sent)
                       .arg(pushed.already)
                       .arg(waiting)
                       .arg(setAside);
    // Shown whenever the option was given, also as "(0 tried again)", so the user sees that it
    // found nothing to retry.
    if (job.retrySetAside) line += QStringLiteral(" (%1 tried again)").arg(retried);
    if (!pushed.otherStores.isEmpty()) {
        // For two results waiting for store a and one for b this gives "; 3 wait for other stores:
        // a (2), b (1)". They are mentioned but do not affect the exit status, since this push
        // could not have sent them.
        int others = 0;
        for (int n : pushed.otherStores) others += n;
        line +=
            QStringLiteral("; %1 wait for other stores: %2").arg(others).arg(StoreCounts(pushed.otherStores));
    }
    Print(line + QLatin1Char('\n'));
    // The refusals go from the widest cause to the narrowest: the store failed, then spool files
    // could not be read, then results are left over. The first that applies sets the exit status.
    if (!pushed.ok) return Refuse(job.command, pushed.error, kExitStoreUnavailable);
    if (pushed.unreadable)
        return Refuse(job.command,
                      QStringLiteral("%1 damaged spool files left alone, the first: %2")
                          .arg(pushed.unreadable)
                          .arg(pushed.error),
                      kExitSpoolLeft);
    if (waiting > 0 || setAside > 0) {
        QString why = pushed.error;
        // The push's own error explains the rest best. Without one the text names a folder, and
        // set-aside results go first because they stay there until the option named in the text is
        // used.
        if (why.isEmpty())
            why = setAside > 0 ? QStringLiteral("results set aside in %1 (store --push --retry-set-aside)")
                                     .arg(spool.SetAsideFolder())
                               : QStringLiteral("results still wait in %1").arg(spool.Folder());
        return Refuse(job.command,
                      QStringLiteral("%1 waiting, %2 set aside: %3").arg(waiting).arg(setAside).arg(why),
                      kExitSpoolLeft);
    }
    return kExitOk;
}

// There is no run step: the whole work, with its output and its exit status, is in Push as the
// report.
const Command<PushJob> kStorePush = {
    .name = "store",
    .options = {StoreRow<PushJob>(),
                {{"push", nullptr},
                 [](PushJob& j, const QString&) -> Outcome {
                     j.push = true;
                     return kGoOn;
                 }},
                {{"retry-set-aside", nullptr},
                 [](PushJob& j, const QString&) -> Outcome {
                     j.retrySetAside = true;
                     return kGoOn;
                 }}},
    .validate = [](PushJob& j) -> Outcome {
        // Checked on the finished job and not in the handlers, so that the two options may come in
        // either order. Without --push the command refuses, and the text depends on whether
        // --retry-set-aside stood alone.
        if (j.push) return kGoOn;
        return Refuse(j.command,
                      j.retrySetAside ? QStringLiteral("--retry-set-aside goes with --push")
                                      : QStringLiteral("nothing to do: --push"),
                      kExitUsage);
    },
    .report = Push,
};

// ---- history -----------------------------------------------------------------------------------------

struct HistoryJob : StoreJob {
    std::optional<std::pair<QString, QString>> snapshot;  // --snapshot ID FILE
    int32_t serial = 0;
    std::unique_ptr<CResultStore> db;
    // The order matters beyond display: front() is taken as the first check and back() as the
    // last, for the comparison and for the snapshot's words.
    std::vector<CheckSummary> checks;   // oldest first
    std::vector<ChannelChange> fallen;  // the channels that fell most between the first check and the last
};

// --snapshot ID FILE takes two values: taken out before the parser sees them.
Outcome TakeSnapshot(HistoryJob& job, QStringList& args) {
    const qsizetype at = args.indexOf(QStringLiteral("--snapshot"));
    if (at < 0) return kGoOn;
    // Both values must exist. With program, 7, --snapshot, last, a.png the option is at 2 and
    // index 4 is within the size of 5; without the file the size is 4 and the command is refused.
    if (at + 2 >= args.size())
        return Refuse(job.command, QStringLiteral("--snapshot needs a check's id and a file"), kExitUsage);
    // Copied out before the removal below shifts the list. Removing three entries takes the option
    // and both values, so the parser sees the program and the serial number as if nothing else had
    // been typed.
    job.snapshot.emplace(args[at + 1], args[at + 2]);
    args.remove(at, 3);
    return kGoOn;
}

// arguments[0] exists because the command's description asks for one argument. A negative number
// begins with a dash like an option, hence the hint about -- in the text.
Outcome TakeSerial(HistoryJob& job, const QStringList& arguments) {
    if (ParseSerialNumber(arguments[0], job.serial)) return kGoOn;
    return Refuse(job.command,
                  QStringLiteral("'%1' is not a serial number (a whole number; -- before a negative one)")
                      .arg(arguments[0]),
                  kExitUsage);
}

// The stored check the snapshot names (an id, first or last) drawn into its file.
int DrawSnapshot(HistoryJob& job) {
    // Expects job.checks to hold at least one check, since first and last read its ends;
    // ReadHistory refuses an empty list before calling.
    QString id = job.snapshot->first, error;
    if (id == QLatin1String("first")) id = job.checks.front().id;
    if (id == QLatin1String("last")) id = job.checks.back().id;
    // An id is looked up in this frame's own list before it is fetched. The store may well hold it
    // for another frame, and drawing that one under this serial number would mislead.
    const bool ours =
        std::any_of(job.checks.begin(), job.checks.end(), [&](const CheckSummary& s) { return s.id == id; });
    if (!ours)
        return Refuse(job.command, QStringLiteral("frame %1 has no check %2").arg(job.serial).arg(id),
                      kExitNoSuchCheck);
    // The list holds summaries; the scan to draw comes with the full record.
    const std::optional<CheckRecord> check = job.db->Get(id, error);
    if (!check) return Refuse(job.command, error, kExitStoreUnavailable);
    return DrawCheck(job.command, job.program, *check, job.snapshot->second, nullptr);
}

// Fills the job for the report: the list of checks and, from two checks on, the channels that
// fell. With --snapshot it draws the picture instead and the tables are not prepared.
Outcome ReadHistory(HistoryJob& job, CFrameSession*) {
    // Drawing needs the GUI application, while the tables and the store's drivers manage with the
    // plain one. DrawCheck keeps whichever it finds, so the choice has to be made here.
    job.app.reset(job.snapshot ? StartHeadlessApplication<QGuiApplication>(job.program)
                               : StartHeadlessApplication<QCoreApplication>(job.program));
    QString error;
    int status = kExitOk;
    job.db = OpenJobStore(job, error, status, StoreAccess::Read);
    if (!job.db) return Refuse(job.command, error, status);
    if (!job.db->History(job.serial, job.checks, error))
        return Refuse(job.command, error, kExitStoreUnavailable);
    // Past this point the list is known to have an entry, which the uses of front() and back()
    // below and in DrawSnapshot depend on.
    if (job.checks.empty())
        return Refuse(
            job.command,
            QStringLiteral("%1: no check of frame %2").arg(job.db->Location().Display()).arg(job.serial),
            kExitNoSuchCheck);
    // The drawing's status becomes the outcome as it is, success included. CompareNamed differs:
    // it turns success into kGoOn, because there a report still follows.
    if (job.snapshot) return DrawSnapshot(job);
    // A single check has nothing to be compared with; fallen stays empty and the report lists the
    // check alone.
    if (job.checks.size() < 2) return kGoOn;
    const std::optional<CheckRecord> first = job.db->Get(job.checks.front().id, error);
    // The second record is fetched only after the first succeeded, so error still holds the
    // message of the one that failed.
    const std::optional<CheckRecord> last = first ? job.db->Get(job.checks.back().id, error) : std::nullopt;
    if (!first || !last) return Refuse(job.command, error, kExitStoreUnavailable);
    // Only the list of single changes is used here, not the groups. The sign is read from the
    // exact numerator, so a fall too small to show at one decimal still counts.
    for (const ChannelChange& change :
         CompareJudgements(JudgementOf(*first), JudgementOf(*last), Share{}).changes)
        if (change.change.num < 0) job.fallen.push_back(change);
    // A fall is negative, so ascending order puts the greatest first: -30 before -12. The stable
    // sort leaves channels with equal falls in the order of the comparison.
    std::stable_sort(
        job.fallen.begin(), job.fallen.end(),
        [](const ChannelChange& a, const ChannelChange& b) { return CompareShares(a.change, b.change) < 0; });
    // Cut after the sort, so the greatest falls remain. The test is needed because resize would
    // fill a shorter list up to ten with empty entries.
    if (job.fallen.size() > size_t(kMostFallen)) job.fallen.resize(kMostFallen);
    return kGoOn;
}

// The same data as HistoryText, for programs. "fallen" is present even when it is empty, so a
// reader finds the member for a frame with one check too.
QJsonObject HistoryJson(const HistoryJob& job) {
    QJsonObject out;
    out.insert(QStringLiteral("serial"), job.serial);
    out.insert(QStringLiteral("store"), job.db->Location().Display());
    QJsonArray list;
    for (const CheckSummary& s : job.checks) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), s.id);
        o.insert(QStringLiteral("time"), TextOrNull(s.timeUtc));
        o.insert(QStringLiteral("station"), TextOrNull(s.station));
        o.insert(QStringLiteral("source"), s.source);
        o.insert(QStringLiteral("result"), s.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
        o.insert(QStringLiteral("weakChannels"), s.weak);
        o.insert(QStringLiteral("marginalChannels"), s.marginal);
        // null: kept before findings were, which is not "none".
        o.insert(QStringLiteral("findings"),
                 s.findings ? QJsonValue(FindingsToJson(*s.findings)) : QJsonValue(QJsonValue::Null));
        list.append(o);
    }
    out.insert(QStringLiteral("checks"), list);
    QJsonArray fell;
    for (const ChannelChange& f : job.fallen) {
        QJsonObject o;
        o.insert(QStringLiteral("board"), Board(f.side, f.index));
        o.insert(QStringLiteral("channel"), f.channel);
        o.insert(QStringLiteral("before"), Round1(f.before.Percent()));
        o.insert(QStringLiteral("after"), Round1(f.after.Percent()));
        o.insert(QStringLiteral("change"), Round1(f.change.Percent()));
        // The names before before and after, kept readable for one release.
        o.insert(QStringLiteral("first"), Round1(f.before.Percent()));
        o.insert(QStringLiteral("last"), Round1(f.after.Percent()));
        fell.append(o);
    }
    out.insert(QStringLiteral("fallen"), fell);
    return out;
}

QString HistoryText(const HistoryJob& job) {
    QString text = QStringLiteral("frame %1: %2 check%3 in %4\n")
                       .arg(job.serial)
                       .arg(job.checks.size())
                       .arg(job.checks.size() == 1 ? "" : "s")
                       .arg(job.db->Location().Display());
    // The widths here and in the row below have to match. 19 is the length of a time from Time,
    // and 20 is kStationWidth, to which Shown cuts the name; the id comes last because its length
    // is free.
    text += QString::asprintf("%-19s  %-20s  %-6s %5s %9s  %s\n", "time (UTC)", "station", "result", "weak",
                              "marginal", "id");
    for (const CheckSummary& s : job.checks) {
        text += QString::asprintf("%-19s  %-20s  %-6s %5d %9d  %s\n", qPrintable(Time(s.timeUtc)),
                                  qPrintable(Shown(s.station, kStationWidth)), s.pass ? "PASS" : "FAIL",
                                  s.weak, s.marginal, qPrintable(s.id));
        text +=
            QStringLiteral("  findings: ") +
            (s.findings ? QString::fromStdString(FindingsBrief(*s.findings)) : QStringLiteral("not kept")) +
            QLatin1Char('\n');
    }
    // Leaves before the sentence about falls: with one check, saying that no channel fell would
    // claim a comparison that was not made.
    if (job.checks.size() < 2) return text;
    if (job.fallen.empty()) return text + QStringLiteral("no channel's minimum fell since the first check\n");
    text +=
        QStringLiteral("channels whose minimum fell most since the first check (% of the maximum signal):\n");
    // Header and rows share their widths: text for the board, then right-aligned numbers so the
    // decimal points line up. The rows are in the order ReadHistory sorted them.
    text += QString::asprintf("%-6s %7s %7s %7s %8s\n", "board", "channel", "first", "last", "change");
    for (const ChannelChange& f : job.fallen)
        text += QString::asprintf("%-6s %7d %7s %7s %8s\n", qPrintable(Board(f.side, f.index)), f.channel,
                                  qPrintable(Percent(f.before)), qPrintable(Percent(f.after)),
                                  qPrintable(Points(f.change)));
    return text;
}

// TakeSnapshot is listed under takenFirst because an option row has room for one value. The run
// step loads and compares, and the report chooses between JSON and text.
const Command<HistoryJob> kHistory = {
    .name = "history",
    .takenFirst = {TakeSnapshot},
    .options = {StoreRow<HistoryJob>(), JsonRow<HistoryJob>()},
    .arguments = {1, "no serial number given", TakeSerial},
    .run = ReadHistory,
    .report = [](HistoryJob& job, CFrameSession*) -> int {
        job.json ? PrintJson(HistoryJson(job)) : Print(HistoryText(job));
        return kExitOk;
    },
};

// ---- compare -----------------------------------------------------------------------------------------

struct CompareJob : StoreJob {
    QStringList names;  // A and B
    // The limit twice: as typed, for the messages, and as an exact share, for the comparison.
    // JudgeDrop sets both together so that the text names the limit that was applied.
    QString dropText = QLatin1String(kDefaultDrop);
    Share drop = ParsePoints(kDefaultDrop).value_or(Share{});
    std::optional<QString> picture;
    CheckRecord a, b;
    // Whether each name was a report log. It does not enter the comparison; it selects the "kind"
    // in the JSON and the form of the A: and B: lines.
    bool aLog = false, bLog = false;
    Comparison result;
};

// Share{1, 1} is the whole, so "100" is the highest value accepted. The job is changed after the
// test has passed, and until then it keeps the default.
Outcome JudgeDrop(CompareJob& job, const QString& value) {
    const std::optional<Share> drop = ParsePoints(value.toStdString());
    if (drop && CompareShares(*drop, Share{1, 1}) <= 0) {
        job.drop = *drop;
        job.dropText = value;
        return kGoOn;
    }
    return Refuse(job.command, QStringLiteral("--drop '%1' is not a number from 0 to 100").arg(value),
                  kExitBadDrop);
}

// Just an empty name is caught here; the file's ending is tested by DrawCheck once both checks are
// loaded and compared.
Outcome JudgePicture(CompareJob& job, const QString& value) {
    if (value.isEmpty())
        return Refuse(job.command, QStringLiteral("--picture needs a file name"), kExitUsage);
    job.picture = value;
    return kGoOn;
}

// Loads A and B, compares them and draws the picture if one is wanted. The picture comes before
// the report, so when it fails the command ends with the drawing's status.
Outcome CompareNamed(CompareJob& job, CFrameSession*) {
    // The GUI application is also a QCoreApplication, so it serves the store's plugins as well as
    // the drawing.
    job.app.reset(StartHeadlessApplication<QGuiApplication>(job.program));
    QString error;
    int status = kExitOk;
    for (int i = 0; i < 2; ++i)
        if (!LoadNamedCheck(job.names[i], job.store.has_value(), job.store.value_or(QString()),
                            i == 0 ? job.a : job.b, error, status))
            return Refuse(job.command, error, status);
    // A name that is an existing file is described as a report log in the output, any other as a
    // stored check.
    job.aLog = QFileInfo(job.names[0]).isFile();
    job.bLog = QFileInfo(job.names[1]).isFile();
    // The order of the arguments gives the sign: A is before and B is after, so a channel that
    // lost signal from A to B has a negative change.
    job.result = CompareJudgements(JudgementOf(job.a), JudgementOf(job.b), job.drop);
    if (!job.picture) return kGoOn;
    // B is the check drawn with its own bars; A just supplies the outline over them.
    const int drawn = DrawCheck(job.command, job.program, job.b, *job.picture, &job.a);
    return drawn == kExitOk ? kGoOn : Outcome(drawn);
}

QJsonArray FallenJson(const Comparison& result) {
    QJsonArray fell;
    for (const FallenGroup& g : result.fallen) {
        QJsonObject o;
        o.insert(QStringLiteral("kind"), KindName(g));
        o.insert(QStringLiteral("board"), Board(g.side, g.index));
        o.insert(QStringLiteral("first"), g.first);
        o.insert(QStringLiteral("last"), g.last);
        o.insert(QStringLiteral("missing"), g.missing);
        // Unknown for what B lacks: null, not 0.
        o.insert(QStringLiteral("fell"), g.missing ? QJsonValue() : QJsonValue(g.fell));
        // Worst and least are rounded to one decimal for the reader. The groups were formed
        // beforehand from the exact shares, so rounding cannot move a channel across the limit.
        o.insert(QStringLiteral("worst"), g.missing ? QJsonValue() : QJsonValue(Round1(g.worst.Percent())));
        o.insert(QStringLiteral("least"), g.missing ? QJsonValue() : QJsonValue(Round1(g.least.Percent())));
        fell.append(o);
    }
    return fell;
}

// Every channel's change, board by board.
QJsonArray ChangesJson(const Comparison& result) {
    QJsonArray boards;
    // The outer loop has no step of its own; the inner one moves i on. It runs at least once per
    // board, as head matches itself, so the loop ends. With three changes of one board and two of
    // the next, i goes 0, 3, 5. The changes of a board must stand together, or it would appear
    // twice.
    for (size_t i = 0; i < result.changes.size();) {
        const ChannelChange& head = result.changes[i];
        QJsonArray changes;
        for (; i < result.changes.size() && result.changes[i].side == head.side &&
               result.changes[i].index == head.index;
             ++i)
            changes.append(Round1(result.changes[i].change.Percent()));
        QJsonObject o;
        o.insert(QStringLiteral("board"), Board(head.side, head.index));
        o.insert(QStringLiteral("change"), changes);
        boards.append(o);
    }
    return boards;
}

// Both checks of one frame: the same model and serial number.
bool SameFrame(const CompareJob& job) {
    // The serial number by itself is not taken as proof of the same frame; the model has to agree
    // too. The answer is information for the reader and does not stop the comparison or change its
    // result.
    return job.a.facts.nSerialNumber == job.b.facts.nSerialNumber &&
           job.a.facts.nModelCode == job.b.facts.nModelCode;
}

QJsonObject CompareJson(const CompareJob& job) {
    QJsonObject out;
    out.insert(QStringLiteral("a"), CheckSummaryJson(job.a, job.aLog));
    out.insert(QStringLiteral("b"), CheckSummaryJson(job.b, job.bLog));
    // The same test that decides the exit status in kCompare; the two must stay alike, or the JSON
    // would contradict the status.
    out.insert(QStringLiteral("result"),
               job.result.fallen.empty() ? QStringLiteral("pass") : QStringLiteral("fail"));
    out.insert(QStringLiteral("sameFrame"), SameFrame(job));
    out.insert(QStringLiteral("drop"), job.drop.Percent());
    out.insert(QStringLiteral("channels"), int(job.result.changes.size()));
    out.insert(QStringLiteral("missingChannels"), qint64(job.result.missingChannels));
    const QJsonArray fallen = FallenJson(job.result);
    out.insert(QStringLiteral("fallen"), fallen);
    // The name before fallen, kept readable for one release.
    out.insert(QStringLiteral("fell"), fallen);
    out.insert(QStringLiteral("boards"), ChangesJson(job.result));
    // Each fallen group's shape with its likely cause, in the order of fallen.
    out.insert(QStringLiteral("findings"), FindingsToJson(DiagnoseFall(job.result, JudgementOf(job.b))));
    return out;
}

// A log is described by how many scans were judged, a stored check by its time, station and
// verdict. Names are cut by Shown so that each check stays on a readable line.
QString Describe(const CheckRecord& r, bool log) {
    return log ? QStringLiteral("%1 (report log, serial %2, %3 judged scan%4)")
                     .arg(Shown(r.id, kNameWidth))
                     .arg(r.facts.nSerialNumber)
                     .arg(r.scansJudged)
                     .arg(r.scansJudged == 1 ? "" : "s")
               : QStringLiteral("%1 (%2 UTC, station %3, serial %4, %5)")
                     .arg(r.id, Time(r.timeUtc), Shown(r.station, kNameWidth))
                     .arg(r.facts.nSerialNumber)
                     .arg(r.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
}

QString CompareText(const CompareJob& job) {
    QString text = QStringLiteral("A: ") + Describe(job.a, job.aLog) + QLatin1Char('\n');
    text += QStringLiteral("B: ") + Describe(job.b, job.bLog) + QLatin1Char('\n');
    // Told and not refused: the comparison below goes on, so replacing one frame by another can
    // still be looked at.
    if (!SameFrame(job))
        text += QStringLiteral("A and B are different frames: model %1 serial %2, model %3 serial %4\n")
                    .arg(job.a.facts.nModelCode)
                    .arg(job.a.facts.nSerialNumber)
                    .arg(job.b.facts.nModelCode)
                    .arg(job.b.facts.nSerialNumber);
    text += QStringLiteral("%1 compared by their minimum, in points of % of the maximum signal\n")
                .arg(Channels(qsizetype(job.result.changes.size())));
    // The message repeats the limit as the user typed it, so "20" is not turned into another
    // spelling.
    if (job.result.fallen.empty())
        return text + QStringLiteral("no channel fell by more than %1 points\n").arg(job.dropText);
    text += QStringLiteral("missing in B, or fell by more than %1 points:\n").arg(job.dropText);
    // Each group with the shape it makes, its likely cause and what to do.
    const std::vector<Finding> findings = DiagnoseFall(job.result, JudgementOf(job.b));
    for (size_t i = 0; i < job.result.fallen.size(); ++i) {
        text += QStringLiteral("  ") + GroupText(job.result.fallen[i]) + QLatin1Char('\n');
        // A group without a finding keeps its own line and just lacks the advice; without this
        // test the access by index could run past the end of findings.
        if (i >= findings.size()) continue;
        // The three texts go in with a single arg call, which fills the markers in one pass. A
        // percent sign followed by a digit inside a cause is then not mistaken for a marker.
        text +=
            QStringLiteral("    %1: likely %2\n    do: %3\n")
                .arg(QString::fromLatin1(FindingWords(findings[i].kind)),
                     QString::fromStdString(findings[i].cause), QString::fromStdString(findings[i].action));
    }
    return text;
}

const Command<CompareJob> kCompare = {
    .name = "compare",
    .options = {StoreRow<CompareJob>(),
                JsonRow<CompareJob>(),
                {{"drop", "P"}, JudgeDrop},
                {{"picture", "FILE"}, JudgePicture}},
    .arguments = {2, "two checks are needed: A and B",
                  [](CompareJob& j, const QStringList& names) -> Outcome {
                      j.names = names;
                      return kGoOn;
                  }},
    .run = CompareNamed,
    .report = [](CompareJob& job, CFrameSession*) -> int {
        job.json ? PrintJson(CompareJson(job)) : Print(CompareText(job));
        // Decided after the output, in both forms alike: a script can read the status without
        // parsing the text.
        return job.result.fallen.empty() ? int(kExitOk) : int(kExitCheckFailed);
    },
};

}  // namespace

// These three share one signature so that the command table in cli/Usage.cpp can point to them.
// Each hands its description to RunCommand, which does the parsing and calls the steps.
int RunStoreCommand(QStringList args, char* program) {
    return RunCommand(kStorePush, std::move(args), program);
}
int RunHistory(QStringList args, char* program) { return RunCommand(kHistory, std::move(args), program); }
int RunCompare(QStringList args, char* program) { return RunCommand(kCompare, std::move(args), program); }
