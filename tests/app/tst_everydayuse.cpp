// The main window as an installed program used every day: where its files
// live, the demo meter, the keyboard, the remembered window, and the end on a
// termination signal.

#include "AppPaths.h"
#include "Application.h"
#include "CommPort.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "ReportLayout.h"
#include "ResultWidgets.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>

class TestEverydayUse : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    std::unique_ptr<TMainForm> Start(const TRunOptions& options = TRunOptions(), bool show = true)
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        auto form = std::make_unique<TMainForm>(nullptr, options);
        if (show) {
            form->show();
            if (!QTest::qWaitForWindowExposed(form.get()))
                qWarning("main window not exposed");
        }
        QCoreApplication::processEvents();
        // The last project's rows arrive in the background.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!form->MainDataModule().IsLoading(), 120000); }();
        return form;
    }

    void Leave(std::unique_ptr<TMainForm>& form, std::vector<TModalDriver::TStep> steps = {})
    {
        TModalDriver driver;
        for (auto& step : steps)
            driver.Then(step);
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(driver.Pending(), 0);
        form.reset();
    }

    void WriteSettings(const QByteArray& text)
    {
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QByteArray ReadSettings()
    {
        QFile file(SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A saved project with stress and vibration results, made without the window.
    QString MakeProject(const QString& name, int tnzRows, int osciRows)
    {
        const QString path = Dir() + QLatin1Char('/') + name;
        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        if (!module.CreateDatabase(path) || !module.OpenDatabase(path))
            return {};
        std::vector<TTNZResult> stress;
        for (int k = 0; k < tnzRows; ++k)
            stress.push_back(storetest::TNZRow(45000 + k, k + 1));
        std::vector<TOSCIResult> vibration;
        for (int k = 0; k < osciRows; ++k)
            vibration.push_back(storetest::OSCIRow(45000 + k, k + 1));
        module.ImportResults(stress, vibration);
        module.SaveChanges();
        module.CloseDatabase();
        return path;
    }

    // As the user chooses it in the list on the tool bar.
    static void ChooseEffortUnit(TMainForm& form, int item)
    {
        auto* unit = Control<QComboBox>(form, "cboxEffortUnit");
        unit->setCurrentIndex(item);
        emit unit->activated(item);
    }

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        TAppPaths::SetSettingsFileOverride(QString());
    }
    void cleanup() { FDir.reset(); }

    void settingsLocation_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("projects");
        QTest::newRow("build tree")
            << "/home/u/tnz/build/bin/tnzosci24" << true << "/home/u/tnz/build/bin/tnzosci24.ini"
            << "/home/u/tnz/build/bin/projects";
        QTest::newRow("copied folder, extension")
            << "/media/stick/tnz/tnzosci24.bin" << true << "/media/stick/tnz/tnzosci24.ini"
            << "/media/stick/tnz/projects";
        QTest::newRow("installed")
            << "/usr/bin/tnzosci24" << false << "/home/u/.config/tnzosci24/tnzosci24.ini"
            << "/home/u/Documents/Проекты ТНЗ-ОСЦИ";
        QTest::newRow("installed, renamed")
            << "/usr/bin/tnz" << false << "/home/u/.config/tnzosci24/tnzosci24.ini"
            << "/home/u/Documents/Проекты ТНЗ-ОСЦИ";
    }

    // One rule: beside a program in a folder the user can write, else in the
    // user's configuration and documents folders.
    void settingsLocation()
    {
        QFETCH(QString, program);
        QFETCH(bool, beside);
        QFETCH(QString, settings);
        QFETCH(QString, projects);
        QCOMPARE(TAppPaths::SettingsFileFor(program, beside, "/home/u/.config"), settings);
        QCOMPARE(TAppPaths::DefaultProjectsDirFor(program, beside, "/home/u/Documents"), projects);
    }

    // The folder decides: a writable one that is not an install folder keeps
    // the files beside the program; install folders never do, even for root.
    void besideOnlyInAWritableFolderOfItsOwn()
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        QVERIFY(TAppPaths::BesideProgram());
        QCOMPARE(TAppPaths::SettingsFile(), SettingsFile());
        QCOMPARE(TAppPaths::ScreenShotFile(), Dir() + QStringLiteral("/scrshot.bmp"));

        for (const char* installed :
             {"/usr/bin/tnzosci24", "/usr/local/bin/tnzosci24", "/opt/tnz/bin/tnzosci24"}) {
            TAppPaths::SetProgramFile(QString::fromLatin1(installed));
            QVERIFY2(!TAppPaths::BesideProgram(), installed);
            const QString config =
                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
            QCOMPARE(TAppPaths::SettingsFile(),
                     config + QStringLiteral("/tnzosci24/tnzosci24.ini"));
            QCOMPARE(TAppPaths::ScreenShotFile(),
                     config + QStringLiteral("/tnzosci24/scrshot.bmp"));
            QVERIFY(TAppPaths::DefaultProjectsDir().startsWith(
                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + '/'));
        }
        // A file named on the command line wins over the rule.
        TAppPaths::SetSettingsFileOverride(Dir() + QStringLiteral("/other.ini"));
        QCOMPARE(TAppPaths::SettingsFile(), Dir() + QStringLiteral("/other.ini"));
        TAppPaths::SetSettingsFileOverride(QString());
    }

    // The demo meter is for one run: it answers on an unmapped COM1, the
    // window says so, the last project is not opened, and the settings file
    // stays byte for byte as it was.
    void demoLeavesTheSettingsUntouched()
    {
        const QString project = MakeProject(QStringLiteral("real.fdb"), 2, 0);
        QVERIFY(!project.isEmpty());
        const QByteArray settings = "; mine\r\n[General]\r\nLastProject=" + project.toUtf8() +
                                    "\r\nProjectPath=" + Dir().toUtf8() +
                                    "/\r\n[Communication]\r\nPortNumber=3\r\n"
                                    "[Ports]\r\nCOM2=/dev/ttyUSB1\r\n";
        WriteSettings(settings);
        TRunOptions options;
        options.DemoMeter = Dir() + QStringLiteral("/demo-meter");
        auto form = Start(options);
        QVERIFY(form->IsDemoRun());
        QVERIFY(Control<QLabel>(*form, "DemoPanel")->isVisible());
        QCOMPARE(Control<QLabel>(*form, "DemoPanel")->text(), QStringLiteral("Демо-прибор"));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->PortNumber(), 1);
        QCOMPARE(QString::fromStdString(TCommPort::PortPath(1)), options.DemoMeter);
        QCOMPARE(TCommPort::PortPath(2), std::string("/dev/ttyUSB1"));
        Control<QComboBox>(*form, "cboxEffortUnit")->setCurrentIndex(1);
        Control<QComboBox>(*form, "cboxEffortUnit")->activated(1);
        form->resize(form->size() + QSize(31, 17));
        Leave(form);
        QCOMPARE(ReadSettings(), settings);

        // The next ordinary start knows nothing of the demo.
        form = Start();
        QVERIFY(!form->IsDemoRun());
        QVERIFY(Control<QLabel>(*form, "DemoPanel")->isHidden());
        QCOMPARE(form->PortNumber(), 3);
        QCOMPARE(TCommPort::PortPath(1), TCommPort::DefaultPortPath(1));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        Leave(form);
    }

    // A COM1 the user mapped is used as mapped, demo or not.
    void configuredCom1WinsOverTheDemo()
    {
        WriteSettings("[Ports]\nCOM1=/dev/ttyUSB0\n");
        TRunOptions options;
        options.DemoMeter = Dir() + QStringLiteral("/demo-meter");
        auto form = Start(options);
        QVERIFY(!form->IsDemoRun());
        QVERIFY(Control<QLabel>(*form, "DemoPanel")->isHidden());
        QCOMPARE(TCommPort::PortPath(1), std::string("/dev/ttyUSB0"));
        Leave(form);
        QVERIFY(ReadSettings().contains("COM1=/dev/ttyUSB0\n"));
        QVERIFY(!ReadSettings().contains("demo-meter"));
    }

    // A last project whose name holds a line break cannot be stored on one
    // line: that key alone is skipped, with the standard error, and every
    // other key is written.
    void lineBreakInAPathSkipsOnlyThatKey()
    {
        auto form = Start();
        form->SetProjectName(Dir() + QStringLiteral("/a\nLastProject=/evil.fdb"));
        ChooseEffortUnit(*form, 1);
        QString message;
        Leave(form, {TModalDriver::Button(QMessageBox::Ok, &message)});
        QCOMPARE(message, QStringLiteral("Unable to write to ") + SettingsFile());
        const QByteArray ini = ReadSettings();
        QVERIFY(!ini.contains("evil"));
        QVERIFY(!ini.contains("LastProject"));
        for (const char* line : {"ProjectPath=", "PortNumber=1", "InkColor=0", "EffortUnit=1",
                                 "[Window]", "Geometry="})
            QVERIFY2(ini.contains(line), line);
    }

    // Values from a settings file brought over from Windows (Windows-1251) are
    // read as such and written back as UTF-8.
    void windows1251SettingsAreReadAndWrittenBackAsUtf8()
    {
        const QByteArray cp1251Dir = QFile::encodeName(Dir()) + "/\xCF\xF0\xEE\xE5\xEA\xF2\xFB/";
        WriteSettings("[General]\r\nProjectPath=" + cp1251Dir + "\r\n");
        auto form = Start();
        QCOMPARE(form->GetProjectPath(), Dir() + QStringLiteral("/Проекты/"));
        Leave(form);
        const QByteArray ini = ReadSettings();
        QVERIFY(ini.contains("ProjectPath=" + Dir().toUtf8() + "/Проекты/\r\n"));
        QVERIFY(!ini.contains(cp1251Dir));
    }

    // Every menu opens from the keyboard: a letter of its own for Alt, and
    // F10 for the first one. The command keys clash with nothing.
    void keyboardReachesEveryMenuAndCommand()
    {
        auto form = Start();
        std::set<int> letters;
        for (QAction* menu : form->menuBar()->actions()) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(menu->text());
            QVERIFY2(!mnemonic.isEmpty(), qPrintable(menu->text()));
            QVERIFY2(letters.insert(mnemonic[0].toCombined()).second, qPrintable(menu->text()));
        }
        QCOMPARE(form->menuBar()->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr,
                                                     form->menuBar()),
                 1);

        const struct
        {
            QAction* Action;
            const char* Key;
        } commands[] = {{Action(*form, "ReadFromDeviceAction"), "F5"},
                        {Action(*form, "ReadNewFromDeviceAction"), "Shift+F5"},
                        {Action(*form, "miGetScreenShot"), "F6"},
                        {Action(*form, "miSetupCommPort"), "F7"},
                        {Action(*form, "PrintReportAction"), "Ctrl+P"},
                        {Action(*form, "miAbout"), "F1"}};
        for (const auto& command : commands) {
            QCOMPARE(command.Action->shortcut(), QKeySequence(QString::fromLatin1(command.Key)));
            // Window-wide, whatever has the focus.
            QVERIFY(form->actions().contains(command.Action));
        }
        // The window's own commands and every menu item: no key twice.
        const QList<QAction*> own = form->actions();
        QSet<QAction*> actions(own.begin(), own.end());
        for (QAction* menu : form->menuBar()->actions())
            for (QAction* item : menu->menu()->actions())
                actions.insert(item);
        std::set<QString> keys;
        for (QAction* action : actions) {
            for (const QKeySequence& key : action->shortcuts())
                QVERIFY2(keys.insert(key.toString()).second, qPrintable(key.toString()));
        }
        // Keys the grids and memos use themselves stay theirs.
        for (const char* taken :
             {"Ctrl+A", "Ctrl+C", "Ctrl+V", "Ctrl+X", "F2", "Ctrl+Home", "Ctrl+End"})
            QVERIFY2(!keys.count(QString::fromLatin1(taken)), taken);
        // Undo and redo are the project's, window-wide: the editors give
        // their keys up.
        for (const char* name : {"UndoAction", "RedoAction"})
            QVERIFY2(form->actions().contains(Action(*form, QLatin1String(name))), name);
        QCOMPARE(Action(*form, "UndoAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
        QVERIFY(Action(*form, "RedoAction")
                    ->shortcuts()
                    .contains(QKeySequence(QStringLiteral("Ctrl+Shift+Z"))));

        auto* menuKey = form->findChild<QAction*>(QStringLiteral("MenuKeyAction"));
        QVERIFY(menuKey);
        QCOMPARE(menuKey->shortcut(), QKeySequence(Qt::Key_F10));
        menuKey->trigger();
        QTRY_VERIFY(form->menuBar()->actions().at(0)->menu()->isVisible());
        QCOMPARE(form->menuBar()->activeAction(), form->menuBar()->actions().at(0));
        form->menuBar()->actions().at(0)->menu()->close();
        Leave(form);
    }

    // On a 1366×768 screen the first window shows every stress column.
    void firstStartShowsEveryStressColumn()
    {
        const QString project = MakeProject(QStringLiteral("wide.fdb"), 3, 0);
        WriteSettings("[General]\nLastProject=" + project.toUtf8() + "\n");
        auto form = Start(TRunOptions(), false);
        const QRect screen(0, 0, 1366, 738);
        const QSize size = form->FirstStartSize(screen);
        QVERIFY(size.width() <= screen.width() && size.height() <= screen.height());
        form->resize(size);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), int(TMainForm::tabTNZ));
        QTRY_VERIFY(Control<TResultGrid>(*form, "dbgridTNZ")->viewport()->width() > 0);
        QVERIFY2(
            Control<TResultGrid>(*form, "dbgridTNZ")->horizontalHeader()->length() <=
                Control<TResultGrid>(*form, "dbgridTNZ")->viewport()->width(),
            qPrintable(
                QString("%1 > %2")
                    .arg(Control<TResultGrid>(*form, "dbgridTNZ")->horizontalHeader()->length())
                    .arg(Control<TResultGrid>(*form, "dbgridTNZ")->viewport()->width())));
        Leave(form);
    }

    void windowIsRestored_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("normal") << false;
        QTest::newRow("maximised") << true;
    }

    // Size, maximised state, splitter and column widths come back next time.
    void windowIsRestored()
    {
        QFETCH(bool, maximised);
        auto form = Start();
        form->resize(900, 650);
        auto* splitter = form->findChild<QSplitter*>(QStringLiteral("SplitterTNZ"));
        QVERIFY(splitter);
        splitter->setSizes({200, 180});
        const QList<int> splitterSizes = splitter->sizes();
        Control<TResultGrid>(*form, "dbgridTNZ")->setColumnWidth(2, 123);
        Control<TResultGrid>(*form, "dbgridOSCI")->setColumnWidth(6, 321);
        if (maximised)
            form->showMaximized();
        QCoreApplication::processEvents();
        Leave(form);

        form = Start(TRunOptions(), false);
        QCOMPARE(form->isMaximized(), maximised);
        if (!maximised)
            QCOMPARE(form->size(), QSize(900, 650));
        QCOMPARE(Control<TResultGrid>(*form, "dbgridTNZ")->columnWidth(2), 123);
        QCOMPARE(Control<TResultGrid>(*form, "dbgridOSCI")->columnWidth(6), 321);
        splitter = form->findChild<QSplitter*>(QStringLiteral("SplitterTNZ"));
        QCOMPARE(splitter->sizes(), splitterSizes);
        // The widths stay when a project brings its rows.
        const QString project = MakeProject(QStringLiteral("rows.fdb"), 3, 2);
        form->OpenProject(project);
        QCOMPARE(Control<TResultGrid>(*form, "dbgridTNZ")->columnWidth(2), 123);
        QCOMPARE(Control<TResultGrid>(*form, "dbgridOSCI")->columnWidth(6), 321);
        form->show();
        Leave(form);
    }

    // A window left where no screen is any more opens on the screen.
    void windowOffEveryScreenComesBack()
    {
        auto form = Start();
        Leave(form);
        QByteArray ini = ReadSettings();
        QVERIFY(ini.contains("Geometry="));
        // A window moved far away, as on a second monitor since unplugged.
        form = Start();
        form->move(20000, 20000);
        Leave(form);
        form = Start();
        const QRect screen = form->screen()->availableGeometry();
        QVERIFY2(screen.intersects(form->frameGeometry()),
                 qPrintable(QString("%1,%2").arg(form->x()).arg(form->y())));
        Leave(form);
    }

    // The current row is in view after a project opens, not scrolled away.
    void currentRowIsInViewAfterOpening()
    {
        const QString project = MakeProject(QStringLiteral("long.fdb"), 200, 0);
        WriteSettings("[General]\nLastProject=" + project.toUtf8() + "\n");
        auto form = Start();
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        TResultGrid* grid = Control<TResultGrid>(*form, "dbgridTNZ");
        QTRY_VERIFY(grid->currentIndex().isValid());
        QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())));

        // Also for a row far down, after the project is opened again.
        grid->SetCurrentRow(150);
        QCoreApplication::processEvents();
        grid->scrollToTop();
        form->ScrollToCurrentRows();
        QTRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())));
        QCOMPARE(grid->currentIndex().row(), 150);
        Leave(form);
    }

    // Under any system locale (the tests run under C.UTF-8) the report's
    // footer and the windows show dates and numbers one way.
    void displayLocaleWhateverTheSystemOne()
    {
        ApplyDisplayLocale();
        const QDateTime at(QDate(2026, 12, 15), QTime(9, 5));
        QCOMPARE(FooterDateTimeText(at), QStringLiteral("15.12.2026  09:05"));
        QCOMPARE(QLocale().toString(2.3, 'f', 2), QStringLiteral("2,30"));
        QCOMPARE(QLocale().toString(-8.6, 'f', 1), QStringLiteral("-8,6"));
        QLocale::setDefault(QLocale::system());
    }

    // What SIGTERM does: the modified project is given up without a
    // question, the settings are written.
    void terminateGivesUpChangesAndKeepsSettings()
    {
        const QString project = MakeProject(QStringLiteral("term.fdb"), 3, 1);
        WriteSettings("[General]\nLastProject=" + project.toUtf8() + "\n");
        auto form = Start();
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->MainDataModule().ImportResults({storetest::TNZRow(46000, 99)}, {}).TNZAdded,
                 1);
        form->MainDataModule().DeleteAllOSCIRecords();
        QVERIFY(form->MainDataModule().IsModified());
        ChooseEffortUnit(*form, 1);
        {
            TModalDriver driver; // nothing may be asked
            form->Terminate();
            QCOMPARE(driver.Seen(), QStringList());
        }
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY(ReadSettings().contains("EffortUnit=1"));
        QVERIFY(ReadSettings().contains("LastProject=" + project.toUtf8()));
        form.reset();

        TMainDataModule module;
        module.DatabasePassword = QStringLiteral("plumbtide");
        QVERIFY(module.OpenDatabase(project));
        QCOMPARE(module.RowCount(TResultKind::TNZ), 3);
        QCOMPARE(module.RowCount(TResultKind::OSCI), 1);
        module.CloseDatabase();
    }
};

QTEST_MAIN(TestEverydayUse)
#include "tst_everydayuse.moc"
