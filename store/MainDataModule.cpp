#include "MainDataModule.h"

#include "DisplayText.h"
#include "FbConnection.h"
#include "FirebirdEnv.h"
#include "NumberFormat.h"
#include "StoreLog.h"
#include "Win1251.h"

#include <atomic>
#include <functional>
#include <thread>

#include <cmath>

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

const QString TNZSelect =
    QStringLiteral("SELECT * FROM TNZ_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC");
const QString OSCISelect =
    QStringLiteral("SELECT * FROM OSCI_RESULT_TABLE\nORDER BY MSR_DATE, MSR_NUMBER DESC");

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

// Reads the result rows of a project on its own thread, through its own
// attachment, into datasets of the same fields that the data module then
// takes the rows from.
struct TResultLoader
{
    QString Path;
    QByteArray Password;
    std::unique_ptr<TDataset> TNZ, OSCI;
    std::atomic<bool> Cancel{false};
    std::atomic<int> Percent{0};
    bool Ok = false;
    std::thread Thread;

    void Run(const std::function<void(int)>& progress, const std::function<void()>& done)
    {
        try {
            TFbConnection connection;
            connection.Attach(Path, "SYSDBA", Password, "WIN1251");
            const double tnzShare = 0.9; // of the progress; OSCI tables are small
            bool finished = true;
            for (TDataset* ds : {TNZ.get(), OSCI.get()}) {
                const double base = ds == TNZ.get() ? 0.0 : tnzShare;
                const double share = ds == TNZ.get() ? tnzShare : 1.0 - tnzShare;
                ds->SetConnection(&connection);
                finished = finished && ds->Open([&](int64_t fetched, int64_t total) {
                    const int percent = static_cast<int>(
                        100 * (base + share * (total > 0 ? double(fetched) / total : 1.0)));
                    if (percent != Percent.exchange(percent))
                        progress(percent);
                    return !Cancel.load();
                });
                if (!finished || Cancel.load())
                    break;
            }
            // The rows stay with the datasets; the connection goes. BLOB ids
            // of stored rows hold for every attachment to the file.
            for (TDataset* ds : {TNZ.get(), OSCI.get()})
                ds->SetConnection(nullptr, true);
            connection.Detach();
            Ok = finished && !Cancel.load();
        } catch (const std::exception& e) {
            qCWarning(lcStore) << "Reading the results of" << Path << "failed:" << e.what();
            Ok = false;
        }
        done();
    }
};

struct TMainDataModule::Impl
{
    TFbConnection dbMain;
    std::unique_ptr<TResultLoader> Loader;
    uint64_t LoadSerial = 0;
    int DisableCount = 0;
    uint16_t EffortUnit = 0;
    double EffortTolerance = TMainDataModule::DefaultEffortTolerance;
    QString DecimalSeparator = RegionalDecimalSeparator();
    // The state last told by the change signals.
    bool ToldOpen = false;
    bool ToldModified = false;
    int ToldTNZRows = 0;
    int ToldOSCIRows = 0;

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
    dsetTNZ = new TDataset("TNZ_RESULT_TABLE", TNZFields(), TNZSelect, TNZKey, this);
    dsetOSCI = new TDataset("OSCI_RESULT_TABLE", OSCIFields(), OSCISelect, OSCIKey, this);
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

    // Typing, posting, deleting a row, appending: every change a bound
    // control sees. Work done with the controls suspended ends with a reset.
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI}) {
        const auto notify = [this] { NotifyStateChanges(); };
        connect(ds, &TDataset::ModeChanged, this, notify);
        connect(ds, &TDataset::DataReset, this, notify);
        connect(ds, &TDataset::RowsInserted, this, notify);
        connect(ds, &TDataset::RowsRemoved, this, notify);
        connect(ds, &TDataset::RowChanged, this, notify);
    }
}

void TMainDataModule::NotifyStateChanges()
{
    const bool open = IsDatabaseOpen();
    const bool modified = IsModified();
    const int tnzRows = dsetTNZ->Active() ? dsetTNZ->RecordCount() : 0;
    const int osciRows = dsetOSCI->Active() ? dsetOSCI->RecordCount() : 0;
    const bool rowsChanged = tnzRows != d->ToldTNZRows || osciRows != d->ToldOSCIRows;
    d->ToldTNZRows = tnzRows;
    d->ToldOSCIRows = osciRows;
    if (open != d->ToldOpen) {
        d->ToldOpen = open;
        emit DatabaseOpenChanged(open);
    }
    if (modified != d->ToldModified) {
        d->ToldModified = modified;
        emit ModifiedChanged(modified);
    }
    if (rowsChanged)
        emit RowCountChanged();
}

