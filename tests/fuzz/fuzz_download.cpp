// The archive reading against a fuzzed instrument: every request is answered
// the right way, with any bytes in the right layout, damaged, cut short, with
// another reply, with noise, with nothing, or by a hang-up, in pieces that
// arrive at any time. When the input runs out the instrument falls silent and
// the user cancels. The reading must then end within an exchange or two, and
// every record it keeps must be one that arrived whole and valid, under its
// own index; a wrong instrument or no answer keeps nothing.

#include "DownloadThread.h"
#include "ScriptedLine.h"

#include <QLoggingCategory>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

constexpr char DeviceName[] = "TNZ-OSCI-2.4";

class TUnpacedDownload : public TDownloadThread
{
public:
    using TDownloadThread::TDownloadThread;

protected:
    void PaceFailedAttempt(std::chrono::steady_clock::time_point) override {}
};

class TFuzzedMeter
{
public:
    TFuzzedMeter(FuzzedDataProvider& data, TScriptedPort& port, TDownloadThread& thread)
        : FData(data), FPort(port), FThread(thread)
    {
    }

    int AfterEnd = 0;

    void Answer(const std::vector<uint8_t>& request, std::deque<TLinePiece>& line)
    {
        if (FData.remaining_bytes() == 0) {
            ++AfterEnd;
            FThread.Cancel();
            // Every loop of the reading looks at the cancel after a failure.
            FUZZ_CHECK(AfterEnd <= 3);
            return;
        }
        const uint8_t cmd = request[3];
        const uint8_t kind = FData.ConsumeIntegralInRange<uint8_t>(0, 7);
        std::vector<uint8_t> frame = MakeFrame(0xB8, cmd, Payload(cmd, request, kind == 0),
                                               FData.ConsumeIntegral<uint8_t>());
        switch (kind) {
        case 0:
        case 1:
            break;
        case 2: {
            const std::size_t at = FData.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1);
            frame[at] ^= std::max<uint8_t>(1, FData.ConsumeIntegral<uint8_t>());
            break;
        }
        case 3:
            frame.resize(FData.ConsumeIntegralInRange<std::size_t>(0, frame.size() - 1));
            break;
        case 4:
            frame.clear();
            break;
        case 5:
            frame = FData.ConsumeBytes<uint8_t>(FData.ConsumeIntegralInRange<std::size_t>(0, 64));
            break;
        case 6:
            FPort.FailNextRead = true;
            break;
        default: // the answer to another command
            frame = MakeFrame(0xB8, FData.ConsumeIntegralInRange<uint8_t>(1, 6),
                              Payload(FData.ConsumeIntegralInRange<uint8_t>(1, 6), request, true),
                              0x9A);
            break;
        }
        PutInPieces(FData, frame, line);
    }

private:
    std::vector<uint8_t> Payload(uint8_t cmd, const std::vector<uint8_t>& request, bool tame)
    {
        std::vector<uint8_t> payload;
        switch (cmd) {
        case cmdGetStatus:
            payload = FData.ConsumeBytes<uint8_t>(TDeviceStatus::Size);
            payload.resize(TDeviceStatus::Size);
            if (tame) {
                // The right name size and small counts, so that the records
                // are reached.
                std::fill(payload.begin(), payload.begin() + 4, 0);
                payload[0] = sizeof DeviceName;
                payload[12] = payload[12] % 6;
                payload[13] = 0;
                payload[14] = payload[14] % 6;
                payload[15] = 0;
                payload[16] &= 0x03;
            }
            break;
        case cmdGetDeviceName:
            if (tame) {
                payload.push_back(1);
                payload.insert(payload.end(), DeviceName, DeviceName + sizeof DeviceName - 1);
            } else {
                payload = FData.ConsumeBytes<uint8_t>(FData.ConsumeIntegralInRange(0, 40));
            }
            break;
        case cmdGetTNZResult:
        case cmdGetOSCIResult: {
            const std::size_t size =
                cmd == cmdGetTNZResult ? TsrcTNZResult::Size : TsrcOSCIResult::Size;
            payload = FData.ConsumeBytes<uint8_t>(size);
            payload.resize(size);
            if (tame && request.size() >= 8) {
                // The index asked for, echoed.
                payload[0] = request[4];
                payload[1] = request[5];
                payload[2] = payload[3] = 0;
            }
            break;
        }
        default:
            break;
        }
        return payload;
    }

    FuzzedDataProvider& FData;
    TScriptedPort& FPort;
    TDownloadThread& FThread;
};

