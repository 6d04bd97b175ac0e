/*
 * Writes a built report table to a spreadsheet workbook (through libxlsxwriter) or to a CSV file,
 * each with a progress callback that can cancel. The workbook is written under the C numeric
 * locale to a hidden temporary file beside the target. TSheetWriter fills the main sheet: typed
 * cells, and row heights from TCalibriMeasure. WriteFacts adds a second sheet, and TZipCheck reads
 * the finished file back before it is renamed over the target. CSV goes through QSaveFile as
 * semicolon-separated UTF-8, with formula-like texts guarded and fields quoted. Every failure and
 * every cancel ends in OutputFailed; a cancel passes it an empty text.
 */
#include "ReportXlsx.h"

#include "ReportLog.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Only wraps a UTF-8 literal as a QString; no translation lookup happens here.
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
    // Copies the global locale, replaces only its numeric category with "C" and installs the
    // result for this thread alone through uselocale, so other threads and other categories keep
    // the user's rules. newlocale takes over `base` when it succeeds, so `base` is freed only when
    // it fails. On any failure FC stays null and the destructor does nothing.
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
    // The thread's previous locale is put back before FC is freed, because FC must not be freed
    // while it is still in use.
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
    // Null means nothing was installed.
    locale_t FC = locale_t(nullptr);
    locale_t FOld = locale_t(nullptr);
};

// Excel sizes: column widths in characters of the default font (7 px at
// 96 dpi, plus 5 px of padding), row heights in points.
constexpr double ScreenDpi = 96.0;
constexpr double CharPixels = 7.0;
constexpr double LinePoints = 15.0;    // one line of the default 11-point font
constexpr double MaxRowPoints = 409.0; // the most a spreadsheet row can be
// Cells hold at most this many UTF-16 units; CellText cuts longer texts to it.
constexpr int MaxCellCharacters = 32767;

// Layout units to screen pixels at 96 dpi; a width of ReportUnits::PerInch units gives 96 px.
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
    // FDevice and FFont are declared before FMetrics, so both exist when the metrics are built on
    // the 96-dpi image. FExact is true only when font matching really resolved to Carlito.
    TCalibriMeasure() : FDevice(Device()), FFont(CalibriStandIn()), FMetrics(FFont, &FDevice)
    {
        FExact =
            QFontInfo(FFont).family().compare(QStringLiteral("Carlito"), Qt::CaseInsensitive) == 0;
    }

    // Lines the text takes in a cell of the given width, explicit line
    // breaks included.
    int Lines(const QString& text, double widthPixels) const
    {
        // Clamping to at least 1 px keeps the divisions below from dividing by zero. CR LF and a
        // lone CR both become LF, so each counts as one break.
        widthPixels = std::max(1.0, widthPixels);
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        // Estimate used without Carlito: each line of the text counts ceil(characters × 7 /
        // width), and at least 1. For example, 50 characters in a 120-px cell give 350 / 120 =
        // 2.92, so 3 lines; an empty line still counts as one.
        if (!FExact) {
            int lines = 0;
            for (const QString& part : plain.split(u'\n'))
                lines += std::max(1, int(std::ceil(part.size() * CharPixels / widthPixels)));
            return lines;
        }
        // Quick path for a text that fits on one line and has no breaks.
        if (!plain.contains(u'\n') && FMetrics.horizontalAdvance(plain) <= widthPixels)
            return 1;
        // Wraps at words, and inside a word when it does not fit, like the reader does. The very
        // tall rectangle keeps the text from being clipped.
        const QRectF bounds = FMetrics.boundingRect(
            QRectF(0, 0, widthPixels, 1e9),
            Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextExpandTabs, plain);
        // The 0.01 stops a height a hair over a whole number of lines from rounding up; 3.004
        // lines of spacing counts as 3.
        return std::max(1, int(std::ceil(bounds.height() / FMetrics.lineSpacing() - 0.01)));
    }

