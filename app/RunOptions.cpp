/*
 * Reads the program's command line with QCommandLineParser and turns the outcome into a
 * TRunOptions or a Russian message. A parse fault goes through ErrorText, --help through HelpText,
 * and a positional file through AbsoluteFile. WithoutToolkitOptions and HasDisplay look at the raw
 * arguments without any parser, and both use OptionName to strip the dashes and any "=value".
 */
#include "RunOptions.h"

#include "DemoPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

namespace {

// One row of the help, with Names as the left column; a row with empty Names starts the arguments
// section instead of printing a row.
struct THelpLine
{
    QString Names;
    QString Text;
};

// The help as one column of names and one of texts, with Russian headings
// (the parser's own are English while no translation is loaded).
QString HelpText(const QString& program, const QList<THelpLine>& lines)
{
    // The names column is as wide as the longest Names. With the rows ParseRunOptions passes,
    // "--demo-meter <устройство>" has 25 characters, so every name is padded to 27 and every text
    // starts in the same column.
    qsizetype width = 0;
    for (const THelpLine& line : lines)
        width = std::max(width, line.Names.size());
    QString text = QStringLiteral("Использование: %1 [параметры] [файл]\n"
                                  "Программа связи с измерителем напряжений и вибраций "
                                  "ТНЗ-ОСЦИ-2.4.\n\nПараметры:\n")
                       .arg(program);
    for (const THelpLine& line : lines) {
        // An empty Names marks where the options end and the positional arguments begin: only the
        // heading is written here.
        if (line.Names.isEmpty()) {
            text += QStringLiteral("\nАргументы:\n");
            continue;
        }
        text += QStringLiteral("  ") + line.Names.leftJustified(width + 2) + line.Text +
                QLatin1Char('\n');
    }
    // Drops the line break after the last row, so the message does not end with an empty line.
    text.chop(1);
    return text;
}

// The parser says what is wrong in English; the user is told in Russian.
QString ErrorText(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        QStringList names;
        // The parser reports names without dashes. A one-letter name gets one dash and a longer
        // one gets two, so "x" is shown as "-x" and "verbose" as "--verbose".
        for (const QString& name : unknown)
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        return QStringLiteral("Неизвестный параметр: %1\nСписок параметров: --help")
            .arg(names.join(QStringLiteral(", ")));
    }
    // "Missing value after '--settings'." is the only other fault the parser
    // knows; the option's name is between the quotes.
    const QString english = parser.errorText();
    // The first and last quote enclose the option. In "Missing value after '--settings'." open is
    // 20 and close is 31, which gives "--settings"; without two quotes the name is left empty.
    const qsizetype open = english.indexOf(QLatin1Char('\''));
    const qsizetype close = english.lastIndexOf(QLatin1Char('\''));
    const QString option =
        open >= 0 && close > open ? english.mid(open + 1, close - open - 1) : QString();
    return QStringLiteral("Не указано значение параметра %1\nСписок параметров: --help")
        .arg(option);
}

