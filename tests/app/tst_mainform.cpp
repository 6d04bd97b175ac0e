// The main window driven as a user drives it: commands, questions, dialogs,
// settings between two starts.

#include "AppPaths.h"
#include "DBWidgets.h"
#include "LayoutCheck.h"
#include "MainDataModule.h"
#include "MainForm.h"
#include "ModalDriver.h"
#include "StatusPanel.h"
#include "StoreTestSupport.h"
#include "TriggerAction.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

namespace {

void TypeText(QWidget* widget, const QString& text)
{
    widget->setFocus();
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// What the enabling rules decided, as they stand: save cancel close read
// print delete, a blank, then the stress and vibration memos.
QString EnabledStates(const TMainForm& form)
{
    QString states;
    for (const char* name : {"SaveProjectAction", "CancelChangesAction", "CloseProjectAction",
                             "ReadFromDeviceAction", "PrintReportAction", "DeleteAllRecordsAction"})
        states +=
            Action(form, QLatin1String(name))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    states += QLatin1Char(' ');
    for (const char* name : {"dbmemoTNZ", "dbmemoOSCI"})
        states +=
            Control(form, QLatin1String(name))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return states;
}

} // namespace

class TestMainForm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FDir;

    QString Dir() const { return FDir->path(); }
    QString SettingsFile() const { return Dir() + QStringLiteral("/tnzosci24.ini"); }

    std::unique_ptr<TMainForm> Start()
    {
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        auto form = std::make_unique<TMainForm>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            qWarning("main window not exposed");
        QCoreApplication::processEvents();
        WaitLoaded(*form);
        return form;
    }

