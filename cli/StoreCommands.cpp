// vireskan store --push, history and compare: a frame's checks as the results store keeps them.

#include "cli/StoreCommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "chart/BaselineOutline.h"
#include "cli/CheckStore.h"
#include "cli/Cli.h"
#include "cli/CommandSupport.h"
#include "device/ReportLog.h"
#include "draw/PictureExport.h"
#include "model/ReportStream.h"
#include "model/SignalClass.h"
#include "model/SignalModel.h"
#include "picture/UiTexts.h"
#include "picture/WindowPicture.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"
#include "source/NamedCheck.h"
#include "store/CheckCompare.h"
#include "store/ResultStore.h"
#include "store/Spool.h"
#include "store/StoreLocation.h"

namespace {

constexpr int kPictureWidth = kCheckPictureWidth;
constexpr int kPictureHeight = kCheckPictureHeight;
constexpr double kDefaultDrop = 20.0;
constexpr int kMostFallen = 10;

void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void PrintJson(const QJsonObject& object) {
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString Time(const QString& iso) {
    // "2026-12-16T15:04:05.123Z" -> "2026-12-16 15:04:05"
    QString t = iso.left(19);
    t.replace(QLatin1Char('T'), QLatin1Char(' '));
    return t;
}

QString Points(double v) { return QString::asprintf("%+.1f", v); }
QString Percent(double v) { return QString::asprintf("%.1f", v); }
double Round1(double v) { return std::round(v * 10.0) / 10.0; }

QJsonObject CheckSummaryJson(const CheckRecord& c, bool fromLog) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), c.id);
    o.insert(QStringLiteral("kind"), fromLog ? QStringLiteral("log") : QStringLiteral("stored"));
    o.insert(QStringLiteral("time"), c.timeUtc);
    o.insert(QStringLiteral("station"), c.station);
    o.insert(QStringLiteral("serial"), c.facts.nSerialNumber);
    o.insert(QStringLiteral("maxSignal"), c.facts.nMaxSignal);
    o.insert(QStringLiteral("result"), c.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    o.insert(QStringLiteral("scansJudged"), c.scansJudged);
    return o;
}

QString GroupText(const FallenGroup& g) {
    const QString board = BoardLabel(g.side, g.index);
    if (g.missing)
        return QStringLiteral("whole board %1: missing (%2 channels before)").arg(board).arg(g.last);
    const QString range = g.worst == g.least
                              ? Points(g.worst)
                              : QStringLiteral("%1 to %2").arg(Points(g.least), Points(g.worst));
    switch (g.kind) {
        case FallenGroup::Kind::Board:
            if (g.fell < g.last)
                return QStringLiteral(
                           "whole board %1: %2 of %3 channels (the other %4 were too low to fall "
                           "that far), %5 points")
                    .arg(board)
                    .arg(g.fell)
                    .arg(g.last)
                    .arg(g.last - g.fell)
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
        case FallenGroup::Kind::Channel:
            break;
    }
    return QStringLiteral("channel %1 %2: %3 points").arg(board).arg(g.first).arg(range);
}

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
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg") &&
        suffix != QLatin1String("bmp"))
        return Refuse(command, QStringLiteral("'%1' must end in .png, .jpg, .jpeg or .bmp").arg(file),
                      kExitBadOutputName);
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) app.reset(StartHeadlessApplication<QGuiApplication>(program));
    std::unique_ptr<CSignalFrame> frame = RebuildLastScan(check, kPictureWidth, kPictureHeight);
    if (!frame)
        return Refuse(command, QStringLiteral("check %1 holds no scan to draw").arg(check.id),
                      kExitNoScanStored);
    const ChartBaseline baseline = baselineCheck ? BaselineOf(*baselineCheck) : ChartBaseline{};
    const QImage picture =
        ComposeSnapshot(frame.get(), kPictureWidth, kPictureHeight, UsesChineseTexts(QLocale::system()),
                        baselineCheck ? &baseline : nullptr);
    const SaveOutcome saved = SaveWindowPicture(picture, file);
    if (!saved.ok) return Refuse(command, file + QStringLiteral(": ") + saved.error, kExitWriteFailed);
    return kExitOk;
}

