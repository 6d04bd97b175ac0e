// «Отбор» through the real window: each field of the bar narrows the grid,
// header clicks sort it, and whatever follows the grid (current row,
// navigator, comment, deleting the selected rows, marks, figures, chart,
// report, workbook, CSV) holds exactly the rows shown in the order shown.
// The last filter of a project comes back when the project is opened again.

#include "AppPaths.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "ResultChart.h"
#include "ResultModels.h"
#include "ResultView.h"
#include "ResultViews.h"
#include "ResultWidgets.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"
#include "Win1251.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using namespace storetest;

namespace {

void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

TTNZResult Stress(int month, int day, int number, int32_t g, float e)
{
    TTNZResult r = TNZRow(DateTime(2026, month, day, 9), number);
    r.MsrEffort = g;
    r.EffortError = e;
    return r;
}

TOSCIResult Vibration(int day, int number, const char* mode, float f)
{
    TOSCIResult r = OSCIRow(DateTime(2026, 3, day, 9), number);
    r.Mode = ToWin1251(QString::fromUtf8(mode));
    r.Frequency = f;
    return r;
}

// The numbers of the rows a grid shows, top to bottom.
QString GridNumbers(const TMainForm& form, TResultKind kind)
{
    const bool tnz = kind == TResultKind::TNZ;
    const QAbstractItemModel& rows =
        *Control<TResultGrid>(form, tnz ? "dbgridTNZ" : "dbgridOSCI")->model();
    QStringList numbers;
    for (int row = 0; row < rows.rowCount(); ++row)
        numbers << rows.index(row, tnz ? int(scNumber) : int(vcNumber)).data().toString();
    return numbers.join(' ');
}

QWidget* Sheet(const TMainForm& form, TResultKind kind)
{
    return Control(form, kind == TResultKind::TNZ ? "tsheetTNZ" : "tsheetOSCI");
}

template <typename T> T* InBar(const TMainForm& form, TResultKind kind, const char* name)
{
    QWidget* bar = Control(*Sheet(form, kind), "FilterBar");
    return Control<T>(*bar, QLatin1String(name));
}

void ClickHeader(TResultGrid& grid, int column)
{
    QHeaderView* header = grid.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void ClickRow(TResultGrid& grid, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QRect cell = grid.visualRect(grid.model()->index(row, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, cell.center());
}

} // namespace

class TestResultFilter : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    // A saved project: stress results 1–5 and vibration results 1–3. In the
    // table's order (date, number) the stress numbers read 5 1 2 3 4.
    QString MakeProject(const QString& name)
    {
        const QString path = Dir() + QLatin1Char('/') + name;
        TMainDataModule dm;
        dm.DatabasePassword = QStringLiteral("plumbtide");
        if (!dm.CreateDatabase(path) || !dm.OpenDatabase(path))
            return {};
        dm.ImportResults({Stress(3, 1, 1, 1000, 2.0f), Stress(3, 10, 2, 1200, -12.0f),
                          Stress(3, 31, 3, MissingInt, MissingFloat), Stress(4, 1, 4, 800, 15.0f),
                          Stress(2, 28, 5, 1100, 10.0f)},
                         {Vibration(1, 1, "Виброметр", 12.5f), Vibration(2, 2, "Анализ", 40.0f),
                          Vibration(3, 3, "виброграф", 20.0f)});
        const auto comment = [&](int row, const char* text) {
            dm.SetComment(TResultKind::TNZ, row, QString::fromUtf8(text));
        };
        comment(1, "ось 5, анкер"); // number 1
        comment(2, "ОСЬ 5 низ");    // number 2
        comment(4, "ось 6");        // number 4
        dm.SaveChanges();
        dm.CloseDatabase();
        return path;
    }

    std::unique_ptr<TMainForm> Start(const QString& project)
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        // As `tnzosci24 PROJECT.fdb` starts: that project, not the last one.
        TRunOptions options;
        options.File = project;
        auto form = std::make_unique<TMainForm>(nullptr, options);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("main window not exposed");
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(form->MainDataModule().IsDatabaseOpen() &&
                                         !form->MainDataModule().IsLoading(),
                                     60000);
        }();
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabTNZ);
        return form;
    }

    // A reading in this run: stress 6 and 7 (15 and 20 March).
    static void ReadTwo(TMainForm& form)
    {
        form.MainDataModule().ImportResults(
            {Stress(3, 15, 6, 900, -3.0f), Stress(3, 20, 7, 1000, 1.0f)}, {});
    }

    void Leave(std::unique_ptr<TMainForm>& form)
    {
        TModalDriver driver;
        // Unsaved changes are dropped.
        if (form->MainDataModule().IsModified())
            driver.Then(TModalDriver::Button(QMessageBox::No));
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(driver.Pending(), 0);
        form.reset();
    }

    // Writes the current tab's rows through «Файл → Экспорт»; the file's text
    // for CSV, the bytes otherwise. `selectedOnly` answers the question
    // asked when several rows are selected.
    QByteArray Export(TMainForm& form, const char* action, const QString& suffix,
                      std::optional<bool> selectedOnly = std::nullopt)
    {
        const QString path = Dir() + QStringLiteral("/out.") + suffix;
        QFile::remove(path);
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ReportProgress"));
        driver.Ignore(QStringLiteral("ExportProgress"));
        if (selectedOnly)
            driver.Then([&](QWidget* modal) {
                QCOMPARE(modal->objectName(), QStringLiteral("OnlySelectedQuestion"));
                auto* button = Control<QAbstractButton>(*modal, *selectedOnly ? "OnlySelectedButton"
                                                                              : "AllShownButton");
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            });
        driver.Then(TModalDriver::FileName(path));
        driver.Then(TModalDriver::Reject()); // «Файл сохранён»
        if (!Trigger(Action(form, QLatin1String(action))))
            return {};
        [&] { QCOMPARE(driver.Pending(), 0); }();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The numbers in the third column of a CSV file's rows.
    static QString CsvNumbers(const QByteArray& csv)
    {
        QStringList numbers;
        const QList<QByteArray> lines = csv.trimmed().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            numbers << QString::fromUtf8(lines[i].split(';').value(2)).trimmed();
        return numbers.join(' ');
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        TAppPaths::SetSettingsFileOverride(QString());
    }
    void cleanup() { FDir.reset(); }

    void eachFieldNarrowsTheGrid_data();
    void eachFieldNarrowsTheGrid();
    void vibrationFieldsNarrowTheirGrid();
    void headerClicksSortAndReturn();
    void rowsFollowTheView();
    void everythingDownstreamHoldsTheRowsShown();
    void reportOfTheSelectionAlone();
    void escapeAndClosingShowEveryRow();
    void keptPerProjectNotInIt();
};

