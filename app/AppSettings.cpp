/*
 * Maps the fields of TAppSettings to keys of the settings file and back, and hooks COM port
 * numbers to device paths through TPortChoice. Read takes each key with its default and checks the
 * tolerance and the restore-point count against their ranges before using them. Write runs each
 * key as its own step, so one failed write does not stop the others, and throws the first error
 * only after all steps have run. The database password and the restore-point count are read but
 * never written.
 */
#include "AppSettings.h"

#include "AppPaths.h"
#include "CommPort.h"
#include "IniFile.h"
#include "MainDataModule.h"
#include "PortChoice.h"

#include <exception>
#include <functional>

namespace {

const QString General = QStringLiteral("General");
const QString Communication = QStringLiteral("Communication");
const QString ScreenShot = QStringLiteral("DeviceScreenShot");
const QString Processing = QStringLiteral("Processing");
const QString Ports = QStringLiteral("Ports");
const QString ReportSection = QStringLiteral("Report");

QString PortKey(int number)
{
    // Key of a port in the section Ports: 3 gives "COM3".
    return QStringLiteral("COM%1").arg(number);
}

// A decimal comma is taken as written by hand; anything out of range is the
// default.
double ReadTolerance(const TIniFile& ini)
{
    QString text = ini.ReadString(Processing, QStringLiteral("EffortTolerance"), {});
    bool ok = false;
    const double value = text.replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok && TMainDataModule::IsValidEffortTolerance(value)
               ? value
               : TMainDataModule::DefaultEffortTolerance;
}

} // namespace

TAppSettings TAppSettings::Read(const TIniFile& ini)
{
    TAppSettings s;
    s.LastProject = ini.ReadString(General, QStringLiteral("LastProject"), {});
    s.ProjectPath = ini.ReadString(General, QStringLiteral("ProjectPath"), {});
    s.PortNumber = ini.ReadInteger(Communication, QStringLiteral("PortNumber"), s.PortNumber);
    s.InkColor = uint32_t(ini.ReadInteger(ScreenShot, QStringLiteral("InkColor"), 0));
    // 16777215 is 0xFFFFFF, the same default background as the header's field.
    s.BackgroundColor =
        uint32_t(ini.ReadInteger(ScreenShot, QStringLiteral("BackgroundColor"), 16777215));
    // Only the low 16 bits are kept: a stored 65537 reads as 1.
    s.EffortUnit =
        uint16_t(uint32_t(ini.ReadInteger(Processing, QStringLiteral("EffortUnit"), 0)) & 0xFFFFu);
    s.EffortTolerance = ReadTolerance(ini);
    s.DatabasePassword =
        ini.ReadString(QStringLiteral("Database"), QStringLiteral("Password"), s.DatabasePassword);
    const int kept = ini.ReadInteger(QStringLiteral("Backup"), QStringLiteral("RestorePoints"),
                                     s.RestorePointsKept);
    // A count outside 0..1000 is not clamped; it leaves the default of 10 in place.
    if (kept >= 0 && kept <= 1000)
        s.RestorePointsKept = kept;
    s.Report.Organisation = ini.ReadString(ReportSection, QStringLiteral("Organisation"), {});
    s.Report.LogoPath = ini.ReadString(ReportSection, QStringLiteral("Logo"), {});
    s.Report.Chart = ini.ReadInteger(ReportSection, QStringLiteral("Chart"), 0) != 0;
    return s;
}

void TAppSettings::Write(TIniFile& ini) const
{
    std::exception_ptr firstError;
    // Only TIniWriteError is caught inside a step; any other exception leaves Write at once,
    // before the remaining keys.
    const auto write = [&](const std::function<void()>& step) {
        try {
            step();
        } catch (const TIniWriteError&) {
            // Later errors are dropped; the first one is rethrown after the last step.
            if (!firstError)
                firstError = std::current_exception();
        }
    };
    write([&] { ini.WriteString(General, QStringLiteral("LastProject"), LastProject); });
    write([&] { ini.WriteString(General, QStringLiteral("ProjectPath"), ProjectPath); });
    write([&] { ini.WriteInteger(Communication, QStringLiteral("PortNumber"), PortNumber); });
    // Colours are written as signed 32-bit values, and Read casts them back to uint32_t.
    write([&] { ini.WriteInteger(ScreenShot, QStringLiteral("InkColor"), int32_t(InkColor)); });
    write([&] {
        ini.WriteInteger(ScreenShot, QStringLiteral("BackgroundColor"), int32_t(BackgroundColor));
    });
    write([&] { ini.WriteInteger(Processing, QStringLiteral("EffortUnit"), EffortUnit); });
    write([&] {
        // QString::number ignores the locale, so the file always holds a decimal point, which
        // ReadTolerance reads back; up to 6 significant digits are kept.
        ini.WriteString(Processing, QStringLiteral("EffortTolerance"),
                        QString::number(EffortTolerance, 'g', 6));
    });
    write([&] {
        ini.WriteString(ReportSection, QStringLiteral("Organisation"), Report.Organisation);
    });
    write([&] { ini.WriteString(ReportSection, QStringLiteral("Logo"), Report.LogoPath); });
    write([&] { ini.WriteInteger(ReportSection, QStringLiteral("Chart"), Report.Chart ? 1 : 0); });
    if (firstError)
        std::rethrow_exception(firstError);
}

bool IsPortMapped(const TIniFile& ini, int number)
{
    // Any non-empty value counts as a mapping; whether the device file exists is not checked here.
    return !ini.ReadString(Ports, PortKey(number), {}).isEmpty();
}

void InstallPortPaths(const QString& demoMeter)
{
    // A demo run leaves the settings file as it was, the chosen port too.
    TPortChoice::Install(TAppPaths::SettingsFile(), demoMeter, demoMeter.isEmpty());
    TCommPort::SetPortPathResolver([](int number) {
        // TPortChoice is asked each time a number is resolved, not once here, so the device it
        // reports at that moment is the one used.
        return TPortChoice::PathFor(number, TPortChoice::Device()).toStdString();
    });
}
