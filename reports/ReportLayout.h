#pragma once
// The two result reports as data: their columns and bands, the table of cell
// texts a report shows, and how its rows fall onto pages. Nothing here paints,
// so the layout can be checked without a display.

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <Qt>
#include <functional>
#include <utility>
#include <vector>

class QPainter;

// Positions and sizes of the templates are in layout units of 1/91.6256 inch,
// counted from the top-left corner of the sheet (A4 portrait, no margins).
namespace ReportUnits {
inline constexpr double PerInch = 91.6256;
inline constexpr int PageWidth = 757;   // 210 mm
inline constexpr int PageHeight = 1071; // 297 mm
inline constexpr int HeaderHeight = 56;
inline constexpr int DataHeight = 20;
inline constexpr int FooterTop = 1047;
inline constexpr int FooterHeight = 24;
inline constexpr int TableLeft = 56;
// The tolerance marks of stress rows stand left of the table.
inline constexpr int MarkLeft = 40;
// Lines of wrapped texts (comments, the head, the figures) in the 10-point
// text font, and the padding above and below a comment.
inline constexpr int LineHeight = 15;
inline constexpr int CommentPadding = 2;
// On the first page the head stands between the title and the table.
inline constexpr int HeadTop = 32;
inline constexpr int HeadLabelWidth = 120;
// What both templates draw: from the marks' left edge to the widest table's
// right edge, from the title's top to the footer's bottom.
inline constexpr int BlockLeft = MarkLeft;
inline constexpr int BlockRight = 740;
inline constexpr int BlockTop = 8;
inline constexpr int BlockBottom = PageHeight;
double ToMillimetres(double units);
double FromMillimetres(double mm);
} // namespace ReportUnits

// What a column holds, so that exports can write numbers, dates and times as
// such instead of as text.
enum class TCellKind
{
    Text,
    Number, // digits with an optional decimal separator, or "?"
    Date,   // dd.mm.yyyy
    Time    // hh:mm:ss
};

struct TReportColumn
{
    int Left = 0; // column boundaries
    int Right = 0;
    QString Title;
    QString Field; // dataset field whose display text fills the column
    int BoxX = 0;  // data text box
    int BoxWidth = 0;
    Qt::Alignment Align = Qt::AlignLeft;
    // The title is a letter box in "Arial" followed by the report's stress unit.
    bool TitleWithUnit = false;
    TCellKind Kind = TCellKind::Text;
};

struct TReportTemplate
{
    QString Title; // "ТНЗ" or "ОСЦИ"
    std::vector<TReportColumn> Columns;
    int FooterDateX = 0;
    int FooterDateWidth = 0;
    int FooterPageX = 0;
    int FooterPageWidth = 0;

    int TableRight() const
    {
        return Columns.empty() ? ReportUnits::TableLeft : Columns.back().Right;
    }
};

TReportTemplate StressReportTemplate();    // reportTNZ
TReportTemplate VibrationReportTemplate(); // reportOSCI

// The value of the report variable "EffortUnit": ", МПа" for unit 0, otherwise ", кг/см2".
QString EffortUnitText(uint16_t effortUnit);

// How a stress row stands against the tolerance of e.
enum class TRowMark : uint8_t
{
    None,   // inside, or a vibration row
    Out,    // |e| beyond the tolerance
    Unknown // e is missing, so nobody knows
};

// A label and its text, as the head and the figures show them.
using TReportFact = std::pair<QString, QString>;

// What the first page states above the table: who made the report, of what
// and which rows. Without any the report is the bare table.
struct TReportHead
{
    QString Organisation;
    QImage Logo; // null: none
    std::vector<TReportFact> Lines;
    QString Filter; // also among the lines; the workbook prints it on every page

    bool IsEmpty() const { return Organisation.isEmpty() && Logo.isNull() && Lines.empty(); }
};

// What one report shows: its template, the unit variable and the cell texts,
// one list per dataset row in the dataset's order; the rows' comments and
// tolerance marks beside them (either may be empty: none at all); the head,
// the figures after the last row and a page with a chart.
struct TReportTable
{
    TReportTable() = default;
    TReportTable(TReportTemplate reportTemplate, QString effortUnit,
                 std::vector<QStringList> rows = {})
        : Template(std::move(reportTemplate)), EffortUnit(std::move(effortUnit)),
          Rows(std::move(rows))
    {
    }

    TReportTemplate Template;
    QString EffortUnit;
    std::vector<QStringList> Rows;
    std::vector<QString> Comments;
    std::vector<TRowMark> Marks;
    TReportHead Head;
    std::vector<TReportFact> Figures;
    // Paints the chart into the rectangle (device pixels); empty: no chart page.
    std::function<void(QPainter&, const QRectF&)> PaintChart;
    // Whether the exports carry a column of the marks (stress reports).
    bool HasMarks = false;

