#include "ReportXlsx.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

QString Tr(const char* text)
{
    return QString::fromUtf8(text);
}

// The workbook writer prints its numbers (column widths, row heights,
// margins, cell values) with the C library, which would use the user's
// decimal comma; this thread uses the C numeric rules while it writes.
class TCNumericLocale
{
public:
    TCNumericLocale()
    {
        locale_t base = duplocale(LC_GLOBAL_LOCALE);
        if (!base)
            return;
        FC = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!FC) {
            freelocale(base);
            return;
        }
        FOld = uselocale(FC);
    }
    ~TCNumericLocale()
    {
        if (FC) {
            uselocale(FOld);
            freelocale(FC);
        }
    }
    TCNumericLocale(const TCNumericLocale&) = delete;
    TCNumericLocale& operator=(const TCNumericLocale&) = delete;

private:
    locale_t FC = locale_t(nullptr);
    locale_t FOld = locale_t(nullptr);
};

// Excel sizes: column widths in characters of the default font (7 px at
// 96 dpi, plus 5 px of padding), row heights in points.
constexpr double ScreenDpi = 96.0;
constexpr double CharPixels = 7.0;
constexpr double LinePoints = 15.0;    // one line of the default 11-point font
constexpr double MaxRowPoints = 409.0; // the most a spreadsheet row can be
constexpr int MaxCellCharacters = 32767;

double UnitsToPixels(int units)
{
    return units * ScreenDpi / ReportUnits::PerInch;
}

// Spreadsheet readers lay rows out in the workbook's font, Calibri 11;
// Carlito has its metrics. Measured at 96 dpi whatever the screen is; with
// Carlito missing, an average character width stands in.
class TCalibriMeasure
{
public:
    TCalibriMeasure() : FDevice(Device()), FFont(CalibriStandIn()), FMetrics(FFont, &FDevice)
    {
        FExact =
            QFontInfo(FFont).family().compare(QStringLiteral("Carlito"), Qt::CaseInsensitive) == 0;
    }

    // Lines the text takes in a cell of the given width, explicit line
    // breaks included.
    int Lines(const QString& text, double widthPixels) const
    {
        widthPixels = std::max(1.0, widthPixels);
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        if (!FExact) {
            int lines = 0;
            for (const QString& part : plain.split(u'\n'))
                lines += std::max(1, int(std::ceil(part.size() * CharPixels / widthPixels)));
            return lines;
        }
        if (!plain.contains(u'\n') && FMetrics.horizontalAdvance(plain) <= widthPixels)
            return 1;
        const QRectF bounds = FMetrics.boundingRect(
            QRectF(0, 0, widthPixels, 1e9),
            Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs, plain);
        return std::max(1, int(std::ceil(bounds.height() / FMetrics.lineSpacing() - 0.01)));
    }

private:
    static QImage Device()
    {
        QImage device(1, 1, QImage::Format_RGB32);
        const int dotsPerMetre = int(std::lround(ScreenDpi / 0.0254));
        device.setDotsPerMeterX(dotsPerMetre);
        device.setDotsPerMeterY(dotsPerMetre);
        return device;
    }
    static QFont CalibriStandIn()
    {
        QFont font(QStringLiteral("Carlito"));
        font.setPointSizeF(11);
        return font;
    }

    QImage FDevice;
    QFont FFont;
    QFontMetricsF FMetrics;
    bool FExact = false;
};

// Header/footer texts: '&' starts a code there.
QByteArray HeaderFooterText(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped.toUtf8();
}

// At most what a spreadsheet cell holds, not splitting a surrogate pair.
QByteArray CellText(const QString& text)
{
    if (text.size() <= MaxCellCharacters)
        return text.toUtf8();
    int n = MaxCellCharacters;
    if (text[n - 1].isHighSurrogate())
        --n;
    return text.left(n).toUtf8();
}

class TSheetWriter
{
public:
    TSheetWriter(lxw_workbook* workbook, lxw_worksheet* sheet, const TReportTable& table)
        : Book(workbook), Sheet(sheet), Table(table)
    {
        Header = workbook_add_format(Book);
        format_set_border(Header, LXW_BORDER_THIN);
        format_set_text_wrap(Header);
        format_set_bold(Header);
        format_set_align(Header, LXW_ALIGN_CENTER);
        format_set_align(Header, LXW_ALIGN_VERTICAL_CENTER);
        Text = workbook_add_format(Book);
        format_set_border(Text, LXW_BORDER_THIN);
        format_set_text_wrap(Text);
        format_set_align(Text, LXW_ALIGN_VERTICAL_TOP);
        // Texts of number, date and time columns ("?") keep to one line.
        PlainText = workbook_add_format(Book);
        format_set_border(PlainText, LXW_BORDER_THIN);
        format_set_align(PlainText, LXW_ALIGN_RIGHT);
        format_set_align(PlainText, LXW_ALIGN_VERTICAL_TOP);
        DateFormat = Formatted("dd.mm.yyyy");
        TimeFormat = Formatted("hh:mm:ss");

        const auto& columns = Table.Template.Columns;
        for (int i = 0; i < int(columns.size()); ++i) {
            const double pixels = UnitsToPixels(columns[i].Right - columns[i].Left);
            const double characters = std::max(1.0, (pixels - 5) / CharPixels);
            // What the reader gives the column, less the cell's padding.
            TextPixels.push_back(std::trunc(characters * CharPixels + 5) - 6);
            worksheet_set_column(Sheet, lxw_col_t(i), lxw_col_t(i), characters, nullptr);
        }
    }

