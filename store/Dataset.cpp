/*
 * Keeps a table's rows in memory as packed byte records, lets one cursor browse and edit them, and
 * writes the changes back through prepared INSERT, UPDATE and DELETE statements. Open (or
 * TakeRows) fills Rows; Order and Visible list row ids, and the state byte of each record says
 * what ApplyUpdates must do with it. Typing goes into EditRow and EditBlobs and reaches storage
 * only at Post, which first keeps the row as read in AsRead; CancelUpdates copies that image back.
 * Beside the rows run a pool of distinct texts, a BLOB cache and edit map, and an optional
 * duplicate lookup on a date and number field. Signals are sent only while DisableCount is zero.
 */
#include "Dataset.h"

#include "FbClient.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "NumberFormat.h"
#include "Win1251.h"

#include <QDate>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

// Rows are fixed-stride byte records so that a million of them stay compact:
//   [state: 1 byte][null bits: one per field][values at per-field offsets]
// Integer and Float take 4 bytes, Timestamp a double (8), Char a 4-byte index
// into a per-dataset pool of distinct texts, Blob its 8-byte id in the file
// (the content is read when first asked for). Edited BLOB contents live in a
// side map; the values as read are copied aside only for modified rows.

namespace {

// A state byte that ends a row id: the record keeps its bytes until TrimDeadTail finds it at the
// end of Rows, and DropDeadFromOrder skips any row carrying it.
constexpr uint8_t DeadRow = 0xFF; // removed from the dataset; storage not reused
// When the cache already holds this many contents, BlobContent clears it entirely before adding
// the next one, so its size never passes this count.
constexpr size_t BlobCacheLimit = 512;

// Date holds the bits of the stored double, so two keys are equal only when their dates are bit
// for bit the same.
struct TLookupKey
{
    uint64_t Date;
    int32_t Number;
    bool operator==(const TLookupKey&) const = default;
};

// Only the low bits survive the mask in LookupPlace, so the number is multiplied before the xor
// and the mixing steps spread the high bits of both parts down into them.
size_t LookupHash(const TLookupKey& k)
{
    // splitmix64 finaliser: linear probing needs well spread low bits.
    uint64_t h = k.Date ^ (uint64_t(uint32_t(k.Number)) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<size_t>(h);
}

// Marks an unused slot in LookupSlots; every probe loop stops at the first one.
constexpr uint32_t EmptySlot = 0xFFFFFFFF;

// Keys are compared by bits, not as numbers: without this step -0.0 and 0.0 would give two
// different keys for one date.
TLookupKey MakeLookupKey(double date, int32_t number)
{
    // +0 and -0 are equal as numbers, so they must be one key.
    if (date == 0)
        date = 0;
    return {std::bit_cast<uint64_t>(date), number};
}

// Bytes a field takes in a record; the last return is reached only for a value outside the enum.
int FieldBytes(TFieldType type)
{
    switch (type) {
    case TFieldType::Integer:
    case TFieldType::Float:
    case TFieldType::Char:
        return 4;
    case TFieldType::Timestamp:
    case TFieldType::Blob:
        return 8;
    }
    return 8;
}

// Which engine column types MapColumns accepts for a field type; SQL_SHORT is allowed for Integer
// because Fill reads it through Int32 anyway.
bool TypeFits(TFieldType type, unsigned sqlType)
{
    switch (type) {
    case TFieldType::Integer:
        return sqlType == SQL_LONG || sqlType == SQL_SHORT;
    case TFieldType::Float:
        return sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE;
    case TFieldType::Timestamp:
        return sqlType == SQL_TIMESTAMP;
    case TFieldType::Char:
        return sqlType == SQL_TEXT || sqlType == SQL_VARYING;
    case TFieldType::Blob:
        return sqlType == SQL_BLOB;
    }
    return false;
}

// The records of a table that the attachment has read by natural scans so
// far, as the engine counts them (its read statistics); 0 when not known.
int64_t SequentialReads(TFbConnection& connection, int relationId)
{
    // Asks only for the per-table counters, so one call answers for every table and the relation
    // is picked out below.
    const unsigned char items[] = {isc_info_read_seq_count, isc_info_end};
    unsigned char buffer[4096];
    fb::TStatus st;
    connection.Attachment()->getInfo(st.get(), sizeof items, items, sizeof buffer, buffer);
    // A failed call, or a reply that does not start with the asked item, counts as 0; Open then
    // sees a total of 0 and reserves nothing ahead.
    if (st.Failed() || buffer[0] != isc_info_read_seq_count)
        return 0;
    // The item's length follows the tag as two little-endian bytes; clamping it to the buffer
    // keeps the loop inside the 4096 bytes.
    const size_t length = std::min<size_t>(buffer[1] | (buffer[2] << 8), sizeof buffer - 3);
    // Pairs of a relation id (2 bytes) and its count (4 bytes), little-endian.
    for (size_t at = 3; at + 6 <= 3 + length; at += 6) {
        // A relationId of -1 (the table was not found) matches no entry, so the result is 0.
        const int id = buffer[at] | (buffer[at + 1] << 8);
        if (id == relationId)
            return int64_t(uint32_t(buffer[at + 2]) | (uint32_t(buffer[at + 3]) << 8) |
                           (uint32_t(buffer[at + 4]) << 16) | (uint32_t(buffer[at + 5]) << 24));
    }
    return 0;
}

} // namespace

// All the dataset's state; q points back to the public object so that the helpers can emit its
// signals.
struct TDataset::Impl
{
    TDataset* q;
    QString Table;
    std::vector<TField> Fields;
    QString SelectSql;
    // The Integer field whose value identifies a row in the WHERE of UPDATE, DELETE and the
    // re-reading select.
    int KeyField;
    QString Generator;
    TFbConnection* Connection = nullptr;

    // Row layout.
    std::vector<uint32_t> Offset;
    // Bytes per record: state byte, null bits, then the values. Rows.size() is always a multiple
    // of it.
    size_t Stride = 0;

    // Rows: storage by row id, the dataset's order (deleted rows included, for
    // the saving walk) and the visible rows (the order without deleted ones).
    std::vector<uint8_t> Rows;
    // Every row id the saving walk visits, in the dataset's order; Deleted rows stay here until
    // saved or cancelled.
    std::vector<uint32_t> Order;
    // Indexes the cursor and the row arguments use: Order without the Deleted rows.
    std::vector<uint32_t> Visible;
    // The record as it was before the first Post that changed it; later posts do not overwrite it.
    // KeyAsRead and CancelUpdates read it.
    std::unordered_map<uint32_t, std::vector<uint8_t>> AsRead;
    // The fields of the last sort and how many entries at the front of Order
    // are still in that order: rows appended since then are all the next
    // sort has to place. Whatever changes a value already placed, or takes
    // rows out of that part, forgets it.
    std::vector<int> SortedBy;
    // Rows appended after a sort sit after this count, which Sort then merges in.
    size_t SortedCount = 0;

    // Texts of Char fields.
    std::vector<QByteArray> Pool;
    // Text to pool index, so every equal text is stored once; the pool only grows until Close.
    QHash<QByteArray, uint32_t> PoolIndex;
    // Decoded text of each pool entry, filled on first ask by const readers, hence mutable.
    mutable std::vector<QString> PoolText;
    mutable std::vector<bool> PoolDecoded;

    // BLOB contents: edited ones (authoritative) and read ones (a cache).
    std::unordered_map<uint64_t, QByteArray> BlobEdits;
    mutable std::unordered_map<uint64_t, QByteArray> BlobCache;

    // Cursor and editing.
    TDatasetMode Mode = TDatasetMode::Inactive;
    // Index into Visible, or -1 when there is no row.
    int Current = -1;
    bool EofFlag = true;
    // A copy of the current record while editing; storage is untouched until Post.
    std::vector<uint8_t> EditRow;
    // Contents typed into BLOB fields of the current row, by field index.
    std::unordered_map<int, QByteArray> EditBlobs;
    bool UpdatesPending = false;
    // Nesting count of DisableControls; while above zero no signal is emitted.
    int DisableCount = 0;
    bool RereadWritten = false;

    // Keys drawn from the generator in one block and not handed out yet.
    int64_t BlockNext = 0;
    int64_t BlockEnd = 0;

