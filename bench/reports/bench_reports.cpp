// A 10,000-row stress report read from a real project, written as PDF, as a
// workbook and as CSV; each against a baseline that writes the same texts
// with none of the report's logic, in alternating runs. Then the PDF of
// 100,000 rows, per page. First argument: a folder to leave the files in.
//
// Baselines: PDF — the same pages' cell texts drawn one drawText each at
// fixed points with one font, no lines, alignment or layout; workbook — the
// same cells written as plain strings with no formats, set-up or checks; CSV —
// the same texts joined by ';' into a plain file, no quoting, guard or
// temporary file.

#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ReportData.h"
#include "ReportPainter.h"
#include "ReportXlsx.h"
#include "ResultModels.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Adding second/86400 as a day fraction keeps the rows of one day inside that day. The last row of
// a day has i % 500 = 499, which gives 48403 s plus at most 59 of jitter, or 48462 s, still under
// 86400.
double DateTimeOf(int day, int second)
{
    // 1 March 2024 is day 45352 since 30.12.1899.
    return 45352 + day + second / 86400.0;
}

// Results as a meter gives them: varied values, some missing.
bool FillProject(TMainDataModule& dm, int rows)
{
    dm.SetDecimalSeparator(QStringLiteral(","));
    // The seed is fixed, so every run builds the same rows and the timings compare the same data.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        // The seed wraps modulo 2^32 as unsigned. The low 8 bits are shifted away before the
        // result is reduced to 0 .. range-1.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    std::vector<TTNZResult> results;
    for (int i = 0; i < rows; ++i) {
        TTNZResult& r = results.emplace_back();
        r.DateTime = DateTimeOf(i / 500, (i % 500) * 97 + next(60));
        r.Number = i + 1;
        r.Length = 150 + next(2000);
        r.Diameter = 8 + next(32);
        r.ProjEffort = 400 + next(1000);
        // next(17) == 0 leaves about one result in 17 without a measured effort. The other fields
        // use 13, 11, 19 and 23 the same way, so the gaps fall on different rows.
        r.MsrEffort = next(17) == 0 ? MissingInt : 350 + next(1100);
        r.EffortError = next(13) == 0 ? MissingFloat : (next(4000) - 2000) / 100.0f;
        r.DeltaLength = next(11) == 0 ? MissingFloat : next(900) / 10.0f;
        r.Frequency = next(19) == 0 ? MissingFloat : 10 + next(30000) / 100.0f;
        r.Noise = next(23) == 0 ? MissingInt : next(60);
    }
    // Succeeds only when the import added every generated row. Any row dropped or merged makes the
    // project count as not made.
    return dm.ImportResults(results, {}).TNZAdded == rows;
}

bool BaselinePdf(const QString& path, const TReportTable& table, const TReportLayout& layout)
{
    QPdfWriter writer(path);
    // Zero margins let the fixed drawing points below mean the same place on every page.
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(9.3);
    painter.setFont(font);
    // One report unit in device pixels, so points given in report units convert by multiplying.
    const double dpi = writer.logicalDpiX(), unit = dpi / ReportUnits::PerInch;
    for (size_t p = 0; p < layout.Pages.size(); ++p) {
        // The writer starts with one open page, so a new page is added only before the second and
        // later pages.
        if (p > 0)
            writer.newPage();
        const TReportPage& page = layout.Pages[p];
        for (int r = 0; r < page.RowCount; ++r) {
            const QStringList& cells = table.Rows[size_t(page.FirstRow + r)];
            for (int c = 0; c < cells.size(); ++c)
                painter.drawText(QPointF((60 + 62 * c) * unit, (120 + 19 * r) * unit), cells[c]);
        }
    }
    // end() finishes the PDF, and its result is the only failure this baseline reports.
    return painter.end();
}

bool BaselineXlsx(const QString& path, const TReportTable& table)
{
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (size_t r = 0; r < table.Rows.size(); ++r)
        for (int c = 0; c < table.Rows[r].size(); ++c)
            worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c),
                                   table.Rows[r][c].toUtf8().constData(), nullptr);
    // Closing the workbook is what writes the file, so its status stands for the whole export.
    return workbook_close(book) == LXW_NO_ERROR;
}

