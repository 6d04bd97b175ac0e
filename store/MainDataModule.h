#pragma once
// The open project: its file, its description and result rows as typed values,
// every change the user makes as one undoable step, and the save that writes
// them.

#include "ProjectCheck.h"
#include "ResultRecords.h"
#include "ResultRows.h"
#include "ResultTable.h"
#include "ServerProject.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QUndoStack;
class TFbConnection;
class TFbError;
struct TLoadedRows;

enum class TResultKind
{
    TNZ, // stress
    OSCI // vibration
};

// The keys a reading gave the rows it added to one table: drawn in one block
// from the table's generator, so a range. Empty when it added none.
struct TKeyRange
{
    int32_t First = 0;
    int32_t Count = 0;
    bool Contains(int32_t key) const { return key >= First && key - First < Count; }
    bool IsEmpty() const { return Count == 0; }
};

// What a reading added to the project.
struct TImportCounts
{
    int TNZAdded = 0;
    int OSCIAdded = 0;
};

// What a save met on a project others work on too. Nothing of it is an
// error: the save went through and the project now shows what was written.
struct TSaveReport
{
    int TNZSkipped = 0; // new rows another user had saved first: not added twice
    int OSCISkipped = 0;
    int DeletedByOthers = 0; // rows to delete that another user had deleted already
    int CommentsDropped = 0; // comment changes of rows another user had deleted
    int CommentsKept = 0;    // comments another user had changed, overwritten by choice
    int CommentsTaken = 0;   // comments another user had changed, taken by choice
    bool IsEmpty() const
    {
        return TNZSkipped + OSCISkipped + DeletedByOthers + CommentsDropped + CommentsKept +
                   CommentsTaken ==
               0;
    }
    // For the user, in Russian; empty when there is nothing to say.
    QString Text() const;
};

// What «Обновить» brought in and what of one's own changes it could not keep.
struct TRefreshReport
{
    int TNZBefore = 0, TNZAfter = 0; // rows shown before and after
    int OSCIBefore = 0, OSCIAfter = 0;
    int AddedSavedByOthers = 0; // own new rows another user saved meanwhile: dropped
    int DeletedByOthers = 0;    // own deletions another user made already
    int CommentsDropped = 0;    // own comment changes of rows another user deleted
    bool UndoReset = false;     // changes were kept, the undo history was not
    QString Text() const;
};

// A comment changed here and, since it was read, by another user too.
struct TCommentConflict
{
    TResultKind Kind = TResultKind::TNZ;
    int32_t Number = 0;
    double DateTime = 0; // days since 30.12.1899
    QString Mine;        // the text to be saved here
    QString Theirs;      // the text the file holds now
};
enum class TConflictChoice
{
    KeepMine,
    TakeTheirs
};
using TCommentConflictResolver = std::function<TConflictChoice(const TCommentConflict&)>;

// Waits while a save on a server runs on its own thread: called once on the
// saving thread, it keeps the window going (progress, painting) until
// finished() is true; percent() tells how far the save has come. finished()
// also ends a save that has stalled (see SaveChanges).
using TSaveWaiter =
    std::function<void(const std::function<bool()>& finished, const std::function<int()>& percent)>;

struct TSaveJob;