    // Duplicate lookup over visible, posted rows: an open-addressing table of
    // row ids (4 bytes a slot, at most half full) whose keys are read from
    // the rows themselves, so a row leaves it before its values change.
    int LookupDate = -1;
    int LookupNumber = -1;
    // A power of two in size (1024 doubled as needed), so LookupMask can replace a modulo.
    std::vector<uint32_t> LookupSlots;
    size_t LookupCount = 0;
    // No row in the lookup has a later date: new results are mostly later
    // than every stored one, and those need no probe of a big table.
    double LookupLatest = -std::numeric_limits<double>::infinity();

    // Statements, prepared when first needed; the select's column of each field.
    std::unique_ptr<TFbStatement> StReread, StInsert, StUpdate, StDelete, StGenerator;
    // The reread statement's column of each field; cleared with the statements because it belongs
    // to StReread.
    std::vector<int> RereadColumn;

    // Used by PlainText to format Float values.
    QLocale Locale = [] {
        QLocale l = DisplayLocale();
        return l;
    }();

    // ---------------------------------------------------------------------
    bool Live() const { return DisableCount == 0; }
    int FieldCount() const { return static_cast<int>(Fields.size()); }
    // Counts row ids, dead ones included.
    uint32_t RowTotal() const { return static_cast<uint32_t>(Rows.size() / Stride); }

    // A pointer into Rows is invalidated whenever Rows grows, so code takes it again after NewRow
    // or a resize.
    uint8_t* RowPtr(uint32_t id) { return Rows.data() + size_t(id) * Stride; }
    const uint8_t* RowPtr(uint32_t id) const { return Rows.data() + size_t(id) * Stride; }
    bool Editing() const { return Mode == TDatasetMode::Edit || Mode == TDatasetMode::Insert; }
    // A visible row as it is now: the edit buffer for the current row.
    const uint8_t* ViewRow(int row) const
    {
        // While editing, the current row is read from EditRow so that values typed but not posted
        // show at once.
        if (Editing() && row == Current)
            return EditRow.data();
        return RowPtr(Visible[row]);
    }

    static TRowState StateOf(const uint8_t* r) { return static_cast<TRowState>(r[0]); }
    // Null bit f sits in byte 1 + f/8, bit f%8: field 10 is bit 2 of r[2].
    static bool NullAt(const uint8_t* r, int f) { return (r[1 + f / 8] >> (f % 8)) & 1; }
    static void SetNullAt(uint8_t* r, int f, bool null)
    {
        if (null)
            r[1 + f / 8] |= uint8_t(1u << (f % 8));
        else
            r[1 + f / 8] &= uint8_t(~(1u << (f % 8)));
    }
    // Offsets follow one another without padding (an Integer at offset 2), so values are copied
    // with memcpy rather than read through a cast pointer.
    template <class T> T Get(const uint8_t* r, int f) const
    {
        T v;
        std::memcpy(&v, r + Offset[f], sizeof v);
        return v;
    }
    template <class T> void Put(uint8_t* r, int f, T v) const
    {
        std::memcpy(r + Offset[f], &v, sizeof v);
    }

    // Row id above, field index in the low 8 bits: keys stay distinct for field indexes below 256.
    static uint64_t BlobKey(uint32_t id, int f) { return (uint64_t(id) << 8) | uint64_t(f); }

    void CheckRow(int row) const
    {
        if (row < 0 || row >= static_cast<int>(Visible.size()))
            throw std::out_of_range("row out of range");
    }
    void CheckField(int f) const
    {
        if (f < 0 || f >= FieldCount())
            throw std::out_of_range("field out of range");
    }
    void CheckActive() const
    {
        if (Mode == TDatasetMode::Inactive)
            throw TFbError("dataset " + Table.toStdString() + " is not open");
    }

    // --- storage -----------------------------------------------------------
    uint32_t NewRow(TRowState state)
    {
        // The new id is the old row total; the record comes zeroed from resize and every field
        // starts null.
        uint32_t id = RowTotal();
        Rows.resize(Rows.size() + Stride, 0);
        uint8_t* r = RowPtr(id);
        r[0] = static_cast<uint8_t>(state);
        for (int f = 0; f < FieldCount(); ++f)
            SetNullAt(r, f, true);
        return id;
    }

    // Called whenever a row's values stop matching what was edited or cached, so no stale content
    // is served by BlobKey.
    void ForgetBlobs(uint32_t id)
    {
        for (int f = 0; f < FieldCount(); ++f)
            if (Fields[f].Type == TFieldType::Blob) {
                BlobEdits.erase(BlobKey(id, f));
                BlobCache.erase(BlobKey(id, f));
            }
    }

    // Leaves the id in Order and Visible; each caller takes it out itself.
    void KillRow(uint32_t id)
    {
        RowPtr(id)[0] = DeadRow;
        AsRead.erase(id);
        ForgetBlobs(id);
    }

    // Row ids stay stable; only dead rows at the end give their storage back.
    void TrimDeadTail()
    {
        // Ids index Rows directly, so a dead row in the middle keeps its bytes until Close.
        while (!Rows.empty() && RowPtr(RowTotal() - 1)[0] == DeadRow)
            Rows.resize(Rows.size() - Stride);
    }

    void ForgetOrder() { SortedCount = 0; }

    // Whether two images of a row hold the same values in the fields of the
    // last sort (bytes compared: a value that only compares equal counts as
    // changed).
    bool SameSortKey(const uint8_t* a, const uint8_t* b) const
    {
        // With no sort yet SortedBy is empty and any two rows count as the same.
        for (int f : SortedBy) {
            const bool null = NullAt(a, f);
            if (null != NullAt(b, f))
                return false;
            if (!null && std::memcmp(a + Offset[f], b + Offset[f], FieldBytes(Fields[f].Type)) != 0)
                return false;
        }
        return true;
    }

    // Before row id takes the values of image: the sorted part is forgotten
    // if the row is in it and its sort values change.
    void BeforeValuesChange(uint32_t id, const uint8_t* image)
    {
        // Only the last row of Order is seen as outside the sorted part (a row just appended); for
        // any other row, changed sort values forget the whole sorted part.
        const bool behindSorted = SortedCount < Order.size() && Order.back() == id;
        if (!behindSorted && !SameSortKey(RowPtr(id), image))
            ForgetOrder();
    }

    // Takes a row out of Order; the sorted part stays sorted without it.
    void EraseFromOrder(uint32_t id)
    {
        // Searched from the back, where appended rows sit. A position inside the sorted part
        // shrinks SortedCount by one, since removing an element keeps the rest in order.
        auto it = std::find(Order.rbegin(), Order.rend(), id);
        if (it == Order.rend())
            return;
        const auto at = std::next(it).base();
        if (static_cast<size_t>(at - Order.begin()) < SortedCount)
            --SortedCount;
        Order.erase(at);
    }

    // Rows taken out of the sorted part leave the rest of it sorted.
    void DropDeadFromOrder()
    {
        // Stable compaction: Order [5,3,7,9] with SortedCount 3 and row 3 dead becomes [5,7,9]
        // with SortedCount 2.
        size_t kept = 0, keptSorted = 0;
        for (size_t i = 0; i < Order.size(); ++i) {
            if (RowPtr(Order[i])[0] == DeadRow)
                continue;
            keptSorted += i < SortedCount;
            Order[kept++] = Order[i];
        }
        Order.resize(kept);
        SortedCount = keptSorted;
    }

    void RebuildVisible()
    {
        // Deleted rows are left out; dead rows must already be gone from Order.
        Visible.clear();
        Visible.reserve(Order.size());
        for (uint32_t id : Order)
            if (StateOf(RowPtr(id)) != TRowState::Deleted)
                Visible.push_back(id);
    }

    uint32_t PoolAdd(const char* data, qsizetype length)
    {
        // The probe wraps the caller's bytes without copying; only a text not seen before is
        // copied into the pool.
        QByteArray probe = QByteArray::fromRawData(data, length);
        auto it = PoolIndex.constFind(probe);
        if (it != PoolIndex.constEnd())
            return it.value();
        uint32_t index = static_cast<uint32_t>(Pool.size());
        QByteArray copy(data, length);
        Pool.push_back(copy);
        PoolText.emplace_back();
        PoolDecoded.push_back(false);
        PoolIndex.insert(copy, index);
        return index;
    }

    const QString& PoolString(uint32_t index) const
    {
        // Decoded from Win1251 once, on first ask.
        if (!PoolDecoded[index]) {
            PoolText[index] = FromWin1251(Pool[index]);
            PoolDecoded[index] = true;
        }
        return PoolText[index];
    }

