#include "ReportXlsx.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

namespace {

// Excel sizes: column widths in characters of the default font (7 px at
// 96 dpi, plus 5 px of padding), row heights in points.
constexpr double ScreenDpi = 96.0;
constexpr double CharPixels = 7.0;
constexpr double LinePoints = 15.0; // one line of the default 11-point font

double UnitsToPixels(int units)
{
    return units * ScreenDpi / ReportUnits::PerInch;
}
double UnitsToPoints(int units)
{
    return units * 72.0 / ReportUnits::PerInch;
}

// Columns of the sheet whose middle lies inside [x, x + width); at least the
// column where the box starts.
std::pair<int, int> ColumnSpan(const TReportTemplate& t, int x, int width)
{
    int first = -1, last = -1;
    for (int i = 0; i < int(t.Columns.size()); ++i) {
        const double middle = (t.Columns[i].Left + t.Columns[i].Right) / 2.0;
        if (middle >= x && middle < x + width) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        first = last = 0;
        for (int i = 0; i < int(t.Columns.size()); ++i)
            if (t.Columns[i].Left <= x)
                first = last = i;
    }
    return {first, last};
}

class TSheetWriter
{
public:
    TSheetWriter(lxw_workbook* workbook, lxw_worksheet* sheet, const TReportTable& table)
        : Book(workbook), Sheet(sheet), Table(table), Metrics(DefaultFont())
    {
        Cell = workbook_add_format(Book);
        format_set_border(Cell, LXW_BORDER_THIN);
        format_set_text_wrap(Cell);
        Plain = workbook_add_format(Book);
        format_set_text_wrap(Plain);
        const auto& columns = Table.Template.Columns;
        for (int i = 0; i < int(columns.size()); ++i) {
            const double pixels = UnitsToPixels(columns[i].Right - columns[i].Left);
            ColumnPixels.push_back(pixels);
            worksheet_set_column(Sheet, lxw_col_t(i), lxw_col_t(i),
                                 std::max(1.0, (pixels - 5) / CharPixels), nullptr);
        }
    }

    lxw_row_t Row = 0;

    void Header()
    {
        const auto span = ColumnSpan(Table.Template, 56, 80);
        Merged(span.first, span.second, Table.Template.Title, Plain);
        worksheet_set_row(Sheet, Row, UnitsToPoints(32), nullptr);
        ++Row;
        QStringList titles;
        for (int i = 0; i < int(Table.Template.Columns.size()); ++i)
            titles << Table.ColumnTitle(i);
        Cells(titles, UnitsToPoints(24));
    }

    void Data(const QStringList& cells) { Cells(cells, UnitsToPoints(ReportUnits::DataHeight)); }

    void Footer(const TReportLayout& layout, int pageNumber)
    {
        const TReportTemplate& t = Table.Template;
        const auto date = ColumnSpan(t, t.FooterDateX, t.FooterDateWidth);
        auto page = ColumnSpan(t, t.FooterPageX, t.FooterPageWidth);
        page.first = std::max(page.first, date.second + 1);
        page.second = std::max(page.second, page.first);
        Merged(date.first, date.second, layout.FooterDateTime, Plain);
        Merged(page.first, page.second, FooterPageText(pageNumber), Plain);
        worksheet_set_row(Sheet, Row, UnitsToPoints(ReportUnits::FooterHeight), nullptr);
        ++Row;
    }

private:
    static QFont DefaultFont()
    {
        QFont font(QStringLiteral("Calibri"));
        font.setPointSizeF(11);
        return font;
    }

    void Merged(int first, int last, const QString& text, lxw_format* format)
    {
        const QByteArray utf8 = text.toUtf8();
        if (first == last)
            worksheet_write_string(Sheet, Row, lxw_col_t(first), utf8.constData(), format);
        else
            worksheet_merge_range(Sheet, Row, lxw_col_t(first), Row, lxw_col_t(last),
                                  utf8.constData(), format);
    }

    // One bordered row; tall enough for its longest wrapped text, since
    // neither Excel nor LibreOffice sizes rows to wrapped text on opening.
    void Cells(const QStringList& cells, double minimumPoints)
    {
        int lines = 1;
        for (int i = 0; i < int(ColumnPixels.size()); ++i) {
            const QString text = cells.value(i);
            if (!text.isEmpty()) {
                const QByteArray utf8 = text.toUtf8();
                worksheet_write_string(Sheet, Row, lxw_col_t(i), utf8.constData(), Cell);
                lines = std::max(lines, LineCount(text, ColumnPixels[i] - 6));
            } else {
                worksheet_write_blank(Sheet, Row, lxw_col_t(i), Cell);
            }
        }
        worksheet_set_row(Sheet, Row, std::max(minimumPoints, lines * LinePoints), nullptr);
        ++Row;
    }

    int LineCount(const QString& text, double widthPixels) const
    {
        // Measured at the screen's logical resolution, 96 dpi on usual desktops.
        const QRectF bounds = Metrics.boundingRect(QRectF(0, 0, std::max(1.0, widthPixels), 1e6),
                                                   Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
        return std::max(1, int(std::ceil(bounds.height() / Metrics.lineSpacing() - 0.01)));
    }

    lxw_workbook* Book;
    lxw_worksheet* Sheet;
    const TReportTable& Table;
    QFontMetricsF Metrics;
    lxw_format* Cell = nullptr;
    lxw_format* Plain = nullptr;
    std::vector<double> ColumnPixels;
};

} // namespace

bool ExportReportToXlsx(const QString& path, const TReportTable& table, const TReportLayout& layout,
                        QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (QFile::exists(path) && !QFile::remove(path))
        return fail(QString::fromUtf8("Не удалось заменить файл %1").arg(path));

    const QByteArray fileName = QFile::encodeName(path);
    lxw_workbook* workbook = workbook_new(fileName.constData());
    if (!workbook)
        return fail(QString::fromUtf8("Не удалось создать книгу %1").arg(path));
    lxw_worksheet* sheet =
        workbook_add_worksheet(workbook, table.Template.Title.toUtf8().constData());
    worksheet_set_paper(sheet, 9); // A4
    worksheet_set_portrait(sheet);
    worksheet_set_margins(sheet, 1.0 / 2.54, 1.0 / 2.54, 1.0 / 2.54, 1.0 / 2.54);

    TSheetWriter writer(workbook, sheet, table);
    std::vector<lxw_row_t> breaks;
    for (const TReportPage& page : layout.Pages) {
        if (page.HasHeader)
            writer.Header();
        for (int row = page.FirstRow; row < page.FirstRow + page.RowCount; ++row)
            writer.Data(table.Rows.at(row));
        writer.Footer(layout, page.Number);
        if (&page != &layout.Pages.back() && breaks.size() < LXW_BREAKS_MAX)
            breaks.push_back(writer.Row);
    }
    breaks.push_back(0); // the list ends with 0
    if (breaks.size() > 1)
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    worksheet_activate(sheet);

    const lxw_error result = workbook_close(workbook);
    if (result != LXW_NO_ERROR)
        return fail(QString::fromUtf8("Не удалось записать книгу %1: %2")
                        .arg(path, QString::fromUtf8(lxw_strerror(result))));
    return true;
}