private:
    static QImage Device()
    {
        QImage device(1, 1, QImage::Format_RGB32);
        // 96 dots per inch become dots per metre, about 3780, which is the unit QImage stores.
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
    // A doubled '&' prints literally: "R&D" becomes "R&&D".
    escaped.replace(u'&', QStringLiteral("&&"));
    return escaped.toUtf8();
}

// At most what a spreadsheet cell holds, not splitting a surrogate pair.
QByteArray CellText(const QString& text)
{
    // size() counts UTF-16 units, so the limit is applied in those units.
    if (text.size() <= MaxCellCharacters)
        return text.toUtf8();
    int n = MaxCellCharacters;
    // When the last kept unit is a high surrogate its pair would be split, so 32766 units are kept
    // instead.
    if (text[n - 1].isHighSurrogate())
        --n;
    return text.left(n).toUtf8();
}

// Writes the main sheet: the constructor adds the shared formats and sets the column widths,
// Titles fills row 0 and Row fills each data row. It keeps a reference to the table, which must
// outlive it. The formats belong to the workbook.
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

        // Each column's width in characters is (pixels − 5) / 7, at least 1. A 1-inch column gives
        // 96 px, so 13 characters and TextPixels = trunc(13 × 7 + 5) − 6 = 90.
        for (int i = 0; i < int(Columns.size()); ++i) {
            const double pixels = UnitsToPixels(Columns[i].WidthUnits);
            const double characters = std::max(1.0, (pixels - 5) / CharPixels);
            // What the reader gives the column, less the cell's padding.
            TextPixels.push_back(std::trunc(characters * CharPixels + 5) - 6);
            worksheet_set_column(Sheet, lxw_col_t(i), lxw_col_t(i), characters, nullptr);
        }
    }

    int ColumnCount() const { return int(Columns.size()); }

    // The header row is as tall as its tallest wrapped title.
    void Titles()
    {
        int lines = 1;
        for (int i = 0; i < int(Columns.size()); ++i) {
            const QString& title = Columns[i].Title;
            worksheet_write_string(Sheet, 0, lxw_col_t(i), CellText(title).constData(), Header);
            lines = std::max(lines, Measure.Lines(title, TextPixels[i]));
        }
        SetHeight(0, lines);
    }

    // cells.value(i) gives an empty string past the end of the list, so a short row gets blank
    // cells. ReadCellValue picks the cell type from the column's kind. Only Text-kind columns
    // count toward the row height; other texts use PlainText, which does not wrap.
    void Row(lxw_row_t row, const QStringList& cells)
    {
        int lines = 1;
        for (int i = 0; i < int(Columns.size()); ++i) {
            const lxw_col_t col = lxw_col_t(i);
            const QString text = cells.value(i);
            const TCellValue cell = ReadCellValue(Columns[i].Kind, text);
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
                } else if (Columns[i].Kind == TCellKind::Text) {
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
        // Rows of several lines get 15 points a line, up to 409; 30 lines would be 450 points and
        // are capped to 409.
        if (lines > 1)
            worksheet_set_row(Sheet, row, std::min(MaxRowPoints, lines * LinePoints), nullptr);
    }

    // Same border and top alignment as the Text format, plus the number pattern.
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
        // One format per decimal count, cached, so the workbook gets a single format for each
        // count. A count of 2 gives "0.00"; 0 or less gives "0".
        auto found = Numbers.find(decimals);
        if (found != Numbers.end())
            return found->second;
        QByteArray pattern("0");
        if (decimals > 0)
            pattern += '.' + QByteArray(decimals, '0');
        return Numbers[decimals] = Formatted(pattern.constData());
    }

    lxw_workbook* Book;
    lxw_worksheet* Sheet;
    const TReportTable& Table;
    // Declared after Table, so it is built from the table already bound.
    const std::vector<TExportColumn> Columns = ExportColumns(Table);
    TCalibriMeasure Measure;
    lxw_format* Header = nullptr;
    lxw_format* Text = nullptr;
    lxw_format* PlainText = nullptr;
    lxw_format* DateFormat = nullptr;
    lxw_format* TimeFormat = nullptr;
    std::map<int, lxw_format*> Numbers;
    // Usable text width of each column, indexed like Columns; the constructor fills it.
    std::vector<double> TextPixels;
};

