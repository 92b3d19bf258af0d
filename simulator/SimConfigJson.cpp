// The simulated frame's JSON configuration: one frame object, or {"frames": [ … ]} for several. Every key
// is checked (name, type, range) so that a mistyped file is refused with the key named, never half-used.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "formats/JsonText.h"
#include "model/SignalModel.h"
#include "simulator/SimConfig.h"

namespace {

// A configuration file is a few kilobytes; the bound keeps a wrong path (a disk image, a device node) from
// being read whole.
constexpr qint64 kMaxConfigBytes = 16 * 1024 * 1024;
// The limit is inclusive: LoadSimConfig accepts 16 frames and refuses a 17th before it reads any
// of them.
constexpr int kMaxFrames = 16;
constexpr int kMaxCollections = 16;
// Feature replies are at most 24 bytes on the wire; a little room lets a test send a longer one.
constexpr int kMaxReplyBytes = 64;
// One hour in milliseconds (60 * 60 * 1000). It bounds scanIntervalMs and fits the int that the
// value ends up in.
constexpr long long kMaxIntervalMs = 3600000;

// The names accepted as keys of replies and as entries of faults.noAnswer. noAnswer also takes
// mode4, which is compared separately there, because a raw reply cannot be configured for it. The
// error messages list the names in this order.
const char* const kReplyKinds[] = {"identity1", "identity2", "configuration", "streaming",
                                   "ledCounts", "mode1",     "mode6"};
// A name that passes here is stored in the frame as a plain string, so the spelling has to match
// what the scan generator documents for its profiles.
const char* const kProfiles[] = {"healthy", "flat", "sound"};

// The first problem found, "<key path>: <what is wrong>"; reading stops at it.
struct Problem {
    // Holds a problem only after Set was called. The readers report success or failure through
    // their bool result, so nothing tests this string to find out whether reading failed.
    std::string message;
    // The result is false in every case, so that a reader can store the problem and fail in one
    // statement, "return p.Set(...)". A second call replaces the first message, which is why
    // callers must stop at the first false.
    bool Set(const std::string& where, const std::string& what) {
        // One line whatever the file holds: control characters in its keys and values are shown escaped.
        message.clear();
        // Works byte by byte. Bytes from 0x80 up are copied unchanged, so UTF-8 text in a key or
        // value stays readable; the cast to unsigned char keeps them from comparing as negative
        // and being escaped.
        for (const char ch : where + ": " + what) {
            if (ch == '\n') {
                message += "\\n";
            } else if ((unsigned char)ch < 0x20 || ch == 0x7F) {
                static const char kHex[] = "0123456789abcdef";
                message += "\\x";
                // High hex digit first, then the low one: the byte 0x1B comes out as \x1b. The
                // cast keeps the index into kHex from going negative.
                message += kHex[(unsigned char)ch >> 4];
                message += kHex[ch & 0xF];
            } else {
                message += ch;
            }
        }
        return false;
    }
};

// Where in the file a value sits, e.g. "frames[1].faults.noAnswer[0]"; a long key is cut so that the
// message stays one readable line.
std::string Join(const std::string& where, const std::string& key) {
    const std::string shown = jsontext::ShownName(key);
    // At the top level where is empty and the key stands alone, without a leading dot: "xBoards",
    // but "frames[1].xBoards" inside a list of frames.
    return where.empty() ? shown : where + "." + shown;
}

// Shows a value from the file in a message. Beyond 40 characters the rest is replaced by "...", so
// a huge string cannot swell the message.
std::string Quoted(const QString& s) {
    QString shown = s.left(40);
    if (s.size() > 40) shown += QStringLiteral("...");
    // Quoted by Qt: GCC's -Wrestrict misreads "'" + std::string + "'" when optimising (a false positive).
    return (QLatin1Char('\'') + shown + QLatin1Char('\'')).toStdString();
}

// Names the type found, with its article, to complete "must be ..., not ...". The default case is
// what a value that is absent altogether (Undefined) gets.
std::string TypeName(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
            return "null";
        case QJsonValue::Bool:
            return "a boolean";
        case QJsonValue::Double:
            return "a number";
        case QJsonValue::String:
            return "a string";
        case QJsonValue::Array:
            return "an array";
        case QJsonValue::Object:
            return "an object";
        default:
            return "nothing";
    }
}

