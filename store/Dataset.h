#pragma once
// A cached-update dataset over one Firebird table: every row of the table is
// held in memory, and every change stays pending until ApplyUpdates writes it.

#include "FbError.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TFbConnection;

enum class TFieldType : uint8_t
{
    Integer,
    Float,
    Timestamp,
    Char,
    Blob
};
enum class TRowState : uint8_t
{
    Unchanged,
    Modified,
    Inserted,
    Deleted
};
enum class TDatasetMode : uint8_t
{
    Inactive,
    Browse,
    Edit,
    Insert
};

class TDataset;

// One column of the dataset with its display properties.
struct TField
{
    QString Name;
    TFieldType Type = TFieldType::Integer;
    int Size = 0; // characters of a Char field
    QString DisplayLabel;
    int DisplayWidth = 10; // characters
    bool Visible = true;
    // Display handler: gives the text shown for the value of this field in a
    // row (the same text for display and editing). Without one, the plain
    // text of the value is shown.
    std::function<QString(const TDataset&, int row, int field)> OnGetText;
};

class TDataset : public QObject
{
    Q_OBJECT
public:
    // Table name, field list (matched to the select's columns by name), the
    // select statement, and the index of the key field.
    TDataset(QString table, std::vector<TField> fields, QString selectSql, int keyField,
             QObject* parent = nullptr);
    ~TDataset() override;

    QString TableName() const;
    int KeyField() const;

    // --- opening ---------------------------------------------------------
    // Closes the dataset first, unless keepRows: then only the statements
    // prepared on the old connection go.
    void SetConnection(TFbConnection* connection, bool keepRows = false);
    void SetGenerator(QString generatorName); // where new keys come from
    void Open(); // reads all rows (starts the transaction); throws TFbError
    // The same, telling progress now and then (rows fetched, rows expected);
    // when it answers false the dataset closes and Open returns false.
    bool Open(const std::function<bool(int64_t fetched, int64_t total)>& progress);
    // Takes over every row of a dataset of the same fields that was opened
    // elsewhere (another connection to the same file, another thread); that
    // one is closed afterwards. Nothing of this dataset's own is kept.
    void TakeRows(TDataset& loaded);
    void Close(); // drops rows, pending changes and an edit in progress
    bool Active() const;

    // --- fields ----------------------------------------------------------
    int FieldCount() const;
    const TField& Field(int field) const;
    TField& Field(int field);
    int FieldIndex(const QString& name) const; // -1 when unknown

    // --- rows (visible rows only; deleted rows are hidden) ----------------
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecNo() const;      // current row, -1 when empty
    void SetRecNo(int row); // posts an edit in progress first
    void First();           // the moves post an edit in progress first
    void Prior();
    void Next();
    void Last();
    bool Eof() const; // past the last row (Next on the last row), or empty

    // Values of a row as they are now (an edit in progress counts for the
    // current row). Null gives an invalid QVariant. Timestamp: double days since
    // 30.12.1899; Float: float; Integer: qint32; Char: QByteArray (Windows-1251,
    // trailing blanks removed); Blob: QByteArray (read from the file when first
    // needed).
    // Reading a BLOB may throw TFbError.
    QVariant Value(int row, int field) const;
    bool IsNull(int row, int field) const;
    int32_t AsInteger(int row, int field) const;  // null gives 0
    float AsFloat(int row, int field) const;      // null gives 0
    double AsDouble(int row, int field) const;    // null gives 0; any numeric field
    QByteArray AsBytes(int row, int field) const; // Char and Blob; null gives empty
    // A numeric field's value as a double; false for null. One look-up where
    // IsNull and AsDouble take two, for passes over every row. A Float comes
    // back exactly (float(value) has the stored bits).
    bool NumericValue(int row, int field, double& value) const;
    QString DisplayText(int row, int field) const; // through OnGetText if set
    QString PlainText(int row, int field) const;   // the value's own text
    TRowState RowState(int row) const;

    // --- editing the current row -----------------------------------------
    TDatasetMode Mode() const;
    void Edit(); // nothing happens on an empty dataset
    // Starts Edit when browsing. Char and Blob take QByteArray (Windows-1251)
    // or QString (encoded to Windows-1251, '?' for what it lacks). Char values
    // are cut to Size; an empty Blob is NULL. Timestamps are kept as the file
    // will return them (rounded to 1/10000 s); out of range: TFbError.
    void SetFieldValue(int field, const QVariant& value);
    void Post();
    void Cancel();
    void Delete(); // current row: marks it deleted (an inserted row just goes)
    // Every visible row, as Delete would (the edit in progress is posted
    // first); bulk, so cheap on large tables.
    void DeleteAll();
    // Room for count more rows (storage, order and lookup), so that adding
    // them never regrows anything.
    void ReserveRows(int count);
    // Draws count keys from the generator in one call; Append hands them out
    // before it asks the generator again. Keys left over are never used again
    // once the dataset closes or another block is drawn. Throws TFbError.
    void ReserveKeys(int count);
    // A new row at the end, its key drawn from the generator now; Insert mode.
    void Append();
    // Append, set the given values (field index, value), Post. The cursor rests
    // on the new row.
    void AppendRecord(const std::vector<std::pair<int, QVariant>>& values);

    // --- pending changes -------------------------------------------------
    bool UpdatesPending() const;
    // Rows marked deleted and not saved yet (hidden from everything else).
    int DeletedCount() const;
    // The saving walk: posts an edit in progress, writes every pending row in
    // the dataset's order (insert, update, delete; inserted and updated rows are
    // re-read by key), returns to the current row and re-reads it. An error
    // ends the walk at that row: earlier rows are written and unchanged, that
    // row and later ones keep their states, the flag stays; the error is thrown.
    void ApplyUpdates();
    // Cancels an edit in progress, gives modified and deleted rows back their
    // values as read, removes inserted rows, clears the flag, re-reads the
    // current row.
    void CancelUpdates();
    void RefreshCurrent(); // re-read the current row from the file (unchanged rows only)
    // Whether ApplyUpdates re-reads every row it wrote. Off: a row is re-read
    // only when the file may hold it otherwise than memory does (BLOB values
    // get new ids in the file); the key comes from the dataset's own
    // generator call, so the project's key triggers leave it alone.
    void SetRereadWrittenRows(bool reread);
    // Re-formats every row for bound controls (ValuesChanged); no file access.
    void Refresh();

    // Sorts rows by the given fields, ascending, nulls first, stable; the
    // current row stays current. Row states and the flag are not touched.
    void Sort(const std::vector<int>& fields);

    // --- duplicate lookup --------------------------------------------------
    // An index of the visible, posted rows by (date-time field, integer
    // field); nulls count as 0, as they read. The cursor does not move.
    void SetLookupFields(int dateField, int numberField);
    bool LookupExists(double dateTime, int32_t number) const;

    // --- display suspension (nested) ---------------------------------------
    void DisableControls();
    void EnableControls(); // without a matching DisableControls: nothing
    bool ControlsDisabled() const;

signals:
    // For bound controls; none of these are emitted while controls are
    // disabled, and DataReset is emitted once when the last suspension ends.
    // The AboutTo signals come before the change, the others after it; row
    // numbers are those of the rows as they are (inserted) or were (removed).
    void DataReset();
    void RowsAboutToBeInserted(int first, int last);
    void RowsInserted(int first, int last);
    void RowsAboutToBeRemoved(int first, int last);
    void RowsRemoved(int first, int last);
    void RowChanged(int row);
    void ValuesChanged(); // every row may show other texts; rows and order unchanged
    void CurrentChanged(int row);
    void ModeChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
