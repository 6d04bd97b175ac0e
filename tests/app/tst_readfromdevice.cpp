// Reading the meter through the real main window, against the simulated
// instrument, then saving and looking at the file from outside.

#include "AppPaths.h"
#include "InstrumentSimulator.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "ResultModels.h"
#include "ResultWidgets.h"
#include "SimArchive.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

// Filled by the step that ReadSummary returns, and only if the summary dialog appears. Otherwise
// it stays empty, which callers catch through the driver's pending count or a failed comparison.
struct TSummary
{
    QString Texts; // "read/added stress, read/added vibration"
};

// Reads the four numbers of the summary window and closes it.
TModalDriver::TStep ReadSummary(TSummary* summary)
{
    // The step keeps the raw pointer, so the TSummary must outlive the driver that runs the step.
    // Each caller declares it before the driver's block for that reason.
    return [summary](QWidget* modal) {
        // Makes sure the modal that reached this step is the summary itself and not some other
        // window the driver was not told to ignore.
        QCOMPARE(modal->objectName(), QStringLiteral("DownloadSummaryForm"));
        const auto text = [modal](const char* name) {
            auto* label = modal->findChild<QLabel*>(QLatin1String(name));
            // A missing label reads as "-", so a renamed label shows up as a mismatch in the
            // compared string instead of a null dereference.
            return label ? label->text() : QStringLiteral("-");
        };
        summary->Texts = text("lblTNZResultInDevice") + QLatin1Char('/') + text("lblTNZResultNew") +
                         QLatin1Char(' ') + text("lblOSCIResultInDevice") + QLatin1Char('/') +
                         text("lblOSCIResultNew");
        // The row of older records taken as held, after a reading of new ones.
        auto* held = modal->findChild<QLabel*>(QStringLiteral("lblTNZResultHeld"));
        // The held part is added only when that label exists and is shown. For example, a full
        // reading gives "5/5 2/2", while a reading of new ones gives "5/5 2/2 held 0/0".
        if (held != nullptr && !held->isHidden())
            summary->Texts += QStringLiteral(" held ") + text("lblTNZResultHeld") +
                              QLatin1Char('/') + text("lblOSCIResultHeld");
        // Accepting closes the dialog, so the exec that the triggered action is waiting in can
        // return.
        qobject_cast<QDialog*>(modal)->accept();
    };
}

} // namespace

// One simulator serves every test function. It is started once in initTestCase, and tests that
// swap its archive put DemoArchive back so later tests read the same records.
class TestReadFromDevice : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // Owned here and released in cleanupTestCase, after all tests have used it.
    std::unique_ptr<TInstrumentSimulator> FMeter;