// An integer written as a JSON number or as a hex string "0x1FF7".
bool Integer(const QJsonValue& v, const std::string& where, long long lo, long long hi, long long& value,
             Problem& p) {
    // Both ends are allowed values. Built up front because most of the refusals below show the
    // range.
    const std::string range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    if (v.isDouble()) {
        const double d = v.toDouble();
        // JSON numbers arrive as doubles, so 3.0 is accepted as 3 while 3.5 is refused rather than
        // rounded.
        if (!std::isfinite(d) || d != std::floor(d)) return p.Set(where, "must be a whole number" + range);
        // Compared as doubles before the conversion: casting a double that does not fit long long
        // is undefined behaviour, so this order must stay.
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            return p.Set(where, "out of range" + range);
        value = static_cast<long long>(d);
        return true;
    }
    if (v.isString()) {
        const QString s = v.toString();
        // What follows the two characters of the prefix. For a shorter string it is empty, and the
        // size test below refuses that string.
        const QString digits = s.mid(2);
        // 3 to 10 characters means the prefix and one to eight digits, so the largest value is
        // 0xFFFFFFFF and cannot overflow long long. Signs are refused here because toLongLong
        // would accept one after the prefix, as in "0x-1".
        bool ok = s.size() >= 3 && s.size() <= 10 &&
                  (s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))) &&
                  !digits.contains(QLatin1Char('+')) && !digits.contains(QLatin1Char('-'));
        // "0x1FF7" gives the digits "1FF7" and the value 8183. A decimal number in quotes, such as
        // "8183", lacks the prefix and is refused.
        if (ok) value = digits.toLongLong(&ok, 16);
        if (!ok) return p.Set(where, "must be a number or a hex string such as \"0x1FF7\", not " + Quoted(s));
        // Unlike the number branch, value has already been written when the range fails. Callers
        // must use it only when the result is true.
        if (value < lo || value > hi) return p.Set(where, "out of range" + range);
        return true;
    }
    return p.Set(where, "must be a number" + range + ", not " + TypeName(v));
}

// Strict on purpose of the type: 0, 1 and "true" are refused instead of being converted. As in the
// three readers after it, value is untouched on failure.
bool Boolean(const QJsonValue& v, const std::string& where, bool& value, Problem& p) {
    if (!v.isBool()) return p.Set(where, "must be true or false, not " + TypeName(v));
    value = v.toBool();
    return true;
}

bool String(const QJsonValue& v, const std::string& where, QString& value, Problem& p) {
    if (!v.isString()) return p.Set(where, "must be a string, not " + TypeName(v));
    value = v.toString();
    return true;
}

bool Array(const QJsonValue& v, const std::string& where, QJsonArray& value, Problem& p) {
    if (!v.isArray()) return p.Set(where, "must be an array, not " + TypeName(v));
    value = v.toArray();
    return true;
}

bool Object(const QJsonValue& v, const std::string& where, QJsonObject& value, Problem& p) {
    if (!v.isObject()) return p.Set(where, "must be an object, not " + TypeName(v));
    value = v.toObject();
    return true;
}

