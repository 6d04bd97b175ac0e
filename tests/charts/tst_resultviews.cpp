// Results at a glance over a real project: tolerance marks after every kind of
// change, statistics that follow, chart points equal to the grid's rows in
// both units, the link between points and rows both ways, export (a PNG or
// PDF file appears whole or not at all), bad input.

#include "ChartFile.h"
#include "LayoutCheck.h"
#include "ModalDriver.h"
#include "ResultChart.h"
#include "ResultModels.h"
#include "ResultViews.h"
#include "StoreTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QSplitter>
#include <QStringEncoder>
#include <QTableView>
#include <QToolButton>
#include <QUndoStack>
#include <QWheelEvent>

#include <cfloat>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

using namespace storetest;

namespace {

// A float NaN, kept apart from MissingFloat, for rows whose error is not a number rather than
// absent.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// Rows by number: e values; 2 and 4 are out of a 10 % tolerance, 3 has none.
const float Errors[] = {-8.3f, 12.5f, MissingFloat, -15.0f, 3.0f, 10.0f};

// A project with the rows above, a grid over the rows of one kind and the
// views installed as the main window does it.
struct TFixture
{
    // Owns the project's files; the data module and widgets below work on it.
    TProject Project;
    // Null until Open succeeds; every helper below assumes Open returned true.
    std::unique_ptr<TMainDataModule> Dm;
    // Parent of the grid and of whatever InstallResultViews adds, so the widgets are found with
    // findChild on it and die with it.
    QSplitter Splitter{Qt::Vertical};
    QTableView* Grid = nullptr;
    // Owned by the grid through its parent; it reads the rows of the chosen kind from Dm.
    TResultModel* Model = nullptr;
    TResultViews* Views = nullptr;

