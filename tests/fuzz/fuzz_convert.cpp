// Feeds arbitrary bytes to the record conversions, the display texts, the
// number patterns and the code page: nothing may crash or hit undefined
// behaviour, and the stated invariants must hold.

#include "DisplayText.h"
#include "NumberFormat.h"
#include "ResultRecords.h"
#include "Win1251.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            __builtin_trap();                                                                      \
    } while (0)

namespace {

QString PickSeparator(uint8_t selector)
{
    switch (selector % 4) {
    case 0:
        return QStringLiteral(",");
    case 1:
        return QStringLiteral(".");
    case 2:
        return QString(QChar(0x066B)); // Arabic decimal separator: not in the code page
    default:
        return QString();
    }
}

void CheckStressRow(const TTNZResult& row, const QString& sep)
{
    FUZZ_CHECK(!std::isnan(row.EffortError) && !std::isnan(row.DeltaLength) &&
               !std::isnan(row.Frequency));
    FUZZ_CHECK(row.MsrEffort >= 0);
    FUZZ_CHECK(row.Noise == MissingInt || (row.Noise >= 0 && row.Noise <= 254));
    FUZZ_CHECK(DateText(row.DateTime).size() == 10);
    FUZZ_CHECK(TimeText(row.DateTime).size() == 8);
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        FUZZ_CHECK(!StressText(row.ProjEffort, unit).isEmpty());
        FUZZ_CHECK(!StressText(row.MsrEffort, unit).isEmpty());
    }
    FUZZ_CHECK(!LengthText(row.Length).isEmpty());
    FUZZ_CHECK(!EffortErrorText(row.EffortError, sep).isEmpty());
    FUZZ_CHECK(!DeltaLengthText(row.DeltaLength, sep).isEmpty());
    FUZZ_CHECK(!TNZFrequencyText(row.Frequency, sep).isEmpty());
    FUZZ_CHECK(!OSCIFrequencyText(row.Frequency, sep).isEmpty());
    FUZZ_CHECK(!NoiseText(row.Noise).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Short inputs are padded with zeros so every input exercises everything.
    uint8_t bytes[40] = {};
    if (size > 0)
        std::memcpy(bytes, data, std::min(size, sizeof bytes));
    const QString sep = PickSeparator(bytes[28]);

    TsrcTNZResult tnzSrc;
    std::memcpy(tnzSrc.Bytes.data(), bytes, TsrcTNZResult::Size);
    TTNZResult tnz;
    ConvertTNZResult(tnzSrc, tnz);
    CheckStressRow(tnz, sep);

    TsrcOSCIResult osciSrc;
    std::memcpy(osciSrc.Bytes.data(), bytes, TsrcOSCIResult::Size);
    TOSCIResult osci;
    ConvertOSCIResult(osciSrc, osci, sep);
    FUZZ_CHECK(osci.Param.size() <= ResultTextCapacity && osci.Mode.size() <= ResultTextCapacity);
    FUZZ_CHECK(!std::isnan(osci.Frequency));
    FUZZ_CHECK(!OSCIFrequencyText(osci.Frequency, sep).isEmpty());

    // Any double, any number of decimals: the fast path must agree with the
    // digit-string rounding.
    double value;
    std::memcpy(&value, bytes + 29, sizeof value);
    const int decimals = bytes[37] % 20;
    FUZZ_CHECK(FormatFixed(value, decimals, sep) ==
               NumberFormatDetail::FormatFixedByDigits(value, decimals, sep));
    FUZZ_CHECK(!FormatFourRange(value, sep).isEmpty());
    DateText(value);
    TimeText(value);

    // The code page: every byte string round-trips; any UTF-16 encodes.
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    bool lossy = true;
    FUZZ_CHECK(ToWin1251(FromWin1251(raw), &lossy) == raw && !lossy);
    QString utf16(qsizetype(size / 2), Qt::Uninitialized); // copied: data may be unaligned
    if (size >= 2)
        std::memcpy(utf16.data(), data, (size / 2) * sizeof(char16_t));
    FUZZ_CHECK(ToWin1251(utf16).size() <= utf16.size());
    return 0;
}
