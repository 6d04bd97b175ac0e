// «Отбор» and sorting over 1,000,000 rows, with the grid, the figures and the
// chart of a result tab on an (offscreen) screen:
//   - a new filter: from setting it to the grid, the figures and the chart
//     showing its rows (painted);
//   - typing into the text field, a character every 150 ms: the longest time
//     the event loop did not answer (a 1 ms timer's longest gap), from the
//     first key to 1.5 s after the last;
//   - the memory of the view's lists of rows, bytes per table row;
//   - sorting by a column, to the grid's rows in the new order.
// Goals: 0.2 s, 50 ms, 8 bytes per row, 0.5 s. Medians of several runs.
//
// bench_filter [runs [typing]]   ("typing" measures typing alone)
// Run with QT_QPA_PLATFORM=offscreen.

#include "FirebirdEnv.h"
#include "MainDataModule.h"
#include "ResultChart.h"
#include "ResultFilterBar.h"
#include "ResultModels.h"
#include "ResultView.h"
#include "ResultViews.h"
#include "ResultWidgets.h"
#include "Win1251.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr int Rows = 1000000;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One result tab as the window builds it: the filter bar over the grid, the
// figures under it and the chart beside it, shown.
struct TTab
{
    QSplitter Frame{Qt::Vertical};
    TResultGrid* Grid;
    TResultFilterBar* Bar;
    TResultChartPanel* Chart;
    QLabel* RowsLabel;
    TResultViews* Views;

    TTab(TMainDataModule& dm, TResultKind kind)
    {
        Frame.resize(1200, 700);
        Grid = new TResultGrid(&Frame);
        Grid->SetResultModel(new TResultModel(dm, kind, Grid));
        Views = InstallResultViews(kind, dm, *Grid);
        QWidget* panel = Grid->parentWidget();
        Bar = new TResultFilterBar(kind, panel);
        qobject_cast<QVBoxLayout*>(panel->layout())->insertWidget(0, Bar);
        Bar->Bind(*Grid->View());
        Bar->show();
        const QString suffix = kind == TResultKind::TNZ ? "TNZ" : "OSCI";
        Frame.findChild<QToolButton*>("btnChart" + suffix)->setChecked(true);
        Chart = Frame.findChild<TResultChartPanel*>("ChartPanel" + suffix);
        RowsLabel = Frame.findChild<QLabel*>("statRows");
        Frame.show();
        (void)QTest::qWaitForWindowExposed(&Frame);
    }

    // Until the grid, the figures and the chart show the filter's rows.
    void WaitShown()
    {
        TResultView& view = *Grid->View();
        while (view.IsApplying())
            QCoreApplication::processEvents();
        const QString rows = QStringLiteral("Записей: %1").arg(view.rowCount());
        while (RowsLabel->text() != rows || Chart->CurrentChart()->RowCount() != view.rowCount())
            QCoreApplication::processEvents();
        Grid->viewport()->repaint();
        Chart->CurrentChart()->repaint();
        RowsLabel->repaint();
    }
};

// A new filter to everything shown, seconds.
double NewFilter(TTab& tab, const TResultFilter& filter)
{
    tab.Grid->View()->SetFilter({});
    tab.WaitShown();
    QElapsedTimer t;
    t.start();
    tab.Grid->View()->SetFilter(filter);
    tab.WaitShown();
    return t.nsecsElapsed() / 1e9;
}

// Types the text into the bar a character every 150 ms; the longest gap
// between two ticks of a 1 ms timer, ms.
double TypingStall(TTab& tab, const QString& text)
{
    tab.Bar->Clear();
    tab.WaitShown();
    auto* field = tab.Bar->findChild<QLineEdit*>(QStringLiteral("FilterText"));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer monitor;
    monitor.setTimerType(Qt::PreciseTimer);
    QObject::connect(&monitor, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    int typed = 0;
    QTimer typist;
    typist.setTimerType(Qt::PreciseTimer);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (typed < text.size())
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(text[typed++]),
                                Qt::NoModifier);
    });
    last = clock.nsecsElapsed();
    monitor.start(1);
    typist.start(150);
    const qint64 end = qint64(text.size()) * 150 + 1500;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    monitor.stop();
    typist.stop();
    tab.WaitShown();
    return longest / 1e6;
}

