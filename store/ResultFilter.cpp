/*
 * Describes a result filter in words, saves it as one JSON line for the settings and reads it
 * back, and decides rows through two matchers. Each matcher is built once per filter and table. It
 * turns the date bounds into day numbers, trims the search text, and decodes every comment of the
 * table once into a hit flag by comment index, so that each row afterwards costs only comparisons.
 * When the filter IsEmpty, the matcher accepts every row without looking at it.
 */
#include "ResultFilter.h"

#include "ResultRecords.h"
#include "ResultStatistics.h"
#include "Win1251.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// Day zero of the rows' stored dates, the same base DaysSince1899 counts from, so a QDate and a
// row's Date count days alike.
const QDate DayZero(1899, 12, 30);
constexpr double Inf = std::numeric_limits<double>::infinity();

// A bound as a day number, or −Inf or +Inf when it is unset or invalid, so an open end never
// excludes a row. For 1 March 2000 it gives 36586; a row stamped 36586.75 (18:00 that day) floors
// to that number in DateIn.
double DayOf(const std::optional<QDate>& date, double none)
{
    return date && date->isValid() ? double(DayZero.daysTo(*date)) : none;
}

// Whether the row's date lies in the range; a row without a date only when
// there is no range.
template <typename Row> bool DateIn(const Row& row, double from, double to)
{
    // With both ends open the date is no condition, so rows with a NULL or non-finite date still
    // pass.
    if (from == -Inf && to == Inf)
        return true;
    if (row.IsNull(Row::DateColumn) || !std::isfinite(row.Date))
        return false;
    // Dropping the time of day lets DateTo include its whole day.
    const double day = std::floor(row.Date);
    return day >= from && day <= to;
}

// Both bounds are inclusive and an unset bound is open; a missing or non-finite value fails
// whenever a range applies.
bool ValueIn(std::optional<double> value, const TResultFilter& f)
{
    if (!value || !std::isfinite(*value))
        return false;
    return (!f.ValueFrom || *value >= *f.ValueFrom) && (!f.ValueTo || *value <= *f.ValueTo);
}

// One flag per comment of the table, so rows look up their comment index instead of decoding text.
// An empty comment never matches.
std::vector<uint8_t> CommentHits(const std::vector<QByteArray>& comments, const QString& needle)
{
    std::vector<uint8_t> hits(comments.size());
    for (size_t i = 0; i < comments.size(); ++i)
        hits[i] = !comments[i].isEmpty() &&
                  FromWin1251(comments[i]).contains(needle, Qt::CaseInsensitive);
    return hits;
}

// Up to 10 significant digits, with the given separator and a typographic minus in place of the
// leading hyphen: −2.5 with "," gives "−2,5".
QString Number(double value, const QString& separator)
{
    QString text = QString::number(value, 'g', 10);
    text.replace(QLatin1Char('.'), separator);
    if (value < 0)
        text.replace(0, 1, QStringLiteral("−"));
    return text;
}

} // namespace

// ---------------------------------------------------------------- the filter

bool TResultFilter::IsEmpty() const
{
    // Blank-only text counts as no text, and a value column without either bound counts as no
    // range.
    return !DateFrom && !DateTo && Text.trimmed().isEmpty() && !HasValueRange() &&
           !OutOfTolerance && !LastReading;
}

QString TResultFilter::Describe(TResultKind kind, uint16_t effortUnit,
                                const QString& decimalSeparator) const
{
    const QString conditions = Conditions(kind, effortUnit, decimalSeparator);
    return conditions.isEmpty() ? QString() : QStringLiteral("Отбор: ") + conditions;
}

