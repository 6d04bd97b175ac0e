// How the rows of a report fall onto pages, and the texts of the header and
// footer bands.

#include "ReportTestSupport.h"

#include <QLocale>
#include <QTest>

using namespace reporttest;

class TestReportLayout : public QObject
{
    Q_OBJECT

private slots:
    void pagination_data();
    void pagination();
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
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("rowsPerPage");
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
    QCOMPARE(next, rows);
}

void TestReportLayout::footerTexts_data()
{
    // The user's regional short formats, as the footer shows them.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("Russian") << "ru_RU" << QString::fromUtf8("07.03.2024  09:05");
    QTest::newRow("German") << "de_DE" << QString::fromUtf8("07.03.24  09:05");
    QTest::newRow("US English") << "en_US" << QString::fromUtf8("3/7/24  9:05 AM");
}

void TestReportLayout::footerTexts()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    const QLocale saved;
    QLocale::setDefault(QLocale(locale));
    const TReportLayout layout =
        BuildReportPages(StressTable(3), QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)));
    QLocale::setDefault(saved);
    QCOMPARE(layout.FooterDateTime, text);
    QCOMPARE(FooterPageText(12, 140), QString::fromUtf8("Страница 12 из 140"));
}

void TestReportLayout::effortUnitVariable_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("text");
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
    QCOMPARE(t.Columns.front().Left, ReportUnits::TableLeft);
    QVERIFY(t.TableRight() <= ReportUnits::PageWidth);
    for (size_t i = 0; i < t.Columns.size(); ++i) {
        const TReportColumn& c = t.Columns[i];
        if (i > 0)
            QCOMPARE(c.Left, t.Columns[i - 1].Right); // columns touch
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
    QTest::newRow("integer") << N << "1100" << int(TCellValue::Number) << 1100.0 << 0;
    QTest::newRow("comma, two decimals") << N << "6,00" << int(TCellValue::Number) << 6.0 << 2;
    QTest::newRow("point, three decimals") << N << "0.125" << int(TCellValue::Number) << 0.125 << 3;
    QTest::newRow("negative") << N << "-8,3" << int(TCellValue::Number) << -8.3 << 1;
    QTest::newRow("missing value") << N << "?" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("separator without decimals") << N << "1," << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("exponent") << N << "1e5" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("grouped") << N << "1 100" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("infinite") << N << "INF" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("empty") << N << "" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("too many digits to keep")
        << N << "1234567890123456" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("date") << D << "07.03.2024" << int(TCellValue::Date) << 45358.0 << 0;
    QTest::newRow("1 March 1900: first day spreadsheets count right")
        << D << "01.03.1900" << int(TCellValue::Date) << 61.0 << 0;
    QTest::newRow("before March 1900") << D << "28.02.1900" << int(TCellValue::Text) << 0.0 << 0;
    QTest::newRow("no such day") << D << "31.02.2024" << int(TCellValue::Text) << 0.0 << 0;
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
    if (type != TCellValue::Text) {
        QCOMPARE(cell.Value, value);
        QCOMPARE(cell.Decimals, decimals);
    }
}

QTEST_MAIN(TestReportLayout)
#include "tst_reportlayout.moc"