    // Builds the project, optionally imports the six rows of Errors, and puts up the grid with its
    // views and the open chart pane; false at the first step that fails, leaving later fields
    // null.
    bool Open(TResultKind kind = TResultKind::TNZ, bool rows = true)
    {
        Dm = Project.CreateAndOpen();
        if (!Dm)
            return false;
        // Rows are made only for TNZ; with rows false or the other kind the project starts empty
        // and tests import their own.
        if (rows && kind == TResultKind::TNZ) {
            std::vector<TTNZResult> read;
            for (int i = 0; i < 6; ++i) {
                // Numbers run 1 to 6 and times a minute apart, so the rows keep the order of
                // Errors.
                TTNZResult r = TNZRow(DateTime(2024, 3, 1, 9, i), i + 1);
                r.ProjEffort = 1000;
                // Measured effort is derived from the error so the two agree: e = -8.3 gives
                // lround(1000 * 0.917) = 917, 12.5 gives 1125, -15 gives 850; row 3, with no
                // error, gets MissingInt.
                r.MsrEffort = IsMissingFloat(Errors[i])
                                  ? MissingInt
                                  : int32_t(std::lround(1000 * (1 + Errors[i] / 100)));
                r.EffortError = Errors[i];
                read.push_back(r);
            }
            // All six must be added; a smaller count means the import refused some and the later
            // expectations would not hold.
            if (Dm->ImportResults(read, {}).TNZAdded != 6)
                return false;
        }
        Dm->SaveChanges(); // rows as read from the file: discarding keeps them
        // The grid goes into the splitter, which takes ownership, so nothing here deletes it.
        Grid = new QTableView(&Splitter);
        Model = new TResultModel(*Dm, kind, Grid);
        Grid->setModel(Model);
        Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Installed after the model is set, as the views work on the grid that already shows rows.
        Views = InstallResultViews(kind, *Dm, *Grid);
        // The chart pane opens on demand.
        auto* button = Splitter.findChild<QToolButton*>(kind == TResultKind::TNZ
                                                            ? QStringLiteral("btnChartTNZ")
                                                            : QStringLiteral("btnChartOSCI"));
        if (!button)
            return false;
        // The chart pane exists only after its button is clicked; tests then reach the charts
        // through Views->ChartPanel().
        button->click();
        Splitter.resize(1000, 700);
        Splitter.show();
        // Waits until the splitter is on screen, so later mouse clicks and grabs land on laid-out
        // widgets.
        return QTest::qWaitForWindowExposed(&Splitter);
    }
    // One result of a reading, one step.
    bool Import(const TTNZResult& r) const { return Dm->ImportResults({r}, {}).TNZAdded == 1; }
    // The reading carries one vibration result and no TNZ results; true only if exactly one row
    // was added.
    bool Import(const TOSCIResult& r) const { return Dm->ImportResults({}, {r}).OSCIAdded == 1; }
    int CurrentRow() const
    {
        // -1 when the grid has no current index, e.g. before any click or selection.
        return Grid->currentIndex().isValid() ? Grid->currentIndex().row() : -1;
    }
    // Numbers of the rows the model marks, in grid order.
    QList<int> Marked() const
    {
        // Walks column 0 of every row; a mark is a background plus a non-empty tool tip on that
        // cell.
        QList<int> numbers;
        for (int row = 0; row < Model->rowCount(); ++row) {
            const QModelIndex index = Model->index(row, 0);
            const bool background = index.data(Qt::BackgroundRole).isValid();
            const bool tip = !index.data(Qt::ToolTipRole).toString().isEmpty();
            if (background != tip)
                return {-1}; // a mark without its tool tip or the reverse
            if (background)
                numbers.append(Dm->Stress().At(row).Number);
        }
        return numbers;
    }
    int RowOfNumber(int number) const
    {
        // Linear search over the module's rows; -1 when no row has that number, e.g. after it was
        // deleted.
        for (int row = 0; row < Dm->Stress().Count(); ++row)
            if (Dm->Stress().At(row).Number == number)
                return row;
        return -1;
    }
};

QColor PixelAt(const QImage& image, QPointF p)
{
    // Rounds to the nearest pixel, as chart positions come back as fractions.
    return image.pixelColor(int(std::lround(p.x())), int(std::lround(p.y())));
}

// A chart just shown is laid out by the event loop.
bool WaitForLayout(TResultChartView* chart)
{
    // Three signs of a finished layout: shown, chart scene sized to the viewport, and a plot area
    // with room.
    const bool settled = QTest::qWaitFor([chart] {
        return chart->isVisible() && chart->chart()->size().toSize() == chart->viewport()->size() &&
               !chart->chart()->plotArea().isEmpty();
    });
    // One more pass lets the paint queued by the last resize happen before the caller grabs or
    // clicks.
    QCoreApplication::processEvents();
    return settled;
}

bool Near(const QColor& a, const QColor& b)
{
    // Each of red, green and blue within 11 either way; alpha is ignored, so antialiased edges and
    // slight blending still match.
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

// A disk with room for `bytes` more of a file, for the life of the object:
// writing past it fails with EFBIG as a full disk fails with ENOSPC. (Root
// writes anywhere, so a read-only folder would prove nothing.)
class TFileSizeLimit
{
public:
    // Saves the current file-size limit and SIGXFSZ handler, then lowers only the soft limit;
    // Applied tells whether setrlimit took.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        // By default a write past RLIMIT_FSIZE raises SIGXFSZ, which ends the process; ignored,
        // the write instead fails with EFBIG.
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the saved values keeps the hard limit as it was; only rlim_cur changes.
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        FApplied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit()
    {
        // Restores limit and handler in any case, even when the constructor's setrlimit failed.
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    // Not copyable: two copies would restore the same saved state twice.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Applied() const { return FApplied; }

private:
    // Zero-initialised, so restoring still passes a defined struct if getrlimit failed.
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
    bool FApplied = false;
};

// A picture that compresses badly, so its PNG takes many of the encoder's
// writes.
QImage NoisyImage()
{
    // 400 × 300 pixels of pseudo-random colour, which deflate cannot shrink much, so the PNG is
    // far larger than the 2048-byte room in the disk-full rows.
    QImage image(400, 300, QImage::Format_RGB32);
    // A fixed seed gives the same picture each run, so exact comparisons after a round trip are
    // repeatable.
    uint32_t state = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // One linear congruential step per pixel; the unsigned arithmetic wraps modulo 2^32 by
            // the language's rules.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state become RGB, and 0xFF000000 makes the pixel opaque,
            // matching Format_RGB32.
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    return image;
}

QStringList FilesIn(const QString& dir)
{
    // Lists files, folders and hidden entries, so any leftover beside the chart file shows up
    // whatever its name.
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

// One slot per behaviour of the result views and chart files; the _data slots feed rows to the
// test of the same name.
class TestResultViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void marksFollowChanges_data();
    void marksFollowChanges();
    void chartsEqualGridInBothUnits();
    void pointAndRowLinkedBothWays();
    void exportShowsTheBand();
    void chartFileWrittenWholeOrNotAtAll_data();
    void chartFileWrittenWholeOrNotAtAll();
    void exportFromThePane_data();
    void exportFromThePane();
    void badInputKeepsAxesReadable_data();
    void badInputKeepsAxesReadable();
    void manyPointsAreThinned();
    void vibrationCharts();
    void layoutHoldsAtEveryFont_data();
    void layoutHoldsAtEveryFont();
};

void TestResultViews::initTestCase()
{
    // Fixes the default locale to C, so text formatted through QLocale does not change with the
    // machine running the tests.
    QLocale::setDefault(QLocale::c());
}

void TestResultViews::marksFollowChanges_data()
{
    // Each row is one change made after the fixture opens with rows 2 and 4 marked at the
    // tolerance of 10.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<int>>("marked"); // numbers of marked rows afterwards
    QTest::newRow("as read") << "none" << QList<int>{2, 4};
    QTest::newRow("comment edited") << "comment" << QList<int>{2, 4};
    // Deleting row 2 leaves 4 as the only row out of tolerance.
    QTest::newRow("marked row deleted") << "delete" << QList<int>{4};
    QTest::newRow("deletion discarded") << "delete+discard" << QList<int>{2, 4};
    QTest::newRow("deletion undone") << "delete+undo" << QList<int>{2, 4};
    QTest::newRow("deletion redone") << "delete+undo+redo" << QList<int>{4};
    // Rows 4 and 2 go in one call; an undo afterwards restores both together.
    QTest::newRow("two deleted at once") << "delete2" << QList<int>{};
    QTest::newRow("two deleted, undone") << "delete2+undo" << QList<int>{2, 4};
    QTest::newRow("all deleted") << "deleteAll" << QList<int>{};
    QTest::newRow("all deleted, undone") << "deleteAll+undo" << QList<int>{2, 4};
    // The new row 7 has an error of -40, far outside the band, so it is marked too.
    QTest::newRow("reading adds one") << "import" << QList<int>{2, 4, 7};
    QTest::newRow("reading discarded") << "import+discard" << QList<int>{2, 4};
    QTest::newRow("reading undone") << "import+undo" << QList<int>{2, 4};
    QTest::newRow("reading redone") << "import+undo+redo" << QList<int>{2, 4, 7};
    QTest::newRow("saved") << "save" << QList<int>{2, 4};
    QTest::newRow("unit switched") << "unit" << QList<int>{2, 4};
    // At 5: |-8.3|, 12.5, |-15| and 10.0 exceed it, 3.0 does not, and row 3 has no error.
    QTest::newRow("tolerance narrowed") << "tolerance5" << QList<int>{1, 2, 4, 6};
    // At 13 only |-15| exceeds it; 12.5 falls back inside.
    QTest::newRow("tolerance widened") << "tolerance13" << QList<int>{4};
    // Zero is refused, so the tolerance of 10 stays in force and the marks do not change.
    QTest::newRow("tolerance refused") << "tolerance0" << QList<int>{2, 4};
    // Closing the project leaves the model with no rows and so no marks.
    QTest::newRow("project closed") << "close" << QList<int>{};
}

void TestResultViews::marksFollowChanges()
{
    QFETCH(QString, operation);
    QFETCH(QList<int>, marked);
    TFixture f;
    QVERIFY(f.Open());
    // The starting state is checked first, so a wrong result below is due to the operation and not
    // to the fixture.
    QCOMPARE(f.Marked(), (QList<int>{2, 4}));

    QUndoStack* undo = f.Dm->UndoStack();
    if (operation == "comment") {
        // A comment changes no value, so the marks must survive the model's refresh.
        f.Dm->SetComment(TResultKind::TNZ, f.RowOfNumber(2), QString("проверить"));
    } else if (operation.startsWith("delete") || operation.startsWith("import")) {
        // deleteAll and delete2 are tested before plain delete, because startsWith("delete") is
        // true for all three.
        if (operation.startsWith("deleteAll")) {
            f.Dm->DeleteAllTNZRecords();
        } else if (operation.startsWith("delete2")) {
            f.Dm->DeleteRows(TResultKind::TNZ, {f.RowOfNumber(4), f.RowOfNumber(2)});
        } else if (operation.startsWith("delete")) {
            f.Dm->DeleteRows(TResultKind::TNZ, {f.RowOfNumber(2)});
        } else {
            TTNZResult r = TNZRow(DateTime(2024, 3, 2), 7);
            r.EffortError = -40.0f;
            QVERIFY(f.Import(r));
        }
        // Discard, undo and redo run in this order, matching how the operation names combine them.
        if (operation.endsWith("discard"))
            f.Dm->DiscardChanges();
        if (operation.contains("+undo"))
            undo->undo();
        if (operation.endsWith("+redo"))
            undo->redo();
    } else if (operation == "save") {
        f.Dm->SaveChanges();
    } else if (operation == "unit") {
        // Unit 1 changes only how efforts are shown; the error in percent and thus the marks stay.
        f.Dm->SetEffortUnit(1);
        // The tool tip must give the unit and the error, here -15 for row 4.
        const QString tip = f.Model->index(f.RowOfNumber(4), 0).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("кг/см2") && tip.contains("-15"), qPrintable(tip));
    } else if (operation.startsWith("tolerance")) {
        // mid(9) drops the nine letters of "tolerance": "tolerance5" gives 5, "tolerance0" gives
        // 0.
        const double value = operation.mid(9).toDouble();
        // Acceptance must be exactly value > 0: true for 5 and 13, false for 0.
        QCOMPARE(f.Dm->SetEffortTolerance(value), value > 0);
        // The control on the tab shows the value in force.
        auto* box = f.Splitter.findChild<QDoubleSpinBox*>(QStringLiteral("seTolerance"));
        QVERIFY(box);
        // After a refused value the spin box still shows the tolerance in force, not the rejected
        // one.
        QCOMPARE(box->value(), f.Dm->EffortTolerance());
    } else if (operation == "close") {
        f.Dm->CloseDatabase();
    }
    QCOMPARE(f.Marked(), marked);
    // The figures follow once the burst of changes is over.
    QTRY_COMPARE(f.Views->CellText("Out", {}), QString("Вне допуска: %1").arg(marked.size()));
    // The statistic behind the text must agree with the text and with the marks.
    QCOMPARE(f.Views->TNZ().OutOfTolerance, int(marked.size()));
}

void TestResultViews::chartsEqualGridInBothUnits()
{
    TFixture f;
    QVERIFY(f.Open());
    TResultChartView* errorChart = f.Views->ChartPanel()->Chart(0);
    TResultChartView* effortChart = f.Views->ChartPanel()->Chart(1);
    // The whole comparison runs once per unit, so both conversions of effort are checked.
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        f.Dm->SetEffortUnit(unit);
        // Waits for the axis title, which shows the switch has reached the chart before its values
        // are compared.
        QTRY_COMPARE(effortChart->AxisTitleY(), unit ? QString("G, кг/см2") : QString("G, МПа"));
        QCOMPARE(f.Views->CellText("GName", {}), unit ? QString("G, кг/см2:") : QString("G, МПа:"));
        // One chart point per grid row, including rows whose values are missing.
        QCOMPARE(effortChart->RowCount(), f.Model->rowCount());
        for (int row = 0; row < f.Model->rowCount(); ++row) {
            const QString g0 = f.Model->Text(row, scProjEffort);
            const QString g = f.Model->Text(row, scMsrEffort);
            // The chart takes its values from the same figures the grid shows: parsing the grid's
            // text gives the chart's number in either unit.
            QCOMPARE(effortChart->ValueOfRow(row).x(), g0.toDouble());
            // "?" is how the grid shows a missing value; the chart holds NaN for it instead of a
            // made-up point.
            if (g == "?")
                QVERIFY(std::isnan(effortChart->ValueOfRow(row).y()));
            else
                QCOMPARE(effortChart->ValueOfRow(row).y(), g.toDouble());
            // The error chart's x is the row's position counted from 1, not the reading's number
            // or time.
            QCOMPARE(errorChart->ValueOfRow(row).x(), double(row + 1));
            const float e = f.Dm->Stress().At(row).EffortError;
            // Row 3 has MissingFloat, so its point must be NaN as well.
            if (IsMissingFloat(e))
                QVERIFY(std::isnan(errorChart->ValueOfRow(row).y()));
            else
                QCOMPARE(errorChart->ValueOfRow(row).y(), double(e));
        }
    }
}

void TestResultViews::pointAndRowLinkedBothWays()
{
    TFixture f;
    QVERIFY(f.Open());
    for (int chartIndex : {0, 1}) {
        f.Views->ChartPanel()->ShowChart(chartIndex);
        TResultChartView* chart = f.Views->ChartPanel()->Chart(chartIndex);
        QVERIFY(WaitForLayout(chart));
        // Numbers 4, 1, 6 out of order, so each click moves the selection to a different row.
        for (int number : {4, 1, 6}) {
            const int row = f.RowOfNumber(number);
            const QPointF at = chart->PositionOfRow(row);
            // The point must lie inside the viewport, or the click would miss the chart.
            QVERIFY(chart->viewport()->rect().contains(at.toPoint()));
            QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, at.toPoint());
            // Chart to grid: the click makes that row current in the grid.
            QCOMPARE(f.CurrentRow(), row);
            QCOMPARE(chart->SelectedRow(), row);
        }
        // A click far from every point selects nothing new.
        const int before = f.CurrentRow();
        // The corner at (2, 2) is outside the plot, far from every point.
        QTest::mouseClick(chart->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(f.CurrentRow(), before);
    }
    // Choosing a row in the grid highlights its point in both charts.
    const int row = f.RowOfNumber(2);
    // Grid to chart: selecting a row updates both charts, including the one not shown.
    f.Grid->selectRow(row);
    QCOMPARE(f.CurrentRow(), row);
    QCOMPARE(f.Views->ChartPanel()->Chart(0)->SelectedRow(), row);
    QCOMPARE(f.Views->ChartPanel()->Chart(1)->SelectedRow(), row);
}

void TestResultViews::exportShowsTheBand()
{
    TFixture f;
    QVERIFY(f.Open());
    TResultChartView* chart = f.Views->ChartPanel()->Chart(0);
    QVERIFY(WaitForLayout(chart));
    // As the pane shows it (the exports' own size is checked with the chart).
    const QImage image = chart->grab().toImage().scaled(chart->viewport()->size());
    const QString png = f.Project.FilePath("chart.png");
    QVERIFY(chart->ExportPng(png));
    // The PNG must load back as a picture; its size is not checked here.
    QVERIFY(!QImage(png).isNull());
    // Between two points, inside the band: the band's colour; above the band:
    // the background; on a row out of tolerance: the colour of such points.
    QVERIFY(Near(PixelAt(image, chart->ValueToPosition(1.5, 5)), ResultColors::Band()));
    QVERIFY(Near(PixelAt(image, chart->ValueToPosition(1.5, -5)), ResultColors::Band()));
    // At y = 11.5 the place is above the band's upper edge of 10; x = 2.5 sits between row 2 and
    // row 3, where row 3 has no point.
    const QColor outside = PixelAt(image, chart->ValueToPosition(2.5, 11.5));
    QVERIFY(!Near(outside, ResultColors::Band()));
    // Lightness above 200 means a light background there and not a dark line or point.
    QVERIFY(outside.lightness() > 200);
    // Row 4 (-15) is out of tolerance; row 5 (3.0) is inside, each drawn in its own colour.
    QVERIFY(Near(PixelAt(image, chart->PositionOfRow(f.RowOfNumber(4))), ResultColors::Outside()));
    QVERIFY(Near(PixelAt(image, chart->PositionOfRow(f.RowOfNumber(5))), ResultColors::Inside()));

    const QString pdf = f.Project.FilePath("chart.pdf");
    QVERIFY(chart->ExportPdf(pdf));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A PDF file starts with the bytes "%PDF-".
    QVERIFY(file.read(5) == "%PDF-");
    // More than 1000 bytes rules out an empty or header-only document.
    QVERIFY(file.size() > 1000);
    // Unwritable places fail without a crash (not by permissions: root writes anywhere).
    QVERIFY(!chart->ExportPng("/proc/nonexistent/chart.png"));
    QVERIFY(!chart->ExportPdf("/proc/nonexistent/chart.pdf"));
}

void TestResultViews::chartFileWrittenWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("format"); // png: a picture encoded here; pdf: a chart's page
    QTest::addColumn<bool>("earlier");   // a file of that name is there already
    QTest::addColumn<QString>("name");   // relative to a fresh folder
    QTest::addColumn<int>("room");       // bytes the disk takes; -1: no limit
    QTest::addColumn<int>("cancelAt");   // the question that first says «cancelled»; 0: never
    QTest::addColumn<int>("expected");   // TChartFileResult
    QTest::addColumn<QString>("reason"); // part of the error; empty: none
    // Enum values are stored as int, since the data column is declared int.
    const int written = int(TChartFileResult::Written);
    const int failed = int(TChartFileResult::Failed);
    const int cancelled = int(TChartFileResult::Cancelled);
    // The texts are taken from strerror at run time, so the expected reason follows the system's
    // language.
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    const QString notFolder = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    for (const char* format : {"png", "pdf"}) {
        const QString file = QStringLiteral("chart.") + QLatin1String(format);
        const auto row = [format](const char* name) {
            // Returns a pointer to the new row so the caller can stream its columns into it.
            return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(format, name)));
        };
        *row("new file") << format << false << file << -1 << 0 << written << "";
        *row("replaces an earlier file") << format << true << file << -1 << 0 << written << "";
        *row("disk full") << format << true << file << 2048 << 0 << failed << tooLarge;
        *row("folder is a file") << format << true << file + "/" + file << -1 << 0 << failed
                                 << notFolder;
        *row("cancelled before") << format << true << file << -1 << 1 << cancelled << "";
    }
    // Only PNG: its encoder asks the cancel question during writing, so the third question falls
    // mid-file.
    QTest::newRow("png: cancelled while encoding")
        << "png" << true << "chart.png" << -1 << 3 << cancelled << "";
}