QString TResultFilter::Conditions(TResultKind kind, uint16_t effortUnit,
                                  const QString& decimalSeparator) const
{
    QStringList parts;
    const auto date = [](const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); };
    // Parts follow a fixed order (dates, text, value range, tolerance, last reading) and are
    // joined by "; ".
    if (DateFrom && DateTo)
        parts << date(*DateFrom) + QStringLiteral("–") + date(*DateTo);
    else if (DateFrom)
        parts << QStringLiteral("с ") + date(*DateFrom);
    else if (DateTo)
        parts << QStringLiteral("по ") + date(*DateTo);
    const QString text = Text.trimmed();
    if (!text.isEmpty())
        parts << (kind == TResultKind::TNZ ? QStringLiteral("комментарий содержит «%1»")
                                           : QStringLiteral("комментарий, режим или параметр "
                                                            "содержит «%1»"))
                     .arg(text);
    if (HasValueRange()) {
        QString name, unit;
        // Name and unit follow the kind. For stress, the G column shows the effort unit (0 for
        // МПа, else кг/см2), and any other column shows e in %. Every vibration range is f in Гц.
        // For example, scEffortError with 5 and 10 reads «e от 5 до 10 %».
        if (kind == TResultKind::TNZ && ValueColumn == scMsrEffort) {
            name = QStringLiteral("G");
            unit = effortUnit == 0 ? QStringLiteral(" МПа") : QStringLiteral(" кг/см2");
        } else if (kind == TResultKind::TNZ) {
            name = QStringLiteral("e");
            unit = QStringLiteral(" %");
        } else {
            name = QStringLiteral("f");
            unit = QStringLiteral(" Гц");
        }
        QString range = name;
        if (ValueFrom)
            range += QStringLiteral(" от ") + Number(*ValueFrom, decimalSeparator);
        if (ValueTo)
            range += QStringLiteral(" до ") + Number(*ValueTo, decimalSeparator);
        parts << range + unit;
    }
    // Stated only for stress, since only the stress matcher applies it.
    if (OutOfTolerance && kind == TResultKind::TNZ)
        parts << QStringLiteral("только вне допуска");
    if (LastReading)
        parts << QStringLiteral("из последнего чтения");
    return parts.join(QStringLiteral("; "));
}

QString TResultFilter::ToSettingsText() const
{
    // Only set fields are written, so a default filter saves as "{}". The text is kept untrimmed,
    // and Compact keeps the result on one line.
    QJsonObject o;
    const auto iso = [](const QDate& d) { return d.toString(Qt::ISODate); };
    if (DateFrom)
        o[QStringLiteral("from")] = iso(*DateFrom);
    if (DateTo)
        o[QStringLiteral("to")] = iso(*DateTo);
    if (!Text.isEmpty())
        o[QStringLiteral("text")] = Text;
    if (ValueColumn >= 0)
        o[QStringLiteral("column")] = ValueColumn;
    if (ValueFrom)
        o[QStringLiteral("min")] = *ValueFrom;
    if (ValueTo)
        o[QStringLiteral("max")] = *ValueTo;
    if (OutOfTolerance)
        o[QStringLiteral("out")] = true;
    if (LastReading)
        o[QStringLiteral("last")] = true;
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TResultFilter TResultFilter::FromSettingsText(const QString& text)
{
    TResultFilter f;
    // A text that is not a JSON object gives the default filter, which IsEmpty.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return f;
    const QJsonObject o = doc.object();
    // A date that fails ISO parsing, or a bound that is not a finite number, is left unset instead
    // of rejecting the whole filter.
    const auto date = [&](const char* key) -> std::optional<QDate> {
        const QDate d = QDate::fromString(o.value(QLatin1String(key)).toString(), Qt::ISODate);
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    };
    const auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isDouble() && std::isfinite(v.toDouble()) ? std::optional<double>(v.toDouble())
                                                           : std::nullopt;
    };
    f.DateFrom = date("from");
    f.DateTo = date("to");
    f.Text = o.value(QStringLiteral("text")).toString();
    // Only the three columns a matcher knows are kept; any other number, or none, gives -1 and
    // thus no value range.
    const int column = o.value(QStringLiteral("column")).toInt(-1);
    f.ValueColumn =
        column == scMsrEffort || column == scEffortError || column == vcFrequency ? column : -1;
    f.ValueFrom = number("min");
    f.ValueTo = number("max");
    f.OutOfTolerance = o.value(QStringLiteral("out")).toBool();
    f.LastReading = o.value(QStringLiteral("last")).toBool();
    return f;
}

// ---------------------------------------------------------------- stress rows

