/*
 * Turns a check record into the forms it is kept in and reads those back, and tests its texts
 * before storage. Levels go through a packed byte form, written four bytes at a time and read by a
 * cursor that refuses to run past the end; the whole record goes through JSON, with the device
 * facts mapped by one field table in both directions. The functions share no state and work on
 * their arguments alone. Neither the JSON writer nor the JSON reader runs the text checks, so a
 * caller that needs them must ask separately. What a failed decode leaves behind is not a usable
 * result.
 */
#include "store/CheckRecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUuid>
#include <limits>
#include <utility>

#include "store/FindingsJson.h"

Judgement JudgementOf(const CheckRecord& record) {
    // Classes and verdict are worked out afresh from the stored levels, full scale and scan count;
    // the record's own pass, weak and marginal fields are not consulted.
    return JudgementOfFigures(record.facts.nMaxSignal, record.scansJudged, record.boards);
}

QString NewCheckId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// UTC text of fixed width, so comparing two of these as strings also orders them by time.
QString CurrentTimeUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

namespace {

// Text both backends keep exactly: whole UTF-16 (a byte that is not UTF-8 is carried as a lone
// surrogate) and no NUL (PostgreSQL refuses it in text, SQLite keeps it).
bool StorableText(const QString& text, QString& reason) {
    // The reasons are sentence ends without a subject; each caller puts the name of the text in
    // front, giving for example "the id holds a NUL character".
    if (!text.isValidUtf16()) {
        reason = QStringLiteral("is not UTF-8 text");
        return false;
    }
    if (text.contains(QChar(u'\0'))) {
        reason = QStringLiteral("holds a NUL character");
        return false;
    }
    return true;
}

}  // namespace

bool StationNameStorable(const QString& station, QString& reason) {
    // On success reason is left as the caller passed it, so only the return value tells whether
    // the name is accepted.
    if (StorableText(station, reason)) return true;
    reason = QStringLiteral("the station name ") + reason;
    return false;
}

bool RecordTextsStorable(const CheckRecord& r, QString& reason) {
    if (!StationNameStorable(r.station, reason)) return false;
    // Pointers, so that a long last scan is not copied just to be checked. The order decides which
    // text is named when several break the rule; the station, checked above, comes before them
    // all.
    const std::pair<const char*, const QString*> texts[] = {{"id", &r.id},
                                                            {"time", &r.timeUtc},
                                                            {"tool version", &r.toolVersion},
                                                            {"source", &r.source},
                                                            {"last scan", &r.lastScan}};
    for (const auto& [name, text] : texts) {
        if (StorableText(*text, reason)) continue;
        reason = QStringLiteral("the %1 ").arg(QLatin1String(name)) + reason;
        return false;
    }
    return true;
}

namespace {

// Byte by byte, little-endian: no alignment or aliasing to care about.
void Put32(QByteArray& out, int32_t value) {
    // Shifting is done on the unsigned value, so negative levels keep their bit pattern: 258 is
    // written as 02 01 00 00 and -1 as FF FF FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xFFu));
}

// A forward-only cursor over the blob. A read that finds fewer than four bytes left fails and
// changes neither the position nor the value.
class CReader {
  public:
    explicit CReader(const QByteArray& blob) : m_blob(blob) {}
    bool Get(int32_t& value) {
        if (m_blob.size() - m_pos < 4) return false;
        uint32_t v = 0;
        // The cast to uint8_t comes first because char may be signed: a byte such as 0x80 would
        // otherwise widen with its upper bits set and spoil the other bytes.
        for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(m_blob.at(m_pos + i))) << (8 * i);
        value = static_cast<int32_t>(v);
        m_pos += 4;
        return true;
    }
    qsizetype Left() const { return m_blob.size() - m_pos; }

  private:
    // Held by reference, not copied: the blob must outlive the reader.
    const QByteArray& m_blob;
    qsizetype m_pos = 0;
};

QJsonArray IntArray(const std::vector<int32_t>& values) {
    QJsonArray out;
    for (int32_t v : values) out.append(v);
    return out;
}

// Appends to out without clearing it, and on failure leaves the values read so far; the caller
// passes the lists of a new board and drops that board on failure. An empty array is accepted.
bool ReadIntArray(const QJsonValue& value, std::vector<int32_t>& out) {
    if (!value.isArray()) return false;
    for (const QJsonValue& v : value.toArray()) {
        const double d = v.toDouble(std::numeric_limits<double>::quiet_NaN());
        if (!v.isDouble() || d != static_cast<double>(static_cast<int32_t>(d))) return false;
        out.push_back(static_cast<int32_t>(d));
    }
    return true;
}

}  // namespace

