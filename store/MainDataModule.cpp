#include "MainDataModule.h"

#include "DisplayText.h"
#include "FbConnection.h"
#include "FirebirdEnv.h"
#include "NumberFormat.h"

namespace {

QString Quoted(QString text)
{
    return text.replace('\'', "''");
}

TField MakeField(const char* name, TFieldType type, const QString& label, int width,
                 bool visible = true, int size = 0)
{
    TField f;
    f.Name = QString::fromLatin1(name);
    f.Type = type;
    f.Size = size;
    f.DisplayLabel = label.isEmpty() ? f.Name : label;
    f.DisplayWidth = width;
    f.Visible = visible;
    return f;
}

std::vector<TField> DescFields()
{
    return {
        MakeField("DEVICE_NAME", TFieldType::Char, {}, 32, false, 32),
        MakeField("DEVICE_DATA_VERSION", TFieldType::Integer, {}, 10, false),
        MakeField("PROJ_DESC", TFieldType::Blob, {}, 10),
        MakeField("DESC_TABLE_PK", TFieldType::Integer, {}, 10, false),
    };
}

std::vector<TField> TNZFields()
{
    return {
        MakeField("MSR_DATE", TFieldType::Timestamp, "Дата", 10),
        MakeField("MSR_TIME", TFieldType::Timestamp, "Время", 10),
        MakeField("MSR_NUMBER", TFieldType::Integer, "№", 8),
        MakeField("REINF_LENGTH", TFieldType::Integer, "L, м", 8),
        MakeField("REINF_DIAMETER", TFieldType::Integer, "d, мм", 6),
        MakeField("PROJ_EFFORT", TFieldType::Integer, "G0 %192", 8),
        MakeField("MSR_EFFORT", TFieldType::Integer, "G", 8),
        MakeField("EFFORT_ERROR", TFieldType::Float, "e, %", 6),
        MakeField("DELTA_LENGTH", TFieldType::Float, "dL, мм", 6),
        MakeField("FREQUENCY", TFieldType::Float, "f, Гц", 8),
        MakeField("NOISE", TFieldType::Integer, "П, %", 6),
        MakeField("COMMENT", TFieldType::Blob, {}, 10, false),
        MakeField("TNZ_RESULT_TABLE_PK", TFieldType::Integer, {}, 10, false),
    };
}

std::vector<TField> OSCIFields()
{
    return {
        MakeField("MSR_DATE", TFieldType::Timestamp, "Дата", 10),
        MakeField("MSR_TIME", TFieldType::Timestamp, "Время", 10),
        MakeField("MSR_NUMBER", TFieldType::Integer, "№", 8),
        MakeField("MSR_MODE", TFieldType::Char, "Режим", 16, true, 64),
        MakeField("FREQUENCY", TFieldType::Float, "f, Гц", 8),
        MakeField("NOISE", TFieldType::Integer, "П, %", 6),
        MakeField("MSR_PARAM", TFieldType::Char, "Параметр", 24, true, 64),
        MakeField("COMMENT", TFieldType::Blob, {}, 10, false),
        MakeField("OSCI_RESULT_TABLE_PK", TFieldType::Integer, {}, 10, false),
    };
}

// The schema of a project, in the order it is made.
const char* const SchemaStatements[] = {
    "CREATE TABLE DESC_TABLE(DESC_TABLE_PK INTEGER NOT NULL PRIMARY KEY,DEVICE_NAME "
    "CHAR(32),DEVICE_DATA_VERSION INTEGER,PROJ_DESC BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR DESC_TABLE_GEN;",
    "CREATE TRIGGER CREATE_DESC_RECORD FOR DESC_TABLE ACTIVE BEFORE INSERT POSITION 0 AS BEGIN  "
    "if (NEW.DESC_TABLE_PK is null) then   NEW.DESC_TABLE_PK = gen_id(DESC_TABLE_GEN, 1); END;",
    nullptr, // the DESC_TABLE row, made from the device name and version
    "CREATE TABLE TNZ_RESULT_TABLE(TNZ_RESULT_TABLE_PK INTEGER NOT NULL PRIMARY KEY,MSR_DATE "
    "TIMESTAMP,MSR_TIME TIMESTAMP,MSR_NUMBER INTEGER,REINF_LENGTH INTEGER,REINF_DIAMETER "
    "INTEGER,PROJ_EFFORT INTEGER,MSR_EFFORT INTEGER,EFFORT_ERROR FLOAT,DELTA_LENGTH "
    "FLOAT,FREQUENCY FLOAT,NOISE INTEGER,COMMENT BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR TNZ_RESULT_TABLE_GEN;",
    "CREATE TRIGGER CREATE_TNZ_RESULT_RECORD FOR TNZ_RESULT_TABLE ACTIVE BEFORE INSERT POSITION "
    "0 AS BEGIN  if (NEW.TNZ_RESULT_TABLE_PK is null) then   NEW.TNZ_RESULT_TABLE_PK = "
    "gen_id(TNZ_RESULT_TABLE_GEN, 1); END;",
    "CREATE TABLE OSCI_RESULT_TABLE(OSCI_RESULT_TABLE_PK INTEGER NOT NULL PRIMARY KEY,MSR_DATE "
    "TIMESTAMP,MSR_TIME TIMESTAMP,MSR_NUMBER INTEGER,MSR_MODE CHAR(64),FREQUENCY FLOAT,NOISE "
    "INTEGER,MSR_PARAM CHAR(64),COMMENT BLOB SUB_TYPE 0 SEGMENT SIZE 256);",
    "CREATE GENERATOR OSCI_RESULT_TABLE_GEN;",
    "CREATE TRIGGER CREATE_OSCI_RESULT_RECORD FOR OSCI_RESULT_TABLE ACTIVE BEFORE INSERT "
    "POSITION 0 AS BEGIN  if (NEW.OSCI_RESULT_TABLE_PK is null) then   NEW.OSCI_RESULT_TABLE_PK "
    "= gen_id(OSCI_RESULT_TABLE_GEN, 1); END;",
};

} // namespace

