#pragma once
// The two result reports as data: their columns and bands, the table of cell
// texts a report shows, and how its rows fall onto pages. Nothing here paints,
// so the layout can be checked without a display.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <Qt>
#include <vector>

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
// What both templates draw: from the table's left edge to the widest table's
// right edge, from the title's top to the footer's bottom.
inline constexpr int BlockLeft = TableLeft;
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

// What one report shows: its template, the unit variable and the cell texts,
// one list per dataset row in the dataset's order.
struct TReportTable
{
    TReportTemplate Template;
    QString EffortUnit;
    std::vector<QStringList> Rows;

    // The title of a column as one text (letters and unit joined).
    QString ColumnTitle(int column) const;
};

struct TReportPage
{
    int Number = 1; // from 1
    bool HasHeader = false;
    int FirstRow = 0;
    int RowCount = 0;
};

struct TReportLayout
{
    QString FooterDateTime; // date, two spaces, time, in the user's short formats
    std::vector<TReportPage> Pages;
};

// Rows go under a header band while a data band's bottom stays at or above the
// footer; every page carries the footer; an empty table is one page with the
// footer only.
TReportLayout BuildReportPages(const TReportTable& table, const QDateTime& at);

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
QString FooterPageText(int pageNumber); // "Страница N"