// "10 ff ff 4b": two hex digits per byte, single spaces between.
bool HexBytes(const QJsonValue& v, const std::string& where, std::vector<uint8_t>& bytes, Problem& p) {
    QString s;
    if (!String(v, where, s, p)) return false;
    // Needed before the split: splitting an empty string gives one empty part, which would be
    // reported as a bad byte instead of as an empty reply.
    if (s.isEmpty()) return p.Set(where, "holds no bytes");
    // Empty parts are kept, so two spaces in a row, or one at either end, yield a part of length 0
    // that fails the two-digit test below.
    const QStringList parts = s.split(QLatin1Char(' '));
    if (parts.size() > kMaxReplyBytes)
        return p.Set(where, "longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    // The bytes replace whatever the vector held. Its size then serves as the position in the
    // error message, where bytes are counted from 1.
    bytes.clear();
    for (const QString& part : parts) {
        // The sign test matters because toUInt accepts "+f" as 15, although it is two characters
        // long and not two hex digits.
        bool ok = part.size() == 2 && !part.contains(QLatin1Char('+')) && !part.contains(QLatin1Char('-'));
        const uint value = ok ? part.toUInt(&ok, 16) : 0;
        if (!ok)
            return p.Set(where, "byte " + std::to_string(bytes.size() + 1) + ": " + Quoted(part) +
                                    " is not two hex digits (bytes separated by single spaces)");
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The array is taken by reference so that N is deduced from it and a name added to a table shows
// up in the messages without further change. For kProfiles the result is "healthy, flat, sound".
template <size_t N>
std::string OneOf(const char* const (&names)[N]) {
    std::string list;
    for (size_t i = 0; i < N; ++i) list += (i ? ", " : "") + std::string(names[i]);
    return list;
}

template <size_t N>
bool Known(const char* const (&names)[N], const QString& name) {
    // The comparison is exact and case sensitive: "Flat" is not a known profile.
    for (const char* n : names)
        if (name == QLatin1String(n)) return true;
    return false;
}

// base: the configuration's folder, as bytes (its name need not be UTF-8); file: the JSON's text.
bool LoadReportLog(const QString& file, const std::filesystem::path& base, const std::string& where,
                   std::vector<LoggedReport>& reports, Problem& p) {
    const std::filesystem::path name(file.toStdString());
    // A relative name is looked up beside the configuration file, not in the working directory, so
    // a configuration and its log can be moved together.
    const std::filesystem::path path = name.is_absolute() ? name : base / name;
    // Passing an error_code selects the overload that does not throw. A failure shows in the
    // status itself, which the tests below handle.
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (!std::filesystem::exists(status))
        return p.Set(where, "report log " + Quoted(file) + " does not exist");
    std::ifstream in;
    // Only a regular file is opened. Opening a named pipe for reading could block until a writer
    // appears, and a directory has no text to parse; both leave the stream closed and end in
    // "cannot be read".
    if (std::filesystem::is_regular_file(status)) in.open(path, std::ios::binary);
    if (!in.is_open()) return p.Set(where, "report log " + Quoted(file) + " cannot be read");
    std::string error;
    // The parser's own message is put behind the key path and the log's name, so that the user
    // sees which key led to the broken log.
    if (!ParseReportLog(in, reports, error)) return p.Set(where, "report log " + Quoted(file) + ": " + error);
    return true;
}

// "X0", "Y12": a board as the chart names it.
bool BoardOf(const QJsonValue& v, const std::string& where, int& side, int& board, Problem& p) {
    QString name;
    if (!String(v, where, name, p)) return false;
    // One letter and one to three digits. The size test comes first so that name[0] is not touched
    // on an empty string.
    bool ok =
        name.size() >= 2 && name.size() <= 4 && (name[0] == QLatin1Char('X') || name[0] == QLatin1Char('Y'));
    const QString digits = name.mid(1);
    // isDigit is also true for digits of other scripts; the limit of 128 leaves only 0 to 9.
    for (const QChar c : digits) ok = ok && c.isDigit() && c.unicode() < 128;
    // At most 999, so the conversion cannot overflow. The upper limit for a board is tested next.
    const int index = ok ? digits.toInt(&ok) : 0;
    if (!ok || index >= kMaxBoardsPerSide)
        return p.Set(where, "must name a board as \"X0\" or \"Y3\" (index 0 to 254), not " + Quoted(name));
    // side and board are written only once the whole name is accepted: "Y12" gives side 1 and
    // board 12, "X0" gives 0 and 0.
    side = name[0] == QLatin1Char('X') ? 0 : 1;
    board = index;
    return true;
}

// An object's keys, each read by its own reader; a key missing from `required` is refused.
bool Fields(
    const QJsonValue& v, const std::string& where,
    const std::vector<std::pair<const char*, std::function<bool(const QJsonValue&, const std::string&)>>>&
        keys,
    const std::vector<const char*>& required, Problem& p) {
    QJsonObject object;
    if (!Object(v, where, object, p)) return false;
    // The readers run in the order in which the object yields its keys, not in the order of the
    // list, so a reader must not rely on another having run. Rules between two keys belong after
    // the call.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string at = Join(where, it.key().toStdString());
        bool known = false;
        for (const auto& k : keys) {
            if (it.key() != QLatin1String(k.first)) continue;
            known = true;
            if (!k.second(it.value(), at)) return false;
        }
        // Without this a misspelt optional key would be ignored and its default used without
        // notice.
        if (!known) return p.Set(at, "unknown key");
    }
    // Checked after the loop, so a wrong or unknown key is reported before a missing one.
    for (const char* name : required)
        if (!object.contains(QLatin1String(name))) return p.Set(Join(where, name), "missing");
    return true;
}

// Shared by deadChannels and flickering, which differ only in whether an entry may carry a
// percent. Entries are appended in file order, and a channel listed twice is kept twice. Whether
// board and channel exist in this frame is left to CheckSignalFaults.
bool ReadChannelSpots(const QJsonValue& v, const std::string& at, bool withPercent, int defaultPercent,
                      std::vector<SimChannelSpot>& out, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    for (int i = 0; i < list.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        SimChannelSpot spot;
        spot.percent = defaultPercent;
        long long n = 0;
        // Built anew for each entry because the lambdas hold references to this pass's spot and n;
        // a list kept across entries would refer to objects that are gone.
        std::vector<std::pair<const char*, std::function<bool(const QJsonValue&, const std::string&)>>> keys =
            {
                {"board", [&](const QJsonValue& x,
                              const std::string& w) { return BoardOf(x, w, spot.side, spot.board, p); }},
                {"channel",
                 [&](const QJsonValue& x, const std::string& w) {
                     // The assignment runs only if Integer succeeded, and the comma expression
                     // makes the whole yield true whatever was assigned. Channel 1 in the file
                     // becomes index 0.
                     return Integer(x, w, 1, kMaxBarsPerBoard, n, p) && ((spot.channel = int(n) - 1), true);
                 }},
            };
        // For deadChannels the key is not added to the list, so Fields refuses a percent there as
        // an unknown key.
        if (withPercent)
            keys.push_back({"percent", [&](const QJsonValue& x, const std::string& w) {
                                return Integer(x, w, 0, 100, n, p) && ((spot.percent = int(n)), true);
                            }});
        if (!Fields(list[i], item, keys, {"board", "channel"}, p)) return false;
        out.push_back(spot);
    }
    return true;
}

bool ReadBoardSpots(const QJsonValue& v, const std::string& at, std::vector<SimBoardSpot>& out, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    for (int i = 0; i < list.size(); ++i) {
        SimBoardSpot spot;
        // Entries are bare strings such as "X1", not objects, so each is read directly and its
        // list position is part of the key path.
        if (!BoardOf(list[i], at + "[" + std::to_string(i) + "]", spot.side, spot.board, p)) return false;
        out.push_back(spot);
    }
    return true;
}

bool ReadRuns(const QJsonValue& v, const std::string& at, std::vector<SimRunSpot>& out, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    for (int i = 0; i < list.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        SimRunSpot run;
        long long n = 0;
        // Channels are numbered from 1, as check lists them.
        auto integer = [&](int& field, long long lo, long long hi, int shift) {
            // The returned reader outlives the call that made it, so lo, hi and shift are copied,
            // while field, n and p refer to objects that live until Fields returns. With shift 1
            // the file's channel 10 is stored as 9; percent uses shift 0 and is stored as written.
            return [&field, lo, hi, shift, &n, &p](const QJsonValue& x, const std::string& w) {
                return Integer(x, w, lo, hi, n, p) && ((field = int(n) - shift), true);
            };
        };
        if (!Fields(list[i], item,
                    {{"board", [&](const QJsonValue& x,
                                   const std::string& w) { return BoardOf(x, w, run.side, run.board, p); }},
                     {"first", integer(run.first, 1, kMaxBarsPerBoard, 1)},
                     {"last", integer(run.last, 1, kMaxBarsPerBoard, 1)},
                     {"percent", integer(run.percent, 0, 100, 0)}},
                    {"board", "first", "last"}, p))
            return false;
        // Possible only after Fields, when both ends are known whatever their order in the file.
        // Equal ends are allowed and make a run of one channel. CheckSignalFaults relies on this
        // order when it tests only the last channel.
        if (run.last < run.first) return p.Set(Join(item, "last"), "comes before first");
        out.push_back(run);
    }
    return true;
}

bool ReadAmbient(const QJsonValue& v, const std::string& at, SimSignalFaults& f, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    for (int i = 0; i < list.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        int side = -1;
        // Used when the entry gives only a side: {"side": "X"} means up to 50 %.
        int percent = 50;
        long long n = 0;
        if (!Fields(list[i], item,
                    {{"side",
                      [&](const QJsonValue& x, const std::string& w) {
                          QString name;
                          if (!String(x, w, name, p)) return false;
                          if (name != QLatin1String("X") && name != QLatin1String("Y"))
                              return p.Set(w, "must be \"X\" or \"Y\", not " + Quoted(name));
                          side = name == QLatin1String("X") ? 0 : 1;
                          return true;
                      }},
                     {"percent",
                      [&](const QJsonValue& x, const std::string& w) {
                          return Integer(x, w, 1, 100, n, p) && ((percent = int(n)), true);
                      }}},
                    {"side"}, p))
            return false;
        // side is 0 or 1 here: Fields has refused an entry without the key, and the reader accepts
        // only X and Y, so the starting value -1 cannot reach the index. A later entry for the
        // same side replaces the earlier one.
        f.ambientPercent[side] = percent;
    }
    return true;
}

// The signal shapes name boards and channels of the generated scans: each must exist there.
bool CheckSignalFaults(const SimFrameConfig& frame, const std::string& where, Problem& p) {
    const SimSignalFaults& f = frame.signal;
    // An empty faults object, or one with only connection faults such as unplugAfterMs, may be
    // combined with reports or a reportLog; only signal shapes are tied to generated scans.
    if (!f.Any()) return true;
    if (!frame.reports.empty() || !frame.reportLog.empty())
        return p.Set(where, "signal faults shape generated scans: not together with reports or reportLog");
    // Tests only the upper end, since BoardOf yields no negative index. With xBoards at 3 the
    // boards are X0 to X2, and X3 is refused.
    auto board = [&](const std::string& at, int side, int index) {
        const int boards = side == 0 ? frame.xBoards : frame.yBoards;
        if (index < boards) return true;
        return p.Set(at, std::string(side == 0 ? "X" : "Y") + std::to_string(index) +
                             " is not a board of the frame (" + std::to_string(boards) +
                             (side == 0 ? " X" : " Y") + " boards)");
    };
    // c counts from 0, but the message adds 1 so that it shows the number as the file has it: with
    // 64 channels per board, index 64 is reported as channel 65.
    auto channel = [&](const std::string& at, int c) {
        if (c < frame.channelsPerBoard) return true;
        return p.Set(at, "channel " + std::to_string(c + 1) + " is not on the board (" +
                             std::to_string(frame.channelsPerBoard) + " channels per board)");
    };
    for (size_t i = 0; i < f.deadChannels.size(); ++i) {
        const std::string at = Join(where, "deadChannels") + "[" + std::to_string(i) + "]";
        const SimChannelSpot& c = f.deadChannels[i];
        if (!board(at, c.side, c.board) || !channel(at, c.channel)) return false;
    }
    for (size_t i = 0; i < f.flickering.size(); ++i) {
        const std::string at = Join(where, "flickering") + "[" + std::to_string(i) + "]";
        const SimChannelSpot& c = f.flickering[i];
        if (!board(at, c.side, c.board) || !channel(at, c.channel)) return false;
    }
    for (size_t i = 0; i < f.lowRuns.size(); ++i) {
        const std::string at = Join(where, "lowRuns") + "[" + std::to_string(i) + "]";
        const SimRunSpot& r = f.lowRuns[i];
        // Testing the last channel covers the run, because ReadRuns has made sure that first does
        // not come after it.
        if (!board(at, r.side, r.board) || !channel(at, r.last)) return false;
    }
    for (size_t i = 0; i < f.deadBoards.size(); ++i)
        if (!board(Join(where, "deadBoards") + "[" + std::to_string(i) + "]", f.deadBoards[i].side,
                   f.deadBoards[i].board))
            return false;
    for (size_t i = 0; i < f.missingBoards.size(); ++i)
        if (!board(Join(where, "missingBoards") + "[" + std::to_string(i) + "]", f.missingBoards[i].side,
                   f.missingBoards[i].board))
            return false;
    return true;
}

// Reads each fault into the frame as its key is met. Board and channel numbers are not compared
// with the frame's size here, because keys such as xBoards may not have been read yet; ReadFrame
// has CheckSignalFaults do that at the end.
bool ReadFaults(const QJsonObject& faults, const std::string& where, SimFrameConfig& frame, Problem& p) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const QString key = it.key();
        const std::string at = Join(where, key.toStdString());
        const QJsonValue v = it.value();
        long long n = 0;
        if (key == QLatin1String("noAnswer")) {
            QJsonArray kinds;
            if (!Array(v, at, kinds, p)) return false;
            for (int i = 0; i < kinds.size(); ++i) {
                const std::string item = at + "[" + std::to_string(i) + "]";
                QString kind;
                if (!String(kinds[i], item, kind, p)) return false;
                if (!Known(kReplyKinds, kind) && kind != QLatin1String("mode4"))
                    return p.Set(item, "unknown request kind " + Quoted(kind) + " (expected one of " +
                                           OneOf(kReplyKinds) + ", mode4)");
                // A set, so a kind listed twice counts once.
                frame.noAnswer.insert(kind.toStdString());
            }
        } else if (key == QLatin1String("unplugAfterReports")) {
            // The range starts at 0, so the field's default -1, "never", cannot be written in the
            // file: the key is left out instead. The upper end keeps the cast to int exact, here
            // and for the other times.
            if (!Integer(v, at, 0, INT32_MAX, n, p)) return false;
            frame.unplugAfterReports = static_cast<int>(n);
        } else if (key == QLatin1String("unplugAfterMs")) {
            if (!Integer(v, at, 0, INT32_MAX, n, p)) return false;
            frame.unplugAfterMs = static_cast<int>(n);
        } else if (key == QLatin1String("replugAfterMs")) {
            if (!Integer(v, at, 0, INT32_MAX, n, p)) return false;
            frame.replugAfterMs = static_cast<int>(n);
        } else if (key == QLatin1String("openDenied")) {
            if (!Boolean(v, at, frame.openDenied, p)) return false;
        } else if (key == QLatin1String("plugInAfterMs")) {
            if (!Integer(v, at, 0, INT32_MAX, n, p)) return false;
            frame.plugInAfterMs = static_cast<int>(n);
        } else if (key == QLatin1String("deadChannels")) {
            // No percent is accepted here, and the 0 passed as its default stays in each spot.
            if (!ReadChannelSpots(v, at, false, 0, frame.signal.deadChannels, p)) return false;
        } else if (key == QLatin1String("flickering")) {
            // Flickering channels without a percent fall to 5 % of the maximum.
            if (!ReadChannelSpots(v, at, true, 5, frame.signal.flickering, p)) return false;
        } else if (key == QLatin1String("lowRuns")) {
            if (!ReadRuns(v, at, frame.signal.lowRuns, p)) return false;
        } else if (key == QLatin1String("deadBoards")) {
            if (!ReadBoardSpots(v, at, frame.signal.deadBoards, p)) return false;
        } else if (key == QLatin1String("missingBoards")) {
            if (!ReadBoardSpots(v, at, frame.signal.missingBoards, p)) return false;
        } else if (key == QLatin1String("ambientLight")) {
            if (!ReadAmbient(v, at, frame.signal, p)) return false;
        } else if (key == QLatin1String("lostReports")) {
            if (!Integer(v, at, 0, 100, n, p)) return false;
            frame.signal.lostReportsPercent = static_cast<int>(n);
        } else {
            return p.Set(at, "unknown key");
        }
    }
    // Needs the whole object, since the keys can come in any order. A time for coming back makes
    // no sense for a frame that is never unplugged.
    if (frame.replugAfterMs >= 0 && frame.unplugAfterReports < 0 && frame.unplugAfterMs < 0)
        return p.Set(Join(where, "replugAfterMs"), "needs unplugAfterReports or unplugAfterMs");
    return true;
}