QByteArray EncodeLevels(const std::vector<BoardLevels>& boards) {
    QByteArray out;
    for (const BoardLevels& b : boards) {
        Put32(out, b.side);
        Put32(out, b.index);
        // The minimum list sets the channel count. A shorter median or maximum list is filled up
        // with 0 and surplus entries are left out, so that every channel takes exactly 12 bytes
        // and the decoder needs no further lengths.
        Put32(out, static_cast<int32_t>(b.min.size()));
        for (size_t i = 0; i < b.min.size(); ++i) {
            Put32(out, b.min[i]);
            Put32(out, i < b.median.size() ? b.median[i] : 0);
            Put32(out, i < b.max.size() ? b.max[i] : 0);
        }
    }
    return out;
}

bool DecodeLevels(const QByteArray& blob, std::vector<BoardLevels>& boards) {
    // Earlier contents go even if decoding then fails, and boards read before the damage stay in
    // the list: use it only when the result is true. An empty blob is a valid list of no boards.
    boards.clear();
    CReader in(blob);
    while (in.Left() > 0) {
        BoardLevels b;
        int32_t side = 0, index = 0, count = 0;
        // A leftover tail too short for the 12-byte header fails here, so trailing bytes are not
        // silently ignored.
        if (!in.Get(side) || !in.Get(index) || !in.Get(count)) return false;
        // A count the rest of the blob cannot hold is a damaged blob, not a reason to allocate.
        if (count < 0 || count > in.Left() / 12) return false;
        // The count now fits the remaining bytes. With 36 bytes in all, 24 remain after the
        // header: a count of 2 passes and 3 is refused before anything is resized.
        b.side = side;
        b.index = index;
        b.min.resize(count);
        b.median.resize(count);
        b.max.resize(count);
        for (int32_t i = 0; i < count; ++i)
            if (!in.Get(b.min[i]) || !in.Get(b.median[i]) || !in.Get(b.max[i])) return false;
        boards.push_back(std::move(b));
    }
    return true;
}

QJsonObject FactsToJson(const DeviceFacts& facts) {
    QJsonObject out;
    // The same table drives FactsFromJson, so a field added to it is both written and read under
    // one name.
    for (const FactField& field : kFactFields) out.insert(QLatin1String(field.name), facts.*field.member);
    return out;
}

DeviceFacts FactsFromJson(const QJsonObject& json) {
    DeviceFacts facts;
    for (const FactField& field : kFactFields) {
        const QJsonValue v = json.value(QLatin1String(field.name));
        // A fact that is absent or not a number keeps the default of DeviceFacts instead of
        // failing the whole record.
        if (v.isDouble()) facts.*field.member = static_cast<int32_t>(v.toInteger());
    }
    return facts;
}

QJsonObject CheckToJson(const CheckRecord& r, bool withLevels) {
    QJsonObject out;
    out.insert(QStringLiteral("id"), r.id);
    out.insert(QStringLiteral("time"), r.timeUtc);
    out.insert(QStringLiteral("station"), r.station);
    out.insert(QStringLiteral("toolVersion"), r.toolVersion);
    out.insert(QStringLiteral("source"), r.source);
    out.insert(QStringLiteral("deviceInfo"), FactsToJson(r.facts));
    out.insert(QStringLiteral("result"), r.pass ? QStringLiteral("pass") : QStringLiteral("fail"));
    out.insert(QStringLiteral("strict"), r.strict);
    out.insert(QStringLiteral("scansJudged"), r.scansJudged);
    out.insert(QStringLiteral("scansSetAside"), r.scansSetAside);
    out.insert(QStringLiteral("reportsDropped"), r.reportsDropped);
    out.insert(QStringLiteral("weakChannels"), r.weak);
    out.insert(QStringLiteral("marginalChannels"), r.marginal);
    // Without levels the last scan is left out too. Such a document is a summary only:
    // CheckFromJson refuses it, since it requires both.
    if (withLevels) {
        QJsonArray boards;
        for (const BoardLevels& b : r.boards) {
            QJsonObject board;
            board.insert(QStringLiteral("side"), b.side);
            board.insert(QStringLiteral("index"), b.index);
            board.insert(QStringLiteral("min"), IntArray(b.min));
            board.insert(QStringLiteral("median"), IntArray(b.median));
            board.insert(QStringLiteral("max"), IntArray(b.max));
            boards.append(board);
        }
        out.insert(QStringLiteral("boards"), boards);
        out.insert(QStringLiteral("lastScan"), r.lastScan);
    }
    out.insert(QStringLiteral("findings"),
               r.findings ? QJsonValue(FindingsToJson(*r.findings)) : QJsonValue(QJsonValue::Null));
    return out;
}

