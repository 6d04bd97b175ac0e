// What a grid shows of its table: each field of the filter narrows the rows
// as it says, sorting orders typed values with NULLs first and ties in the
// table's order, and the view follows every change of the store (Qt's model
// tester watching) while a filter and an order are set.

#include "ResultFilter.h"
#include "ResultModels.h"
#include "ResultView.h"
#include "StoreTestSupport.h"
#include "Win1251.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

using namespace storetest;

// Registering both types lets the data tables below carry a result kind and a whole filter as
// columns that QFETCH reads back.
Q_DECLARE_METATYPE(TResultKind)
Q_DECLARE_METATYPE(TResultFilter)

namespace {

// Every fixture date falls in the same year, so the helpers take only the month and the day.
QDate Day(int month, int day)
{
    return QDate(2026, month, day);
}

// Builds a stress row at 9:00 on the given day. Passing MissingInt or MissingFloat gives a value
// that the table names call "?"; filters leave such rows out, and ascending sorts put them first.
TTNZResult Stress(int month, int day, int number, int32_t g, float e)
{
    TTNZResult r = TNZRow(DateTime(2026, month, day, 9), number);
    r.MsrEffort = g;
    r.EffortError = e;
    return r;
}

// Mode and Param are kept as Win1251 bytes, so the UTF-8 literals are converted before they are
// stored.
TOSCIResult Vibration(int month, int day, int number, const char* mode, float f, const char* param)
{
    TOSCIResult r = OSCIRow(DateTime(2026, month, day, 9), number);
    r.Mode = ToWin1251(QString::fromUtf8(mode));
    r.Frequency = f;
    r.Param = ToWin1251(QString::fromUtf8(param));
    return r;
}

// Seven stress and five vibration results, five of each saved before and two
// of each added by the last reading. In the table's order (date, number) the
// stress numbers read 5 1 2 6 7 3 4 and the vibration numbers 1 2 3 4 5.
std::unique_ptr<TMainDataModule> Fixture(TProject& p)
{
    // A project that cannot be created gives a null module; every caller checks it with QVERIFY
    // before use.
    auto dm = p.CreateAndOpen();
    if (!dm)
        return nullptr;
    dm->SetDecimalSeparator(QStringLiteral(","));
    // The first batch covers Feb 28 to Apr 1, so its date order (5 1 2 3 4) differs from its
    // number order.
    dm->ImportResults({Stress(3, 1, 1, 1000, 2.0f), Stress(3, 10, 2, 1200, -12.0f),
                       Stress(3, 31, 3, MissingInt, MissingFloat), Stress(4, 1, 4, 800, 15.0f),
                       Stress(2, 28, 5, 1100, 10.0f)},
                      {Vibration(3, 1, 1, "Виброметр", 12.5f, "Vскз = 1,5 мм/с"),
                       Vibration(3, 2, 2, "Анализ", 40.0f, "Sамп = 0,150 мм"),
                       Vibration(3, 3, 3, "виброграф", MissingFloat, "?")});
    // Saving here is what puts only the second batch (stress 6 and 7, vibration 4 and 5) in the
    // last reading.
    dm->SaveChanges();
    // The table is ordered by date, not by number, so the helper scans every row for the number
    // and comments each row that carries it.
    const auto comment = [&](TResultKind kind, int number, const char* text) {
        for (int row = 0; row < dm->RowCount(kind); ++row) {
            const int32_t n = kind == TResultKind::TNZ ? dm->Stress().At(row).Number
                                                       : dm->Vibration().At(row).Number;
            if (n == number)
                dm->SetComment(kind, row, QString::fromUtf8(text));
        }
    };
    comment(TResultKind::TNZ, 1, "ось 5, анкер");
    // The upper-case text lets "ось 5" match rows 1 and 2 only if the comparison ignores case.
    comment(TResultKind::TNZ, 2, "ОСЬ 5 низ");
    comment(TResultKind::TNZ, 4, "ось 6");
    comment(TResultKind::OSCI, 3, "Насос");
    // Stress 6 (Mar 15) and 7 (Mar 20) sort between 2 and 3, which gives the table order 5 1 2 6 7
    // 3 4.
    dm->ImportResults({Stress(3, 15, 6, 900, -3.0f), Stress(3, 20, 7, 1000, 1.0f)},
                      {Vibration(3, 4, 4, "Анализ", 20.0f, "Vскз = 2,0 мм/с"),
                       Vibration(3, 5, 5, "Виброметр", 30.0f, "Sамп = 50,0 мкм")});
    return dm;
}

// Maps each shown row back to its store row through SourceRow and reads the number there. An empty
// view gives an empty string, which the tables use for "nothing shown".
QString Numbers(const TResultView& view)
{
    QStringList numbers;
    for (int row = 0; row < view.rowCount(); ++row) {
        const int source = view.SourceRow(row);
        numbers << QString::number(view.Kind() == TResultKind::TNZ
                                       ? view.Store().Stress().At(source).Number
                                       : view.Store().Vibration().At(source).Number);
    }
    return numbers.join(' ');
}

TResultFilter Dates(std::optional<QDate> from, std::optional<QDate> to)
{
    TResultFilter f;
    f.DateFrom = from;
    f.DateTo = to;
    return f;
}
TResultFilter Text(const QString& text)
{
    TResultFilter f;
    f.Text = text;
    return f;
}
// ValueColumn selects the grid column that the numeric bounds apply to; an unset bound leaves that
// side open.
TResultFilter Range(int column, std::optional<double> from, std::optional<double> to)
{
    TResultFilter f;
    f.ValueColumn = column;
    f.ValueFrom = from;
    f.ValueTo = to;
    return f;
}

} // namespace

