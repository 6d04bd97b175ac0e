#pragma once
// The rows of one kind in the order shown (see ShownBefore), their comments,
// and the keys of rows deleted since the last save. Every change the user
// makes goes through here; what a change returns is what undoing it needs.

#include "ResultRows.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Enough of a row to find it again in the order after other changes.
struct TRowId
{
    double Date = 0;
    int32_t Number = 0;
    int32_t Key = 0;
    uint16_t Nulls = 0;

    template <typename Row> static TRowId Of(const Row& row)
    {
        return {row.Date, row.Number, row.Key, row.Nulls};
    }
};

template <typename Row> class TResultTable
{
public:
    // Rows as read from the file (no pending changes), already in shown order
    // or not; comments[i] is the text of a row whose Comment is i.
    void Reset(std::vector<Row> rows, std::vector<QByteArray> comments)
    {
        if (!std::is_sorted(rows.begin(), rows.end(), ShownBefore<Row>))
            std::stable_sort(rows.begin(), rows.end(), ShownBefore<Row>);
        FRows = std::move(rows);
        FComments = std::move(comments);
        FDeleted.clear();
        FDeleted.shrink_to_fit();
        FLoadedComments.clear();
    }
    void Clear() { Reset({}, {}); }

    int Count() const { return int(FRows.size()); }
    bool IsEmpty() const { return FRows.empty(); }
    const Row& At(int i) const { return FRows[size_t(i)]; }
    const std::vector<Row>& Rows() const { return FRows; }

    // The comment of a row (Windows-1251); empty for none.
    QByteArray CommentOf(const Row& row) const
    {
        return row.Comment < FComments.size() ? FComments[row.Comment] : QByteArray();
    }
    QByteArray Comment(int i) const { return CommentOf(At(i)); }
    // Every comment text, by the index rows point with (some may be unused).
    const std::vector<QByteArray>& Comments() const { return FComments; }
    // The comment a row had when it was read from the file, which a save
    // compares with what the file holds now (another user may have changed
    // it meanwhile).
    QByteArray LoadedComment(const Row& row) const
    {
        const auto it = FLoadedComments.find(row.Key);
        return it != FLoadedComments.end() ? it->second : CommentOf(row);
    }
    // Takes another user's text as the one read (the user keeps their own
    // over it).
    void SetLoadedComment(int32_t key, const QByteArray& text) { FLoadedComments[key] = text; }

    // Whether a shown row has that date-time and number, NULL counting as 0
    // as it reads: the duplicate rule of a reading.
    bool Contains(double dateTime, int32_t number) const
    {
        const auto probe = [&](bool nullDate, bool nullNumber) {
            Row like;
            like.Date = nullDate ? 0 : dateTime;
            like.Number = nullNumber ? 0 : number;
            like.Nulls = uint16_t((nullDate ? 1u << Row::DateColumn : 0) |
                                  (nullNumber ? 1u << Row::NumberColumn : 0));
            return std::binary_search(FRows.begin(), FRows.end(), like, ShownBefore<Row>);
        };
        if (probe(false, false))
            return true;
        if (dateTime == 0 && probe(true, false))
            return true;
        if (number == 0 && probe(false, true))
            return true;
        return dateTime == 0 && number == 0 && probe(true, true);
    }

    // Where the shown row is (found by its place in the order); -1.
    int IndexOf(const TRowId& id) const
    {
        Row like;
        like.Date = id.Date;
        like.Number = id.Number;
        like.Nulls = id.Nulls;
        auto [first, last] = std::equal_range(FRows.begin(), FRows.end(), like, ShownBefore<Row>);
        for (auto it = first; it != last; ++it)
            if (it->Key == id.Key)
                return int(it - FRows.begin());
        return -1;
    }
    // Where the shown row with that key is; -1.
    int IndexOfKey(int32_t key) const
    {
        for (size_t i = 0; i < FRows.size(); ++i)
            if (FRows[i].Key == key)
                return int(i);
        return -1;
    }
    // Where a row given back by Restore or Insert lands: after equal ones.
    int PlaceFor(const Row& row) const
    {
        return int(std::upper_bound(FRows.begin(), FRows.end(), row, ShownBefore<Row>) -
                   FRows.begin());
    }

    // --- changes -------------------------------------------------------------

    // Gives row i another comment; it is to be written by the next save
    // unless the row is new anyway.
    void SetComment(int i, const QByteArray& text)
    {
        Row& row = FRows[size_t(i)];
        const QByteArray loaded = CommentOf(row);
        if (row.Comment >= FComments.size()) {
            row.Comment = uint32_t(FComments.size());
            FComments.push_back(text);
        } else {
            FComments[row.Comment] = text;
        }
        if (!(row.Pending & rpAdded)) {
            if (!(row.Pending & rpCommentChanged))
                FLoadedComments.emplace(row.Key, loaded);
            row.Pending |= rpCommentChanged;
        }
    }
    // Puts a comment back as it was before SetComment, with the row's state.
    void RestoreComment(int i, const QByteArray& text, uint8_t pending)
    {
        Row& row = FRows[size_t(i)];
        if (row.Comment < FComments.size())
            FComments[row.Comment] = text;
        else if (!text.isEmpty()) {
            row.Comment = uint32_t(FComments.size());
            FComments.push_back(text);
        }
        row.Pending = pending;
        if (!(pending & rpCommentChanged))
            FLoadedComments.erase(row.Key);
    }

    // Takes the rows at the given places (ascending, no repeats) out of the
    // shown rows. Rows the file holds are to be deleted by the next save;
    // added ones just go. Returns the rows taken, in order.
    std::vector<Row> Remove(const std::vector<int>& places)
    {
        std::vector<Row> taken;
        if (places.size() == FRows.size()) {
            taken.swap(FRows); // all at once: nothing to copy
        } else {
            taken.reserve(places.size());
            size_t next = 0, out = 0;
            for (size_t i = 0; i < FRows.size(); ++i) {
                if (next < places.size() && size_t(places[next]) == i) {
                    taken.push_back(std::move(FRows[i]));
                    ++next;
                } else {
                    if (out != i)
                        FRows[out] = std::move(FRows[i]);
                    ++out;
                }
            }
            FRows.resize(out);
        }
        for (const Row& row : taken)
            if (!(row.Pending & rpAdded))
                FDeleted.push_back(row.Key);
        return taken;
    }

    // Shows rows again that Remove took (or Insert's undo took), in order.
    // Those the file holds are no longer to be deleted.
    void Restore(std::vector<Row> rows)
    {
        Undelete(rows);
        Merge(std::move(rows));
    }

    // Shows rows again that Remove took from the given places (ascending), as
    // undo finds the table: just as Remove left it. Each row gets its old
    // place back, also among rows that tie with it in the order.
    void RestoreAt(const std::vector<int>& places, std::vector<Row> rows)
    {
        Undelete(rows);
        const size_t old = FRows.size();
        FRows.resize(old + rows.size());
        size_t from = old, next = rows.size();
        for (size_t out = FRows.size(); out-- > 0 && next > 0;) {
            if (size_t(places[next - 1]) == out)
                FRows[out] = std::move(rows[--next]);
            else
                FRows[out] = std::move(FRows[--from]);
        }
    }

    // Adds new rows (their Pending says rpAdded) at their places in the order.
    void Insert(std::vector<Row> rows) { Merge(std::move(rows)); }

    // Takes the added rows with the given keys out again (undo of Insert);
    // returns them in order.
    std::vector<Row> TakeAdded(const std::unordered_set<int32_t>& keys)
    {
        std::vector<Row> taken;
        taken.reserve(keys.size());
        size_t out = 0;
        for (size_t i = 0; i < FRows.size(); ++i) {
            if ((FRows[i].Pending & rpAdded) && keys.count(FRows[i].Key)) {
                taken.push_back(std::move(FRows[i]));
            } else {
                if (out != i)
                    FRows[out] = std::move(FRows[i]);
                ++out;
            }
        }
        FRows.resize(out);
        return taken;
    }

    // --- what a save writes ------------------------------------------------------
    const std::vector<int32_t>& DeletedKeys() const { return FDeleted; }
    bool HasAdded() const
    {
        return std::any_of(FRows.begin(), FRows.end(),
                           [](const Row& r) { return (r.Pending & rpAdded) != 0; });
    }
    // After a save: everything shown is as the file holds it.
    void MarkSaved()
    {
        for (Row& row : FRows)
            row.Pending = rpNone;
        FDeleted.clear();
        FDeleted.shrink_to_fit();
        FLoadedComments.clear();
    }

    // Takes the rows with the given keys out for good, whatever they are
    // (rows another user deleted, rows another user saved first): nothing of
    // them is left to save.
    void Drop(const std::unordered_set<int32_t>& keys)
    {
        if (keys.empty())
            return;
        std::erase_if(FRows, [&](const Row& r) { return keys.count(r.Key) > 0; });
        std::erase_if(FDeleted, [&](int32_t key) { return keys.count(key) > 0; });
        for (int32_t key : keys)
            FLoadedComments.erase(key);
    }

    // What «Обновить» leaves after reading the file again.
    struct TRebaseCounts
    {
        int AddedSavedByOthers = 0; // own new rows another user saved meanwhile
        int DeletedByOthers = 0;    // own deletions another user made already
        int CommentsDropped = 0;    // own comment changes of rows another user deleted
    };
    // Replaces the rows by those the file holds now (as Reset takes them) and
    // keeps the pending changes over them: new rows (but those another user
    // has saved meanwhile, by the duplicate rule), deletions of rows still
    // there, and comment changes of rows still there (with the comment as
    // read before, so a save still sees another user's change of it).
    TRebaseCounts Rebase(std::vector<Row> rows, std::vector<QByteArray> comments)
    {
        TRebaseCounts counts;
        if (!std::is_sorted(rows.begin(), rows.end(), ShownBefore<Row>))
            std::stable_sort(rows.begin(), rows.end(), ShownBefore<Row>);
        std::unordered_set<int32_t> deleted(FDeleted.begin(), FDeleted.end());
        std::unordered_map<int32_t, QByteArray> mine;
        std::vector<Row> added;
        for (Row& row : FRows) {
            if (row.Pending & rpAdded)
                added.push_back(std::move(row));
            else if (row.Pending & rpCommentChanged)
                mine.emplace(row.Key, CommentOf(row));
        }
        std::vector<int32_t> stillDeleted;
        std::vector<Row> kept;
        kept.reserve(rows.size() + added.size());
        for (Row& row : rows) {
            if (deleted.count(row.Key)) {
                stillDeleted.push_back(row.Key);
                continue;
            }
            if (auto it = mine.find(row.Key); it != mine.end()) {
                if (row.Comment < comments.size()) {
                    comments[row.Comment] = it->second;
                } else {
                    row.Comment = uint32_t(comments.size());
                    comments.push_back(it->second);
                }
                row.Pending = rpCommentChanged;
                mine.erase(it);
            }
            kept.push_back(std::move(row));
        }
        counts.DeletedByOthers = int(deleted.size() - stillDeleted.size());
        counts.CommentsDropped = int(mine.size());
        for (const auto& [key, text] : mine)
            FLoadedComments.erase(key);
        // The file's rows are sorted: the duplicate rule looks there.
        FRows = std::move(kept);
        std::vector<Row> fresh;
        for (Row& row : added) {
            if (ContainsRowLike(row)) {
                ++counts.AddedSavedByOthers;
                continue;
            }
            const QByteArray text =
                row.Comment < FComments.size() ? FComments[row.Comment] : QByteArray();
            row.Comment = NoComment;
            if (!text.isEmpty()) {
                row.Comment = uint32_t(comments.size());
                comments.push_back(text);
            }
            fresh.push_back(std::move(row));
        }
        FComments = std::move(comments);
        FDeleted = std::move(stillDeleted);
        Merge(std::move(fresh));
        return counts;
    }

private:
    bool ContainsRowLike(const Row& row) const
    {
        return Contains(row.IsNull(Row::DateColumn) ? 0 : row.Date,
                        row.IsNull(Row::NumberColumn) ? 0 : row.Number);
    }

    // Rows shown again that the file holds are no longer to be deleted.
    void Undelete(const std::vector<Row>& rows)
    {
        size_t fromFile = 0;
        for (const Row& row : rows)
            fromFile += !(row.Pending & rpAdded);
        if (fromFile > 0) {
            // Undo comes in the reverse order of the changes: the keys are
            // normally the last ones added to the list.
            if (fromFile <= FDeleted.size() && TailMatches(rows, fromFile)) {
                FDeleted.resize(FDeleted.size() - fromFile);
            } else {
                std::unordered_set<int32_t> keys;
                keys.reserve(fromFile);
                for (const Row& row : rows)
                    if (!(row.Pending & rpAdded))
                        keys.insert(row.Key);
                std::erase_if(FDeleted, [&](int32_t key) { return keys.count(key) > 0; });
            }
        }
    }

    // Whether the last keys of the list are those of the rows from the file,
    // in the order Remove put them there.
    bool TailMatches(const std::vector<Row>& rows, size_t fromFile) const
    {
        size_t at = FDeleted.size() - fromFile;
        for (const Row& row : rows)
            if (!(row.Pending & rpAdded) && FDeleted[at++] != row.Key)
                return false;
        return true;
    }

    void Merge(std::vector<Row> rows)
    {
        if (rows.empty())
            return;
        if (!std::is_sorted(rows.begin(), rows.end(), ShownBefore<Row>))
            std::stable_sort(rows.begin(), rows.end(), ShownBefore<Row>);
        if (FRows.empty()) {
            FRows = std::move(rows);
            return;
        }
        // From the back, in place: the shown rows are never copied twice.
        const size_t old = FRows.size();
        FRows.resize(old + rows.size());
        auto out = FRows.rbegin();
        auto a = FRows.rbegin() + ptrdiff_t(rows.size()); // last old row
        auto aEnd = FRows.rend();
        auto b = rows.rbegin();
        while (b != rows.rend()) {
            // An old row equal to a new one stays in front of it.
            if (a != aEnd && ShownBefore(*b, *a))
                *out++ = std::move(*a++);
            else
                *out++ = std::move(*b++);
        }
    }

    std::vector<Row> FRows;
    std::vector<QByteArray> FComments;
    std::vector<int32_t> FDeleted;
    // Comments of rows with rpCommentChanged as read from the file, by key.
    std::unordered_map<int32_t, QByteArray> FLoadedComments;
};