bool ReadCollections(const QJsonValue& v, const std::string& at, SimFrameConfig& frame, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    if (list.size() > kMaxCollections)
        return p.Set(at, "more than " + std::to_string(kMaxCollections) + " collections");
    // The list replaces the default touch, mouse and vendor collections instead of adding to them.
    // An empty array is accepted and leaves the frame without collections. Order and repeats are
    // kept as written.
    frame.collections.clear();
    for (int i = 0; i < list.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        QString kind;
        if (!String(list[i], item, kind, p)) return false;
        if (kind == QLatin1String("vendor"))
            frame.collections.push_back(SimCollectionKind::Vendor);
        else if (kind == QLatin1String("touch"))
            frame.collections.push_back(SimCollectionKind::Touch);
        else if (kind == QLatin1String("mouse"))
            frame.collections.push_back(SimCollectionKind::Mouse);
        else
            return p.Set(item, "unknown collection " + Quoted(kind) + " (expected vendor, touch or mouse)");
    }
    return true;
}

bool ReadReports(const QJsonValue& v, const std::string& at, SimFrameConfig& frame, Problem& p) {
    QJsonArray list;
    if (!Array(v, at, list, p)) return false;
    // An empty frame.reports is how CheckSignalFaults recognises generated scans, so an empty list
    // would be taken for no list at all.
    if (list.isEmpty()) return p.Set(at, "holds no report");
    for (int i = 0; i < list.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        QString text;
        if (!String(list[i], item, text, p)) return false;
        LoggedReport report;
        std::string error;
        // Each string is parsed as one line of a report log, so the same text works here and in a
        // log file.
        if (!ParseReportLine(text.toStdString(), report, error)) return p.Set(item, error);
        frame.reports.push_back(std::move(report));
    }
    return true;
}