// The margin functions take inches.
constexpr double InchesPerCm = 1 / 2.54;

// The workbook's print set-up: A4 portrait, fit to the page width, the
// header row on every page, the report's title in the page header and its
// date, time and page number in the page footer, all at least 1 cm from the
// sheet's edges.
void SetUpPrinting(lxw_worksheet* sheet, const TReportTable& table, const TReportLayout& layout)
{
    worksheet_set_paper(sheet, 9); // A4
    worksheet_set_portrait(sheet);
    // One page wide; 0 leaves the number of pages tall free.
    worksheet_fit_to_pages(sheet, 1, 0);
    worksheet_repeat_rows(sheet, 0, 0);
    // Left and right margins are 1 cm, top and bottom 2 cm. The header and footer sit 1 cm from
    // the edge, inside the 2-cm margins.
    worksheet_set_margins(sheet, 1.0 * InchesPerCm, 1.0 * InchesPerCm, 2.0 * InchesPerCm,
                          2.0 * InchesPerCm);
    lxw_header_footer_options options{};
    options.margin = 1.0 * InchesPerCm;
    // "&L" and "&C" start the left and centre sections. Only the texts are escaped, not the codes.
    QByteArray header = "&L" + HeaderFooterText(table.Template.Title);
    if (!table.Head.Filter.isEmpty())
        header += "&C" + HeaderFooterText(Tr("Отбор: ") + table.Head.Filter);
    // A filter too long for the header (its limit is in bytes) is cut to
    // what fits; the sheet of facts has it whole.
    if (header.size() > LXW_HEADER_FOOTER_MAX) {
        QString cut = Tr("Отбор: ") + table.Head.Filter;
        // Drops one UTF-16 unit at a time until the title plus the cut filter and "…" fits. The
        // loop ends at an empty cut even if the result still does not fit.
        while (!cut.isEmpty() && ("&L" + HeaderFooterText(table.Template.Title) + "&C" +
                                  HeaderFooterText(cut + QStringLiteral("…")))
                                         .size() > LXW_HEADER_FOOTER_MAX)
            cut.chop(1);
        header = "&L" + HeaderFooterText(table.Template.Title) + "&C" +
                 HeaderFooterText(cut + QStringLiteral("…"));
    }
    // "&P" is the page-number code, so it is left unescaped; the date and time text is escaped.
    const QByteArray footer =
        "&L" + HeaderFooterText(layout.FooterDateTime) + "&C" + Tr("Страница &P").toUtf8();
    // A header or footer that is still too long is not set at all.
    if (header.size() <= LXW_HEADER_FOOTER_MAX)
        worksheet_set_header_opt(sheet, header.constData(), &options);
    if (footer.size() <= LXW_HEADER_FOOTER_MAX)
        worksheet_set_footer_opt(sheet, footer.constData(), &options);
}