void TestResultFilter::eachFieldNarrowsTheGrid_data()
{
    // Steps, one a line: "text ось 5", "from 2026-03-10", "to 2026-03-31",
    // "kind 1" (the value: 0 G, 1 e), "min 900", "max 1000", "out", "last".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("shown");
    QTest::newRow("bar shown, nothing set") << QStringList() << "5 1 2 6 7 3 4";
    QTest::newRow("from a date") << QStringList{"from 2026-03-10"} << "2 6 7 3 4";
    QTest::newRow("to a date") << QStringList{"to 2026-03-01"} << "5 1";
    QTest::newRow("a month") << QStringList{"from 2026-03-01", "to 2026-03-31"} << "1 2 6 7 3";
    QTest::newRow("comment, any case") << QStringList{"text Ось 5"} << "1 2";
    QTest::newRow("G range") << QStringList{"min 900", "max 1000"} << "1 6 7";
    QTest::newRow("e range, comma") << QStringList{"kind 1", "min -5", "max 2,5"} << "1 6 7";
    QTest::newRow("out of tolerance") << QStringList{"out"} << "2 4";
    QTest::newRow("last reading") << QStringList{"last"} << "6 7";
    QTest::newRow("together") << QStringList{"from 2026-03-01", "to 2026-03-31", "out", "text ось"}
                              << "2";
}

