#include "DownloadThread.h"

#include "CommEngine.h"
#include "DownloadLog.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>

// Quiet unless asked for: only what went wrong is shown by default.
Q_LOGGING_CATEGORY(lcDownload, "tnz.download", QtWarningMsg)

namespace {

constexpr const char* SupportedDeviceName = "TNZ-OSCI-2.4";

// While the instrument keeps failing, the worker waits in slices this short so
// that a cancel is seen quickly.
constexpr auto PaceSlice = std::chrono::milliseconds(5);

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A type name for the log, with bytes that are not printable escaped.
QByteArray Printable(const std::string& name)
{
    QByteArray text;
    for (const char c : name) {
        if (c >= 0x20 && c < 0x7F)
            text += c;
        else
            text += "\\x" + QByteArray::number(uint8_t(c), 16).rightJustified(2, '0');
    }
    return text;
}

} // namespace

uint32_t TDeviceStatus::NameSize() const
{
    return ReadLE32(&Bytes[0]);
}

uint16_t TDeviceStatus::TNZCount() const
{
    return ReadLE16(&Bytes[12]);
}

uint16_t TDeviceStatus::OSCICount() const
{
    return ReadLE16(&Bytes[14]);
}

uint8_t TDeviceStatus::StateFlags() const
{
    return Bytes[16];
}

TDownloadThread::TDownloadThread(TCommEngine& engine, bool readTNZ, bool readOSCI)
    : FEngine(engine), FReadTNZ(readTNZ), FReadOSCI(readOSCI)
{
    qRegisterMetaType<TDownloadOutcome>();
}

TDownloadThread::~TDownloadThread() = default;

bool TDownloadThread::IsSupportedDevice(const std::string& name)
{
    return name == SupportedDeviceName;
}

void TDownloadThread::ReportProgress(int64_t done, int64_t total)
{
    // The archive may change its size while it is read: the gauge never goes
    // back and never past its end.
    const int32_t percent = total > 0 ? int32_t(std::min<int64_t>(done * 100 / total, 100)) : 100;
    if (percent <= FLastPercent)
        return;
    emit progress(percent);
    FLastPercent = percent;
}

// A dead port (adapter unplugged, instrument hung up) fails every exchange at
// once instead of after its time-out; without this the retry loops would spin.
void TDownloadThread::PaceFailedAttempt(std::chrono::steady_clock::time_point started)
{
    const auto until = started + std::chrono::milliseconds(ReplyTimeoutMs);
    while (!IsCancelled()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, PaceSlice));
    }
}

void TDownloadThread::NoteReply()
{
    FLastReply.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
}

