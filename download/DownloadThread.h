#pragma once
// The worker that copies the instrument's archive into two arrays of raw
// records while the progress window is shown. It runs on a thread of its own
// and talks to the window only through queued signals, so it never waits for
// the user interface; only a reading of new results waits for the window's
// answer whether the project holds a record, and a cancel ends that wait.

#include "ResultRecords.h"

#include <QMetaType>
#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class TCommEngine;

// Result codes of a reading.
enum TDownloadResult : int32_t
{
    drSuccess = 0,     // records were read: all, or those before a cancel
    drNoAnswer = 1,    // no status reply ever came
    drWrongDevice = 2, // another type of instrument, or cancelled before it answered its name
    drDeviceBusy = 3,  // the instrument reported itself busy; the records read before stay
    drPortLost = 4,    // the port went away (adapter pulled out); the records read before stay
};

// Whether the open project already holds a result of one kind, by its
// date-time (days since 30 December 1899) and number: the rule by which an
// import finds duplicates. The worker asks it on its own thread; the progress
// window hands the worker a check that asks the project on the window's
// thread, where the project lives.
using THeldCheck = std::function<bool(double dateTime, int32_t number)>;
// The same question asked without waiting: it returns at once, and calling
// what it returns waits for the answer. The worker waits only where its
// reading could end on the answer.
using THeldAnswer = std::function<bool()>;
using THeldQuestion = std::function<THeldAnswer(double dateTime, int32_t number)>;

// A reading from the newest record down ends after this many records in a row
// that the project already holds: one could be a result taken again with the
// same time and number, three in a row are where the last reading ended.
inline constexpr int32_t HeldRunToStop = 3;

// What a reading brought. The default is what a window hands on when its
// worker did not end in time: nothing read, code 0.
struct TDownloadOutcome
{
    int32_t ResultCode = drSuccess;
    // Sized to the instrument's counts; the records read are the TNZRead
    // elements from TNZFirst on (OSCIRead from OSCIFirst), in index order.
    // A whole reading starts at 0; one from the newest record down ends at
    // the archive's end.
    TArrayOfsrcTNZResult TNZ;
    TArrayOfsrcOSCIResult OSCI;
    int32_t TNZRead = 0;
    int32_t OSCIRead = 0;
    int32_t TNZFirst = 0;
    int32_t OSCIFirst = 0;
    // Older records left unread because the reading from the newest record
    // down met HeldRunToStop records in a row that the project holds.
    int32_t TNZTakenAsHeld = 0;
    int32_t OSCITakenAsHeld = 0;
    // Exchanges that failed and were made again.
    uint32_t RepeatedExchanges = 0;
    // The type the instrument announced, byte for byte; empty when it never did.
    std::string DeviceName;
};
Q_DECLARE_METATYPE(TDownloadOutcome)

// Layout of the reply to cmdGetStatus.
struct TDeviceStatus
{
    static constexpr std::size_t Size = 20;
    std::array<uint8_t, Size> Bytes{};
    uint32_t NameSize() const;
    uint16_t TNZCount() const;
    uint16_t OSCICount() const;
    uint8_t StateFlags() const;
    bool IsBusy() const { return (StateFlags() & 0x02) != 0; }
};

class TDownloadThread : public QObject
{
    Q_OBJECT
public:
    // The engine is connected and outlives the worker. Either kind of record
    // may be left out of the reading.
    explicit TDownloadThread(TCommEngine& engine, bool readTNZ = true, bool readOSCI = true);
    ~TDownloadThread() override;

    static bool IsSupportedDevice(const std::string& name);

    // Reads each kind whose check is given from its newest record down,
    // stopping after HeldRunToStop records in a row that the check says the
    // project holds; the other kind is read whole. Call before Run().
    void ReadNewestFirst(THeldCheck tnzHeld, THeldCheck osciHeld);
    // The same with questions answered elsewhere (the progress window's thread).
    void AskNewestFirst(THeldQuestion tnzHeld, THeldQuestion osciHeld);

    // The whole reading, on the calling thread; ends by emitting finished()
    // once, whatever happened. Call once.
    void Run();

    // Ends the reading at its next look at the cancel (before every record
    // request and after every failed exchange); callable from any thread.
    void Cancel() { FCancelled.store(true, std::memory_order_release); }
    bool IsCancelled() const { return FCancelled.load(std::memory_order_acquire); }

    // Whether Run() has got past its last step.
    bool IsFinished() const { return FFinished.load(std::memory_order_acquire); }

    // Exchanges attempted so far, for watching the worker's pace from outside.
    uint32_t ExchangeCount() const { return FExchangeCount.load(std::memory_order_relaxed); }
    // For the words under the gauge: records stored so far, the records of
    // the archive (-1 until the instrument has told its counts), and failed
    // exchanges that were made again.
    int64_t RecordsRead() const { return FRecordsRead.load(std::memory_order_relaxed); }
    int64_t RecordsInArchive() const { return FRecordsInArchive.load(std::memory_order_relaxed); }
    uint32_t RepeatedExchanges() const { return FRetries.load(std::memory_order_relaxed); }

    // Milliseconds since the instrument last answered, or since the worker
    // started when it has not answered yet.
    int64_t MsSinceLastReply() const;

signals:
    // The whole percentage of records stored, each value once, rising.
    void progress(int percent);
    void finished(const TDownloadOutcome& outcome);

protected:
    // Waits out the rest of the reply time-out after a failed exchange. A
    // scripted line with no real time behind it overrides this with nothing.
    virtual void PaceFailedAttempt(std::chrono::steady_clock::time_point started);

private:
    // Whether the port has gone (an adapter pulled out): retrying is useless.
    bool PortLost();
    bool TryExchange(uint8_t command, const void* request, uint8_t requestLength, void* reply,
                     uint8_t replyLength);
    bool ReadStatus();
    void ReadArchive(TDownloadOutcome& outcome);
    void ReportProgress(int64_t done, int64_t total);
    void NoteReply();
    // One record request; true when the record asked for came back.
    template <typename TRecord> bool RequestRecord(uint8_t command, int32_t index, TRecord& reply);
    // After a failed record request: false when the instrument says it is busy.
    bool StillReadable(uint8_t command, int32_t index, int32_t& resultCode);

    template <typename TRecord>
    bool ReadRecords(uint8_t command, std::vector<TRecord>& records, int32_t& index,
                     uint16_t (TDeviceStatus::*count)() const, int64_t& done, int64_t total,
                     int32_t& resultCode);
    template <typename TRecord>
    bool ReadRecordsNewestFirst(uint8_t command, std::vector<TRecord>& records, int32_t& first,
                                int32_t& read, int32_t& takenAsHeld,
                                uint16_t (TDeviceStatus::*count)() const, const THeldQuestion& held,
                                int64_t& done, int64_t total, int32_t& resultCode);

    TCommEngine& FEngine;
    const bool FReadTNZ;
    const bool FReadOSCI;
    TDeviceStatus FStatus;
    int32_t FLastPercent = -1;
    THeldQuestion FTNZHeld;
    THeldQuestion FOSCIHeld;
    std::atomic<uint32_t> FRetries{0}; // failed exchanges
    std::atomic<int64_t> FRecordsRead{0};
    std::atomic<int64_t> FRecordsInArchive{-1};
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FFinished{false};
    std::atomic<uint32_t> FExchangeCount{0};
    // steady_clock ticks of the last reply (or of the start).
    std::atomic<int64_t> FLastReply{std::chrono::steady_clock::now().time_since_epoch().count()};
};