void TestResultViews::chartFileWrittenWholeOrNotAtAll()
{
    QFETCH(QString, format);
    QFETCH(bool, earlier);
    QFETCH(QString, name);
    QFETCH(int, room);
    QFETCH(int, cancelAt);
    QFETCH(int, expected);
    QFETCH(QString, reason);
    const bool pdf = format == "pdf";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file the writer targets in most rows; in the "folder is a file" rows it is the earlier
    // file standing where a folder is needed, so creating the path fails with ENOTDIR.
    const QString old = dir.filePath("chart." + format);
    if (earlier) {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    // Made for both formats but used only for PNG.
    const QImage image = NoisyImage();
    QByteArray document;
    if (pdf) {
        // A chart not shown on screen, enough to produce a PDF page.
        TResultChartView chart(TResultChartView::TNZError);
        chart.SetData({1, 2, 3, 4}, {-8.3, 12.5, -15.0, 3.0}, {0, 1, 1, 0});
        document = chart.PdfDocument();
        QVERIFY(document.startsWith("%PDF-"));
        // The document must be larger than the room allowed, or the limited write would succeed.
        QVERIFY(room < 0 || document.size() > room);
    }
    int asked = 0;
    // Counts every question; with cancelAt 0 it never cancels, with 1 it cancels on the first,
    // with 3 on the third.
    const std::function<bool()> cancel = [&asked, cancelAt] {
        return ++asked >= cancelAt && cancelAt > 0;
    };
    QString error;
    TChartFileResult result;
    {
        std::unique_ptr<TFileSizeLimit> limit;
        if (room >= 0) {
            limit = std::make_unique<TFileSizeLimit>(rlim_t(room));
            QVERIFY(limit->Applied());
        }
        // PDF bytes go out through WriteWholeFile, the picture through WritePngFile, both to the
        // same target with the same error and cancel hooks.
        result = pdf ? WriteWholeFile(document, dir.filePath(name), &error, cancel)
                     : WritePngFile(image, dir.filePath(name), &error, cancel);
    }
    QCOMPARE(int(result), expected);
    // Nothing beside the file: no temporary file left behind.
    QCOMPARE(FilesIn(dir.path()), earlier || result == TChartFileResult::Written
                                      ? QStringList{"chart." + format}
                                      : QStringList{});
    QFile file(old);
    if (result == TChartFileResult::Written) {
        QVERIFY(error.isEmpty());
        // Whole: the same picture or document comes back.
        if (pdf) {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), document);
        } else {
            const QImage back(old);
            QCOMPARE(back.size(), image.size());
            // PNG is lossless, so after converting to the same format every pixel must equal the
            // original.
            QVERIFY(back.convertToFormat(QImage::Format_RGB32) == image);
        }
    } else if (earlier) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }
    // A failure must explain itself, and its text must contain the system's reason for that case.
    if (result == TChartFileResult::Failed)
        QVERIFY2(!error.isEmpty() && error.contains(reason), qPrintable(error));
    // Equality means no question was asked after the one that cancelled.
    if (cancelAt > 1)
        QCOMPARE(asked, cancelAt); // the encoder stopped at once
}

