#pragma once
// Shared helpers of the store tests: project files in a temporary directory,
// rows to import, and isql-fb to look at a closed file from outside.

#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ResultRecords.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <memory>

namespace storetest {

// Days since 30.12.1899 of a date and time, whole seconds.
inline double DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(QDate(year, month, day));
    return double(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

inline TTNZResult TNZRow(double dateTime, int32_t number, int32_t length = 1234)
{
    TTNZResult r;
    r.DateTime = dateTime;
    r.Number = number;
    r.Length = length;
    r.Diameter = 12;
    r.ProjEffort = 1100;
    r.MsrEffort = 1008;
    r.EffortError = -8.3454545f;
    r.DeltaLength = 0.031875f;
    r.Frequency = 25.5f;
    r.Noise = 7;
    return r;
}

inline TOSCIResult OSCIRow(double dateTime, int32_t number)
{
    TOSCIResult r;
    r.DateTime = dateTime;
    r.Number = number;
    r.Mode = QByteArray("\xC2\xE8\xE1\xF0\xEE\xEC\xE5\xF2\xF0"); // "Виброметр" in Windows-1251
    r.Frequency = 150.0f;
    r.Noise = 3;
    r.Param = QByteArray("V=1,5 \xEC\xEC/\xF1"); // "V=1,5 мм/с"
    return r;
}

// A temporary directory with one new project file in it.
class TProject
{
public:
    TProject()
    {
        EnsureFirebirdLockDirectory();
        Path = Dir.filePath("project.fdb");
    }
    // Creates the file and opens it in a new data module.
    std::unique_ptr<TMainDataModule> CreateAndOpen()
    {
        auto dm = std::make_unique<TMainDataModule>();
        dm->DatabasePassword = "masterkey";
        if (!QFile::exists(Path) && !dm->CreateDatabase(Path))
            return nullptr;
        if (!dm->OpenDatabase(Path))
            return nullptr;
        return dm;
    }
    std::unique_ptr<TMainDataModule> Open()
    {
        auto dm = std::make_unique<TMainDataModule>();
        dm->DatabasePassword = "masterkey";
        return dm->OpenDatabase(Path) ? std::move(dm) : nullptr;
    }
    QString FilePath(const QString& name) const { return Dir.filePath(name); }

    QTemporaryDir Dir;
    QString Path;
};

// Runs an isql-fb script against a file nobody holds open; the output comes
// in UTF-8. The lock directory is the one this process uses, so isql-fb and
// the program see the same engine state.
inline QString RunIsql(const QString& path, const QString& script)
{
    EnsureFirebirdLockDirectory();
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("script.sql");
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(script.toUtf8());
    file.close();
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb",
               {"-user", "SYSDBA", "-password", "x", "-q", "-ch", "UTF8", "-i", scriptPath, path});
    if (!isql.waitForFinished(60000))
        return "isql-fb did not finish";
    return QString::fromUtf8(isql.readAll());
}

// Every value of every row of an open project, a line a row (floating values
// to the last digit), with its comment: two projects read back alike hold
// the same.
inline QStringList EveryValue(const TMainDataModule& dm)
{
    QStringList rows;
    for (int i = 0; i < dm.Stress().Count(); ++i) {
        const TStressRow& r = dm.Stress().At(i);
        rows << QStringLiteral("T %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13 [%14]")
                    .arg(r.Key)
                    .arg(r.Date, 0, 'g', 17)
                    .arg(r.Time, 0, 'g', 17)
                    .arg(r.Number)
                    .arg(r.Length)
                    .arg(r.Diameter)
                    .arg(r.ProjEffort)
                    .arg(r.MsrEffort)
                    .arg(double(r.EffortError), 0, 'g', 9)
                    .arg(double(r.DeltaLength), 0, 'g', 9)
                    .arg(double(r.Frequency), 0, 'g', 9)
                    .arg(r.Noise)
                    .arg(r.Nulls)
                    .arg(dm.CommentText(TResultKind::TNZ, i));
    }
    for (int i = 0; i < dm.Vibration().Count(); ++i) {
        const TVibrationRow& r = dm.Vibration().At(i);
        rows << QStringLiteral("O %1 %2 %3 %4 %5 %6 %7 %8 %9 [%10]")
                    .arg(r.Key)
                    .arg(r.Date, 0, 'g', 17)
                    .arg(r.Time, 0, 'g', 17)
                    .arg(r.Number)
                    .arg(QString::fromLatin1(r.Mode.toHex()))
                    .arg(double(r.Frequency), 0, 'g', 9)
                    .arg(r.Noise)
                    .arg(QString::fromLatin1(r.Param.toHex()))
                    .arg(r.Nulls)
                    .arg(dm.CommentText(TResultKind::OSCI, i));
    }
    return rows;
}

} // namespace storetest
