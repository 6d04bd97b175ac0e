// Formats every cell of a 1,000,000-row stress grid once, in both stress
// units, and prints the time: what a grid scrolled from end to end costs.

#include "DisplayText.h"
#include "NumberFormat.h"
#include "ResultRecords.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

// A million rows at 11 cells each gives 11,000,000 formatted cells for each unit.
constexpr int RowCount = 1000000;

// Builds raw records from a seeded generator, writes the chosen fields into fixed byte positions
// with the low byte first, and converts each record in place into the row vector.
std::vector<TTNZResult> MakeRows()
{
    // The fixed seed makes the grid the same on every run, so timings from different runs can be
    // compared.
    QRandomGenerator rng(42);
    std::vector<TTNZResult> rows(RowCount);
    for (int i = 0; i < RowCount; ++i) {
        TsrcTNZResult src;
        // All bytes are randomised first, so the bytes not overwritten below still vary from row
        // to row.
        for (auto& b : src.Bytes)
            b = uint8_t(rng.bounded(256));
        // Plausible bars with a few missing values among them.
        const uint16_t length = uint16_t(100 + rng.bounded(2000));
        // About one row in ten gets 0, one of the missing values; the others fall in 500..1499.
        const uint16_t projEffort = uint16_t(rng.bounded(10) == 0 ? 0 : 500 + rng.bounded(1000));
        // Gives a value between 5 and 205.
        const float frequency = float(5 + rng.generateDouble() * 200);
        // The float's bits are taken as an integer so they can be split into bytes 18..21, lowest
        // first.
        const uint32_t f = std::bit_cast<uint32_t>(frequency);
        // The six parts have the ranges 0..59, 0..59, 0..23, 1..28, 1..12 and 0..29, and go into
        // bytes 4..9 in this order.
        const uint8_t date[6] = {uint8_t(rng.bounded(60)),     uint8_t(rng.bounded(60)),
                                 uint8_t(rng.bounded(24)),     uint8_t(1 + rng.bounded(28)),
                                 uint8_t(1 + rng.bounded(12)), uint8_t(rng.bounded(30))};
        for (int k = 0; k < 6; ++k)
            src.Bytes[4 + k] = date[k];
        // Only the low 16 bits of the index are kept, so numbers wrap after 65535; for example, i
        // = 300 gives bytes 0x2C and 0x01.
        src.Bytes[10] = uint8_t(i);
        src.Bytes[11] = uint8_t(i >> 8);
        // The length is 100..2099, stored in bytes 12..13 with the low byte first.
        src.Bytes[12] = uint8_t(length);
        src.Bytes[13] = uint8_t(length >> 8);
        src.Bytes[14] = uint8_t(projEffort);
        src.Bytes[15] = uint8_t(projEffort >> 8);
        src.Bytes[16] = uint8_t(8 + rng.bounded(30));
        // About one row in twenty gets 255; the others get 0..99.
        src.Bytes[17] = uint8_t(rng.bounded(20) == 0 ? 255 : rng.bounded(100));
        for (int k = 0; k < 4; ++k)
            src.Bytes[18 + k] = uint8_t(f >> (8 * k));
        ConvertTNZResult(src, rows[std::size_t(i)]);
    }
    return rows;
}

// Returns the total length so the work cannot be optimised away.
qsizetype FormatAll(const std::vector<TTNZResult>& rows, uint16_t unit, const QString& sep)
{
    // The lengths are summed so that each formatted string is used.
    qsizetype total = 0;
    for (const TTNZResult& r : rows) {
        total += DateText(r.DateTime).size();
        total += TimeText(r.DateTime).size();
        total += QString::number(r.Number).size();
        total += LengthText(r.Length).size();
        total += QString::number(r.Diameter).size();
        // Only the two stress cells depend on the unit, so they are the only ones that differ
        // between the two timed passes.
        total += StressText(r.ProjEffort, unit).size();
        total += StressText(r.MsrEffort, unit).size();
        // The separator is passed in instead of being looked up for each cell.
        total += EffortErrorText(r.EffortError, sep).size();
        total += DeltaLengthText(r.DeltaLength, sep).size();
        total += TNZFrequencyText(r.Frequency, sep).size();
        total += NoiseText(r.Noise).size();
    }
    return total;
}

} // namespace

int main()
{
    // The rows are built before any timer starts, so generating them is not counted.
    const std::vector<TTNZResult> rows = MakeRows();
    // The separator is looked up once, outside every timed loop.
    const QString sep = RegionalDecimalSeparator();
    // Units 0 and 1 are printed as MPa and kgf/cm2.
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype chars = FormatAll(rows, unit, sep);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // ns/cell is ms·1e6/(RowCount·11); for example, 550 ms gives 550e6/11e6 = 50 ns.
        std::printf("display texts, %s: %d rows x 11 cells in %.1f ms (%.1f ns/cell, %lld chars)\n",
                    unit == 0 ? "MPa" : "kgf/cm2", RowCount, ms, ms * 1e6 / (RowCount * 11.0),
                    static_cast<long long>(chars));
    }
    // The number pattern alone, against the digit-string rounding it avoids.
    for (bool fast : {true, false}) {
        QElapsedTimer timer;
        timer.start();
        qsizetype chars = 0;
        // The same frequencies go through both routines with two decimals, so the times and
        // character totals can be compared.
        for (const TTNZResult& r : rows) {
            chars += fast ? FormatFixed(r.Frequency, 2, sep).size()
                          : NumberFormatDetail::FormatFixedByDigits(r.Frequency, 2, sep).size();
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // ns/value is ms·1e6/RowCount; for example, 120 ms gives 120 ns.
        std::printf("pattern \"0.00\", %s: %d values in %.1f ms (%.1f ns/value, %lld chars)\n",
                    fast ? "FormatFixed" : "digit-string rounding", RowCount, ms,
                    ms * 1e6 / RowCount, static_cast<long long>(chars));
    }
    return 0;
}
