#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString& overriddenProgramFile()
{
    static QString path;
    return path;
}
} // namespace

QString TAppPaths::ProgramFile()
{
    if (!overriddenProgramFile().isEmpty())
        return overriddenProgramFile();
    return QCoreApplication::applicationFilePath();
}

void TAppPaths::SetProgramFile(const QString& path)
{
    overriddenProgramFile() = path;
}

QString TAppPaths::ProgramDir()
{
    return QFileInfo(ProgramFile()).absolutePath() + QLatin1Char('/');
}

QString TAppPaths::SettingsFile()
{
    const QFileInfo info(ProgramFile());
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return info.absolutePath() + QLatin1Char('/') + base + QStringLiteral(".ini");
}

QString TAppPaths::DefaultProjectsDir()
{
    return ProgramDir() + QStringLiteral("projects");
}