// What the report's head and end state, on a sheet of their own after the
// table (which stays one plain table that sorts and sums) and in the
// workbook's properties.
void WriteFacts(lxw_workbook* workbook, const TReportTable& table)
{
    const TReportHead& head = table.Head;
    // No second sheet when there are no facts and no figures.
    if (head.IsEmpty() && table.Figures.empty())
        return;
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, Tr("Сведения").toUtf8().constData());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_format* wrap = workbook_add_format(workbook);
    format_set_text_wrap(wrap);
    format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
    // Column A is 22 characters wide and bold (the labels); column B is 90 wide and wraps (the
    // values).
    worksheet_set_column(sheet, 0, 0, 22, bold);
    worksheet_set_column(sheet, 1, 1, 90, wrap);
    lxw_row_t row = 0;
    // Each call writes one label and, when there is one, its text, then moves down a row; an empty
    // text leaves column B blank.
    auto put = [&](const QString& label, const QString& text) {
        worksheet_write_string(sheet, row, 0, CellText(label).constData(), bold);
        if (!text.isEmpty())
            worksheet_write_string(sheet, row, 1, CellText(text).constData(), wrap);
        ++row;
    };
    if (!head.Organisation.isEmpty())
        put(Tr("Организация:"), head.Organisation);
    put(Tr("Отчёт:"), table.Template.Title);
    for (const TReportFact& fact : head.Lines)
        put(fact.first, fact.second);
    if (!table.Figures.empty()) {
        // One empty row separates the figures from the head's facts.
        ++row;
        put(Tr("Итоги"), {});
        for (const TReportFact& fact : table.Figures)
            put(fact.first, fact.second);
    }

    // The byte arrays stay alive until workbook_set_properties has read the raw pointers taken
    // from them.
    QByteArray title = (table.Template.Title).toUtf8(), company = head.Organisation.toUtf8(),
               comments;
    for (const TReportFact& fact : head.Lines)
        comments += (fact.first + u' ' + fact.second + u'\n').toUtf8();
    lxw_doc_properties properties{};
    properties.title = title.data();
    properties.company = company.data();
    properties.comments = comments.data();
    workbook_set_properties(workbook, &properties);
}

// The workbook writer does not check its writes into its own temporary
// files, so a full disk gives a workbook with cut XML parts and no error.
// This reads the finished file back: every XML part must inflate whole and
// end with the closing tag of its root element.
class TZipCheck
{
public:
    // An unreadable file leaves Zip empty, so XmlPartsComplete finds no end record and fails.
    explicit TZipCheck(const QString& path)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            Zip = file.readAll();
    }

    bool XmlPartsComplete() const
    {
        // Finds the last ZIP end-of-central-directory signature; the record needs at least 22
        // bytes.
        const qsizetype end = Zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
        if (end < 0 || end + 22 > Zip.size())
            return false;
        // Entry count and offset of the central directory, read from the end record.
        const int entries = U16(end + 10);
        qsizetype pos = U32(end + 16);
        for (int i = 0; i < entries; ++i) {
            // Each central header has 46 fixed bytes, followed by the name, extra and comment
            // fields whose lengths move `pos` to the next header.
            if (pos + 46 > Zip.size() || Zip.mid(pos, 4) != QByteArray("PK\x01\x02", 4))
                return false;
            const int method = U16(pos + 10);
            const qsizetype packed = U32(pos + 20), size = U32(pos + 24);
            const qsizetype nameLength = U16(pos + 28), local = U32(pos + 42);
            const QByteArray name = Zip.mid(pos + 46, nameLength);
            pos += 46 + nameLength + U16(pos + 30) + U16(pos + 32);
            // Only XML and relationship parts are checked; other parts, such as images, are
            // skipped.
            if (!name.endsWith(".xml") && !name.endsWith(".rels"))
                continue;
            if (local + 30 > Zip.size() || Zip.mid(local, 4) != QByteArray("PK\x03\x04", 4))
                return false;
            // The local header's own name and extra lengths decide where the data starts; they can
            // differ from the central header's.
            const qsizetype data = local + 30 + U16(local + 26) + U16(local + 28);
            if (data + packed > Zip.size())
                return false;
            // Method 0 is stored and 8 is deflated. Any other method gives an empty part, which
            // fails the check.
            const QByteArray part = method == 0   ? Zip.mid(data, packed)
                                    : method == 8 ? Inflate(data, packed, size)
                                                  : QByteArray();
            if (part.size() != size || !EndsWithRootClosed(part))
                return false;
        }
        // An archive with no entries counts as incomplete.
        return entries > 0;
    }