class TestResultView : public QObject
{
    Q_OBJECT

private slots:
    void eachFieldNarrows_data();
    void eachFieldNarrows();
    void filterFollowsUnitAndTolerance();
    void sorting_data();
    void sorting();
    void followsEveryChange_data();
    void followsEveryChange();
    void slicesGiveTheSameRows();
    void words_data();
    void words();
    void keptInSettings();
};

void TestResultView::eachFieldNarrows_data()
{
    QTest::addColumn<TResultKind>("kind");
    QTest::addColumn<TResultFilter>("filter");
    QTest::addColumn<QString>("shown");
    const auto stress = [](const char* name, const TResultFilter& f, const char* shown) {
        QTest::newRow(name) << TResultKind::TNZ << f << QString(shown);
    };
    const auto vibration = [](const char* name, const TResultFilter& f, const char* shown) {
        QTest::newRow(name) << TResultKind::OSCI << f << QString(shown);
    };
    stress("no filter", {}, "5 1 2 6 7 3 4");
    // Both date bounds are inclusive. Row 2 lies exactly on Mar 10 and is kept.
    stress("from a date, included", Dates(Day(3, 10), {}), "2 6 7 3 4");
    // Row 1 is at 9:00 on Mar 1 and is still kept, so a "to" date covers its whole day.
    stress("to a date, included", Dates({}, Day(3, 1)), "5 1");
    stress("a month", Dates(Day(3, 1), Day(3, 31)), "1 2 6 7 3");
    stress("one day", Dates(Day(3, 15), Day(3, 15)), "6");
    // A from date after the to date is not swapped; it matches nothing.
    stress("reversed range", Dates(Day(3, 31), Day(3, 1)), "");
    stress("comment, any case, Cyrillic", Text("ось 5"), "1 2");
    // Blanks around the text are ignored and the case differs, yet rows 1 and 2 still match.
    stress("comment, blanks around", Text("  Ось 5 "), "1 2");
    stress("comment, none contains", Text("ось 7"), "");
    // G values in table order are 1100 1000 1200 900 1000 ? 800. Those at 1000 or above are 5 1 2
    // 7.
    stress("G from", Range(scMsrEffort, 1000, {}), "5 1 2 7");
    // 900..1000 inclusive keeps 1 (1000), 6 (900) and 7 (1000). Row 3 has no G and falls outside
    // every range.
    stress("G range; \"?\" left out", Range(scMsrEffort, 900, 1000), "1 6 7");
    // e values in table order are 10 2 −12 −3 1 ? 15. The range −5..5 keeps 1, 6 and 7.
    stress("e range", Range(scEffortError, -5, 5), "1 6 7");
    stress("e to", Range(scEffortError, {}, -5), "2");
    TResultFilter out;
    out.OutOfTolerance = true;
    // The default tolerance puts row 5 (e = 10) inside and rows 2 (−12) and 4 (15) outside, so a
    // value on the limit counts as within tolerance.
    stress("out of tolerance; on the limit is inside", out, "2 4");
    TResultFilter last;
    last.LastReading = true;
    stress("last reading", last, "6 7");
    TResultFilter together = Dates(Day(3, 1), Day(3, 31));
    together.OutOfTolerance = true;
    together.Text = QStringLiteral("ось");
    // March leaves 1 2 6 7 3, out of tolerance leaves 2, and the comment "ОСЬ 5 низ" contains
    // "ось", so all three conditions have to hold.
    stress("fields together", together, "2");

    vibration("no filter", {}, "1 2 3 4 5");
    // For vibration the text is searched in mode, parameter and comment. Виброметр (1, 5) and
    // виброграф (3) match ignoring case.
    vibration("mode, any case", Text("ВИБРО"), "1 3 5");
    vibration("parameter", Text("мм/с"), "1 4");
    vibration("comment", Text("насос"), "3");
    // Frequencies in table order are 12.5 40 ? 20 30. Of these, 20..35 keeps 4 and 5.
    vibration("frequency; \"?\" left out", Range(vcFrequency, 20, 35), "4 5");
    vibration("dates", Dates(Day(3, 2), Day(3, 3)), "2 3");
    vibration("last reading", last, "4 5");
}