TMainDataModule::~TMainDataModule()
{
    CloseDatabase();
}

bool TMainDataModule::CreateDatabase(const QString& path, TProjectError* error)
{
    qCInfo(lcStore) << "Creating project" << path;
    auto fail = [error, &path](TProjectError reason) {
        qCWarning(lcStore).noquote() << "Project" << path << "not created:" << reason.Reason;
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (d->dbMain.Connected())
        return fail({TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")});
    // Windows-1251 is the default character set so that the CHAR columns
    // keep Cyrillic texts (an ASCII column refuses bytes above 127).
    const QString params = "USER 'SYSDBA' PASSWORD '" + Quoted(DatabasePassword) +
                           "'\r\nPAGE_SIZE = 4096\r\nDEFAULT CHARACTER SET WIN1251\r\n";
    const QString statement = "CREATE DATABASE '" + Quoted(path) + "' " + params;
    try {
        d->dbMain.CreateDatabase(statement.toUtf8());
    } catch (const TFbError& e) {
        return fail(ProjectErrorOf(e, true));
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
    } catch (const TFbError& e) {
        d->CloseConnection();
        return fail(ProjectErrorOf(e, true));
    }
    try {
        d->dbMain.Detach();
    } catch (const TFbError& e) {
        return fail(ProjectErrorOf(e, true));
    }
    return true;
}

namespace {

// The reason of an error that ended an open: the engine's, or the text of any
// other error.
TProjectError ReasonOf(const std::exception& e)
{
    if (const auto* engine = dynamic_cast<const TFbError*>(&e))
        return ProjectErrorOf(*engine);
    return {TProjectFault::Other, QString::fromUtf8(e.what())};
}

} // namespace

bool TMainDataModule::OpenFailed(TProjectError reason, TProjectError* error)
{
    qCWarning(lcStore).noquote() << "Project not opened:" << reason.Reason;
    CloseDatabase(); // whatever the open left attached
    if (error)
        *error = std::move(reason);
    return false;
}

bool TMainDataModule::AttachAndCheck(const QString& path, TProjectError* error)
{
    if (d->dbMain.Connected()) {
        if (error)
            *error = {TProjectFault::Other, QStringLiteral("Сначала закройте открытый проект.")};
        return false;
    }
    auto fail = [this, error](TProjectError reason) {
        return OpenFailed(std::move(reason), error);
    };
    qCInfo(lcStore) << "Opening project" << path;
    // An old or foreign file is refused before the engine writes to it.
    if (std::optional<TProjectError> refused = CheckFileHeader(path))
        return fail(*refused);
    try {
        d->dbMain.Attach(path, "SYSDBA", DatabasePassword.toUtf8(), "WIN1251");
        if (std::optional<TProjectError> refused = CheckProjectSchema(d->dbMain))
            return fail(*refused);
        if (DatabaseReadOnly(d->dbMain))
            return fail({TProjectFault::ReadOnly,
                         QStringLiteral("База данных помечена «только для чтения»; снять пометку: "
                                        "gfix -mode read_write файл.fdb")});
        dsetDesc->Open();
        const bool empty = dsetDesc->IsEmpty();
        const QByteArray name = empty ? QByteArray() : dsetDesc->AsBytes(0, DescDeviceName);
        const int32_t version = empty ? 0 : dsetDesc->AsInteger(0, DescDeviceDataVersion);
        if (name != DeviceName || version != DeviceDataVersion)
            return fail({TProjectFault::OtherDatabase,
                         empty ? QStringLiteral("В файле нет описания проекта.")
                               : QStringLiteral("Файл не является проектом ТНЗ-ОСЦИ-2.4 (прибор "
                                                "«%1», версия данных %2).")
                                     .arg(FromWin1251(name))
                                     .arg(version)});
        return true;
    } catch (const std::exception& e) {
        return fail(ReasonOf(e));
    }
}

bool TMainDataModule::OpenDatabase(const QString& path, TProjectError* error)
{
    if (!AttachAndCheck(path, error))
        return false;
    try {
        dsetTNZ->Open();
        dsetOSCI->Open();
        SortResults();
        NotifyStateChanges();
        return true;
    } catch (const std::exception& e) {
        return OpenFailed(ReasonOf(e), error);
    }
}

bool TMainDataModule::BeginOpenDatabase(const QString& path, TProjectError* error)
{
    if (!AttachAndCheck(path, error))
        return false;
    auto loader = std::make_unique<TResultLoader>();
    loader->Path = path;
    loader->Password = DatabasePassword.toUtf8();
    loader->TNZ = std::make_unique<TDataset>(dsetTNZ->TableName(), TNZFields(), TNZSelect, TNZKey);
    loader->OSCI =
        std::make_unique<TDataset>(dsetOSCI->TableName(), OSCIFields(), OSCISelect, OSCIKey);
    loader->TNZ->SetLookupFields(TNZMsrDate, TNZMsrNumber);
    loader->OSCI->SetLookupFields(OSCIMsrDate, OSCIMsrNumber);
    for (TDataset* ds : {loader->TNZ.get(), loader->OSCI.get()})
        ds->DisableControls(); // nobody watches these: they only carry rows
    const uint64_t serial = ++d->LoadSerial;
    TResultLoader* raw = loader.get();
    d->Loader = std::move(loader);
    // Calls queued to this object are dropped if it goes first; it waits for
    // the worker before it goes.
    raw->Thread = std::thread([this, raw, serial] {
        raw->Run(
            [this, serial](int percent) {
                QMetaObject::invokeMethod(
                    this,
                    [this, serial, percent] {
                        if (serial == d->LoadSerial && d->Loader)
                            emit LoadingProgress(percent);
                    },
                    Qt::QueuedConnection);
            },
            [this, serial] {
                QMetaObject::invokeMethod(
                    this, [this, serial] { FinishLoading(serial); }, Qt::QueuedConnection);
            });
    });
    emit LoadingStarted();
    return true;
}

void TMainDataModule::FinishLoading(uint64_t load)
{
    // A load cancelled meanwhile has been dealt with already.
    if (load != d->LoadSerial || !d->Loader)
        return;
    std::unique_ptr<TResultLoader> loader = std::move(d->Loader);
    loader->Thread.join();
    bool ok = loader->Ok;
    if (ok) {
        try {
            dsetTNZ->TakeRows(*loader->TNZ);
            dsetOSCI->TakeRows(*loader->OSCI);
            // As SortResults, but an edit of the description that is going
            // on meanwhile stays an edit.
            dsetTNZ->Sort({TNZMsrDate, TNZMsrNumber});
            dsetOSCI->Sort({OSCIMsrDate, OSCIMsrNumber});
        } catch (const std::exception& e) {
            qCWarning(lcStore) << "Taking the loaded results failed:" << e.what();
            ok = false;
        }
    }
    if (ok)
        qCInfo(lcStore) << "Project loaded:" << dsetTNZ->RecordCount() << "stress and"
                        << dsetOSCI->RecordCount() << "vibration results";
    else
        CloseDatabase();
    NotifyStateChanges();
    emit LoadingFinished(ok);
}

bool TMainDataModule::IsLoading() const
{
    return d->Loader != nullptr;
}

void TMainDataModule::CancelLoading()
{
    if (!d->Loader)
        return;
    std::unique_ptr<TResultLoader> loader = std::move(d->Loader);
    ++d->LoadSerial; // its finishing call, if already queued, does nothing
    loader->Cancel = true;
    loader->Thread.join();
    emit LoadingCancelled();
}

void TMainDataModule::CloseDatabase()
{
    CancelLoading();
    dsetDesc->Close();
    dsetTNZ->Close();
    dsetOSCI->Close();
    d->CloseConnection();
    NotifyStateChanges();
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
    qCDebug(lcStore) << "Saving changes";
    const TControlsSuspension suspension(*this);
    for (TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->Active() && ds->UpdatesPending())
            ds->ApplyUpdates();
    // Saved means saved: make it survive a crash, not only a clean close.
    if (d->dbMain.InTransaction())
        d->dbMain.CommitRetaining();
    NotifyStateChanges();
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

void TMainDataModule::PrepareImport(const std::vector<TTNZResult>& tnz,
                                    const std::vector<TOSCIResult>& osci)
{
    auto prepare = [this](TDataset* dataset, const auto& rows) {
        if (!dataset->Active() || rows.empty())
            return;
        int fresh = 0;
        for (const auto& row : rows)
            fresh += !ResultExists(dataset, row.Number, row.DateTime);
        dataset->ReserveRows(fresh);
        dataset->ReserveKeys(fresh);
    };
    prepare(dsetTNZ, tnz);
    prepare(dsetOSCI, osci);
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

bool TMainDataModule::IsValidEffortTolerance(double percent)
{
    return std::isfinite(percent) && percent > 0 && percent <= MaxEffortTolerance;
}

double TMainDataModule::EffortTolerance() const
{
    return d->EffortTolerance;
}

bool TMainDataModule::SetEffortTolerance(double percent)
{
    if (!IsValidEffortTolerance(percent))
        return false;
    if (percent == d->EffortTolerance)
        return true;
    d->EffortTolerance = percent;
    if (dsetTNZ->Active())
        dsetTNZ->Refresh();
    emit EffortToleranceChanged(percent);
    return true;
}

double TMainDataModule::EffortToKgfPerCm2(double mpa)
{
    return ::EffortToKgfPerCm2(mpa);
}

// --- display handlers ---------------------------------------------------
// Each gives the text of one field of one row; NULL gives an empty text. The
// unit and the decimal separator are read when the text is asked for.

void TMainDataModule::InstallDisplayHandlers()
{
    using TText = std::function<QString(const TDataset&, int row, int field)>;
    const Impl* m = d.get();
    const TText date = [](const TDataset& ds, int row, int f) {
        return DateText(ds.AsDouble(row, f));
    };
    const TText time = [](const TDataset& ds, int row, int f) {
        return TimeText(ds.AsDouble(row, f));
    };
    const TText noise = [](const TDataset& ds, int row, int f) {
        return NoiseText(ds.AsInteger(row, f));
    };
    const TText stress = [m](const TDataset& ds, int row, int f) {
        return StressText(ds.AsInteger(row, f), m->EffortUnit);
    };
    // The float rules differ only in their formatter.
    const auto floatRule = [m](QString (*format)(float, const QString&)) -> TText {
        return [m, format](const TDataset& ds, int row, int f) {
            return format(ds.AsFloat(row, f), m->DecimalSeparator);
        };
    };
    const struct
    {
        TDataset* Set;
        int Field;
        TText Text;
    } handlers[] = {
        {dsetTNZ, TNZMsrDate, date}, // dsetTNZMSR_DATEGetText
        {dsetTNZ, TNZMsrTime, time}, // dsetTNZMSR_TIMEGetText
        {dsetTNZ, TNZReinfLength,    // dsetTNZREINF_LENGTHGetText
         [](const TDataset& ds, int row, int f) { return LengthText(ds.AsInteger(row, f)); }},
        {dsetTNZ, TNZProjEffort, stress},                        // dsetTNZPROJ_EFFORTGetText
        {dsetTNZ, TNZMsrEffort, stress},                         // the same handler
        {dsetTNZ, TNZEffortError, floatRule(EffortErrorText)},   // dsetTNZEFFORT_ERRORGetText
        {dsetTNZ, TNZDeltaLength, floatRule(DeltaLengthText)},   // dsetTNZDELTA_LENGTHGetText
        {dsetTNZ, TNZFrequency, floatRule(TNZFrequencyText)},    // dsetTNZFREQUENCYGetText
        {dsetTNZ, TNZNoise, noise},                              // dsetTNZNOISEGetText
        {dsetOSCI, OSCIMsrDate, date},                           // dsetOSCIMSR_DATEGetText
        {dsetOSCI, OSCIMsrTime, time},                           // dsetOSCIMSR_TIMEGetText
        {dsetOSCI, OSCIFrequency, floatRule(OSCIFrequencyText)}, // dsetOSCIFREQUENCYGetText
        {dsetOSCI, OSCINoise, noise},                            // dsetOSCINOISEGetText
        // dsetOSCIMSR_PARAMGetText: stored as text when imported, with that
        // day's separator.
        {dsetOSCI, OSCIMsrParam,
         [m](const TDataset& ds, int row, int f) {
             return WithDecimalSeparator(ds.PlainText(row, f), m->DecimalSeparator);
         }},
    };
    for (const auto& h : handlers)
        h.Set->Field(h.Field).OnGetText = [text = h.Text](const TDataset& ds, int row, int f) {
            return ds.IsNull(row, f) ? QString() : text(ds, row, f);
        };
}

QString TMainDataModule::DecimalSeparator() const
{
    return d->DecimalSeparator;
}

void TMainDataModule::SetDecimalSeparator(const QString& separator)
{
    d->DecimalSeparator = separator;
}

bool TMainDataModule::HasPendingDeletions() const
{
    for (const TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI})
        if (ds->Active() && ds->UpdatesPending() && ds->DeletedCount() > 0)
            return true;
    return false;
}

bool TMainDataModule::HasPendingAdditions() const
{
    for (const TDataset* ds : {dsetDesc, dsetTNZ, dsetOSCI}) {
        if (!ds->Active())
            continue;
        if (ds->Mode() == TDatasetMode::Insert)
            return true;
        if (!ds->UpdatesPending())
            continue;
        // Rows read in by a reading stand at the end until the next sort,
        // so the search mostly ends at once.
        for (int row = ds->RecordCount() - 1; row >= 0; --row)
            if (ds->RowState(row) == TRowState::Inserted)
                return true;
    }
    return false;
}
