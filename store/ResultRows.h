#pragma once
// The rows of a project as the program holds them: one plain value per stress
// or vibration result, with the columns of its table, which of them are NULL
// in the file, and what is pending for it until the next save.

#include <QByteArray>

#include <cstdint>
#include <limits>

// What a save still has to write for a row that is shown. Rows deleted since
// the last save are not shown; the store keeps them apart.
enum TRowPending : uint8_t
{
    rpNone = 0,
    rpAdded = 1,          // not in the file yet: INSERT
    rpCommentChanged = 2, // in the file with another comment: UPDATE of that column
};

// Rows carry no comment text themselves (most have none); they point into
// their table's list of comments.
inline constexpr uint32_t NoComment = std::numeric_limits<uint32_t>::max();

// The columns of the two kinds, in the order of their tables.
enum TStressColumn : uint8_t
{
    scDate,        // MSR_DATE
    scTime,        // MSR_TIME
    scNumber,      // MSR_NUMBER
    scLength,      // REINF_LENGTH, cm
    scDiameter,    // REINF_DIAMETER, mm
    scProjEffort,  // PROJ_EFFORT, MPa
    scMsrEffort,   // MSR_EFFORT, MPa or MissingInt
    scEffortError, // EFFORT_ERROR, % or MissingFloat
    scDeltaLength, // DELTA_LENGTH or MissingFloat
    scFrequency,   // FREQUENCY, Hz or MissingFloat
    scNoise,       // NOISE, % or MissingInt
    scColumnCount
};
enum TVibrationColumn : uint8_t
{
    vcDate,      // MSR_DATE
    vcTime,      // MSR_TIME
    vcNumber,    // MSR_NUMBER
    vcMode,      // MSR_MODE
    vcFrequency, // FREQUENCY, Hz or MissingFloat
    vcNoise,     // NOISE, % or MissingInt
    vcParam,     // MSR_PARAM
    vcColumnCount
};

// A stress result (TNZ_RESULT_TABLE). Date-times are days since 30.12.1899.
struct TStressRow
{
    static constexpr int DateColumn = scDate;
    static constexpr int NumberColumn = scNumber;

    double Date = 0;
    double Time = 0;
    int32_t Key = 0;
    int32_t Number = 0;
    int32_t Length = 0;
    int32_t Diameter = 0;
    int32_t ProjEffort = 0;
    int32_t MsrEffort = 0;
    float EffortError = 0;
    float DeltaLength = 0;
    float Frequency = 0;
    int32_t Noise = 0;
    uint32_t Comment = NoComment;
    uint16_t Nulls = 0; // a bit per TStressColumn that is NULL in the file
    uint8_t Pending = rpNone;

    bool IsNull(int column) const { return (Nulls >> column) & 1u; }
};

// A vibration result (OSCI_RESULT_TABLE). Mode and Param are Windows-1251.
struct TVibrationRow
{
    static constexpr int DateColumn = vcDate;
    static constexpr int NumberColumn = vcNumber;

    double Date = 0;
    double Time = 0;
    int32_t Key = 0;
    int32_t Number = 0;
    QByteArray Mode;
    QByteArray Param;
    float Frequency = 0;
    int32_t Noise = 0;
    uint32_t Comment = NoComment;
    uint16_t Nulls = 0; // a bit per TVibrationColumn
    uint8_t Pending = rpNone;

    bool IsNull(int column) const { return (Nulls >> column) & 1u; }
};

// The order rows are shown, reported and exported in: by date-time, then by
// number, NULLs first. Rows with equal keys keep their order.
template <typename Row> bool ShownBefore(const Row& a, const Row& b)
{
    const bool aNullDate = a.IsNull(Row::DateColumn), bNullDate = b.IsNull(Row::DateColumn);
    if (aNullDate != bNullDate)
        return aNullDate;
    if (!aNullDate && a.Date != b.Date)
        return a.Date < b.Date;
    const bool aNullNumber = a.IsNull(Row::NumberColumn);
    const bool bNullNumber = b.IsNull(Row::NumberColumn);
    if (aNullNumber != bNullNumber)
        return aNullNumber;
    return !aNullNumber && a.Number < b.Number;
}