void TestResultView::eachFieldNarrows()
{
    QFETCH(TResultKind, kind);
    QFETCH(TResultFilter, filter);
    QFETCH(QString, shown);
    TProject p;
    auto dm = Fixture(p);
    QVERIFY(dm);
    TResultModel model(*dm, kind);
    TResultView view(model);
    // The tester checks the view's rows and signals for consistency after every change; a
    // violation fails the test.
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy applied(&view, &TResultView::FilterApplied);
    view.SetFilter(filter);
    // With no slice size set, the filter is applied and FilterApplied is emitted exactly once
    // before SetFilter returns.
    QCOMPARE(applied.count(), 1);
    QCOMPARE(Numbers(view), shown);
    // TotalRows counts the store's rows whatever the filter hides.
    QCOMPARE(view.TotalRows(), dm->RowCount(kind));
    // The grid's texts are the table's texts of those rows.
    for (int row = 0; row < view.rowCount(); ++row)
        QCOMPARE(view.index(row, 2).data().toString(), model.Text(view.SourceRow(row), 2));
    // An empty filter shows every store row again.
    view.SetFilter({});
    QCOMPARE(view.rowCount(), dm->RowCount(kind));
}

// A filter on G or on the tolerance follows another unit or tolerance; the
// last reading is the last one even after a save, and none after closing.
void TestResultView::filterFollowsUnitAndTolerance()
{
    TProject p;
    auto dm = Fixture(p);
    QVERIFY(dm);
    TResultModel model(*dm, TResultKind::TNZ);
    TResultView view(model);
    TResultFilter out;
    out.OutOfTolerance = true;
    view.SetFilter(out);
    QCOMPARE(Numbers(view), QStringLiteral("2 4"));
    // A tolerance of 2.5 also puts 5 (10) and 6 (−3) outside. 1 (2), 7 (1) and the row without e
    // stay hidden, in table order: 5 2 6 4.
    QVERIFY(dm->SetEffortTolerance(2.5));
    // The view picks up the new tolerance through the store's signal, so the check retries until
    // it shows.
    QTRY_COMPARE(Numbers(view), QStringLiteral("5 2 6 4"));

    // 1000 MPa is 10197 kgf/cm², 900 MPa 9177.
    view.SetFilter(Range(scMsrEffort, 9000, 10000));
    QCOMPARE(Numbers(view), QStringLiteral(""));
    // The bounds stay the same numbers, but values are now compared in the other unit, so only row
    // 6 falls in range.
    dm->SetEffortUnit(1);
    QTRY_COMPARE(Numbers(view), QStringLiteral("6"));

    TResultFilter last;
    last.LastReading = true;
    view.SetFilter(last);
    dm->SaveChanges();
    // A save keeps the rows of the last reading marked as such.
    QCOMPARE(Numbers(view), QStringLiteral("6 7"));
    dm->CloseDatabase();
    QVERIFY(dm->OpenDatabase(p.Path));
    // After closing and opening again no row belongs to a last reading.
    QCOMPARE(Numbers(view), QStringLiteral(""));
}