    void Titles()
    {
        QStringList titles;
        for (int i = 0; i < int(Table.Template.Columns.size()); ++i)
            titles << Table.ColumnTitle(i);
        int lines = 1;
        for (int i = 0; i < titles.size(); ++i) {
            worksheet_write_string(Sheet, 0, lxw_col_t(i), CellText(titles[i]).constData(), Header);
            lines = std::max(lines, Measure.Lines(titles[i], TextPixels[i]));
        }
        SetHeight(0, lines);
    }

    void Row(lxw_row_t row, const QStringList& cells)
    {
        const auto& columns = Table.Template.Columns;
        int lines = 1;
        for (int i = 0; i < int(columns.size()); ++i) {
            const lxw_col_t col = lxw_col_t(i);
            const QString text = cells.value(i);
            const TCellValue cell = ReadCellValue(columns[i].Kind, text);
            switch (cell.Type) {
            case TCellValue::Number:
                worksheet_write_number(Sheet, row, col, cell.Value, NumberFormat(cell.Decimals));
                break;
            case TCellValue::Date:
                worksheet_write_number(Sheet, row, col, cell.Value, DateFormat);
                break;
            case TCellValue::Time:
                worksheet_write_number(Sheet, row, col, cell.Value, TimeFormat);
                break;
            case TCellValue::Text:
                if (text.isEmpty()) {
                    worksheet_write_blank(Sheet, row, col, Text);
                } else if (columns[i].Kind == TCellKind::Text) {
                    // A string cell: "=1+1" stays a text, never a formula.
                    worksheet_write_string(Sheet, row, col, CellText(text).constData(), Text);
                    lines = std::max(lines, Measure.Lines(text, TextPixels[i]));
                } else {
                    worksheet_write_string(Sheet, row, col, CellText(text).constData(), PlainText);
                }
                break;
            }
        }
        SetHeight(row, lines);
    }

private:
    // Rows of one line keep the reader's default height.
    void SetHeight(lxw_row_t row, int lines)
    {
        if (lines > 1)
            worksheet_set_row(Sheet, row, std::min(MaxRowPoints, lines * LinePoints), nullptr);
    }

    lxw_format* Formatted(const char* numberFormat)
    {
        lxw_format* format = workbook_add_format(Book);
        format_set_border(format, LXW_BORDER_THIN);
        format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
        format_set_num_format(format, numberFormat);
        return format;
    }

    // "0", "0.0", "0.00", …: the decimals the grid shows.
    lxw_format* NumberFormat(int decimals)
    {
        auto found = Numbers.find(decimals);
        if (found != Numbers.end())
            return found->second;
        std::string pattern = "0";
        if (decimals > 0)
            pattern += "." + std::string(size_t(decimals), '0');
        return Numbers[decimals] = Formatted(pattern.c_str());
    }

    lxw_workbook* Book;
    lxw_worksheet* Sheet;
    const TReportTable& Table;
    TCalibriMeasure Measure;
    lxw_format* Header = nullptr;
    lxw_format* Text = nullptr;
    lxw_format* PlainText = nullptr;
    lxw_format* DateFormat = nullptr;
    lxw_format* TimeFormat = nullptr;
    std::map<int, lxw_format*> Numbers;
    std::vector<double> TextPixels;
};

constexpr double InchesPerCm = 1 / 2.54;

// The workbook's print set-up: A4 portrait, fit to the page width, the
// header row on every page, the report's title in the page header and its
// date, time and page number in the page footer, all at least 1 cm from the
// sheet's edges.
void SetUpPrinting(lxw_worksheet* sheet, const TReportTable& table, const TReportLayout& layout)
{
    worksheet_set_paper(sheet, 9); // A4
    worksheet_set_portrait(sheet);
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_repeat_rows(sheet, 0, 0);
    worksheet_set_margins(sheet, 1.0 * InchesPerCm, 1.0 * InchesPerCm, 2.0 * InchesPerCm,
                          2.0 * InchesPerCm);
    lxw_header_footer_options options{};
    options.margin = 1.0 * InchesPerCm;
    const QByteArray header = "&L" + HeaderFooterText(table.Template.Title);
    const QByteArray footer =
        "&L" + HeaderFooterText(layout.FooterDateTime) + "&C" + Tr("Страница &P").toUtf8();
    if (header.size() <= LXW_HEADER_FOOTER_MAX)
        worksheet_set_header_opt(sheet, header.constData(), &options);
    if (footer.size() <= LXW_HEADER_FOOTER_MAX)
        worksheet_set_footer_opt(sheet, footer.constData(), &options);
}

} // namespace