struct TMainDataModule::Impl
{
    TFbConnection dbMain;
    int DisableCount = 0;
    uint16_t EffortUnit = 0;
    QString DecimalSeparator = RegionalDecimalSeparator();

    void CloseConnection()
    {
        try {
            dbMain.Detach();
        } catch (const TFbError&) {
            // The attachment is gone either way; saved changes were committed
            // when they were saved.
        }
    }
};

TMainDataModule::TMainDataModule(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    setObjectName("MainDataModule");
    EnsureFirebirdLockDirectory();

    dsetDesc = new TDataset("DESC_TABLE", DescFields(), "SELECT * FROM DESC_TABLE", DescKey, this);
    dsetTNZ = new TDataset("TNZ_RESULT_TABLE", TNZFields(),
                           "SELECT * FROM TNZ_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC",
                           TNZKey, this);
    dsetOSCI = new TDataset("OSCI_RESULT_TABLE", OSCIFields(),
                            "SELECT * FROM OSCI_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC",
                            OSCIKey, this);
    dsetDesc->setObjectName("dsetDesc");
    dsetTNZ->setObjectName("dsetTNZ");
    dsetOSCI->setObjectName("dsetOSCI");
    dsetDesc->SetGenerator("DESC_TABLE_GEN");
    dsetTNZ->SetGenerator("TNZ_RESULT_TABLE_GEN");
    dsetOSCI->SetGenerator("OSCI_RESULT_TABLE_GEN");
    dsetTNZ->SetLookupFields(TNZMsrDate, TNZMsrNumber);
    dsetOSCI->SetLookupFields(OSCIMsrDate, OSCIMsrNumber);
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        ds->SetConnection(&d->dbMain);
    InstallDisplayHandlers();

    dsrcDesc = new TDataSource(dsetDesc, this);
    dsrcTNZ = new TDataSource(dsetTNZ, this);
    dsrcOSCI = new TDataSource(dsetOSCI, this);
    dsrcDesc->setObjectName("dsrcDesc");
    dsrcTNZ->setObjectName("dsrcTNZ");
    dsrcOSCI->setObjectName("dsrcOSCI");
}

TMainDataModule::~TMainDataModule()
{
    CloseDatabase();
}