void TestResultView::sorting_data()
{
    QTest::addColumn<TResultKind>("kind");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("shown");
    const auto row = [](const char* name, TResultKind kind, int column, bool descending,
                        const char* shown) {
        QTest::newRow(name) << kind << column << descending << QString(shown);
    };
    // 1 and 7 have the same G: they stay in the table's order both ways.
    row("G up, \"?\" first, ties kept", TResultKind::TNZ, scMsrEffort, false, "3 4 6 1 7 5 2");
    // Descending reverses the values, not the ties: 1 still comes before 7, and the row without G
    // goes last.
    row("G down, ties kept", TResultKind::TNZ, scMsrEffort, true, "2 5 1 7 6 4 3");
    // e ascending: ? −12 −3 1 2 10 15 gives 3 2 6 7 1 5 4.
    row("e up", TResultKind::TNZ, scEffortError, false, "3 2 6 7 1 5 4");
    row("number down", TResultKind::TNZ, scNumber, true, "7 6 5 4 3 2 1");
    row("date down", TResultKind::TNZ, scDate, true, "4 3 7 6 2 1 5");
    // Column −1 drops the sort and returns to the table's order.
    row("back to the table's order", TResultKind::TNZ, -1, false, "5 1 2 6 7 3 4");
    // Ignoring case, Анализ (2, 4) precedes виброграф (3), which precedes Виброметр (1, 5), since
    // "г" sorts before "м".
    row("mode as text, any case", TResultKind::OSCI, vcMode, false, "2 4 3 1 5");
    row("frequency, \"?\" first", TResultKind::OSCI, vcFrequency, false, "3 1 4 5 2");
    // The parameter is compared as text. "Vскз = 2,0" > "Vскз = 1,5" > "Sамп = 50,0" > "Sамп =
    // 0,150" > "?", giving 4 1 5 2 3.
    row("parameter down", TResultKind::OSCI, vcParam, true, "4 1 5 2 3");
}

void TestResultView::sorting()
{
    QFETCH(TResultKind, kind);
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QString, shown);
    TProject p;
    auto dm = Fixture(p);
    QVERIFY(dm);
    TResultModel model(*dm, kind);
    TResultView view(model);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A different order is set first, so the expected order has to be reached from another sort
    // and not from the table's order.
    view.SortBy(scNumber, Qt::AscendingOrder); // any order before
    view.SortBy(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QCOMPARE(Numbers(view), shown);
    // A filter keeps the order.
    TResultFilter last;
    last.LastReading = true;
    view.SetFilter(last);
    // The expected rows under the filter are the sorted list with only the last reading's numbers
    // left, in the same order.
    QStringList kept = shown.split(' ');
    const QStringList lastOnes =
        kind == TResultKind::TNZ ? QStringList{"6", "7"} : QStringList{"4", "5"};
    kept.removeIf([&](const QString& n) { return !lastOnes.contains(n); });
    QCOMPARE(Numbers(view), kept.join(' '));
}

