#pragma once
// The worker that copies the instrument's archive into two arrays of raw
// records while the progress window is shown.

#include "ResultRecords.h"

#include <QEvent>
#include <QThread>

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
};

// The notification the worker posts to the progress window; the window's
// event queue is the only way the worker talks to it, so the worker never waits
// for the user interface.
class TDownloadMessage : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::User;
    TDownloadMessage(int32_t wParam, int32_t lParam)
        : QEvent(EventType), WParam(wParam), LParam(lParam)
    {
    }
    const int32_t WParam; // FProgressCode or FDoneCode
    const int32_t LParam; // percentage for progress, 0 for done
};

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

class TDownloadThread : public QThread
{
    Q_OBJECT
public:
    explicit TDownloadThread(QObject* parent = nullptr);
    ~TDownloadThread() override; // waits for the thread to be gone

    static bool IsSupportedDevice(const std::string& name);

    // Set up by the progress window before start(); not touched afterwards by
    // anyone but the worker until it has finished.
    TCommEngine* FEngine = nullptr; // connected, not owned
    QObject* FWindow = nullptr;     // receiver of TDownloadMessage
    int32_t FProgressCode = 0;
    int32_t FDoneCode = 0;
    TArrayOfsrcTNZResult* FTNZResults = nullptr;   // may be absent
    TArrayOfsrcOSCIResult* FOSCIResults = nullptr; // may be absent

    // Valid only once ReturnValue() is 1.
    int32_t FTNZRead = 0;
    int32_t FOSCIRead = 0;
    int32_t FResultCode = drSuccess;
    // The type the instrument announced (command 2); empty when it never did.
    std::string FDeviceName;

    void Cancel() { FCancelled.store(true, std::memory_order_release); }
    bool IsCancelled() const { return FCancelled.load(std::memory_order_acquire); }

    // The finished mark: 0 until the worker has completed its very last step,
    // then 1. Reading it as 1 makes the counts and the code above visible.
    int32_t ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }

    // Exchanges attempted so far, for watching the worker's pace from outside.
    uint32_t ExchangeCount() const { return FExchangeCount.load(std::memory_order_relaxed); }

    // Milliseconds since the instrument last answered, or since the worker
    // started when it has not answered yet.
    int64_t MsSinceLastReply() const;

protected:
    void run() override; // Execute

private:
    bool TryExchange(uint8_t command, const void* request, uint8_t requestLength, void* reply,
                     uint8_t replyLength);
    bool ReadStatus();
    void PaceFailedAttempt(std::chrono::steady_clock::time_point started);
    void ReportProgress(int64_t done, int64_t total);
    void Post(int32_t wParam, int32_t lParam);

    template <typename TRecord>
    bool ReadRecords(uint8_t command, std::vector<TRecord>& records, int32_t& index,
                     uint16_t (TDeviceStatus::*count)() const, int64_t& done, int64_t total);

    TDeviceStatus FStatus;
    int32_t FLastPercent = -1;
    std::atomic<bool> FCancelled{false};
    std::atomic<int32_t> FReturnValue{0};
    std::atomic<uint32_t> FExchangeCount{0};
    // steady_clock ticks of the last reply (or of the start).
    std::atomic<int64_t> FLastReply{std::chrono::steady_clock::now().time_since_epoch().count()};
    void NoteReply();
};