void TestResultViews::exportFromThePane_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("png") << "png";
    QTest::newRow("pdf") << "pdf";
}

void TestResultViews::exportFromThePane()
{
    QFETCH(QString, format);
    const QString file = "chart." + format;
    TFixture f;
    QVERIFY(f.Open());
    QVERIFY(WaitForLayout(f.Views->ChartPanel()->Chart(0)));
    auto* button = f.Splitter.findChild<QToolButton*>(
        format == "pdf" ? QStringLiteral("btnChartPdfTNZ") : QStringLiteral("btnChartPngTNZ"));
    QVERIFY(button);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // As the user saves it: at print size, whole.
        const QString path = dir.filePath(file);
        // Answers the dialogs the export opens, in the order given; the progress dialog is let
        // through unanswered.
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ChartExportProgress"));
        driver.Then(TModalDriver::FileName(path));
        button->click();
        // Zero pending answers means the file dialog was shown and answered before the click
        // returned.
        QCOMPARE(driver.Pending(), 0);
        if (format == "pdf") {
            QFile written(path);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray bytes = written.readAll();
            QVERIFY(bytes.startsWith("%PDF-"));
            // The trailing %%EOF shows the PDF was written to its end and not cut short.
            QVERIFY(bytes.trimmed().endsWith("%%EOF"));
        } else {
            const QImage image(path);
            // The exported picture has its own fixed size, independent of the pane on screen.
            QCOMPARE(image.size(), QSize(3508, 2480));
        }
        // Only the chart file; no temporary file stays beside it.
        QCOMPARE(FilesIn(dir.path()), QStringList{file});
    }
    {
        // A folder that cannot be: the error names the file and the reason,
        // and nothing is left. (A full disk is among the writer's cases: a
        // limit on file sizes here would reach the project's file too.)
        const QString path = dir.filePath(file + "/" + file);
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ChartExportProgress"));
        QString text;
        driver.Then(TModalDriver::FileName(path));
        // The message box is answered with OK and its text captured for the checks below.
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &text));
        button->click();
        // QTRY because the error box can come up after the click returns.
        QTRY_COMPARE(driver.Pending(), 0);
        // The message must show the path in native separators and the system's reason.
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
        QVERIFY2(text.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))), qPrintable(text));
        // The failed export leaves only the file from the first block.
        QCOMPARE(FilesIn(dir.path()), QStringList{file});
    }
}

