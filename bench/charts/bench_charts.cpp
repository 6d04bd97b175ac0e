// Results at a glance on large projects: statistics and chart data of
// 1,000,000 stress rows next to one plain pass over the same values, the
// same for vibration rows, and the first paint of a chart of 100,000 points
// (offscreen), then a pan and a zoom, the exports, and how long the window
// stalls while a PNG is saved.
//
// bench_charts [directory [charts|reuse]]   (a temporary directory when none
// is given; "charts" stops after the charts, "reuse" takes the project an
// earlier run left in the directory)
// Run with QT_QPA_PLATFORM=offscreen.

#include "ChartFile.h"
#include "FbConnection.h"
#include "FbStatement.h"
#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ResultChart.h"
#include "ResultStatistics.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rows = 1000000;
constexpr int ChartPoints = 100000;
constexpr int Runs = 5;
using DM = TMainDataModule;

double Seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs the work Runs times, timing each pass on its own, and returns the middle time. With 5 runs
// that is index 2, so one slow outlier on either side does not move it.
template <class F> double Median(F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(Seconds(t));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Writes both tables directly through prepared inserts with a generator seeded 1, so every fill
// produces the same values. One generator serves both loops, so the vibration values depend on the
// stress rows drawn first. Row i is placed (i * 7 + 0..4) seconds after the start: row 2 lands 14
// to 18 s in.
void Fill(const QString& path)
{
    TFbConnection c;
    c.Attach(path, "SYSDBA", "x", "WIN1251");
    QRandomGenerator rng(1);
    const double start = 43831; // 01.01.2020
    {
        TFbStatement insert(c, "INSERT INTO TNZ_RESULT_TABLE VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
        for (int i = 0; i < Rows; ++i) {
            const double when = start + (i * 7 + rng.bounded(5)) / 86400.0;
            insert.SetInt32(0, i + 1);
            insert.SetTimestamp(1, when);
            insert.SetTimestamp(2, when);
            insert.SetInt32(3, i % 65536);
            insert.SetInt32(4, 100 + int(rng.bounded(2000)));
            insert.SetInt32(5, 8 + int(rng.bounded(30)));
            insert.SetInt32(6, 500 + int(rng.bounded(1000)));
            // Rows with i % 50 == 0, row 0 among them, get the missing markers in columns 7 and 8,
            // and every 30th row gets one in column 11, so the statistics must skip them.
            insert.SetInt32(7, i % 50 ? 400 + int(rng.bounded(1200)) : MissingInt);
            insert.SetFloat(8, i % 50 ? float(rng.generateDouble() * 40 - 20) : MissingFloat);
            insert.SetFloat(9, float(rng.generateDouble() * 24 - 12));
            insert.SetFloat(10, float(3 + rng.generateDouble() * 150));
            insert.SetInt32(11, i % 30 ? int(rng.bounded(100)) : MissingInt);
            insert.SetNull(12);
            insert.Execute();
        }
    }
    {
        // Encoded to windows-1251 to match the WIN1251 character set of the connection; the rows
        // cycle through the three texts by i % 3.
        const QByteArray texts[] = {
            QStringEncoder("windows-1251").encode(QString("Sамп = 0,150 мм")),
            QStringEncoder("windows-1251").encode(QString("Sамп = 50,0 мкм  !")),
            QStringEncoder("windows-1251").encode(QString("Vскз = 12,3 мм/с")),
        };
        TFbStatement insert(c, "INSERT INTO OSCI_RESULT_TABLE VALUES (?,?,?,?,?,?,?,?,?)");
        for (int i = 0; i < Rows; ++i) {
            const double when = start + (i * 7 + rng.bounded(5)) / 86400.0;
            insert.SetInt32(0, i + 1);
            insert.SetTimestamp(1, when);
            insert.SetTimestamp(2, when);
            insert.SetInt32(3, i % 65536);
            insert.SetText(4, QByteArray("\xEE\xE1\xF9\xE8\xE9")); // "общий"
            insert.SetFloat(5, i % 40 ? float(1 + rng.generateDouble() * 300) : MissingFloat);
            insert.SetInt32(6, int(rng.bounded(100)));
            insert.SetText(7, texts[i % 3]);
            insert.SetNull(8);
            insert.Execute();
        }
    }
    c.Detach();
}

// One plain pass over the values the figures use: what any reading costs.
double PlainPassTNZ(const std::vector<TStressRow>& rows)
{
    // Sums three stress values and skips the null ones. The sum is returned so the caller can feed
    // it into the volatile sink, and the loop cannot be optimised away.
    double sum = 0;
    for (const TStressRow& row : rows) {
        if (!row.IsNull(scMsrEffort))
            sum += row.MsrEffort;
        if (!row.IsNull(scProjEffort))
            sum += row.ProjEffort;
        if (!row.IsNull(scEffortError))
            sum += row.EffortError;
    }
    return sum;
}

double PlainPassOSCI(const std::vector<TVibrationRow>& rows)
{
    double sum = 0;
    for (const TVibrationRow& row : rows) {
        if (!row.IsNull(vcFrequency))
            sum += row.Frequency;
        if (!row.IsNull(vcDate))
            sum += row.Date;
        // Adds the text length so each row's string is touched as well.
        sum += double(row.Param.size());
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    EnsureFirebirdLockDirectory();
    QTemporaryDir tmp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString path = dir + "/bench_charts.fdb";
    // "reuse" keeps a project filled by an earlier run in the same directory.
    const bool reuse = argc > 2 && QByteArray(argv[2]) == "reuse" && QFile::exists(path);
    if (!reuse)
        QFile::remove(path);

    // Charts of 100,000 stress results, as the tab shows them.
    {
        QRandomGenerator rng(3);
        std::vector<double> place(ChartPoints), error(ChartPoints), g0(ChartPoints), g(ChartPoints);
        std::vector<uint8_t> marked(ChartPoints);
        for (int i = 0; i < ChartPoints; ++i) {
            place[size_t(i)] = i + 1;
            // The sum of two uniform draws minus 1 lies in [-1, 1), peaking at 0; scaled by 25 it
            // gives errors in [-25, 25) that cluster near zero.
            error[size_t(i)] = (rng.generateDouble() + rng.generateDouble() - 1) * 25;
            g0[size_t(i)] = 500 + 100 * int(rng.bounded(10));
            // G is G0 scaled by the error as a percentage and truncated: G0 800 with an error of
            // 12.5 gives 900.
            g[size_t(i)] = std::trunc(g0[size_t(i)] * (1 + error[size_t(i)] / 100));
            marked[size_t(i)] = IsOutOfTolerance(error[size_t(i)], 10);
        }
        for (int kind : {0, 1}) {
            TResultChartView chart(kind == 0 ? TResultChartView::TNZError
                                             : TResultChartView::TNZEffort);
            chart.resize(1000, 600);
            chart.show();
            // Lets the show settle first, so its own layout and expose are not counted in the
            // first paint.
            app.processEvents();
            QElapsedTimer t;
            t.start();
            if (kind == 0)
                chart.SetData(place, error, marked);
            else
                chart.SetData(g0, g, marked);
            // grab renders the widget into a pixmap at once, so the measured time includes the
            // actual painting, not just the queued update.
            chart.grab();
            const double firstPaint = Seconds(t);
            const int drawn = chart.DrawnPointCount();
            t.restart();
            chart.chart()->scroll(50, 20);
            // The events are turned before grab so the queued work for the new view runs inside
            // the measured time.
            app.processEvents(); // the thinning for the new window
            chart.grab();
            const double pan = Seconds(t);
            t.restart();
            chart.chart()->zoom(2);
            app.processEvents();
            chart.grab();
            const double zoom = Seconds(t);
            std::printf("chart %s of %d points: first paint %.0f ms (%d drawn after thinning), "
                        "pan %.0f ms, zoom %.0f ms\n",
                        kind == 0 ? "e by row" : "G by G0", ChartPoints, firstPaint * 1e3, drawn,
                        pan * 1e3, zoom * 1e3);
            // The exports lay a copy out for an A4 page at 300 dpi and paint
            // every marker as a shape.
            const QString png = QDir(dir).filePath(QStringLiteral("chart.png"));
            const QString pdf = QDir(dir).filePath(QStringLiteral("chart.pdf"));
            t.restart();
            const bool pngWritten = chart.ExportPng(png);
            const double pngTime = Seconds(t);
            t.restart();
            const bool pdfWritten = chart.ExportPdf(pdf);
            const double pdfTime = Seconds(t);
            std::printf("  export at 300 dpi: PNG %.0f ms (%.1f MB)%s, PDF %.0f ms (%.1f MB)%s\n",
                        pngTime * 1e3, double(QFileInfo(png).size()) / 1e6,
                        pngWritten ? "" : " FAILED", pdfTime * 1e3,
                        double(QFileInfo(pdf).size()) / 1e6, pdfWritten ? "" : " FAILED");
            // Saved as the pane saves it: painted on the window's thread,
            // encoded and written on another while the event loop turns. The
            // longest stall is the longest time between two turns.
            t.restart();
            const QImage picture = chart.PrintImage();
            const double painted = Seconds(t);
            // The 1 ms timer records the gap since its previous timeout, so the largest gap is the
            // longest stretch the event loop went unturned. If no timeout fires during the write,
            // longestGap stays 0.
            double longestGap = 0;
            QElapsedTimer gap;
            QTimer tick;
            tick.setInterval(1);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                longestGap = std::max(longestGap, Seconds(gap));
                gap.restart();
            });
            t.restart();
            // The gap timer starts right before the write so that the first gap measures from
            // there.
            gap.start();
            tick.start();
            QString error;
            const bool background = WritePngFileInBackground(nullptr, picture, png, &error) ==
                                    TChartFileResult::Written;
            const double written = Seconds(t);
            tick.stop();
            std::printf("  PNG as the pane saves it: painted on the window's thread %.0f ms, "
                        "encoded and written on another %.0f ms%s; longest stall %.0f ms (the "
                        "painting), %.0f ms while writing\n",
                        painted * 1e3, written * 1e3, background ? "" : " FAILED", painted * 1e3,
                        longestGap * 1e3);
            // Flushed so the chart lines appear before the long database part begins.
            std::fflush(stdout);
        }
    }
    // With "charts" the program stops here, before any database is created or filled.
    if (argc > 2 && QByteArray(argv[2]) == "charts")
        return 0;

    DM dm;
    // The same password that Fill uses to attach.
    dm.DatabasePassword = "x";
    if (!reuse) {
        if (!dm.CreateDatabase(path)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        Fill(path);
        std::printf("fill 2 x %d rows: %.1f s\n", Rows, Seconds(t));
    }
    if (!dm.OpenDatabase(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }

    // Each pass adds its result into this volatile value, so the compiler cannot discard the work
    // as unused.
    volatile double sink = 0;
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        // Each figure is compared with one plain pass over the same rows; false and true select
        // statistics alone and statistics with chart data, as the printed labels name them.
        const double plain = Median([&] { sink = sink + PlainPassTNZ(dm.Stress().Rows()); });
        const double figures =
            Median([&] { sink = sink + ReadTNZResults(dm.Stress().Rows(), unit, 10, false).Rows; });
        const double both =
            Median([&] { sink = sink + ReadTNZResults(dm.Stress().Rows(), unit, 10, true).Rows; });
        std::printf("stress %d rows, unit %s: one pass %.1f ms; statistics %.1f ms (%.2f x); "
                    "statistics + chart data %.1f ms (%.2f x)\n",
                    dm.Stress().Count(), unit ? "kgf/cm2" : "MPa", plain * 1e3, figures * 1e3,
                    figures / plain, both * 1e3, both / plain);
    }
    {
        const double plain = Median([&] { sink = sink + PlainPassOSCI(dm.Vibration().Rows()); });
        const double figures =
            Median([&] { sink = sink + ReadOSCIResults(dm.Vibration().Rows(), false).Rows; });
        const double both =
            Median([&] { sink = sink + ReadOSCIResults(dm.Vibration().Rows()).Rows; });
        std::printf("vibration %d rows: one pass %.1f ms; statistics %.1f ms (%.2f x); "
                    "statistics + chart data %.1f ms (%.2f x)\n",
                    dm.Vibration().Count(), plain * 1e3, figures * 1e3, figures / plain, both * 1e3,
                    both / plain);
    }

    dm.CloseDatabase();
    // Reading sink in the exit status keeps the accumulated results in use to the very end.
    return sink == 12345.678 ? 2 : 0;
}
