#include "DownloadThread.h"

#include "CommEngine.h"
#include "DownloadLog.h"

#include <algorithm>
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
    ++FRetries;
    PaceFailedAttempt(started);
    return false;
}

bool TDownloadThread::ReadStatus()
{
    return TryExchange(cmdGetStatus, nullptr, 0, FStatus.Bytes.data(), TDeviceStatus::Size);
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
        const auto started = std::chrono::steady_clock::now();
        const uint8_t request[2] = {uint8_t(index & 0xFF), uint8_t(index >> 8)};
        TRecord reply;
        FExchangeCount.fetch_add(1, std::memory_order_relaxed);
        if (FEngine.Exchange(command, request, sizeof request, reply.Bytes.data(), TRecord::Size,
                             ReplyTimeoutMs) &&
            reply.RecordIndex() == uint32_t(index)) {
            NoteReply();
            records[size_t(index)] = reply;
            ++index;
            ++done;
            ReportProgress(done, total);
            continue;
        }
        ++FRetries;
        if (PortLost())
            return false;
        PaceFailedAttempt(started);
        if (ReadStatus() && FStatus.IsBusy()) {
            qCWarning(lcDownload) << "the instrument reports itself busy at record" << index
                                  << "of command" << command;
            resultCode = drDeviceBusy;
            return false;
        }
    }
    return true;
}

// The request sequence; returns early on a cancel, a wrong instrument or a
// busy one, with the code saying which.
void TDownloadThread::ReadArchive(TDownloadOutcome& outcome, int32_t& i, int32_t& j)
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
    int64_t done = 0;
    if (FReadTNZ) {
        outcome.TNZ.resize(FStatus.TNZCount());
        if (!ReadRecords(cmdGetTNZResult, outcome.TNZ, i, &TDeviceStatus::TNZCount, done, total,
                         outcome.ResultCode))
            return;
    }
    if (!FReadOSCI)
        return;
    outcome.OSCI.resize(FStatus.OSCICount());
    // A status poll may have told another count meanwhile; what is left to
    // read is known exactly now.
    total = done + int64_t(outcome.OSCI.size()) - j;
    ReadRecords(cmdGetOSCIResult, outcome.OSCI, j, &TDeviceStatus::OSCICount, done, total,
                outcome.ResultCode);
}

void TDownloadThread::Run()
{
    TDownloadOutcome outcome;
    outcome.ResultCode = drNoAnswer;
    int32_t i = 0;
    int32_t j = 0;
    FLastPercent = -1;
    FRetries = 0;
    NoteReply(); // the silence is counted from the start
    qCDebug(lcDownload) << "reading started";
    try {
        ReadArchive(outcome, i, j);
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
    outcome.TNZRead = i;
    outcome.OSCIRead = j;
    qCInfo(lcDownload).nospace() << "reading ended: code " << outcome.ResultCode << ", " << i
                                 << " stress and " << j << " vibration records, " << FRetries
                                 << " failed exchanges" << (IsCancelled() ? ", cancelled" : "");
    FFinished.store(true, std::memory_order_release);
    emit finished(outcome);
}