class TMainDataModule : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* DeviceName = "TNZ-OSCI-2.4";
    static constexpr int DeviceDataVersion = 65537;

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
    // A project on a server, attached and checked by ConnectServerProject
    // (on any thread, the window's worker): read as BeginOpenDatabase reads
    // a file, through attachments of the same user, except that nothing is
    // asked of the server on this thread: the description comes with the
    // rows (a project that is none of this meter's fails the load then).
    bool BeginOpenOnServer(std::unique_ptr<TFbConnection> checked, const TServerProject& server,
                           TProjectError* error = nullptr);
    // Connects, checks and reads the rows now, on this thread.
    bool OpenOnServer(const TServerProject& server, TProjectError* error = nullptr);
    // Where the open project is when a server keeps it; empty for a file.
    std::optional<TServerProject> ServerProject() const;
    bool IsLoading() const;
    // Why the last load ended without its rows, when more is known than that
    // they could not be read (a server project that is none of this meter's).
    std::optional<TProjectError> LoadFailure() const;
    // Stops a load in progress and waits for the worker; the project stays
    // attached without its result rows (CloseDatabase closes it).
    void CancelLoading();
    void CloseDatabase(); // stops a load, commits; safe when nothing is open
    bool IsDatabaseOpen() const;
    // Runs one statement in the transaction and commits it with
    // commit-retaining. Throws TFbError.
    void ExecSQL(const QString& sql);

    // --- pending changes ---------------------------------------------------
    // Every change is a step on this stack; the project is modified exactly
    // while the stack is not at its clean state.
    QUndoStack* UndoStack() const;
    bool IsModified() const;
    // Ends the merging of typed characters into the step on top of the stack:
    // what is typed next is a step of its own.
    void EndTyping();
    // Writes every pending change in one transaction and commits it with
    // commit-retaining; on failure nothing of it stays in the file and every
    // change stays pending. Throws TFbError. Empties the stack.
    //
    // Several programs may work on one project (on a server). A save takes a
    // lock on the project's description row that every save takes, waiting
    // for another program's save to end (a TFbError with a lock conflict
    // after SaveLockWaitMs), and compares with what the file holds then:
    // new rows another user saved first (the duplicate rule) are left out
    // and dropped here; rows another user deleted are not an error (a comment
    // change of such a row is dropped with the row); a comment another user
    // changed since it was read goes to the resolver before anything is
    // written (without one, this program's text is saved). The report says
    // what of that happened (also kept in LastSaveReport).
    //
    // On a server the save runs on a thread of its own through an attachment
    // of its own (attached again after a failed save: a server stopped and
    // started again is used again); the calling thread waits in the waiter,
    // when one is set. A save that makes no progress for the stall time
    // (waiting for another program's save is progress) is cancelled on the
    // server and, if that does not end it within CancelGraceMs, given up:
    // it fails with a network error and nothing of it is committed. The
    // resolver is then called on the save's thread.
    TSaveReport SaveChanges();
    const TSaveReport& LastSaveReport() const;
    void SetCommentConflictResolver(TCommentConflictResolver resolver);
    void SetSaveWaiter(TSaveWaiter waiter);
    static constexpr int SaveLockWaitMs = 60000;
    static constexpr int DefaultSaveStallMs = 30000;
    static constexpr int CancelGraceMs = 3000;
    void SetSaveLimits(int lockWaitMs, int stallMs);
    // Reads the rows again as the file holds them now (what other programs
    // saved comes in) and keeps this program's pending changes over them.
    // The undo history is reset when changes are kept over new rows (its
    // steps name rows by place); the project stays modified then, and
    // DiscardChanges reads the file again. Throws TFbError (the rows stay
    // as they were then).
    TRefreshReport Refresh();
    // Drops every pending change and empties the stack.
    void DiscardChanges();
    bool HasPendingDeletions() const;
    bool HasPendingAdditions() const;

    // --- rows ----------------------------------------------------------------
    const TResultTable<TStressRow>& Stress() const;
    const TResultTable<TVibrationRow>& Vibration() const;
    int RowCount(TResultKind kind) const;
    // The rows of a kind the file held when this program last read or saved
    // it: shown rows not added since, and rows deleted since. A count of the
    // file that differs means another program has saved meanwhile.
    int64_t KnownFileRowCount(TResultKind kind) const;
    bool IsTNZEmpty() const;
    bool IsOSCIEmpty() const;
    bool IsAllEmpty() const;
    // The comment of a shown row (Windows-1251 decoded).
    QString CommentText(TResultKind kind, int row) const;
    QString DescriptionText() const;

    // --- the user's changes, each one step on the stack ----------------------
    // Texts take what the code page lacks as "?"; *lossy tells when that
    // happened.
    void SetDescription(const QString& text, bool* lossy = nullptr);
    void SetComment(TResultKind kind, int row, const QString& text, bool* lossy = nullptr);
    // The rows at the given places (any order, repeats allowed).
    void DeleteRows(TResultKind kind, std::vector<int> rows);
    void DeleteAllTNZRecords();
    void DeleteAllOSCIRecords();

    // --- conversion and import -------------------------------------------
    void ConvertTNZResult(const TsrcTNZResult& src, TTNZResult& dst) const;
    void ConvertOSCIResult(const TsrcOSCIResult& src, TOSCIResult& dst) const;
    // Adds the results of a reading the project does not show yet (the
    // duplicate rule: same date-time and number), also leaving out repeats
    // within the reading; one step. Keys come from the file's generators.
    // Throws TFbError.
    TImportCounts ImportResults(const std::vector<TTNZResult>& tnz,
                                const std::vector<TOSCIResult>& osci);
    // The rows the last reading of this run added to the open project, by
    // their keys (they survive a save); empty until a reading added some, and
    // again once the project is closed.
    TKeyRange LastReading(TResultKind kind) const;
    // Whether a shown row of that kind has that number and date-time.
    bool ResultExists(TResultKind kind, int32_t number, double dateTime) const;

    // --- display ---------------------------------------------------------
    void SetEffortUnit(uint16_t unit);
    uint16_t EffortUnit() const;
    // Tolerance of the stress error e, per cent: rows whose |e| exceeds it are
    // marked. Values that are not a positive finite number up to
    // MaxEffortTolerance are refused (the old value stays); a change re-formats
    // the stress rows like a change of unit, so marks and figures follow at once.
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

    // For the models and editors. Rows of a kind are replaced between the two
    // reset signals; single rows come and go with the others (row places as
    // they are after an insertion, as they were before a removal).
    void RowsAboutToBeReset(TResultKind kind);
    void RowsReset(TResultKind kind);
    void RowAboutToBeRemoved(TResultKind kind, int row);
    void RowRemoved(TResultKind kind, int row);
    void RowAboutToBeInserted(TResultKind kind, int row);
    void RowInserted(TResultKind kind, int row);
    void CommentChanged(TResultKind kind, int row);
    void DescriptionChanged();
    // Every text of the rows may read otherwise (unit, tolerance, separator).
    void DisplayChanged();

