/*
 * Holds the parts of the parse phase that do not depend on a command's job type, for the templates
 * to call. Each parse step returns kGoOn to continue, or an exit status that ends the command.
 */
#include "cli/Command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

Outcome ParseLine(const char* command, const QStringList& args, const std::vector<OptionSyntax>& options,
                  ParsedLine& parsed) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    parser.addOption(help);
    for (const OptionSyntax& o : options)
        parser.addOption(QCommandLineOption(QString::fromLatin1(o.name), QString(),
                                            o.valueName ? QString::fromLatin1(o.valueName) : QString()));
    // parse() reports a mistake through its result, where process() would end the program itself.
    // The parser skips the first entry, hence ParserArgs.
    if (!parser.parse(ParserArgs(args))) return Refuse(command, parser.errorText(), kExitUsage);
    // An option given twice keeps its last value (QCommandLineParser's value()), as it always has:
    // scripts that append an override to a default line rely on it.
    for (const OptionSyntax& o : options) {
        const QString name = QString::fromLatin1(o.name);
        if (parser.isSet(name)) parsed.values[name] = parser.value(name);
    }
    // Looked at after the parse, so --help next to an unknown option is still refused.
    if (parser.isSet(help)) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    parsed.positional = parser.positionalArguments();
    return kGoOn;
}

Outcome CheckArgumentCount(const char* command, const QStringList& positional, int count,
                           const char* missing) {
    // With count 1 and the arguments a b, positional[1] is b, the first one too many.
    if (positional.size() > count)
        return Refuse(command, QStringLiteral("unexpected argument '%1'").arg(positional[count]), kExitUsage);
    if (positional.size() < count && missing) return Refuse(command, QString::fromUtf8(missing), kExitUsage);
    return kGoOn;
}

Outcome TakeSimulateOption(CommandJob& job, QStringList& args) {
    QString error;
    if (!ParseSimulateOption(args, job.simulate, error)) return Refuse(job.command, error, kExitUsage);
    return kGoOn;
}

bool PictureNameAllowed(const QString& file) {
    // Only the part after the last dot counts: a.b.PNG gives png and passes, while a name without
    // a dot gives an empty suffix and fails.
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("jpg") ||
           suffix == QLatin1String("jpeg") || suffix == QLatin1String("bmp");
}