    // --- lookup ------------------------------------------------------------
    double LookupDateOf(const uint8_t* r) const
    {
        // A null date counts as 0.0 and a null number as 0, so a row with both null has the key
        // (0, 0).
        return NullAt(r, LookupDate) ? 0.0 : Get<double>(r, LookupDate);
    }
    TLookupKey LookupKeyOf(const uint8_t* r) const
    {
        double date = LookupDateOf(r);
        int32_t number = NullAt(r, LookupNumber) ? 0 : Get<int32_t>(r, LookupNumber);
        return MakeLookupKey(date, number);
    }
    TLookupKey LookupKeyOf(uint32_t id) const { return LookupKeyOf(RowPtr(id)); }
    // Valid only once LookupSlots is sized; LookupAdd and RebuildLookup size it before placing.
    size_t LookupMask() const { return LookupSlots.size() - 1; }

    void LookupPlace(uint32_t id)
    {
        // Linear probing to the first empty slot; rows with equal keys each take a slot of their
        // own.
        size_t i = LookupHash(LookupKeyOf(id)) & LookupMask();
        while (LookupSlots[i] != EmptySlot)
            i = (i + 1) & LookupMask();
        LookupSlots[i] = id;
    }

    void LookupResize(size_t rows)
    {
        // At least 1024 slots and at least twice the rows: 1500 rows give 4096 slots. Every old id
        // is placed again.
        size_t capacity = 1024;
        while (capacity < rows * 2)
            capacity *= 2;
        auto old = std::move(LookupSlots);
        LookupSlots.assign(capacity, EmptySlot);
        for (uint32_t id : old)
            if (id != EmptySlot)
                LookupPlace(id);
    }

    void LookupAdd(uint32_t id)
    {
        if (LookupDate < 0)
            return;
        // Keeps the table at most half full: 512 of 1024 slots taken, the next add needs 1026 and
        // doubles it to 2048.
        if ((LookupCount + 1) * 2 > LookupSlots.size())
            LookupResize(LookupCount + 1);
        LookupPlace(id);
        ++LookupCount;
        // Removals never lower LookupLatest; only ClearLookup and RebuildLookup reset it, so it is
        // an upper bound.
        LookupLatest = std::max(LookupLatest, LookupDateOf(RowPtr(id)));
    }

    void LookupRemove(uint32_t id)
    {
        if (LookupDate < 0 || LookupSlots.empty())
            return;
        // The key is read from the row, so this must run before the row's values change; an id not
        // found leaves the table as it was.
        size_t i = LookupHash(LookupKeyOf(id)) & LookupMask();
        while (LookupSlots[i] != id) {
            if (LookupSlots[i] == EmptySlot)
                return;
            i = (i + 1) & LookupMask();
        }
        // Backward-shift deletion: later members of the probe run move up
        // unless they already sit at or after their home slot.
        for (size_t j = i;;) {
            // j walks the probe run after the hole i; the run ends at the first empty slot.
            j = (j + 1) & LookupMask();
            if (LookupSlots[j] == EmptySlot)
                break;
            const size_t home = LookupHash(LookupKeyOf(LookupSlots[j])) & LookupMask();
            // An entry stays when its home lies cyclically in (i, j]. With 8 slots, hole 6 and j
            // 0: home 7 stays, home 5 moves into slot 6.
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                LookupSlots[i] = LookupSlots[j];
                i = j;
            }
        }
        LookupSlots[i] = EmptySlot;
        --LookupCount;
    }

    bool LookupContains(double date, const TLookupKey& key) const
    {
        // A date later than every stored one answers no without probing.
        if (LookupSlots.empty() || date > LookupLatest)
            return false;
        for (size_t i = LookupHash(key) & LookupMask(); LookupSlots[i] != EmptySlot;
             i = (i + 1) & LookupMask())
            if (LookupKeyOf(LookupSlots[i]) == key)
                return true;
        return false;
    }

    void ClearLookup()
    {
        LookupSlots = {};
        LookupCount = 0;
        LookupLatest = -std::numeric_limits<double>::infinity();
    }

    void RebuildLookup()
    {
        ClearLookup();
        if (LookupDate < 0)
            return;
        // Room for a quarter more rows, so that the next reading into a big
        // project does not rehash every row it holds.
        LookupResize(Visible.size() + Visible.size() / 4);
        for (uint32_t id : Visible) {
            LookupPlace(id);
            LookupLatest = std::max(LookupLatest, LookupDateOf(RowPtr(id)));
        }
        LookupCount = Visible.size();
    }

    // --- values ------------------------------------------------------------
    // Writes a value into a row buffer; BLOB contents go to the given map.
    void Store(uint8_t* r, int f, const QVariant& value, std::unordered_map<int, QByteArray>& blobs)
    {
        // Values that are invalid or null make the field null and drop any typed BLOB content; the
        // given map receives BLOB contents instead of the record.
        const TField& field = Fields[f];
        if (!value.isValid() || value.isNull()) {
            SetNullAt(r, f, true);
            blobs.erase(f);
            return;
        }
        auto bytesOf = [](const QVariant& v) {
            return v.typeId() == QMetaType::QString ? ToWin1251(v.toString()) : v.toByteArray();
        };
        switch (field.Type) {
        case TFieldType::Integer:
            // toInt gives 0 for a value that is not a number.
            Put<int32_t>(r, f, value.toInt());
            break;
        case TFieldType::Float:
            Put<float>(r, f,
                       value.typeId() == QMetaType::Float ? value.value<float>()
                                                          : static_cast<float>(value.toDouble()));
            break;
        case TFieldType::Timestamp:
            // Stored as CanonicalTimestamp returns it, so a looked-up date compares bit for bit; a
            // value it rejects throws here and nothing is stored.
            Put<double>(r, f, fb::CanonicalTimestamp(value.toDouble()));
            break;
        case TFieldType::Char: {
            QByteArray bytes = bytesOf(value);
            // Size counts bytes after Win1251 encoding; "ab  " is stored as "ab".
            if (field.Size > 0 && bytes.size() > field.Size)
                bytes.truncate(field.Size);
            // CHAR values come back without trailing blanks; keep them so now.
            while (bytes.endsWith(' '))
                bytes.chop(1);
            Put<uint32_t>(r, f, PoolAdd(bytes.constData(), bytes.size()));
            break;
        }
        case TFieldType::Blob: {
            QByteArray bytes = bytesOf(value);
            // An empty content is stored as null, not as an empty BLOB.
            if (bytes.isEmpty()) {
                SetNullAt(r, f, true);
                blobs.erase(f);
                return;
            }
            blobs[f] = bytes;
            break;
        }
        }
        SetNullAt(r, f, false);
    }

    QByteArray BlobContent(uint32_t id, int f, const uint8_t* r, bool fromEdit) const
    {
        // Order of sources: typed content, the null bit, posted edits, the cache, and last the
        // file by the id in the record.
        if (fromEdit) {
            auto it = EditBlobs.find(f);
            if (it != EditBlobs.end())
                return it->second;
        }
        if (NullAt(r, f))
            return {};
        const uint64_t key = BlobKey(id, f);
        if (auto it = BlobEdits.find(key); it != BlobEdits.end())
            return it->second;
        if (auto it = BlobCache.find(key); it != BlobCache.end())
            return it->second;
        // Only reached when the file must be read.
        if (!Connection)
            throw TFbError("no connection");
        QByteArray content = Connection->ReadBlob(Get<ISC_QUAD>(r, f));
        if (BlobCache.size() >= BlobCacheLimit)
            BlobCache.clear();
        BlobCache.emplace(key, content);
        return content;
    }

    // --- statements --------------------------------------------------------
    QString ColumnList() const
    {
        // In field order, which is the parameter order ExecInsert binds.
        QStringList names;
        for (const TField& f : Fields)
            names << f.Name;
        return names.join(", ");
    }
    QString KeyName() const { return Fields[KeyField].Name; }

    TFbStatement& Prepared(std::unique_ptr<TFbStatement>& slot, const QString& sql)
    {
        if (!Connection)
            throw TFbError("no connection");
        // Prepared once per slot and tied to Connection; ReleaseStatements drops them when the
        // connection changes.
        if (!slot)
            slot = std::make_unique<TFbStatement>(*Connection, sql.toUtf8());
        return *slot;
    }

