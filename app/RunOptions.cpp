#include "RunOptions.h"

#include "DemoPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>

bool ParseRunOptions(const QStringList& arguments, TRunOptions& options, QString& message,
                     bool& helpOrVersion)
{
    helpOrVersion = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Программа связи с измерителем напряжений и вибраций ТНЗ-ОСЦИ-2.4"));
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
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return false;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        helpOrVersion = true;
        message = parser.isSet(help) ? parser.helpText()
                                     : QCoreApplication::applicationName() + QLatin1Char(' ') +
                                           QCoreApplication::applicationVersion();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("Лишние аргументы: ") + parser.positionalArguments().join(' ');
        return false;
    }
    if (parser.isSet(demoMeter))
        options.DemoMeter = parser.value(demoMeter);
    else if (parser.isSet(demo))
        options.DemoMeter = DemoLinkPath();
    options.SettingsFile = parser.value(settings);
    return true;
}
