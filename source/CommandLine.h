#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// What the window and the command line both take from the command line and tell on it: the arguments
// as bytes, options that name a file, the one-line refusal and the version.

// The command line's arguments, each as NameFromBytes makes it, so that file names keep their bytes.
QStringList ArgumentsFromBytes(int argc, char** argv);

// Prints "vireskan COMMAND: message" (command null: "vireskan: message") on standard error and returns
// status. The message is shown on one line: a file name's bytes that are not UTF-8 and any control
// character appear as \xNN.
int Refuse(const char* command, const QString& message, int status);

// "vireskan <version>", as --version prints it.
const char* ToolVersionText();

// A frame's serial number as a command names it: any whole number the report log's facts line accepts
// for it (any 32-bit value, "-1" among them), by the same reader. False for anything else.
bool ParseSerialNumber(const QString& text, int32_t& serial);

// A problem with an input file before its content is looked at: missing, not a file, or unreadable.
bool InputFileReadable(const QString& path, QString& error);

// An option that takes a file, as "--flag FILE" or "--flag=FILE", taken out of args (args[0], the
// program, is never one). Optional: a plain --flag takes the next argument only when it does not start
// with '-', and --flag alone is given without a file. Required: a plain --flag always takes the next
// argument. An empty file where one is given or required is refused with emptyError; the flag twice with
// "--flag is given twice".
enum class OptionFile { Optional, Required };
struct FileOption {
    bool requested = false;
    QString file;
};
bool TakeFileOption(QStringList& args, const QString& flag, OptionFile kind, const QString& emptyError,
                    FileOption& option, QString& error);
