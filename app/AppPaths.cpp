/*
 * Works out where the program's settings file, default projects folder, screen picture and restore
 * points live. Every path starts from ProgramFile, which a test may redirect, and from
 * BesideProgram, which says whether the program's folder is writable and is not an install folder.
 * SettingsFileFor and DefaultProjectsDirFor hold the rule apart from the file system, and
 * SettingsFile and DefaultProjectsDir feed them live values. ScreenShotFile always derives from
 * SettingsFile, and RestorePointsDir does so when the files live beside the program, so a settings
 * file given on the command line moves them along.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#ifndef TNZ_INSTALL_BINDIR
// Fallback install folder of the binary when the build defines none; IsInstalledProgramDir
// compares the program's folder with it.
#define TNZ_INSTALL_BINDIR "/usr/bin"
#endif

namespace {

// A function-local static exists before first use whatever the order of static initialisation; an
// empty string means no override, and the same holds for the settings override below.
QString& overriddenProgramFile()
{
    static QString path;
    return path;
}

QString& overriddenSettingsFile()
{
    static QString path;
    return path;
}

// Used twice in the settings path, as folder and as file name (<config>/tnzosci24/tnzosci24.ini),
// and once more as the folder for restore points under the data location.
const QString FolderName = QStringLiteral("tnzosci24");

// Drops only the last suffix: "tnz.bin" gives "tnz" and "a.b.bin" gives "a.b"; a name with no
// suffix is kept whole.
QString BaseName(const QFileInfo& info)
{
    return info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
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

void TAppPaths::SetSettingsFileOverride(const QString& path)
{
    // Kept absolute, so a relative path from the command line still means the same file if the
    // working directory changes later; an empty path clears the override.
    overriddenSettingsFile() = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString TAppPaths::ProgramDir()
{
    return QFileInfo(ProgramFile()).absolutePath() + QLatin1Char('/');
}

bool TAppPaths::IsInstalledProgramDir(const QString& dir)
{
    // Root may write anywhere: the install folders are recognised by name, so
    // that even root never leaves a settings file in /usr/bin.
    const QString clean = QDir::cleanPath(dir);
    // cleanPath lets "/usr/bin/" and "/usr//bin" match the install folder; any folder under /usr/
    // or /opt/ also counts as installed.
    return clean == QDir::cleanPath(QStringLiteral(TNZ_INSTALL_BINDIR)) ||
           clean.startsWith(QStringLiteral("/usr/")) || clean.startsWith(QStringLiteral("/opt/"));
}

bool TAppPaths::BesideProgram()
{
    const QString dir = QFileInfo(ProgramFile()).absolutePath();
    if (IsInstalledProgramDir(dir))
        return false;
    // access() with W_OK asks whether this process may write into the folder; the name check above
    // runs first because root passes it everywhere.
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString TAppPaths::SettingsFileFor(const QString& programFile, bool besideProgram,
                                   const QString& configHome)
{
    const QFileInfo info(programFile);
    // Beside the program /home/u/osci/tnz gives /home/u/osci/tnz.ini; otherwise a configHome of
    // /home/u/.config gives /home/u/.config/tnzosci24/tnzosci24.ini.
    if (besideProgram)
        return info.absolutePath() + QLatin1Char('/') + BaseName(info) + QStringLiteral(".ini");
    return configHome + QLatin1Char('/') + FolderName + QLatin1Char('/') + FolderName +
           QStringLiteral(".ini");
}

QString TAppPaths::DefaultProjectsDirFor(const QString& programFile, bool besideProgram,
                                         const QString& documentsDir)
{
    if (besideProgram)
        return QFileInfo(programFile).absolutePath() + QStringLiteral("/projects");
    return documentsDir + QStringLiteral("/Проекты ТНЗ-ОСЦИ");
}

QString TAppPaths::SettingsFile()
{
    // The command-line override wins over both rules.
    if (!overriddenSettingsFile().isEmpty())
        return overriddenSettingsFile();
    return SettingsFileFor(ProgramFile(), BesideProgram(),
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString TAppPaths::DefaultProjectsDir()
{
    return DefaultProjectsDirFor(
        ProgramFile(), BesideProgram(),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString TAppPaths::ScreenShotFile()
{
    // Beside the settings file: the program's folder, or the user's
    // configuration folder of the program.
    return QFileInfo(SettingsFile()).absolutePath() + QStringLiteral("/scrshot.bmp");
}

QString TAppPaths::RestorePointsDir()
{
    const QString base =
        BesideProgram() ? QFileInfo(SettingsFile()).absolutePath()
                        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                              QLatin1Char('/') + FolderName;
    return base + QStringLiteral("/restore-points");
}