    // Until the rows of a project opened in the background are in.
    static void WaitLoaded(TMainForm& form)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!form.MainDataModule().IsLoading(), 120000);
    }

    // Closes the main window as its close button does; the steps answer the
    // questions asked on the way.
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

    QString CreateProject(TMainForm& form, const QString& name,
                          std::vector<TModalDriver::TStep> before = {})
    {
        TModalDriver driver;
        for (auto& step : before)
            driver.Then(step);
        const QString path = Dir() + QStringLiteral("/projects/") + name;
        driver.Then(TModalDriver::FileName(path));
        Action(form, "CreateNewProjectAction")->trigger();
        return path;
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

private slots:
    void init() { FDir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FDir.reset(); }

    void startsWithoutSettingsAndWritesThemOnLeaving()
    {
        auto form = Start();
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        QVERIFY(QFileInfo(Dir() + QStringLiteral("/projects")).isDir());
        QCOMPARE(form->GetProjectPath(), Dir() + QStringLiteral("/projects/"));
        QCOMPARE(form->PortNumber(), 1);
        QCOMPARE(form->InkColor(), 0u);
        QCOMPARE(form->BackgroundColor(), 0xFFFFFFu);
        QCOMPARE(form->EffortUnit(), uint16_t(0));
        QCOMPARE(form->MainDataModule().DatabasePassword, QStringLiteral("plumbtide"));
        QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
        Leave(form);

        const QByteArray ini = ReadSettings();
        for (const char* line : {"[General]", "LastProject=", "ProjectPath=", "[Communication]",
                                 "PortNumber=1", "[DeviceScreenShot]", "InkColor=0",
                                 "BackgroundColor=16777215", "[Processing]", "EffortUnit=0"})
            QVERIFY2(ini.contains(line), line);
        QVERIFY(!ini.contains("Password"));
    }

    void actionsNamedAsUsersKnowThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");    // the short part of the hint
        QTest::addColumn<QString>("status"); // the long part
        QTest::addColumn<QKeySequence>("shortcut");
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
        row("PrintReportAction", "Отчёт", "Отчёт", "Печать отчёта", "Ctrl+P");
        row("ExitApplicationAction", "Выход", "Выход", "Завершение приложения", "Ctrl+E");
        row("DeleteAllRecordsAction", "Удалить все записи", "Удалить все записи",
            "Удалить все записи из проекта", "");
        row("ReadFromDeviceAction", "Считать из прибора", "Считать", "Считать из прибора", "F5");
        row("CancelChangesAction", "Отменить изменения", "Отменить изменения",
            "Отменить изменения в проекте", "");
        row("miGetScreenShot", "Снимок экрана", "Снимок экрана", "Снимок экрана прибора", "F6");
        row("miSetupCommPort", "Настройка COM-порта...", "Настройка COM-порта",
            "Настройка COM-порта", "F7");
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
        QCOMPARE(action->shortcut(), shortcut);
        Leave(form);
    }

    void namesCaptionsAndLayout()
    {
        auto form = Start();
        QCOMPARE(form->minimumSize(), QSize(640, 480));
        QStringList menus;
        for (QAction* menu : form->menuBar()->actions())
            menus << menu->text();
        // Each menu opens with Alt and its underlined letter.
        QCOMPARE(menus, QStringList({"&Файл", "&Правка", "&Связь", "По&мощь"}));
        QStringList fileItems;
        for (QAction* item : form->menuBar()->actions().at(0)->menu()->actions())
            fileItems << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        QCOMPARE(fileItems, QStringList({"CreateNewProjectAction", "OpenProjectAction", "-",
                                         "SaveProjectAction", "CloseProjectAction", "-",
                                         "BackupProjectAction", "RestoreFromPointAction", "-",
                                         "PrintReportAction", "-", "ExitApplicationAction"}));
        QStringList linkItems;
        for (QAction* item : form->menuBar()->actions().at(2)->menu()->actions())
            linkItems << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(linkItems, QStringList({"Считать из прибора", "Снимок экрана", "-",
                                         "Настройка COM-порта..."}));

        QStringList tools;
        for (QAction* item : Control<QToolBar>(*form, "ToolBar")->actions())
            tools << (item->isSeparator() ? QStringLiteral("-") : item->objectName());
        QCOMPARE(
            tools.mid(0, 12),
            QStringList({"CreateNewProjectAction", "OpenProjectAction", "-", "SaveProjectAction",
                         "CloseProjectAction", "-", "CancelChangesAction", "DeleteAllRecordsAction",
                         "-", "ReadFromDeviceAction", "PrintReportAction", "-"}));
        QVERIFY(form->findChild<QWidget*>(QStringLiteral("ReadFromDeviceToolButton")));
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->count(), 2);
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->itemText(0), QStringLiteral("МПа"));
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->itemText(1),
                 QStringLiteral("кг/см2"));

        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(0), QStringLiteral("Описание"));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(1), QStringLiteral("ТНЗ"));
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->tabText(2), QStringLiteral("ОСЦИ"));

        QStringList titles;
        for (int c = 0; c < Control<TDBGrid>(*form, "dbgridTNZ")->model()->columnCount(); ++c)
            titles << Control<TDBGrid>(*form, "dbgridTNZ")
                          ->model()
                          ->headerData(c, Qt::Horizontal)
                          .toString();
        QCOMPARE(titles, QStringList({"Дата", "Время", "№", "L, м", "d, мм", "G0", "G", "e, %",
                                      "dL, см", "f, Гц", "П, %"}));
        titles.clear();
        for (int c = 0; c < Control<TDBGrid>(*form, "dbgridOSCI")->model()->columnCount(); ++c)
            titles << Control<TDBGrid>(*form, "dbgridOSCI")
                          ->model()
                          ->headerData(c, Qt::Horizontal)
                          .toString();
        QCOMPARE(titles, QStringList({"Дата", "Время", "№", "Режим", "f, Гц", "П, %", "Параметр"}));

        for (const char* name : {"dbmemoDesc", "dbmemoTNZ", "dbmemoOSCI", "dbgridTNZ", "dbgridOSCI",
                                 "dbnavTNZ", "dbnavOSCI", "PageControl", "dsheetDesc", "tsheetTNZ",
                                 "tsheetOSCI", "cboxEffortUnit"})
            QVERIFY2(form->findChild<QWidget*>(QLatin1String(name)), name);
        QCOMPARE(Control<TDBMemo>(*form, "dbmemoTNZ")->accessibleName(),
                 QStringLiteral("Комментарий"));
        QCOMPARE(Control<TDBNavigator>(*form, "dbnavTNZ")
                     ->Button(TDBNavigator::nbDelete)
                     ->accessibleName(),
                 QStringLiteral("Удалить запись"));
        Leave(form);
    }

    void statusPanelsSitSideBySide_data()
    {
        QTest::addColumn<QFont>("font");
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
        QFETCH(QFont, font);
        const TApplicationFont applied(font);
        auto form = Start();
        auto* hint = Control<TStatusPanel>(*form, "StatusPanel0");
        auto* empty = Control<TStatusPanel>(*form, "StatusPanel1");
        auto* progress = Control<TStatusPanel>(*form, "StatusPanel2");
        const QString longHint =
            QStringLiteral("Символы вне кодировки Windows-1251 сохранены как «?» — ") +
            QStringLiteral("Символы вне кодировки Windows-1251 сохранены как «?»");
        const QString loading = QStringLiteral("Загрузка результатов: 100 %");
        hint->SetFullText(longHint);
        progress->SetFullText(loading);

        for (const int width : {form->minimumWidth(), 1400}) {
            form->resize(width, form->height());
            QTRY_COMPARE(form->width(), width);
            QCoreApplication::processEvents();
            const QString fault = FindLayoutFault(form.get());
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            QVERIFY(hint->geometry().right() < empty->geometry().left());
            QVERIFY(empty->geometry().right() < progress->geometry().left());
            QCOMPARE(empty->width(), 65);
            QVERIFY(progress->width() >= 250);
            QCOMPARE(progress->text(), loading);
            QVERIFY(hint->width() <= 300);
            QVERIFY(hint->text().endsWith(QChar(0x2026)));
            QCOMPARE(hint->toolTip(), longHint);
            QCOMPARE(hint->FullText(), longHint);
        }
        QCOMPARE(hint->width(), 300);
        progress->SetFullText(QString());
        hint->SetFullText(QStringLiteral("Открыть проект"));
        QCoreApplication::processEvents();
        QTRY_COMPARE(progress->width(), 250);
        QCOMPARE(hint->text(), QStringLiteral("Открыть проект"));
        QVERIFY(hint->toolTip().isEmpty());
        Leave(form);
    }

    void windowShowsEveryTextWhole_data() { AddFontRows(); }
    // On every tab of an open project, at its first size and at its least.
    void windowShowsEveryTextWhole()
    {
        QFETCH(QFont, font);
        const TApplicationFont applied(font);
        auto form = Start();
        {
            const QString fault = FindLayoutFault(form.get());
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        CreateProject(*form, QStringLiteral("layout.fdb"));
        QVERIFY(form->MainDataModule().AddTNZResult(storetest::TNZRow(45000, 1)));
        QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000, 2)));
        auto* tabs = Control<QTabWidget>(*form, "PageControl");
        // The test screen is 800×600: a font whose panes need more cannot be
        // shown whole on it, whatever the layout does.
        QSize needed;
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            SettleLayout(form.get());
            needed = needed.expandedTo(form->minimumSizeHint());
        }
        const QSize room = form->screen()->availableGeometry().size();
        if (needed.width() > room.width() || needed.height() > room.height())
            QSKIP("the window's least size at this font exceeds the test screen");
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

    // 1366×768 at scale 2 is smaller than the window's least size: the window
    // takes the screen's size and no more, so its menus stay in reach.
    void windowFitsAScreenSmallerThanItsLeastSize()
    {
        QScreen* scaled = nullptr;
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == QLatin1String("Scaled"))
                scaled = screen;
        if (scaled == nullptr)
            QSKIP("runs with the test screens of screens.json");
        auto form = Start();
        CreateProject(*form, QStringLiteral("small.fdb"));
        form->setScreen(scaled);
        form->move(scaled->availableGeometry().topLeft());
        SettleLayout(form.get());
        QVERIFY(form->minimumHeight() < 480); // 480 would not fit
        form->resize(form->minimumSize());    // as the user can make it
        SettleLayout(form.get());
        QVERIFY(scaled->availableGeometry().contains(form->frameGeometry()));
        Leave(form);
    }

    void captionNamesTheOpenFile()
    {
        auto form = Start();
        form->SetProjectName(QStringLiteral("/any/where/bridge.fdb"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4 - [bridge.fdb]"));
        form->SetProjectName(QString());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
        Leave(form);
    }

    void enablingRulesFollowProjectRowsAndTab()
    {
        auto form = Start();
        const auto enabled = [&] { return EnabledStates(*form); };
        // save cancel close read print delete | memoTNZ memoOSCI
        QCOMPARE(enabled(), QStringLiteral("000000 00"));
        QVERIFY(Action(*form, "CreateNewProjectAction")->isEnabled());
        QVERIFY(Action(*form, "OpenProjectAction")->isEnabled());

        CreateProject(*form, QStringLiteral("rules.fdb"));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 0);
        QCOMPARE(enabled(), QStringLiteral("001100 00"));

        // Only vibration rows: on the description tab nothing more...
        QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000.5, 1)));
        QCOMPARE(enabled(), QStringLiteral("111100 01"));
        // ...on the stress tab reports and deletion are offered all the same.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(1);
        QCOMPARE(enabled(), QStringLiteral("111111 01"));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QCOMPARE(enabled(), QStringLiteral("001111 01"));

        // Typing enables saving at once, before the memo is left.
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(0);
        TypeText(Control<TDBMemo>(*form, "dbmemoDesc"), QStringLiteral("Мост"));
        QCOMPARE(enabled().left(2), QStringLiteral("11"));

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
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 00"));

        // An edit in progress counts as a change; posting it keeps it one.
        data.dsetDesc->SetFieldValue(TMainDataModule::DescProjDesc, QByteArray("x"));
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        data.PostEdits();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        data.DiscardChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 00"));

        // A row arrives, is saved, is deleted with the navigator's button.
        QVERIFY(data.AddTNZResult(storetest::TNZRow(45000, 1)));
        QCOMPARE(EnabledStates(*form), QStringLiteral("111111 10"));
        data.SaveChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        Control<TDBNavigator>(*form, "dbnavTNZ")->Button(TDBNavigator::nbDelete)->click();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        data.DiscardChanges();
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        data.DeleteAllTNZRecords();
        QCOMPARE(EnabledStates(*form), QStringLiteral("111100 00"));
        data.DiscardChanges();

        // The tab shown.
        tabs->setCurrentIndex(TMainForm::tabDesc);
        QCOMPARE(EnabledStates(*form), QStringLiteral("001100 10"));
        tabs->setCurrentIndex(TMainForm::tabOSCI);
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
        QCOMPARE(EnabledStates(*form), QStringLiteral("001000 00"));
        WaitLoaded(*form);
        QCOMPARE(EnabledStates(*form), QStringLiteral("001111 10"));
        data.CloseDatabase();
        QVERIFY(data.BeginOpenDatabase(path));
        data.CancelLoading();
        QCOMPARE(EnabledStates(*form), QStringLiteral("000000 00"));
        data.CloseDatabase();
        Leave(form);
    }

    void createWhileModifiedAsksAndCancelKeepsProject()
    {
        auto form = Start();
        const QString first = CreateProject(*form, QStringLiteral("first.fdb"));
        TypeText(Control<TDBMemo>(*form, "dbmemoDesc"), QStringLiteral("draft"));

        QString question;
        TModalDriver driver;
        driver.Then(TModalDriver::Button(QMessageBox::Cancel, &question));
        Action(*form, "CreateNewProjectAction")->trigger();
        QCOMPARE(driver.Pending(), 0);
        QCOMPARE(question, QStringLiteral("Сохранить изменеия в проекте\nfirst.fdb ?"));
        QCOMPARE(driver.Seen().size(), 1); // no file dialog followed
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(form->MainDataModule().IsModified());
        QCOMPARE(form->GetProjectName(), first);
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
    }

    void typedDescriptionIsStoredByYesOnLeaving()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("мост.fdb"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4 - [мост.fdb]"));
        TypeText(Control<TDBMemo>(*form, "dbmemoDesc"), QStringLiteral("Мост №7"));
        Leave(form, {TModalDriver::Button(QMessageBox::Yes)});

        // The next start reopens the project with the text.
        form = Start();
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(!Control<QTabWidget>(*form, "PageControl")->isHidden());
        QCOMPARE(Control<TDBMemo>(*form, "dbmemoDesc")->toPlainText(), QStringLiteral("Мост №7"));
        QVERIFY(!form->MainDataModule().IsModified());
        Leave(form);
    }

    void deleteAllThenCancelChangesRestoresRows()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("rows.fdb"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(form->MainDataModule().AddTNZResult(storetest::TNZRow(45000 + i, i)));
        QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000, 1)));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(1);

        TModalDriver driver;
        QString question;
        driver.Then(TModalDriver::Button(QMessageBox::Yes, &question));
        QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        QCOMPARE(question, QStringLiteral("Удалить все записи из проекта?"));
        QVERIFY(form->MainDataModule().IsTNZEmpty());
        QVERIFY(!form->MainDataModule().IsOSCIEmpty());
        QVERIFY(form->MainDataModule().IsModified());

        QVERIFY(Trigger(*form, "CancelChangesAction"));
        QCOMPARE(form->MainDataModule().dsetTNZ->RecordCount(), 3);
        QVERIFY(!form->MainDataModule().IsModified());

        // "No" to the question leaves everything as it was.
        driver.Then(TModalDriver::Button(QMessageBox::No));
        QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        QCOMPARE(form->MainDataModule().dsetTNZ->RecordCount(), 3);
        Leave(form);
    }

    void unchangedProjectReopensButClosedOneDoesNot()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("keep.fdb"));
        Leave(form); // no question: nothing changed
        QVERIFY(ReadSettings().contains("keep.fdb"));

        form = Start();
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТНЗ-ОСЦИ-2.4"));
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
        QVERIFY(!ReadSettings().contains("gone.fdb"));

        // ...a file that is not a project says so and opens nothing.
        QFile junk(Dir() + QStringLiteral("/junk.fdb"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(8192, 'x'));
        junk.close();
        WriteSettings("[General]\nLastProject=" + junk.fileName().toUtf8() + "\n");
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        QString message;
        TModalDriver driver;
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
        form = std::make_unique<TMainForm>();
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
            QVERIFY(maker.CreateDatabase(path));
        }
        // Another program holds the file open.
        EnsureFirebirdLockDirectory();
        QProcess holder;
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start("isql-fb", {"-user", "SYSDBA", "-q", path});
        QVERIFY(holder.waitForStarted(30000));
        holder.write("SELECT 'is' || 'ready' FROM RDB$DATABASE;\n");
        QByteArray seen;
        while (!seen.contains("isready") && holder.waitForReadyRead(30000))
            seen += holder.readAll();
        QVERIFY(seen.contains("isready"));

        WriteSettings("[General]\nLastProject=" + path.toUtf8() + "\n");
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));
        QString message;
        {
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
            auto form = std::make_unique<TMainForm>();
            QCOMPARE(driver.Pending(), 0);
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
            Leave(form);
        }
        QCOMPARE(message.section('\n', 0, 0), QStringLiteral("Не удалось открыть проект!"));
        QVERIFY2(message.section('\n', 1).contains(QStringLiteral("открыт другой программой")),
                 qPrintable(message));
        QVERIFY2(ReadSettings().contains("LastProject=" + path.toUtf8()),
                 ReadSettings().constData());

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
        const QString fdb = Dir() + QStringLiteral("/из windows.fdb");
        const QString fbk = Dir() + QStringLiteral("/из windows.fbk");
        {
            TMainDataModule dm;
            QVERIFY(dm.CreateDatabase(fdb));
            QVERIFY(dm.OpenDatabase(fdb));
            for (int n = 1; n <= 20; ++n)
                QVERIFY(dm.AddTNZResult(storetest::TNZRow(45000 + n, n)));
            dm.SaveChanges();
        }
        EnsureFirebirdLockDirectory();
        QVERIFY(QProcess::execute("gbak", {"-b", "-user", "SYSDBA", fdb, fbk}) == 0);

        auto form = Start();
        {
            // The .fdb of that name is there: asked first, No keeps it.
            TModalDriver driver;
            driver.Then(TModalDriver::FileName(fbk));
            driver.Then(TModalDriver::Button(QMessageBox::No));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        }
        QVERIFY(QFile::remove(fdb));
        {
            TModalDriver driver;
            driver.Ignore(QStringLiteral("RestoreProgress"));
            driver.Then(TModalDriver::FileName(fbk));
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Pending(), 0);
        }
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->GetProjectName(), fdb);
        QCOMPARE(form->MainDataModule().dsetTNZ->RecordCount(), 20);
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 1);
        Leave(form);
    }

    void createOverAnExistingProjectReplacesIt()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("twice.fdb"));
        QVERIFY(form->MainDataModule().AddTNZResult(storetest::TNZRow(45000, 1)));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(Trigger(*form, "CloseProjectAction"));

        TModalDriver driver;
        driver.Then(TModalDriver::FileName(path));
        driver.Then(TModalDriver::Button(QMessageBox::Yes)); // replace?
        Action(*form, "CreateNewProjectAction")->trigger();
        QCOMPARE(driver.Pending(), 0);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QVERIFY(form->MainDataModule().IsAllEmpty());
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), 0);
        Leave(form);
    }

    void typingKeepsItsOrderAlsoWithCharactersTheCodePageLacks()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("typing.fdb"));
        // "²" has no Windows-1251 code: it is stored as "?", but what the user
        // types must stay where it was typed.
        TypeText(Control<TDBMemo>(*form, "dbmemoDesc"), QStringLiteral("S=12 мм² площадь"));
        QCOMPARE(Control<TDBMemo>(*form, "dbmemoDesc")->toPlainText(),
                 QStringLiteral("S=12 мм² площадь"));
        QVERIFY(Control<TStatusPanel>(*form, "StatusPanel0")
                    ->FullText()
                    .contains(QStringLiteral("Windows-1251")));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QCOMPARE(form->MainDataModule().dsetDesc->AsBytes(0, TMainDataModule::DescProjDesc),
                 QByteArray("S=12 \xEC\xEC? \xEF\xEB\xEE\xF9\xE0\xE4\xFC"));
        Leave(form);
    }

    void statusBarShowsTheLongHintUnderThePointer()
    {
        auto form = Start();
        QWidget* button = Control<QToolBar>(*form, "ToolBar")
                              ->widgetForAction(Action(*form, "OpenProjectAction"));
        QTest::mouseMove(button);
        QTRY_COMPARE(Control<TStatusPanel>(*form, "StatusPanel0")->FullText(),
                     QStringLiteral("Открыть проект"));
        QTest::mouseMove(Control<QComboBox>(*form, "cboxEffortUnit"));
        QTRY_COMPARE(Control<TStatusPanel>(*form, "StatusPanel0")->FullText(),
                     QStringLiteral("Единицы измерения напряжений"));
        QVERIFY(Control<QComboBox>(*form, "cboxEffortUnit")->toolTip().isEmpty());
        QCOMPARE(Action(*form, "OpenProjectAction")->toolTip(), QStringLiteral("Открыть"));
        Leave(form);
    }

    void openedThenCancelledSecondOpenLeavesNoProject()
    {
        auto form = Start();
        const QString path = CreateProject(*form, QStringLiteral("vib.fdb"));
        QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000.25, 1)));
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
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(),
                 int(TMainForm::tabOSCI));

        {
            TModalDriver driver;
            driver.Then(TModalDriver::Reject());
            QVERIFY(Trigger(*form, "OpenProjectAction"));
            QCOMPARE(driver.Seen().size(), 1); // the dialog, no question
        }
        QVERIFY(!form->MainDataModule().IsDatabaseOpen());
        QVERIFY(form->GetProjectName().isEmpty());
        QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
        Leave(form);
    }

    void lastProjectLoadsInTheBackground()
    {
        QString path;
        {
            auto form = Start();
            path = CreateProject(*form, QStringLiteral("big.fdb"));
            for (int i = 0; i < 2000; ++i)
                QVERIFY(form->MainDataModule().AddTNZResult(storetest::TNZRow(45000 + i, i)));
            QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000, 1)));
            QVERIFY(Trigger(*form, "SaveProjectAction"));
            Leave(form);
        }
        // The commands only: the memos follow the rows.
        auto states = [](TMainForm& form) { return EnabledStates(form).left(6); };
        TAppPaths::SetProgramFile(Dir() + QStringLiteral("/tnzosci24"));

        // The window is there before the rows: the rows arrive with the event
        // loop, so nothing of them can be in yet.
        auto form = std::make_unique<TMainForm>();
        QVERIFY(form->MainDataModule().IsLoading());
        QCOMPARE(form->GetProjectName(), path);
        QVERIFY(!Control<QTabWidget>(*form, "PageControl")->isHidden());
        QCOMPARE(states(*form), QStringLiteral("001000"));
        QVERIFY(Control<TStatusPanel>(*form, "StatusPanel2")
                    ->FullText()
                    .startsWith(QStringLiteral("Загрузка результатов")));
        WaitLoaded(*form);
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        QCOMPARE(form->MainDataModule().dsetTNZ->RecordCount(), 2000);
        QCOMPARE(Control<QTabWidget>(*form, "PageControl")->currentIndex(), int(TMainForm::tabTNZ));
        QCOMPARE(states(*form), QStringLiteral("001111"));
        QVERIFY(Control<TStatusPanel>(*form, "StatusPanel2")->FullText().isEmpty());
        Leave(form);

        // Closing, opening another project, or leaving while the rows load.
        for (int way = 0; way < 3; ++way) {
            WriteSettings("[General]\nLastProject=" + path.toUtf8() + "\n");
            form = std::make_unique<TMainForm>();
            QVERIFY(form->MainDataModule().IsLoading());
            // Triggered straight away: no event may pass before, or the
            // rows could be in already.
            if (way == 0) {
                QVERIFY(Action(*form, "CloseProjectAction")->isEnabled());
                Action(*form, "CloseProjectAction")->trigger();
            } else if (way == 1) {
                TModalDriver driver;
                driver.Then(TModalDriver::FileName(path));
                Action(*form, "OpenProjectAction")->trigger();
                QCOMPARE(driver.Pending(), 0);
                WaitLoaded(*form);
                QCOMPARE(form->MainDataModule().dsetTNZ->RecordCount(), 2000);
                QVERIFY(Trigger(*form, "CloseProjectAction"));
            } else {
                Leave(form);
                continue;
            }
            QVERIFY(!form->MainDataModule().IsLoading());
            QVERIFY(!form->MainDataModule().IsDatabaseOpen());
            QVERIFY(Control<QTabWidget>(*form, "PageControl")->isHidden());
            QVERIFY(Control<TStatusPanel>(*form, "StatusPanel2")->FullText().isEmpty());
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
        for (int i = 0; i < 3; ++i)
            QVERIFY(form->MainDataModule().AddTNZResult(storetest::TNZRow(45000 + i, i)));
        QVERIFY(form->MainDataModule().AddOSCIResult(storetest::OSCIRow(45000, 1)));
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        Control<QTabWidget>(*form, "PageControl")->setCurrentIndex(TMainForm::tabTNZ);
        {
            TModalDriver driver;
            driver.Then(TModalDriver::Button(QMessageBox::Yes));
            QVERIFY(Trigger(*form, "DeleteAllRecordsAction"));
        }
        QVERIFY(Trigger(*form, "SaveProjectAction"));
        QVERIFY(Trigger(*form, "CloseProjectAction"));
        QVERIFY(form->MainDataModule().OpenDatabase(path));
        QVERIFY(form->MainDataModule().IsTNZEmpty());
        QCOMPARE(form->MainDataModule().dsetOSCI->RecordCount(), 1);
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
        driver.Then(TModalDriver::Button(QMessageBox::Ok, &message));
        form->close();
        QVERIFY(!form->isVisible());
        QCOMPARE(message, QStringLiteral("Unable to write to ") + SettingsFile());
        form.reset();
    }

    void effortUnitFromSettings_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("item");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("MPa") << QByteArray("0") << 0 << QByteArray("EffortUnit=0");
        QTest::newRow("seven") << QByteArray("7") << 1 << QByteArray("EffortUnit=7");
        QTest::newRow("65536") << QByteArray("65536") << 0 << QByteArray("EffortUnit=0");
        QTest::newRow("-1") << QByteArray("-1") << 1 << QByteArray("EffortUnit=65535");
    }
    void effortUnitFromSettings()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, item);
        QFETCH(QByteArray, written);
        WriteSettings("[Processing]\nEffortUnit=" + value + "\n[Database]\nPassword=plumbtide\n");
        auto form = Start();
        QCOMPARE(Control<QComboBox>(*form, "cboxEffortUnit")->currentIndex(), item);
        QCOMPARE(form->MainDataModule().EffortUnit(), form->EffortUnit());
        Leave(form);
        const QByteArray ini = ReadSettings();
        QVERIFY2(ini.contains(written), ini.constData());
        QVERIFY(ini.contains("[Database]\nPassword=plumbtide\n"));
    }

    void effortToleranceFromSettings_data()
    {
        QTest::addColumn<QByteArray>("line"); // in [Processing]; empty: none
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("none") << QByteArray() << 10.0 << QByteArray("EffortTolerance=10\n");
        QTest::newRow("whole") << QByteArray("EffortTolerance=12") << 12.0
                               << QByteArray("EffortTolerance=12\n");
        QTest::newRow("comma") << QByteArray("EffortTolerance=7,5") << 7.5
                               << QByteArray("EffortTolerance=7.5\n");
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
        WriteSettings("[Processing]\nEffortUnit=1\n" + line + "\n");
        auto form = Start();
        QCOMPARE(form->MainDataModule().EffortTolerance(), tolerance);
        auto* box = form->findChild<QDoubleSpinBox*>(QStringLiteral("seTolerance"));
        QVERIFY(box);
        QCOMPARE(box->value(), tolerance);
        Leave(form);
        const QByteArray ini = ReadSettings();
        QVERIFY2(ini.contains("EffortUnit=1\n" + written), ini.constData());
    }

    void resultTabsShowFiguresMarksAndCharts()
    {
        auto form = Start();
        CreateProject(*form, QStringLiteral("glance.fdb"));
        QVERIFY(form->MainDataModule().IsDatabaseOpen());
        for (const char* name : {"StatisticsTNZ", "StatisticsOSCI", "ChartPanelTNZ",
                                 "ChartPanelOSCI", "ChartSplitterTNZ", "seTolerance"})
            QVERIFY2(form->findChild<QWidget*>(QLatin1String(name)), name);
        // The grid keeps its place under the tab, beside its chart.
        QVERIFY(Control<QWidget>(*form, "tsheetTNZ")
                    ->isAncestorOf(Control<TDBGrid>(*form, "dbgridTNZ")));

        TTNZResult in = storetest::TNZRow(storetest::DateTime(2024, 1, 1), 1);
        in.EffortError = 4.0f;
        TTNZResult out = storetest::TNZRow(storetest::DateTime(2024, 1, 1), 2);
        out.EffortError = -12.0f;
        QVERIFY(form->MainDataModule().AddTNZResult(in));
        QVERIFY(form->MainDataModule().AddTNZResult(out));
        const QAbstractItemModel* model = Control<TDBGrid>(*form, "dbgridTNZ")->model();
        QVERIFY(!model->index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(model->index(1, 0).data(Qt::BackgroundRole).isValid());
        QTRY_COMPARE(form->findChild<QLabel*>(QStringLiteral("statOut"))->text(),
                     QStringLiteral("Вне допуска: 1"));

        // The control on the tab changes the tolerance; it is kept on leaving.
        auto* box = form->findChild<QDoubleSpinBox*>(QStringLiteral("seTolerance"));
        box->setValue(3.5);
        QCOMPARE(form->MainDataModule().EffortTolerance(), 3.5);
        QVERIFY(model->index(0, 0).data(Qt::BackgroundRole).isValid());
        Leave(form, {TModalDriver::Button(QMessageBox::No)});
        QVERIFY(ReadSettings().contains("EffortTolerance=3.5\n"));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