private:
    int U16(qsizetype at) const
    {
        // Little-endian. Reads past the end give 0, so a truncated file leads to failed bounds
        // checks instead of out-of-range access.
        return at + 2 <= Zip.size() ? uchar(Zip[at]) | uchar(Zip[at + 1]) << 8 : 0;
    }
    qsizetype U32(qsizetype at) const
    {
        return at + 4 <= Zip.size() ? qsizetype(uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16)
                                    : 0;
    }

    // Raw deflate (negative window bits, no zlib header), as ZIP stores it. The result counts only
    // when the stream ends exactly at the declared size.
    QByteArray Inflate(qsizetype at, qsizetype packed, qsizetype size) const
    {
        QByteArray out(size, Qt::Uninitialized);
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return {};
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zip.constData() + at));
        stream.avail_in = uInt(packed);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(size);
        const int result = inflate(&stream, Z_FINISH);
        const qsizetype produced = qsizetype(stream.total_out);
        inflateEnd(&stream);
        return result == Z_STREAM_END && produced == size ? out : QByteArray();
    }

    // Skips "<?" and "<!" constructs to reach the first element. Its name, up to whitespace, '>'
    // or '/', must be closed at the very end of the trimmed text: "<?xml …?><worksheet
    // …>…</worksheet>" passes.
    static bool EndsWithRootClosed(const QByteArray& xml)
    {
        qsizetype start = 0;
        while ((start = xml.indexOf('<', start)) >= 0 && start + 1 < xml.size() &&
               (xml[start + 1] == '?' || xml[start + 1] == '!'))
            ++start;
        if (start < 0)
            return false;
        qsizetype end = start + 1;
        while (end < xml.size() && !std::isspace(uchar(xml[end])) && xml[end] != '>' &&
               xml[end] != '/')
            ++end;
        const QByteArray root = xml.mid(start + 1, end - start - 1);
        return !root.isEmpty() && xml.trimmed().endsWith("</" + root + ">");
    }

    QByteArray Zip;
};

} // namespace