    // The column of each field in a statement that selects whole rows.
    std::vector<int> MapColumns(const TFbStatement& st) const
    {
        // Columns match fields by exact UTF-8 name; columns without a field are ignored, a wrong
        // type or a field with no column throws.
        std::vector<int> map(Fields.size(), -1);
        for (int c = 0; c < st.ColumnCount(); ++c) {
            int f = -1;
            for (int i = 0; i < FieldCount(); ++i)
                if (Fields[i].Name.toUtf8() == st.ColumnName(c))
                    f = i;
            if (f < 0)
                continue;
            if (!TypeFits(Fields[f].Type, st.ColumnType(c)))
                throw TFbError("column " + Fields[f].Name.toStdString() + " of " +
                               Table.toStdString() + " has another type");
            map[f] = c;
        }
        for (int f = 0; f < FieldCount(); ++f)
            if (map[f] < 0)
                throw TFbError("table " + Table.toStdString() + " has no column " +
                               Fields[f].Name.toStdString());
        return map;
    }

    // Copies the statement's current row into a row record (state kept).
    void Fill(uint8_t* r, const TFbStatement& st, const std::vector<int>& map)
    {
        // Also used by Reread on an existing record: null fields are zeroed so that no bytes of
        // the old value remain.
        for (int f = 0; f < FieldCount(); ++f) {
            const int c = map[f];
            if (st.IsNull(c)) {
                SetNullAt(r, f, true);
                std::memset(r + Offset[f], 0, FieldBytes(Fields[f].Type));
                continue;
            }
            SetNullAt(r, f, false);
            switch (Fields[f].Type) {
            case TFieldType::Integer:
                Put<int32_t>(r, f, st.Int32(c));
                break;
            case TFieldType::Float:
                Put<float>(r, f, st.Float(c));
                break;
            case TFieldType::Timestamp:
                Put<double>(r, f, st.Timestamp(c));
                break;
            case TFieldType::Char: {
                // Straight from the row buffer: no copy for texts seen before.
                QByteArrayView text = st.TextView(c);
                // PoolAdd copies only a text the pool lacks.
                Put<uint32_t>(r, f, PoolAdd(text.data(), text.size()));
                break;
            }
            case TFieldType::Blob:
                Put<ISC_QUAD>(r, f, st.BlobId(c));
                break;
            }
        }
    }

    void Bind(TFbStatement& st, int param, uint32_t id, int f)
    {
        // Binds from the stored record, not from EditRow; callers Post before saving.
        const uint8_t* r = RowPtr(id);
        if (NullAt(r, f)) {
            st.SetNull(param);
            return;
        }
        switch (Fields[f].Type) {
        case TFieldType::Integer:
            st.SetInt32(param, Get<int32_t>(r, f));
            break;
        case TFieldType::Float:
            st.SetFloat(param, Get<float>(r, f));
            break;
        case TFieldType::Timestamp:
            st.SetTimestamp(param, Get<double>(r, f));
            break;
        case TFieldType::Char:
            st.SetText(param, Pool[Get<uint32_t>(r, f)]);
            break;
        case TFieldType::Blob:
            // The content comes from posted edits, the cache or the file, never from the edit
            // buffer.
            st.SetBlob(param, BlobContent(id, f, r, false));
            break;
        }
    }

    int32_t KeyAsRead(uint32_t id) const
    {
        // A Modified row is found by its key as read: key 7 edited to 9 gives UPDATE ... SET key =
        // 9 WHERE key = 7.
        auto it = AsRead.find(id);
        const uint8_t* r = it != AsRead.end() ? it->second.data() : RowPtr(id);
        return Get<int32_t>(r, KeyField);
    }

