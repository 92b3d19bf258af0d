/*
 * Turns argv into a list of names, takes options that name a file out of that list, and checks
 * values given with them. Failures come back as false, with a message where there is an error
 * parameter, and the exit status is left to the caller; Refuse prints a message and hands its
 * status back.
 */
#include "source/CommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "formats/JsonText.h"
#include "formats/OutputFile.h"
#include "model/DeviceInfo.h"
#include "packaging/BuildInfo.h"

namespace {

// The about text: the project's version, followed by the letter the tool has always shown after it.
const std::string kVersion = std::string("vireskan ") + buildinfo::kVersion + "i";

}  // namespace

QStringList ArgumentsFromBytes(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << NameFromBytes(QByteArray(argv[i]));
    return args;
}

int Refuse(const char* command, const QString& message, int status) {
    std::fprintf(stderr, "vireskan%s%s: %s\n", command ? " " : "", command ? command : "",
                 Printable(message).toUtf8().constData());
    return status;
}

const char* ToolVersionText() { return kVersion.c_str(); }

bool InputFileReadable(const QString& path, QString& error) {
    const QByteArray bytes = NameToBytes(path);
    // Zeroed because stat can fail for another reason than ENOENT, such as a directory that may
    // not be searched: st_mode is then 0, S_ISREG is false and the path is refused below as
    // unreadable.
    struct stat st = {};
    if (::stat(bytes.constData(), &st) != 0 && errno == ENOENT) {
        error = path + QStringLiteral(": no such file");
        return false;
    }
    if (!S_ISREG(st.st_mode) || ::access(bytes.constData(), R_OK) != 0) {
        error = path + QStringLiteral(": cannot be read");
        return false;
    }
    return true;
}

bool TakeFileOption(QStringList& args, const QString& flag, OptionFile kind, const QString& emptyError,
                    FileOption& option, QString& error) {
    // Arguments that stay are gathered here and replace args only on success, so a refusal leaves
    // args as they were, though option may be partly filled by then.
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool plain = i > 0 && a == flag;
        const bool withValue = i > 0 && a.startsWith(flag + QLatin1Char('='));
        if (!plain && !withValue) {
            rest << a;
            continue;
        }
        // The field set by the first match also detects the second, so the caller has to pass a
        // fresh FileOption.
        if (option.requested) {
            error = flag + QStringLiteral(" is given twice");
            return false;
        }
        option.requested = true;
        if (withValue)
            option.file = a.mid(flag.size() + 1);
        else if (i + 1 < args.size() &&
                 (kind == OptionFile::Required || !args[i + 1].startsWith(QLatin1Char('-'))))
            option.file = args[++i];
        // An Optional flag given alone passes with an empty file; "--flag=" is refused for both
        // kinds.
        if (option.file.isEmpty() && (withValue || kind == OptionFile::Required)) {
            error = emptyError;
            return false;
        }
    }
    args = rest;
    return true;
}

bool ParseSerialNumber(const QString& text, int32_t& serial) {
    const std::string bytes = text.toStdString();
    for (const FactField& field : kFactFields) {
        if (field.member != &DeviceFacts::nSerialNumber) continue;
        size_t pos = 0;
        long long value = 0;
        // The number must use up the whole text, so "12x" is refused.
        if (!jsontext::ReadWholeNumber(bytes, pos, field.lo, field.hi, value) || pos != bytes.size())
            return false;
        serial = int32_t(value);
        return true;
    }
    return false;
}
