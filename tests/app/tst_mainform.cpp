// The main window driven as a user drives it: commands, questions, dialogs,
// settings between two starts.

#include "AppPaths.h"
#include "LayoutCheck.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "ResultModels.h"
#include "ResultWidgets.h"
#include "StatusPanel.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <memory>

namespace {

// Sends each character as its own key click carrying the character as text, so the editor gets
// real key events one by one, as from a keyboard, rather than a whole text set at once. The undo
// tests depend on this: their check that typed characters make one step only means something when
// each character arrives separately.
void TypeText(QWidget* widget, const QString& text)
{
    // Focus is set before the first key, so the widget is the focus widget while it takes the
    // text, as it is when a user clicks into it and types.
    widget->setFocus();
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// What the enabling rules decided, as they stand: save cancel close read
// print delete, a blank, then the stress and vibration memos.
QString EnabledStates(const TMainForm& form)
{
    // Built one character per check. For example, "001100 00" means only close and read are
    // enabled, and neither memo. A '!' appears only when a paired action disagrees, so any
    // comparison against a plain string fails then.
    QString states;
    for (const char* name : {"SaveProjectAction", "CancelChangesAction", "CloseProjectAction",
                             "ReadFromDeviceAction", "PrintReportAction", "DeleteAllRecordsAction"})
        states +=
            Action(form, QLatin1String(name))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    // Both readings follow one rule; a difference spoils every comparison.
    if (Action(form, QStringLiteral("ReadNewFromDeviceAction"))->isEnabled() !=
        Action(form, QStringLiteral("ReadFromDeviceAction"))->isEnabled())
        states += QLatin1Char('!');
    // The exports are offered exactly when the report is.
    if (Action(form, QStringLiteral("miExport"))->isEnabled() !=
        Action(form, QStringLiteral("PrintReportAction"))->isEnabled())
        states += QLatin1Char('!');
    // The space keeps the six command digits apart from the two memo digits, so a test can take
    // just the commands with left(6).
    states += QLatin1Char(' ');
    // The stress memo comes first, then the vibration memo, matching the order the tests write in
    // their expected strings.
    for (const char* name : {"dbmemoTNZ", "dbmemoOSCI"})
        states +=
            Control(form, QLatin1String(name))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    // For example, "111111 01" means every command is enabled, the stress memo is not, and the
    // vibration memo is.
    return states;
}

// Rows as a reading brings them: one step of the project's history. The
// number of rows added.
int Import(TMainDataModule& data, const std::vector<TTNZResult>& stress,
           const std::vector<TOSCIResult>& vibration = {})
{
    // The two per-kind counts are added together. Five stress rows and one vibration row give 6,
    // which is what CreateProjectWithRows checks for.
    const TImportCounts added = data.ImportResults(stress, vibration);
    return added.TNZAdded + added.OSCIAdded;
}

// Row i gets 45000 + i as its first argument and i as its number, so StressRows(3) numbers its
// rows 0, 1 and 2.
std::vector<TTNZResult> StressRows(int count)
{
    std::vector<TTNZResult> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(storetest::TNZRow(45000 + i, i));
    return rows;
}

// What a project holds, as the user reads it: the description, each stress
// row's number with its comment, and how many vibration rows there are.
QString Contents(const TMainDataModule& data)
{
    // One entry per stress row, in the data module's own row order, so a deleted or restored row
    // shows up as a changed list.
    QStringList stress;
    // Goes by RowCount and reads each row through Stress().At(row). The rows are taken from the
    // data module, not from the grid.
    for (int row = 0; row < data.RowCount(TResultKind::TNZ); ++row) {
        QString text = QString::number(data.Stress().At(row).Number);
        const QString comment = data.CommentText(TResultKind::TNZ, row);
        // A row without a comment adds only its number. Rows 1 and 2 with a comment on row 2 come
        // out as "1 2:трещина".
        if (!comment.isEmpty())
            text += QLatin1Char(':') + comment;
        // The entries are joined by single spaces below, so five uncommented rows read "1 2 3 4
        // 5".
        stress << text;
    }
    // «description» [stress rows] +vibration rows
    return QStringLiteral("«%1» [%2] +%3")
        .arg(data.DescriptionText(), stress.join(QLatin1Char(' ')))
        .arg(data.RowCount(TResultKind::OSCI));
}

// Whether the controls show what the project holds: the grid its rows, the
// editors the description and the comment of the grid's current row.
QString ControlsFault(const TMainForm& form)
{
    // Returns an empty string when the controls match the data. Otherwise it returns the first
    // mismatch found, worded for QVERIFY2 to print.
    const TMainDataModule& data = form.MainDataModule();
    auto* grid = Control<TResultGrid>(form, "dbgridTNZ");
    // Only the number of rows is compared here. Their order and contents are left to Contents.
    if (grid->model()->rowCount() != data.RowCount(TResultKind::TNZ))
        return QStringLiteral("the grid shows %1 rows").arg(grid->model()->rowCount());
    if (Control<TProjectTextEdit>(form, "dbmemoDesc")->toPlainText() != data.DescriptionText())
        return QStringLiteral("the description reads otherwise");
    // The comment editor should show the comment of the grid's current row, so after an undo that
    // changes the current row, the editor must follow it.
    const QString comment = Control<TProjectTextEdit>(form, "dbmemoTNZ")->toPlainText();
    // CurrentRow is passed as the data row, which takes grid rows and data rows to be in the same
    // order.
    if (comment != data.CommentText(TResultKind::TNZ, grid->CurrentRow()))
        return QStringLiteral("the comment editor shows «%1»").arg(comment);
    return {};
}

// The grid row of the stress result with that number; -1.
int RowOfNumber(const TMainForm& form, int number)
{
    // A linear scan that returns the first row with that number. The index into the data module's
    // stress rows is used as the grid row.
    const auto& rows = form.MainDataModule().Stress().Rows();
    for (size_t row = 0; row < rows.size(); ++row)
        if (rows[row].Number == number)
            return int(row);
    // Reached when no stress row has that number, for example after the row was deleted.
    return -1;
}

// A click on a grid row as the user makes it, with Ctrl to add it to the
// rows selected.
// Stands in for the desktop's file manager: notes the folders it is asked to
// open.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The URLs asked for, in order. The export test expects exactly one: the folder of the written
    // file.
    QList<QUrl> Opened;
    // QDesktopServices calls a URL handler by the method name given to setUrlHandler, through the
    // meta-object system, so the method must be invokable.
    Q_INVOKABLE void Open(const QUrl& url) { Opened << url; }
};

// Column 2 is the "№" column in the grid's header list. Scrolling first keeps the click on a
// visible cell, and passing Ctrl adds the row to the selection instead of replacing it.
void ClickRow(TResultGrid& grid, int row, Qt::KeyboardModifiers modifiers = {})
{
    // Any cell of the row would select it. Column 2 only gives the click a fixed place to land.
    const QModelIndex index = grid.model()->index(row, 2);
    grid.scrollTo(index);
    // The click goes to the viewport, which is the widget that receives mouse events in an item
    // view, at the centre of the cell's rectangle in viewport coordinates.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, grid.visualRect(index).center());
}

} // namespace