    void ExecInsert(uint32_t id)
    {
        // Parameter f is field f.
        TFbStatement& st = Prepared(
            StInsert, QString("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(Table, ColumnList(), QStringList(Fields.size(), "?").join(", ")));
        for (int f = 0; f < FieldCount(); ++f)
            Bind(st, f, id, f);
        st.Execute();
    }

    void ExecUpdate(uint32_t id)
    {
        QStringList sets;
        for (const TField& f : Fields)
            sets << f.Name + " = ?";
        TFbStatement& st = Prepared(
            StUpdate,
            QString("UPDATE %1 SET %2 WHERE %3 = ?").arg(Table, sets.join(", "), KeyName()));
        for (int f = 0; f < FieldCount(); ++f)
            Bind(st, f, id, f);
        // The key parameter follows the n SET parameters.
        st.SetInt32(FieldCount(), KeyAsRead(id));
        st.Execute();
    }

    void ExecDelete(uint32_t id)
    {
        TFbStatement& st =
            Prepared(StDelete, QString("DELETE FROM %1 WHERE %2 = ?").arg(Table, KeyName()));
        st.SetInt32(0, KeyAsRead(id));
        st.Execute();
    }

    // Re-reads a visible row by the given key; a row not found keeps what
    // memory holds. True when found.
    bool Reread(uint32_t id, int32_t key)
    {
        // The record is taken out of the lookup before Fill because its key is read from the
        // record.
        TFbStatement& st =
            Prepared(StReread, QString("SELECT * FROM %1 WHERE %2 = ?").arg(Table, KeyName()));
        if (RereadColumn.empty())
            RereadColumn = MapColumns(st);
        st.SetInt32(0, key);
        st.Open();
        // A key the file lacks leaves the record and lookup untouched.
        if (!st.Fetch())
            return false;
        LookupRemove(id);
        const std::vector<uint8_t> before(RowPtr(id), RowPtr(id) + Stride);
        Fill(RowPtr(id), st, RereadColumn);
        if (!SameSortKey(before.data(), RowPtr(id)))
            ForgetOrder();
        LookupAdd(id);
        // The file holds new BLOB ids after writing; edits and cache under the old key no longer
        // apply.
        ForgetBlobs(id);
        st.CloseCursor();
        return true;
    }

    // Advances the generator by step and returns its new value.
    int64_t DrawKeys(int64_t step)
    {
        // Step 1 reuses StGenerator; any other step is written into the SQL, so its statement
        // lives in block and is dropped on return.
        if (Generator.isEmpty())
            throw TFbError("dataset " + Table.toStdString() + " has no generator");
        std::unique_ptr<TFbStatement> block;
        TFbStatement& st =
            step == 1
                ? Prepared(StGenerator,
                           QString("SELECT GEN_ID(%1, 1) FROM RDB$DATABASE").arg(Generator))
                : Prepared(
                      block,
                      QString("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE").arg(Generator).arg(step));
        st.Open();
        if (!st.Fetch())
            throw TFbError("generator " + Generator.toStdString() + " gave no value");
        const int64_t value = st.Int64(0);
        st.CloseCursor();
        // Keys are INTEGER: a wrapped key could meet a row already saved.
        if (value - step + 1 < 1 || value > std::numeric_limits<int32_t>::max())
            throw TFbError("generator " + Generator.toStdString() + " is out of keys");
        return value;
    }

    int32_t NextKey()
    {
        // Hands out a reserved key when one is left, else draws a single key.
        if (BlockNext < BlockEnd)
            return static_cast<int32_t>(BlockNext++);
        return static_cast<int32_t>(DrawKeys(1));
    }

    // A row must be read back after writing when the file holds it otherwise
    // than memory: a BLOB gets a new id there, and its content leaves memory.
    bool NeedsReread(uint32_t id) const
    {
        // RereadWritten asks for every written row; otherwise only rows with a non-null BLOB are
        // read back.
        if (RereadWritten)
            return true;
        const uint8_t* r = RowPtr(id);
        for (int f = 0; f < FieldCount(); ++f)
            if (Fields[f].Type == TFieldType::Blob && !NullAt(r, f))
                return true;
        return false;
    }

    void ReleaseStatements()
    {
        // RereadColumn goes with StReread because the next prepared reread may map columns
        // differently.
        StReread.reset();
        StInsert.reset();
        StUpdate.reset();
        StDelete.reset();
        StGenerator.reset();
        RereadColumn.clear();
    }

    // --- signals -----------------------------------------------------------
    void EmitReset()
    {
        // A full reset is followed by the cursor position, so views rebuild and then reselect.
        if (!Live())
            return;
        emit q->DataReset();
        emit q->CurrentChanged(Current);
    }

    void SetCurrent(int row)
    {
        // Signals only on a real change.
        if (row == Current)
            return;
        Current = row;
        if (Live())
            emit q->CurrentChanged(Current);
    }

    int IndexOfVisible(uint32_t id, int hint) const
    {
        // The hint is tried first to avoid a linear search of Visible.
        if (hint >= 0 && hint < static_cast<int>(Visible.size()) && Visible[hint] == id)
            return hint;
        auto it = std::find(Visible.begin(), Visible.end(), id);
        return it == Visible.end() ? -1 : static_cast<int>(it - Visible.begin());
    }

    int ClampRow(int row) const
    {
        if (Visible.empty())
            return -1;
        return std::clamp(row, 0, static_cast<int>(Visible.size()) - 1);
    }

    // Where the cursor goes after the rows changed: the remembered row when it
    // is still visible, else the same position.
    void Reposition(bool hadRow, uint32_t id, int oldRow)
    {
        // Row id 42 at row 10 that moved to row 8 puts the cursor at 8; if the row is gone the
        // cursor stays at 10, clamped to the rows left.
        int row = hadRow ? IndexOfVisible(id, oldRow) : -1;
        Current = row >= 0 ? row : ClampRow(oldRow < 0 ? 0 : oldRow);
        EofFlag = Visible.empty();
    }
};

// ---------------------------------------------------------------------------

TDataset::TDataset(QString table, std::vector<TField> fields, QString selectSql, int keyField,
                   QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->Table = std::move(table);
    d->Fields = std::move(fields);
    d->SelectSql = std::move(selectSql);
    d->KeyField = keyField;
    // The key field is bound with SetInt32 and read as int32_t, hence must be Integer.
    if (keyField < 0 || keyField >= d->FieldCount() ||
        d->Fields[keyField].Type != TFieldType::Integer)
        throw std::invalid_argument("key field must be an integer field");
    // Three fields Integer, Timestamp, Char: one state byte and one null byte, offsets 2, 6 and
    // 14, stride 18.
    size_t offset = 1 + (d->Fields.size() + 7) / 8;
    for (const TField& f : d->Fields) {
        d->Offset.push_back(static_cast<uint32_t>(offset));
        offset += FieldBytes(f.Type);
    }
    d->Stride = offset;
}

TDataset::~TDataset() = default;

QString TDataset::TableName() const
{
    return d->Table;
}

int TDataset::KeyField() const
{
    return d->KeyField;
}

void TDataset::SetConnection(TFbConnection* connection, bool keepRows)
{
    // Keeping rows drops only the statements prepared on the old connection; otherwise the dataset
    // closes.
    if (keepRows)
        d->ReleaseStatements();
    else if (Active())
        Close();
    d->Connection = connection;
}

void TDataset::SetGenerator(QString generatorName)
{
    d->Generator = std::move(generatorName);
    // The statement text names the generator, so it must be prepared again.
    d->StGenerator.reset();
}

void TDataset::Open()
{
    Open(nullptr);
}

bool TDataset::Open(const std::function<bool(int64_t fetched, int64_t total)>& progress)
{
    // An open dataset is not read again.
    if (Active())
        return true;
    if (!d->Connection)
        throw TFbError("no connection");
    try {
        TFbStatement select(*d->Connection, d->SelectSql.toUtf8());
        const std::vector<int> map = d->MapColumns(select);
        // A sorted select has read every row before it returns the first, so
        // the engine's read count tells how many come: storage for all of
        // them at once, and progress, without a COUNT(*) that would read the
        // whole table once more.
        int relationId = -1;
        {
            // Single quotes in the table name are doubled to keep the literal intact.
            TFbStatement relation(*d->Connection,
                                  QString("SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE "
                                          "RDB$RELATION_NAME = '%1'")
                                      .arg(QString(d->Table).replace('\'', "''"))
                                      .toUtf8());
            relation.Open();
            if (relation.Fetch())
                relationId = relation.Int32(0);
            relation.CloseCursor();
        }
        // The difference of the counters around Open is the rows the select read: 120000 before
        // and 620000 after give a total of 500000.
        const int64_t readBefore = SequentialReads(*d->Connection, relationId);
        select.Open();
        const int64_t total =
            std::max<int64_t>(0, SequentialReads(*d->Connection, relationId) - readBefore);
        // A quarter more, as the lookup keeps: the next reading into a big
        // project then adds its rows without copying every row held. Pages
        // not written to cost no memory.
        const size_t expected = static_cast<size_t>(std::min<int64_t>(total, 1 << 26));
        d->Rows.reserve((expected + expected / 4) * d->Stride);
        constexpr int64_t ProgressStep = 16384;
        int64_t fetched = 0;
        // A false from the callback stops reading: the dataset closes and Open returns false.
        if (progress && !progress(0, total)) {
            Close();
            return false;
        }
        while (select.Fetch()) {
            // Fill sets every value and null bit, so the row needs no clearing.
            const size_t at = d->Rows.size();
            d->Rows.resize(at + d->Stride);
            uint8_t* r = d->Rows.data() + at;
            r[0] = static_cast<uint8_t>(TRowState::Unchanged);
            d->Fill(r, select, map);
            // Called every 16384 rows; the total passed never falls below the rows fetched.
            if (progress && ++fetched % ProgressStep == 0 &&
                !progress(fetched, std::max(total, fetched))) {
                Close();
                return false;
            }
        }
    } catch (...) {
        // Whatever was read goes, so a failed Open leaves the dataset inactive and empty.
        Close();
        throw;
    }
    const uint32_t rows = d->RowTotal();
    // Order and Visible start as the rows in reading order, with room for a quarter more.
    d->Order.reserve(rows + rows / 4);
    d->Order.resize(rows);
    for (uint32_t i = 0; i < rows; ++i)
        d->Order[i] = i;
    d->ForgetOrder();
    d->Visible.reserve(rows + rows / 4);
    d->Visible.assign(d->Order.begin(), d->Order.end());
    d->RebuildLookup();
    d->Mode = TDatasetMode::Browse;
    d->Current = d->Visible.empty() ? -1 : 0;
    d->EofFlag = d->Visible.empty();
    d->UpdatesPending = false;
    d->EmitReset();
    return true;
}

void TDataset::TakeRows(TDataset& loaded)
{
    // The rows hold pool indexes and offsets of the other dataset, so its pool moves with them and
    // the strides must match.
    if (&loaded == this || !loaded.Active() || loaded.d->Stride != d->Stride ||
        loaded.d->Editing() || loaded.d->UpdatesPending)
        throw std::invalid_argument("rows cannot be taken from that dataset");
    Close();
    Impl& from = *loaded.d;
    d->Rows = std::move(from.Rows);
    d->Order = std::move(from.Order);
    d->Visible = std::move(from.Visible);
    d->ForgetOrder();
    d->Pool = std::move(from.Pool);
    d->PoolIndex = std::move(from.PoolIndex);
    d->PoolText = std::move(from.PoolText);
    d->PoolDecoded = std::move(from.PoolDecoded);
    // The lookup is taken over only when both use the same fields; otherwise it is built again
    // from the moved rows.
    if (d->LookupDate == from.LookupDate && d->LookupNumber == from.LookupNumber) {
        d->LookupSlots = std::move(from.LookupSlots);
        d->LookupCount = from.LookupCount;
        d->LookupLatest = from.LookupLatest;
    } else {
        d->RebuildLookup();
    }
    d->Mode = TDatasetMode::Browse;
    d->Current = d->Visible.empty() ? -1 : 0;
    d->EofFlag = d->Visible.empty();
    d->UpdatesPending = false;
    // Closing the source clears its moved-from containers and statements.
    loaded.Close();
    d->EmitReset();
    if (d->Live())
        emit ModeChanged();
}

void TDataset::Close()
{
    // Also forgets reserved keys, typed values and pending changes without writing them.
    d->ReleaseStatements();
    d->BlockNext = d->BlockEnd = 0;
    d->Rows.clear();
    d->Rows.shrink_to_fit();
    d->Order = {};
    d->Visible = {};
    d->ForgetOrder();
    d->AsRead.clear();
    d->Pool.clear();
    d->PoolIndex.clear();
    d->PoolText.clear();
    d->PoolDecoded.clear();
    d->BlobEdits.clear();
    d->BlobCache.clear();
    d->EditRow.clear();
    d->EditBlobs.clear();
    d->ClearLookup();
    d->UpdatesPending = false;
    d->Current = -1;
    d->EofFlag = true;
    const bool wasActive = d->Mode != TDatasetMode::Inactive;
    d->Mode = TDatasetMode::Inactive;
    // Signals only when the dataset was open.
    if (wasActive) {
        d->EmitReset();
        if (d->Live())
            emit ModeChanged();
    }
}

bool TDataset::Active() const
{
    return d->Mode != TDatasetMode::Inactive;
}

int TDataset::FieldCount() const
{
    return d->FieldCount();
}

const TField& TDataset::Field(int field) const
{
    d->CheckField(field);
    return d->Fields[field];
}

TField& TDataset::Field(int field)
{
    d->CheckField(field);
    return d->Fields[field];
}

int TDataset::FieldIndex(const QString& name) const
{
    for (int f = 0; f < d->FieldCount(); ++f)
        if (d->Fields[f].Name == name)
            return f;
    return -1;
}

int TDataset::RecordCount() const
{
    return static_cast<int>(d->Visible.size());
}

int TDataset::RecNo() const
{
    return d->Current;
}

void TDataset::SetRecNo(int row)
{
    d->CheckActive();
    // Every cursor move posts a pending edit first, which may throw.
    Post();
    if (d->Visible.empty())
        return;
    d->EofFlag = false;
    // Clamped: SetRecNo(500) on 10 rows goes to row 9.
    d->SetCurrent(d->ClampRow(row));
}

void TDataset::First()
{
    d->CheckActive();
    Post();
    d->EofFlag = d->Visible.empty();
    d->SetCurrent(d->ClampRow(0));
}

void TDataset::Prior()
{
    d->CheckActive();
    Post();
    if (d->Visible.empty())
        return;
    d->EofFlag = false;
    d->SetCurrent(std::max(0, d->Current - 1));
}

void TDataset::Next()
{
    d->CheckActive();
    Post();
    // At the last row only EofFlag is set; the cursor stays.
    if (d->Current + 1 < RecordCount())
        d->SetCurrent(d->Current + 1);
    else
        d->EofFlag = true;
}

void TDataset::Last()
{
    d->CheckActive();
    Post();
    d->EofFlag = d->Visible.empty();
    d->SetCurrent(d->ClampRow(RecordCount() - 1));
}

bool TDataset::Eof() const
{
    // Empty counts as at the end whatever EofFlag holds.
    return d->EofFlag || d->Visible.empty();
}

QVariant TDataset::Value(int row, int field) const
{
    d->CheckRow(row);
    d->CheckField(field);
    const uint8_t* r = d->ViewRow(row);
    // Only the current row while editing reads from the edit buffer.
    const bool fromEdit = d->Editing() && row == d->Current;
    if (d->Fields[field].Type == TFieldType::Blob) {
        if (fromEdit && d->EditBlobs.count(field))
            return d->EditBlobs.at(field);
    }
    if (Impl::NullAt(r, field))
        return {};
    switch (d->Fields[field].Type) {
    case TFieldType::Integer:
        return QVariant::fromValue<qint32>(d->Get<int32_t>(r, field));
    case TFieldType::Float:
        return QVariant::fromValue<float>(d->Get<float>(r, field));
    case TFieldType::Timestamp:
        return d->Get<double>(r, field);
    case TFieldType::Char:
        // Char values come back as the stored Win1251 bytes, not decoded.
        return d->Pool[d->Get<uint32_t>(r, field)];
    case TFieldType::Blob:
        return d->BlobContent(d->Visible[row], field, r, fromEdit);
    }
    return {};
}

bool TDataset::IsNull(int row, int field) const
{
    d->CheckRow(row);
    d->CheckField(field);
    if (d->Fields[field].Type == TFieldType::Blob && d->Editing() && row == d->Current &&
        d->EditBlobs.count(field))
        return false;
    return Impl::NullAt(d->ViewRow(row), field);
}

// Null gives 0 and a Float is truncated toward zero; a Char or Blob field throws.
int32_t TDataset::AsInteger(int row, int field) const
{
    // Every stored number is exact as a double, so the integer is the same.
    return static_cast<int32_t>(AsDouble(row, field));
}

float TDataset::AsFloat(int row, int field) const
{
    // A null Float gives 0.
    d->CheckRow(row);
    d->CheckField(field);
    // Straight from storage, so that any bit pattern comes back unchanged.
    if (d->Fields[field].Type == TFieldType::Float) {
        const uint8_t* r = d->ViewRow(row);
        return Impl::NullAt(r, field) ? 0.0f : d->Get<float>(r, field);
    }
    return static_cast<float>(AsDouble(row, field));
}

double TDataset::AsDouble(int row, int field) const
{
    double value = 0;
    return NumericValue(row, field, value) ? value : 0;
}

bool TDataset::NumericValue(int row, int field, double& value) const
{
    // False for a null value; a Char or Blob field throws.
    d->CheckRow(row);
    d->CheckField(field);
    const uint8_t* r = d->ViewRow(row);
    if (Impl::NullAt(r, field))
        return false;
    switch (d->Fields[field].Type) {
    case TFieldType::Integer:
        value = d->Get<int32_t>(r, field);
        return true;
    case TFieldType::Float:
        value = d->Get<float>(r, field);
        return true;
    case TFieldType::Timestamp:
        value = d->Get<double>(r, field);
        return true;
    default:
        throw std::invalid_argument("field is not numeric");
    }
}

QByteArray TDataset::AsBytes(int row, int field) const
{
    d->CheckField(field);
    // Char gives the pooled Win1251 bytes, Blob its content.
    if (d->Fields[field].Type != TFieldType::Char && d->Fields[field].Type != TFieldType::Blob)
        throw std::invalid_argument("field is not text");
    return Value(row, field).toByteArray();
}

QString TDataset::PlainText(int row, int field) const
{
    d->CheckRow(row);
    d->CheckField(field);
    const TField& f = d->Fields[field];
    // A BLOB is not checked here: typed content may exist while the record's bit still says null.
    if (f.Type != TFieldType::Blob && Impl::NullAt(d->ViewRow(row), field))
        return {};
    const uint8_t* r = d->ViewRow(row);
    switch (f.Type) {
    case TFieldType::Integer:
        return QString::number(d->Get<int32_t>(r, field));
    case TFieldType::Float:
        return d->Locale.toString(static_cast<double>(d->Get<float>(r, field)), 'g', 7);
    case TFieldType::Timestamp: {
        // The engine's day number becomes Qt's Julian day; the time counts ten-thousandths of a
        // second.
        ISC_TIMESTAMP ts = fb::EncodeTimestamp(d->Get<double>(r, field));
        QDate date = QDate::fromJulianDay(int64_t(ts.timestamp_date) + 2400001);
        unsigned seconds = ts.timestamp_time / 10000;
        QString text = date.toString("dd.MM.yyyy");
        // 45296 seconds show as 12:34:56; midnight shows the date alone and fractions of a second
        // are dropped.
        if (ts.timestamp_time != 0)
            text += QString(" %1:%2:%3")
                        .arg(seconds / 3600, 2, 10, QChar('0'))
                        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
                        .arg(seconds % 60, 2, 10, QChar('0'));
        return text;
    }
    case TFieldType::Char:
        return d->PoolString(d->Get<uint32_t>(r, field));
    case TFieldType::Blob:
        return FromWin1251(Value(row, field).toByteArray());
    }
    return {};
}

QString TDataset::DisplayText(int row, int field) const
{
    d->CheckField(field);
    const TField& f = d->Fields[field];
    // A field's own getter replaces the plain text.
    if (f.OnGetText) {
        d->CheckRow(row);
        return f.OnGetText(*this, row, field);
    }
    return PlainText(row, field);
}

int TDataset::DeletedCount() const
{
    // The order holds every row the saving walk visits, deleted ones too.
    return d->Order.size() > d->Visible.size() ? int(d->Order.size() - d->Visible.size()) : 0;
}

TRowState TDataset::RowState(int row) const
{
    d->CheckRow(row);
    return Impl::StateOf(d->RowPtr(d->Visible[row]));
}

TDatasetMode TDataset::Mode() const
{
    return d->Mode;
}

// Only from Browse with a current row; Insert and Edit keep their buffers.
void TDataset::Edit()
{
    d->CheckActive();
    if (d->Mode != TDatasetMode::Browse || d->Visible.empty())
        return;
    const uint8_t* r = d->RowPtr(d->Visible[d->Current]);
    // The copy includes the state byte, which Post may change to Modified.
    d->EditRow.assign(r, r + d->Stride);
    d->EditBlobs.clear();
    d->Mode = TDatasetMode::Edit;
    d->EofFlag = false;
    if (d->Live())
        emit ModeChanged();
}

void TDataset::SetFieldValue(int field, const QVariant& value)
{
    d->CheckActive();
    d->CheckField(field);
    // Browse switches to Edit implicitly; with no rows Edit does nothing and the value is dropped.
    if (d->Mode == TDatasetMode::Browse)
        Edit();
    if (!d->Editing())
        return;
    d->Store(d->EditRow.data(), field, value, d->EditBlobs);
    if (d->Live())
        emit RowChanged(d->Current);
}

void TDataset::Post()
{
    if (!d->Editing())
        return;
    const uint32_t id = d->Visible[d->Current];
    uint8_t* r = d->RowPtr(id);
    const bool inserting = d->Mode == TDatasetMode::Insert;
    // Inserted rows keep their state; an Unchanged row keeps its first image in AsRead and becomes
    // Modified, while a Modified row keeps the image it already has.
    if (!inserting) {
        // Removed before the values change because the lookup reads its key from the record.
        d->LookupRemove(id);
        if (Impl::StateOf(r) == TRowState::Unchanged) {
            d->AsRead.emplace(id, std::vector<uint8_t>(r, r + d->Stride));
            d->EditRow[0] = static_cast<uint8_t>(TRowState::Modified);
        }
    }
    d->BeforeValuesChange(id, d->EditRow.data());
    std::memcpy(r, d->EditRow.data(), d->Stride);
    // Typed content becomes a posted edit; a field posted null drops its edit; an untouched field
    // keeps what it had.
    for (int f = 0; f < d->FieldCount(); ++f) {
        if (d->Fields[f].Type != TFieldType::Blob)
            continue;
        const uint64_t key = Impl::BlobKey(id, f);
        if (auto it = d->EditBlobs.find(f); it != d->EditBlobs.end())
            d->BlobEdits[key] = it->second;
        else if (Impl::NullAt(r, f))
            d->BlobEdits.erase(key);
    }
    d->EditBlobs.clear();
    d->EditRow.clear();
    d->LookupAdd(id);
    d->UpdatesPending = true;
    d->Mode = TDatasetMode::Browse;
    if (d->Live()) {
        emit RowChanged(d->Current);
        emit ModeChanged();
    }
}

void TDataset::Cancel()
{
    if (!d->Editing())
        return;
    // Cancelling an edit only drops the buffer; cancelling an insert removes the appended row and
    // its id.
    const bool inserting = d->Mode == TDatasetMode::Insert;
    d->EditBlobs.clear();
    d->EditRow.clear();
    d->Mode = TDatasetMode::Browse;
    if (!inserting) {
        if (d->Live()) {
            emit RowChanged(d->Current);
            emit ModeChanged();
        }
        return;
    }
    // The appended row was never posted: it simply goes.
    const int row = d->Current;
    const uint32_t id = d->Visible[row];
    if (d->Live())
        emit RowsAboutToBeRemoved(row, row);
    d->KillRow(id);
    d->Visible.erase(d->Visible.begin() + row);
    d->EraseFromOrder(id);
    d->TrimDeadTail();
    d->Current = d->ClampRow(row);
    d->EofFlag = d->Visible.empty();
    if (d->Live()) {
        emit RowsRemoved(row, row);
        emit CurrentChanged(d->Current);
        emit ModeChanged();
    }
}

void TDataset::Delete()
{
    d->CheckActive();
    // Deleting a row being inserted is the same as cancelling it.
    if (d->Mode == TDatasetMode::Insert) {
        Cancel();
        return;
    }
    if (d->Visible.empty())
        return;
    if (d->Mode == TDatasetMode::Edit) {
        // The row goes; what was typed into it goes with it.
        d->EditBlobs.clear();
        d->EditRow.clear();
        d->Mode = TDatasetMode::Browse;
        if (d->Live())
            emit ModeChanged();
    }
    const int row = d->Current;
    const uint32_t id = d->Visible[row];
    if (d->Live())
        emit RowsAboutToBeRemoved(row, row);
    d->LookupRemove(id);
    uint8_t* r = d->RowPtr(id);
    // A row never saved simply goes; a stored row stays in Order as Deleted for ApplyUpdates to
    // delete.
    if (Impl::StateOf(r) == TRowState::Inserted) {
        d->KillRow(id);
        d->EraseFromOrder(id);
        d->TrimDeadTail();
    } else {
        r[0] = static_cast<uint8_t>(TRowState::Deleted);
    }
    d->Visible.erase(d->Visible.begin() + row);
    d->UpdatesPending = true;
    d->Current = d->ClampRow(row);
    d->EofFlag = d->Visible.empty();
    if (d->Live()) {
        emit RowsRemoved(row, row);
        emit CurrentChanged(d->Current);
    }
}

void TDataset::DeleteAll()
{
    d->CheckActive();
    Post();
    if (d->Visible.empty())
        return;
    // Visible rows only: rows already Deleted stay so.
    for (uint32_t id : d->Visible) {
        uint8_t* r = d->RowPtr(id);
        if (Impl::StateOf(r) == TRowState::Inserted)
            d->KillRow(id);
        else
            r[0] = static_cast<uint8_t>(TRowState::Deleted);
    }
    d->DropDeadFromOrder();
    d->TrimDeadTail();
    d->Visible.clear();
    // No visible rows remain, so the lookup is emptied rather than removed row by row.
    d->ClearLookup();
    d->UpdatesPending = true;
    d->Current = -1;
    d->EofFlag = true;
    d->EmitReset();
}

void TDataset::Append()
{
    d->CheckActive();
    Post();
    // Drawn before any signal, so a generator failure throws with nothing changed.
    const int32_t key = d->NextKey();
    if (d->Live())
        emit RowsAboutToBeInserted(RecordCount(), RecordCount());
    const uint32_t id = d->NewRow(TRowState::Inserted);
    uint8_t* r = d->RowPtr(id);
    d->Put<int32_t>(r, d->KeyField, key);
    Impl::SetNullAt(r, d->KeyField, false);
    // Appended after the sorted part, where BeforeValuesChange knows it.
    d->Order.push_back(id);
    d->Visible.push_back(id);
    d->EditRow.assign(r, r + d->Stride);
    d->EditBlobs.clear();
    d->Mode = TDatasetMode::Insert;
    d->Current = RecordCount() - 1;
    d->EofFlag = false;
    if (d->Live()) {
        emit RowsInserted(d->Current, d->Current);
        emit CurrentChanged(d->Current);
        emit ModeChanged();
    }
}

// On any failure the appended row is cancelled and the error passed on; the key drawn for it stays
// used.
void TDataset::AppendRecord(const std::vector<std::pair<int, QVariant>>& values)
{
    Append();
    try {
        for (const auto& [field, value] : values)
            SetFieldValue(field, value);
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}

bool TDataset::UpdatesPending() const
{
    return d->UpdatesPending;
}

void TDataset::ApplyUpdates()
{
    d->CheckActive();
    Post();
    const int oldRow = d->Current;
    const bool hadRow = oldRow >= 0;
    const uint32_t currentId = hadRow ? d->Visible[oldRow] : 0;
    // Runs on success and on failure: dead rows are dropped and the cursor follows its row.
    auto finish = [&] {
        d->DropDeadFromOrder();
        d->TrimDeadTail();
        d->Reposition(hadRow, currentId, oldRow);
        d->EmitReset();
    };
    try {
        // Rows are written in Order. A failure leaves rows already written Unchanged and the rest
        // in their states, with UpdatesPending still true.
        for (uint32_t id : d->Order) {
            uint8_t* r = d->RowPtr(id);
            switch (Impl::StateOf(r)) {
            case TRowState::Unchanged:
                continue;
            // Once its statement has run, a row is written: it counts as
            // unchanged even if the re-read fails, or saving again would
            // insert it twice.
            case TRowState::Inserted:
                d->ExecInsert(id);
                d->RowPtr(id)[0] = static_cast<uint8_t>(TRowState::Unchanged);
                if (d->NeedsReread(id))
                    d->Reread(id, d->Get<int32_t>(d->RowPtr(id), d->KeyField));
                break;
            case TRowState::Modified:
                d->ExecUpdate(id);
                d->AsRead.erase(id);
                d->RowPtr(id)[0] = static_cast<uint8_t>(TRowState::Unchanged);
                if (d->NeedsReread(id))
                    d->Reread(id, d->Get<int32_t>(d->RowPtr(id), d->KeyField));
                break;
            case TRowState::Deleted:
                d->ExecDelete(id);
                // The deleted row's storage ends; continue skips the state reset below.
                d->KillRow(id);
                continue;
            }
            d->RowPtr(id)[0] = static_cast<uint8_t>(TRowState::Unchanged);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    d->UpdatesPending = false;
    // The current row is read again from the file.
    RefreshCurrent();
}

void TDataset::CancelUpdates()
{
    d->CheckActive();
    // A pending edit or insert is dropped first.
    Cancel();
    const int oldRow = d->Current;
    const bool hadRow = oldRow >= 0;
    const uint32_t currentId = hadRow ? d->Visible[oldRow] : 0;
    for (uint32_t id : d->Order) {
        uint8_t* r = d->RowPtr(id);
        switch (Impl::StateOf(r)) {
        case TRowState::Unchanged:
            break;
        case TRowState::Inserted:
            d->KillRow(id);
            break;
        case TRowState::Modified:
        case TRowState::Deleted:
            // A row deleted without an earlier Post has no image: only its state returns to
            // Unchanged.
            if (auto it = d->AsRead.find(id); it != d->AsRead.end()) {
                d->BeforeValuesChange(id, it->second.data());
                std::memcpy(r, it->second.data(), d->Stride);
                d->AsRead.erase(it);
            }
            d->ForgetBlobs(id);
            r[0] = static_cast<uint8_t>(TRowState::Unchanged);
            break;
        }
    }
    d->DropDeadFromOrder();
    d->TrimDeadTail();
    // No Deleted rows remain, so Visible is Order itself.
    d->Visible = d->Order;
    d->RebuildLookup();
    d->UpdatesPending = false;
    d->Reposition(hadRow, currentId, oldRow);
    d->EmitReset();
    RefreshCurrent();
}

void TDataset::RefreshCurrent()
{
    d->CheckActive();
    // Rows being edited or not yet saved are not read again.
    if (d->Editing() || d->Current < 0)
        return;
    const uint32_t id = d->Visible[d->Current];
    if (Impl::StateOf(d->RowPtr(id)) != TRowState::Unchanged)
        return;
    if (d->Reread(id, d->Get<int32_t>(d->RowPtr(id), d->KeyField)) && d->Live())
        emit RowChanged(d->Current);
}

void TDataset::SetRereadWrittenRows(bool reread)
{
    d->RereadWritten = reread;
}

void TDataset::ReserveRows(int count)
{
    if (count <= 0)
        return;
    const size_t more = static_cast<size_t>(count);
    // Grown by half at least, as the vectors themselves would grow: an exact
    // fit would copy every row again at each reading.
    auto reserve = [](auto& v, size_t needed) {
        // Needing 1200 with capacity 1000 reserves 1500.
        if (needed > v.capacity())
            v.reserve(std::max(needed, v.capacity() + v.capacity() / 2));
    };
    reserve(d->Rows, d->Rows.size() + more * d->Stride);
    reserve(d->Order, d->Order.size() + more);
    reserve(d->Visible, d->Visible.size() + more);
    // Sized as LookupAdd would grow it, so the coming adds do not rehash.
    if (d->LookupDate >= 0 && (d->LookupCount + more) * 2 > d->LookupSlots.size())
        d->LookupResize(d->LookupCount + more);
}

void TDataset::ReserveKeys(int count)
{
    d->CheckActive();
    if (count <= 0)
        return;
    // One GEN_ID for the whole block: count 100 returning 600 gives keys 501 to 600. Keys left
    // from an earlier block are dropped.
    const int64_t last = d->DrawKeys(count);
    d->BlockNext = last - count + 1;
    d->BlockEnd = last + 1;
}

void TDataset::Refresh()
{
    // Only tells views to repaint; nothing is read.
    if (d->Live())
        emit ValuesChanged();
}

void TDataset::Sort(const std::vector<int>& fields)
{
    d->CheckActive();
    Post();
    for (int f : fields)
        d->CheckField(f);
    const int oldRow = d->Current;
    const bool hadRow = oldRow >= 0;
    const uint32_t currentId = hadRow ? d->Visible[oldRow] : 0;

    // -1, 0, 1 for a field of two rows; nulls first.
    auto compare = [this](const uint8_t* a, const uint8_t* b, int f) -> int {
        // Null before any value; Char compares raw bytes; Blob fields never order rows.
        const bool na = Impl::NullAt(a, f), nb = Impl::NullAt(b, f);
        if (na || nb)
            return int(nb) - int(na);
        switch (d->Fields[f].Type) {
        case TFieldType::Integer: {
            auto x = d->Get<int32_t>(a, f), y = d->Get<int32_t>(b, f);
            return (x > y) - (x < y);
        }
        case TFieldType::Float: {
            auto x = d->Get<float>(a, f), y = d->Get<float>(b, f);
            return (x > y) - (x < y);
        }
        case TFieldType::Timestamp: {
            auto x = d->Get<double>(a, f), y = d->Get<double>(b, f);
            return (x > y) - (x < y);
        }
        case TFieldType::Char: {
            const QByteArray& x = d->Pool[d->Get<uint32_t>(a, f)];
            const QByteArray& y = d->Pool[d->Get<uint32_t>(b, f)];
            int c = x.compare(y);
            return (c > 0) - (c < 0);
        }
        case TFieldType::Blob:
            return 0;
        }
        return 0;
    };
    auto less = [&](uint32_t x, uint32_t y) {
        const uint8_t* a = d->RowPtr(x);
        const uint8_t* b = d->RowPtr(y);
        for (int f : fields)
            if (int c = compare(a, b, f))
                return c < 0;
        return false;
    };
    // The part left in order by the last sort on these fields stays as it
    // is; rows after it are sorted and merged in. Both steps are stable and
    // the merge puts a row of the sorted part before an equal later one, so
    // the result is that of one stable sort of the whole.
    const auto first = d->Order.begin(), last = d->Order.end();
    // The sorted part counts only when the fields are the same as in the last sort; otherwise the
    // whole order is sorted.
    const auto middle =
        first +
        std::ptrdiff_t(d->SortedBy == fields ? std::min(d->SortedCount, d->Order.size()) : 0);
    // Starts one before middle so the seam is checked as well; an order already sorted leaves
    // Order and Visible as they are. 1000 sorted rows and 5 appended sort only those 5 and then
    // merge.
    if (!std::is_sorted(middle == first ? first : middle - 1, last, less)) {
        std::stable_sort(middle, last, less);
        std::inplace_merge(first, middle, last, less);
        d->RebuildVisible();
    }
    // Deleted rows in Order are sorted too, so SortedCount covers the whole of Order.
    d->SortedBy = fields;
    d->SortedCount = d->Order.size();
    d->Reposition(hadRow, currentId, oldRow);
    d->EmitReset();
}

void TDataset::SetLookupFields(int dateField, int numberField)
{
    d->CheckField(dateField);
    d->CheckField(numberField);
    // The lookup reads a double date and an int32 number straight from the records.
    if (d->Fields[dateField].Type != TFieldType::Timestamp ||
        d->Fields[numberField].Type != TFieldType::Integer)
        throw std::invalid_argument("lookup needs a date-time and an integer field");
    d->LookupDate = dateField;
    d->LookupNumber = numberField;
    d->RebuildLookup();
}

bool TDataset::LookupExists(double dateTime, int32_t number) const
{
    if (d->LookupDate < 0)
        throw std::logic_error("no lookup fields set");
    // Stored date-times are as the file returns them; a value that cannot be
    // stored cannot be there.
    double canonical;
    try {
        // Canonicalised as Store does, so the bits match a stored date; a value Store would reject
        // cannot be present.
        canonical = fb::CanonicalTimestamp(dateTime);
    } catch (const TFbError&) {
        return false;
    }
    // Only posted visible rows count: a row being inserted is added at Post, and a row being
    // edited is found by its stored values.
    return d->LookupContains(canonical, MakeLookupKey(canonical, number));
}

void TDataset::DisableControls()
{
    // Calls nest; every one needs its EnableControls.
    ++d->DisableCount;
}

void TDataset::EnableControls()
{
    // Extra calls are ignored; the last one sends a full reset for everything that went
    // unsignalled.
    if (d->DisableCount == 0)
        return;
    if (--d->DisableCount == 0)
        d->EmitReset();
}

bool TDataset::ControlsDisabled() const
{
    return d->DisableCount > 0;
}