bool TMainDataModule::CreateDatabase(const QString& path)
{
    if (d->dbMain.Connected())
        return false;
    // Windows-1251 is the default character set so that the CHAR columns
    // keep Cyrillic texts (an ASCII column refuses bytes above 127).
    const QString params = "USER 'SYSDBA' PASSWORD '" + Quoted(DatabasePassword) +
                           "'\r\nPAGE_SIZE = 4096\r\nDEFAULT CHARACTER SET WIN1251\r\n";
    const QString statement = "CREATE DATABASE '" + Quoted(path) + "' " + params;
    try {
        d->dbMain.CreateDatabase(statement.toUtf8());
    } catch (const TFbError&) {
        return false;
    }
    try {
        for (const char* sql : SchemaStatements) {
            if (sql)
                ExecSQL(QString::fromLatin1(sql));
            else
                ExecSQL(QString("INSERT INTO DESC_TABLE (DEVICE_NAME, DEVICE_DATA_VERSION) VALUES "
                                "('%1',%2);")
                            .arg(Quoted(DeviceName))
                            .arg(DeviceDataVersion));
        }
    } catch (const TFbError&) {
        d->CloseConnection();
        return false;
    }
    try {
        d->dbMain.Detach();
    } catch (const TFbError&) {
        return false;
    }
    return true;
}

bool TMainDataModule::OpenDatabase(const QString& path)
{
    if (d->dbMain.Connected())
        return false;
    try {
        d->dbMain.Attach(path, "SYSDBA", DatabasePassword.toUtf8(), "WIN1251");
        dsetDesc->Open();
        const bool empty = dsetDesc->IsEmpty();
        const QByteArray name = empty ? QByteArray() : dsetDesc->AsBytes(0, DescDeviceName);
        const int32_t version = empty ? 0 : dsetDesc->AsInteger(0, DescDeviceDataVersion);
        if (name != DeviceName || version != DeviceDataVersion) {
            CloseDatabase();
            return false;
        }
        dsetTNZ->Open();
        dsetOSCI->Open();
        SortResults();
        return true;
    } catch (const std::exception&) {
        CloseDatabase();
        return false;
    }
}

void TMainDataModule::CloseDatabase()
{
    dsetDesc->Close();
    dsetTNZ->Close();
    dsetOSCI->Close();
    d->CloseConnection();
}

void TMainDataModule::ExecSQL(const QString& sql)
{
    d->dbMain.EnsureTransaction();
    d->dbMain.ExecuteImmediate(sql.toUtf8());
    d->dbMain.CommitRetaining();
}

bool TMainDataModule::IsDatabaseOpen() const
{
    return dsetDesc->Active() && dsetTNZ->Active() && dsetOSCI->Active();
}

bool TMainDataModule::IsModified() const
{
    for (const TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->UpdatesPending() || ds->Mode() == TDatasetMode::Edit ||
            ds->Mode() == TDatasetMode::Insert)
            return true;
    return false;
}

void TMainDataModule::PostEdits()
{
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->Mode() == TDatasetMode::Edit || ds->Mode() == TDatasetMode::Insert)
            ds->Post();
}

void TMainDataModule::SaveChanges()
{
    const TControlsSuspension suspension(*this);
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->Active() && ds->UpdatesPending())
            ds->ApplyUpdates();
    // Saved means saved: make it survive a crash, not only a clean close.
    if (d->dbMain.InTransaction())
        d->dbMain.CommitRetaining();
}

void TMainDataModule::DiscardChanges()
{
    const TControlsSuspension suspension(*this);
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->Active() && ds->UpdatesPending())
            ds->CancelUpdates();
}

void TMainDataModule::DeleteAllRecords(TDataset* dataset)
{
    const TControlsSuspension suspension(*this);
    if (dataset->Active())
        dataset->DeleteAll();
}

void TMainDataModule::DeleteAllTNZRecords()
{
    DeleteAllRecords(dsetTNZ);
}

void TMainDataModule::DeleteAllOSCIRecords()
{
    DeleteAllRecords(dsetOSCI);
}

bool TMainDataModule::IsTNZEmpty() const
{
    return dsetTNZ->IsEmpty();
}