bool ReadReplies(const QJsonValue& v, const std::string& at, SimFrameConfig& frame, Problem& p) {
    QJsonObject replies;
    if (!Object(v, at, replies, p)) return false;
    for (auto r = replies.begin(); r != replies.end(); ++r) {
        const std::string rat = Join(at, r.key().toStdString());
        if (!Known(kReplyKinds, r.key()))
            return p.Set(rat, "unknown request kind (expected one of " + OneOf(kReplyKinds) + ")");
        // The entry is created in the map before its bytes are parsed. On a bad reply it stays
        // there empty, which does no harm because LoadSimConfig drops the frame after a failure.
        if (!HexBytes(r.value(), rat, frame.replies[r.key().toStdString()], p)) return false;
    }
    return true;
}

// Fills one frame from its object. Keys not given keep the defaults the caller's frame came with.
// Each key is checked alone as it is met; rules that involve several keys wait until the loop has
// ended, because the order of keys in the file carries no meaning. On false the frame may be
// partly filled and must be dropped.
bool ReadFrame(const QJsonObject& object, const std::string& where, const std::filesystem::path& base,
               SimFrameConfig& frame, Problem& p) {
    // Keys whose value is a plain integer, with their range and their field.
    struct IntKey {
        const char* name;
        long long lo, hi;
        // Called only with a value that has passed the lo and hi test, which is what makes the
        // narrowing casts in the table exact.
        std::function<void(long long)> set;
    };
    // To add an integer key, add a row; its range must fit the field's type, as 0xFFFF does for
    // the uint16_t vendorId. The lambdas refer to this call's frame, so the table is built per
    // call. The limit of xBoards and yBoards is a count, so it may equal kMaxBoardsPerSide, while
    // an index in BoardOf must stay below it.
    const IntKey intKeys[] = {
        {"vendorId", 0, 0xFFFF, [&](long long v) { frame.vendorId = static_cast<uint16_t>(v); }},
        {"productId", 0, 0xFFFF, [&](long long v) { frame.productId = static_cast<uint16_t>(v); }},
        {"modelCode", 0, 0xFF, [&](long long v) { frame.modelCode = static_cast<int>(v); }},
        {"hardwareVersion", 0, 0xFF, [&](long long v) { frame.hardwareVersion = static_cast<int>(v); }},
        {"firmwareVersion", 0, 0xFF, [&](long long v) { frame.firmwareVersion = static_cast<int>(v); }},
        {"serialNumber", 0, 0xFFFF, [&](long long v) { frame.serialNumber = static_cast<int>(v); }},
        {"channel1", 0, 0xFF, [&](long long v) { frame.channel1 = static_cast<int>(v); }},
        {"channel2", 0, 0xFF, [&](long long v) { frame.channel2 = static_cast<int>(v); }},
        {"configBottomLeds", 0, 0xFFFF, [&](long long v) { frame.configBottomLeds = static_cast<int>(v); }},
        {"configRightLeds", 0, 0xFFFF, [&](long long v) { frame.configRightLeds = static_cast<int>(v); }},
        {"configModelCode", 0, 0xFFFF, [&](long long v) { frame.configModelCode = static_cast<int>(v); }},
        {"maxSignal", 0, 0xFFFF, [&](long long v) { frame.maxSignal = static_cast<int>(v); }},
        {"ledBottom", 0, 0xFFFF, [&](long long v) { frame.ledBottom = static_cast<int>(v); }},
        {"ledRight", 0, 0xFFFF, [&](long long v) { frame.ledRight = static_cast<int>(v); }},
        {"xBoards", 0, kMaxBoardsPerSide, [&](long long v) { frame.xBoards = static_cast<int>(v); }},
        {"yBoards", 0, kMaxBoardsPerSide, [&](long long v) { frame.yBoards = static_cast<int>(v); }},
        {"channelsPerBoard", 0, 0xFF, [&](long long v) { frame.channelsPerBoard = static_cast<int>(v); }},
        {"scanIntervalMs", 1, kMaxIntervalMs,
         [&](long long v) { frame.scanIntervalMs = static_cast<int>(v); }},
        {"reportsPerSecond", 0, 1000000, [&](long long v) { frame.reportsPerSecond = static_cast<int>(v); }},
        {"seed", 0, 0xFFFFFFFFLL, [&](long long v) { frame.seed = static_cast<uint32_t>(v); }},
    };

    // Remember which keys were present. The fields cannot tell: reportLogLoops, for example, is
    // true both by default and when the file says so.
    bool haveReports = false, haveLog = false, haveLoops = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const std::string at = Join(where, key.toStdString());
        const QJsonValue v = it.value();
        // Stays null when the key is not in the table; the key is then compared with the names
        // that need a reader of their own.
        const IntKey* intKey = nullptr;
        for (const IntKey& k : intKeys)
            if (key == QLatin1String(k.name)) intKey = &k;
        if (intKey) {
            long long n = 0;
            if (!Integer(v, at, intKey->lo, intKey->hi, n, p)) return false;
            intKey->set(n);
        } else if (key == QLatin1String("collections")) {
            if (!ReadCollections(v, at, frame, p)) return false;
        } else if (key == QLatin1String("identityForm")) {
            // "none" and 0 mean the same. Values such as 1.5 or 3 are refused because the number
            // must equal 0, 1 or 2 exactly, so toInt below loses nothing.
            if (v.isString() && v.toString() == QLatin1String("none")) {
                frame.identityForm = 0;
            } else if (v.isDouble() && (v.toDouble() == 0 || v.toDouble() == 1 || v.toDouble() == 2)) {
                frame.identityForm = v.toInt();
            } else {
                return p.Set(at, "must be 1, 2, 0 or \"none\"");
            }
        } else if (key == QLatin1String("acceptsStreaming")) {
            if (!Boolean(v, at, frame.acceptsStreaming, p)) return false;
        } else if (key == QLatin1String("touchReportIds")) {
            if (!Boolean(v, at, frame.touchReportIds, p)) return false;
        } else if (key == QLatin1String("profile")) {
            QString profile;
            if (!String(v, at, profile, p)) return false;
            if (!Known(kProfiles, profile))
                return p.Set(at,
                             "unknown profile " + Quoted(profile) + " (expected " + OneOf(kProfiles) + ")");
            frame.profile = profile.toStdString();
        } else if (key == QLatin1String("replies")) {
            if (!ReadReplies(v, at, frame, p)) return false;
        } else if (key == QLatin1String("reports")) {
            if (!ReadReports(v, at, frame, p)) return false;
            haveReports = true;
        } else if (key == QLatin1String("reportLog")) {
            QString file;
            // The log is read and parsed in full at this point, so a missing or broken log makes
            // the configuration fail at load time.
            if (!String(v, at, file, p) || !LoadReportLog(file, base, at, frame.reportLog, p)) return false;
            haveLog = true;
        } else if (key == QLatin1String("reportLogLoops")) {
            if (!Boolean(v, at, frame.reportLogLoops, p)) return false;
            haveLoops = true;
        } else if (key == QLatin1String("faults")) {
            QJsonObject faults;
            if (!Object(v, at, faults, p) || !ReadFaults(faults, at, frame, p)) return false;
        } else {
            return p.Set(at, "unknown key");
        }
    }
    if (haveReports && haveLog)
        return p.Set(Join(where, "reportLog"), "cannot be given together with reports");
    // Without a log the setting would have no effect, so it is refused even when it repeats the
    // default.
    if (haveLoops && !haveLog) return p.Set(Join(where, "reportLogLoops"), "needs reportLog");
    // Comes last because it compares the faults with xBoards, yBoards and channelsPerBoard, which
    // must have their final values.
    return CheckSignalFaults(frame, Join(where, "faults"), p);
}

