/*
 * Defines the two report templates and turns a report table into plain data for printing and
 * export: column lists, wrapped texts, page breaks, the placement on a sheet, and cell values read
 * back from their texts. BuildReportPages wraps the head facts, figures and comments through
 * WrapReportText, which uses one shared TTextMeasure. It then walks the rows with a running y in
 * layout units, checked against FooterTop. ReadCellValue parses numbers, dates and times without
 * the user's locale, and ReportPeriod reuses it for the date range.
 */
#include "ReportLayout.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// Arguments follow the template tables below; the braces follow TReportColumn's member order,
// where TitleWithUnit precedes Kind.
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

// Short names keep each template row on one line.
constexpr TCellKind Txt = TCellKind::Text, Num = TCellKind::Number, Day = TCellKind::Date,
                    Clock = TCellKind::Time;

} // namespace

// Each column's Left equals the previous Right, so the table runs from 56 to 732 without gaps; G0
// and G append EffortUnit to their titles.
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

// This table ends at 740, which is BlockRight, so it is the widest block PlaceReport must fit.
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
    // Only 0 selects the first text; any other value gives the second.
    return QString::fromUtf8(effortUnit == 0 ? ", МПа" : ", кг/см2");
}

QString TReportTable::ColumnTitle(int column) const
{
    // at() throws std::out_of_range for a column the template lacks.
    const TReportColumn& c = Template.Columns.at(column);
    return c.TitleWithUnit ? c.Title + EffortUnit : c.Title;
}

double ReportUnits::ToMillimetres(double units)
{
    // The page width of 757 units gives 757 * 25.4 / 91.6256 ≈ 209.85 mm.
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
    // Uses the larger of PrintMarginMm and the printer's border plus 1 mm; a 12 mm border gives
    // 13.
    auto margin = [](double printerMm) { return std::max(PrintMarginMm, printerMm + 1); };
    const double left = FromMillimetres(margin(leftMm)), top = FromMillimetres(margin(topMm));
    const double width = FromMillimetres(pageWidthMm) - left - FromMillimetres(margin(rightMm));
    const double height = FromMillimetres(pageHeightMm) - top - FromMillimetres(margin(bottomMm));
    const double blockWidth = BlockRight - BlockLeft, blockHeight = BlockBottom - BlockTop;
    TReportPlacement place;
    // The scale never exceeds 1, so the block is only ever shrunk; 0.05 keeps it positive when the
    // printable area is tiny or negative. On A4 with no printer border, every margin is 11 mm ≈
    // 39.68 units, and the area is 678.17 by 992.01. Against the 700 by 1063 block this gives
    // min(1, 0.969, 0.933) = 0.933.
    place.Scale = std::max(0.05, std::min({1.0, width / blockWidth, height / blockHeight}));
    // Centred across the sheet, from the top margin down.
    place.OffsetX = left + (width - blockWidth * place.Scale) / 2 - BlockLeft * place.Scale;
    // Subtracting BlockTop * Scale puts the block's top (y = 8) on the top margin; in the A4 case
    // OffsetY = 39.68 - 7.47 ≈ 32.21.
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
    // Only ASCII digits count, since isDigit also accepts other scripts' digits; more than 15
    // integer digits leave the text as text.
    while (i < n && text[i].isDigit() && text[i].unicode() < 0x80)
        ++i;
    // An empty integer part fails, so ",5" and a lone "-" stay text.
    if (i == firstDigit || i - firstDigit > 15)
        return false;
    int separator = -1;
    if (i < n && (text[i] == u',' || text[i] == u'.')) {
        separator = i++;
        const int firstDecimal = i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 0x80)
            ++i;
        // A separator needs digits after it: "3," fails.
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
    // Widths and target pointers pair up in order, and each field must have exactly its width in
    // digits: "7.03.2024" fails on its first field.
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
    // Anything after the last field fails, e.g. "07.03.2024 " with a trailing space.
    return at == text.size();
}

} // namespace