bool TMainDataModule::IsOSCIEmpty() const
{
    return dsetOSCI->IsEmpty();
}

bool TMainDataModule::IsAllEmpty() const
{
    return IsTNZEmpty() && IsOSCIEmpty();
}

void TMainDataModule::DisableControls()
{
    ++d->DisableCount;
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        ds->DisableControls();
}

void TMainDataModule::EnableControls()
{
    if (d->DisableCount > 0)
        --d->DisableCount;
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        ds->EnableControls();
}

bool TMainDataModule::ControlsEnabled() const
{
    return d->DisableCount == 0;
}

void TMainDataModule::SortResults()
{
    PostEdits();
    if (dsetTNZ->Active())
        dsetTNZ->Sort({TNZMsrDate, TNZMsrNumber});
    if (dsetOSCI->Active())
        dsetOSCI->Sort({OSCIMsrDate, OSCIMsrNumber});
}

void TMainDataModule::ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst) const
{
    ::ConvertTNZResult(src, dst);
}

void TMainDataModule::ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst) const
{
    ::ConvertOSCIResult(src, dst, d->DecimalSeparator);
}

bool TMainDataModule::ResultExists(TDataset* dataset, int32_t number, double dateTime) const
{
    return dataset->LookupExists(dateTime, number);
}

bool TMainDataModule::AddTNZResult(const TTNZResult& row)
{
    if (ResultExists(dsetTNZ, row.Number, row.DateTime))
        return false;
    dsetTNZ->AppendRecord({
        {TNZMsrDate, row.DateTime},
        {TNZMsrTime, row.DateTime},
        {TNZMsrNumber, row.Number},
        {TNZReinfLength, row.Length},
        {TNZReinfDiameter, row.Diameter},
        {TNZProjEffort, row.ProjEffort},
        {TNZMsrEffort, row.MsrEffort},
        {TNZEffortError, QVariant::fromValue(row.EffortError)},
        {TNZDeltaLength, QVariant::fromValue(row.DeltaLength)},
        {TNZFrequency, QVariant::fromValue(row.Frequency)},
        {TNZNoise, row.Noise},
    });
    return true;
}

bool TMainDataModule::AddOSCIResult(const TOSCIResult& row)
{
    if (ResultExists(dsetOSCI, row.Number, row.DateTime))
        return false;
    dsetOSCI->AppendRecord({
        {OSCIMsrDate, row.DateTime},
        {OSCIMsrTime, row.DateTime},
        {OSCIMsrNumber, row.Number},
        {OSCIMsrMode, row.Mode},
        {OSCIFrequency, QVariant::fromValue(row.Frequency)},
        {OSCINoise, row.Noise},
        {OSCIMsrParam, row.Param},
    });
    return true;
}

void TMainDataModule::SetEffortUnit(uint16_t unit)
{
    if (unit == d->EffortUnit)
        return;
    d->EffortUnit = unit;
    if (dsetTNZ->Active())
        dsetTNZ->Refresh();
}

uint16_t TMainDataModule::EffortUnit() const
{
    return d->EffortUnit;
}

double TMainDataModule::EffortToKgfPerCm2(double mpa)
{
    return ::EffortToKgfPerCm2(mpa);
}

// --- display handlers ---------------------------------------------------
// Each gives the text of one field of one row; NULL gives an empty text.