bool BaselineCsv(const QString& path, const TReportTable& table)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QString text;
    for (const QStringList& row : table.Rows)
        text += row.join(u';') + QStringLiteral("\r\n");
    return file.write(text.toUtf8()) >= 0;
}

// Milliseconds of the process's CPU: on a shared, loaded machine the wall
// time mostly measures the other users.
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Ms(const std::function<bool()>& work, bool* ok, std::vector<double>* cpu = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = CpuMs();
    *ok = work() && *ok;
    if (cpu)
        cpu->push_back(CpuMs() - cpuStart);
    return timer.nsecsElapsed() / 1e6;
}

struct TStats
{
    double Median, Min, Max;
};

// Takes a copy, so sorting leaves the caller's run order untouched. It needs at least one value.
TStats Stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With the 5 runs used here, the median is the third sorted value (index 2).
    return {v[v.size() / 2], v.front(), v.back()};
}

void Print(const char* what, const std::vector<double>& ours, const std::vector<double>& base)
{
    const TStats o = Stats(ours), b = Stats(base);
    // The ratio divides the medians: ours at 120 ms against a baseline at 80 ms prints 1.50.
    std::printf("%-10s ours %7.1f ms (%.1f–%.1f)   baseline %7.1f ms (%.1f–%.1f)   ratio %.2f\n",
                what, o.Median, o.Min, o.Max, b.Median, b.Min, b.Max, o.Median / b.Median);
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built, so the fonts and PDF painting work with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureFirebirdLockDirectory();
    QGuiApplication app(argc, argv);
    QTemporaryDir temp;
    // The output files go to the given folder, but the project database always stays in the
    // temporary one.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    auto file = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };

    constexpr int Rows = 10000;
    TMainDataModule dm;
    dm.DatabasePassword = QStringLiteral("masterkey");
    const QString project = temp.filePath(QStringLiteral("bench.fdb"));
    if (!dm.CreateDatabase(project) || !dm.OpenDatabase(project) || !FillProject(dm, Rows)) {
        std::fprintf(stderr, "cannot make the project\n");
        return 1;
    }
    const TResultModel grid(dm, TResultKind::TNZ);
    // The table is read once from the grid and shared by every writer below. A failed read ends
    // with status 1.
    const auto table = CollectReportTable(grid, StressReportTemplate(), EffortUnitText(0));
    if (!table)
        return 1;
    const TReportLayout layout = BuildReportPages(*table, QDateTime::currentDateTime());
    std::printf("%d-row stress report from a project, %d pages; median (min–max) of 5 "
                "alternating runs\n",
                Rows, int(layout.Pages.size()));

    bool ok = true;
    std::vector<double> pdf, pdfBase, xlsx, xlsxBase, csv, csvBase;
    std::vector<double> pdfCpu, pdfBaseCpu, xlsxCpu, xlsxBaseCpu, csvCpu, csvBaseCpu;
    // In each run a baseline goes just before its counterpart, so a slow spell on the machine
    // falls on both. Each run overwrites the same files.
    for (int run = 0; run < 5; ++run) {
        pdfBase.push_back(
            Ms([&] { return BaselinePdf(file("base.pdf"), *table, layout); }, &ok, &pdfBaseCpu));
        pdf.push_back(
            Ms([&] { return WriteReportPdf(file("stress.pdf"), *table, layout); }, &ok, &pdfCpu));
        xlsxBase.push_back(
            Ms([&] { return BaselineXlsx(file("base.xlsx"), *table); }, &ok, &xlsxBaseCpu));
        xlsx.push_back(Ms([&] { return ExportReportToXlsx(file("stress.xlsx"), *table, layout); },
                          &ok, &xlsxCpu));
        csvBase.push_back(
            Ms([&] { return BaselineCsv(file("base.csv"), *table); }, &ok, &csvBaseCpu));
        csv.push_back(
            Ms([&] { return ExportReportToCsv(file("stress.csv"), *table); }, &ok, &csvCpu));
    }
    std::printf("wall time:\n");
    Print("PDF", pdf, pdfBase);
    Print("xlsx", xlsx, xlsxBase);
    Print("CSV", csv, csvBase);
    std::printf("CPU time of this process:\n");
    Print("PDF", pdfCpu, pdfBaseCpu);
    Print("xlsx", xlsxCpu, xlsxBaseCpu);
    Print("CSV", csvCpu, csvBaseCpu);
    // The per-page figure uses the wall median of the five PDF runs over this layout's page count.
    const double perPage10k = Stats(pdf).Median / double(layout.Pages.size());

    // The report as the window asks for it: a head, every third row
    // commented (up to 300 characters), marks and figures; its pages laid
    // out and written, as «Экспорт → В PDF» does.
    TReportTable full = *table;
    full.HasMarks = true;
    // Comments and Marks get one entry per row, indexed like Rows.
    full.Comments.assign(size_t(Rows), QString());
    full.Marks.assign(size_t(Rows), TRowMark::None);
    for (int i = 0; i < Rows; ++i) {
        // 3334 of the 10,000 rows get a comment. Row 6, for example, repeats the phrase 1 + 6 = 7
        // times.
        if (i % 3 == 0)
            full.Comments[size_t(i)] =
                QStringLiteral("опора %1, трещина в бетоне, ").arg(i).repeated(1 + i % 9);
        // Every fifth row, from row 1, is marked Out: 2000 rows.
        if (i % 5 == 1)
            full.Marks[size_t(i)] = TRowMark::Out;
    }
    full.Head.Organisation = QStringLiteral("ООО «Мостострой»");
    full.Head.Lines = {{QStringLiteral("Проект:"), project},
                       {QStringLiteral("Период:"), ReportPeriod(full)}};
    full.Figures = {{QStringLiteral("Записей:"), QString::number(Rows)}};
    std::vector<double> plain, commented, plainCpu, commentedCpu;
    int commentedPages = 0;
    for (int run = 0; run < 5; ++run) {
        plain.push_back(Ms(
            [&] {
                // Unlike the first loop, the layout is rebuilt inside the timed work, so each
                // figure covers laying out and writing.
                const TReportLayout l = BuildReportPages(*table, QDateTime::currentDateTime());
                return WriteReportPdf(file("report.pdf"), *table, l);
            },
            &ok, &plainCpu));
        commented.push_back(Ms(
            [&] {
                const TReportLayout l = BuildReportPages(full, QDateTime::currentDateTime());
                // The page count kept is the one from the last run, since every run lays out the
                // same table.
                commentedPages = l.PageCount();
                return WriteReportPdf(file("commented.pdf"), full, l);
            },
            &ok, &commentedCpu));
    }
    std::printf("10,000-row stress report to PDF, pages laid out and written (target 800 ms), "
                "median (min–max) of 5 runs, wall and this process's CPU:\n"
                "  as the grid shows it: %.1f ms (%.1f–%.1f), CPU %.1f ms, %d pages\n"
                "  with head, comments on every third row, marks, figures: %.1f ms "
                "(%.1f–%.1f), CPU %.1f ms, %d pages\n",
                Stats(plain).Median, Stats(plain).Min, Stats(plain).Max, Stats(plainCpu).Median,
                int(layout.Pages.size()), Stats(commented).Median, Stats(commented).Min,
                Stats(commented).Max, Stats(commentedCpu).Median, commentedPages);

    // 100,000 rows: the same rows ten times over.
    TReportTable big{table->Template, table->EffortUnit, {}};
    // Ten copies of the 10,000 rows make 100,000, reserved at once so inserting does not
    // reallocate.
    big.Rows.reserve(size_t(Rows) * 10);
    for (int i = 0; i < 10; ++i)
        big.Rows.insert(big.Rows.end(), table->Rows.begin(), table->Rows.end());
    const TReportLayout bigLayout = BuildReportPages(big, QDateTime::currentDateTime());
    std::vector<double> bigCpu;
    const double bigMs =
        Ms([&] { return WriteReportPdf(file("stress100k.pdf"), big, bigLayout); }, &ok, &bigCpu);
    const double pages = double(bigLayout.Pages.size());
    std::printf("PDF per page: %.2f ms wall (%.2f CPU) at 10,000 rows, %.2f ms wall (%.2f CPU) "
                "at 100,000 rows (%d pages)\n",
                perPage10k, Stats(pdfCpu).Median / double(layout.Pages.size()), bigMs / pages,
                bigCpu.front() / pages, int(pages));
    // ok is false when any timed write reported failure, and the exit status then is 1.
    if (!ok)
        std::printf("some output failed\n");
    return ok ? 0 : 1;
}
