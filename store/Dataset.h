#pragma once
// A cached-update dataset over one Firebird table: every row of the table is
// held in memory, and every change stays pending until ApplyUpdates writes it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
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
    // Display handler: fills the text shown for the value of this field in a row.
    // Without one, the plain text of the value is shown.
    std::function<QString(const TDataset&, int row, int field)> OnGetText;
};

class TDataset : public QObject
{
    Q_OBJECT
public:
    // Table name, field list (in the table's column order of the select), the
    // select statement, and the index of the key field.
    TDataset(QString table, std::vector<TField> fields, QString selectSql, int keyField,
             QObject* parent = nullptr);
    ~TDataset() override;

    // --- opening ---------------------------------------------------------
    void SetConnection(TFbConnection* connection);
    void Open();  // reads all rows; throws TFbError on failure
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
    void First();
    void Prior();
    void Next();
    void Last();
    bool Eof() const; // past the last row (after Next on the last row)

    // Values of a row as they are now (an edit in progress counts for the
    // current row). Null gives an invalid QVariant. Timestamp: double days since
    // 30.12.1899; Float: float; Integer: qint32; Char: QByteArray (trailing
    // blanks removed); Blob: QByteArray (read from the file when first needed).
    QVariant Value(int row, int field) const;
    bool IsNull(int row, int field) const;
    int32_t AsInteger(int row, int field) const; // null gives 0
    double AsDouble(int row, int field) const;   // null gives 0
    QByteArray AsBytes(int row, int field) const;
    QString DisplayText(int row, int field) const;
    TRowState RowState(int row) const;

    // --- editing the current row -----------------------------------------
    TDatasetMode Mode() const;
    void Edit();
    void SetFieldValue(int field, const QVariant& value); // starts Edit when browsing
    void Post();
    void Cancel();
    void Delete(); // current row: marks it deleted (an inserted row just goes)
    // Creates a new row at the end with its key drawn from the generator, sets
    // the given values (field index, value) and posts it as inserted. The
    // cursor rests on the new row.
    void AppendRecord(const std::vector<std::pair<int, QVariant>>& values);
    void SetGenerator(QString generatorName);

    // --- pending changes -------------------------------------------------
    bool UpdatesPending() const;
    void ApplyUpdates();   // the saving walk; throws TFbError, see MainDataModule
    void CancelUpdates();  // back to the state as read
    void RefreshCurrent(); // re-read the current row from the file
    void Refresh();        // re-format every row for bound controls (no file access)

    // Sorts rows by the given fields, ascending, nulls first; the current row stays.
    void Sort(const std::vector<int>& fields);

    // --- display suspension (nested) ---------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

signals:
    // For bound controls; none of these are emitted while controls are disabled,
    // and DataReset is emitted once when the last suspension ends.
    void DataReset();
    void RowsInserted(int first, int last);
    void RowsRemoved(int first, int last);
    void RowChanged(int row);
    void CurrentChanged(int row);
    void ModeChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
