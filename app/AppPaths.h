#pragma once
// Where the program keeps its files. A program in a folder the user can write
// (a build tree, a copied folder) keeps its settings file, the default projects
// folder and the meter's screen picture beside itself. An installed program
// keeps them in the user's folders instead: the settings file and the screen
// picture in $XDG_CONFIG_HOME/tnzosci24/, the projects in the user's documents.

#include <QString>

class TAppPaths
{
public:
    // Full path of the program file. Tests point it elsewhere so that they never
    // touch the settings of a real installation.
    static QString ProgramFile();
    static void SetProgramFile(const QString& path);
    // A settings file chosen on the command line; empty gives the rule above.
    static void SetSettingsFileOverride(const QString& path);

    static QString ProgramDir(); // with a trailing separator
    // True when the files live beside the program.
    static bool BesideProgram();
    static QString SettingsFile();
    static QString DefaultProjectsDir(); // no trailing separator
    static QString ScreenShotFile();
    // Where restore points are kept: beside the settings file for a program
    // in a writable folder, else in $XDG_DATA_HOME/tnzosci24/.
    static QString RestorePointsDir(); // no trailing separator

    // The rule itself, apart from the file system. besideProgram: the program's
    // folder is writable and is not the folder the program is installed into.
    static QString SettingsFileFor(const QString& programFile, bool besideProgram,
                                   const QString& configHome);
    static QString DefaultProjectsDirFor(const QString& programFile, bool besideProgram,
                                         const QString& documentsDir);
    static bool IsInstalledProgramDir(const QString& dir);
};
