#pragma once

#include <QJsonArray>
#include <QString>
#include <optional>
#include <vector>

#include "judge/Findings.h"

// Findings as JSON: check's `findings` array and what the store keeps with a result, one form for both.
// Each finding is an object:
//   kind, where ("X0 11-12"), side ("X", "Y" or null for the frame), firstBoard, lastBoard ("X0" or null),
//   firstChannel, lastChannel (from 1; null for a whole board, side or frame), channels,
//   level, neighbours, spread, saturated, setAside, fall (in % of the maximum signal, or points for fall,
//   to one decimal; null where the figure does not apply), cause, action.
QJsonArray FindingsToJson(const std::vector<Finding>& findings);
// nullopt with a short reason for an array that is not a list of findings.
std::optional<std::vector<Finding>> FindingsFromJson(const QJsonArray& json, QString& error);