// Options every store command takes: --store URL, --json, -h.
struct Common {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QString()};
    QCommandLineOption store{QStringLiteral("store"), QString(), QStringLiteral("URL")};
    QCommandLineOption json{QStringLiteral("json"), QString()};
};

}  // namespace

std::unique_ptr<CSignalFrame> RebuildLastScan(const CheckRecord& check, int width, int height) {
    if (check.lastScan.isEmpty()) return nullptr;
    std::istringstream in(check.lastScan.toStdString());
    std::vector<LoggedReport> reports;
    std::string error;
    std::optional<DeviceFacts> facts;
    if (!ParseReportLog(in, reports, error, &facts)) return nullptr;
    DeviceInfo = facts.value_or(check.facts);
    DeviceInfo.nWindowWidth = width;
    DeviceInfo.nWindowHeight = height;
    CReportStream stream;
    bool complete = false;
    for (const LoggedReport& r : reports)
        if (stream.Apply(r.path, r.bytes.data(), r.bytes.size())) complete = true;
    if (!complete || !stream.m_pSignalFrame) return nullptr;
    return std::move(stream.m_pSignalFrame);
}

int RunStoreCommand(QStringList args, char* program) {
    std::unique_ptr<QCoreApplication> app(StartHeadlessApplication<QCoreApplication>(program));
    QCommandLineParser parser;
    Common c;
    const QCommandLineOption push(QStringLiteral("push"), QString());
    parser.addOptions({c.help, c.store, push});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("store", parser.errorText(), kExitUsage);
    if (parser.isSet(c.help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse("store",
                      QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]),
                      kExitUsage);
    if (!parser.isSet(push)) return Refuse("store", QStringLiteral("nothing to do: --push"), kExitUsage);
    QString error;
    int status = kExitOk;
    std::unique_ptr<CResultStore> store =
        OpenStore(parser.isSet(c.store), parser.value(c.store), error, status);
    CSpool spool;
    if (!store) return Refuse("store", error, status);
    const CSpool::PushOutcome pushed = spool.Push(*store);
    Print(QStringLiteral("%1 results sent to %2").arg(pushed.sent).arg(store->Location().Display()) +
          (pushed.already ? QStringLiteral(", %1 it had already").arg(pushed.already) : QString()) +
          QStringLiteral("; %1 still waiting\n").arg(spool.Pending(store->Location()).size()));
    if (!pushed.ok) return Refuse("store", pushed.error, kExitStoreUnavailable);
    if (pushed.unreadable)
        return Refuse("store",
                      QStringLiteral("%1 damaged spool files left alone, the first: %2")
                          .arg(pushed.unreadable)
                          .arg(pushed.error),
                      kExitSpoolLeft);
    return kExitOk;
}

