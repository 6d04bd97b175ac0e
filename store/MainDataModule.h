#pragma once
// The whole access layer of the program: one project file, its connection and
// transaction, and the three cached datasets the main window binds to.

#include "Dataset.h"
#include "ProjectCheck.h"
#include "ResultRecords.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class TFbConnection;

// Same object as a "data source": what grids and memos bind to.
class TDataSource : public QObject
{
    Q_OBJECT
public:
    explicit TDataSource(TDataset* dataset, QObject* parent = nullptr)
        : QObject(parent), FDataSet(dataset)
    {
    }
    TDataset* DataSet() const { return FDataSet; }

private:
    TDataset* FDataSet;
};

class TMainDataModule : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* DeviceName = "TNZ-OSCI-2.4";
    static constexpr int DeviceDataVersion = 65537;

    // Field indices of the datasets, in their field order.
    enum DescField
    {
        DescDeviceName,
        DescDeviceDataVersion,
        DescProjDesc,
        DescKey
    };
    enum TNZField
    {
        TNZMsrDate,
        TNZMsrTime,
        TNZMsrNumber,
        TNZReinfLength,
        TNZReinfDiameter,
        TNZProjEffort,
        TNZMsrEffort,
        TNZEffortError,
        TNZDeltaLength,
        TNZFrequency,
        TNZNoise,
        TNZComment,
        TNZKey
    };
    enum OSCIField
    {
        OSCIMsrDate,
        OSCIMsrTime,
        OSCIMsrNumber,
        OSCIMsrMode,
        OSCIFrequency,
        OSCINoise,
        OSCIMsrParam,
        OSCIComment,
        OSCIKey
    };

    explicit TMainDataModule(QObject* parent = nullptr);
    ~TMainDataModule() override; // commits an active transaction, disconnects

    QString DatabasePassword; // from the settings; never shown or logged

    // --- the project as a whole (false on any failure, nothing shown) ---
    // Both expect no project open (they return false otherwise). On failure
    // the reason lands in *error when given. OpenDatabase reads the file's
    // header before attaching and checks its schema before reading a row.
    bool CreateDatabase(const QString& path, TProjectError* error = nullptr);
    bool OpenDatabase(const QString& path, TProjectError* error = nullptr);
    // Opens as OpenDatabase does, except that the result rows are read on a
    // worker thread: attaching and checking the file happen now (false on
    // failure, as OpenDatabase), the rows arrive later with LoadingProgress
    // meanwhile and LoadingFinished at the end. The project counts as open
    // only once they are in.
    bool BeginOpenDatabase(const QString& path, TProjectError* error = nullptr);
    bool IsLoading() const;
    // Stops a load in progress and waits for the worker; the project stays
    // attached without its result rows (CloseDatabase closes it).
    void CancelLoading();
    void CloseDatabase(); // stops a load, commits; safe when nothing is open
    // Runs one statement in the transaction and commits it with
    // commit-retaining. Throws TFbError.
    void ExecSQL(const QString& sql);
    bool IsDatabaseOpen() const;
    bool IsModified() const;
    void PostEdits();
    // Writes every pending change in the transaction and commits it with
    // commit-retaining. Throws TFbError: the save ends at the failing row.
    void SaveChanges();
    void DiscardChanges();
    void DeleteAllTNZRecords();
    void DeleteAllOSCIRecords();
    bool IsTNZEmpty() const;
    bool IsOSCIEmpty() const;
    bool IsAllEmpty() const;
    void DisableControls();
    void EnableControls();
    bool ControlsEnabled() const;
    void SortResults();

    // --- conversion and import -------------------------------------------
    void ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst) const;
    void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst) const;
    // Makes room for a reading before its rows are added: storage and lookup
    // for all of them, and one block of keys per table for those the project
    // does not hold yet. Throws TFbError.
    void PrepareImport(const std::vector<TTNZResult>& tnz, const std::vector<TOSCIResult>& osci);
    bool AddTNZResult(const TTNZResult& row);
    bool AddOSCIResult(const TOSCIResult& row);
    // Whether the dataset shows a row with that MSR_NUMBER and MSR_DATE. The
    // cursor does not move.
    bool ResultExists(TDataset* dataset, int32_t number, double dateTime) const;

    // --- display ---------------------------------------------------------
    void SetEffortUnit(uint16_t unit);
    uint16_t EffortUnit() const;
    static double EffortToKgfPerCm2(double mpa);
    // Tolerance of the stress error e, per cent: rows whose |e| exceeds it are
    // marked. Values that are not a positive finite number up to
    // MaxEffortTolerance are refused (the old value stays); a change re-formats
    // dsetTNZ like a change of unit, so marks and figures follow at once.
    static constexpr double DefaultEffortTolerance = 10;
    static constexpr double MaxEffortTolerance = 1000;
    static bool IsValidEffortTolerance(double percent);
    double EffortTolerance() const;
    bool SetEffortTolerance(double percent);
    // The decimal separator of the display texts and of the vibration
    // parameter text: the system's, read when the data module is created
    // (tests pin it here).
    QString DecimalSeparator() const;
    void SetDecimalSeparator(const QString& separator);

    TDataset* dsetDesc;
    TDataset* dsetTNZ;
    TDataset* dsetOSCI;
    TDataSource* dsrcDesc;
    TDataSource* dsrcTNZ;
    TDataSource* dsrcOSCI;

    // Whether the next save deletes rows from the file, or adds rows to it.
    bool HasPendingDeletions() const;
    bool HasPendingAdditions() const;

signals:
    // What the window's commands depend on. Each is emitted once the change
    // is complete, and only when the value differs from the last one told.
    void DatabaseOpenChanged(bool open); // IsDatabaseOpen
    void ModifiedChanged(bool modified); // IsModified
    void RowCountChanged();              // a result table gained or lost rows
    void LoadingStarted();
    void LoadingProgress(int percent);
    // After BeginOpenDatabase: true with the rows in; false when they could
    // not be read (the project is closed then).
    void LoadingFinished(bool ok);
    // A load was stopped before its rows were in (CancelLoading, CloseDatabase).
    void LoadingCancelled();
    void EffortToleranceChanged(double percent);

private:
    bool AttachAndCheck(const QString& path, TProjectError* error);
    // Closes the project a failed open left and hands its reason on; false.
    bool OpenFailed(TProjectError reason, TProjectError* error);
    void FinishLoading(uint64_t load);
    void DeleteAllRecords(TDataset* dataset);
    // The display handlers of the result fields, from one table.
    void InstallDisplayHandlers();
    // Compares the state the signals above report with what was last told
    // and tells the differences.
    void NotifyStateChanges();

    struct Impl;
    std::unique_ptr<Impl> d;
};

// Keeps the bound controls suspended for its lifetime, also when the work it
// brackets ends with an error.
class TControlsSuspension
{
public:
    explicit TControlsSuspension(TMainDataModule& dataModule) : FDataModule(dataModule)
    {
        FDataModule.DisableControls();
    }
    ~TControlsSuspension() { FDataModule.EnableControls(); }
    TControlsSuspension(const TControlsSuspension&) = delete;
    TControlsSuspension& operator=(const TControlsSuspension&) = delete;

private:
    TMainDataModule& FDataModule;
};
