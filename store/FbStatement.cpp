/*
 * Wraps one prepared statement with its input and output metadata, a parameter buffer and a row
 * buffer laid out by the engine's offsets, and converts values between those buffers and C++
 * types. The constructor prepares in the connection's active transaction and registers with the
 * connection, whose ReleaseStatements calls ReleaseAll; after that RequirePrepared makes further
 * use throw. Setters write into FParamBuffer and clear the null indicator, Execute or Open send
 * it, Fetch fills FRow, and the column getters read FRow. Date-times convert between day numbers
 * since 30.12.1899 and ISC_TIMESTAMP.
 */
#include "FbStatement.h"

#include "FbClient.h"
#include "FbConnection.h"

#include <cmath>

using namespace Firebird;

namespace {

// A value from a row buffer, where it need not be aligned.
template <typename T> T Load(const unsigned char* p)
{
    T x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

} // namespace

namespace fb {

namespace {

// ISC_DATE counts days from 17.11.1858, so day 0 of the 1899 epoch is stored as 15018.
constexpr int DaysFrom1858To1899 = 15018;   // 17.11.1858 .. 30.12.1899
constexpr double TicksPerDay = 864000000.0; // 1/10000 s
constexpr double FirstDay = -693593;        // 01.01.0001
constexpr double LastDay = 2958465;         // 31.12.9999

} // namespace

ISC_TIMESTAMP EncodeTimestamp(double days)
{
    // Accepted are finite values from FirstDay up to but excluding LastDay + 1, which covers every
    // time of 31.12.9999; NaN and infinities fail isfinite.
    if (!std::isfinite(days) || days < FirstDay || days >= LastDay + 1)
        throw TFbError("date-time out of range");
    double day = std::trunc(days);
    // The time of day is the distance from the whole day, positive for negative values too: -1.25
    // gives day -1 and 0.25 × 864000000 = 216000000 ticks.
    int64_t ticks = std::llround(std::fabs(days - day) * TicksPerDay);
    // Rounding can reach a full day; the carry goes away from zero, so 0.99999999999 becomes day 1
    // at tick 0 and -1.99999999999 becomes day -2.
    if (ticks >= static_cast<int64_t>(TicksPerDay)) {
        ticks -= static_cast<int64_t>(TicksPerDay);
        day += days < 0 ? -1 : 1;
    }
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>(day) + DaysFrom1858To1899;
    ts.timestamp_time = static_cast<ISC_TIME>(ticks);
    return ts;
}

double DecodeTimestamp(const ISC_TIMESTAMP& ts)
{
    // The inverse of EncodeTimestamp: a negative day subtracts its time, so day -1 with 216000000
    // ticks gives -1.25 again.
    double day = static_cast<double>(ts.timestamp_date - DaysFrom1858To1899);
    double fraction = ts.timestamp_time / TicksPerDay;
    return day < 0 ? day - fraction : day + fraction;
}

double CanonicalTimestamp(double days)
{
    // The value after a round trip through the stored form, rounded to 1/10000 s as a timestamp
    // column would give it back.
    return DecodeTimestamp(EncodeTimestamp(days));
}

} // namespace fb

TFbStatement::TFbStatement(TFbConnection& connection, const QByteArray& sql)
    : FConnection(&connection)
{
    // Prepared in the active transaction, which is started when none is.
    ITransaction* tra = connection.ActiveTransaction();
    fb::TStatus st;
    FStatement =
        connection.Attachment()->prepare(st.get(), tra, static_cast<unsigned>(sql.size()),
                                         sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    st.Check("prepare");
    // Registered only once the prepare succeeded; from here on a failure goes through ReleaseAll,
    // which also unregisters.
    connection.FStatements.insert(this);
    try {
        FInMeta = FStatement->getInputMetadata(st.get());
        st.Check("getInputMetadata");
        FOutMeta = FStatement->getOutputMetadata(st.get());
        st.Check("getOutputMetadata");
        FParams = ReadSlots(FInMeta);
        FColumns = ReadSlots(FOutMeta);
        FParamBuffer.assign(FInMeta->getMessageLength(st.get()), 0);
        FRow.assign(FOutMeta->getMessageLength(st.get()), 0);
        st.Check("getMessageLength");
        // Every parameter starts as NULL.
        for (const TSlot& p : FParams)
            *reinterpret_cast<int16_t*>(FParamBuffer.data() + p.NullOffset) = -1;
    } catch (...) {
        ReleaseAll();
        throw;
    }
}

TFbStatement::~TFbStatement()
{
    ReleaseAll();
}

void TFbStatement::ReleaseAll()
{
    // Unregistering first means a later ReleaseStatements never reaches a destroyed statement; a
    // null FConnection also makes RequirePrepared throw from now on.
    if (FConnection)
        FConnection->FStatements.erase(this);
    FConnection = nullptr;
    // The cursor goes before the statement, and its close errors are swallowed.
    ClearCursor();
    if (FInMeta)
        FInMeta->release();
    if (FOutMeta)
        FOutMeta->release();
    if (FStatement)
        FStatement->release();
    // All pointers end null, so a second call, such as the destructor after the connection's
    // ReleaseStatements, does nothing.
    FInMeta = FOutMeta = nullptr;
    FStatement = nullptr;
}

std::vector<TFbStatement::TSlot> TFbStatement::ReadSlots(IMessageMetadata* meta)
{
    fb::TStatus st;
    unsigned count = meta->getCount(st.get());
    st.Check("getCount");
    std::vector<TSlot> result(count);
    for (unsigned i = 0; i < count; ++i) {
        TSlot& s = result[i];
        // Clearing the low bit, Firebird's nullable flag, lets each type be compared with the
        // plain SQL_ constants.
        s.Type = meta->getType(st.get(), i) & ~1u;
        s.Length = meta->getLength(st.get(), i);
        s.Offset = meta->getOffset(st.get(), i);
        s.NullOffset = meta->getNullOffset(st.get(), i);
        const char* alias = meta->getAlias(st.get(), i);
        s.Name = alias ? QByteArray(alias) : QByteArray();
        st.Check("metadata");
    }
    return result;
}

unsigned char* TFbStatement::ParamData(int i)
{
    // Writing through ParamData also marks the parameter as not NULL (indicator 0), so every
    // setter does that without further code.
    if (i < 0 || i >= ParamCount())
        throw TFbError("parameter index out of range");
    *reinterpret_cast<int16_t*>(FParamBuffer.data() + FParams[i].NullOffset) = 0;
    return FParamBuffer.data() + FParams[i].Offset;
}

void TFbStatement::SetNull(int i)
{
    // -1 in the indicator means NULL; the value bytes are left as they were.
    if (i < 0 || i >= ParamCount())
        throw TFbError("parameter index out of range");
    *reinterpret_cast<int16_t*>(FParamBuffer.data() + FParams[i].NullOffset) = -1;
}

void TFbStatement::SetInt64(int i, int64_t v)
{
    unsigned char* p = ParamData(i);
    // Integer parameters take the value cast to their width; float and double ones get it through
    // SetDouble.
    switch (FParams[i].Type) {
    case SQL_SHORT: {
        int16_t x = static_cast<int16_t>(v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_LONG: {
        int32_t x = static_cast<int32_t>(v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_INT64:
        std::memcpy(p, &v, sizeof v);
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        SetDouble(i, static_cast<double>(v));
        break;
    default:
        throw TFbError("parameter is not numeric");
    }
}

void TFbStatement::SetFloat(int i, float v)
{
    // at() checks the index before the type is read; a float parameter takes the value as is,
    // anything else goes through SetDouble.
    if (FParams.at(i).Type == SQL_FLOAT) {
        std::memcpy(ParamData(i), &v, sizeof v);
        return;
    }
    SetDouble(i, v);
}

void TFbStatement::SetDouble(int i, double v)
{
    unsigned char* p = ParamData(i);
    // A timestamp parameter reads the value as a day number with time fraction.
    switch (FParams[i].Type) {
    case SQL_FLOAT: {
        float x = static_cast<float>(v);
        std::memcpy(p, &x, sizeof x);
        break;
    }
    case SQL_DOUBLE:
        std::memcpy(p, &v, sizeof v);
        break;
    case SQL_TIMESTAMP:
        SetTimestamp(i, v);
        break;
    default:
        throw TFbError("parameter is not a floating-point number");
    }
}

void TFbStatement::SetTimestamp(int i, double days)
{
    if (FParams.at(i).Type != SQL_TIMESTAMP)
        throw TFbError("parameter is not a timestamp");
    // EncodeTimestamp throws for values outside the calendar before anything is written, so the
    // parameter stays as it was.
    ISC_TIMESTAMP ts = fb::EncodeTimestamp(days);
    std::memcpy(ParamData(i), &ts, sizeof ts);
}

void TFbStatement::SetText(int i, const QByteArray& bytes)
{
    const TSlot& s = FParams.at(i);
    // Lengths are bytes against the slot's byte length; fixed text is blank-padded to it, so "ab"
    // in a 4-byte CHAR slot becomes "ab  ".
    if (s.Type == SQL_TEXT) {
        if (static_cast<unsigned>(bytes.size()) > s.Length)
            throw TFbError("text longer than its column");
        unsigned char* p = ParamData(i);
        std::memcpy(p, bytes.constData(), bytes.size());
        std::memset(p + bytes.size(), ' ', s.Length - bytes.size());
    } else if (s.Type == SQL_VARYING) {
        if (static_cast<unsigned>(bytes.size()) > s.Length)
            throw TFbError("text longer than its column");
        unsigned char* p = ParamData(i);
        uint16_t length = static_cast<uint16_t>(bytes.size());
        std::memcpy(p, &length, sizeof length);
        std::memcpy(p + sizeof length, bytes.constData(), bytes.size());
    } else if (s.Type == SQL_BLOB) {
        SetBlob(i, bytes);
    } else {
        throw TFbError("parameter is not text");
    }
}

void TFbStatement::SetBlob(int i, const QByteArray& content)
{
    // Checked here because CreateBlob goes through FConnection; the blob is created in the
    // connection's active transaction.
    RequirePrepared();
    if (FParams.at(i).Type != SQL_BLOB)
        throw TFbError("parameter is not a BLOB");
    SetBlobId(i, FConnection->CreateBlob(content));
}

void TFbStatement::SetBlobId(int i, const ISC_QUAD& id)
{
    if (FParams.at(i).Type != SQL_BLOB)
        throw TFbError("parameter is not a BLOB");
    std::memcpy(ParamData(i), &id, sizeof id);
}

void TFbStatement::RequirePrepared() const
{
    if (!FStatement || !FConnection)
        throw TFbError("statement released: the connection was closed");
}

void TFbStatement::Execute()
{
    RequirePrepared();
    // Any open cursor is closed first, its errors ignored.
    ClearCursor();
    ITransaction* tra = FConnection->ActiveTransaction();
    fb::TStatus st;
    // An output message is passed only when the statement has columns; its single row lands in
    // FRow.
    bool withRow = !FColumns.empty();
    FStatement->execute(st.get(), tra, FInMeta, FParamBuffer.data(), withRow ? FOutMeta : nullptr,
                        withRow ? FRow.data() : nullptr);
    st.Check("execute");
}

uint64_t TFbStatement::AffectedRows()
{
    RequirePrepared();
    fb::TStatus st;
    const ISC_UINT64 count = FStatement->getAffectedRecords(st.get());
    st.Check("getAffectedRecords");
    return count;
}

void TFbStatement::Open()
{
    RequirePrepared();
    ClearCursor();
    ITransaction* tra = FConnection->ActiveTransaction();
    fb::TStatus st;
    FCursor = FStatement->openCursor(st.get(), tra, FInMeta, FParamBuffer.data(), FOutMeta, 0);
    st.Check("openCursor");
}

bool TFbStatement::Fetch()
{
    if (!FCursor)
        throw TFbError("cursor not open");
    fb::TStatus st;
    // Each fetch overwrites FRow, so views from TextView change with it.
    int rc = FCursor->fetchNext(st.get(), FRow.data());
    if (rc == IStatus::RESULT_OK)
        return true;
    // The end of the data closes the cursor, so a further Fetch throws "cursor not open".
    if (rc == IStatus::RESULT_NO_DATA) {
        CloseCursor();
        return false;
    }
    // Any other result is an error and Check throws; the return is not reached then.
    st.Check("fetch");
    return false;
}

void TFbStatement::CloseCursor()
{
    if (!FCursor)
        return;
    fb::TStatus st;
    FCursor->close(st.get());
    // On failure the cursor reference is released and dropped before throwing, so FCursor is null
    // on every path.
    if (st.Failed()) {
        TFbError error = st.Error("closeCursor");
        FCursor->release();
        FCursor = nullptr;
        throw error;
    }
    FCursor = nullptr;
}

void TFbStatement::ClearCursor()
{
    try {
        CloseCursor();
    } catch (const TFbError&) {
        // Reopening or destroying: the old cursor is released either way.
    }
}

int32_t TFbStatement::Int32(int c) const
{
    return static_cast<int32_t>(Int64(c));
}

int64_t TFbStatement::Int64(int c) const
{
    // NULL gives 0 before the type is looked at, so a NULL column of any type reads as 0.
    if (IsNull(c))
        return 0;
    const unsigned char* p = ColumnData(c);
    switch (FColumns[c].Type) {
    case SQL_SHORT:
        return Load<int16_t>(p);
    case SQL_LONG:
        return Load<int32_t>(p);
    case SQL_INT64:
        return Load<int64_t>(p);
    case SQL_FLOAT:
    case SQL_DOUBLE:
        // Floating-point columns are truncated toward zero: 2.9 gives 2.
        return static_cast<int64_t>(Double(c));
    default:
        throw TFbError("column is not numeric");
    }
}

float TFbStatement::Float(int c) const
{
    // A float column is read directly rather than through double; other types and NULL go through
    // Double, which gives 0 for NULL.
    if (!IsNull(c) && FColumns[c].Type == SQL_FLOAT)
        return Load<float>(ColumnData(c));
    return static_cast<float>(Double(c));
}

double TFbStatement::Double(int c) const
{
    if (IsNull(c))
        return 0;
    const unsigned char* p = ColumnData(c);
    switch (FColumns[c].Type) {
    case SQL_FLOAT:
        return Load<float>(p);
    case SQL_DOUBLE:
        return Load<double>(p);
    case SQL_TIMESTAMP:
        return Timestamp(c);
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        return static_cast<double>(Int64(c));
    default:
        throw TFbError("column is not numeric");
    }
}

double TFbStatement::Timestamp(int c) const
{
    if (IsNull(c))
        return 0;
    if (FColumns[c].Type != SQL_TIMESTAMP)
        throw TFbError("column is not a timestamp");
    return fb::DecodeTimestamp(Load<ISC_TIMESTAMP>(ColumnData(c)));
}

QByteArray TFbStatement::Text(int c) const
{
    return TextView(c).toByteArray();
}

QByteArrayView TFbStatement::TextView(int c) const
{
    if (IsNull(c))
        return {};
    const TSlot& s = FColumns[c];
    // The view points into FRow and is valid until the next Fetch or Execute.
    const char* p = reinterpret_cast<const char*>(ColumnData(c));
    if (s.Type == SQL_TEXT) {
        unsigned length = s.Length;
        // CHAR columns lose their blank padding, so "ab  " gives "ab".
        while (length > 0 && p[length - 1] == ' ')
            --length;
        return QByteArrayView(p, length);
    }
    if (s.Type == SQL_VARYING) {
        uint16_t length;
        std::memcpy(&length, p, sizeof length);
        // The stored length is capped at the slot length so the view stays inside the slot.
        return QByteArrayView(p + sizeof length, std::min<unsigned>(length, s.Length));
    }
    throw TFbError("column is not text");
}

ISC_QUAD TFbStatement::BlobId(int c) const
{
    // The type is checked even when the column is NULL; a NULL one leaves id as initialised above.
    if (FColumns[c].Type != SQL_BLOB)
        throw TFbError("column is not a BLOB");
    ISC_QUAD id{};
    if (!IsNull(c))
        std::memcpy(&id, ColumnData(c), sizeof id);
    return id;
}