template <typename TRecord>
void CheckKept(const std::vector<TRecord>& records, int32_t read,
               const std::set<std::vector<uint8_t>>& arrived)
{
    FUZZ_CHECK(read >= 0 && std::size_t(read) <= records.size());
    for (int32_t k = 0; k < read; ++k) {
        const TRecord& record = records[std::size_t(k)];
        FUZZ_CHECK(record.RecordIndex() == uint32_t(k));
        FUZZ_CHECK(arrived.count(std::vector<uint8_t>(record.Bytes.begin(), record.Bytes.end())) ==
                   1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A wrong instrument is a warning of the reading; here it is every other run.
    QLoggingCategory::setFilterRules(QStringLiteral("tnz.download=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    auto owned = std::make_unique<TScriptedPort>();
    TScriptedPort& port = *owned;
    TCommEngine engine(std::move(owned));
    const bool readTNZ = data.ConsumeProbability<float>() < 0.9f;
    TUnpacedDownload thread(engine, readTNZ);
    // Run on this thread: the signals reach these handlers directly.
    int finishedCount = 0;
    TDownloadOutcome outcome;
    QObject::connect(&thread, &TDownloadThread::finished, [&](const TDownloadOutcome& o) {
        ++finishedCount;
        outcome = o;
    });
    int lastPercent = -1;
    QObject::connect(&thread, &TDownloadThread::progress, [&](int percent) {
        // Each whole percentage once, rising, never beyond 100.
        FUZZ_CHECK(percent > lastPercent && percent >= 0 && percent <= 100);
        lastPercent = percent;
    });

    TFuzzedMeter meter(data, port, thread);
    port.Responder = [&](const std::vector<uint8_t>& request, std::deque<TLinePiece>& line) {
        meter.Answer(request, line);
    };
    // Every whole valid reply that was read, by command.
    std::map<uint8_t, std::set<std::vector<uint8_t>>> arrived;
    port.Tap = [&](const std::vector<uint8_t>& read) {
        if (read.size() >= 6 && IsWholeReply(read, read[3], read.size() - 6))
            arrived[read[3]].insert(std::vector<uint8_t>(read.begin() + 4, read.end() - 2));
    };

    thread.Run();

    FUZZ_CHECK(finishedCount == 1 && thread.IsFinished());
    const int32_t code = outcome.ResultCode;
    FUZZ_CHECK(code == drSuccess || code == drNoAnswer || code == drWrongDevice ||
               code == drDeviceBusy);
    if (code == drNoAnswer || code == drWrongDevice) {
        FUZZ_CHECK(outcome.TNZRead == 0 && outcome.OSCIRead == 0);
        return 0;
    }
    // The instrument named itself right before anything was read.
    bool named = false;
    for (const auto& reply : arrived[cmdGetDeviceName])
        named = named || (reply.size() == sizeof DeviceName &&
                          std::memcmp(reply.data() + 1, DeviceName, sizeof DeviceName - 1) == 0);
    FUZZ_CHECK(named);
    if (!readTNZ)
        FUZZ_CHECK(outcome.TNZRead == 0 && outcome.TNZ.empty());
    else
        CheckKept(outcome.TNZ, outcome.TNZRead, arrived[cmdGetTNZResult]);
    CheckKept(outcome.OSCI, outcome.OSCIRead, arrived[cmdGetOSCIResult]);
    return 0;
}
