#pragma once

// The shared file helpers (support/TextFiles.h) for names held as Qt strings, and a JSON object read from
// a command's output.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "TextFiles.h"

inline std::string ReadFile(const QString& path) { return ReadFile(path.toStdString()); }

// The file's bytes as Qt holds them; empty when it cannot be read.
inline QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes text as the file name in the folder; returns the file's path.
inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const std::string& text) {
    const QString path = dir.filePath(name);
    WriteFile(path.toStdString(), text);
    return path;
}

// The JSON object text holds; text that is no JSON fails the test, showing the parser's reason and the text.
inline QJsonObject ParseObject(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text.toStdString();
    return doc.object();
}