void TestResultView::followsEveryChange_data()
{
    // Steps as in the model's test: i read one new row, I read several, d
    // delete one, m delete several, x delete all, u undo, r redo, v save,
    // c discard, k close and open again, e comment the first row shown.
    QTest::addColumn<TResultKind>("kind");
    QTest::addColumn<QString>("steps");
    // Each script runs once per kind, and the row names are prefixed with the kind.
    for (TResultKind kind : {TResultKind::TNZ, TResultKind::OSCI}) {
        const char* name = kind == TResultKind::TNZ ? "stress, " : "vibration, ";
        const auto row = [&](const char* what, const char* steps) {
            QTest::newRow(qPrintable(QString(name) + what)) << kind << QString(steps);
        };
        row("readings", "iIiuuurrr");
        row("deletions", "dmdmuuuurrrr");
        row("delete all", "xurc");
        // One script mixes every step, including save, discard, reopen and comment, so each later
        // step starts from what the earlier ones left.
        row("everything", "Iidmxuuuurrrvimdcdmkiue");
    }
}

// With a date filter and a descending order set, after every step the view
// shows exactly the store's rows from that date, by number downward, equal
// numbers in the table's order.
void TestResultView::followsEveryChange()
{
    QFETCH(TResultKind, kind);
    QFETCH(QString, steps);
    TProject p;
    auto dm = Fixture(p);
    QVERIFY(dm);
    TResultModel model(*dm, kind);
    TResultView view(model);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDate from = Day(3, 2);
    view.SetFilter(Dates(from, {}));
    // The number column has a different index in each table, so the sort column is chosen by kind.
    view.SortBy(kind == TResultKind::TNZ ? int(scNumber) : int(vcNumber), Qt::DescendingOrder);
    // Store dates are days counted from 1899-12-30 with the time as a fraction. Flooring drops the
    // time, so any row on the from day counts.
    const double fromDay = QDate(1899, 12, 30).daysTo(from);
    // Expected rows are recomputed from the store after every step. stable_sort on number alone
    // keeps rows with equal numbers in their table order, as the view is required to.
    const auto expected = [&] {
        std::vector<std::pair<int32_t, int>> rows; // number, table row
        const auto add = [&](const auto& table) {
            for (int r = 0; r < table.Count(); ++r)
                if (std::floor(table.At(r).Date) >= fromDay)
                    rows.emplace_back(table.At(r).Number, r);
        };
        if (kind == TResultKind::TNZ)
            add(dm->Stress());
        else
            add(dm->Vibration());
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList numbers;
        for (const auto& [number, r] : rows)
            numbers << QString::number(number);
        return numbers.join(' ');
    };
    const auto rows = [&] { return dm->RowCount(kind); };
    // The counter changes every imported row's date and number, so consecutive imports differ.
    int later = 0;
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'i':
            ++later;
            // Some before the filter's date, some after; numbers repeat.
            dm->ImportResults({Stress(3, later % 2 ? 1 : 12, 3 + later % 3, 700, 0)},
                              {Vibration(3, later % 2 ? 1 : 12, 3 + later % 3, "Анализ", 9, "")});
            break;
        case 'I': {
            std::vector<TTNZResult> tnz;
            std::vector<TOSCIResult> osci;
            for (int n = 0; n < 4; ++n) {
                ++later;
                // The four rows fall in months 2, 3, 4, 2 with numbers 2 to 5, so one batch mixes
                // hidden and shown rows.
                tnz.push_back(Stress(2 + n % 3, 1 + later, 2 + n, 700, 0));
                osci.push_back(Vibration(2 + n % 3, 1 + later, 2 + n, "Анализ", 9, ""));
            }
            dm->ImportResults(tnz, osci);
            break;
        }
        case 'd':
            // The guard keeps an empty table from being asked to delete a row.
            if (rows() > 0)
                dm->DeleteRows(kind, {rows() / 2});
            break;
        case 'm':
            if (rows() > 0)
                dm->DeleteRows(kind, {rows() - 1, 0, rows() / 2});
            break;
        case 'x':
            if (kind == TResultKind::TNZ)
                dm->DeleteAllTNZRecords();
            else
                dm->DeleteAllOSCIRecords();
            break;
        case 'u':
            dm->UndoStack()->undo();
            break;
        case 'r':
            dm->UndoStack()->redo();
            break;
        case 'v':
            dm->SaveChanges();
            break;
        case 'c':
            dm->DiscardChanges();
            break;
        case 'k':
            dm->CloseDatabase();
            // While the database is closed the view has to show no rows.
            QCOMPARE(view.rowCount(), 0);
            QVERIFY(dm->OpenDatabase(p.Path));
            break;
        case 'e':
            if (view.rowCount() > 0)
                dm->SetComment(kind, view.SourceRow(0), QStringLiteral("проверено"));
            break;
        default:
            QFAIL("unknown step");
        }
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Numbers(view), expected());
        QCOMPARE(view.TotalRows(), rows());
        // The view may use at most 8 bytes per store row plus 64; with 7 rows that is 120 bytes.
        QVERIFY(view.MemoryBytes() <= size_t(rows()) * 8 + 64);
    }
}