// Each private slot is one test. init and cleanup give each test, and each data row, its own
// temporary directory, and Start points the program file there, so settings and projects never
// outlive a test.
class TestMainForm : public QObject
{
    Q_OBJECT

private:
    // Created by init and removed by cleanup. All files a test writes, including the settings and
    // the projects folder, are under its path.
    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    // The settings file the window uses when the program file is Dir()/tnzosci24. The tests write
    // it before a start and read it after leaving.
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    // The program file is set before the window is constructed, so the window takes its settings
    // and project folder from the test directory. A window that is not exposed only logs a
    // warning, and the later checks fail on their own.
    std::unique_ptr<TMainForm> Start()
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        auto form = std::make_unique<TMainForm>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("main window not exposed");
        // Lets the calls the window posts for itself when shown, such as opening the last project,
        // run now. Without this, IsLoading could still be false before the load begins, and
        // WaitLoaded would return at once.
        QCoreApplication::processEvents();
        WaitLoaded(*form);
        return form;
    }

    // Until the rows of a project opened in the background are in.
    static void WaitLoaded(TMainForm& form)
    {
        // QTRY polls while processing events, for up to two minutes, which leaves room for large
        // projects loading in the background.
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainDataModule().IsLoading(), 120000);
    }

    // Closes the main window as its close button does; the steps answer the
    // questions asked on the way.
    void Leave(std::unique_ptr<TMainForm>& form, std::vector<TModalDriver::TStep> steps = {})
    {
        // The driver must exist before close, because the save question is asked while the window
        // closes. The steps answer the questions in the order they are given.
        TModalDriver driver;
        for (auto& step : steps)
            driver.Then(step);
        form->close();
        // A window still visible means a question stopped the close, for example when a step
        // answered Cancel.
        QVERIFY(!form->isVisible());
        // Zero pending steps means every answer given was used. A step for a question that never
        // came fails the test here.
        QCOMPARE(driver.Pending(), 0);
        // Destroys the window, so the caller's pointer is null afterwards and can take a new
        // Start.
        form.reset();
    }

    // The before steps answer the questions asked ahead of the file dialog, such as the save
    // question when the current project has changes. The project lands under Dir()/projects/.
    // Whether it opened is left to the caller to check.
    QString CreateProject(TMainForm& form, const QString& name,
                          std::vector<TModalDriver::TStep> before = {})
    {
        TModalDriver driver;
        for (auto& step : before)
            driver.Then(step);
        const QString path = Dir() + QStringLiteral("/projects/") + name;
        // The file dialog is answered last, after any before steps, which matches the order in
        // which the command asks.
        driver.Then(TModalDriver::FileName(path));
        // trigger is called directly and its outcome is not checked, so tests that go through a
        // replace question add that step themselves.
        Action(form, "CreateNewProjectAction")->trigger();
        return path;
    }

    // Replaces the whole file with the given bytes. The file is closed when it leaves scope, so
    // everything is on disk before a following Start reads it.
    void WriteSettings(const QByteArray& text)
    {
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Returns an empty array when there is no settings file, so a contains check on it simply
    // fails.
    QByteArray ReadSettings()
    {
        QFile file(SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A saved project of stress results numbered 1 to 5 and one vibration
    // result, shown on the stress tab.
    QString CreateProjectWithRows(TMainForm& form)
    {
        // An empty return value tells the caller that either the import or the save went wrong.
        // Callers QVERIFY that the path is not empty.
        const QString path = CreateProject(form, QStringLiteral("history.fdb"));
        std::vector<TTNZResult> rows;
        for (int number = 1; number <= 5; ++number)
            rows.push_back(storetest::TNZRow(45000 + number, number));
        // Six rows are five stress rows and one vibration row. Saving right after makes the
        // project start unmodified, with nothing to undo.
        if (Import(form.MainDataModule(), rows, {storetest::OSCIRow(45000, 1)}) != 6 ||
            !Trigger(form, "SaveProjectAction"))
            return {};
        // The tab is chosen after the save, so the stress grid and its comment editor are on
        // screen for ClickRow and TypeText.
        Control<QTabWidget>(form, "PageControl")->setCurrentIndex(TMainForm::tabTNZ);
        return path;
    }

private slots:
    void startPageGuidesUntilResultsAreIn_data()
    {
        // The settings bytes written before the start, and whether the demo button should then be
        // visible.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("demoOffered");
        // An empty array means no settings file at all, which is a first start.
        QTest::newRow("first start: no settings") << QByteArray() << true;
        // Port 1 written out explicitly still counts as a first start for the demo offer.
        QTest::newRow("COM1 as on a first start")
            << QByteArray("[Communication]\nPortNumber=1\n") << true;
        // Any other port, a mapped COM1 or a chosen adapter means a real meter was set up, so the
        // demo button is not offered.
        QTest::newRow("another port chosen")
            << QByteArray("[Communication]\nPortNumber=3\n") << false;
        QTest::newRow("COM1 mapped to a device")
            << QByteArray("[Ports]\nCOM1=/dev/ttyS0\n") << false;
        QTest::newRow("an adapter chosen in the port dialog")
            << QByteArray("[Communication]\nDevice=/dev/serial/by-id/usb-meter\n") << false;
    }

    // Follows the start page from a first start through creating, filling, closing and reopening a
    // project by its recent link.
    void startPageGuidesUntilResultsAreIn()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, demoOffered);
        // No bytes means no file is written, so the window starts as it does on its first start.
        if (!settings.isEmpty())
            WriteSettings(settings);
        auto form = Start();
        auto* page = Control<QWidget>(*form, "StartPage");
        auto* hint = Control<QLabel>(*form, "EmptyProjectHint");
        // No project is open, so the page shows and the tabs do not. There is no recent title yet,
        // since nothing has been opened before.
        QVERIFY(page->isVisible());
        QVERIFY(!Control<QTabWidget>(*form, "PageControl")->isVisible());
        QVERIFY(Control<QPushButton>(*form, "btnCreateProject")->isVisible());
        QVERIFY(Control<QPushButton>(*form, "btnOpenProject")->isVisible());
        QCOMPARE(Control<QPushButton>(*form, "btnTryDemo")->isVisible(), demoOffered);
        QVERIFY(!Control<QLabel>(*form, "lblRecentTitle")->isVisible());
        QVERIFY(!hint->isVisible());

        // «Создать проект» runs the command: an empty project says how to
        // read the meter until results are in.
        const QString path = Dir() + QStringLiteral("/projects/first.fdb");
        {
            // The driver lives only in this scope. It answers the file dialog with the path and is
            // checked for its pending step before the page checks below.
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(path));
            Control<QPushButton>(*form, "btnCreateProject")->click();
            QCOMPARE(driver.Pending(), 0);
        }
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(!page->isVisible());
        QVERIFY(hint->isVisible());
        // The hint must name the menu path and the Shift+F5 key, matching the shortcut checked for
        // ReadNewFromDeviceAction in actionsNamedAsUsersKnowThem.
        QVERIFY2(hint->text().contains(QStringLiteral("Связь → Считать новые (Shift+F5)")),
                 qPrintable(hint->text()));
        // A single stress row is enough to hide the hint.
        QCOMPARE(Import(form->MainDataModule(), {storetest::TNZRow(45000, 1)}, {}), 1);
        QVERIFY(!hint->isVisible());
        // Saving here lets the close that follows go through without a save question.
        QVERIFY(Trigger(*form, "SaveProjectAction"));

        // Closed, the project is a link on the page that opens it again.
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        // After closing, the hint must be hidden too, not only the tabs.
        QVERIFY(page->isVisible());
        QVERIFY(!hint->isVisible());
        // The first recent link. Its tooltip carries the full native path, while the label itself
        // can be short.
        auto* link = Control<QLabel>(*form, "lnkRecent1");
        QVERIFY(link->isVisible());
        // toNativeSeparators is the form the user sees, with backslashes on Windows.
        QCOMPARE(link->toolTip(), QDir::toNativeSeparators(path));
        QVERIFY(Control<QLabel>(*form, "lblRecentTitle")->isVisible());
        // A click on the link's text, as the user clicks it.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
        // The test waits for the background load before it checks that the project is open.
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(!page->isVisible());
        QVERIFY(!hint->isVisible());
        Leave(form);
    }

    // The demo button starts the demo meter beside the program and takes it
    // as COM1 for the rest of the run, which then writes no settings.
    void demoButtonStartsTheDemoMeterForThisRun()
    {
        // The value is kept so the end of the test can put the variable back exactly as it was.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // The demo link is expected in this directory, so pointing the variable at the temporary
        // directory keeps it out of the real runtime folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Dir()));
        auto form = Start();
        auto* demo = Control<QPushButton>(*form, "btnTryDemo");
        QVERIFY(demo->isVisible());
        QVERIFY(!Control<QLabel>(*form, "DemoPanel")->isVisible());
        demo->click();
        // The demo panel replaces the button as soon as the button is clicked.
        QVERIFY(Control<QLabel>(*form, "DemoPanel")->isVisible());
        QVERIFY(!demo->isVisible());
        QVERIFY(form->IsDemoRun());
        // The test expects this link name inside XDG_RUNTIME_DIR once the meter is up.
        const QString link = Dir() + QStringLiteral("/tnzosci24-demo-meter");
        // The meter starts asynchronously, so the test polls for the link for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), 20000);
        // QPointer turns null when the process object is deleted, which lets the check after Leave
        // tell that the window destroyed the process.
        QPointer<QProcess> meter = form->findChild<QProcess*>(QStringLiteral("DemoMeterProcess"));
        QVERIFY(meter);
        QCOMPARE(meter->state(), QProcess::Running);
        Leave(form);
        // The meter ends with the window and takes its link away.
        QVERIFY(!meter);
        QVERIFY(!QFileInfo(link).isSymLink());
        // A demo run leaves no settings file behind, even though the window wrote nothing before.
        QVERIFY(!QFile::exists(SettingsFile()));
        // isNull tells an unset variable from one set to an empty value, so each is restored as it
        // was.
        if (runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
    }

    void exportWritesTheTabsRowsAndOffersTheFolder_data()
    {
        // The action under test and the file suffix that both names the file and decides how its
        // bytes are checked.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("workbook") << "ExportXlsxAction"
                                  << "xlsx";
        QTest::newRow("csv") << "ExportCsvAction"
                             << "csv";
        QTest::newRow("pdf") << "ExportPdfAction"
                             << "pdf";
    }

    // The same steps for each export format: a project with rows, the file dialog, the message
    // that the file is written, and its button that opens the folder.
    void exportWritesTheTabsRowsAndOffersTheFolder()
    {
        QFETCH(QString, action);
        QFETCH(QString, suffix);
        // A local catcher receives the file: URLs the program asks the desktop to open, so no file
        // manager starts during the test.
        TUrlCatcher folders;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders, "Open");
        auto form = Start();
        // With no project open, the export submenu is disabled, as the report command is.
        QVERIFY(!Action(*form, "miExport")->isEnabled());
        QVERIFY(!CreateProjectWithRows(*form).isEmpty());
        QVERIFY(Action(*form, "miExport")->isEnabled());

        const QString path = Dir() + QStringLiteral("/out/results.") + suffix;
        // The folder must exist before the file dialog's answer names a file in it.
        QVERIFY(QDir().mkpath(Dir() + QStringLiteral("/out")));
        QString offered, said;
        TModalDriver driver;
        // Progress dialogs are matched by object name and skipped, so they use up none of the
        // steps below.
        driver.Ignore(QStringLiteral("ReportProgress"));
        driver.Ignore(QStringLiteral("ExportProgress"));
        // The project's name is the file's name offered.
        driver.Then([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            // The proposed name is read before the answer replaces it. fileNameEdit is the line
            // edit of Qt's own file dialog.
            offered = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            TModalDriver::FileName(path)(modal);
        });
        // A conditional step: returning false means this modal is not the one it waits for. Only
        // the box named ExportWrittenBox that has a btnOpenFolder button counts.
        driver.ThenWhen([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->objectName() != QLatin1String("ExportWrittenBox"))
                return false;
            said = box->text();
            auto* open = box->findChild<QAbstractButton*>(QStringLiteral("btnOpenFolder"));
            if (!open)
                return false;
            // The click is queued, so it runs after this step has returned and the box's own event
            // loop takes it.
            QMetaObject::invokeMethod(open, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        });
        QVERIFY(Trigger(Action(*form, action)));
        QCOMPARE(driver.Pending(), 0);
        // Removed before the checks, so a failing check that returns early does not leave the
        // handler pointing at a local object that is gone.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // The project file history.fdb, without its suffix, is the name offered.
        QCOMPARE(offered, QStringLiteral("history"));
        QVERIFY2(said.contains(QDir::toNativeSeparators(path)), qPrintable(said));
        // Exactly one request, for the folder that holds the file, not for the file itself.
        QCOMPARE(folders.Opened,
                 QList<QUrl>({QUrl::fromLocalFile(QFileInfo(path).absolutePath())}));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        if (suffix == QLatin1String("csv")) {
            // A header, then the tab's rows as the grid shows them, first to last.
            const QList<QByteArray> lines = bytes.trimmed().split('\n');
            const QAbstractItemModel& rows = *Control<TResultGrid>(*form, "dbgridTNZ")->model();
            QCOMPARE(lines.size(), 1 + rows.rowCount());
            // Each data line must contain the text of grid column 1, the "Время" column, of the
            // same row. This checks both the order and the rows.
            for (int row = 0; row < rows.rowCount(); ++row)
                QVERIFY2(lines[1 + row].contains(rows.index(row, 1).data().toString().toUtf8()),
                         lines[1 + row].constData());
        } else {
            // A PDF starts with "%PDF". An xlsx workbook is a zip container, which starts with
            // "PK".
            QVERIFY(bytes.startsWith(suffix == QLatin1String("pdf") ? "%PDF" : "PK"));
        }
        Leave(form);
    }

    // Through the window: the report settings' dialog, then «Экспорт → В PDF»
    // of a commented project, read back as text.
    void reportOfACommentedProjectStatesItAll()
    {
        // Needs the pdftotext tool to read the report back as text. Without it, the test is
        // skipped rather than failed.
        const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (pdftotext.isEmpty())
            QSKIP("pdftotext is not installed");
        auto form = Start();
        CreateProject(*form, QStringLiteral("bridge.fdb"));
        std::vector<TTNZResult> rows;
        for (int number = 1; number <= 4; ++number)
            rows.push_back(storetest::TNZRow(45000 + number, number)); // e = -8,3 %
        // Row 3 at 2 % is within the 5 % tolerance set below, and row 4 has no value at all. That
        // leaves rows 1 and 2 beyond it.
        rows[2].EffortError = 2.0f;
        rows[3].EffortError = MissingFloat;
        QCOMPARE(Import(form->MainDataModule(), rows, {}), 4);
        TMainDataModule& data = form->MainDataModule();
        // A tolerance of 5 must appear in the report as "±5 %".
        data.SetEffortTolerance(5);
        data.SetDescription(QString::fromUtf8("Мост через р. Каменку, пролёт 3"));
        data.SetComment(TResultKind::TNZ, 0, QString::fromUtf8("трещина у опоры, повторить"));
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabTNZ);

        // The settings dialog is checked by name, filled in, and accepted through a queued call,
        // so accept runs once the dialog's own loop is running.
        TModalDriver settings;
        settings.Then([](QWidget* modal) {
            QVERIFY(modal->objectName() == QLatin1String("ReportSettingsForm"));
            modal->findChild<QLineEdit*>(QStringLiteral("edOrganisation"))
                ->setText(QString::fromUtf8("ООО «Мостострой»"));
            modal->findChild<QCheckBox*>(QStringLiteral("cbChart"))->setChecked(true);
            QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
        });
        QVERIFY(Trigger(Action(*form, "ReportSettingsAction")));
        QCOMPARE(settings.Pending(), 0);

        const QString path = Dir() + QStringLiteral("/bridge.pdf");
        TModalDriver driver;
        driver.Ignore(QStringLiteral("ReportProgress"));
        driver.Then(TModalDriver::FileName(path));
        // After the file dialog, the message that follows the export is closed with its Close
        // button.
        driver.Then(TModalDriver::Button(QMessageBox::Close));
        QVERIFY(Trigger(Action(*form, "ExportPdfAction")));
        QCOMPARE(driver.Pending(), 0);

        QProcess process;
        // -layout keeps the columns in place, so row marks stay at the start of their lines. "-"
        // sends the text to standard output.
        process.start(pdftotext, {QStringLiteral("-layout"), path, QStringLiteral("-")});
        QVERIFY(process.waitForFinished(60000));
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        // pdftotext separates pages with a form feed. SkipEmptyParts drops the empty part after
        // the last one.
        const QStringList pages = text.split(QChar('\f'), Qt::SkipEmptyParts);
        // The rows, the figures after them, then the chart.
        QCOMPARE(pages.size(), 2);
        // simplified folds runs of spaces and line breaks into single spaces, so phrases match
        // however the layout spaced them.
        const QString first = pages[0].simplified();
        for (const char* expected :
             {"ООО «Мостострой»", "bridge.fdb", "Описание: Мост через р. Каменку, пролёт 3",
              "Допуск |e|: ±5 %", "трещина у опоры, повторить", "G0, МПа", "Итоги",
              "Вне допуска: 2", "Страница 1 из 2"})
            QVERIFY2(first.contains(QString::fromUtf8(expected)), expected);
        // Rows 1 and 2 beyond ±5 %, row 4 without e.
        QCOMPARE(pages[0].count(QRegularExpression(QStringLiteral("^\\s*!\\s"),
                                                   QRegularExpression::MultilineOption)),
                 2);
        // Counts lines that begin with a "?" mark followed by something starting with two digits
        // and a dot. Exactly one row, row 4, has no value.
        QCOMPARE(pages[0].count(QRegularExpression(QStringLiteral("^\\s*\\?\\s+\\d\\d\\."),
                                                   QRegularExpression::MultilineOption)),
                 1);
        QVERIFY(pages[1].contains(QString::fromUtf8("Страница 2 из 2")));
        // The description and comment set through the module are unsaved, so leaving asks, and No
        // leaves the file as it was.
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
        // The report settings are kept for the next start.
        const QByteArray ini = ReadSettings();
        // The dialog's choices are written under [Report] when the window is left.
        QVERIFY2(ini.contains("[Report]") && ini.contains("Chart=1"), ini.constData());
        QVERIFY(ini.contains("Organisation=ООО «Мостострой»"));
    }

    // Each test and each data row gets a new empty directory, so no settings or projects carry
    // over.
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    // Removing the directory deletes everything the test wrote.
    void cleanup() { FDir.reset(); }

    void startsWithoutSettingsAndWritesThemOnLeaving()
    {
        auto form = Start();
        // With no project open, the title is the bare program name.
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        // The projects folder is created on start, and its path, with a trailing slash, becomes
        // the default project path.
        QVERIFY(QFileInfo(Dir() + QStringLiteral("/projects")).isDir());
        QCOMPARE(form->GetProjectPath(), Dir() + QStringLiteral("/projects/"));
        QCOMPARE(form->PortNumber(), 1);
        // The default colours: ink 0 and a white background, 0xFFFFFF.
        QCOMPARE(form->InkColor(), 0u);
        QCOMPARE(form->BackgroundColor(), 0xFFFFFFu);
        QCOMPARE(form->EffortUnit(), uint16_t(0));
        // The module's built-in password when no settings give one. The checks below show it is
        // not written on leaving.
        QCOMPARE(form->MainDataModule().DatabasePassword, QStringLiteral("plumbtide"));
        QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
        Leave(form);

        const QByteArray ini = ReadSettings();
        // BackgroundColor=16777215 is 0xFFFFFF in decimal. Every default must be written on
        // leaving, with its section.
        for (const char* line : {"[General]", "LastProject=", "ProjectPath=", "[Communication]",
                                 "PortNumber=1", "[DeviceScreenShot]", "InkColor=0",
                                 "BackgroundColor=16777215", "[Processing]", "EffortUnit=0"})
            QVERIFY2(ini.contains(line), line);
        // No password line is written when none was read.
        QVERIFY(!ini.contains("Password"));
    }

    void actionsNamedAsUsersKnowThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        // The tooltip is the short hint and the status tip the long one.
        // statusBarShowsTheLongHintUnderThePointer checks where each appears.
        QTest::addColumn<QString>("tip");    // the short part of the hint
        QTest::addColumn<QString>("status"); // the long part
        QTest::addColumn<QKeySequence>("shortcut");
        // An empty key string gives an empty QKeySequence, so the row expects no shortcut for that
        // action.
        const auto row = [](const char* name, const char* caption, const char* tip,
                            const char* status, const char* key) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption)
                                << QString::fromUtf8(tip) << QString::fromUtf8(status)
                                << QKeySequence(QString::fromLatin1(key));
        };
        row("CreateNewProjectAction", "Создать", "Создать", "Создать новый проект", "Ctrl+N");
        row("OpenProjectAction", "Открыть", "Открыть", "Открыть проект", "Ctrl+O");
        row("SaveProjectAction", "Сохранить", "Сохранить", "Сохранить проект", "Ctrl+S");
        row("CloseProjectAction", "Закрыть", "Закрыть", "Закрыть проект", "");
        // The long hint of RefreshAction says that unsaved changes stay, which is the part the
        // user needs before pressing it.
        row("RefreshAction", "Обновить", "Обновить",
            "Показать результаты и комментарии, сохранённые другими пользователями; ваши "
            "несохранённые изменения остаются",
            "Ctrl+R");
        row("PrintReportAction", "Отчёт", "Отчёт", "Печать отчёта", "Ctrl+P");
        row("ExitApplicationAction", "Выход", "Выход", "Завершение приложения", "Ctrl+E");
        row("DeleteAllRecordsAction", "Удалить все записи", "Удалить все записи",
            "Удалить все записи из проекта", "");
        // The read command's shorter tip and its long hint tell it apart from «Считать новые»,
        // which reads only newer results.
        row("ReadFromDeviceAction", "Считать из прибора", "Считать",
            "Считать из прибора весь архив; возвращает и результаты, удалённые из проекта", "F5");
        row("ReadNewFromDeviceAction", "Считать новые", "Считать новые",
            "Считать из прибора только результаты новее тех, что уже есть в проекте", "Shift+F5");
        row("CancelChangesAction", "Отменить изменения", "Отменить изменения",
            "Отменить изменения в проекте", "");
        row("miGetScreenShot", "Снимок экрана", "Снимок экрана", "Снимок экрана прибора", "F6");
        row("miSetupCommPort", "Настройка COM-порта...", "Настройка COM-порта",
            "Настройка COM-порта", "F7");
        row("UndoAction", "Отменить", "Отменить", "Отменить последнее изменение", "Ctrl+Z");
        row("RedoAction", "Повторить", "Повторить", "Повторить отменённое изменение", "Ctrl+Y");
    }
    void actionsNamedAsUsersKnowThem()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        QFETCH(QString, status);
        QFETCH(QKeySequence, shortcut);
        auto form = Start();
        QAction* action = Action(*form, name);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->toolTip(), tip);
        QCOMPARE(action->statusTip(), status);
        // shortcut() is the first shortcut only. RedoAction's second key is checked in
        // namesCaptionsAndLayout.
        QCOMPARE(action->shortcut(), shortcut);
        Leave(form);
    }

    void namesCaptionsAndLayout()
    {
        auto form = Start();
        // 640×480 is the smallest size the window allows, unless the screen is smaller, as
        // windowFitsAScreenSmallerThanItsLeastSize shows.
        QCOMPARE(form->minimumSize(), QSize(640, 480));
        QStringList menus;
        for (QAction* menu : form->menuBar()->actions())
            menus << menu->text();
        // Each menu opens with Alt and its underlined letter.
        QCOMPARE(menus, QStringList({"&Файл", "&Правка", "&Связь", "По&мощь"}));
        QStringList fileItems;
        // Menu 0 is «Файл». Separators appear as "-", so the grouping is part of what is compared.
        for (QAction* item : form->menuBar()->actions().at(0)->menu()->actions())
            fileItems << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        QCOMPARE(fileItems,
                 QStringList({"CreateNewProjectAction", "OpenProjectAction", "miRecentProjects",
                              "OpenOnServerAction", "CreateOnServerAction", "-",
                              "SaveProjectAction", "RefreshAction", "CloseProjectAction", "-",
                              "BackupProjectAction", "RestoreFromPointAction",
                              "TransferToServerAction", "-", "PrintReportAction",
                              "ReportSettingsAction", "miExport", "-", "ExitApplicationAction"}));
        QStringList editItems;
        for (QAction* item : form->menuBar()->actions().at(1)->menu()->actions())
            editItems << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        QCOMPARE(editItems, QStringList({"UndoAction", "RedoAction", "-", "CancelChangesAction",
                                         "-", "DeleteAllRecordsAction", "-", "FilterAction"}));
        // Both keys redo, as in the programs of either family.
        QCOMPARE(Action(*form, "RedoAction")->shortcuts(),
                 QList<QKeySequence>({QKeySequence(QStringLiteral("Ctrl+Y")),
                                      QKeySequence(QStringLiteral("Ctrl+Shift+Z"))}));
        QStringList linkItems;
        for (QAction* item : form->menuBar()->actions().at(2)->menu()->actions())
            linkItems << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(linkItems, QStringList({"Считать из прибора", "Считать новые", "Снимок экрана",
                                         "-", "Настройка COM-порта..."}));

        QStringList tools;
        for (QAction* item : Control<QToolBar>(*form, "ToolBar")->actions())
            tools << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        // Only the first 13 toolbar items are fixed. Items after them may change without breaking
        // this check.
        QCOMPARE(tools.mid(0, 13),
                 QStringList({"CreateNewProjectAction", "OpenProjectAction", "-",
                              "SaveProjectAction", "CloseProjectAction", "-", "CancelChangesAction",
                              "DeleteAllRecordsAction", "-", "ReadFromDeviceAction",
                              "ReadNewFromDeviceAction", "PrintReportAction", "-"}));
        // The read actions also need named tool buttons, which findChild can find by those names.
        QVERIFY(form->findChild<QWidget*>(QStringLiteral("ReadFromDeviceToolButton")));
        QVERIFY(form->findChild<QWidget*>(QStringLiteral("ReadNewFromDeviceToolButton")));
        // Exactly two units, in this order. The unit values in the settings map to these items.
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->count(), 2);
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->itemText(0), QStringLiteral("МПа"));
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->itemText(1),
                 QStringLiteral("кг/см2"));

        // Tab 0 is the description and tabs 1 and 2 the stress and vibration results. Other tests
        // use these indices and the tab constants interchangeably.
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(0), QStringLiteral("Описание"));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(1), QStringLiteral("ТНЗ"));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(2), QStringLiteral("ОСЦИ"));

        QStringList titles;
        for (int c = 0; c < Control<TResultGrid>(*form, "dbgridTNZ")->model()->columnCount(); ++c)
            titles << Control<TResultGrid>(*form, "dbgridTNZ")
                          ->model()
                          ->headerData(c, Qt::Horizontal)
                          .toString();
        // The stress grid's column titles. Column 1, "Время", is what the CSV check looks for, and
        // column 2, "№", is where ClickRow clicks.
        QCOMPARE(titles, QStringList({"Дата", "Время", "№", "L, м", "d, мм", "G0", "G", "e, %",
                                      "dL, см", "f, Гц", "П, %"}));
        titles.clear();
        for (int c = 0; c < Control<TResultGrid>(*form, "dbgridOSCI")->model()->columnCount(); ++c)
            titles << Control<TResultGrid>(*form, "dbgridOSCI")
                          ->model()
                          ->headerData(c, Qt::Horizontal)
                          .toString();
        QCOMPARE(titles, QStringList({"Дата", "Время", "№", "Режим", "f, Гц", "П, %", "Параметр"}));

        // The controls other tests reach by name must exist, even if a test never touches them.
        for (const char* name : {"dbmemoDesc", "dbmemoTNZ", "dbmemoOSCI", "dbgridTNZ", "dbgridOSCI",
                                 "dbnavTNZ", "dbnavOSCI", "PageControl", "dsheetDesc", "tsheetTNZ",
                                 "tsheetOSCI", "cboxEffortUnit"})
            QVERIFY2(form->findChild<QWidget*>(QLatin1String(name)), name);
        // Accessible names let a screen reader name the comment editor and the delete button,
        // which have no visible label of their own.
        QCOMPARE(Control<TProjectTextEdit>(*form, "dbmemoTNZ")->accessibleName(),
                 QStringLiteral("Комментарий"));
        QCOMPARE(Control<TRecordNavigator>(*form, "dbnavTNZ")
                     ->Button(TRecordNavigator::nbDelete)
                     ->accessibleName(),
                 QStringLiteral("Удалить запись"));
        Leave(form);
    }

    void statusPanelsSitSideBySide_data()
    {
        QTest::addColumn<QFont>("font");
        // The application's own font, and a large one that makes every text wider.
        QTest::newRow("application default") << QApplication::font();
        QFont large(QStringLiteral("DejaVu Sans"));
        large.setPointSizeF(14);
        QTest::newRow("DejaVu Sans 14pt") << large;
    }
    // 300, 65 and 250 pixels where there is room; in a narrow window the
    // hint panel gives way. No panel ever covers another, and a text too
    // long for its panel is shortened, whole in the tooltip.
    void statusPanelsSitSideBySide()
    {
        // The font is applied for as long as the applied object lives, so the window is created
        // and laid out with it.
        QFETCH(QFont, font);
        const TApplicationFont applied(font);
        auto form = Start();
        auto* hint = Control<TStatusPanel>(*form, "StatusPanel0");
        auto* empty = Control<TStatusPanel>(*form, "StatusPanel1");
        auto* progress = Control<TStatusPanel>(*form, "StatusPanel2");
        // The sentence is doubled so it cannot fit in the 300-pixel hint panel at either width.
        const QString longHint =
            QStringLiteral("Символы вне кодировки Windows-1251 сохранены как «?» — ") +
            QStringLiteral("Символы вне кодировки Windows-1251 сохранены как «?»");
        const QString loading = QStringLiteral("Загрузка результатов: 100 %");
        hint->SetFullText(longHint);
        progress->SetFullText(loading);

        // First the window's least width, then a wide one. The rules below must hold at both.
        for (const int width : {form->minimumWidth(), 1400}) {
            form->resize(width, form->height());
            // The resize may take effect late on some window systems, so the width is polled.
            QTRY_COMPARE(form->width(), width);
            QCoreApplication::processEvents();
            const QString fault = FindLayoutFault(form.get());
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            // Strict comparisons: neighbouring panels may not even share a pixel column.
            QVERIFY(hint->geometry().right() < empty->geometry().left());
            QVERIFY(empty->geometry().right() < progress->geometry().left());
            QCOMPARE(empty->width(), 65);
            QVERIFY(progress->width() >= 250);
            QCOMPARE(progress->text(), loading);
            QVERIFY(hint->width() <= 300);
            // U+2026, the ellipsis, ends the shortened text, while the full text stays in FullText
            // and in the tooltip.
            QVERIFY(hint->text().endsWith(QChar(0x2026)));
            QCOMPARE(hint->toolTip(), longHint);
            QCOMPARE(hint->FullText(), longHint);
        }
        // The loop ends at width 1400, where the hint panel has its full 300 pixels.
        QCOMPARE(hint->width(), 300);
        // Without loading text, the progress panel goes back to exactly 250 pixels. The layout
        // changes later, hence the QTRY.
        progress->SetFullText(QString());
        hint->SetFullText(QStringLiteral("Открыть проект"));
        QCoreApplication::processEvents();
        QTRY_COMPARE(progress->width(), 250);
        QCOMPARE(hint->text(), QStringLiteral("Открыть проект"));
        // A text that fits whole needs no tooltip, so it is left empty.
        QVERIFY(hint->toolTip().isEmpty());
        Leave(form);
    }

    // The font rows come from AddFontRows, one QFont per row, as statusPanelsSitSideBySide_data
    // builds them by hand.
    void windowShowsEveryTextWhole_data() { AddFontRows(); }
    // On every tab of an open project, at its first size and at its least.
    void windowShowsEveryTextWhole()
    {
        QFETCH(QFont, font);
        const TApplicationFont applied(font);
        auto form = Start();
        {
            // Checked once before a project is open, when the start page is shown, then again on
            // every tab below.
            const QString fault = FindLayoutFault(form.get());
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        CreateProject(*form, QStringLiteral("layout.fdb"));
        // One row of each kind gives both result tabs content to lay out.
        QCOMPARE(Import(form->MainDataModule(), {storetest::TNZRow(45000, 1)},
                        {storetest::OSCIRow(45000, 2)}),
                 2);
        auto* tabs = Control<QTabWidget>(*form, "PageControl");
        // The test screen is 800×600: a font whose panes need more cannot be
        // shown whole on it, whatever the layout does.
        QSize needed;
        // Takes the largest least size over all tabs, since each tab can need more room in a
        // different direction.
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            SettleLayout(form.get());
            needed = needed.expandedTo(form->minimumSizeHint());
        }
        const QSize room = form->screen()->availableGeometry().size();
        // If the screen cannot hold that size, layout faults would come from the screen, not from
        // the window, so the test is skipped.
        if (needed.width() > room.width() || needed.height() > room.height()) {
            // The imported rows are unsaved, so leaving asks and No answers.
            Leave(form, {TModalDriver::Button(QMessageBox::No)});
            QSKIP("the window's least size at this font exceeds the test screen");
        }
        // The size the window first took, then its least size. Every tab is checked at each.
        for (const QSize size : {form->size(), form->minimumSize()}) {
            form->resize(size);
            for (int tab = 0; tab < tabs->count(); ++tab) {
                tabs->setCurrentIndex(tab);
                SettleLayout(form.get());
                const QString fault = FindLayoutFault(form.get());
                QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("tab %1, %2×%3: %4")
                                                         .arg(tab)
                                                         .arg(form->width())
                                                         .arg(form->height())
                                                         .arg(fault)));
            }
        }
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    // At 800×600 with the chart beside the grid, the statistics under it show
    // every text whole, headers first: in both units and on both tabs, with
    // the long figures of a large project.
    void statisticsWholeBesideTheChart()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("statistics.fdb"));
        std::vector<TTNZResult> stress;
        std::vector<TOSCIResult> vibration;
        // 20000 rows of each kind give the statistics long figures, such as five-digit counts.
        constexpr int Rows = 20000;
        for (int i = 0; i < Rows; ++i) {
            // i/1000.0 moves the first argument by a thousandth per row, so rows 0 to 19999 span
            // 45000 to about 45020.
            TTNZResult r = storetest::TNZRow(45000 + i / 1000.0, i + 1);
            // i % 401 runs from 0 to 400, so e runs from -20 to +20 in steps of 0.1. For example,
            // i = 0 gives -20, i = 200 gives 0 and i = 400 gives +20.
            const float e = float(i % 401) / 10.0f - 20.0f;
            // The planned value runs from 9000 to 9998.
            r.ProjEffort = 9000 + i % 999;
            // Every 50th row, where i % 50 is 0, has no measured value and no error. Otherwise the
            // measured value is the planned one scaled by e. For i = 1: 9001 × (1 − 0.199) ≈
            // 7209.8, which rounds to 7210.
            r.MsrEffort = i % 50 ? int32_t(std::lround(r.ProjEffort * (1 + e / 100))) : MissingInt;
            r.EffortError = i % 50 ? e : MissingFloat;
            stress.push_back(r);
            TOSCIResult v = storetest::OSCIRow(45000 + i / 1000.0, i + 1);
            // Frequencies run from 1.0 up to 300.8, and every 40th row has none, so the
            // missing-value path is also counted.
            v.Frequency = i % 40 ? 1.0f + float(i % 2999) / 10.0f : MissingFloat;
            vibration.push_back(v);
        }
        QCOMPARE(Import(form->MainDataModule(), stress, vibration), 2 * Rows);
        auto* tabs = Control<QTabWidget>(*form, "PageControl");
        // A tab, a unit and the suffix that names that tab's chart button and statistics block.
        struct TCase
        {
            int Tab;
            uint16_t Unit;
            const char* Suffix;
        };
        // Stress in both units, whose names differ in length, and vibration in unit 0 only.
        for (const TCase& c :
             {TCase{TMainForm::tabTNZ, 0, "TNZ"}, TCase{TMainForm::tabTNZ, 1, "TNZ"},
              TCase{TMainForm::tabOSCI, 0, "OSCI"}}) {
            const QString where = QStringLiteral("%1, unit %2").arg(c.Suffix).arg(c.Unit);
            tabs->setCurrentIndex(c.Tab);
            form->MainDataModule().SetEffortUnit(c.Unit);
            auto* chart = Control<QToolButton>(*form, QStringLiteral("btnChart") + c.Suffix);
            // The chart is switched on only when off, so the statistics sit beside it, where the
            // width is tightest.
            if (!chart->isChecked())
                chart->click();
            auto* block = Control<QWidget>(*form, QStringLiteral("Statistics") + c.Suffix);
            // The figures are read anew a turn of the event loop later.
            if (c.Tab == TMainForm::tabTNZ) {
                auto* name = block->findChild<QLabel*>(QStringLiteral("statGName"));
                QVERIFY(name);
                const QString unit = c.Unit ? QStringLiteral("кг/см2") : QStringLiteral("МПа");
                QTRY_VERIFY(name->text().contains(unit));
            }
            // 800×600 is the test screen's size. The check below confirms the window took it.
            form->resize(800, 600);
            SettleLayout(form.get());
            QCOMPARE(form->size(), QSize(800, 600));
            QVERIFY(block->isVisible());
            // The block must lie wholly inside its parent, not clipped at an edge.
            QVERIFY2(block->parentWidget()->rect().contains(block->geometry()), qPrintable(where));
            int headers = 0;
            for (QLabel* label : block->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                // bool adds as 0 or 1, so this counts the visible, non-empty labels whose object
                // name starts with statHeader.
                headers += label->objectName().startsWith(QLatin1String("statHeader"));
                // The pixels the text needs in the label's font, compared with the width inside
                // its margins.
                const int needed = label->fontMetrics().horizontalAdvance(label->text());
                QVERIFY2(needed <= label->contentsRect().width() &&
                             block->rect().contains(label->geometry()),
                         qPrintable(QStringLiteral("%1: «%2» needs %3 pixels, has %4")
                                        .arg(where, label->text())
                                        .arg(needed)
                                        .arg(label->contentsRect().width())));
            }
            // Six headers must be visible on each tab and in each unit.
            QCOMPARE(headers, 6);
        }
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    // 1366×768 at scale 2 is smaller than the window's least size: the window
    // takes the screen's size and no more, so its menus stay in reach.
    void windowFitsAScreenSmallerThanItsLeastSize()
    {
        // Looks for a screen named "Scaled", which exists only when the tests run with their
        // screen configuration. Otherwise the test is skipped.
        QScreen* scaled = nullptr;
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == QLatin1String("Scaled"))
                scaled = screen;
        if (scaled == nullptr)
            QSKIP("runs with the test screens of screens.json");
        auto form = Start();
        CreateProject(*form, QStringLiteral("small.fdb"));
        // The window is moved onto that screen before it is laid out, so its least size is worked
        // out for that screen.
        form->setScreen(scaled);
        form->move(scaled->availableGeometry().topLeft());
        SettleLayout(form.get());
        QVERIFY(form->minimumHeight() < 480); // 480 would not fit
        form->resize(form->minimumSize());    // as the user can make it
        SettleLayout(form.get());
        // The frame, title bar included, must lie within the screen's available area, so the menus
        // can be reached.
        QVERIFY(scaled->availableGeometry().contains(form->frameGeometry()));
        Leave(form);
    }

    // Each change made in the window is one step back and forth, named in
    // the menu; the title and the commands say whether there is something to
    // save; the step done again is what a save writes.
    void everyChangeIsOneStepBackAndForth_data()
    {
        // The kind of change made, and the name the undo and redo commands give it.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("step"); // as the menu names it
        QTest::newRow("comment typed") << "comment"
                                       << "ввод комментария";
        QTest::newRow("description typed") << "description"
                                           << "ввод описания";
        QTest::newRow("one row deleted") << "delete1"
                                         << "удаление результата";
        QTest::newRow("three rows deleted") << "delete3"
                                            << "удаление 3 результатов";
        QTest::newRow("every row deleted") << "deleteAll"
                                           << "удаление всех записей";
    }
    // For each kind of change: one step, named in the menu, that takes the project back to what
    // was saved, comes back when redone, and is what a save writes to the file.
    void everyChangeIsOneStepBackAndForth()
    {
        QFETCH(QString, change);
        QFETCH(QString, step);
        auto form = Start();
        const QString path = CreateProjectWithRows(*form);
        QVERIFY(!path.isEmpty());
        TMainDataModule& data = form->MainDataModule();
        auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
        QAction* undo = Action(*form, "UndoAction");
        QAction* redo = Action(*form, "RedoAction");
        // The title shows the project file's name, and gets " *" while there are unsaved changes.
        const QString title = QStringLiteral("ТНЗ-ОСЦИ-2.4 - [history.fdb]");
        // For the project CreateProjectWithRows makes, this is "«» [1 2 3 4 5] +1".
        const QString saved = Contents(data);
        QCOMPARE(form->windowTitle(), title);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());

        if (change == "comment") {
            // The row is found by its number, not its position, so the click selects the row with
            // number 2.
            ClickRow(*grid, RowOfNumber(*form, 2));
            TypeText(Control<TProjectTextEdit>(*form, "dbmemoTNZ"), QStringLiteral("трещина"));
        } else if (change == "description") {
            Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabDesc);
            TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("Мост №7"));
        } else if (change.startsWith("delete") && change != "deleteAll") {
            ClickRow(*grid, RowOfNumber(*form, 2));
            if (change == "delete3") {
                // Ctrl-clicks add rows 5 and 3 to row 2, so one press of delete removes three
                // rows, which leaves "[1 4]".
                ClickRow(*grid, RowOfNumber(*form, 5), Qt::ControlModifier);
                ClickRow(*grid, RowOfNumber(*form, 3), Qt::ControlModifier);
            }
            Control<TRecordNavigator>(*form, "dbnavTNZ")
                ->Button(TRecordNavigator::nbDelete)
                ->click();
        } else {
            TModalDriver driver;
            // DeleteAllRecordsAction asks first, and Yes lets it go ahead. On the stress tab only
            // the stress rows go, so "+1" remains.
            driver.Then(TModalDriver::Button(QMessageBox::Yes));
            QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        const QString changed = Contents(data);
        const QHash<QString, QString> expected = {
            {"comment", "«» [1 2:трещина 3 4 5] +1"},
            {"description", "«Мост №7» [1 2 3 4 5] +1"},
            {"delete1", "«» [1 3 4 5] +1"},
            {"delete3", "«» [1 4] +1"},
            {"deleteAll", "«» [] +1"},
        };
        // An unknown change name would return an empty expected text and fail here.
        QCOMPARE(changed, expected.value(change));
        // Typed characters make one step, not one a character.
        QCOMPARE(data.UndoStack()->count(), 1);
        // The undo command's text is "Отменить" followed by the step's name.
        QCOMPARE(undo->text(), QStringLiteral("Отменить ") + step);
        QVERIFY(undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        QCOMPARE(form->windowTitle(), title + QStringLiteral(" *"));
        // Saving is offered from the first step, without leaving the editor.
        QVERIFY(Action(*form, "SaveProjectAction")->isEnabled());
        {
            const QString fault = ControlsFault(*form);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }

        // Back: as saved, nothing to save, and the step offered again.
        QVERIFY(Trigger(undo));
        QCOMPARE(Contents(data), saved);
        QVERIFY(!data.IsModified());
        QCOMPARE(form->windowTitle(), title);
        QVERIFY(!Action(*form, "SaveProjectAction")->isEnabled());
        QVERIFY(!Action(*form, "CancelChangesAction")->isEnabled());
        QVERIFY(!undo->isEnabled());
        // The step undone is now offered for redo under the same name.
        QCOMPARE(redo->text(), QStringLiteral("Повторить ") + step);
        {
            const QString fault = ControlsFault(*form);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }

        // Forth again: the same change, and it is what lands in the file.
        QVERIFY(Trigger(redo));
        QCOMPARE(Contents(data), changed);
        QCOMPARE(form->windowTitle(), title + QStringLiteral(" *"));
        {
            const QString fault = ControlsFault(*form);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // A save empties the undo stack, so neither command is offered afterwards.
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(data.UndoStack()->count(), 0);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        Leave(form);
        // A separate data module opens the file itself, so what is compared is what the save
        // wrote.
        TMainDataModule file;
        QVERIFY(file.OpenDatabase(path));
        QCOMPARE(Contents(file), changed);
    }

    // Typing goes on in one step until the user turns to another text: the
    // comment of another row, or the description.
    void typingInAnotherTextIsAnotherStep()
    {
        auto form = Start();
        QVERIFY(!CreateProjectWithRows(*form).isEmpty());
        TMainDataModule& data = form->MainDataModule();
        auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
        auto* comment = Control<TProjectTextEdit>(*form, "dbmemoTNZ");
        // The first click selects row 1. Typing into the comment then becomes one step.
        ClickRow(*grid, RowOfNumber(*form, 1));
        TypeText(comment, QStringLiteral("раз"));
        // Moving to another row ends that step, so "два" on row 4 is a second one.
        ClickRow(*grid, RowOfNumber(*form, 4));
        TypeText(comment, QStringLiteral("два"));
        ClickRow(*grid, RowOfNumber(*form, 1));
        // Without moving to the end, the "+" could land at the start of the comment. At the end it
        // gives «раз+».
        comment->moveCursor(QTextCursor::End);
        // Row 1's text was left for row 4, so typing in it again makes a third step, not part of
        // the first.
        TypeText(comment, QStringLiteral("+"));
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabDesc);
        // Typing in the description makes the fourth step.
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("мост"));
        QCOMPARE(Contents(data), QStringLiteral("«мост» [1:раз+ 2 3 4:два 5] +1"));
        QCOMPARE(data.UndoStack()->count(), 4);

        // The expected contents after each undo, newest step first: the description, then the "+",
        // then "два", then "раз".
        const QStringList back = {"«» [1:раз+ 2 3 4:два 5] +1", "«» [1:раз 2 3 4:два 5] +1",
                                  "«» [1:раз 2 3 4 5] +1", "«» [1 2 3 4 5] +1"};
        for (const QString& contents : back) {
            QVERIFY(Trigger(*form, "UndoAction"));
            QCOMPARE(Contents(data), contents);
            const QString fault = ControlsFault(*form);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        // Four undos reach the saved state, so nothing is left to save.
        QVERIFY(!data.IsModified());
        Leave(form);
    }

    // Ctrl+Z undoes and Ctrl+Y or Ctrl+Shift+Z redo wherever they are
    // pressed, also in an editor, which would otherwise take them for its
    // own history.
    void keysUndoAndRedo_data()
    {
        QTest::addColumn<QString>("where");
        // The redo key under test. Ctrl+Z is always the undo key.
        QTest::addColumn<QKeyCombination>("redoKey");
        QTest::newRow("Ctrl+Y in the comment")
            << "dbmemoTNZ" << QKeyCombination(Qt::CTRL, Qt::Key_Y);
        QTest::newRow("Ctrl+Shift+Z in the comment")
            << "dbmemoTNZ" << QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z);
        QTest::newRow("Ctrl+Y in the grid") << "dbgridTNZ" << QKeyCombination(Qt::CTRL, Qt::Key_Y);
        QTest::newRow("Ctrl+Shift+Z in the grid")
            << "dbgridTNZ" << QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z);
    }
    // Undo and redo keys must reach the window's commands both from the comment editor and from
    // the grid.
    void keysUndoAndRedo()
    {
        QFETCH(QString, where);
        QFETCH(QKeyCombination, redoKey);
        auto form = Start();
        QVERIFY(!CreateProjectWithRows(*form).isEmpty());
        TMainDataModule& data = form->MainDataModule();
        ClickRow(*Control<TResultGrid>(*form, "dbgridTNZ"), RowOfNumber(*form, 3));
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoTNZ"), QStringLiteral("скол"));
        QCOMPARE(Contents(data), QStringLiteral("«» [1 2 3:скол 4 5] +1"));
        // Window keys reach only the active window.
        form->activateWindow();
        // Polls for up to 60 seconds for the window to become active, since window shortcuts reach
        // only the active window.
        QVERIFY(QTest::qWaitForWindowActive(form.get(), 60000));

        QWidget* target = Control(*form, where);
        // The key goes to the target widget. The editor must not take it for its own undo.
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Contents(data), QStringLiteral("«» [1 2 3 4 5] +1"));
        // The undo also clears the editor, so the text shown follows the data.
        QCOMPARE(Control<TProjectTextEdit>(*form, "dbmemoTNZ")->toPlainText(), QString());
        QTest::keyClick(target, redoKey.key(), redoKey.keyboardModifiers());
        QCOMPARE(Contents(data), QStringLiteral("«» [1 2 3:скол 4 5] +1"));
        QCOMPARE(Control<TProjectTextEdit>(*form, "dbmemoTNZ")->toPlainText(),
                 QStringLiteral("скол"));
        // The redo moves within the stack instead of pushing a new step, so the count is still 1.
        QCOMPARE(data.UndoStack()->count(), 1);
        // The redone comment is unsaved, so No answers the question on leaving.
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    // «Сохранить» and «Отменить изменения» both leave no step to undo or
    // redo: after them the project is as its file holds it.
    void saveAndCancelChangesEmptyTheHistory()
    {
        auto form = Start();
        const QString path = CreateProjectWithRows(*form);
        QVERIFY(!path.isEmpty());
        TMainDataModule& data = form->MainDataModule();
        auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
        auto* deleteButton =
            Control<TRecordNavigator>(*form, "dbnavTNZ")->Button(TRecordNavigator::nbDelete);
        QAction* undo = Action(*form, "UndoAction");
        QAction* redo = Action(*form, "RedoAction");
        const QString saved = Contents(data);

        // Two steps, one of them undone: both commands are offered.
        ClickRow(*grid, RowOfNumber(*form, 1));
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoTNZ"), QStringLiteral("a"));
        ClickRow(*grid, RowOfNumber(*form, 5));
        deleteButton->click();
        // Undoing the deletion leaves one step to undo and one to redo, so both commands are
        // offered.
        QVERIFY(Trigger(undo));
        QVERIFY(undo->isEnabled() && redo->isEnabled());
        // Cancelling changes returns to the file's contents and empties the stack.
        QVERIFY(Trigger(*form, "CancelChangesAction"));
        QCOMPARE(Contents(data), saved);
        QCOMPARE(data.UndoStack()->count(), 0);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        // With no step, the commands show their bare names without a step name.
        QCOMPARE(undo->text(), QStringLiteral("Отменить"));
        QCOMPARE(redo->text(), QStringLiteral("Повторить"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4 - [history.fdb]"));
        {
            const QString fault = ControlsFault(*form);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }

        // The same after a save, which the steps after it cannot reach past.
        ClickRow(*grid, RowOfNumber(*form, 5));
        deleteButton->click();
        QVERIFY(Trigger(undo));
        QVERIFY(Trigger(redo));
        ClickRow(*grid, RowOfNumber(*form, 1));
        deleteButton->click();
        QVERIFY(Trigger(undo));
        QVERIFY(undo->isEnabled() && redo->isEnabled());
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        const QString afterSave = Contents(data);
        // Row 5 is gone, row 1 is back, and the pending redo of row 1's deletion is dropped by the
        // save.
        QCOMPARE(afterSave, QStringLiteral("«» [1 2 3 4] +1"));
        QCOMPARE(data.UndoStack()->count(), 0);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabDesc);
        // A step made after the save.
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("b"));
        QVERIFY(Trigger(undo));
        // Undoing that step leaves nothing to undo. The stack cannot reach back past the save.
        QVERIFY(!undo->isEnabled());
        QCOMPARE(Contents(data), afterSave);
        // Back where it was saved: leaving asks nothing.
        QVERIFY(!data.IsModified());
        Leave(form);
        // The file holds what the save wrote, which is what the window shows now.
        TMainDataModule file;
        QVERIFY(file.OpenDatabase(path));
        QCOMPARE(Contents(file), afterSave);
    }

    void captionNamesTheOpenFile()
    {
        auto form = Start();
        // The title uses only the file's name, with the folders left out.
        form->SetProjectName(QStringLiteral("/any/where/bridge.fdb"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4 - [bridge.fdb]"));
        // An empty name gives the bare program title.
        form->SetProjectName(QString());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        Leave(form);
    }

    void enablingRulesFollowProjectRowsAndTab()
    {
        auto form = Start();
        // Reads the form anew on each call, so every comparison reflects the state at that moment.
        const auto enabled = [&] { return EnabledStates(*form); };
        // save cancel close read print delete | memoTNZ memoOSCI
        QCOMPARE(enabled(), QStringLiteral("000000 00"));
        QVERIFY(Action(*form, "CreateNewProjectAction")->isEnabled());
        QVERIFY(Action(*form, "OpenProjectAction")->isEnabled());

        CreateProject(*form, QStringLiteral("rules.fdb"));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 0);
        // An empty project on tab 0: close and read are offered, while saving, printing and
        // deleting are not.
        QCOMPARE(enabled(), QStringLiteral("001100 00"));

        // Only vibration rows: on the description tab nothing more...
        QCOMPARE(Import(form->MainDataModule(), {}, {storetest::OSCIRow(45000.5, 1)}), 1);
        // On the description tab with only vibration rows: save, cancel, close and read are on,
        // and so is the vibration memo.
        QCOMPARE(enabled(), QStringLiteral("111100 01"));
        // ...on the stress tab reports and deletion are offered all the same.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(1);
        QCOMPARE(enabled(), QStringLiteral("111111 01"));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // After saving, save and cancel are off again, while print and delete stay on.
        QCOMPARE(enabled(), QStringLiteral("001111 01"));

        // Typing enables saving at once, before the memo is left.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(0);
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("Мост"));
        // The first two characters are save and cancel.
        QCOMPARE(enabled().left(2), QStringLiteral("11"));

        // The typed description is unsaved, and No answers the question.
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    // The rules follow every change of what they depend on at once, with no
    // input event and no idle time in between: changes made through the data
    // module, as a reading from the meter or another window makes them.
    void enablingFollowsTheDataWithoutInput()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("follow.fdb"));
        TMainDataModule& data = form->MainDataModule();
        auto* tabs = Control<QTabWidget>(*form, "PageControl");
        tabs->setCurrentIndex(TMainForm::tabTNZ);
        // An empty project on the stress tab: only close and read.
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 00"));

        // A change, taken back step by step and given again, then dropped.
        data.SetDescription(QStringLiteral("x"));
        // A description changed through the module enables save and cancel at once.
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        // Undo back to the file's state disables them again. Redo enables them again.
        data.UndoStack()->undo();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 00"));
        data.UndoStack()->redo();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        // Discarding the changes also returns to the empty project's state.
        data.DiscardChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 00"));

        // A row arrives, is saved, is deleted with the navigator's button.
        // The first row of an empty grid becomes its current row, which the
        // button and the comment act on.
        QCOMPARE(Import(data, {storetest::TNZRow(45000, 1)}), 1);
        // With one stress row, every command is offered and the stress memo is enabled.
        QCOMPARE(EnabledStates(*form), QStringLiteral("111111 10"));
        QCOMPARE(Control<TResultGrid>(*form, "dbgridTNZ")->CurrentRow(), 0);
        QVERIFY(!Control<TProjectTextEdit>(*form, "dbmemoTNZ")->isReadOnly());
        // A save through the module turns save and cancel off.
        data.SaveChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        // Deleting the only row disables print, delete and the memo, since the grid is now empty.
        Control<TRecordNavigator>(*form, "dbnavTNZ")->Button(TRecordNavigator::nbDelete)->click();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        // Discarding brings the row back, and it becomes the current row again.
        data.DiscardChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        QCOMPARE(Control<TResultGrid>(*form, "dbgridTNZ")->CurrentRow(), 0);
        // Deleting all stress records through the module has the same effect as the navigator's
        // delete of the last row.
        data.DeleteAllTNZRecords();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        data.DiscardChanges();

        // The tab shown.
        tabs->setCurrentIndex(TMainForm::tabDesc);
        // On the description tab, print and delete are off, while the stress memo keeps its state.
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 10"));
        tabs->setCurrentIndex(TMainForm::tabOSCI);
        // The vibration tab offers print and delete too, even though there are no vibration rows.
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));

        // Closed and opened again behind the window's back.
        data.CloseDatabase();
        QCOMPARE(EnabledStates(*form), QStringLiteral("000000 00"));
        QVERIFY(data.OpenDatabase(path));
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));

        // A load in the background: only closing is offered until the rows
        // are in.
        data.CloseDatabase();
        QVERIFY(data.BeginOpenDatabase(path));
        // During a background load, only close is offered.
        QCOMPARE(EnabledStates(*form), QStringLiteral("001000 00"));
        WaitLoaded(*form);
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        data.CloseDatabase();
        QVERIFY(data.BeginOpenDatabase(path));
        // Cancelling the load leaves the project closed, so nothing is offered.
        data.CancelLoading();
        QCOMPARE(EnabledStates(*form), QStringLiteral("000000 00"));
        data.CloseDatabase();
        Leave(form);
    }

    void createWhileModifiedAsksAndCancelKeepsProject()
    {
        auto form = Start();
        const QString first = CreateProject(*form, QStringLiteral("first.fdb"));
        // The typed description makes the project modified, so creating another one asks first.
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("draft"));

        QString question;
        TModalDriver driver;
        // Cancel is the answer, and the question's text is recorded for the check below.
        driver.Then(TModalDriver::Button(QMessageBox::Cancel, &question));
        Action(*form, "CreateNewProjectAction")->trigger();
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(question, QStringLiteral("Сохранить изменеия в проекте\nfirst.fdb ?"));
        // Only one modal was seen: after Cancel, no file dialog opened.
        QCOMPARE(driver.Seen().size(), 1); // no file dialog followed
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(form->MainDataModule().IsModified());
        // The project stays open and modified under its own name.
        QCOMPARE(form->GetProjectName(), first);
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    void typedDescriptionIsStoredByYesOnLeaving()
    {
        auto form = Start();
        // The Cyrillic file name is shown unchanged in the title.
        const QString path = CreateProject(*form, QStringLiteral("мост.fdb"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4 - [мост.fdb]"));
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"), QStringLiteral("Мост №7"));
        // Yes saves the description before the window closes, and the project becomes the last
        // project.
        Leave(form, {TModalDriver::Button(QMessageBox::Yes)});

        // The next start reopens the project with the text.
        form = Start();
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(!Control<QTabWidget>(*form, "PageControl")->isHidden());
        QCOMPARE(Control<TProjectTextEdit>(*form, "dbmemoDesc")->toPlainText(),
                 QStringLiteral("Мост №7"));
        // What was loaded from the file counts as unmodified.
        QVERIFY(!form->MainDataModule().IsModified());
        Leave(form);
    }

    void deleteAllThenCancelChangesRestoresRows()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("rows.fdb"));
        // Four rows: three stress and one vibration.
        QCOMPARE(Import(form->MainDataModule(), StressRows(3), {storetest::OSCIRow(45000, 1)}), 4);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // Tab 1 is the stress tab, so deleting all records removes only the stress rows.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(1);

        TModalDriver driver;
        QString question;
        driver.Then(TModalDriver::Button(QMessageBox::Yes, &question));
        QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        // The question's exact text.
        QCOMPARE(question, QStringLiteral("Удалить все записи из проекта?"));
        QVERIFY(form->MainDataModule().IsTNZEmpty());
        QVERIFY(!form->MainDataModule().IsOSCIEmpty());
        QVERIFY(form->MainDataModule().IsModified());

        // Cancelling changes restores the three rows from the file.
        QVERIFY(Trigger(*form, "CancelChangesAction"));
        QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 3);
        QVERIFY(!form->MainDataModule().IsModified());

        // "No" to the question leaves everything as it was.
        driver.Then(TModalDriver::Button(QMessageBox::No));
        QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        // After No, the rows are left as they were.
        QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 3);
        Leave(form);
    }

    void unchangedProjectReopensButClosedOneDoesNot()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("keep.fdb"));
        Leave(form); // no question: nothing changed
        // The settings name the project, so the next start opens it.
        QVERIFY(ReadSettings().contains("keep.fdb"));

        form = Start();
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // Closing the project is what stops it from reopening next time.
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        // Leaving with no project open writes no last project.
        Leave(form);

        form = Start();
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY(form->GetProjectName().isEmpty());
        Leave(form);
    }

    void lastProjectThatIsGoneOrForeign()
    {
        // A deleted last project is dropped silently...
        WriteSettings("[General]\nLastProject=" + Dir().toUtf8() + "/gone.fdb\n");
        auto form = Start();
        QVERIFY(form->GetProjectName().isEmpty());
        Leave(form);
        // Leaving removes the file from the settings, so it is not tried again.
        QVERIFY(!ReadSettings().contains("gone.fdb"));

        // ...a file that is not a project says so and opens nothing.
        QFile junk(Dir() + QStringLiteral("/junk.fdb"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        WriteSettings("[General]\nLastProject=" + junk.fileName().toUtf8() + "\n");
        // Start is not used here, so the program file has to be set by hand.
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        QString message;
        bool overTheWindow = false;
        TModalDriver driver;
        // The step records whether the window is already shown and owns the message, then answers
        // OK and records the text.
        driver.Then([&](QWidget* modal) {
            // The window is up, and the message is its own.
            overTheWindow = form && form->isVisible() && modal->parentWidget() == form.get();
            TModalDriver::Button(QMessageBox::Ok, &message)(modal);
        });
        form = std::make_unique<TMainForm>();
        // The step is still pending after construction, so no message appears while the window is
        // being made.
        QCOMPARE(driver.Pending(), 1); // nothing shown while the window is made
        form->show();
        // The message comes once the window is shown, and the events that run while polling bring
        // it up.
        QTRY_COMPARE(driver.Pending(), 0);
        QVERIFY(overTheWindow);
        // The first line says opening failed. The lines after it give the reason.
        QCOMPARE(message.section('\n', 0, 0), QStringLiteral("Не удалось открыть проект!"));
        QCOMPARE(message.section('\n', 1),
                 QStringLiteral("Файл не является базой данных Firebird."));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        Leave(form);
    }

    void heldLastProjectSaysWhyAndStaysTheLastProject()
    {
        const QString path = Dir() + QStringLiteral("/held.fdb");
        {
            TMainDataModule maker;
            // The maker is destroyed at the end of this scope, so it does not hold the file.
            QVERIFY(maker.CreateDatabase(path));
        }
        // Another program holds the file open.
        EnsureFirebirdLockDirectory();
        QProcess holder;
        holder.setProcessChannelMode(QProcess::MergedChannels);
        // isql-fb opens the file as SYSDBA, with -q for quiet output, and keeps it open while it
        // runs.
        holder.start("isql-fb", {"-user", "SYSDBA", "-q", path});
        QVERIFY(holder.waitForStarted(30000));
        // The query joins two literals, so "isready" can appear only in the result, never in an
        // echo of the input.
        holder.write("SELECT 'is' || 'ready' FROM RDB$DATABASE;\n");
        QByteArray seen;
        // Keeps reading until the result has arrived or 30 seconds pass without output.
        while (!seen.contains("isready") && holder.waitForReadyRead(30000))
            seen += holder.readAll();
        QVERIFY(seen.contains("isready"));

        WriteSettings("[General]\nLastProject=" + path.toUtf8() + "\n");
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        QString message;
        {
            // The form is declared before the driver, so the step's lambda can capture it and read
            // it when the message appears.
            std::unique_ptr<TMainForm> form;
            bool overTheWindow = false;
            TModalDriver driver;
            driver.Then([&](QWidget* modal) {
                // The window must be visible and must be the message's parent.
                overTheWindow = form && form->isVisible() && modal->parentWidget() == form.get();
                TModalDriver::Button(QMessageBox::Ok, &message)(modal);
            });
            form = std::make_unique<TMainForm>();
            form->show();
            QTRY_COMPARE(driver.Pending(), 0);
            QVERIFY(overTheWindow);
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
            QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
            Leave(form);
        }
        QCOMPARE(message.section('\n', 0, 0), QStringLiteral("Не удалось открыть проект!"));
        // The reason given is that another program has the file open.
        QVERIFY2(message.section('\n', 1).contains(QStringLiteral("открыт другой программой")),
                 qPrintable(message));
        // A file that could not be opened because it was held stays the last project, unlike a
        // file that is gone.
        QVERIFY2(ReadSettings().contains("LastProject=" + path.toUtf8()),
                 ReadSettings().constData());

        // Closing its input lets isql-fb end and release the file.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        // Free again: the next start opens it.
        auto form = Start();
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        Leave(form);
    }

    void backupOpensAsAProject()
    {
        // A file name with a space and Cyrillic letters.
        const QString fdb = Dir() + QStringLiteral("/из windows.fdb");
        const QString fbk = Dir() + QStringLiteral("/из windows.fbk");
        {
            TMainDataModule dm;
            QVERIFY(dm.CreateDatabase(fdb));
            QVERIFY(dm.OpenDatabase(fdb));
            QCOMPARE(Import(dm, StressRows(20)), 20);
            // The rows are saved into the file before the backup reads it.
            dm.SaveChanges();
        }
        EnsureFirebirdLockDirectory();
        // gbak -b writes a backup of the database. An exit code of 0 is required.
        QVERIFY(QProcess::execute("gbak", {"-b", "-user", "SYSDBA", fdb, fbk}) == 0);

        auto form = Start();
        {
            // The .fdb of that name is there: asked first, No keeps it.
            TModalDriver driver;
            // Opening the backup while a project file with the same base name exists asks first,
            // and No opens nothing.
            driver.Then(TModalDriver::FileName(fbk));
            driver.Then(TModalDriver::Button(QMessageBox::No));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        }
        // With the project file gone, opening the backup does not ask.
        QVERIFY(QFile::remove(fdb));
        {
            TModalDriver driver;
            // The restore's progress window is skipped, so only the file dialog takes a step.
            driver.Ignore(QStringLiteral("RestoreProgress"));
            driver.Then(TModalDriver::FileName(fbk));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // The backup is restored to a project file next to it, which is then the project opened.
        QCOMPARE(form->GetProjectName(), fdb);
        QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 20);
        // Only stress rows, so the project opens on the stress tab.
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 1);
        Leave(form);
    }

    void createOverAnExistingProjectReplacesIt()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("twice.fdb"));
        QCOMPARE(Import(form->MainDataModule(), StressRows(1)), 1);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // Closed first, so creating the project asks no save question.
        QVERIFY(Trigger(*form, "CloseProjectAction"));

        TModalDriver driver;
        driver.Then(TModalDriver::FileName(path));
        driver.Then(TModalDriver::Button(QMessageBox::Yes)); // replace?
        Action(*form, "CreateNewProjectAction")->trigger();
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // The replaced project is empty and opens on the description tab.
        QVERIFY(form->MainDataModule().IsAllEmpty());
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 0);
        Leave(form);
    }

    void typingKeepsItsOrderAlsoWithCharactersTheCodePageLacks()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("typing.fdb"));
        // "²" has no Windows-1251 code: it is stored as "?", but what the user
        // types must stay where it was typed.
        TypeText(Control<TProjectTextEdit>(*form, "dbmemoDesc"),
                 QStringLiteral("S=12 мм² площадь"));
        // The editor keeps the typed "²" where it was typed.
        QCOMPARE(Control<TProjectTextEdit>(*form, "dbmemoDesc")->toPlainText(),
                 QStringLiteral("S=12 мм² площадь"));
        // The hint panel warns about the characters the code page lacks.
        QVERIFY(Control<TStatusPanel>(*form, "StatusPanel0")
                    ->FullText()
                    .contains(QStringLiteral("Windows-1251")));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        {
            TMainDataModule file;
            QVERIFY(file.OpenDatabase(path));
            // In the file, the "²" became "?".
            QCOMPARE(file.DescriptionText(), QStringLiteral("S=12 мм? площадь"));
        }
        Leave(form);
    }

    void statusBarShowsTheLongHintUnderThePointer()
    {
        auto form = Start();
        QWidget* button = Control<QToolBar>(*form, "ToolBar")
                              ->widgetForAction(Action(*form, "OpenProjectAction"));
        // Hovering over the toolbar button shows its long hint in the status bar. QTRY waits for
        // the hover event to be handled.
        QTest::mouseMove(button);
        QTRY_COMPARE(Control<TStatusPanel>(*form, "StatusPanel0")->FullText(),
                     QStringLiteral("Открыть проект"));
        QTest::mouseMove(Control<QComboBox>(*form, "cboxEffortUnit"));
        QTRY_COMPARE(Control<TStatusPanel>(*form, "StatusPanel0")->FullText(),
                     QStringLiteral("Единицы измерения напряжений"));
        // The unit box gives its long hint in the status bar and has no tooltip.
        QVERIFY(Control<QComboBox>(*form, "cboxEffortUnit")->toolTip().isEmpty());
        // The action's tooltip stays the short text.
        QCOMPARE(Action(*form, "OpenProjectAction")->toolTip(), QStringLiteral("Открыть"));
        Leave(form);
    }

    void openedProjectOpensOnItsTab()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("vib.fdb"));
        // Only one vibration row.
        QCOMPARE(Import(form->MainDataModule(), {}, {storetest::OSCIRow(45000.25, 1)}), 1);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(Trigger(*form, "CloseProjectAction"));

        {
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(path));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        // Only vibration rows: the project opens on their tab.
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // Only vibration rows, so the project opens on the vibration tab.
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(),
                 int(TMainForm::tabOSCI));
        Leave(form);
    }

    // A cancelled «Открыть» or «Создать» dialog leaves the project as it was:
    // open, on its tab, and with the changes the user did not have saved
    // still pending. Yes to the save question saves at once.
    void cancelledFileDialogKeepsTheProject_data()
    {
        // The command whose file dialog is cancelled, whether the description was changed first,
        // the answer to the save question, whether the project should still be modified after it,
        // and the description left after a cancel of changes.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("answer"); // to the save question
        QTest::addColumn<bool>("stillModified");
        QTest::addColumn<QString>("keptText"); // after «Отменить изменения»

        // Three rows for each command. NoButton means no question is expected, since nothing was
        // changed.
        for (const char* command : {"OpenProjectAction", "CreateNewProjectAction"}) {
            QTest::addRow("%s, nothing changed", command)
                << command << false << int(QMessageBox::NoButton) << false << "";
            // Yes saves "черновик", so the cancel of changes afterwards keeps it.
            QTest::addRow("%s, saved", command)
                << command << true << int(QMessageBox::Yes) << false << "черновик";
            // No leaves the change unsaved, so cancelling changes afterwards clears it.
            QTest::addRow("%s, not saved", command)
                << command << true << int(QMessageBox::No) << true << "";
        }
    }

    void cancelledFileDialogKeepsTheProject()
    {
        QFETCH(QString, command);
        QFETCH(bool, typed);
        QFETCH(int, answer);
        QFETCH(bool, stillModified);
        QFETCH(QString, keptText);

        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("kept.fdb"));
        // The module is called directly and only the stress count is checked.
        QCOMPARE(form->MainDataModule().ImportResults({storetest::TNZRow(45000.5, 1)}, {}).TNZAdded,
                 1);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        auto* tabs = Control<QTabWidget>(*form, "PageControl");
        tabs->setCurrentIndex(TMainForm::tabDesc);
        auto* memo = Control<TProjectTextEdit>(*form, "dbmemoDesc");
        // Typing in the description makes the project modified, and the command then asks.
        if (typed)
            TypeText(memo, QStringLiteral("черновик"));

        {
            TModalDriver driver;
            // The question step is added only when a question is expected.
            if (answer != int(QMessageBox::NoButton))
                driver.Then(TModalDriver::Button(QMessageBox::StandardButton(answer)));
            // Reject cancels the file dialog.
            driver.Then(TModalDriver::Reject());
            QVERIFY(Trigger(*form, command));
            QCOMPARE(driver.Pending(), 0);
            // Two modals with a typed change, the question and the dialog, or only the dialog
            // without one.
            QCOMPARE(driver.Seen().size(), typed ? 2 : 1); // the question, then the dialog
        }
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->GetProjectName(), path);
        // With No, the title keeps the " *".
        QCOMPARE(form->windowTitle(), stillModified ? QStringLiteral("ТНЗ-ОСЦИ-2.4 - [kept.fdb] *")
                                                    : QStringLiteral("ТНЗ-ОСЦИ-2.4 - [kept.fdb]"));
        QVERIFY(!tabs->isHidden());
        QCOMPARE(tabs->currentIndex(), int(TMainForm::tabDesc));
        QCOMPARE(form->MainDataModule().IsModified(), stillModified);
        QCOMPARE(memo->toPlainText(), typed ? QStringLiteral("черновик") : QString());
        // Cancelling changes is triggered only when there are changes to drop. Otherwise the
        // command is off.
        if (stillModified)
            QVERIFY(Trigger(*form, "CancelChangesAction"));
        QCOMPARE(memo->toPlainText(), keptText);
        Leave(form);
    }

    void lastProjectLoadsInTheBackground()
    {
        QString path;
        {
            auto form = Start();
            path = CreateProject(*form, QStringLiteral("big.fdb"));
            // 2000 stress rows and one vibration row, 2001 in all, take long enough to load that
            // the window shows the loading state.
            QCOMPARE(
                Import(form->MainDataModule(), StressRows(2000), {storetest::OSCIRow(45000, 1)}),
                2001);
            QVERIFY(Trigger(*form, "SaveProjectAction"));
            Leave(form);
        }
        // The commands only: the memos follow the rows.
        auto states = [](TMainForm& form) { return EnabledStates(form).left(6); };
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));

        // The window comes first: while it is made, the last project is not
        // touched; it is opened once the window is on the screen.
        auto form = std::make_unique<TMainForm>();
        TMainDataModule& data = form->MainDataModule();
        QVERIFY(!data.IsLoading());
        QVERIFY(!data.IsDatabaseOpen());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        bool onScreenFirst = false;
        // The connection has the window as its context object, so it ends when the window is
        // destroyed.
        connect(&data, &TMainDataModule::LoadingStarted, form.get(),
                [&] { onScreenFirst = form->isVisible() && form->windowHandle()->isExposed(); });
        // The load tells its progress before its end: then the window shows
        // the project as loading, without its rows.
        QStringList whileLoading;
        // Only the first progress signal is recorded, so the state seen is the one at the start of
        // loading.
        connect(&data, &TMainDataModule::LoadingProgress, form.get(), [&] {
            if (!whileLoading.isEmpty())
                return;
            whileLoading << (data.IsLoading() && !data.IsDatabaseOpen() ? "loading" : "not loading")
                         << form->GetProjectName()
                         << (Control<QTabWidget>(*form, "PageControl")->isHidden() ? "hidden"
                                                                                   : "shown")
                         << states(*form)
                         << Control<TStatusPanel>(*form, "StatusPanel2")->FullText().left(20);
        });
        form->show();
        // Polls for up to two minutes for the load to finish.
        QTRY_VERIFY_WITH_TIMEOUT(data.IsDatabaseOpen(), 120000);
        QVERIFY(onScreenFirst);
        // While loading: the module is loading but not yet open, the project's name is set, the
        // tabs are shown, only close is offered, and the progress panel says it is loading.
        QCOMPARE(whileLoading, QStringList({"loading", path, "shown", "001000",
                                            QStringLiteral("Загрузка результатов")}));
        QVERIFY(!data.IsLoading());
        QCOMPARE(data.RowCount(TResultKind::TNZ), 2000);
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), int(TMainForm::tabTNZ));
        QCOMPARE(states(*form), QStringLiteral("001111"));
        // Once loaded, the progress panel is empty.
        QVERIFY(Control<TStatusPanel>(*form, "StatusPanel2")->FullText().isEmpty());
        Leave(form);

        // Closing, opening another project, or leaving while the rows load.
        for (int way = 0; way < 3; ++way) {
            // Rewritten each time, since a project closed before leaving is not written as the
            // last project.
            WriteSettings("[General]\nLastProject=" + path.toUtf8() + "\n");
            // Not shown: the window opens its last project with the first
            // call it posts itself.
            form = std::make_unique<TMainForm>();
            // Delivers only the window's queued calls, which starts the load without letting other
            // events through.
            QCoreApplication::sendPostedEvents(form.get(), QEvent::MetaCall);
            QVERIFY(form->MainDataModule().IsLoading());
            // Triggered straight away: no other event may pass before, or
            // the rows could be in already.
            if (way == 0) {
                // Close is offered during the load, and triggering it ends the load.
                QVERIFY(Action(*form, "CloseProjectAction")->isEnabled());
                Action(*form, "CloseProjectAction")->trigger();
            } else if (way == 1) {
                // Opening again during the load must not mix up the two loads. The project ends up
                // with all 2000 rows.
                TModalDriver driver;
                driver.Then(TModalDriver::FileName(path));
                Action(*form, "OpenProjectAction")->trigger();
                QCOMPARE(driver.Pending(), 0);
                WaitLoaded(*form);
                QCOMPARE(form->MainDataModule().RowCount(TResultKind::TNZ), 2000);
                QVERIFY(Trigger(*form, "CloseProjectAction"));
            } else {
                // Leaving during the load, then the loop goes on to the next way.
                Leave(form);
                continue;
            }
            QVERIFY(!form->MainDataModule().IsLoading());
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
            QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
            QVERIFY(Control<TStatusPanel>(*form, "StatusPanel2")->FullText().isEmpty());
            // 50 ms of event processing. A load that was dropped must not open the project
            // afterwards.
            QTest::qWait(50); // an abandoned load must not come back
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
            QCOMPARE(states(*form), QStringLiteral("000000"));
            Leave(form);
        }
    }

    void deleteAllThenSaveEmptiesTheTableInTheFile()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("empty.fdb"));
        QCOMPARE(Import(form->MainDataModule(), StressRows(3), {storetest::OSCIRow(45000, 1)}), 4);
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        // The stress tab, so only the stress rows are deleted.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabTNZ);
        {
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Yes));
            QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        }
        // The save writes the emptied stress table to the file.
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        // The form's own module reads the file again after the close, and the vibration row is
        // still in it.
        QVERIFY(form->MainDataModule().OpenDatabase(path));
        QVERIFY(form->MainDataModule().IsTNZEmpty());
        QCOMPARE(form->MainDataModule().RowCount(TResultKind::OSCI), 1);
        // Closed before leaving, so the window has nothing to ask about.
        form->MainDataModule().CloseDatabase();
        Leave(form);
    }

    void unwritableSettingsAreReportedAndTheProgramStillEnds()
    {
        // A directory where the settings file belongs cannot be written.
        QVERIFY(QDir().mkpath(SettingsFile()));
        auto form = Start();
        QString message;
        TModalDriver driver;
        // The message is answered with OK, and its text is recorded.
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
        form->close();
        // The window still closes after the message.
        QVERIFY(!form->isVisible());
        // The message names the settings file.
        QCOMPARE(message, QStringLiteral("Unable to write to ") + SettingsFile());
        form.reset();
    }

    void effortUnitFromSettings_data()
    {
        // The value read, the unit box item expected, and the line expected on leaving.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("item");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("MPa") << QByteArray("0") << 0 << QByteArray("EffortUnit=0");
        // 7 is not 0, so the second item shows, and the value is written back unchanged.
        QTest::newRow("seven") << QByteArray("7") << 1 << QByteArray("EffortUnit=7");
        // 65536 comes out as unit 0, so the first item shows and 0 is written.
        QTest::newRow("65536") << QByteArray("65536") << 0 << QByteArray("EffortUnit=0");
        // -1 comes out as 65535. The second item shows and 65535 is written.
        QTest::newRow("-1") << QByteArray("-1") << 1 << QByteArray("EffortUnit=65535");
    }
    void effortUnitFromSettings()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, item);
        QFETCH(QByteArray, written);
        // A password line in [Database] shows that the line is written back unchanged on leaving.
        WriteSettings("[Processing]\nEffortUnit=" + value + "\n[Database]\nPassword=plumbtide\n");
        auto form = Start();
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->currentIndex(), item);
        // The module and the window agree on the unit.
        QCOMPARE(form->MainDataModule().EffortUnit(), form->EffortUnit());
        Leave(form);
        const QByteArray ini = ReadSettings();
        QVERIFY2(ini.contains(written), ini.constData());
        // The password line is still there, in its own section.
        QVERIFY(ini.contains("[Database]\nPassword=plumbtide\n"));
    }

    void effortToleranceFromSettings_data()
    {
        // The line written in [Processing]. An empty one means none.
        QTest::addColumn<QByteArray>("line"); // in [Processing]; empty: none
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QByteArray>("written");
        // With no value, the tolerance is 10 and that is written.
        QTest::newRow("none") << QByteArray() << 10.0 << QByteArray("EffortTolerance=10\n");
        QTest::newRow("whole") << QByteArray("EffortTolerance=12") << 12.0
                               << QByteArray("EffortTolerance=12\n");
        // A decimal comma is read, and the value is written with a dot.
        QTest::newRow("comma") << QByteArray("EffortTolerance=7,5") << 7.5
                               << QByteArray("EffortTolerance=7.5\n");
        // Zero, a value that is too large, and a text that is not a number are all replaced by 10.
        QTest::newRow("zero") << QByteArray("EffortTolerance=0") << 10.0
                              << QByteArray("EffortTolerance=10\n");
        QTest::newRow("too large")
            << QByteArray("EffortTolerance=1e6") << 10.0 << QByteArray("EffortTolerance=10\n");
        QTest::newRow("text") << QByteArray("EffortTolerance=nan") << 10.0
                              << QByteArray("EffortTolerance=10\n");
    }
    void effortToleranceFromSettings()
    {
        QFETCH(QByteArray, line);
        QFETCH(double, tolerance);
        QFETCH(QByteArray, written);
        // The unit line comes first, so the check of the written file also checks that the
        // tolerance follows it.
        WriteSettings("[Processing]\nEffortUnit=1\n" + line + "\n");
        auto form = Start();
        QCOMPARE(form->MainDataModule().EffortTolerance(), tolerance);
        auto* box = form->findChild<QDoubleSpinBox*>(QStringLiteral("seTolerance"));
        QVERIFY(box);
        // The box on the tab shows the same tolerance as the module.
        QCOMPARE(box->value(), tolerance);
        Leave(form);
        const QByteArray ini = ReadSettings();
        // The tolerance is written right after the unit.
        QVERIFY2(ini.contains("EffortUnit=1\n" + written), ini.constData());
    }

    void resultTabsShowFiguresMarksAndCharts()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("glance.fdb"));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        // The statistics blocks, chart panels, splitter and tolerance box exist once a project is
        // open.
        for (const char* name : {"StatisticsTNZ", "StatisticsOSCI", "ChartPanelTNZ",
                                 "ChartPanelOSCI", "ChartSplitterTNZ", "seTolerance"})
            QVERIFY2(form->findChild<QWidget*>(QLatin1String(name)), name);
        // The grid keeps its place under the tab, beside its chart.
        QVERIFY(Control<QWidget>(*form, "tsheetTNZ")
                    ->isAncestorOf(Control<TResultGrid>(*form, "dbgridTNZ")));

        TTNZResult in = storetest::TNZRow(storetest::DateTime(2024, 1, 1), 1);
        // 4 % is within the default tolerance of 10, while -12 % is beyond it.
        in.EffortError = 4.0f;
        TTNZResult out = storetest::TNZRow(storetest::DateTime(2024, 1, 1), 2);
        out.EffortError = -12.0f;
        QCOMPARE(Import(form->MainDataModule(), {in, out}), 2);
        const QAbstractItemModel* model = Control<TResultGrid>(*form, "dbgridTNZ")->model();
        // A background colour marks only the row beyond the tolerance.
        QVERIFY(!model->index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(model->index(1, 0).data(Qt::BackgroundRole).isValid());
        // The statistics are updated later, hence QTRY.
        QTRY_COMPARE(form->findChild<QLabel*>(QStringLiteral("statOut"))->text(),
                     QStringLiteral("Вне допуска: 1"));

        // The control on the tab changes the tolerance; it is kept on leaving.
        auto* box = form->findChild<QDoubleSpinBox*>(QStringLiteral("seTolerance"));
        // At 3.5, the 4 % row is beyond the tolerance too and gets marked.
        box->setValue(3.5);
        QCOMPARE(form->MainDataModule().EffortTolerance(), 3.5);
        QVERIFY(model->index(0, 0).data(Qt::BackgroundRole).isValid());
        // The imported rows are unsaved, so No answers on leaving. The tolerance is written even
        // so.
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
        QVERIFY(ReadSettings().contains("EffortTolerance=3.5\n"));
    }
};

// Creates the application and runs each private slot as a test, with init before it and cleanup
// after, once for each data row.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
