// Time to lay out and write a 1,000-row stress report as PDF and as a
// workbook; also leaves the PDF for a look (first argument: output folder).

#include "ReportPainter.h"
#include "ReportXlsx.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();

    TReportTable table{StressReportTemplate(), EffortUnitText(0), {}};
    for (int r = 0; r < 1000; ++r)
        table.Rows.push_back({"07.03.2024",
                              QStringLiteral("09:%1:00").arg(r % 60, 2, 10, QChar('0')),
                              QString::number(r + 1), "12,34", "12", "1100", "1008", "-8,3", "3",
                              "25,50", r % 7 ? "7" : "?"});
    QElapsedTimer timer;
    timer.start();
    const TReportLayout layout = BuildReportPages(table, QDateTime::currentDateTime());
    const bool pdf = WriteReportPdf(QDir(dir).filePath("stress1000.pdf"), table, layout);
    const qint64 pdfMs = timer.restart();
    const bool xlsx = ExportReportToXlsx(QDir(dir).filePath("stress1000.xlsx"), table, layout);
    const qint64 xlsxMs = timer.elapsed();
    std::printf("1000-row stress report, %d pages: PDF %lld ms%s, workbook %lld ms%s\n",
                int(layout.Pages.size()), pdfMs, pdf ? "" : " (failed)", xlsxMs,
                xlsx ? "" : " (failed)");
    return pdf && xlsx ? 0 : 1;
}