// Read in slices, a filter gives the rows it gives at once, also when the
// table changes between slices or a newer filter comes; the grid keeps
// showing the old rows until the new ones are in.
void TestResultView::slicesGiveTheSameRows()
{
    TProject p;
    auto dm = Fixture(p);
    QVERIFY(dm);
    TResultModel model(*dm, TResultKind::TNZ);
    TResultView view(model);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.SortBy(scMsrEffort, Qt::AscendingOrder);
    // With slices of two rows, a filter is applied over several passes of the event loop instead
    // of inside SetFilter.
    view.SetSliceRows(2);
    QSignalSpy applied(&view, &TResultView::FilterApplied);

    view.SetFilter(Text("ось"));
    QVERIFY(view.IsApplying());
    // Until the filter is fully applied the grid keeps the old rows; with no filter before, that
    // is all 7.
    QCOMPARE(view.rowCount(), 7);
    QVERIFY(applied.wait(5000));
    // The rows with "ось" are 1 (G 1000), 2 (1200) and 4 (800), shown by ascending G: 4 1 2.
    QCOMPARE(Numbers(view), QStringLiteral("4 1 2"));

    view.SetFilter(Range(scMsrEffort, {}, 1000));
    // One pass reads one slice, leaving the G ≤ 1000 filter half read when the table changes.
    QCoreApplication::processEvents();     // one slice
    dm->DeleteRows(TResultKind::TNZ, {0}); // number 5
    // Row 8 (May 1, G 950) arrives after the deletion, while the filter is still being read.
    dm->ImportResults({Stress(5, 1, 8, 950, 0)}, {});
    view.SetFilter(Range(scMsrEffort, 900, {})); // replaces the one being read
    QVERIFY(applied.wait(5000));
    QTRY_VERIFY(!view.IsApplying());
    // After the deletion and the import, G ≥ 900 holds for 6 (900), 8 (950), 1 and 7 (1000) and 2
    // (1200). 1 stays before 7, as in the table.
    QCOMPARE(Numbers(view), QStringLiteral("6 8 1 7 2"));
    // The view reports the newest filter, not the one it abandoned.
    QCOMPARE(view.Filter(), Range(scMsrEffort, 900, {}));
}