private slots:
    // Runs once before the tests. It starts the simulator, writes a settings file into FDir that
    // routes port 3 to it, and points the program file at FDir so each TMainForm reads that file.
    void initTestCase()
    {
        TSimOptions options;
        options.Archive = DemoArchive();
        FMeter = std::make_unique<TInstrumentSimulator>(options);
        // Start returns the path the simulator answers on. An empty path means it failed, and
        // LastError gives the reason shown by the check.
        const std::string path = FMeter->Start();
        QVERIFY2(!path.empty(), FMeter->LastError().c_str());

        // The meter answers on COM3 through the section Ports.
        QFile ini(FDir.filePath(QStringLiteral("tnzosci24.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // PortNumber=3 selects COM3, and [Ports] maps COM3 to the simulator's path.
        // portThatCannotBeOpened rewrites PortNumber in this same file and writes the old bytes
        // back afterwards.
        ini.write("[Communication]\nPortNumber=3\n[Ports]\nCOM3=" + QByteArray(path.c_str()) +
                  "\n");
        ini.close();
        // Must run before any TMainForm is built, because the settings file was written into this
        // same folder.
        TAppPaths::SetProgramFile(FDir.filePath(QStringLiteral("tnzosci24")));
    }

    void readSaveAndLookFromOutside()
    {
        // The Cyrillic file name carries non-ASCII text through project creation, the window title
        // and the isql query at the end.
        const QString project = FDir.filePath(QStringLiteral("projects/стройка.fdb"));
        auto form = std::make_unique<TMainForm>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        {
            // Answers only the modals opened while it lives: the FileName step fills the save
            // dialog with the project path.
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(project));
            QVERIFY(Trigger(*form, "CreateNewProjectAction"));
            QVERIFY(form->MainDataModule().IsDatabaseOpen());
        }

        // First reading: everything new.
        const TSimArchive archive = DemoArchive();
        // The summary's "read" numbers must equal these archive sizes. The added rows may be
        // fewer, which is why the checks below allow rows up to, not equal to, these counts.
        const int stressRead = int(archive.Tnz.size());
        const int vibrationRead = int(archive.Osci.size());
        TSummary first;
        {
            TModalDriver driver;
            // The progress window is passed over without using up a step, so the only step goes to
            // the summary.
            driver.Ignore(QStringLiteral("DownloadForm"));
            driver.Then(ReadSummary(&first));
            QVERIFY(Trigger(*form, "ReadFromDeviceAction"));
            // Zero pending steps proves the summary dialog appeared and was accepted.
            QCOMPARE(driver.Pending(), 0);
        }
        TMainDataModule& data = form->MainDataModule();
        const int stressRows = data.RowCount(TResultKind::TNZ);
        const int vibrationRows = data.RowCount(TResultKind::OSCI);
        QVERIFY(stressRows > 0 && stressRows <= stressRead);
        QVERIFY(vibrationRows > 0 && vibrationRows <= vibrationRead);
        // Built from archive sizes and table rows. For example, 12 stress records with 10 added
        // and 8 vibration records with 8 added must read "12/10 8/8".
        QCOMPARE(first.Texts, QStringLiteral("%1/%2 %3/%4")
                                  .arg(stressRead)
                                  .arg(stressRows)
                                  .arg(vibrationRead)
                                  .arg(vibrationRows));
        // A reading that brought stress rows leaves the stress tab selected.
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), int(TMainForm::tabTNZ));
        QVERIFY(data.IsModified());

        // The whole reading is one step, taken back and given again as one.
        const QString title = QStringLiteral("ТНЗ-ОСЦИ-2.4 - [стройка.fdb]");
        auto* grid = Control<TResultGrid>(*form, "dbgridTNZ");
        QAction* undo = Action(*form, "UndoAction");
        QAction* redo = Action(*form, "RedoAction");
        // The whole reading is a single undo entry, however many rows it added.
        QCOMPARE(data.UndoStack()->count(), 1);
        QCOMPARE(undo->text(), QStringLiteral("Отменить чтение из прибора"));
        QCOMPARE(form->windowTitle(), title + QStringLiteral(" *"));
        const QString firstText = grid->ResultModel()->Text(0, scNumber);
        // Undo returns to the state just after creation: both grids empty, not modified, the title
        // without " *", and Save disabled.
        QVERIFY(Trigger(undo));
        QVERIFY(data.IsAllEmpty());
        QCOMPARE(grid->model()->rowCount(), 0);
        QCOMPARE(Control<QTableView>(*form, "dbgridOSCI")->model()->rowCount(), 0);
        QVERIFY(!data.IsModified());
        QCOMPARE(form->windowTitle(), title);
        QVERIFY(!Action(*form, "SaveProjectAction")->isEnabled());
        QCOMPARE(redo->text(), QStringLiteral("Повторить чтение из прибора"));
        QVERIFY(Trigger(redo));
        QCOMPARE(data.RowCount(TResultKind::TNZ), stressRows);
        QCOMPARE(data.RowCount(TResultKind::OSCI), vibrationRows);
        QCOMPARE(grid->model()->rowCount(), stressRows);
        // Comparing the first row's number, and not just the row count, shows that redo restored
        // the same rows.
        QCOMPARE(grid->ResultModel()->Text(0, scNumber), firstText);
        QCOMPARE(form->windowTitle(), title + QStringLiteral(" *"));

        // The stress grid follows the unit chosen on the tool bar.
        TResultModel* model = grid->ResultModel();
        QVERIFY(model);
        // The check below needs a positive value, so that a change of unit visibly changes the
        // number.
        const QModelIndex effort = model->index(0, 5); // G0
        const int g0 = model->data(effort).toString().toInt();
        QVERIFY(g0 > 0);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is emitted by hand to run the form's handler.
        Control<QComboBox>(*form, "cboxEffortUnit")->setCurrentIndex(1);
        emit Control<QComboBox>(*form, "cboxEffortUnit")->activated(1);
        // Expected value is g0 scaled by 100/9.80665 and truncated by int. For example, g0 = 50
        // gives 509.86, which becomes 509.
        QCOMPARE(model->data(effort).toString().toInt(), int(g0 * (100.0 / 9.80665)));
        Control<QComboBox>(*form, "cboxEffortUnit")->setCurrentIndex(0);
        emit Control<QComboBox>(*form, "cboxEffortUnit")->activated(0);
        // Going back to index 0 must give g0 exactly, with no rounding carried over from the other
        // unit.
        QCOMPARE(model->data(effort).toString().toInt(), g0);

        // Second reading of the same archive: nothing added.
        TSummary second;
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("DownloadForm"));
            driver.Then(ReadSummary(&second));
            QVERIFY(Trigger(*form, "ReadFromDeviceAction"));
        }
        // The read counts still equal the archive sizes, but every record is recognised as already
        // held, so both added counts are 0.
        QCOMPARE(second.Texts, QStringLiteral("%1/0 %2/0").arg(stressRead).arg(vibrationRead));
        QCOMPARE(data.RowCount(TResultKind::TNZ), stressRows);
        // Nothing added, no step: «Отменить» still takes back the first reading.
        QCOMPARE(data.UndoStack()->count(), 1);

        // A reading of vibration results only, into a project that holds
        // stress rows, ends on the stress tab.
        FMeter->SetArchive(GenerateArchive(0, 5, 77));
        // Starting from the description tab lets the check below show that the reading switched
        // tabs, not that the tab merely stayed where it was.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabDesc);
        TSummary third;
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("DownloadForm"));
            driver.Then(ReadSummary(&third));
            QVERIFY(Trigger(*form, "ReadFromDeviceAction"));
        }
        // The new archive has no stress records and five vibration records. How many of the five
        // are added is read from the text instead of being assumed.
        QVERIFY2(third.Texts.startsWith(QStringLiteral("0/0 5/")), qPrintable(third.Texts));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), int(TMainForm::tabTNZ));
        // section(-1) takes the text after the last '/', so "0/0 5/4" yields 4.
        const int addedVibration = third.Texts.section(QLatin1Char('/'), -1).toInt();
        const int vibrationTotal = vibrationRows + addedVibration;
        QCOMPARE(data.RowCount(TResultKind::OSCI), vibrationTotal);
        // Rows were added this time, so a second undo entry follows the first.
        QCOMPARE(data.UndoStack()->count(), 2);
        FMeter->SetArchive(DemoArchive());

        // Saving clears the modified flag and empties the undo stack, so the counts below drop to
        // 0 and the title loses its star.
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(!data.IsModified());
        QCOMPARE(data.UndoStack()->count(), 0);
        QCOMPARE(form->windowTitle(), title);
        // No driver is alive here, so any question on close would leave no step to answer it.
        form->close(); // nothing to ask: everything is saved
        QVERIFY(!form->isVisible());
        form.reset();

        // From outside: the rows, a Cyrillic mode text and empty comments.
        const QString out = storetest::RunIsql(
            project, QStringLiteral("SELECT COUNT(*) AS N FROM TNZ_RESULT_TABLE;\n"
                                    "SELECT COUNT(*) AS N FROM OSCI_RESULT_TABLE;\n"
                                    "SELECT COUNT(*) AS C FROM TNZ_RESULT_TABLE WHERE COMMENT IS "
                                    "NOT NULL;\n"
                                    "SELECT DISTINCT TRIM(MSR_MODE) AS M FROM OSCI_RESULT_TABLE "
                                    "ORDER BY 1;\n"));
        // Checks are substring searches over the whole isql output, so each number only has to
        // appear somewhere in it.
        QVERIFY2(out.contains(QString::number(stressRows)), qPrintable(out));
        QVERIFY2(out.contains(QString::number(vibrationTotal)), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("общий")), qPrintable(out));
        // Matches a column header C, its line of '=' signs and the value 0: no stress row has a
        // non-null COMMENT.
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("C\\s*\\n=+\\s*\\n\\s*0\\b"))),
                 qPrintable(out));
    }

    // The meter measured ten more of each kind since the last reading:
    // «Считать новые» reads only the newest ones and adds exactly what the
    // whole reading would, which then finds nothing left to add.
    void readNewThroughTheWindow()
    {
        // A separate project file, so this test starts with empty tables independent of the first
        // test's project.
        const QString project = FDir.filePath(QStringLiteral("projects/новые.fdb"));
        auto form = std::make_unique<TMainForm>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        {
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(project));
            QVERIFY(Trigger(*form, "CreateNewProjectAction"));
        }
        QVERIFY(Action(*form, "ReadNewFromDeviceAction")->isEnabled());
        // Runs one reading and returns the summary text. It returns "not shown" when the action
        // fails or the summary never came, so the comparison prints that instead of an empty
        // string.
        const auto read = [&form](const char* action) {
            TSummary summary;
            TModalDriver driver;
            driver.Ignore(QStringLiteral("DownloadForm"));
            driver.Then(ReadSummary(&summary));
            if (!Trigger(*form, action) || driver.Pending() != 0)
                summary.Texts = QStringLiteral("not shown");
            return summary.Texts;
        };
        TSimArchive archive = DemoArchive();
        const int tnz = int(archive.Tnz.size());
        const int osci = int(archive.Osci.size());
        const QString first = read("ReadNewFromDeviceAction");
        // A first reading of new ones into an empty project shows a held row of 0/0, since nothing
        // was there before.
        QCOMPARE(first, QStringLiteral("%1/%2 %3/%4 held 0/0")
                            .arg(tnz)
                            .arg(form->MainDataModule().Stress().Count())
                            .arg(osci)
                            .arg(form->MainDataModule().Vibration().Count()));
        const int rows =
            form->MainDataModule().Stress().Count() + form->MainDataModule().Vibration().Count();

        // Appends ten records of each kind, each with its own date byte and numbers 500 to 509, so
        // they differ from the demo records.
        for (int k = 0; k < 10; ++k) {
            TSimTnzFields stress;
            stress.DateTime = {uint8_t(k), 15, 10, 16, 12, 26};
            stress.Number = uint16_t(500 + k);
            stress.LengthCm = 600;
            stress.ProjEffort = 1100;
            stress.DiameterMm = 12;
            stress.Frequency = 31;
            archive.Tnz.push_back(EncodeTnz(stress));
            TSimOsciFields vibration;
            vibration.DateTime = {uint8_t(k), 20, 10, 16, 12, 26};
            vibration.Number = uint16_t(500 + k);
            vibration.Frequency = 50;
            archive.Osci.push_back(EncodeOsci(vibration));
        }
        FMeter->SetArchive(archive);
        QCOMPARE(read("ReadNewFromDeviceAction"),
                 QStringLiteral("13/10 13/10 held %1/%2").arg(tnz - 3).arg(osci - 3));
        QCOMPARE(form->MainDataModule().Stress().Count() +
                     form->MainDataModule().Vibration().Count(),
                 rows + 20);
        // After reading new ones, a full reading must find everything present: 0 added of all tnz
        // + 10 and osci + 10 records.
        QCOMPARE(read("ReadFromDeviceAction"),
                 QStringLiteral("%1/0 %2/0").arg(tnz + 10).arg(osci + 10));
        // Restores the demo archive for the tests that follow.
        FMeter->SetArchive(DemoArchive());

        QVERIFY(Trigger(*form, "SaveProjectAction"));
        form->close();
        QVERIFY(!form->isVisible());
    }

    void portThatCannotBeOpened()
    {
        // This run's settings name COM250: /dev/ttyS249 does not exist.
        QFile ini(FDir.filePath(QStringLiteral("tnzosci24.ini")));
        // The current bytes are kept so they can be written back at the end, restoring port 3 for
        // later tests.
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray settings = ini.readAll();
        ini.close();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QByteArray(settings).replace("PortNumber=3", "PortNumber=250"));
        ini.close();
        auto form = std::make_unique<TMainForm>();
        // The new window has read the rewritten settings.
        QCOMPARE(form->PortNumber(), 250);
        const QString project = FDir.filePath(QStringLiteral("projects/p.fdb"));
        {
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(project));
            QVERIFY(Trigger(*form, "CreateNewProjectAction"));
        }
        QString message;
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("DownloadForm"));
            // The only modal expected is the error box. Its text is captured into message and
            // closed with Ok.
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
            QVERIFY(Trigger(*form, "ReadFromDeviceAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось открыть порт COM250\n")),
                 qPrintable(message));
        // A failed port leaves the project empty and unmodified.
        QVERIFY(form->MainDataModule().IsAllEmpty());
        QVERIFY(!form->MainDataModule().IsModified());
        form->close();
        form.reset();
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(settings);
    }

    // Stops the simulator after the last test.
    void cleanupTestCase() { FMeter.reset(); }
};

QTEST_MAIN(TestReadFromDevice)
#include "tst_readfromdevice.moc"