std::optional<CheckRecord> CheckFromJson(const QJsonObject& json, QString& error) {
    CheckRecord r;
    // Records only the first problem and carries on, so the fields can be read in a row and tested
    // once afterwards.
    auto text = [&](const char* key, QString& field) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (!v.isString()) {
            if (error.isEmpty())
                error = QStringLiteral("'%1' is missing or not a text").arg(QLatin1String(key));
            return;
        }
        field = v.toString();
    };
    auto number = [&](const char* key, int& field) {
        const QJsonValue v = json.value(QLatin1String(key));
        // toInt() gives 0 for a fraction or a number outside the int range, so the comparison
        // exposes both: 2.5 is compared with 0 and refused, while 3.0 equals 3 and is taken.
        if (!v.isDouble() || v.toDouble() != static_cast<double>(v.toInt())) {
            if (error.isEmpty())
                error = QStringLiteral("'%1' is missing or not a whole number").arg(QLatin1String(key));
            return;
        }
        field = v.toInt();
    };
    // Must come before the first read: the helpers write only into an empty error, and a message
    // left from an earlier call would make a good record fail.
    error.clear();
    text("id", r.id);
    text("time", r.timeUtc);
    text("station", r.station);
    text("toolVersion", r.toolVersion);
    text("source", r.source);
    text("lastScan", r.lastScan);
    QString result;
    text("result", result);
    number("scansJudged", r.scansJudged);
    number("scansSetAside", r.scansSetAside);
    number("reportsDropped", r.reportsDropped);
    number("weakChannels", r.weak);
    number("marginalChannels", r.marginal);
    if (!error.isEmpty()) return std::nullopt;
    // Unlike the helpers above, these tests overwrite one another, so the last one that fails
    // supplies the message.
    if (r.id.isEmpty()) error = QStringLiteral("'id' is empty");
    if (result != QLatin1String("pass") && result != QLatin1String("fail"))
        error = QStringLiteral("'result' is neither pass nor fail");
    if (!json.value(QStringLiteral("deviceInfo")).isObject())
        error = QStringLiteral("'deviceInfo' is missing or not an object");
    if (!json.value(QStringLiteral("boards")).isArray())
        error = QStringLiteral("'boards' is missing or not a list");
    if (!error.isEmpty()) return std::nullopt;
    r.pass = result == QLatin1String("pass");
    r.strict = json.value(QStringLiteral("strict")).toBool();
    r.facts = FactsFromJson(json.value(QStringLiteral("deviceInfo")).toObject());
    for (const QJsonValue& v : json.value(QStringLiteral("boards")).toArray()) {
        const QJsonObject o = v.toObject();
        BoardLevels b;
        // The default of -1 makes a missing or non-numeric side or index fail the test below, as
        // does a list entry that is not an object, which reads as an empty one. The three lists
        // must also be equally long, since channels are matched by position.
        b.side = o.value(QStringLiteral("side")).toInt(-1);
        b.index = o.value(QStringLiteral("index")).toInt(-1);
        if (b.side < 0 || b.index < 0 || !ReadIntArray(o.value(QStringLiteral("min")), b.min) ||
            !ReadIntArray(o.value(QStringLiteral("median")), b.median) ||
            !ReadIntArray(o.value(QStringLiteral("max")), b.max) || b.min.size() != b.median.size() ||
            b.min.size() != b.max.size()) {
            error = QStringLiteral("a board's levels are malformed");
            return std::nullopt;
        }
        r.boards.push_back(std::move(b));
    }
    // Absent or null in a record kept before findings were: not known, which is not "no finding".
    const QJsonValue findings = json.value(QStringLiteral("findings"));
    if (findings.isArray()) {
        QString why;
        r.findings = FindingsFromJson(findings.toArray(), why);
        if (!r.findings) {
            error = QStringLiteral("'findings' is malformed: ") + why;
            return std::nullopt;
        }
    } else if (!findings.isNull() && !findings.isUndefined()) {
        error = QStringLiteral("'findings' is not a list");
        return std::nullopt;
    }
    return r;
}
