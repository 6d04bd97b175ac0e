#pragma once
// The user's question of a result grid: which rows to show. Plain values, an
// empty filter shows every row; the rows it lets through are decided by the
// matchers below over the typed rows, never over the texts of the grid.

#include "MainDataModule.h"
#include "ResultRows.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

struct TResultFilter
{
    std::optional<QDate> DateFrom; // the measurement's date, both ends included
    std::optional<QDate> DateTo;
    // Contained in the comment, and for vibration also in the mode or the
    // parameter; case-insensitive (Cyrillic included), blanks around ignored.
    QString Text;
    // The column whose value must lie in [ValueFrom, ValueTo]: scMsrEffort (G
    // in the unit shown) or scEffortError (e, %) for stress, vcFrequency for
    // vibration. A row without a value there is left out while a bound is set.
    int ValueColumn = -1;
    std::optional<double> ValueFrom;
    std::optional<double> ValueTo;
    bool OutOfTolerance = false; // stress: |e| beyond the tolerance of the marks
    bool LastReading = false;    // added by the last reading in this run

    bool IsEmpty() const;
    bool HasValueRange() const { return ValueColumn >= 0 && (ValueFrom || ValueTo); }
    bool operator==(const TResultFilter& other) const = default;

    // The filter in words with its label, as the filter bar states it:
    // «Отбор: 01.03.2026–31.03.2026; комментарий содержит «ось 5»; только вне
    // допуска». Empty for an empty filter.
    QString Describe(TResultKind kind, uint16_t effortUnit,
                     const QString& decimalSeparator = QStringLiteral(",")) const;
    // The conditions alone, for a report that puts its own label «Отбор:»
    // before them: «01.03.2026–31.03.2026; только вне допуска».
    QString Conditions(TResultKind kind, uint16_t effortUnit,
                       const QString& decimalSeparator = QStringLiteral(",")) const;

    // One line for the settings file, and back; a text that is not one gives
    // an empty filter.
    QString ToSettingsText() const;
    static TResultFilter FromSettingsText(const QString& text);
};

// What a filter depends on besides the rows.
struct TFilterContext
{
    uint16_t EffortUnit = 0;
    double Tolerance = TMainDataModule::DefaultEffortTolerance;
    TKeyRange LastReading;
};

// Decides rows of one table for one filter. Made once per filter and table
// (it reads every comment once); asked once per row.
class TStressMatcher
{
public:
    TStressMatcher(const TResultFilter& filter, const TResultTable<TStressRow>& table,
                   const TFilterContext& context);
    bool operator()(const TStressRow& row) const;
    bool AcceptsAll() const { return FAll; }

private:
    TResultFilter FFilter;
    TFilterContext FContext;
    double FDayFrom, FDayTo;
    std::vector<uint8_t> FCommentHits; // by comment index
    bool FText = false;
    bool FAll = false;
};

class TVibrationMatcher
{
public:
    TVibrationMatcher(const TResultFilter& filter, const TResultTable<TVibrationRow>& table,
                      const TFilterContext& context);
    // Not const: distinct mode and parameter texts are decided once.
    bool operator()(const TVibrationRow& row);
    bool AcceptsAll() const { return FAll; }

private:
    bool TextHit(const QByteArray& text);

    TResultFilter FFilter;
    TFilterContext FContext;
    double FDayFrom, FDayTo;
    QString FNeedle;
    std::vector<uint8_t> FCommentHits;
    QHash<QByteArray, bool> FTextHits;
    bool FText = false;
    bool FAll = false;
};
