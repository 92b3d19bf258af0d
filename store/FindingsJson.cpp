/*
 * Writes findings as a JSON array and reads such an array back into findings. Both directions go
 * through the same key list and the same field lookup for the six figures, so a key and its field
 * stay paired whichever way the data flows. Absent values travel as JSON null and come back as -1,
 * 0 or an empty optional, depending on the field. Reading stops at the first finding it cannot
 * accept and returns no partial list.
 */
#include "store/FindingsJson.h"

#include <QJsonObject>
#include <QJsonValue>
#include <cmath>

namespace {

QJsonValue Board(int side, int index) {
    if (side < 0 || index < 0) return QJsonValue::Null;
    return QString::fromStdString(BoardName(side, index));
}

// "X12" back to its side and index.
bool BoardOf(const QJsonValue& v, int& side, int& index) {
    // No board is a valid answer: side keeps the caller's value and only index is reset.
    if (v.isNull() || v.isUndefined()) {
        index = -1;
        return true;
    }
    const QString s = v.toString();
    if (s.size() < 2 || (s[0] != QLatin1Char('X') && s[0] != QLatin1Char('Y'))) return false;
    bool ok = false;
    const int n = s.mid(1).toInt(&ok);
    if (!ok || n < 0) return false;
    side = s[0] == QLatin1Char('X') ? 0 : 1;
    index = n;
    return true;
}

// One decimal, as every other % and points figure of the commands' JSON.
QJsonValue EvidenceValue(const std::optional<Share>& s) {
    // A missing figure stays null, apart from a measured 0.0. Otherwise 12.34 becomes 123.4,
    // rounds to 123 and is written as 12.3.
    if (!s) return QJsonValue::Null;
    return std::round(s->Percent() * 10.0) / 10.0;
}

std::optional<Share> FigureOf(const QJsonValue& v) {
    // Null, a missing key or a non-number means no figure, not an error. For 12.3 the result is
    // 123 of 1000; rounding absorbs a product that lands just beside 123.
    if (!v.isDouble() || !std::isfinite(v.toDouble())) return std::nullopt;
    // Thousandths of the maximum: the tenth of a percent written.
    return Share{std::llround(v.toDouble() * 10.0), 1000};
}

// The order must match the array in FigureField, and both loops below count to 6: a new figure
// needs all of these changed together.
const char* const kEvidenceKeys[] = {"level", "neighbours", "spread", "saturated", "setAside", "fall"};

// Returns a pointer into f, valid only while f lives; i is not checked and must be 0 to 5.
std::optional<Share>* FigureField(Finding& f, int i) {
    std::optional<Share>* fields[] = {&f.level, &f.neighbours, &f.spread, &f.saturated, &f.setAside, &f.fall};
    return fields[i];
}

}  // namespace

QJsonArray FindingsToJson(const std::vector<Finding>& findings) {
    QJsonArray out;
    for (const Finding& f : findings) {
        QJsonObject o;
        o[QStringLiteral("kind")] = QString::fromLatin1(FindingKey(f.kind));
        // Derived text for people reading the JSON; FindingsFromJson does not read it back.
        o[QStringLiteral("where")] = QString::fromStdString(f.Where());
        o[QStringLiteral("side")] = f.side < 0
                                        ? QJsonValue(QJsonValue::Null)
                                        : QJsonValue(f.side == 0 ? QStringLiteral("X") : QStringLiteral("Y"));
        o[QStringLiteral("firstBoard")] = Board(f.side, f.firstBoard);
        o[QStringLiteral("lastBoard")] = Board(f.side, f.lastBoard);
        o[QStringLiteral("firstChannel")] =
            f.firstChannel > 0 ? QJsonValue(f.firstChannel) : QJsonValue::Null;
        o[QStringLiteral("lastChannel")] = f.lastChannel > 0 ? QJsonValue(f.lastChannel) : QJsonValue::Null;
        o[QStringLiteral("channels")] = f.channels;
        // FigureField needs a non-const Finding, hence the copy.
        Finding copy = f;
        for (int i = 0; i < 6; ++i) o[QLatin1String(kEvidenceKeys[i])] = EvidenceValue(*FigureField(copy, i));
        o[QStringLiteral("cause")] = QString::fromStdString(f.cause);
        o[QStringLiteral("action")] = QString::fromStdString(f.action);
        out.append(o);
    }
    return out;
}

std::optional<std::vector<Finding>> FindingsFromJson(const QJsonArray& json, QString& error) {
    std::vector<Finding> out;
    for (int n = 0; n < json.size(); ++n) {
        const QString at = QStringLiteral("finding %1: ").arg(n + 1);
        if (!json[n].isObject()) {
            error = at + QStringLiteral("not an object");
            return std::nullopt;
        }
        const QJsonObject o = json[n].toObject();
        Finding f;
        const auto kind = FindingKindOf(o.value(QStringLiteral("kind")).toString().toStdString());
        if (!kind) {
            error = at + QStringLiteral("unknown kind");
            return std::nullopt;
        }
        f.kind = *kind;
        const QJsonValue side = o.value(QStringLiteral("side"));
        f.side = side.toString() == QLatin1String("X") ? 0 : side.toString() == QLatin1String("Y") ? 1 : -1;
        // Takes the letter of each board name, so that f.side is set by the "side" key alone.
        int boardSide = f.side;
        if (!BoardOf(o.value(QStringLiteral("firstBoard")), boardSide, f.firstBoard) ||
            !BoardOf(o.value(QStringLiteral("lastBoard")), boardSide, f.lastBoard)) {
            error = at + QStringLiteral("a board that is not named as X0 or Y3");
            return std::nullopt;
        }
        // Null or missing gives 0, which the writer turns into null again.
        f.firstChannel = o.value(QStringLiteral("firstChannel")).toInt(0);
        f.lastChannel = o.value(QStringLiteral("lastChannel")).toInt(0);
        f.channels = o.value(QStringLiteral("channels")).toInt(0);
        for (int i = 0; i < 6; ++i) *FigureField(f, i) = FigureOf(o.value(QLatin1String(kEvidenceKeys[i])));
        f.cause = o.value(QStringLiteral("cause")).toString().toStdString();
        f.action = o.value(QStringLiteral("action")).toString().toStdString();
        out.push_back(std::move(f));
    }
    // An empty array gives an empty list, which is distinct from nullopt.
    return out;
}
