// How the rows of a report fall onto pages, and the texts of the header and
// footer bands.

#include "ReportTestSupport.h"

#include <QLocale>
#include <QPainter>
#include <QTest>

using namespace reporttest;

// Checks the report's page layout and the texts it derives, on layouts built by BuildReportPages
// without writing any file. The pagination and comment tests rebuild each page's height in layout
// units from its first row, row count and comment line range, and require it to end at or above
// FooterTop, so they rely on the same ReportUnits constants as the layout. Other tests check the
// period taken from the rows' dates, the footer's date and page texts under several default
// locales, the effort unit in column titles, the column geometry of both templates, and how cell
// text is read into typed spreadsheet values. Every test is data-driven, one row per case.
class TestReportLayout : public QObject
{
    Q_OBJECT

private slots:
    void pagination_data();
    void pagination();
    void commentsGrowTheirRows_data();
    void commentsGrowTheirRows();
    void periodOfTheRows_data();
    void periodOfTheRows();
    void footerTexts_data();
    void footerTexts();
    void effortUnitVariable_data();
    void effortUnitVariable();
    void templatesStayInsideTheSheet_data();
    void templatesStayInsideTheSheet();
    void cellValues_data();
    void cellValues();
};

void TestReportLayout::pagination_data()
{
    // Each case lists the rows each page holds; without comments 49 rows fill a page, so the 50th
    // and 99th each open a new one.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("rowsPerPage");
    // An empty report still gets one page, for the footer, with no rows and no header.
    QTest::newRow("empty: footer only") << 0 << QList<int>{0};
    QTest::newRow("one row") << 1 << QList<int>{1};
    QTest::newRow("49 fill one page") << 49 << QList<int>{49};
    QTest::newRow("50th begins page 2") << 50 << QList<int>{49, 1};
    QTest::newRow("98 fill two") << 98 << QList<int>{49, 49};
    QTest::newRow("99 need three") << 99 << QList<int>{49, 49, 1};
}

void TestReportLayout::pagination()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, rowsPerPage);
    const TReportLayout layout = BuildReportPages(StressTable(rows), QDateTime::currentDateTime());
    QCOMPARE(int(layout.Pages.size()), rowsPerPage.size());
    int next = 0;
    for (int i = 0; i < rowsPerPage.size(); ++i) {
        const TReportPage& page = layout.Pages[i];
        QCOMPARE(page.Number, i + 1);
        QCOMPARE(page.RowCount, rowsPerPage[i]);
        QCOMPARE(page.FirstRow, next);
        QCOMPARE(page.HasHeader, rows > 0); // repeated on every page that has rows
        // The last band ends at or above the footer line.
        QVERIFY(ReportUnits::HeaderHeight + page.RowCount * ReportUnits::DataHeight <=
                ReportUnits::FooterTop);
        next += page.RowCount;
    }
    // Pages together hold every row once, in order, with no gap.
    QCOMPARE(next, rows);
}

namespace {

// A comment of `lines` short lines, each its own paragraph.
QString CommentOfLines(int lines)
{
    // Lines are joined by line breaks, so each is its own paragraph and takes one line of the
    // layout; zero lines gives an empty comment.
    QStringList parts;
    for (int i = 0; i < lines; ++i)
        parts << QStringLiteral("line %1").arg(i + 1);
    return parts.join(u'\n');
}

} // namespace