int RunHistory(QStringList args, char* program) {
    // --snapshot ID FILE takes two values: taken out before the parser sees them.
    QString snapshotId, snapshotFile;
    const qsizetype at = args.indexOf(QStringLiteral("--snapshot"));
    if (at >= 0) {
        if (at + 2 >= args.size())
            return Refuse("history", QStringLiteral("--snapshot needs a check's id and a file"), kExitUsage);
        snapshotId = args[at + 1];
        snapshotFile = args[at + 2];
        args.remove(at, 3);
    }
    std::unique_ptr<QCoreApplication> app(snapshotFile.isEmpty()
                                              ? StartHeadlessApplication<QCoreApplication>(program)
                                              : StartHeadlessApplication<QGuiApplication>(program));
    QCommandLineParser parser;
    Common c;
    parser.addOptions({c.help, c.store, c.json});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("history", parser.errorText(), kExitUsage);
    if (parser.isSet(c.help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) return Refuse("history", QStringLiteral("no serial number given"), kExitUsage);
    if (positional.size() > 1)
        return Refuse("history", QStringLiteral("unexpected argument '%1'").arg(positional[1]), kExitUsage);
    int serial = 0;
    if (!WholeNumber(positional[0], 0, INT32_MAX, serial))
        return Refuse("history", QStringLiteral("'%1' is not a serial number").arg(positional[0]),
                      kExitUsage);

    QString error;
    int status = kExitOk;
    std::unique_ptr<CResultStore> store =
        OpenStore(parser.isSet(c.store), parser.value(c.store), error, status);
    if (!store) return Refuse("history", error, status);
    std::vector<CheckSummary> checks;
    if (!store->History(serial, checks, error)) return Refuse("history", error, kExitStoreUnavailable);
    if (checks.empty())
        return Refuse("history",
                      QStringLiteral("%1: no check of frame %2").arg(store->Location().Display()).arg(serial),
                      kExitNoSuchCheck);

    if (!snapshotFile.isEmpty()) {
        QString id = snapshotId;
        if (id == QLatin1String("first")) id = checks.front().id;
        if (id == QLatin1String("last")) id = checks.back().id;
        const bool ours =
            std::any_of(checks.begin(), checks.end(), [&](const CheckSummary& s) { return s.id == id; });
        if (!ours)
            return Refuse("history", QStringLiteral("frame %1 has no check %2").arg(serial).arg(id),
                          kExitNoSuchCheck);
        const std::optional<CheckRecord> check = store->Get(id, error);
        if (!check) return Refuse("history", error, kExitStoreUnavailable);
        return DrawCheck("history", program, *check, snapshotFile, nullptr);
    }

    // The channels that fell most between the first check and the last.
    std::vector<ChannelChange> fallen;
    if (checks.size() > 1) {
        const std::optional<CheckRecord> first = store->Get(checks.front().id, error);
        const std::optional<CheckRecord> last = first ? store->Get(checks.back().id, error) : std::nullopt;
        if (!first || !last) return Refuse("history", error, kExitStoreUnavailable);
        for (const ChannelChange& change : CompareChecks(*first, *last, 0.0).changes)
            if (change.change < 0) fallen.push_back(change);
        std::stable_sort(fallen.begin(), fallen.end(),
                         [](const ChannelChange& a, const ChannelChange& b) { return a.change < b.change; });
        if (fallen.size() > size_t(kMostFallen)) fallen.resize(kMostFallen);
    }

    if (parser.isSet(c.json)) {
        QJsonObject out;
        out.insert(QStringLiteral("serial"), serial);
        out.insert(QStringLiteral("store"), store->Location().Display());
        QJsonArray list;
        for (const CheckSummary& s : checks) {
            QJsonObject o;
            o.insert(QStringLiteral("id"), s.id);
            o.insert(QStringLiteral("time"), s.timeUtc);
            o.insert(QStringLiteral("station"), s.station);
            o.insert(QStringLiteral("source"), s.source);
            o.insert(QStringLiteral("result"), s.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
            o.insert(QStringLiteral("weakChannels"), s.weak);
            o.insert(QStringLiteral("marginalChannels"), s.marginal);
            list.append(o);
        }
        out.insert(QStringLiteral("checks"), list);
        QJsonArray fell;
        for (const ChannelChange& f : fallen) {
            QJsonObject o;
            o.insert(QStringLiteral("board"), BoardLabel(f.side, f.index));
            o.insert(QStringLiteral("channel"), f.channel);
            o.insert(QStringLiteral("first"), Round1(f.before));
            o.insert(QStringLiteral("last"), Round1(f.after));
            o.insert(QStringLiteral("change"), Round1(f.change));
            fell.append(o);
        }
        out.insert(QStringLiteral("fallen"), fell);
        PrintJson(out);
        return kExitOk;
    }
    QString text = QStringLiteral("frame %1: %2 checks in %3\n")
                       .arg(serial)
                       .arg(checks.size())
                       .arg(store->Location().Display());
    text += QString::asprintf("%-19s  %-20s  %-6s %5s %9s  %s\n", "time (UTC)", "station", "result", "weak",
                              "marginal", "id");
    for (const CheckSummary& s : checks)
        text += QString::asprintf("%-19s  %-20s  %-6s %5d %9d  %s\n", qPrintable(Time(s.timeUtc)),
                                  qPrintable(s.station.left(20)), s.pass ? "PASS" : "FAIL", s.weak,
                                  s.marginal, qPrintable(s.id));
    if (checks.size() > 1) {
        if (fallen.empty()) {
            text += QStringLiteral("no channel's minimum fell since the first check\n");
        } else {
            text += QStringLiteral(
                "channels whose minimum fell most since the first check (% of the maximum signal):\n");
            text +=
                QString::asprintf("%-6s %7s %7s %7s %8s\n", "board", "channel", "first", "last", "change");
            for (const ChannelChange& f : fallen)
                text += QString::asprintf("%-6s %7d %7s %7s %8s\n", qPrintable(BoardLabel(f.side, f.index)),
                                          f.channel, qPrintable(Percent(f.before)),
                                          qPrintable(Percent(f.after)), qPrintable(Points(f.change)));
        }
    }
    Print(text);
    return kExitOk;
}

int RunCompare(QStringList args, char* program) {
    std::unique_ptr<QCoreApplication> app(StartHeadlessApplication<QGuiApplication>(program));
    QCommandLineParser parser;
    Common c;
    const QCommandLineOption drop(QStringLiteral("drop"), QString(), QStringLiteral("P"));
    const QCommandLineOption picture(QStringLiteral("picture"), QString(), QStringLiteral("FILE"));
    parser.addOptions({c.help, c.store, c.json, drop, picture});
    if (!parser.parse(ParserArgs(args.mid(1)))) return Refuse("compare", parser.errorText(), kExitUsage);
    if (parser.isSet(c.help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        return Refuse("compare", QStringLiteral("two checks are needed: A and B"), kExitUsage);
    if (positional.size() > 2)
        return Refuse("compare", QStringLiteral("unexpected argument '%1'").arg(positional[2]), kExitUsage);
    double dropPoints = kDefaultDrop;
    if (parser.isSet(drop)) {
        bool ok = false;
        dropPoints = parser.value(drop).toDouble(&ok);
        if (!ok || !(dropPoints >= 0.0 && dropPoints <= 100.0))
            return Refuse("compare",
                          QStringLiteral("--drop '%1' is not a number from 0 to 100").arg(parser.value(drop)),
                          kExitBadDrop);
    }
    if (parser.isSet(picture) && parser.value(picture).isEmpty())
        return Refuse("compare", QStringLiteral("--picture needs a file name"), kExitUsage);

    CheckRecord a, b;
    QString error;
    int status = kExitOk;
    for (int i = 0; i < 2; ++i)
        if (!LoadNamedCheck(positional[i], parser.isSet(c.store), parser.value(c.store), i == 0 ? a : b,
                            error, status))
            return Refuse("compare", error, status);
    const bool aLog = QFileInfo(positional[0]).isFile(), bLog = QFileInfo(positional[1]).isFile();
    const Comparison result = CompareChecks(a, b, dropPoints);

    if (parser.isSet(picture)) {
        const int drawn = DrawCheck("compare", program, b, parser.value(picture), &a);
        if (drawn != kExitOk) return drawn;
    }
    if (parser.isSet(c.json)) {
        QJsonObject out;
        out.insert(QStringLiteral("a"), CheckSummaryJson(a, aLog));
        out.insert(QStringLiteral("b"), CheckSummaryJson(b, bLog));
        out.insert(QStringLiteral("drop"), dropPoints);
        out.insert(QStringLiteral("channels"), int(result.changes.size()));
        QJsonArray fell;
        for (const FallenGroup& g : result.fallen) {
            QJsonObject o;
            o.insert(QStringLiteral("kind"), KindName(g));
            o.insert(QStringLiteral("board"), BoardLabel(g.side, g.index));
            o.insert(QStringLiteral("first"), g.first);
            o.insert(QStringLiteral("last"), g.last);
            o.insert(QStringLiteral("missing"), g.missing);
            if (!g.missing) o.insert(QStringLiteral("fell"), g.fell);
            if (!g.missing) {
                o.insert(QStringLiteral("worst"), Round1(g.worst));
                o.insert(QStringLiteral("least"), Round1(g.least));
            }
            fell.append(o);
        }
        out.insert(QStringLiteral("fell"), fell);
        QJsonArray boards;
        for (size_t i = 0; i < result.changes.size();) {
            const ChannelChange& head = result.changes[i];
            QJsonArray changes;
            for (; i < result.changes.size() && result.changes[i].side == head.side &&
                   result.changes[i].index == head.index;
                 ++i)
                changes.append(Round1(result.changes[i].change));
            QJsonObject o;
            o.insert(QStringLiteral("board"), BoardLabel(head.side, head.index));
            o.insert(QStringLiteral("change"), changes);
            boards.append(o);
        }
        out.insert(QStringLiteral("boards"), boards);
        PrintJson(out);
    } else {
        auto describe = [](const CheckRecord& r, bool log) {
            return log ? QStringLiteral("%1 (report log, serial %2, %3 complete scans)")
                             .arg(r.id)
                             .arg(r.facts.nSerialNumber)
                             .arg(r.scansJudged)
                       : QStringLiteral("%1 (%2 UTC, station %3, serial %4, %5)")
                             .arg(r.id, Time(r.timeUtc), r.station)
                             .arg(r.facts.nSerialNumber)
                             .arg(r.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        };
        QString text = QStringLiteral("A: ") + describe(a, aLog) + QLatin1Char('\n');
        text += QStringLiteral("B: ") + describe(b, bLog) + QLatin1Char('\n');
        text +=
            QStringLiteral("%1 channels compared by their minimum, in points of % of the maximum signal\n")
                .arg(result.changes.size());
        if (result.fallen.empty()) {
            text += QStringLiteral("no channel fell by more than %1 points\n").arg(dropPoints);
        } else {
            text += QStringLiteral("fell by more than %1 points:\n").arg(dropPoints);
            for (const FallenGroup& g : result.fallen)
                text += QStringLiteral("  ") + GroupText(g) + QLatin1Char('\n');
        }
        Print(text);
    }
    return result.fallen.empty() ? int(kExitOk) : int(kExitCheckFailed);
}

const char* StoreCommandsHelp() {
    return "\n"
           "       vireskan store --push [--store URL]\n"
           "       vireskan history SERIAL [--store URL] [--json] [--snapshot ID FILE]\n"
           "       vireskan compare A B [--store URL] [--json] [--drop P] [--picture FILE]\n"
           "\n"
           "Every check is kept by the frame's serial number: in $XDG_DATA_HOME/vireskan/results.sqlite, or\n"
           "the store --store URL (or VIRESKAN_STORE) names: a file path or a postgresql:// URL.\n"
           "store --push: send the results waiting in the local spool to the store.\n"
           "history: the frame's checks, oldest first, and the channels whose minimum fell most since the\n"
           "first; --snapshot ID FILE draws a stored check's last scan (ID: an id, first or last).\n"
           "compare: A and B each a stored check's id, SERIAL:first, SERIAL:last or a report log; the\n"
           "channels whose minimum fell by more than P points (default 20) of % of the maximum signal, as\n"
           "whole boards, runs of neighbouring channels and single channels; --picture FILE draws B with\n"
           "A's levels as an outline over each bar. Exit status 3 when a channel fell that far.\n";
}
