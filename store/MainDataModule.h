#pragma once
// The whole access layer of the program: one project file, its connection and
// transaction, and the three cached datasets the main window binds to.

#include "Dataset.h"
#include "ResultRecords.h"

#include <QObject>
#include <QString>

#include <memory>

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

    explicit TMainDataModule(QObject* parent = nullptr);
    ~TMainDataModule() override; // commits an active transaction, disconnects

    QString DatabasePassword; // from the settings; never shown or logged

    // --- the project as a whole (false on any failure, nothing reported) ---
    bool CreateDatabase(const QString& path);
    bool OpenDatabase(const QString& path);
    void CloseDatabase();
    bool IsDatabaseOpen() const;
    bool IsModified() const;
    void PostEdits();
    void SaveChanges(); // throws TFbError; see the error rules of the saving walk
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
    bool AddTNZResult(const TTNZResult& row);
    bool AddOSCIResult(const TOSCIResult& row);
    bool ResultExists(TDataset* dataset, int32_t number, double dateTime);

    // --- display ---------------------------------------------------------
    void SetEffortUnit(uint16_t unit);
    uint16_t EffortUnit() const;
    static double EffortToKgfPerCm2(double mpa);

    TDataset* dsetDesc;
    TDataset* dsetTNZ;
    TDataset* dsetOSCI;
    TDataSource* dsrcDesc;
    TDataSource* dsrcTNZ;
    TDataSource* dsrcOSCI;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