void TestReportLayout::commentsGrowTheirRows_data()
{
    // Rows and each row's comment lines (repeated over the rows), figures
    // and a chart; the rows each page begins with and the page's kind.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("commentLines");
    QTest::addColumn<bool>("figures");
    QTest::addColumn<bool>("chart");
    QTest::addColumn<QList<int>>("firstRows");
    // Comment line counts repeat over the rows: with {30, 40, 1} row 0 gets 30 lines, row 1 gets
    // 40 and row 2 gets one.
    const QList<int> none{0};
    // A one-line comment makes a row of 20 + 15 + 4 units: 25 on a page.
    QTest::newRow("one-line comments")
        << 50 << QList<int>{1} << false << false << QList<int>{0, 25};
    // Row 0 takes 20 + 30·15 + 4 = 474 units and row 1 needs 20 + 40·15 + 4 = 624, more than is
    // left, so row 1 moves whole to page 2, where row 2 follows it.
    QTest::newRow("a row that does not fit goes over whole")
        << 3 << QList<int>{30, 40, 1} << false << false << QList<int>{0, 1};
    // Row 1 needs 20 + 150·15 + 4 = 2274 units, more than a page, so it opens page 2 and goes on
    // at the top of page 3, which begins with row 1 again before row 2.
    QTest::newRow("a comment taller than a page goes on over the next pages")
        << 3 << QList<int>{0, 150, 1} << false << false << QList<int>{0, 1, 1};
    QTest::newRow("figures fit under the rows") << 10 << none << true << false << QList<int>{0};
    // 49 plain rows fill the first page, so the figures open page 2, which begins at row 49 and
    // holds no rows.
    QTest::newRow("figures after a full page get their own")
        << 49 << none << true << false << QList<int>{0, 49};
    // The chart page comes after the rows and figures; its FirstRow equals the row count.
    QTest::newRow("the chart alone on the last page")
        << 5 << none << true << true << QList<int>{0, 5};
    // The empty report keeps its footer page and adds the chart page, both at row 0.
    QTest::newRow("an empty report with a chart") << 0 << none << false << true << QList<int>{0, 0};
}

void TestReportLayout::commentsGrowTheirRows()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, commentLines);
    QFETCH(bool, figures);
    QFETCH(bool, chart);
    QFETCH(QList<int>, firstRows);
    using namespace ReportUnits;
    TReportTable table = StressTable(rows);
    for (int r = 0; r < rows; ++r)
        table.Comments.push_back(CommentOfLines(commentLines[r % commentLines.size()]));
    if (figures)
        table.Figures = {{QString::fromUtf8("Записей:"), QString::number(rows)}};
    if (chart)
        table.PaintChart = [](QPainter&, const QRectF&) {};
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());

    QList<int> begins;
    for (const TReportPage& page : layout.Pages)
        begins << page.FirstRow;
    QCOMPARE(begins, firstRows);
    // Each row's values once, each of its comment lines once and in order,
    // every page's content above the footer.
    int nextRow = 0, nextLine = 0;
    for (const TReportPage& page : layout.Pages) {
        // Pages are numbered from 1 in the order they are stored.
        QCOMPARE(page.Number, int(&page - layout.Pages.data()) + 1);
        if (page.HasChart) {
            QVERIFY(&page == &layout.Pages.back());
            QCOMPARE(page.RowCount, 0);
            continue;
        }
        // With the header, rows start below it; otherwise they start at HeadTop.
        int y = page.HasHeader ? HeaderHeight : HeadTop;
        for (int r = page.FirstRow; r < page.FirstRow + page.RowCount; ++r) {
            const int lines = int(layout.CommentLinesOf(r).size());
            QCOMPARE(lines, commentLines[r % commentLines.size()]);
            // Only the page's first row may begin partway into its comment, at FirstLine, and only
            // its last row may stop early, at EndLine; a negative EndLine means that row's comment
            // ends on this page.
            const int first = r == page.FirstRow ? page.FirstLine : 0;
            const int last =
                r == page.FirstRow + page.RowCount - 1 && page.EndLine >= 0 ? page.EndLine : lines;
            // A row starting at its first comment line is new on this page: it must be the next
            // row and its data band is counted; a row carried over from the previous page adds
            // only its remaining lines.
            if (first == 0) {
                QCOMPARE(r, nextRow);
                ++nextRow;
                nextLine = 0;
                y += DataHeight;
            }
            // Each page must resume at the very line the previous one stopped at, so no comment
            // line is lost or repeated across a break.
            QCOMPARE(first, nextLine);
            QVERIFY(last > first || lines == 0);
            nextLine = last;
            // Each piece of a comment costs its lines plus twice CommentPadding: a one-line
            // comment adds 15 + 4 to the row's 20, 39 units in all.
            if (last > first)
                y += (last - first) * LineHeight + 2 * CommentPadding;
        }
        if (page.HasFigures)
            y += layout.FiguresHeight();
        QVERIFY2(y <= FooterTop,
                 qPrintable(QStringLiteral("page %1 ends at %2").arg(page.Number).arg(y)));
    }
    QCOMPARE(nextRow, rows);
    // The chart, if set, is on the last page, and the figures, if set, appear on exactly one page.
    QCOMPARE(layout.Pages.back().HasChart, chart);
    QCOMPARE(std::count_if(layout.Pages.begin(), layout.Pages.end(),
                           [](const TReportPage& p) { return p.HasFigures; }),
             figures ? 1 : 0);
}

