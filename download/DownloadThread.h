#pragma once
// The worker that copies the instrument's archive into two arrays of raw
// records while the progress window is shown. It runs on a thread of its own
// and talks to the window only through queued signals, so it never waits for
// the user interface.

#include "ResultRecords.h"

#include <QMetaType>
#include <QObject>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// What a reading brought. The default is what a window hands on when its
// worker did not end in time: nothing read, code 0.
struct TDownloadOutcome
{
    int32_t ResultCode = drSuccess;
    // Sized to the instrument's counts; only the first TNZRead and OSCIRead
    // elements hold records.
    TArrayOfsrcTNZResult TNZ;
    TArrayOfsrcOSCIResult OSCI;
    int32_t TNZRead = 0;
    int32_t OSCIRead = 0;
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
    void ReadArchive(TDownloadOutcome& outcome, int32_t& i, int32_t& j);
    void ReportProgress(int64_t done, int64_t total);
    void NoteReply();

    template <typename TRecord>
    bool ReadRecords(uint8_t command, std::vector<TRecord>& records, int32_t& index,
                     uint16_t (TDeviceStatus::*count)() const, int64_t& done, int64_t total,
                     int32_t& resultCode);

    TCommEngine& FEngine;
    const bool FReadTNZ;
    const bool FReadOSCI;
    TDeviceStatus FStatus;
    int32_t FLastPercent = -1;
    uint32_t FRetries = 0; // failed exchanges, for the log
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FFinished{false};
    std::atomic<uint32_t> FExchangeCount{0};
    // steady_clock ticks of the last reply (or of the start).
    std::atomic<int64_t> FLastReply{std::chrono::steady_clock::now().time_since_epoch().count()};
};
