#pragma once
// The program's own values in its settings file, read once at start and
// written back once when the program ends: the last project and the folder
// for new ones, the port, the screen picture's colours, the unit and the
// tolerance of stresses, the password of the projects, and what the reports
// state about who made them.

#include "MainDataModule.h"
#include "ReportSettingsForm.h"

#include <QString>

#include <cstdint>

class TIniFile;

struct TAppSettings
{
    QString LastProject;
    QString ProjectPath;
    int32_t PortNumber = 1;
    uint32_t InkColor = 0x000000;
    uint32_t BackgroundColor = 0xFFFFFF;
    uint16_t EffortUnit = 0;                                          // 0 MPa, 1 kgf/cm²
    double EffortTolerance = TMainDataModule::DefaultEffortTolerance; // percent
    QString DatabasePassword = QStringLiteral("plumbtide");           // read only, never written
    int RestorePointsKept = 10; // per project; 0 makes none; read only, never written
    TReportSettings Report;     // the organisation and logo of the reports' head

    // A missing or unreadable value reads as its default.
    static TAppSettings Read(const TIniFile& ini);
    // Every value is written; one that cannot be (a path with a line break)
    // is skipped, and the first such error is thrown once the others are in.
    void Write(TIniFile& ini) const;
};

// Whether the section Ports maps COM<number> to a device file.
bool IsPortMapped(const TIniFile& ini, int number);

// From now on COM port numbers resolve through the section Ports of the
// settings file as it is at the time of opening; an unmapped COM1 is
// demoMeter when one is given; then the adapter chosen in the port dialog
// (see TPortChoice).
void InstallPortPaths(const QString& demoMeter);