void TestReportLayout::periodOfTheRows_data()
{
    // The period runs from the earliest to the latest date whatever their order, is one date when
    // both ends match, ignores cells that are not dates, and is empty with no dates.
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QString>("period");
    QTest::newRow("earliest to latest, whatever the order")
        << QStringList{"05.03.2024", "28.02.2024", "01.01.2025", "07.03.2024"}
        << QString::fromUtf8("28.02.2024 – 01.01.2025");
    QTest::newRow("one day") << QStringList{"07.03.2024", "07.03.2024"}
                             << QStringLiteral("07.03.2024");
    QTest::newRow("rows without a date are left out")
        << QStringList{"", "?", "09.03.2024", "08.03.2024"}
        << QString::fromUtf8("08.03.2024 – 09.03.2024");
    QTest::newRow("no dates at all") << QStringList{"", "?"} << QString();
}

void TestReportLayout::periodOfTheRows()
{
    QFETCH(QStringList, dates);
    QFETCH(QString, period);
    TReportTable table = StressTable(int(dates.size()));
    // Column 0 holds each row's date text.
    for (int r = 0; r < dates.size(); ++r)
        table.Rows[r][0] = dates[r];
    QCOMPARE(ReportPeriod(table), period);
}

void TestReportLayout::footerTexts_data()
{
    // The user's regional short formats, as the footer shows them.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    // Each locale's short date and time formats, seconds dropped, with two spaces between date and
    // time.
    QTest::newRow("Russian") << "ru_RU" << QString::fromUtf8("07.03.2024  09:05");
    QTest::newRow("German") << "de_DE" << QString::fromUtf8("07.03.24  09:05");
    QTest::newRow("US English") << "en_US" << QString::fromUtf8("3/7/24  9:05 AM");
}

void TestReportLayout::footerTexts()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    // The default locale is restored before comparing, since a failing QCOMPARE returns at once
    // and would leave it changed for later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(locale));
    const TReportLayout layout =
        BuildReportPages(StressTable(3), QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)));
    QLocale::setDefault(saved);
    QCOMPARE(layout.FooterDateTime, text);
    // The page text does not depend on the locale.
    QCOMPARE(FooterPageText(12, 140), QString::fromUtf8("Страница 12 из 140"));
}

void TestReportLayout::effortUnitVariable_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("text");
    // Unit 0 reads as MPa and any other value, up to the top of uint16_t, as kgf/cm2.
    QTest::newRow("MPa") << 0 << QString::fromUtf8(", МПа");
    QTest::newRow("kgf/cm2") << 1 << QString::fromUtf8(", кг/см2");
    QTest::newRow("any other value is kgf/cm2") << 65535 << QString::fromUtf8(", кг/см2");
}

void TestReportLayout::effortUnitVariable()
{
    QFETCH(int, unit);
    QFETCH(QString, text);
    QCOMPARE(EffortUnitText(uint16_t(unit)), text);
    const TReportTable table = StressTable(0, uint16_t(unit));
    // Only columns 5 and 6 take the unit; column 2's title stays fixed.
    QCOMPARE(table.ColumnTitle(5), "G0" + text);
    QCOMPARE(table.ColumnTitle(6), "G" + text);
    QCOMPARE(table.ColumnTitle(2), QString::fromUtf8("№"));
}

