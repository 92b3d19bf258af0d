#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "judge/Judge.h"

// The one writer of the commands' JSON results (check, history, compare) and the pieces they share, so
// that a figure has one name and one form in all of them.

// The document, indented, on standard output.
void PrintJson(const QJsonObject& object);
// A text, or null where it is not known (a log has no time or station).
QJsonValue TextOrNull(const QString& text);
// A count, or null where it is not known (negative).
QJsonValue CountOrNull(int64_t n);
// {"incompleteBoard": 0, "missingBoard": 0, "refusedBoard": 0, "reportsDropped": 0}
QJsonObject SetAsideJson(const Judgement& judgement);
// Points or a share in % for display and JSON: one decimal.
double Round1(double v);
