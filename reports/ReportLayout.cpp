#include "ReportLayout.h"

#include <QLocale>

#include <algorithm>
#include <initializer_list>

namespace {

TReportColumn Column(int left, int right, const char* title, const char* field, int boxX,
                     int boxWidth, Qt::Alignment align, TCellKind kind, bool titleWithUnit = false)
{
    return TReportColumn{left,
                         right,
                         QString::fromUtf8(title),
                         QString::fromLatin1(field),
                         boxX,
                         boxWidth,
                         align,
                         titleWithUnit,
                         kind};
}

constexpr TCellKind Txt = TCellKind::Text, Num = TCellKind::Number, Day = TCellKind::Date,
                    Clock = TCellKind::Time;

} // namespace

TReportTemplate StressReportTemplate()
{
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight;
    TReportTemplate t;
    t.Title = QString::fromUtf8("ТНЗ");
    t.Columns = {
        Column(56, 136, "Дата", "MSR_DATE", 60, 76, L, Day),
        Column(136, 216, "Время", "MSR_TIME", 140, 76, L, Clock),
        Column(216, 280, "№", "MSR_NUMBER", 216, 60, R, Num),
        Column(280, 344, "L, м", "REINF_LENGTH", 280, 60, R, Num),
        Column(344, 392, "d, мм", "REINF_DIAMETER", 344, 44, R, Num),
        Column(392, 456, "G0", "PROJ_EFFORT", 392, 60, R, Num, true),
        Column(456, 520, "G", "MSR_EFFORT", 456, 60, R, Num, true),
        Column(520, 568, "e, %", "EFFORT_ERROR", 520, 44, R, Num),
        Column(568, 616, "dL, см", "DELTA_LENGTH", 568, 44, R, Num),
        Column(616, 680, "f, Гц", "FREQUENCY", 616, 60, R, Num),
        Column(680, 732, "П, %", "NOISE", 680, 48, R, Num),
    };
    t.FooterDateX = 56;
    t.FooterDateWidth = 220;
    t.FooterPageX = 345;
    t.FooterPageWidth = 148;
    return t;
}

TReportTemplate VibrationReportTemplate()
{
    const Qt::Alignment L = Qt::AlignLeft, R = Qt::AlignRight;
    TReportTemplate t;
    t.Title = QString::fromUtf8("ОСЦИ");
    t.Columns = {
        Column(56, 136, "Дата", "MSR_DATE", 60, 76, L, Day),
        Column(136, 216, "Время", "MSR_TIME", 140, 76, L, Clock),
        Column(216, 280, "№", "MSR_NUMBER", 220, 56, R, Num),
        Column(280, 408, "Режим", "MSR_MODE", 284, 120, L, Txt),
        Column(408, 472, "f, Гц", "FREQUENCY", 408, 60, R, Num),
        Column(472, 520, "П, %", "NOISE", 472, 44, R, Num),
        Column(520, 740, "Параметр", "MSR_PARAM", 524, 216, L, Txt),
    };
    t.FooterDateX = 60;
    t.FooterDateWidth = 216;
    t.FooterPageX = 329;
    t.FooterPageWidth = 180;
    return t;
}

QString EffortUnitText(uint16_t effortUnit)
{
    return QString::fromUtf8(effortUnit == 0 ? ", МПа" : ", кг/см2");
}

QString TReportTable::ColumnTitle(int column) const
{
    const TReportColumn& c = Template.Columns.at(column);
    return c.TitleWithUnit ? c.Title + EffortUnit : c.Title;
}

double ReportUnits::ToMillimetres(double units)
{
    return units * 25.4 / PerInch;
}

double ReportUnits::FromMillimetres(double mm)
{
    return mm * PerInch / 25.4;
}

TReportPlacement PlaceReport(double pageWidthMm, double pageHeightMm, double leftMm, double topMm,
                             double rightMm, double bottomMm)
{
    using namespace ReportUnits;
    auto margin = [](double printerMm) { return std::max(PrintMarginMm, printerMm + 1); };
    const double left = FromMillimetres(margin(leftMm)), top = FromMillimetres(margin(topMm));
    const double width = FromMillimetres(pageWidthMm) - left - FromMillimetres(margin(rightMm));
    const double height = FromMillimetres(pageHeightMm) - top - FromMillimetres(margin(bottomMm));
    const double blockWidth = BlockRight - BlockLeft, blockHeight = BlockBottom - BlockTop;
    TReportPlacement place;
    place.Scale = std::max(0.05, std::min({1.0, width / blockWidth, height / blockHeight}));
    // Centred across the sheet, from the top margin down.
    place.OffsetX = left + (width - blockWidth * place.Scale) / 2 - BlockLeft * place.Scale;
    place.OffsetY = top - BlockTop * place.Scale;
    return place;
}