void TestResultViews::badInputKeepsAxesReadable_data()
{
    QTest::addColumn<QList<int>>("effort");
    QTest::addColumn<QList<int>>("projEffort");
    QTest::addColumn<QList<float>>("error");
    // No rows at all: the charts must still find a window of nonzero size.
    QTest::newRow("empty project") << QList<int>{} << QList<int>{} << QList<float>{};
    QTest::newRow("one row") << QList<int>{1008} << QList<int>{1100} << QList<float>{-8.3f};
    QTest::newRow("all missing") << QList<int>{MissingInt, MissingInt} << QList<int>{0, 0}
                                 << QList<float>{MissingFloat, MissingFloat};
    QTest::newRow("nan and infinity")
        << QList<int>{5, 6} << QList<int>{5, 6}
        << QList<float>{NaNf, -std::numeric_limits<float>::infinity()};
    // A projected effort of 0 cannot give an error, so both errors are missing.
    QTest::newRow("G0 of 0") << QList<int>{1000, 900} << QList<int>{0, 0}
                             << QList<float>{MissingFloat, MissingFloat};
    // Values at the edges of int and float, which overflow any careless range arithmetic.
    QTest::newRow("extremes") << QList<int>{INT_MAX - 1, INT_MIN} << QList<int>{INT_MAX - 1, 0}
                              << QList<float>{FLT_MAX, -3.4e38f};
}

