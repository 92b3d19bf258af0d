/*
 * Builds the JSON values of results and prints them; an unknown figure becomes null.
 */
#include "cli/ResultJson.h"

#include <QByteArray>
#include <QJsonDocument>
#include <cmath>
#include <cstdio>

void PrintJson(const QJsonObject& object) {
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QJsonValue TextOrNull(const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); }

// Zero is a known count and stays 0; a negative one such as -1 becomes null.
QJsonValue CountOrNull(int64_t n) { return n < 0 ? QJsonValue() : QJsonValue(qint64(n)); }

QJsonObject SetAsideJson(const Judgement& judgement) {
    QJsonObject out;
    for (size_t r = 0; r < kSetAsideReasons; ++r)
        out.insert(QLatin1String(SetAsideKey(SetAsideReason(r))), qint64(judgement.setAside[r]));
    return out;
}

// For example, 12.34 is scaled to 123.4, rounded to 123 and returned as 12.3.
double Round1(double v) { return std::round(v * 10.0) / 10.0; }