// Temporary file, locale guard, main sheet, facts sheet, close, read-back check, permissions, then
// the rename over the target. While the QTemporaryFile object lives, the target is not touched; on
// any failure the temporary is removed when that object goes out of scope.
bool ExportReportToXlsx(const QString& path, const TReportTable& table, const TReportLayout& layout,
                        QString* error, const TExportProgress& progress)
{
    qCDebug(lcReports) << "writing workbook" << path;
    auto fail = [&](const QString& text) { return OutputFailed(path, text, error); };
    // The writer takes a file name, so it writes a temporary file beside the
    // target, renamed over it once complete.
    const QFileInfo target(path);
    // The leading dot hides the file, and keeping it in the target's folder keeps the rename on
    // one filesystem.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                             QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return fail(Tr("Не удалось записать книгу %1: %2").arg(path, temporary.errorString()));
    // Closed so the writer can open the name itself. The object stays alive so it still removes
    // the file on failure.
    temporary.close();
    const QString temporaryName = temporary.fileName();

    // Lives to the end of the function, so it also covers workbook_close, where the writer prints
    // most of its numbers.
    const TCNumericLocale cNumbers;
    const QByteArray fileName = QFile::encodeName(temporaryName);
    lxw_workbook* workbook = workbook_new(fileName.constData());
    if (!workbook)
        return fail(Tr("Не удалось создать книгу %1").arg(path));
    lxw_worksheet* sheet =
        workbook_add_worksheet(workbook, table.Template.Title.toUtf8().constData());
    SetUpPrinting(sheet, table, layout);

    const int rows = int(table.Rows.size());
    const int columns = int(ExportColumns(table).size());
    bool cancelled = false;
    {
        TSheetWriter writer(workbook, sheet, table);
        writer.Titles();
        constexpr int ProgressStep = 500;
        for (int row = 0; row < rows && !cancelled; ++row) {
            // Progress is asked before rows 0, 500, 1000, and so on. A false answer stops the loop
            // before that row is written.
            if (progress && row % ProgressStep == 0 && !progress(row, rows))
                cancelled = true;
            else
                writer.Row(lxw_row_t(row + 1), ExportCells(table, row));
        }
    }
    worksheet_freeze_panes(sheet, 1, 0);
    if (columns > 0)
        worksheet_autofilter(sheet, 0, 0, lxw_row_t(rows), lxw_col_t(columns - 1));
    worksheet_activate(sheet);
    WriteFacts(workbook, table);

    const lxw_error result = workbook_close(workbook);
    // The cancel is checked after the close, so the workbook's memory is released either way.
    if (cancelled)
        return fail({});
    if (result != LXW_NO_ERROR)
        return fail(Tr("Не удалось записать книгу %1: %2")
                        .arg(path, QString::fromUtf8(lxw_strerror(result))));
    if (!TZipCheck(temporaryName).XmlPartsComplete())
        return fail(Tr("Не удалось записать книгу %1: файл вышел неполным (нет места на диске?)")
                        .arg(path));
    // Readable as a file the user saved would be, not private as a temporary.
    const QFile::Permissions usual =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // An existing target keeps its permissions; a new file gets read-write for the owner and read
    // for everyone else.
    QFile::setPermissions(temporaryName, target.exists() ? QFile::permissions(path) : usual);
    // Within one filesystem std::rename replaces the target in one step, so readers see the old
    // file or the whole new one.
    if (std::rename(fileName.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(Tr("Не удалось записать книгу %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // Last progress report; its answer no longer matters.
    if (progress)
        progress(rows, rows);
    qCInfo(lcReports) << "wrote workbook" << path << "of" << rows << "rows";
    return true;
}

QString CsvField(const QString& text, TCellKind kind)
{
    QString field = text;
    if (!field.isEmpty()) {
        // A text starting with =, +, −, @, tab or CR that does not read as a value of its column
        // kind gets a leading apostrophe, so a spreadsheet takes it as text and not as a formula.
        const QChar first = field.front();
        if ((first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
             first == u'\r') &&
            ReadCellValue(kind, field).Type == TCellValue::Text)
            field.prepend(u'\'');
    }
    // Fields with ';', '"', CR or LF are quoted and their quotes doubled: a"b;c becomes "a""b;c".
    // The apostrophe guard comes first, so it ends up inside the quotes.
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
    qCDebug(lcReports) << "writing CSV" << path;
    // QSaveFile writes beside the target and replaces it only at commit; cancelWriting in `fail`
    // discards everything written.
    QSaveFile file(path);
    auto fail = [&](const QString& text) {
        file.cancelWriting();
        return OutputFailed(path, text, error);
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(Tr("Не удалось записать файл %1: %2").arg(path, file.errorString()));
    const std::vector<TExportColumn> columns = ExportColumns(table);
    QString text;
    text.reserve(1 << 16);
    // Encodes the buffered text to UTF-8 and writes it. Write errors are not checked here;
    // QSaveFile remembers them and commit then fails.
    auto flush = [&] {
        file.write(text.toUtf8());
        text.clear();
    };
    // A byte-order mark lets spreadsheet readers recognise UTF-8.
    text += QChar(0xFEFF);
    for (int i = 0; i < int(columns.size()); ++i) {
        if (i > 0)
            text += u';';
        text += CsvField(columns[size_t(i)].Title, TCellKind::Text);
    }
    text += QStringLiteral("\r\n");
    const int rows = int(table.Rows.size());
    constexpr int ProgressStep = 1000;
    for (int row = 0; row < rows; ++row) {
        // Every 1000 rows the buffer is flushed before progress is asked. At row 0 this writes the
        // mark and the title line.
        if (row % ProgressStep == 0) {
            flush();
            if (progress && !progress(row, rows))
                return fail({});
        }
        const QStringList cells = ExportCells(table, row);
        for (int i = 0; i < int(columns.size()); ++i) {
            if (i > 0)
                text += u';';
            text += CsvField(cells.value(i), columns[size_t(i)].Kind);
        }
        text += QStringLiteral("\r\n");
    }
    // Writes the rows after the last progress step; commit then reports any write error.
    flush();
    if (!file.commit())
        return fail(Tr("Не удалось записать файл %1: %2").arg(path, file.errorString()));
    if (progress)
        progress(rows, rows);
    qCInfo(lcReports) << "wrote CSV" << path << "of" << rows << "rows";
    return true;
}
