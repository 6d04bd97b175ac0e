// The files a report writes: the PDF pages read back as text, and the
// spreadsheet workbook read back from its XML parts.

#include "ReportPainter.h"
#include "ReportTestSupport.h"
#include "ReportXlsx.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace reporttest;

class TestReportOutput : public QObject
{
    Q_OBJECT

private slots:
    void pdfPages_data();
    void pdfPages();
    void longTextIsCutAtTheRow();
    void pdfToAnUnwritablePlaceFails();
    void workbook_data();
    void workbook();
    void workbookReplacesAnOldFile();
    void workbookToAnUnwritablePlaceFails();

private:
    QTemporaryDir FDir;
};

void TestReportOutput::pdfPages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("pages");
    QTest::newRow("empty: footer only") << 0 << 0 << 1;
    QTest::newRow("one page, MPa") << 2 << 0 << 1;
    QTest::newRow("three pages, kgf/cm2") << 99 << 1 << 3;
}

void TestReportOutput::pdfPages()
{
    QFETCH(int, rows);
    QFETCH(int, unit);
    QFETCH(int, pages);
    const TReportTable table = StressTable(rows, uint16_t(unit));
    const QDateTime at(QDate(2024, 3, 7), QTime(9, 5));
    const TReportLayout layout = BuildReportPages(table, at);
    const QString path = FDir.filePath(QStringLiteral("stress%1.pdf").arg(rows));
    QVERIFY(WriteReportPdf(path, table, layout));

    const QString text = PdfText(path);
    if (text.isNull())
        QSKIP("pdftotext is not installed");
    const QStringList pageTexts = text.split(QChar('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pageTexts.size(), pages);
    for (int p = 0; p < pages; ++p) {
        const QString& page = pageTexts[p];
        QVERIFY2(page.contains(QString::fromUtf8("Страница %1").arg(p + 1)), qPrintable(page));
        QVERIFY(page.simplified().contains(layout.FooterDateTime.simplified()));
        // Header on every page that has rows, none on an empty report.
        QCOMPARE(page.contains(QString::fromUtf8("ТНЗ")), rows > 0);
        QCOMPARE(page.contains(QString::fromUtf8("Время")), rows > 0);
        QCOMPARE(page.contains(EffortUnitText(uint16_t(unit))), rows > 0);
    }
    if (rows > 0) {
        QVERIFY(pageTexts.first().contains("r1c1"));
        const int firstPageRows = std::min(rows, 49);
        QVERIFY(pageTexts.first().contains(QStringLiteral("r%1c11").arg(firstPageRows)));
        QVERIFY(!pageTexts.first().contains(QStringLiteral("r%1c1 ").arg(firstPageRows + 1)));
        QVERIFY(pageTexts.last().contains(QStringLiteral("r%1c11").arg(rows)));
    }
}

void TestReportOutput::longTextIsCutAtTheRow()
{
    TReportTable table{VibrationReportTemplate(), {}, {}};
    const QString param =
        QString::fromUtf8("начало ") + QString("x ").repeated(60) + QString::fromUtf8("конец");
    table.Rows.push_back(
        {"07.03.2024", "09:05:03", "1", QString::fromUtf8("Виброметр"), "150,0", "3", param});
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());

    constexpr double dpi = 150;
    auto px = [&](double units) { return int(units * dpi / ReportUnits::PerInch); };
    QImage image(px(ReportUnits::PageWidth), px(ReportUnits::PageHeight), QImage::Format_RGB32);
    image.setDotsPerMeterX(int(dpi / 0.0254));
    image.setDotsPerMeterY(int(dpi / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintReportPage(painter, dpi, dpi, table, layout, 0);
    painter.end();

    // Ink inside the parameter's box, none under the row before the footer.
    auto ink = [&](const QRect& r) {
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    const int rowTop = ReportUnits::HeaderHeight, rowBottom = rowTop + ReportUnits::DataHeight;
    QVERIFY(ink(QRect(px(526), px(rowTop + 1), px(210), px(17))) > 0);
    QCOMPARE(ink(QRect(px(522), px(rowBottom + 2), px(216), px(900))), 0);
}

void TestReportOutput::pdfToAnUnwritablePlaceFails()
{
    const TReportTable table = StressTable(1);
    QVERIFY(!WriteReportPdf(FDir.filePath("missing/dir/x.pdf"), table,
                            BuildReportPages(table, QDateTime::currentDateTime())));
}

void TestReportOutput::workbook_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pageBreaks");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one page") << 3 << 0;
    QTest::newRow("three pages") << 99 << 2;
}

void TestReportOutput::workbook()
{
    QFETCH(int, rows);
    QFETCH(int, pageBreaks);
    const TReportTable table = StressTable(rows, 1);
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const QString path = FDir.filePath(QStringLiteral("stress%1.xlsx").arg(rows));
    QString error;
    QVERIFY2(ExportReportToXlsx(path, table, layout, &error), qPrintable(error));

    const QString strings = XlsxPart(path, "xl/sharedStrings.xml");
    if (strings.isNull())
        QSKIP("unzip is not installed");
    const QString sheet = XlsxPart(path, "xl/worksheets/sheet1.xml");
    for (int p = 1; p <= int(layout.Pages.size()); ++p)
        QVERIFY(strings.contains(QString::fromUtf8("Страница %1<").arg(p)));
    QVERIFY(strings.contains(layout.FooterDateTime.toHtmlEscaped()));
    QCOMPARE(strings.contains(QString::fromUtf8(">ТНЗ<")), rows > 0);
    QCOMPARE(strings.contains(QString::fromUtf8(">G0, кг/см2<")), rows > 0);
    QCOMPARE(strings.contains(QString::fromUtf8(">П, %<")), rows > 0);
    if (rows > 0) {
        QVERIFY(strings.contains(">r1c1<"));
        QVERIFY(strings.contains(QStringLiteral(">r%1c11<").arg(rows)));
    }
    QCOMPARE(sheet.contains(QStringLiteral("<rowBreaks count=\"%1\"").arg(pageBreaks)),
             pageBreaks > 0);
    QVERIFY(sheet.contains("<mergeCell ")); // the footer boxes span several columns
}

void TestReportOutput::workbookReplacesAnOldFile()
{
    const QString path = FDir.filePath("old.xlsx");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();
    const TReportTable table = StressTable(1);
    QVERIFY(ExportReportToXlsx(path, table, BuildReportPages(table, QDateTime::currentDateTime())));
    const QString strings = XlsxPart(path, "xl/sharedStrings.xml");
    if (strings.isNull())
        QSKIP("unzip is not installed");
    QVERIFY(strings.contains(">r1c1<"));
}

void TestReportOutput::workbookToAnUnwritablePlaceFails()
{
    const TReportTable table = StressTable(1);
    QString error;
    QVERIFY(!ExportReportToXlsx(FDir.filePath("missing/dir/x.xlsx"), table,
                                BuildReportPages(table, QDateTime::currentDateTime()), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestReportOutput)
#include "tst_reportoutput.moc"