    // The title of a column as one text (letters and unit joined).
    QString ColumnTitle(int column) const;
    QString Comment(int row) const
    {
        return size_t(row) < Comments.size() ? Comments[size_t(row)] : QString();
    }
    TRowMark Mark(int row) const
    {
        return size_t(row) < Marks.size() ? Marks[size_t(row)] : TRowMark::None;
    }
};

// The columns of the exports: the template's, then the marks (when the table
// has them) and the comment as texts.
struct TExportColumn
{
    QString Title;
    TCellKind Kind = TCellKind::Text;
    int WidthUnits = 0; // as wide as on paper; the extra columns a fixed width
};
std::vector<TExportColumn> ExportColumns(const TReportTable& table);
// A row's cells in those columns.
QStringList ExportCells(const TReportTable& table, int row);

// The word a mark is written as in the exports' column of marks.
QString RowMarkText(TRowMark mark);
// The sign a mark is printed as beside its row.
QString RowMarkSign(TRowMark mark);

struct TReportPage
{
    int Number = 1; // from 1
    bool HasHeader = false;
    int FirstRow = 0;
    int RowCount = 0;
    // A comment taller than a page goes on over the next: the page's first
    // row shows its comment from line FirstLine (its values only when 0),
    // and its last row up to line EndLine, not included (-1: to the end).
    int FirstLine = 0;
    int EndLine = -1;
    int HeadHeight = 0;      // the head's height above the table, 0 when none
    bool HasFigures = false; // the figures after the rows
    bool HasChart = false;   // a page with the chart only
};

// A text broken into the lines that fit a width, as it is printed.
struct TWrappedFact
{
    QString Label;
    QStringList Lines;
};

struct TReportLayout
{
    QString FooterDateTime; // date, two spaces, time, in the user's short formats
    std::vector<TReportPage> Pages;
    // Each row's comment in printed lines (no entry or empty: none).
    std::vector<QStringList> CommentLines;
    std::vector<TWrappedFact> HeadLines;
    std::vector<TWrappedFact> FigureLines;

    int PageCount() const { return int(Pages.size()); }
    const QStringList& CommentLinesOf(int row) const
    {
        static const QStringList none;
        return size_t(row) < CommentLines.size() ? CommentLines[size_t(row)] : none;
    }
    int HeadHeight() const; // units
    int FiguresHeight() const;
};

// Breaks a text into lines of at most `widthUnits` in the report's 10-point
// text font (line breaks kept, words split only when longer than a line).
// The width is measured with a margin, so a printed line always fits.
QStringList WrapReportText(const QString& text, double widthUnits);

// Rows go under a header band while a data band's bottom stays at or above the
// footer, a row with its comment kept whole unless it is taller than a page;
// every page carries the footer; an empty table is one page with the footer
// only (and the head when there is one). The head goes on the first page, the
// figures after the last row, the chart on a page of its own at the end.
TReportLayout BuildReportPages(const TReportTable& table, const QDateTime& at);

// The period of the rows' dates: "01.03.2024 – 28.03.2024", one date when
// all are of one day, empty when no row has a date.
QString ReportPeriod(const TReportTable& table);

QString FooterDateTimeText(const QDateTime& at);

// A cell's text read back as the value it shows, for exports that keep
// numbers, dates and times as such. Texts that do not read as their column's
// kind (the missing-value "?", for one) stay text.
struct TCellValue
{
    enum TType
    {
        Text,
        Number,
        Date, // Value: days since 30.12.1899
        Time  // Value: fraction of a day
    };
    TType Type = Text;
    double Value = 0;
    int Decimals = 0; // of a number, as many as its text shows
};
TCellValue ReadCellValue(TCellKind kind, const QString& text);

// Where the templates land on a real sheet. Printers cannot print up to the
// paper's edge, and the templates reach it, so the whole block is scaled
// (keeping its proportions) and shifted to keep at least PrintMarginMm, or the
// printer's own unprintable border plus a millimetre, from every edge.
// Template point (x, y) lands at (OffsetX + x * Scale, OffsetY + y * Scale),
// in layout units of the sheet.
struct TReportPlacement
{
    double Scale = 1;
    double OffsetX = 0;
    double OffsetY = 0;
};
inline constexpr double PrintMarginMm = 11; // 10 mm, and 1 mm for glyphs reaching out
TReportPlacement PlaceReport(double pageWidthMm, double pageHeightMm, double leftMm = 0,
                             double topMm = 0, double rightMm = 0, double bottomMm = 0);
QString FooterPageText(int pageNumber, int pageCount); // "Страница N из M"