// A file manager may hand over a file:// address instead of a path.
QString AbsoluteFile(const QString& argument)
{
    QString path = argument;
    // Only an argument that starts with "file:", in any letter case, is read as a URL. A file: URL
    // that is not local is kept as raw text, and either way the path is made absolute against the
    // current directory.
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

bool ParseRunOptions(const QStringList& arguments, TRunOptions& options, QString& message,
                     bool& helpOrVersion)
{
    helpOrVersion = false;
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Показать эту справку."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Показать версию программы."));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Демо-прибор (tnz-demo-port) вместо COM1 на время этого запуска."));
    const QCommandLineOption demoMeter(
        QStringLiteral("demo-meter"),
        QStringLiteral("Демо-прибор на указанном устройстве вместо COM1 на время этого запуска."),
        QStringLiteral("устройство"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Другой файл настроек."),
                                      QStringLiteral("файл"));
    parser.addOptions({help, version, demo, demoMeter, settings});
    // On a parse failure (an unknown option, or an option without its value), options is left
    // untouched and helpOrVersion stays false.
    if (!parser.parse(arguments)) {
        message = ErrorText(parser);
        return false;
    }
    // The help names the program by the file name of argv[0], and uses a fixed name when the list
    // is empty.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("tnzosci24") : QFileInfo(arguments[0]).fileName();
    // Help is checked before version, so when both are given only the help is answered. Both
    // return false with helpOrVersion true, so the caller can tell an answer from a fault.
    if (parser.isSet(help)) {
        helpOrVersion = true;
        // The empty row between the options and the file makes HelpText start the arguments
        // section at that point.
        message = HelpText(
            program,
            {{QStringLiteral("-h, --help"), help.description()},
             {QStringLiteral("--version"), version.description()},
             {QStringLiteral("--demo"), demo.description()},
             {QStringLiteral("--demo-meter <устройство>"), demoMeter.description()},
             {QStringLiteral("--settings <файл>"), settings.description()},
             {},
             {QStringLiteral("файл"),
              QStringLiteral("Проект (.fdb) или его резервная копия (.fbk), которые открыть. "
                             "Если программа уже запущена, файл открывается в ней.")}});
        return false;
    }
    if (parser.isSet(version)) {
        helpOrVersion = true;
        message = QCoreApplication::applicationName() + QLatin1Char(' ') +
                  QCoreApplication::applicationVersion();
        return false;
    }
    const QStringList files = parser.positionalArguments();
    // Only one file may be given; any extra ones are named in the message.
    if (files.size() > 1) {
        message = QStringLiteral("Лишние аргументы: ") + files.mid(1).join(QLatin1Char(' ')) +
                  QStringLiteral("\nПрограмма открывает один файл за раз.");
        return false;
    }
    // --demo-meter wins over --demo when both are given. With neither, DemoMeter keeps whatever
    // the caller put in it.
    if (parser.isSet(demoMeter))
        options.DemoMeter = parser.value(demoMeter);
    else if (parser.isSet(demo))
        options.DemoMeter = DemoLinkPath();
    // An unset --settings gives an empty string.
    options.SettingsFile = parser.value(settings);
    // An empty file argument counts as no file.
    options.File = files.isEmpty() || files[0].isEmpty() ? QString() : AbsoluteFile(files[0]);
    return true;
}

namespace {

// Options the application object takes away, with a value after them (or
// after "="), and those that stand alone. Either may be spelt with two dashes.
const char* const ToolkitOptionsWithValue[] = {"platform",
                                               "platformpluginpath",
                                               "platformtheme",
                                               "plugin",
                                               "qwindowgeometry",
                                               "qwindowicon",
                                               "qwindowtitle",
                                               "display",
                                               "geometry",
                                               "title",
                                               "name",
                                               "style",
                                               "stylesheet",
                                               "session",
                                               "visual",
                                               "ncols",
                                               "cmap"};
// These flags take no value, so only the argument itself is dropped.
const char* const ToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "testability"};

// The option's name without dashes and without "=value"; empty for an argument
// that is no option.
QString OptionName(const QString& argument)
{
    // A lone "-" or "--" names no option.
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") ||
        argument == QLatin1String("--"))
        return {};
    // Removes one or two leading dashes and everything from the first "=" on. "--style=fusion"
    // gives "style", and "-platform" gives "platform" because left(-1) keeps the whole string.
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return name.left(name.indexOf(QLatin1Char('=')));
}

} // namespace

QStringList WithoutToolkitOptions(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // argv[0] is always kept.
        if (i == 0) {
            kept << argument;
            continue;
        }
        // After "--" nothing is an option, so it and every later argument are kept as they are.
        if (argument == QLatin1String("--")) {
            kept << arguments.mid(i);
            break;
        }
        const QString name = OptionName(argument);
        bool toolkit = false;
        for (const char* flag : ToolkitFlags)
            toolkit = toolkit || name == QLatin1String(flag);
        if (toolkit)
            continue;
        // A matched option that takes a value also drops the next argument, unless the value is
        // joined with "=". So "-platform offscreen" loses both words, while "-platform=offscreen"
        // loses one.
        for (const char* option : ToolkitOptionsWithValue) {
            if (name != QLatin1String(option))
                continue;
            toolkit = true;
            if (!argument.contains(QLatin1Char('=')))
                ++i; // the value follows
            break;
        }
        if (!toolkit)
            kept << argument;
    }
    return kept;
}

bool HasDisplay(const QStringList& arguments)
{
    // Any spelling of the platform option counts, with or without a value after "=".
    for (const QString& argument : arguments)
        if (OptionName(argument) == QLatin1String("platform"))
            return true;
    // An environment variable counts only when it is set and not empty.
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}