void TestResultViews::badInputKeepsAxesReadable()
{
    QFETCH(QList<int>, effort);
    QFETCH(QList<int>, projEffort);
    QFETCH(QList<float>, error);
    TFixture f;
    // Opened without the six standard rows, so only this row's values are on the charts.
    QVERIFY(f.Open(TResultKind::TNZ, false));
    for (int i = 0; i < effort.size(); ++i) {
        TTNZResult r = TNZRow(DateTime(2024, 3, 1), i + 1);
        r.MsrEffort = effort[i];
        r.ProjEffort = projEffort[i];
        r.EffortError = error[i];
        QVERIFY(f.Import(r));
    }
    for (uint16_t unit : {uint16_t(0), uint16_t(1)}) {
        f.Dm->SetEffortUnit(unit);
        // Recalculates the figures and charts at once instead of waiting for the change to
        // propagate.
        f.Views->Recalculate();
        for (int i = 0; i < 2; ++i) {
            f.Views->ChartPanel()->ShowChart(i);
            TResultChartView* chart = f.Views->ChartPanel()->Chart(i);
            QVERIFY(WaitForLayout(chart));
            // The grab forces a paint; what matters is that painting these values does not crash.
            chart->grab(); // paints without a crash
            const TPlotWindow w = chart->Window();
            // A finite, non-empty range on each axis, even with no data or with NaN, infinity and
            // extremes.
            QVERIFY(std::isfinite(w.XMin) && std::isfinite(w.XMax) && w.XMin < w.XMax);
            QVERIFY(std::isfinite(w.YMin) && std::isfinite(w.YMax) && w.YMin < w.YMax);
            // More than 50 pixels each way must stay for the plot after axis labels take their
            // share.
            QVERIFY(w.Width > 50 && w.Height > 50); // labels did not eat the plot
            // A click anywhere finds a row or none, never a bad one.
            const int row = chart->RowAt(chart->viewport()->rect().center());
            // -1 or an index of an existing row; never one past the end, even with no rows.
            QVERIFY(row >= -1 && row < effort.size());
        }
    }
}