TCellValue ReadCellValue(TCellKind kind, const QString& text)
{
    // The result starts as Text with value 0, and every failed parse leaves it so.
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
            // QDate rejects impossible dates such as 31.02.2024, which then stay text.
            const QDate date(year, month, day);
            if (date.isValid() && date >= QDate(1900, 3, 1)) {
                cell.Type = TCellValue::Date;
                // From March 1900 on, the count matches the spreadsheet serial: 01.03.1900 gives 2
                // + 31 + 28 = 61.
                cell.Value = double(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
            }
        }
        break;
    }
    case TCellKind::Time: {
        int hours = 0, minutes = 0, seconds = 0;
        // Fields outside a day stay text: "24:00:00" and "12:60:00" fail.
        if (ReadFields(text, u':', {2, 2, 2}, {&hours, &minutes, &seconds}) && hours < 24 &&
            minutes < 60 && seconds < 60) {
            cell.Type = TCellValue::Time;
            // "12:00:00" gives 43200 / 86400 = 0.5.
            cell.Value = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
        }
        break;
    }
    }
    return cell;
}

QString FooterDateTimeText(const QDateTime& at)
{
    // A default-constructed QLocale is the application's default, so the footer follows the user's
    // short date and time formats.
    const QLocale locale;
    return locale.toString(at.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
           locale.toString(at.time(), QLocale::ShortFormat);
}

QString FooterPageText(int pageNumber, int pageCount)
{
    return QString::fromUtf8("Страница %1 из %2").arg(pageNumber).arg(pageCount);
}

std::vector<TExportColumn> ExportColumns(const TReportTable& table)
{
    std::vector<TExportColumn> columns;
    for (int i = 0; i < int(table.Template.Columns.size()); ++i) {
        const TReportColumn& c = table.Template.Columns[size_t(i)];
        // Template columns are as wide as on paper (Right - Left); the marks column gets a fixed
        // 96 and the comment column a fixed 400.
        columns.push_back({table.ColumnTitle(i), c.Kind, c.Right - c.Left});
    }
    if (table.HasMarks)
        columns.push_back({QString::fromUtf8("Допуск"), TCellKind::Text, 96});
    // The comment column is present whether or not any row has a comment.
    columns.push_back({QString::fromUtf8("Комментарий"), TCellKind::Text, 400});
    return columns;
}

QStringList ExportCells(const TReportTable& table, int row)
{
    QStringList cells = table.Rows.at(size_t(row));
    // Short rows are padded with empty cells so that the mark and the comment stay under their own
    // titles.
    while (cells.size() < int(table.Template.Columns.size()))
        cells << QString();
    if (table.HasMarks)
        cells << RowMarkText(table.Mark(row));
    cells << table.Comment(row);
    return cells;
}

QString RowMarkText(TRowMark mark)
{
    switch (mark) {
    case TRowMark::Out:
        return QString::fromUtf8("вне допуска");
    case TRowMark::Unknown:
        return QString::fromUtf8("неизвестно");
    case TRowMark::None:
        break;
    }
    // None, and any value outside the enum, gives an empty text.
    return {};
}

QString RowMarkSign(TRowMark mark)
{
    switch (mark) {
    case TRowMark::Out:
        return QStringLiteral("!");
    case TRowMark::Unknown:
        return QStringLiteral("?");
    case TRowMark::None:
        break;
    }
    return {};
}

namespace {

// Wrapped texts are measured once, at a printer's resolution, in the font
// they are printed in; the printed lines are these lines, so what the page
// reserves is what it prints.
constexpr double MeasureDpi = 1200;
// Glyph widths differ a little between resolutions: a line may use this
// share of its box only.
constexpr double MeasureSlack = 0.95;

// Measures text on a 1x1 monochrome QImage whose resolution is set to MeasureDpi, so QTextLayout
// reports widths at that resolution rather than the screen's.
class TTextMeasure
{
public:
    TTextMeasure() : FDevice(1, 1, QImage::Format_Mono)
    {
        // 1200 / 0.0254 ≈ 47244.09, rounded to 47244 dots per metre.
        const int dotsPerMetre = int(std::lround(MeasureDpi / 0.0254));
        FDevice.setDotsPerMeterX(dotsPerMetre);
        FDevice.setDotsPerMeterY(dotsPerMetre);
        FFont = QFont(QStringLiteral("Times New Roman"));
        FFont.setPointSizeF(10);
    }

    // Turns CRLF, a lone CR and the Unicode line and paragraph separators into '\n'; other control
    // characters become spaces, so they neither break lines nor reach the layout.
    QStringList Wrap(const QString& text, double widthUnits) const
    {
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (QChar& c : plain) {
            if (c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u'\n';
            else if (c.unicode() < 0x20 && c != u'\n')
                c = u' ';
        }
        // A width of 100 units becomes 100 * 1200 / 91.6256 * 0.95 ≈ 1244.2 device pixels; the
        // floor of 1 keeps zero or negative widths workable.
        const double width =
            std::max(1.0, widthUnits * MeasureDpi / ReportUnits::PerInch * MeasureSlack);
        QStringList lines;
        for (const QString& paragraph : plain.split(u'\n')) {
            // A whitespace-only paragraph yields one empty line, so blank lines between paragraphs
            // survive.
            if (paragraph.trimmed().isEmpty()) {
                lines << QString();
                continue;
            }
            QTextLayout layout(paragraph, FFont, &FDevice);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                QString piece = paragraph.mid(line.textStart(), line.textLength());
                // A break at a word boundary leaves the space at the end of the line; it is
                // trimmed so the stored line is what is printed.
                while (!piece.isEmpty() && piece.back().isSpace())
                    piece.chop(1);
                lines << piece;
            }
            layout.endLayout();
        }
        // Blank lines at either end say nothing on paper.
        while (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        while (!lines.isEmpty() && lines.front().isEmpty())
            lines.removeFirst();
        return lines;
    }

private:
    QImage FDevice;
    QFont FFont;
};

// The head states the project, not its whole story: a description longer
// than this many lines ends in an ellipsis there (it stays whole in the
// project).
constexpr int MaxHeadFactLines = 12;

// Facts wrap to 740 - 56 - 120 - 4 = 560 units beside the label. An empty text still gets one line
// so that its label has a row. With maxLines 12, a 15-line text keeps 12 lines, and the last one
// gains " …"; 0 means no limit.
TWrappedFact WrapFact(const TReportFact& fact, int maxLines)
{
    using namespace ReportUnits;
    TWrappedFact wrapped{fact.first,
                         WrapReportText(fact.second, BlockRight - TableLeft - HeadLabelWidth - 4)};
    if (wrapped.Lines.isEmpty())
        wrapped.Lines << QString();
    if (maxLines > 0 && wrapped.Lines.size() > maxLines) {
        wrapped.Lines.resize(maxLines);
        wrapped.Lines.back() += QStringLiteral(" …");
    }
    return wrapped;
}

// Two facts of 1 and 3 lines give 4 * 15 = 60 units.
int FactsHeight(const std::vector<TWrappedFact>& facts)
{
    int lines = 0;
    for (const TWrappedFact& fact : facts)
        lines += int(fact.Lines.size());
    return lines * ReportUnits::LineHeight;
}

} // namespace

QStringList WrapReportText(const QString& text, double widthUnits)
{
    // The measure is built on the first call and then reused by every later one.
    static const TTextMeasure measure;
    return measure.Wrap(text, widthUnits);
}

int TReportLayout::HeadHeight() const
{
    // A single one-line fact gives 15 + 8 = 23 units.
    return HeadLines.empty() ? 0 : FactsHeight(HeadLines) + 8;
}

// Two one-line figures give 8 + 15 + 30 = 53 units.
int TReportLayout::FiguresHeight() const
{
    // A gap, the block's title, its lines.
    return FigureLines.empty() ? 0 : 8 + ReportUnits::LineHeight + FactsHeight(FigureLines);
}

QString ReportPeriod(const TReportTable& table)
{
    const auto& columns = table.Template.Columns;
    // Only the first Date column counts; rows whose cell there is missing or does not read as a
    // date are skipped.
    const auto dateColumn =
        std::find_if(columns.begin(), columns.end(),
                     [](const TReportColumn& c) { return c.Kind == TCellKind::Date; });
    if (dateColumn == columns.end())
        return {};
    const int column = int(dateColumn - columns.begin());
    double first = 0, last = 0;
    bool any = false;
    for (const QStringList& row : table.Rows) {
        const TCellValue value = ReadCellValue(TCellKind::Date, row.value(column));
        if (value.Type != TCellValue::Date)
            continue;
        // First and last are the minimum and maximum, so the order of the rows does not matter.
        first = any ? std::min(first, value.Value) : value.Value;
        last = any ? std::max(last, value.Value) : value.Value;
        any = true;
    }
    if (!any)
        return {};
    const QDate origin(1899, 12, 30);
    const auto text = [&](double days) {
        // Whole days are added back to the same origin that ReadCellValue counts from.
        return origin.addDays(qint64(days)).toString(QStringLiteral("dd.MM.yyyy"));
    };
    return first == last ? text(first) : text(first) + QString::fromUtf8(" – ") + text(last);
}

TReportLayout BuildReportPages(const TReportTable& table, const QDateTime& at)
{
    using namespace ReportUnits;
    TReportLayout layout;
    layout.FooterDateTime = FooterDateTimeText(at);
    for (const TReportFact& fact : table.Head.Lines)
        layout.HeadLines.push_back(WrapFact(fact, MaxHeadFactLines));
    // A head with an organisation or a logo but no facts still reserves one empty line, i.e. 23
    // units, under the title.
    if (layout.HeadLines.empty() && !table.Head.IsEmpty())
        layout.HeadLines.push_back(TWrappedFact{{}, {QString()}}); // room under the title
    for (const TReportFact& fact : table.Figures)
        layout.FigureLines.push_back(WrapFact(fact, 0));

    const int rowCount = int(table.Rows.size());
    // For the stress template this is 732 - 56 - 8 = 668 units.
    const double commentWidth = table.Template.TableRight() - TableLeft - 8;
    layout.CommentLines.resize(size_t(rowCount));
    for (int row = 0; row < rowCount; ++row) {
        const QString comment = table.Comment(row);
        if (!comment.trimmed().isEmpty())
            layout.CommentLines[size_t(row)] = WrapReportText(comment, commentWidth);
    }

    const int headHeight = layout.HeadHeight();
    TReportPage page;
    page.HasHeader = rowCount > 0;
    page.HeadHeight = headHeight;
    // With rows, the first page starts under the header band (56 units) plus the head; an empty
    // table starts at HeadTop.
    int y = (rowCount > 0 ? HeaderHeight : HeadTop) + headHeight;
    // Closes the current page and opens the next one with its number one higher; y restarts under
    // a header or at HeadTop.
    auto nextPage = [&](bool header, int firstRow) {
        layout.Pages.push_back(page);
        page = TReportPage{};
        page.Number = layout.Pages.back().Number + 1;
        page.HasHeader = header;
        page.FirstRow = firstRow;
        y = header ? HeaderHeight : HeadTop;
    };
    // 1047 - 56 = 991 units is the room a fresh page gives below its header.
    const int freshPage = FooterTop - HeaderHeight;
    for (int row = 0; row < rowCount; ++row) {
        const int lines = int(layout.CommentLines[size_t(row)].size());
        // A 3-line comment makes a row of 20 + 45 + 4 = 69 units.
        const int commentHeight = lines > 0 ? lines * LineHeight + 2 * CommentPadding : 0;
        const int rowHeight = DataHeight + commentHeight;
        // A row that does not fit goes to the next page whole, unless it is
        // taller than a page: then it begins here if its values and a line
        // of its comment fit.
        const int leastHere = DataHeight + (lines > 0 ? LineHeight + 2 * CommentPadding : 0);
        // The first row on a page never moves, so a page never ends up empty. At y = 1000, a
        // 69-unit row reaches 1069 > 1047 and fits a fresh page, so it moves.
        if (page.RowCount > 0 && y + rowHeight > FooterTop &&
            (rowHeight <= freshPage || y + leastHere > FooterTop))
            nextPage(true, row);
        ++page.RowCount;
        if (y + rowHeight <= FooterTop) {
            y += rowHeight;
            continue;
        }
        y += DataHeight;
        for (int line = 0;;) {
            // Gives at least one line per page so the loop always advances: at y = 1020 this is
            // (1047 - 1020 - 4) / 15 = 1.
            const int fit = std::max(1, (FooterTop - y - 2 * CommentPadding) / LineHeight);
            if (fit >= lines - line) {
                y += (lines - line) * LineHeight + 2 * CommentPadding;
                break;
            }
            line += fit;
            // The page ends before this line; the next page repeats the same row as its only row
            // so far and continues from that line.
            page.EndLine = line;
            nextPage(true, row);
            page.RowCount = 1;
            page.FirstLine = line;
        }
    }
    if (!layout.FigureLines.empty()) {
        // The figures share the last page when they fit, and otherwise open a page without a
        // header band.
        if (y + layout.FiguresHeight() > FooterTop)
            nextPage(false, rowCount);
        page.HasFigures = true;
    }
    if (table.PaintChart) {
        nextPage(false, rowCount);
        page.HasChart = true;
    }
    // The last page is pushed here, so the layout always has at least one page.
    layout.Pages.push_back(page);
    return layout;
}
