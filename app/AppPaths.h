#pragma once
// Where the program keeps its files: the settings file and the default projects
// directory both lie beside the program file.

#include <QString>

class TAppPaths
{
public:
    // Full path of the program file. Tests point it elsewhere so that they never
    // touch the settings of a real installation.
    static QString ProgramFile();
    static void SetProgramFile(const QString& path);

    static QString ProgramDir();         // with a trailing separator
    static QString SettingsFile();       // the program file with ".ini"
    static QString DefaultProjectsDir(); // "projects" beside the program, no trailing separator
};