std::string LineAndColumn(const QByteArray& data, int offset) {
    int line = 1, column = 1;
    for (int i = 0; i < offset && i < data.size(); ++i) {
        if (data[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// All or nothing: one bad frame refuses the whole file, and no frames are returned. The steps go
// from the file to its meaning: open, size, JSON syntax, repeated names, then the frames
// themselves. error is written only on failure.
std::optional<std::vector<SimFrameConfig>> LoadSimConfig(const std::string& path, std::string& error) {
    // path is the file name's bytes, as the command line gave them: opened as such, since a conversion
    // to text would open another file for a name that is not UTF-8.
    const std::filesystem::path file(path);
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(file, ignored);
    if (!std::filesystem::exists(status)) {
        error = path + ": no such file";
        return std::nullopt;
    }
    std::ifstream in;
    // As for report logs, only a regular file is opened, so a pipe cannot block the start and a
    // device is not read.
    if (std::filesystem::is_regular_file(status)) in.open(file, std::ios::binary);
    if (!in.is_open()) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    // One byte more than the limit: if that byte gets filled the file is too large, and this is
    // known without reading the rest or relying on a reported file size.
    QByteArray data(kMaxConfigBytes + 1, Qt::Uninitialized);
    in.read(data.data(), data.size());
    // A file shorter than the buffer sets the stream's fail state, which is expected here; gcount
    // gives the bytes that did arrive. The resize also cuts off the uninitialised remainder before
    // the parser sees it.
    data.resize(in.gcount());
    if (data.size() > kMaxConfigBytes) {
        error = path + ": larger than 16 MiB, not a simulator configuration";
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = path + ": " + LineAndColumn(data, parseError.offset) + ": not valid JSON (" +
                parseError.errorString().toStdString() + ")";
        return std::nullopt;
    }
    // The JSON reader keeps one value of a name given twice; which one was meant cannot be known, so
    // such a file is refused as the report log's facts line is.
    if (const auto repeated =
            jsontext::FindRepeatedName(std::string_view(data.constData(), size_t(data.size())))) {
        // Used only for its message building: the name comes from the file and may hold control
        // characters, which Set escapes.
        Problem p;
        p.Set(*repeated, "given twice");
        error = path + ": " + p.message;
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = path + ": must hold one frame object or {\"frames\": [ ... ]}";
        return std::nullopt;
    }
    // Made absolute first, because a bare name such as "sim.json" has an empty parent path.
    // Relative report logs are then resolved against this folder.
    const std::filesystem::path base = std::filesystem::absolute(file, ignored).parent_path();
    const QJsonObject root = doc.object();
    std::vector<SimFrameConfig> frames;
    Problem p;
    // Guards every step below: once it is false no further check runs, so the first problem's
    // message is not overwritten by a later one.
    bool ok = true;
    // The presence of this key alone decides the form. A file with it is a list of frames, and
    // frame keys next to it are refused instead of being taken as shared defaults.
    if (root.contains(QLatin1String("frames"))) {
        for (auto it = root.begin(); ok && it != root.end(); ++it)
            if (it.key() != QLatin1String("frames"))
                ok = p.Set(Join("", it.key().toStdString()),
                           "unknown key beside frames (each frame is an object in frames)");
        QJsonArray list;
        ok = ok && Array(root.value(QLatin1String("frames")), "frames", list, p);
        if (ok && list.isEmpty()) ok = p.Set("frames", "holds no frame");
        if (ok && list.size() > kMaxFrames)
            ok = p.Set("frames", "more than " + std::to_string(kMaxFrames) + " frames");
        for (int i = 0; ok && i < list.size(); ++i) {
            const std::string where = "frames[" + std::to_string(i) + "]";
            QJsonObject object;
            // A new frame for each entry, so each starts from the defaults and nothing carries
            // over from the frame before it.
            SimFrameConfig frame;
            ok = Object(list[i], where, object, p) && ReadFrame(object, where, base, frame, p);
            if (ok) frames.push_back(std::move(frame));
        }
    } else {
        SimFrameConfig frame;
        // The empty path makes the messages name the keys without a prefix, as in "xBoards: out of
        // range (...)".
        ok = ReadFrame(root, "", base, frame, p);
        if (ok) frames.push_back(std::move(frame));
    }
    if (!ok) {
        error = path + ": " + p.message;
        return std::nullopt;
    }
    return frames;
}