void TestResultView::words_data()
{
    QTest::addColumn<TResultKind>("kind");
    QTest::addColumn<TResultFilter>("filter");
    QTest::addColumn<QString>("words");
    TResultFilter all = Dates(QDate(2026, 3, 1), QDate(2026, 3, 31));
    all.Text = QStringLiteral("ось 5");
    all.OutOfTolerance = true;
    // An empty filter describes itself as an empty string.
    QTest::newRow("none") << TResultKind::TNZ << TResultFilter() << QString();
    QTest::newRow("dates, text, tolerance")
        << TResultKind::TNZ << all
        << QStringLiteral("Отбор: 01.03.2026–31.03.2026; комментарий содержит «ось 5»; "
                          "только вне допуска");
    QTest::newRow("from a date") << TResultKind::TNZ << Dates(QDate(2026, 3, 1), {})
                                 << QStringLiteral("Отбор: с 01.03.2026");
    QTest::newRow("G range") << TResultKind::TNZ << Range(scMsrEffort, 100, 250.5)
                             << QStringLiteral("Отбор: G от 100 до 250,5 МПа");
    QTest::newRow("e to") << TResultKind::TNZ << Range(scEffortError, {}, -5)
                          << QStringLiteral("Отбор: e до −5 %");
    TResultFilter last = Text("насос");
    last.LastReading = true;
    QTest::newRow("vibration text, last reading")
        << TResultKind::OSCI << last
        << QStringLiteral(
               "Отбор: комментарий, режим или параметр содержит «насос»; из последнего чтения");
    QTest::newRow("frequency") << TResultKind::OSCI << Range(vcFrequency, 10, {})
                               << QStringLiteral("Отбор: f от 10 Гц");
}

void TestResultView::words()
{
    QFETCH(TResultKind, kind);
    QFETCH(TResultFilter, filter);
    QFETCH(QString, words);
    // Describe gets the kind, 0 and the decimal separator, and gives the label followed by the
    // conditions.
    QCOMPARE(filter.Describe(kind, 0, QStringLiteral(",")), words);
    // A filter counts as empty exactly when it has nothing to describe.
    QCOMPARE(filter.IsEmpty(), words.isEmpty());
    // A report puts its own label before the conditions.
    const QString label = QStringLiteral("Отбор: ");
    // Conditions is Describe without the label "Отбор: ", or an empty string for an empty filter.
    QCOMPARE(filter.Conditions(kind, 0, QStringLiteral(",")),
             words.isEmpty() ? QString() : words.mid(label.size()));
}

// The settings file holds a filter as one line and gives it back; a line
// that is not one gives no filter.
void TestResultView::keptInSettings()
{
    TResultFilter f = Dates(QDate(2026, 3, 1), {});
    // Quotes, a semicolon, an equals sign, brackets and a newline all have to survive being
    // written as one line.
    f.Text = QStringLiteral("Ось \"5\"; = [x]\n");
    f.ValueColumn = scEffortError;
    f.ValueFrom = -2.5;
    f.OutOfTolerance = true;
    f.LastReading = true;
    const QString line = f.ToSettingsText();
    QVERIFY(!line.contains('\n'));
    // Equality covers every field, so each one set above has to be read back unchanged.
    QCOMPARE(TResultFilter::FromSettingsText(line), f);
    QCOMPARE(TResultFilter::FromSettingsText(TResultFilter().ToSettingsText()), TResultFilter());
    // An empty text, a truncated one, a list, and a column of 99 with a non-numeric bound each
    // give an empty filter.
    for (const char* broken : {"", "{", "[1,2]", "{\"column\": 99, \"min\": \"x\"}"})
        QVERIFY2(TResultFilter::FromSettingsText(QString::fromLatin1(broken)).IsEmpty(), broken);
}

// A core application without a GUI still runs the event loop that QSignalSpy::wait and
// QTRY_COMPARE need.
QTEST_GUILESS_MAIN(TestResultView)
#include "tst_resultview.moc"