void TestResultViews::manyPointsAreThinned()
{
    TResultChartView chart(TResultChartView::TNZError);
    chart.resize(800, 500);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // Far more points than the plot has pixels, so drawing all of them would be wasteful.
    const int n = 100000;
    std::vector<double> x(n), y(n);
    std::vector<uint8_t> marked(n);
    for (int i = 0; i < n; ++i) {
        x[size_t(i)] = i + 1;
        // A slow sine of ±20 plus 0 to 6 from i % 7, so values run from about -20 to 26.
        y[size_t(i)] = 20 * std::sin(i * 0.001) + (i % 7);
        // Marks points beyond ±10, so both colours occur across the range.
        marked[size_t(i)] = std::fabs(y[size_t(i)]) > 10;
    }
    chart.SetData(x, y, marked);
    const TPlotWindow w = chart.Window();
    QVERIFY(chart.DrawnPointCount() > 0);
    // The drawn count may not exceed this bound tied to the plot size; a plot 700 by 400 allows at
    // most 2 × 352 × 202 = 142208.
    QVERIFY(chart.DrawnPointCount() <= 2 * (w.Width / 2 + 2) * (w.Height / 2 + 2));
    // Under 25000 of the 100000 points, whatever the plot's size.
    QVERIFY(chart.DrawnPointCount() < n / 4);
    // Zoomed in, the thinning is done again for the new window: more detail.
    const int whole = chart.DrawnPointCount();
    // Zooms into a rectangle one twentieth of the plot's width and height, anchored at its top
    // left.
    chart.chart()->zoomIn(
        QRectF(chart.chart()->plotArea().topLeft(), chart.chart()->plotArea().size() / 20));
    // A twentieth of an x range of about 100000 gives a maximum near 5000, well under 10000.
    QTRY_VERIFY(chart.Window().XMax < 10000);
    QTRY_VERIFY(chart.DrawnPointCount() != whole);
    chart.FitToData();
    // FitToData brings back the whole range, whose maximum reaches past the last x of 100000.
    QCOMPARE(chart.Window().XMax > n, true);

    // Zoomed by the wheel, the window survives new data until «Весь».
    const double fullMax = chart.Window().XMax;
    const QPointF centre = chart.viewport()->rect().center();
    // 120 is one wheel step, so three steps upward; Qt::NoScrollPhase and false mean a plain
    // wheel, not a touchpad gesture.
    QWheelEvent wheel(centre, chart.viewport()->mapToGlobal(centre), {}, QPoint(0, 120 * 3),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart.viewport(), &wheel);
    const double zoomedMax = chart.Window().XMax;
    QVERIFY(zoomedMax < fullMax);
    chart.SetData(x, y, marked);
    // New data with the same window keeps the user's zoom rather than refitting.
    QCOMPARE(chart.Window().XMax, zoomedMax);
    chart.FitToData();
    // Only FitToData returns to the full range, the same as before the wheel.
    QCOMPARE(chart.Window().XMax, fullMax);
}

