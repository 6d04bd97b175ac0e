#pragma once
// A simulated ТНЗ-ОСЦИ-2.4 on a pseudo-terminal: it answers the six commands of
// the instrument protocol from an archive, optionally at the real line rate,
// and can be told to misbehave in the ways a real line or instrument does.
//
// Start() returns the slave path for the program to open as its serial port.
// The simulator runs on its own thread; every setter may be called from any
// thread while it runs.

#include "PseudoTerminal.h"
#include "SimArchive.h"

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum class TSimPhase
{
    Tnz,  // stress records, command 4
    Osci, // vibration records, command 5
};

// A pause longer than the link's interval time-out (20 ms at 9600 baud).
inline constexpr double SimPauseMs = 60.0;
// A silence mid-reply the link takes for the end of the reply.
inline constexpr double SimStallMs = 20.0;

// Faults for tests. "Every k-th" counts the replies (or record replies) since
// the faults were last set, starting at 1; k = 0 switches a fault off.
struct TSimFaults
{
    uint32_t DropEvery = 0;            // the k-th reply is not sent
    uint32_t CorruptChecksumEvery = 0; // the k-th reply has a wrong CRC byte
    uint32_t WrongIndexEvery = 0;      // the k-th record reply carries index + 1 (valid frame)
    uint32_t TruncateEvery = 0;        // only the first half of the k-th reply is sent
    uint32_t GarbageEvery = 0;         // bytes that look like a frame follow the k-th reply
    uint32_t PauseEvery = 0;           // the k-th reply stops halfway for SimPauseMs, then goes on
    // From a request for record BusyFromRecord on (of BusyPhase) the
    // instrument turns busy: record requests go unanswered, the status says
    // busy. Negative: never.
    int32_t BusyFromRecord = -1;
    TSimPhase BusyPhase = TSimPhase::Tnz;
    // After this many record replies (of either kind) the instrument turns
    // busy, whichever index comes next: a reading from the newest record down
    // never reaches a high index late. 0: never.
    uint32_t BusyAfterRecords = 0;
    std::string DeviceName = "TNZ-OSCI-2.4"; // reported by command 2
    uint32_t HangUpAfter = 0;                // close the master after this many replies; 0: never
};

struct TSimOptions
{
    TSimArchive Archive;
    std::string LinkPath;      // a symbolic link to the slave, made and removed by the simulator
    bool Paced = false;        // bytes take the line's time: 9600 baud, 11 bits a character
    uint32_t ReplyDelayMs = 0; // added before every reply
    TSimFaults Faults;
};

struct TSimCounters
{
    uint64_t Requests = 0;       // valid request frames received
    uint64_t ByCommand[7] = {};  // valid requests by command code; 0: codes above 6
    uint64_t Replies = 0;        // replies written, faulty ones included
    uint64_t Dropped = 0;        // replies left out by DropEvery
    uint64_t Unanswered = 0;     // requests with no answer: unknown, malformed, out of range, busy
    uint64_t DiscardedBytes = 0; // input that was no valid request
    uint64_t WrongLineSettings = 0; // requests seen while the line was not 9600 8N2 raw
    uint64_t HangUpsSeen = 0;       // times the program closed the port
    // Paced replies in which the sending thread woke more than SimStallMs
    // after its last write (descheduled under load), so the line fell silent.
    uint64_t Stalls = 0;
    // Paced replies whose first byte went out more than SimStallMs after it
    // was due (the thread woke late before sending anything).
    uint64_t LateStarts = 0;
};

class TInstrumentSimulator
{
public:
    // The time of one character at 9600 baud, 8 data bits, no parity, 2 stop bits.
    static constexpr double CharTimeMs = 11.0 * 1000.0 / 9600.0;

    explicit TInstrumentSimulator(TSimOptions options = {});
    ~TInstrumentSimulator();
    TInstrumentSimulator(const TInstrumentSimulator&) = delete;
    TInstrumentSimulator& operator=(const TInstrumentSimulator&) = delete;

    // The slave path, or empty on failure (see LastError).
    std::string Start();
    // Ends the thread, closes the master and removes the link. Idempotent.
    void Stop();
    // False before Start, after Stop and after a hang-up fault.
    bool IsRunning() const { return FRunning.load(); }
    const std::string& SlavePath() const { return FSlavePath; }
    const std::string& LastError() const { return FLastError; }

    TSimCounters Counters() const;
    uint64_t RequestsServed() const; // requests that got a reply
    void ResetCounters();
    // The line settings the program had set when the last request came.
    bool LastLineSettings(termios& settings) const;

    void SetFaults(const TSimFaults& faults);
    TSimFaults Faults() const;
    void SetBusy(bool busy);
    bool Busy() const;
    void SetReplyDelay(uint32_t milliseconds);
    void SetArchive(TSimArchive archive);

private:
    struct TReply;
    void Run();
    void Serve(const uint8_t* frame, std::size_t size, double arrivalMs);
    bool BuildReply(uint8_t cmd, const uint8_t* payload, std::size_t length, TReply& reply);
    void SendReply(const TReply& reply, double startMs);
    bool WaitWake(int timeoutMs); // true when asked to stop
    bool SleepUntil(double ms);   // false when asked to stop
    void NoteLineSettings();

    TSimOptions FOptions; // guarded by FMutex while running
    mutable std::mutex FMutex;
    bool FBusy = false;
    uint64_t FReplySeq = 0;  // since the faults were set
    uint64_t FRecordSeq = 0; // likewise, record replies only
    uint64_t FSent = 0;      // replies sent since the faults were set
    bool FHangUpPending = false;
    TSimCounters FCounters;
    termios FLastSettings{};
    bool FHaveSettings = false;

    TPseudoTerminal FPty;
    std::string FSlavePath;
    std::string FLinkPath;
    std::string FLastError;
    int FWakeFd = -1;
    std::thread FThread;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopping{false};
};