private:
    friend class TCommentCommand;
    template <typename Row> friend class TDeleteRowsCommand;
    template <typename Row> friend class TImportCommand;

    bool AttachAndCheck(const QString& path, TProjectError* error);
    bool AdoptServerConnection(std::unique_ptr<TFbConnection> checked, const TServerProject& server,
                               TProjectError* error);
    // Reads the description row of the attached project (false and closed
    // when it is not a project of this meter).
    bool ReadDescription(TProjectError* error);
    // readHead: the description row comes with the rows.
    void StartLoader(const QString& path, bool readHead);
    // Closes the project a failed open left and hands its reason on; false.
    bool OpenFailed(TProjectError reason, TProjectError* error);
    void FinishLoading(uint64_t load);
    void TakeLoadedRows(TLoadedRows& rows);
    void DeleteAll(TResultKind kind);
    // Compares the state the signals above report with what was last told
    // and tells the differences.
    void NotifyStateChanges();

    // The steps' own work, without the stack; each tells the models.
    void ApplyComment(TResultKind kind, int row, const QByteArray& text,
                      std::optional<uint8_t> pending = std::nullopt);
    void ApplyDescription(const QByteArray& text);
    template <typename Row>
    std::vector<Row> TakeRows(TResultKind kind, const std::vector<int>& places);
    // Rows taken by TakeRows go back to the places given, when given (undo
    // of a deletion); others to their places in the order.
    template <typename Row>
    void PutBack(TResultKind kind, std::vector<Row> rows, const std::vector<int>* places = nullptr);
    template <typename Row> TResultTable<Row>& Table();
    void RunOnServer(const std::shared_ptr<TSaveJob>& job);
    template <typename Row> void DropRows(TResultKind kind, const std::vector<int32_t>& keys);
    void ReloadRows(TRefreshReport* report);
    // On a server: the window's attachment was lost (the server restarted);
    // attaches again. False for another error or a local file.
    bool ReattachMain(const TFbError& error);

    struct Impl;
    std::unique_ptr<Impl> d;
};

// Makes the tables, generators, key triggers and description row of an empty
// project in the attached database; commits. Throws TFbError.
void WriteProjectSchema(TFbConnection& connection);

// Russian word forms after a count: "1 результат", "3 результата", "5 результатов".
QString CountedResults(int count, const char* one, const char* few, const char* many);