void TestReportLayout::templatesStayInsideTheSheet_data()
{
    QTest::addColumn<bool>("stress");
    QTest::newRow("stress") << true;
    QTest::newRow("vibration") << false;
}

void TestReportLayout::templatesStayInsideTheSheet()
{
    QFETCH(bool, stress);
    const TReportTemplate t = stress ? StressReportTemplate() : VibrationReportTemplate();
    // Starting at TableLeft and ending within PageWidth keeps the table on the sheet.
    QCOMPARE(t.Columns.front().Left, ReportUnits::TableLeft);
    QVERIFY(t.TableRight() <= ReportUnits::PageWidth);
    for (size_t i = 0; i < t.Columns.size(); ++i) {
        const TReportColumn& c = t.Columns[i];
        if (i > 0)
            QCOMPARE(c.Left, t.Columns[i - 1].Right); // columns touch
        // Each column's box lies within its column's edges; the field name identifies a failing
        // column.
        QVERIFY2(c.BoxX >= c.Left && c.BoxX + c.BoxWidth <= c.Right, qPrintable(c.Field));
    }
}

void TestReportLayout::cellValues_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    const int N = int(TCellKind::Number), D = int(TCellKind::Date), T = int(TCellKind::Time),
              X = int(TCellKind::Text);
    // Decimals count the digits after the separator, comma or point alike: "6,00" gives 2 and
    // "-8,3" gives 1.
    QTest::newRow("integer") << N << "1100" << int(TCellValue::Number) << 1100.0 << 0;
    QTest::newRow("comma, two decimals") << N << "6,00" << int(TCellValue::Number) << 6.0 << 2;
    QTest::newRow("point, three decimals") << N << "0.125" << int(TCellValue::Number) << 0.125 << 3;
    QTest::newRow("negative") << N << "-8,3" << int(TCellValue::Number) << -8.3 << 1;
    // Number text that is not a plain number stays text: a missing value, a bare separator, an
    // exponent, digit groups, infinity, empty text and a sixteen-digit number.
    QTest::newRow("missing value") << N << "?" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("separator without decimals") << N << "1," << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("exponent") << N << "1e5" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("grouped") << N << "1 100" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("infinite") << N << "INF" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("empty") << N << "" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("too many digits to keep")
        << N << "1234567890123456" << int(TCellValue::Text) << 0.0 << 0;
    // Dates become spreadsheet day numbers; days before the first one spreadsheets count right,
    // and days that do not exist, stay text.
    QTest::newRow("date") << D << "07.03.2024" << int(TCellValue::Date) << 45358.0 << 0;
    QTest::newRow("1 March 1900: first day spreadsheets count right")
        << D << "01.03.1900" << int(TCellValue::Date) << 61.0 << 0;
    QTest::newRow("before March 1900") << D << "28.02.1900" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("no such day") << D << "31.02.2024" << int(TCellValue::Text) << 0.0 << 0;
    // Times become a fraction of a day: 9·3600 + 5·60 + 3 = 32703 seconds, divided by 86400, about
    // 0.3785.
    QTest::newRow("time") << T << "09:05:03" << int(TCellValue::Time)
                          << (9 * 3600 + 5 * 60 + 3) / 86400.0 << 0;
    QTest::newRow("no such time") << T << "25:00:00" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("a text column keeps numbers as text")
        << X << "150" << int(TCellValue::Text) << 0.0 << 0;
}

void TestReportLayout::cellValues()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, type);
    QFETCH(double, value);
    QFETCH(int, decimals);
    const TCellValue cell = ReadCellValue(TCellKind(kind), text);
    QCOMPARE(int(cell.Type), type);
    // Value and decimals carry nothing for text cells, so only the type is compared there.
    if (type != TCellValue::Text) {
        QCOMPARE(cell.Value, value);
        QCOMPARE(cell.Decimals, decimals);
    }
}

QTEST_MAIN(TestReportLayout)
#include "tst_reportlayout.moc"