TStressMatcher::TStressMatcher(const TResultFilter& filter, const TResultTable<TStressRow>& table,
                               const TFilterContext& context)
    : FFilter(filter), FContext(context), FDayFrom(DayOf(filter.DateFrom, -Inf)),
      FDayTo(DayOf(filter.DateTo, Inf))
{
    // Trimmed as in IsEmpty, so blank text neither builds hit flags nor counts as a condition.
    const QString needle = filter.Text.trimmed();
    FText = !needle.isEmpty();
    if (FText)
        FCommentHits = CommentHits(table.Comments(), needle);
    FAll = filter.IsEmpty();
}

bool TStressMatcher::operator()(const TStressRow& row) const
{
    if (FAll)
        return true;
    if (!DateIn(row, FDayFrom, FDayTo))
        return false;
    if (FText && !(row.Comment < FCommentHits.size() && FCommentHits[row.Comment]))
        return false;
    if (FFilter.LastReading && !FContext.LastReading.Contains(row.Key))
        return false;
    // e is computed only when the tolerance or an e range asks for it; a row without e fails the
    // tolerance test.
    if (FFilter.OutOfTolerance || FFilter.ValueColumn == scEffortError) {
        const std::optional<double> e = EffortErrorOf(row);
        if (FFilter.OutOfTolerance && !(e && IsOutOfTolerance(*e, FContext.Tolerance)))
            return false;
        if (FFilter.ValueColumn == scEffortError && FFilter.HasValueRange() && !ValueIn(e, FFilter))
            return false;
    }
    // G is compared in the unit shown, so the bounds mean what the user sees in the grid; a NULL G
    // fails any range.
    if (FFilter.ValueColumn == scMsrEffort && FFilter.HasValueRange()) {
        const std::optional<double> g = row.IsNull(scMsrEffort)
                                            ? std::nullopt
                                            : ShownEffort(row.MsrEffort, FContext.EffortUnit);
        if (!ValueIn(g, FFilter))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- vibration rows

TVibrationMatcher::TVibrationMatcher(const TResultFilter& filter,
                                     const TResultTable<TVibrationRow>& table,
                                     const TFilterContext& context)
    : FFilter(filter), FContext(context), FDayFrom(DayOf(filter.DateFrom, -Inf)),
      FDayTo(DayOf(filter.DateTo, Inf)), FNeedle(filter.Text.trimmed())
{
    FText = !FNeedle.isEmpty();
    if (FText)
        FCommentHits = CommentHits(table.Comments(), FNeedle);
    FAll = filter.IsEmpty();
}

// The cache is keyed by the raw bytes, so equal texts share one decode and one search; an empty
// text never matches.
bool TVibrationMatcher::TextHit(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    // Modes and parameters repeat: each distinct text is decoded once.
    auto it = FTextHits.constFind(text);
    if (it == FTextHits.constEnd())
        it = FTextHits.insert(text, FromWin1251(text).contains(FNeedle, Qt::CaseInsensitive));
    return *it;
}

bool TVibrationMatcher::operator()(const TVibrationRow& row)
{
    if (FAll)
        return true;
    if (!DateIn(row, FDayFrom, FDayTo))
        return false;
    if (FFilter.LastReading && !FContext.LastReading.Contains(row.Key))
        return false;
    if (FFilter.ValueColumn == vcFrequency && FFilter.HasValueRange()) {
        // A NULL frequency and one holding the MissingFloat marker are both missing, and both fail
        // a frequency range.
        const bool missing = row.IsNull(vcFrequency) || IsMissingFloat(row.Frequency);
        if (!ValueIn(missing ? std::nullopt : std::optional<double>(row.Frequency), FFilter))
            return false;
    }
    // The text test comes last because it may decode. A row passes when its comment, mode or
    // parameter contains the needle. Each later source is checked only while the earlier ones
    // miss, and only when it is not NULL.
    if (FText) {
        const bool hit = (row.Comment < FCommentHits.size() && FCommentHits[row.Comment]) ||
                         (!row.IsNull(vcMode) && TextHit(row.Mode)) ||
                         (!row.IsNull(vcParam) && TextHit(row.Param));
        if (!hit)
            return false;
    }
    return true;
}
