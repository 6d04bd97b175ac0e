#pragma once
// A prepared statement with its parameter and row buffers.

#include "FbError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <cstring>
#include <vector>

#include <firebird/Interface.h>

class TFbConnection;

namespace fb {

// Date-times are days since 30.12.1899 with the time of day as fraction
// (negative values count the fraction forward from the day, as usual for
// this representation). Firebird keeps days since 17.11.1858 and the time in
// 1/10000 s; writing rounds to the nearest 1/10000 s. Out of Firebird's range
// (years 1 to 9999) or not finite: TFbError.
ISC_TIMESTAMP EncodeTimestamp(double days);
double DecodeTimestamp(const ISC_TIMESTAMP& ts);
// The value a date-time reads back as after a round trip through the file.
double CanonicalTimestamp(double days);

} // namespace fb

class TFbStatement
{
public:
    // Prepares the statement in the connection's transaction (started when
    // not active). Throws TFbError.
    TFbStatement(TFbConnection& connection, const QByteArray& sql);
    ~TFbStatement();
    TFbStatement(const TFbStatement&) = delete;
    TFbStatement& operator=(const TFbStatement&) = delete;

    // --- parameters, 0-based; a value is converted to the parameter's type ---
    int ParamCount() const { return static_cast<int>(FParams.size()); }
    void SetNull(int i);
    void SetInt32(int i, int32_t v) { SetInt64(i, v); }
    void SetInt64(int i, int64_t v);
    void SetFloat(int i, float v);
    void SetDouble(int i, double v);
    void SetTimestamp(int i, double days);
    void SetText(int i, const QByteArray& bytes);   // CHAR: padded with blanks
    void SetBlob(int i, const QByteArray& content); // writes a new BLOB
    void SetBlobId(int i, const ISC_QUAD& id);

    // Runs a statement that returns no rows, or a select that returns
    // exactly one row (that row lands in the row buffer).
    void Execute();
    // Rows the last Execute inserted, updated or deleted.
    uint64_t AffectedRows();
    // Cursor over the rows of a select.
    void Open();
    bool Fetch(); // false past the last row (the cursor is closed then)
    void CloseCursor();

    // --- columns of the current row, 0-based ---
    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    QByteArray ColumnName(int c) const { return FColumns[c].Name; }
    unsigned ColumnType(int c) const { return FColumns[c].Type; } // SQL_xxx, null bit cleared
    bool IsNull(int c) const
    {
        return *reinterpret_cast<const int16_t*>(FRow.data() + FColumns[c].NullOffset) != 0;
    }
    int32_t Int32(int c) const;
    int64_t Int64(int c) const;
    float Float(int c) const;
    double Double(int c) const;
    double Timestamp(int c) const;
    QByteArray Text(int c) const;         // CHAR without trailing blanks, VARCHAR as is
    QByteArrayView TextView(int c) const; // the same without a copy, valid until the next fetch
    ISC_QUAD BlobId(int c) const;
    const unsigned char* ColumnData(int c) const { return FRow.data() + FColumns[c].Offset; }

private:
    struct TSlot
    {
        unsigned Type = 0; // SQL_xxx without the null bit
        unsigned Length = 0;
        unsigned Offset = 0;
        unsigned NullOffset = 0;
        QByteArray Name;
    };
    static std::vector<TSlot> ReadSlots(Firebird::IMessageMetadata* meta);
    unsigned char* ParamData(int i);
    void ClearCursor();
    void RequirePrepared() const;
    friend class TFbConnection;
    void ReleaseAll(); // gives up the Firebird objects; the statement is dead then

    TFbConnection* FConnection; // null once the connection has released us
    Firebird::IStatement* FStatement = nullptr;
    Firebird::IMessageMetadata* FInMeta = nullptr;
    Firebird::IMessageMetadata* FOutMeta = nullptr;
    Firebird::IResultSet* FCursor = nullptr;
    std::vector<TSlot> FParams;
    std::vector<TSlot> FColumns;
    std::vector<unsigned char> FParamBuffer;
    std::vector<unsigned char> FRow;
};