void TestResultFilter::eachFieldNarrowsTheGrid()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, shown);
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    ReadTwo(*form);
    const TResultKind tnz = TResultKind::TNZ;
    QVERIFY(!Control(*Sheet(*form, tnz), "FilterBar")->isVisible()); // hidden at first
    QVERIFY(Trigger(Action(*form, "FilterAction")));
    QVERIFY(Control(*Sheet(*form, tnz), "FilterBar")->isVisible());
    for (const QString& step : steps) {
        const QString what = step.section(' ', 0, 0), value = step.section(' ', 1);
        if (what == "text")
            TypeText(InBar<QLineEdit>(*form, tnz, "FilterText"), value);
        else if (what == "from" || what == "to")
            InBar<QDateEdit>(*form, tnz, what == "from" ? "FilterDateFrom" : "FilterDateTo")
                ->setDate(QDate::fromString(value, Qt::ISODate));
        else if (what == "kind")
            InBar<QComboBox>(*form, tnz, "FilterValueKind")->setCurrentIndex(value.toInt());
        else if (what == "min" || what == "max")
            TypeText(
                InBar<QLineEdit>(*form, tnz, what == "min" ? "FilterValueFrom" : "FilterValueTo"),
                value);
        else if (what == "out" || what == "last")
            QTest::mouseClick(
                InBar<QCheckBox>(*form, tnz,
                                 what == "out" ? "FilterOutOfTolerance" : "FilterLastReading"),
                Qt::LeftButton);
    }
    QTRY_COMPARE(GridNumbers(*form, tnz), shown);
    QTRY_COMPARE(InBar<QLabel>(*form, tnz, "FilterShownLabel")->text(),
                 QStringLiteral("Показано %1 из 7").arg(shown.split(' ').size()));
    // The other tab is left alone, and the project has no change from it.
    QCOMPARE(GridNumbers(*form, TResultKind::OSCI), QStringLiteral("1 2 3"));
    QVERIFY(form->MainDataModule().UndoStack()->count() == 1); // the reading
    Leave(form);
}

void TestResultFilter::vibrationFieldsNarrowTheirGrid()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    const TResultKind osci = TResultKind::OSCI;
    Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabOSCI);
    QVERIFY(Trigger(Action(*form, "FilterAction")));
    QVERIFY(Control(*Sheet(*form, osci), "FilterBar")->isVisible());
    QVERIFY(!Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());
    QVERIFY(
        !Control(*Sheet(*form, osci), "FilterBar")->findChild<QCheckBox*>("FilterOutOfTolerance"));
    // Either bar fits the smallest screen the window is made for (1366 × 768
    // at scale 2).
    for (TResultKind kind : {TResultKind::TNZ, osci})
        QVERIFY(Control(*Sheet(*form, kind), "FilterBar")->minimumSizeHint().width() <= 683);
    TypeText(InBar<QLineEdit>(*form, osci, "FilterText"), QStringLiteral("ВИБРО"));
    QTRY_COMPARE(GridNumbers(*form, osci), QStringLiteral("1 3"));
    TypeText(InBar<QLineEdit>(*form, osci, "FilterValueFrom"), QStringLiteral("15"));
    QTRY_COMPARE(GridNumbers(*form, osci), QStringLiteral("3"));
    Leave(form);
}

// A click sorts by the column upward, a second downward, a third gives the
// table's order back; the row the user is on stays current throughout.
void TestResultFilter::headerClicksSortAndReturn()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    ReadTwo(*form);
    auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
    grid->SetCurrentRow(1); // number 1
    const struct
    {
        int Column;
        const char* Shown;
        bool Indicator;
    } clicks[] = {
        {scMsrEffort, "3 4 6 1 7 5 2", true},
        {scMsrEffort, "2 5 1 7 6 4 3", true},
        {scMsrEffort, "5 1 2 6 7 3 4", false},
        {scEffortError, "3 2 6 7 1 5 4", true},
    };
    for (const auto& click : clicks) {
        ClickHeader(*grid, click.Column);
        QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QString::fromLatin1(click.Shown));
        QCOMPARE(grid->horizontalHeader()->isSortIndicatorShown(), click.Indicator);
        QCOMPARE(grid->model()->index(grid->CurrentRow(), scNumber).data().toString(),
                 QStringLiteral("1"));
        QCOMPARE(form->MainDataModule().Stress().At(grid->CurrentSourceRow()).Number, 1);
    }
    // The header's menu returns to the table's order too.
    Control<QAction>(*grid, "SortByDateAction")->trigger();
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 1 2 6 7 3 4"));
    QVERIFY(!grid->horizontalHeader()->isSortIndicatorShown());
    Leave(form);
}