namespace {

// "-12", "3,5", "0.125": an optional minus, digits, and either separator
// followed by digits.
bool ReadNumber(const QString& text, double* value, int* decimals)
{
    const int n = int(text.size());
    int i = n > 0 && text[0] == u'-' ? 1 : 0;
    const int firstDigit = i;
    while (i < n && text[i].isDigit() && text[i].unicode() < 0x80)
        ++i;
    if (i == firstDigit || i - firstDigit > 15)
        return false;
    int separator = -1;
    if (i < n && (text[i] == u',' || text[i] == u'.')) {
        separator = i++;
        const int firstDecimal = i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 0x80)
            ++i;
        if (i == firstDecimal)
            return false;
    }
    if (i != n)
        return false;
    QString plain = text;
    if (separator >= 0)
        plain[separator] = u'.';
    bool ok = false;
    *value = plain.toDouble(&ok); // C locale whatever the user's is
    *decimals = separator >= 0 ? n - separator - 1 : 0;
    return ok;
}

// "07.03.2024", "09:05:03": fields of fixed digit counts between separators.
// (QDate::fromString costs a hundred times more, and exports read every cell.)
bool ReadFields(const QString& text, QChar separator, std::initializer_list<int> widths,
                std::initializer_list<int*> values)
{
    qsizetype at = 0;
    auto value = values.begin();
    for (int width : widths) {
        if (at > 0) {
            if (at >= text.size() || text[at] != separator)
                return false;
            ++at;
        }
        int v = 0;
        for (int i = 0; i < width; ++i, ++at) {
            if (at >= text.size() || text[at] < u'0' || text[at] > u'9')
                return false;
            v = v * 10 + (text[at].unicode() - u'0');
        }
        **value++ = v;
    }
    return at == text.size();
}

} // namespace

TCellValue ReadCellValue(TCellKind kind, const QString& text)
{
    TCellValue cell;
    switch (kind) {
    case TCellKind::Text:
        break;
    case TCellKind::Number:
        if (ReadNumber(text, &cell.Value, &cell.Decimals))
            cell.Type = TCellValue::Number;
        break;
    case TCellKind::Date: {
        // Spreadsheets count days from 1900 and miscount its first two months.
        int day = 0, month = 0, year = 0;
        if (ReadFields(text, u'.', {2, 2, 4}, {&day, &month, &year})) {
            const QDate date(year, month, day);
            if (date.isValid() && date >= QDate(1900, 3, 1)) {
                cell.Type = TCellValue::Date;
                cell.Value = double(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
            }
        }
        break;
    }
    case TCellKind::Time: {
        int hours = 0, minutes = 0, seconds = 0;
        if (ReadFields(text, u':', {2, 2, 2}, {&hours, &minutes, &seconds}) && hours < 24 &&
            minutes < 60 && seconds < 60) {
            cell.Type = TCellValue::Time;
            cell.Value = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
        }
        break;
    }
    }
    return cell;
}

QString FooterDateTimeText(const QDateTime& at)
{
    const QLocale locale;
    return locale.toString(at.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
           locale.toString(at.time(), QLocale::ShortFormat);
}

QString FooterPageText(int pageNumber)
{
    return QString::fromUtf8("Страница ") + QString::number(pageNumber);
}

TReportLayout BuildReportPages(const TReportTable& table, const QDateTime& at)
{
    using namespace ReportUnits;
    TReportLayout layout;
    layout.FooterDateTime = FooterDateTimeText(at);

    const int rowCount = int(table.Rows.size());
    if (rowCount == 0) {
        layout.Pages.push_back(TReportPage{1, false, 0, 0});
        return layout;
    }
    TReportPage page{1, true, 0, 0};
    int y = HeaderHeight;
    for (int row = 0; row < rowCount; ++row) {
        if (y + DataHeight > FooterTop && page.RowCount > 0) {
            layout.Pages.push_back(page);
            page = TReportPage{page.Number + 1, true, row, 0};
            y = HeaderHeight;
        }
        ++page.RowCount;
        y += DataHeight;
    }
    layout.Pages.push_back(page);
    return layout;
}