int64_t TDownloadThread::MsSinceLastReply() const
{
    const std::chrono::steady_clock::duration since =
        std::chrono::steady_clock::now().time_since_epoch() -
        std::chrono::steady_clock::duration(FLastReply.load(std::memory_order_relaxed));
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

bool TDownloadThread::PortLost()
{
    return FEngine.Port().DeviceLost();
}

bool TDownloadThread::TryExchange(uint8_t command, const void* request, uint8_t requestLength,
                                  void* reply, uint8_t replyLength)
{
    const auto started = std::chrono::steady_clock::now();
    FExchangeCount.fetch_add(1, std::memory_order_relaxed);
    if (FEngine.Exchange(command, request, requestLength, reply, replyLength, ReplyTimeoutMs)) {
        NoteReply();
        return true;
    }
    FRetries.fetch_add(1, std::memory_order_relaxed);
    PaceFailedAttempt(started);
    return false;
}

bool TDownloadThread::ReadStatus()
{
    return TryExchange(cmdGetStatus, nullptr, 0, FStatus.Bytes.data(), TDeviceStatus::Size);
}

template <typename TRecord>
bool TDownloadThread::RequestRecord(uint8_t command, int32_t index, TRecord& reply)
{
    const auto started = std::chrono::steady_clock::now();
    const uint8_t request[2] = {uint8_t(index & 0xFF), uint8_t(index >> 8)};
    FExchangeCount.fetch_add(1, std::memory_order_relaxed);
    if (FEngine.Exchange(command, request, sizeof request, reply.Bytes.data(), TRecord::Size,
                         ReplyTimeoutMs) &&
        reply.RecordIndex() == uint32_t(index)) {
        NoteReply();
        FRecordsRead.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    FRetries.fetch_add(1, std::memory_order_relaxed);
    PaceFailedAttempt(started);
    return false;
}

bool TDownloadThread::StillReadable(uint8_t command, int32_t index, int32_t& resultCode)
{
    if (PortLost())
        return false;
    if (ReadStatus() && FStatus.IsBusy()) {
        qCWarning(lcDownload) << "the instrument reports itself busy at record" << index
                              << "of command" << command;
        resultCode = drDeviceBusy;
        return false;
    }
    return true;
}

// Reads records from index on until the array or the instrument's count is
// exhausted. Returns false when the reading is to end here (cancel or busy).
template <typename TRecord>
bool TDownloadThread::ReadRecords(uint8_t command, std::vector<TRecord>& records, int32_t& index,
                                  uint16_t (TDeviceStatus::*count)() const, int64_t& done,
                                  int64_t total, int32_t& resultCode)
{
    // The count is looked at anew every turn: a status poll after a failure may
    // report a shrunken archive.
    while (size_t(index) < records.size() && index < (FStatus.*count)()) {
        if (IsCancelled())
            return false;
        TRecord reply;
        if (RequestRecord(command, index, reply)) {
            records[size_t(index)] = reply;
            ++index;
            ++done;
            ReportProgress(done, total);
            continue;
        }
        if (!StillReadable(command, index, resultCode))
            return false;
    }
    return true;
}

namespace {

// Only the date-time and the number matter here, but they are taken through
// the import's own conversion so that both ask the same question.
THeldAnswer AskHeld(const TsrcTNZResult& record, const THeldQuestion& held)
{
    TTNZResult row;
    ConvertTNZResult(record, row);
    return held(row.DateTime, row.Number);
}

THeldAnswer AskHeld(const TsrcOSCIResult& record, const THeldQuestion& held)
{
    TOSCIResult row;
    ConvertOSCIResult(record, row, QStringLiteral(","));
    return held(row.DateTime, row.Number);
}

// An answer fetched once, when it is needed.
struct TPendingAnswer
{
    THeldAnswer Answer;
    int Value = -1;
    bool Get()
    {
        if (Value < 0)
            Value = Answer() ? 1 : 0;
        return Value == 1;
    }
};

THeldQuestion AnsweredAtOnce(THeldCheck check)
{
    if (!check)
        return {};
    return [check = std::move(check)](double dateTime, int32_t number) -> THeldAnswer {
        const bool held = check(dateTime, number);
        return [held] { return held; };
    };
}

} // namespace

// Reads from the newest record down until HeldRunToStop records in a row are
// held by the project, or the archive's start. The records read stay where
// their index puts them, so the import takes them in index order; first and
// read always describe an unbroken run, also after a cancel.
template <typename TRecord>
bool TDownloadThread::ReadRecordsNewestFirst(uint8_t command, std::vector<TRecord>& records,
                                             int32_t& first, int32_t& read, int32_t& takenAsHeld,
                                             uint16_t (TDeviceStatus::*count)() const,
                                             const THeldQuestion& held, int64_t& done,
                                             int64_t total, int32_t& resultCode)
{
    first = int32_t(records.size());
    // The answers for the last records read, oldest first.
    std::deque<TPendingAnswer> recent;
    // An archive that shrinks below the records still to read (cleared on the
    // instrument meanwhile) ends this kind: its lower indices hold other
    // results now.
    while (first > 0 && first <= (FStatus.*count)()) {
        if (IsCancelled())
            return false;
        const int32_t index = first - 1;
        TRecord reply;
        if (!RequestRecord(command, index, reply)) {
            if (!StillReadable(command, index, resultCode))
                return false;
            continue;
        }
        records[size_t(index)] = reply;
        first = index;
        ++read;
        ++done;
        recent.push_back({AskHeld(reply, held)});
        if (recent.size() > size_t(HeldRunToStop))
            recent.pop_front();
        // The reading ends here only when the last records read are all held.
        // The oldest answer is looked at first: it has had the longest to
        // arrive, and one "no" settles it, so that a reading among new
        // records never waits for an answer.
        bool stop = recent.size() == size_t(HeldRunToStop);
        for (TPendingAnswer& answer : recent)
            stop = stop && answer.Get();
        if (stop) {
            takenAsHeld = first;
            done += first;
            qCDebug(lcDownload) << "command" << command << "met" << HeldRunToStop
                                << "held records in a row at index" << first;
        }
        ReportProgress(done, total);
        if (stop)
            break;
    }
    return true;
}

void TDownloadThread::ReadNewestFirst(THeldCheck tnzHeld, THeldCheck osciHeld)
{
    AskNewestFirst(AnsweredAtOnce(std::move(tnzHeld)), AnsweredAtOnce(std::move(osciHeld)));
}

void TDownloadThread::AskNewestFirst(THeldQuestion tnzHeld, THeldQuestion osciHeld)
{
    FTNZHeld = std::move(tnzHeld);
    FOSCIHeld = std::move(osciHeld);
}

// The request sequence; returns early on a cancel, a wrong instrument or a
// busy one, with the code saying which. The counts in the outcome follow
// every stored record, so that an error escaping from here leaves them true.
void TDownloadThread::ReadArchive(TDownloadOutcome& outcome)
{
    while (!ReadStatus())
        if (IsCancelled() || PortLost())
            return;
    outcome.ResultCode = drWrongDevice;
    qCDebug(lcDownload) << "status: name size" << FStatus.NameSize() << "stress records"
                        << FStatus.TNZCount() << "vibration records" << FStatus.OSCICount()
                        << "flags" << Qt::hex << FStatus.StateFlags();

    // Only the low byte of the announced size is ever asked for.
    const uint8_t nameSize = uint8_t(FStatus.NameSize() & 0xFF);
    std::array<uint8_t, 255> nameReply{};
    while (!TryExchange(cmdGetDeviceName, nullptr, 0, nameReply.data(), nameSize))
        if (IsCancelled() || PortLost())
            return;
    outcome.DeviceName = nameSize > 1
                             ? std::string(nameReply.begin() + 1, nameReply.begin() + nameSize)
                             : std::string();
    qCDebug(lcDownload) << "the instrument names itself" << Printable(outcome.DeviceName);
    if (!IsSupportedDevice(outcome.DeviceName)) {
        qCWarning(lcDownload) << "not a supported instrument:" << Printable(outcome.DeviceName);
        return;
    }
    outcome.ResultCode = drSuccess;

    while (!TryExchange(cmdBeginRead, nullptr, 0, nullptr, 0))
        if (IsCancelled() || PortLost())
            return;

    int64_t total = int64_t(FStatus.TNZCount()) + FStatus.OSCICount();
    FRecordsInArchive.store(total, std::memory_order_relaxed);
    int64_t done = 0;
    if (FReadTNZ) {
        outcome.TNZ.resize(FStatus.TNZCount());
        const bool goOn =
            FTNZHeld ? ReadRecordsNewestFirst(cmdGetTNZResult, outcome.TNZ, outcome.TNZFirst,
                                              outcome.TNZRead, outcome.TNZTakenAsHeld,
                                              &TDeviceStatus::TNZCount, FTNZHeld, done, total,
                                              outcome.ResultCode)
                     : ReadRecords(cmdGetTNZResult, outcome.TNZ, outcome.TNZRead,
                                   &TDeviceStatus::TNZCount, done, total, outcome.ResultCode);
        if (!goOn)
            return;
    }
    if (!FReadOSCI)
        return;
    outcome.OSCI.resize(FStatus.OSCICount());
    // A status poll may have told another count meanwhile; what is left to
    // read is known exactly now.
    total = done + int64_t(outcome.OSCI.size());
    FRecordsInArchive.store(int64_t(outcome.TNZ.size()) + int64_t(outcome.OSCI.size()),
                            std::memory_order_relaxed);
    if (FOSCIHeld)
        ReadRecordsNewestFirst(cmdGetOSCIResult, outcome.OSCI, outcome.OSCIFirst, outcome.OSCIRead,
                               outcome.OSCITakenAsHeld, &TDeviceStatus::OSCICount, FOSCIHeld, done,
                               total, outcome.ResultCode);
    else
        ReadRecords(cmdGetOSCIResult, outcome.OSCI, outcome.OSCIRead, &TDeviceStatus::OSCICount,
                    done, total, outcome.ResultCode);
}

void TDownloadThread::Run()
{
    TDownloadOutcome outcome;
    outcome.ResultCode = drNoAnswer;
    FLastPercent = -1;
    NoteReply(); // the silence is counted from the start
    qCDebug(lcDownload) << "reading started" << (FTNZHeld || FOSCIHeld ? "from the newest" : "");
    try {
        ReadArchive(outcome);
    } catch (const std::exception& e) {
        // The end below runs whatever happened, so the window always closes and
        // what was read stays countable.
        qCWarning(lcDownload) << "reading broken off:" << e.what();
    } catch (...) {
        qCWarning(lcDownload) << "reading broken off by an unknown error";
    }
    // A pulled-out adapter ends the reading whatever the step; what was read
    // before stays.
    if (PortLost() && !IsCancelled()) {
        qCWarning(lcDownload) << "the port went away during the reading";
        outcome.ResultCode = drPortLost;
    }
    outcome.RepeatedExchanges = FRetries.load(std::memory_order_relaxed);
    qCInfo(lcDownload).nospace() << "reading ended: code " << outcome.ResultCode << ", "
                                 << outcome.TNZRead << " stress and " << outcome.OSCIRead
                                 << " vibration records, " << outcome.TNZTakenAsHeld << " and "
                                 << outcome.OSCITakenAsHeld << " older taken as held, "
                                 << outcome.RepeatedExchanges << " failed exchanges"
                                 << (IsCancelled() ? ", cancelled" : "");
    FFinished.store(true, std::memory_order_release);
    emit finished(outcome);
}