void TMainDataModule::InstallDisplayHandlers()
{
    using Handler = QString (TMainDataModule::*)(const TDataset&, int, int) const;
    auto hang = [this](TDataset* ds, int field, Handler handler) {
        ds->Field(field).OnGetText = [this, handler](const TDataset& set, int row, int f) {
            return set.IsNull(row, f) ? QString() : (this->*handler)(set, row, f);
        };
    };
    hang(dsetTNZ, TNZMsrDate, &TMainDataModule::dsetTNZMSR_DATEGetText);
    hang(dsetTNZ, TNZMsrTime, &TMainDataModule::dsetTNZMSR_TIMEGetText);
    hang(dsetTNZ, TNZReinfLength, &TMainDataModule::dsetTNZREINF_LENGTHGetText);
    hang(dsetTNZ, TNZProjEffort, &TMainDataModule::dsetTNZPROJ_EFFORTGetText);
    hang(dsetTNZ, TNZMsrEffort, &TMainDataModule::dsetTNZPROJ_EFFORTGetText);
    hang(dsetTNZ, TNZEffortError, &TMainDataModule::dsetTNZEFFORT_ERRORGetText);
    hang(dsetTNZ, TNZDeltaLength, &TMainDataModule::dsetTNZDELTA_LENGTHGetText);
    hang(dsetTNZ, TNZFrequency, &TMainDataModule::dsetTNZFREQUENCYGetText);
    hang(dsetTNZ, TNZNoise, &TMainDataModule::dsetTNZNOISEGetText);
    hang(dsetOSCI, OSCIMsrDate, &TMainDataModule::dsetOSCIMSR_DATEGetText);
    hang(dsetOSCI, OSCIMsrTime, &TMainDataModule::dsetOSCIMSR_TIMEGetText);
    hang(dsetOSCI, OSCIFrequency, &TMainDataModule::dsetOSCIFREQUENCYGetText);
    hang(dsetOSCI, OSCINoise, &TMainDataModule::dsetOSCINOISEGetText);
    hang(dsetOSCI, OSCIMsrParam, &TMainDataModule::dsetOSCIMSR_PARAMGetText);
}

QString TMainDataModule::dsetTNZMSR_DATEGetText(const TDataset& ds, int row, int field) const
{
    return DateText(ds.AsDouble(row, field));
}

QString TMainDataModule::dsetTNZMSR_TIMEGetText(const TDataset& ds, int row, int field) const
{
    return TimeText(ds.AsDouble(row, field));
}

QString TMainDataModule::dsetTNZREINF_LENGTHGetText(const TDataset& ds, int row, int field) const
{
    return LengthText(ds.AsInteger(row, field));
}

QString TMainDataModule::dsetTNZPROJ_EFFORTGetText(const TDataset& ds, int row, int field) const
{
    return StressText(ds.AsInteger(row, field), d->EffortUnit);
}

QString TMainDataModule::dsetTNZEFFORT_ERRORGetText(const TDataset& ds, int row, int field) const
{
    return EffortErrorText(ds.AsFloat(row, field), d->DecimalSeparator);
}

QString TMainDataModule::dsetTNZDELTA_LENGTHGetText(const TDataset& ds, int row, int field) const
{
    return DeltaLengthText(ds.AsFloat(row, field), d->DecimalSeparator);
}

QString TMainDataModule::dsetTNZFREQUENCYGetText(const TDataset& ds, int row, int field) const
{
    return TNZFrequencyText(ds.AsFloat(row, field), d->DecimalSeparator);
}

QString TMainDataModule::dsetTNZNOISEGetText(const TDataset& ds, int row, int field) const
{
    return NoiseText(ds.AsInteger(row, field));
}

QString TMainDataModule::dsetOSCIMSR_DATEGetText(const TDataset& ds, int row, int field) const
{
    return DateText(ds.AsDouble(row, field));
}

QString TMainDataModule::dsetOSCIMSR_TIMEGetText(const TDataset& ds, int row, int field) const
{
    return TimeText(ds.AsDouble(row, field));
}

QString TMainDataModule::dsetOSCIFREQUENCYGetText(const TDataset& ds, int row, int field) const
{
    return OSCIFrequencyText(ds.AsFloat(row, field), d->DecimalSeparator);
}

QString TMainDataModule::dsetOSCINOISEGetText(const TDataset& ds, int row, int field) const
{
    return NoiseText(ds.AsInteger(row, field));
}

QString TMainDataModule::dsetOSCIMSR_PARAMGetText(const TDataset& ds, int row, int field) const
{
    // Stored as text when imported, with that day's separator.
    return WithDecimalSeparator(ds.PlainText(row, field), d->DecimalSeparator);
}

QString TMainDataModule::DecimalSeparator() const
{
    return d->DecimalSeparator;
}

void TMainDataModule::SetDecimalSeparator(const QString& separator)
{
    d->DecimalSeparator = separator;
}
