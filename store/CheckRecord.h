#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "judge/Findings.h"
#include "judge/Judge.h"
#include "model/DeviceInfo.h"

// One production check as the store keeps it: who checked which frame when, the verdict and what it was
// judged on, and per board and channel the lowest, middle and highest level over the judged scans (the
// judge's figures, BoardLevels).

struct CheckRecord {
    QString id;           // made with the result and never changed: storing it twice keeps one
    QString timeUtc;      // ISO 8601 in UTC with milliseconds, "2026-12-16T15:04:05.123Z"
    QString station;      // --station NAME, or the host name
    QString toolVersion;  // "vireskan 2.0i"
    QString source;       // "frame", or the report log's file name
    DeviceFacts facts;
    bool pass = false;
    bool strict = false;
    int scansJudged = 0;
    int scansSetAside = 0;
    int reportsDropped = 0;
    int weak = 0;
    int marginal = 0;
    std::vector<BoardLevels> boards;  // X boards, then Y boards, each by index
    // The reports of the last judged scan as report-log text, so its picture can be drawn again.
    QString lastScan;
    // What check found wrong (docs/findings.md); nothing: the check was kept before findings were.
    std::optional<std::vector<Finding>> findings;
};

// The one rule for a station name, wherever it comes from (--station, the host name, a spool file): UTF-8
// text without NUL, which SQLite and PostgreSQL both keep exactly. A name that is not (bytes that are not
// UTF-8, as the command line carries them, or a NUL) is refused, never stored altered: the two backends
// would alter it differently. False with the reason, which does not repeat the name.
bool StationNameStorable(const QString& station, QString& reason);
// The same rule for the record's other texts; false with the reason naming the first text that breaks it.
bool RecordTextsStorable(const CheckRecord& record, QString& reason);

// The record's figures under the judge's rule (its classes, its verdict).
Judgement JudgementOf(const CheckRecord& record);

// A fresh id (a random UUID without braces) and the current time in the stored form.
QString NewCheckId();
QString CurrentTimeUtc();

// The levels as the store keeps them: per board side, index and channel count, then per channel its
// minimum, median and maximum, all 32-bit little-endian. Decoding refuses anything that does not add up.
QByteArray EncodeLevels(const std::vector<BoardLevels>& boards);
bool DecodeLevels(const QByteArray& blob, std::vector<BoardLevels>& boards);

// The record as JSON (the spool's files and `history --json`), and back. FromJson refuses a document
// that lacks a field or holds one of the wrong type, with a short reason.
QJsonObject CheckToJson(const CheckRecord& record, bool withLevels = true);
std::optional<CheckRecord> CheckFromJson(const QJsonObject& json, QString& error);

// The facts as the JSON object the probe and the report log write, and back (unknown names passed over).
QJsonObject FactsToJson(const DeviceFacts& facts);
DeviceFacts FactsFromJson(const QJsonObject& json);