// With a filter and an order set, what acts on grid rows acts on the rows
// shown: the navigator, the comment editor, the marks, a click on the
// chart, deleting the selected rows and undoing it.
void TestResultFilter::rowsFollowTheView()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    TMainDataModule& data = form->MainDataModule();
    auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
    QVERIFY(Trigger(Action(*form, "FilterAction")));
    TypeText(InBar<QLineEdit>(*form, TResultKind::TNZ, "FilterText"), QStringLiteral("ось"));
    QTRY_COMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1 2 4"));
    ClickHeader(*grid, scMsrEffort);
    ClickHeader(*grid, scMsrEffort);
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("2 1 4"));

    // The navigator walks the rows shown.
    QWidget* navigator = Control(*form, "dbnavTNZ");
    QTest::mouseClick(Control<QToolButton>(*navigator, "nbLast"), Qt::LeftButton);
    QCOMPARE(grid->CurrentRow(), 2);
    auto* memo = Control<TProjectTextEdit>(*form, "dbmemoTNZ");
    QCOMPARE(memo->toPlainText(), QStringLiteral("ось 6"));
    QTest::mouseClick(Control<QToolButton>(*navigator, "nbFirst"), Qt::LeftButton);
    QCOMPARE(memo->toPlainText(), QStringLiteral("ОСЬ 5 низ"));
    QVERIFY(!Control<QToolButton>(*navigator, "nbPrior")->isEnabled());
    // A comment typed goes to the row shown.
    memo->moveCursor(QTextCursor::End);
    TypeText(memo, QStringLiteral("!"));
    for (int row = 0; row < data.RowCount(TResultKind::TNZ); ++row)
        if (data.Stress().At(row).Number == 2)
            QCOMPARE(data.CommentText(TResultKind::TNZ, row), QStringLiteral("ОСЬ 5 низ!"));

    // Marks: numbers 2 (e −12 %) and 4 (e 15 %) are out of tolerance.
    const QAbstractItemModel& rows = *grid->model();
    QVERIFY(rows.index(0, scNumber).data(Qt::BackgroundRole).isValid());
    QVERIFY(!rows.index(1, scNumber).data(Qt::BackgroundRole).isValid());
    QVERIFY(rows.index(2, scNumber).data(Qt::BackgroundRole).isValid());

    // A point of the chart picks the grid row it stands for, and back.
    auto* chart = Control<TResultChartPanel>(*form, "ChartPanelTNZ")->Chart(0);
    QTRY_COMPARE(chart->RowCount(), 3);
    emit chart->RowClicked(2);
    QCOMPARE(grid->CurrentRow(), 2);
    QCOMPARE(chart->SelectedRow(), 2);

    // Deleting the selected rows deletes those results, and undo shows them
    // again in their places.
    ClickRow(*grid, 0);
    ClickRow(*grid, 2, Qt::ControlModifier);
    QTest::mouseClick(Control<QToolButton>(*navigator, "nbDelete"), Qt::LeftButton);
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1"));
    QStringList left;
    for (const TStressRow& row : data.Stress().Rows())
        left << QString::number(row.Number);
    QCOMPARE(left.join(' '), QStringLiteral("5 1 3"));
    data.UndoStack()->undo();
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("2 1 4"));
    QCOMPARE(InBar<QLabel>(*form, TResultKind::TNZ, "FilterShownLabel")->text(),
             QStringLiteral("Показано 3 из 5"));
    Leave(form);
}