double SortTime(TTab& tab, int column, Qt::SortOrder order)
{
    tab.Grid->View()->SortBy(-1);
    QElapsedTimer t;
    t.start();
    tab.Grid->View()->SortBy(column, order);
    tab.Grid->viewport()->repaint();
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures as they come
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool typingOnly = argc > 2 && QByteArray(argv[2]) == "typing";
    EnsureFirebirdLockDirectory();
    QTemporaryDir dir;
    TMainDataModule dm;
    dm.DatabasePassword = QStringLiteral("masterkey");
    const QString path = dir.filePath(QStringLiteral("bench.fdb"));
    if (!dm.CreateDatabase(path) || !dm.OpenDatabase(path)) {
        std::fprintf(stderr, "cannot create the project\n");
        return 1;
    }

    // A million rows of each kind over three years, as a reading brings them.
    std::vector<TTNZResult> stress(Rows);
    std::vector<TOSCIResult> vibration(Rows);
    const char* modes[] = {"Виброметр", "Анализ", "Виброграф", "Спектр"};
    for (int i = 0; i < Rows; ++i) {
        const double when = 45000 + i * (1100.0 / Rows);
        TTNZResult& s = stress[size_t(i)];
        s.DateTime = when;
        s.Number = i % 65535 + 1;
        s.Length = 1000 + i % 500;
        s.Diameter = 12;
        s.ProjEffort = 1100;
        s.MsrEffort = int32_t(600 + (int64_t(i) * 7919) % 1000);
        s.EffortError = float((int64_t(i) * 104729) % 4000) / 100.0f - 20.0f;
        s.DeltaLength = 0.03f;
        s.Frequency = 25.5f;
        s.Noise = i % 10;
        TOSCIResult& v = vibration[size_t(i)];
        v.DateTime = when;
        v.Number = i % 65535 + 1;
        v.Mode = ToWin1251(QString::fromUtf8(modes[i % 4]));
        v.Frequency = float(i % 5000) / 10.0f;
        v.Noise = i % 10;
        v.Param = ToWin1251(QStringLiteral("Vскз = %1,%2 мм/с").arg(i % 40).arg(i % 10));
    }
    dm.ImportResults(stress, vibration);
    stress.clear();
    vibration.clear();
    // Comments on one row in a hundred.
    for (int row = 0; row < Rows; row += 100)
        dm.SetComment(TResultKind::TNZ, row,
                      row % 300 == 0 ? QStringLiteral("ось 5, анкер %1").arg(row)
                                     : QStringLiteral("ось %1").arg(row % 7));

    TTab tnz(dm, TResultKind::TNZ);
    TTab osci(dm, TResultKind::OSCI);

    std::printf("rows: %d stress, %d vibration\n", dm.RowCount(TResultKind::TNZ),
                dm.RowCount(TResultKind::OSCI));

    // A new filter.
    struct TCase
    {
        const char* Name;
        TTab* Tab;
        TResultFilter Filter;
    };
    TResultFilter month;
    month.DateFrom = QDate(2024, 3, 1);
    month.DateTo = QDate(2024, 3, 31);
    TResultFilter text;
    text.Text = QStringLiteral("ОСЬ 5");
    TResultFilter range;
    range.ValueColumn = scMsrEffort;
    range.ValueFrom = 800;
    range.ValueTo = 1200;
    TResultFilter out;
    out.OutOfTolerance = true;
    TResultFilter mode;
    mode.Text = QStringLiteral("вибро");
    TResultFilter param;
    param.Text = QStringLiteral("12,2 мм");
    const TCase cases[] = {{"stress, a month", &tnz, month},
                           {"stress, comment text", &tnz, text},
                           {"stress, G range (about 40 %)", &tnz, range},
                           {"stress, out of tolerance (half)", &tnz, out},
                           {"vibration, mode text (half)", &osci, mode},
                           {"vibration, parameter text", &osci, param}};
    for (const TCase& c : typingOnly ? std::span<const TCase>() : std::span<const TCase>(cases)) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(NewFilter(*c.Tab, c.Filter));
        std::printf("new filter to grid, figures and chart, %s: %.3f s (%d rows shown; goal "
                    "0.2 s)\n",
                    c.Name, Median(times), c.Tab->Grid->View()->rowCount());
    }
    // Where the time goes: reading the rows, then the figures and the chart.
    for (const TCase& c : typingOnly ? std::span<const TCase>() : std::span<const TCase>(cases)) {
        std::vector<double> reading, figures;
        for (int run = 0; run < runs; ++run) {
            c.Tab->Grid->View()->SetFilter({});
            c.Tab->WaitShown();
            QElapsedTimer t;
            t.start();
            c.Tab->Grid->View()->SetFilter(c.Filter);
            c.Tab->Grid->View()->Finish();
            reading.push_back(t.nsecsElapsed() / 1e9);
            t.restart();
            c.Tab->Views->Recalculate();
            figures.push_back(t.nsecsElapsed() / 1e9);
        }
        std::printf("  of which, %s: reading the rows %.3f s, figures and chart %.3f s\n", c.Name,
                    Median(reading), Median(figures));
    }
    // The same, sorted by G.
    tnz.Grid->View()->SortBy(scMsrEffort, Qt::DescendingOrder);
    if (!typingOnly) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(NewFilter(tnz, range));
        std::printf("new filter to grid, figures and chart, stress sorted by G, G range: %.3f s "
                    "(goal 0.2 s)\n",
                    Median(times));
    }
    tnz.Grid->View()->SortBy(-1);

    // Typing.
    for (const auto& [name, tab, typed] :
         {std::tuple{"stress comment", &tnz, QStringLiteral("ось 5, анкер 3")},
          std::tuple{"vibration mode and parameter", &osci, QStringLiteral("виброметр")}}) {
        std::vector<double> stalls;
        for (int run = 0; run < std::min(runs, 3); ++run)
            stalls.push_back(TypingStall(*tab, typed));
        std::printf("typing into the text filter, %s: longest event-loop stall %.1f ms "
                    "(median of %zu, worst %.1f; goal 50 ms)\n",
                    name, Median(stalls), stalls.size(),
                    *std::max_element(stalls.begin(), stalls.end()));
    }
    tnz.Bar->Clear();
    osci.Bar->Clear();
    if (typingOnly)
        return 0;

    // Memory.
    const auto perRow = [&](const TTab& tab) {
        return double(tab.Grid->View()->MemoryBytes()) / tab.Grid->View()->TotalRows();
    };
    tnz.WaitShown();
    std::printf("memory of the view, no filter, table's order: %.2f bytes/row (goal 8)\n",
                perRow(tnz));
    tnz.Grid->View()->SortBy(scEffortError);
    std::printf("memory of the view, no filter, sorted: %.2f bytes/row (goal 8)\n", perRow(tnz));
    tnz.Grid->View()->SetFilter(range);
    tnz.WaitShown();
    std::printf("memory of the view, G range, sorted: %.2f bytes/row (goal 8)\n", perRow(tnz));
    tnz.Grid->View()->SetFilter({});
    tnz.Grid->View()->SortBy(-1);
    tnz.WaitShown();

    // Sorting.
    const struct
    {
        const char* Name;
        TTab* Tab;
        int Column;
        Qt::SortOrder Order;
    } sorts[] = {{"stress by G", &tnz, scMsrEffort, Qt::AscendingOrder},
                 {"stress by e, downward", &tnz, scEffortError, Qt::DescendingOrder},
                 {"stress by number", &tnz, scNumber, Qt::AscendingOrder},
                 {"vibration by mode (text)", &osci, vcMode, Qt::AscendingOrder},
                 {"vibration by parameter (text)", &osci, vcParam, Qt::DescendingOrder}};
    for (const auto& s : sorts) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run)
            times.push_back(SortTime(*s.Tab, s.Column, s.Order));
        std::printf("sorting 1,000,000 rows, %s: %.3f s (goal 0.5 s)\n", s.Name, Median(times));
    }
    return 0;
}