void TestResultViews::vibrationCharts()
{
    TFixture f;
    QVERIFY(f.Open(TResultKind::OSCI, false));
    TOSCIResult r = OSCIRow(DateTime(2024, 5, 1, 10, 0), 1);
    r.Frequency = 25.0f;
    // Param is stored as bytes in windows-1251, so the test encodes it the same way.
    r.Param = QStringEncoder("windows-1251").encode(QString("Sамп = 0,150 мм"));
    QVERIFY(f.Import(r));
    r = OSCIRow(DateTime(2024, 5, 1, 11, 30), 2);
    // The second reading has no frequency; its point must be NaN.
    r.Frequency = MissingFloat;
    r.Param = QStringEncoder("windows-1251").encode(QString("Vскз = 12,3 мм/с  !"));
    QVERIFY(f.Import(r));
    QTRY_COMPARE(f.Views->CellText("Rows", {}), QString("Записей: 2"));
    // The frequency figures count one present and one missing value.
    QCOMPARE(f.Views->CellText("f", "Count"), QString("1"));
    QCOMPARE(f.Views->CellText("f", "Missing"), QString("1"));

    TResultChartView* frequency = f.Views->ChartPanel()->Chart(0);
    TResultChartView* param = f.Views->ChartPanel()->Chart(1);
    // The charts follow the figures in an event of their own.
    QTRY_COMPARE(frequency->RowCount(), 2);
    // The time axis shows the stored wall-clock time.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(qint64(frequency->ValueOfRow(0).x()));
    QCOMPARE(first, QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    QCOMPARE(frequency->ValueOfRow(0).y(), 25.0);
    QVERIFY(std::isnan(frequency->ValueOfRow(1).y()));
    // The amplitude 0,150 is read with a comma as decimal mark and becomes 0.150.
    QCOMPARE(param->ValueOfRow(0).y(), 0.150);
    QVERIFY(std::isnan(param->ValueOfRow(1).y()));
    // Row 1's velocity is hidden as NaN by default and shown with the second argument true.
    QCOMPARE(param->ValueOfRow(1, true).y(), 12.3);

    // Clicking the velocity point selects its row.
    f.Views->ChartPanel()->ShowChart(1);
    QVERIFY(WaitForLayout(param));
    // Row 0 is made current first, so the click must move the selection to row 1.
    f.Grid->selectRow(0);
    const QPointF at = param->PositionOfRow(1);
    QTest::mouseClick(param->viewport(), Qt::LeftButton, {}, at.toPoint());
    QCOMPARE(f.CurrentRow(), 1);
    QCOMPARE(param->SelectedRow(), 1);
}

void TestResultViews::layoutHoldsAtEveryFont_data()
{
    AddFontRows();
}

void TestResultViews::layoutHoldsAtEveryFont()
{
    QFETCH(QFont, font);
    // Declared before the fixture, so every widget is built in this font and the font outlives
    // them.
    const TApplicationFont applicationFont(font);
    TFixture f;
    QVERIFY(f.Open());
    // The longest figures: the largest stress, not-a-number errors, a
    // tolerance of three digits.
    for (int i = 0; i < 2; ++i) {
        TTNZResult r = TNZRow(DateTime(2024, 3, 2), 100 + i);
        // The largest magnitudes an int row can hold, to give the longest effort texts.
        r.MsrEffort = INT_MIN + 1;
        r.ProjEffort = INT_MAX - 1;
        r.EffortError = NaNf;
        QVERIFY(f.Import(r));
    }
    f.Dm->SetEffortUnit(1);
    // The widest tolerance accepted, to give the tolerance its longest text.
    QVERIFY(f.Dm->SetEffortTolerance(TMainDataModule::MaxEffortTolerance - 0.1));
    f.Views->Recalculate();
    // The NaN errors must be reported in the figures as not-numbers.
    QVERIFY(f.Views->CellText("e", "Missing").contains("не числа"));
    // The tab grows with what it shows, as the main window's layout lets it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Grows the splitter to at least its minimum size hint, as a main window would, and never
    // shrinks it.
    f.Splitter.resize(f.Splitter.size().expandedTo(f.Splitter.minimumSizeHint()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // An empty string means the layout check found no fault.
    const QString fault = FindLayoutFault(&f.Splitter);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Creates the QApplication the widgets need and runs every slot above.
QTEST_MAIN(TestResultViews)
#include "tst_resultviews.moc"