bool ExportReportToXlsx(const QString& path, const TReportTable& table, const TReportLayout& layout,
                        QString* error, const TExportProgress& progress)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // The writer takes a file name, so it writes a temporary file beside the
    // target, renamed over it once complete.
    const QFileInfo target(path);
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                             QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return fail(Tr("Не удалось записать книгу %1: %2").arg(path, temporary.errorString()));
    temporary.close();
    const QString temporaryName = temporary.fileName();

    const TCNumericLocale cNumbers;
    const QByteArray fileName = QFile::encodeName(temporaryName);
    lxw_workbook* workbook = workbook_new(fileName.constData());
    if (!workbook)
        return fail(Tr("Не удалось создать книгу %1").arg(path));
    lxw_worksheet* sheet =
        workbook_add_worksheet(workbook, table.Template.Title.toUtf8().constData());
    SetUpPrinting(sheet, table, layout);

    const int rows = int(table.Rows.size());
    const int columns = int(table.Template.Columns.size());
    bool cancelled = false;
    {
        TSheetWriter writer(workbook, sheet, table);
        writer.Titles();
        constexpr int ProgressStep = 500;
        for (int row = 0; row < rows && !cancelled; ++row) {
            if (progress && row % ProgressStep == 0 && !progress(row, rows))
                cancelled = true;
            else
                writer.Row(lxw_row_t(row + 1), table.Rows[size_t(row)]);
        }
    }
    worksheet_freeze_panes(sheet, 1, 0);
    if (columns > 0)
        worksheet_autofilter(sheet, 0, 0, lxw_row_t(rows), lxw_col_t(columns - 1));
    worksheet_activate(sheet);

    const lxw_error result = workbook_close(workbook);
    if (cancelled)
        return fail({});
    if (result != LXW_NO_ERROR)
        return fail(Tr("Не удалось записать книгу %1: %2")
                        .arg(path, QString::fromUtf8(lxw_strerror(result))));
    // Readable as a file the user saved would be, not private as a temporary.
    const QFile::Permissions usual =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(temporaryName, target.exists() ? QFile::permissions(path) : usual);
    if (std::rename(fileName.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(Tr("Не удалось записать книгу %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (progress)
        progress(rows, rows);
    return true;
}

QString CsvField(const QString& text, TCellKind kind)
{
    QString field = text;
    if (!field.isEmpty() && ReadCellValue(kind, field).Type == TCellValue::Text) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r')
            field.prepend(u'\'');
    }
    if (field.contains(u';') || field.contains(u'"') || field.contains(u'\n') ||
        field.contains(u'\r')) {
        field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        field = u'"' + field + u'"';
    }
    return field;
}

bool ExportReportToCsv(const QString& path, const TReportTable& table, QString* error,
                       const TExportProgress& progress)
{
    QSaveFile file(path);
    auto fail = [&](const QString& reason) {
        file.cancelWriting();
        if (error)
            *error = reason;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(Tr("Не удалось записать файл %1: %2").arg(path, file.errorString()));
    const auto& columns = table.Template.Columns;
    QString text;
    text.reserve(1 << 16);
    auto flush = [&] {
        file.write(text.toUtf8());
        text.clear();
    };
    text += QChar(0xFEFF);
    for (int i = 0; i < int(columns.size()); ++i) {
        if (i > 0)
            text += u';';
        text += CsvField(table.ColumnTitle(i), TCellKind::Text);
    }
    text += QStringLiteral("\r\n");
    const int rows = int(table.Rows.size());
    constexpr int ProgressStep = 1000;
    for (int row = 0; row < rows; ++row) {
        if (row % ProgressStep == 0) {
            flush();
            if (progress && !progress(row, rows))
                return fail({});
        }
        const QStringList& cells = table.Rows[size_t(row)];
        for (int i = 0; i < int(columns.size()); ++i) {
            if (i > 0)
                text += u';';
            text += CsvField(cells.value(i), columns[i].Kind);
        }
        text += QStringLiteral("\r\n");
    }
    flush();
    if (!file.commit())
        return fail(Tr("Не удалось записать файл %1: %2").arg(path, file.errorString()));
    if (progress)
        progress(rows, rows);
    return true;
}