// The figures, the chart, the report and the files of a filtered, sorted
// grid hold exactly its rows in its order, and state the filter.
void TestResultFilter::everythingDownstreamHoldsTheRowsShown()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    ReadTwo(*form);
    auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
    QVERIFY(Trigger(Action(*form, "FilterAction")));
    InBar<QDateEdit>(*form, TResultKind::TNZ, "FilterDateFrom")->setDate(QDate(2026, 3, 1));
    InBar<QDateEdit>(*form, TResultKind::TNZ, "FilterDateTo")->setDate(QDate(2026, 3, 31));
    ClickHeader(*grid, scMsrEffort);
    ClickHeader(*grid, scMsrEffort);
    const QString shown = QStringLiteral("2 1 7 6 3");
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), shown);
    QCOMPARE(form->FilterWords(TResultKind::TNZ), QStringLiteral("01.03.2026–31.03.2026"));

    // Figures: G of 1200, 1000, 1000, 900 and a "?".
    QWidget* figures = Control(*form, "StatisticsTNZ");
    QTRY_COMPARE(Control<QLabel>(*figures, "statRows")->text(), QStringLiteral("Записей: 5"));
    QCOMPARE(Control<QLabel>(*figures, "statGCount")->text(), QStringLiteral("4"));
    QCOMPARE(Control<QLabel>(*figures, "statGMin")->text(), QStringLiteral("900"));
    QCOMPARE(Control<QLabel>(*figures, "statGMax")->text(), QStringLiteral("1200"));
    QCOMPARE(Control<QLabel>(*figures, "statGMissing")->text(), QStringLiteral("1"));
    QCOMPARE(Control<QLabel>(*figures, "statOut")->text(), QStringLiteral("Вне допуска: 1"));
    auto* panel = Control<TResultChartPanel>(*form, "ChartPanelTNZ");
    // The charts follow the figures in an event of their own.
    QTRY_COMPARE(panel->Chart(0)->RowCount(), 5);
    QTRY_COMPARE(panel->Chart(1)->RowCount(), 5);

    QCOMPARE(CsvNumbers(Export(*form, "ExportCsvAction", "csv")), shown);

    // The report: the dates of the rows shown, in their order, and no other.
    const QByteArray pdf = Export(*form, "ExportPdfAction", "pdf");
    QVERIFY(pdf.startsWith("%PDF"));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {Dir() + QStringLiteral("/out.pdf"), "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString report = QString::fromUtf8(text.readAllStandardOutput());
    qsizetype at = -1;
    for (const char* date :
         {"10.03.2026", "01.03.2026", "20.03.2026", "15.03.2026", "31.03.2026"}) {
        const qsizetype found = report.indexOf(QLatin1String(date), at + 1);
        QVERIFY2(found > at, date);
        at = found;
    }
    for (const char* hidden : {"28.02.2026", "01.04.2026"})
        QVERIFY2(!report.contains(QLatin1String(hidden)), hidden);
    // The filter is stated once, under its one label.
    const QString stated = QStringLiteral("Отбор: 01.03.2026–31.03.2026");
    QProcess lines;
    lines.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-layout"), Dir() + QStringLiteral("/out.pdf"), "-"});
    QVERIFY(lines.waitForFinished(30000));
    const QString head = QString::fromUtf8(lines.readAllStandardOutput()).simplified();
    QVERIFY2(head.count(stated) == 1, qPrintable(head));
    QCOMPARE(report.count(QStringLiteral("Отбор")), 1);
    QVERIFY(!report.contains(QStringLiteral("Фильтр")));

    // The workbook: the rows shown in their order, and no other. Dates are
    // day numbers there.
    QVERIFY(Export(*form, "ExportXlsxAction", "xlsx").startsWith("PK"));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {"-p", Dir() + QStringLiteral("/out.xlsx"), "xl/worksheets/sheet1.xml"});
    QVERIFY(unzip.waitForFinished(30000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    const auto day = [](int month, int d) {
        return QRegularExpression(QStringLiteral("<v>%1(\\.\\d+)?</v>")
                                      .arg(QDate(1899, 12, 30).daysTo(QDate(2026, month, d))));
    };
    at = -1;
    for (const auto& [month, d] : {std::pair{3, 10}, {3, 1}, {3, 20}, {3, 15}, {3, 31}}) {
        const qsizetype found = sheet.indexOf(day(month, d), at + 1);
        QVERIFY2(found > at, qPrintable(QStringLiteral("%1.%2").arg(d).arg(month)));
        at = found;
    }
    QVERIFY(!sheet.contains(day(2, 28)));
    QVERIFY(!sheet.contains(day(4, 1)));
    // The header of every page states it once under «Отбор:», and the sheet
    // of facts has the same label beside the conditions; no «Фильтр» at all.
    QProcess texts;
    texts.start(QStringLiteral("unzip"), {"-p", Dir() + QStringLiteral("/out.xlsx"),
                                          "xl/worksheets/*.xml", "xl/sharedStrings.xml"});
    QVERIFY(texts.waitForFinished(30000));
    const QString book = QString::fromUtf8(texts.readAllStandardOutput());
    QCOMPARE(book.count(QStringLiteral("&amp;C") + stated), 1);
    QCOMPARE(book.count(QStringLiteral(">Отбор:<")), 1);
    QCOMPARE(book.count(QStringLiteral("Отбор")), 2);
    QVERIFY(!book.contains(QStringLiteral("Фильтр")));
    Leave(form);
}

// With several rows selected the report and the files can hold them alone,
// in the order shown, with their own figures; or every row shown.
void TestResultFilter::reportOfTheSelectionAlone()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
    ClickHeader(*grid, scNumber);
    ClickHeader(*grid, scNumber);
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 4 3 2 1"));
    ClickRow(*grid, 3);
    ClickRow(*grid, 1, Qt::ControlModifier);
    QCOMPARE(CsvNumbers(Export(*form, "ExportCsvAction", "csv", true)), QStringLiteral("4 2"));
    QCOMPARE(CsvNumbers(Export(*form, "ExportCsvAction", "csv", false)),
             QStringLiteral("5 4 3 2 1"));

    // The figures of the report are those of its rows: of 2 (G 1200), 3
    // (no G) and 4 (G 800) alone, not of every row shown.
    ClickRow(*grid, 2, Qt::ControlModifier);
    const auto figures = [&](bool selectedOnly) {
        if (!Export(*form, "ExportPdfAction", "pdf", selectedOnly).startsWith("%PDF"))
            return QString();
        QProcess text;
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), Dir() + QStringLiteral("/out.pdf"), "-"});
        text.waitForFinished(30000);
        const QString report = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        return report.mid(report.indexOf(QStringLiteral("Итоги")));
    };
    const QString selected = figures(true);
    QVERIFY2(selected.contains(QStringLiteral("Записей: 3")), qPrintable(selected));
    QVERIFY2(selected.contains(QStringLiteral("G, МПа: n 2; среднее 1000,0; мин. 800; "
                                              "макс. 1200")),
             qPrintable(selected));
    QVERIFY2(selected.contains(QStringLiteral("нет «?» 1")), qPrintable(selected));
    const QString shown = figures(false);
    QVERIFY2(shown.contains(QStringLiteral("Записей: 5")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("G, МПа: n 4; среднее 1025,0; мин. 800; "
                                           "макс. 1200")),
             qPrintable(shown));
    // One row selected: no question, every row.
    ClickRow(*grid, 0);
    QCOMPARE(CsvNumbers(Export(*form, "ExportCsvAction", "csv")), QStringLiteral("5 4 3 2 1"));
    Leave(form);
}

// Esc in the bar empties it; closing the bar shows every row again.
void TestResultFilter::escapeAndClosingShowEveryRow()
{
    auto form = Start(MakeProject(QStringLiteral("a.fdb")));
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    auto* text = InBar<QLineEdit>(*form, TResultKind::TNZ, "FilterText");
    QVERIFY(text->isVisible());
    QTRY_VERIFY(text->hasFocus());
    TypeText(text, QStringLiteral("ось"));
    InBar<QDateEdit>(*form, TResultKind::TNZ, "FilterDateTo")->setDate(QDate(2026, 3, 5));
    QTRY_COMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1"));
    QTest::keyClick(text, Qt::Key_Escape);
    QCOMPARE(text->text(), QString());
    QCOMPARE(InBar<QDateEdit>(*form, TResultKind::TNZ, "FilterDateTo")->text(),
             QStringLiteral("—"));
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 1 2 3 4"));
    QVERIFY(Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());

    TypeText(text, QStringLiteral("ось 5"));
    QTRY_COMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1 2"));
    QTest::mouseClick(InBar<QToolButton>(*form, TResultKind::TNZ, "FilterClose"), Qt::LeftButton);
    QVERIFY(!Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());
    QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 1 2 3 4"));
    QVERIFY(!form->MainDataModule().IsModified());
    Leave(form);
}

// The last filter of each project is offered when it is opened again, from
// the settings file; the project's file is never written for it.
void TestResultFilter::keptPerProjectNotInIt()
{
    const QString a = MakeProject(QStringLiteral("a.fdb"));
    const QString b = MakeProject(QStringLiteral("b.fdb"));
    {
        auto form = Start(a);
        QVERIFY(Trigger(Action(*form, "FilterAction")));
        TypeText(InBar<QLineEdit>(*form, TResultKind::TNZ, "FilterText"), QStringLiteral("ось 5"));
        QTRY_COMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1 2"));
        QVERIFY(!form->MainDataModule().IsModified());
        Leave(form);
    }
    QFile settings(SettingsFile());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("[Filters]"));
    {
        auto form = Start(b);
        QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 1 2 3 4"));
        QVERIFY(!Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());
        TModalDriver driver;
        form->OpenFile(a);
        QTRY_COMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("1 2"));
        QVERIFY(Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());
        QCOMPARE(InBar<QLineEdit>(*form, TResultKind::TNZ, "FilterText")->text(),
                 QStringLiteral("ось 5"));
        // Cleared, it is not offered again.
        QTest::keyClick(InBar<QLineEdit>(*form, TResultKind::TNZ, "FilterText"), Qt::Key_Escape);
        Leave(form);
    }
    {
        auto form = Start(a);
        QCOMPARE(GridNumbers(*form, TResultKind::TNZ), QStringLiteral("5 1 2 3 4"));
        QVERIFY(!Control(*Sheet(*form, TResultKind::TNZ), "FilterBar")->isVisible());
        QVERIFY(!form->MainDataModule().IsModified());
        Leave(form);
    }
}

QTEST_MAIN(TestResultFilter)
#include "tst_resultfilter.moc"
