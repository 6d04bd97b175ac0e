/*
 * The main window: its constructor builds actions, menus, toolbar, tabs and status bar, then binds
 * the tabs' controls to one TMainDataModule that holds the open project. Each user command runs
 * inside Guarded, which shows a thrown error and then calls ActionListUpdate, the one place that
 * enables the actions from the module's state. An open may finish in the background, so
 * OpenProject and ProjectLoaded share the work, and ProjectName, KeptProjectName and
 * FLastProjectBeforeOpen keep the last project through a failed open. Settings are read in
 * FormCreate and written back in closeEvent; a demo run writes none of them.
 */
#include "MainForm.h"

#include "AboutForm.h"
#include "AppIcons.h"
#include "AppPaths.h"
#include "AppSettings.h"
#include "CommPort.h"
#include "DemoPort.h"
#include "DeviceScreenShot.h"
#include "ErrorMessage.h"
#include "IniFile.h"
#include "MainDataModule.h"
#include "PrintReport.h"
#include "ProjectSafety.h"
#include "ReadFromDevice.h"
#include "RecentProjects.h"
#include "ReportSettingsForm.h"
#include "RestorePointsForm.h"
#include "RestoreProgress.h"
#include "ResultChart.h"
#include "ResultModels.h"
#include "ResultView.h"
#include "ResultViews.h"
#include "ResultWidgets.h"
#include "ServerProject.h"
#include "SetupCommPortForm.h"
#include "SharedProjectUi.h"
#include "StartPage.h"
#include "StatusPanel.h"
#include "SupportInfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>
#include <utility>

namespace {

// Converted once at start-up; ApplicationTitle is UTF-8.
const QString Title = QString::fromUtf8(ApplicationTitle);
// The meter's line speed; it has no other.
constexpr uint32_t BaudRate = 9600;

// A hint is "short|long"; a hint without the bar is both.
void SetHint(QAction* action, const QString& hint)
{
    // "Открыть|Открыть проект" gives the tooltip "Открыть" and the status tip "Открыть проект"; a
    // hint without a bar gives both the whole text.
    const int bar = hint.indexOf(QLatin1Char('|'));
    const QString shortPart = bar < 0 ? hint : hint.left(bar);
    const QString longPart = bar < 0 ? hint : hint.mid(bar + 1);
    action->setToolTip(shortPart);
    action->setStatusTip(longPart);
}

QString FileNamePart(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Calls its function once, a turn after the window is first exposed (or after
// a few seconds, for a window that never is, say on another workspace), and
// goes.
class TExposeWatcher : public QObject
{
public:
    // Parented to the window, so it is deleted with it if it never finishes.
    TExposeWatcher(QWindow* window, std::function<void()> then)
        : QObject(window), FThen(std::move(then))
    {
        window->installEventFilter(this);
        // Whichever comes first, the 3-second timer or an Expose of the shown window, calls
        // Finish.
        QTimer::singleShot(3000, this, [this] { Finish(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An Expose event also comes when a window is hidden; isExposed tells the showing one
        // apart.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            Finish();
        // False lets the window still handle every event itself.
        return false;
    }

private:
    void Finish()
    {
        // The timer and an Expose may both reach Finish; only the first one acts.
        if (FDone)
            return;
        FDone = true;
        parent()->removeEventFilter(this);
        // FThen runs on a later turn, after the expose has been handled; with the window as
        // context it is dropped if the window goes first.
        QTimer::singleShot(0, parent(), FThen);
        // deleteLater, because Finish may be running inside eventFilter.
        deleteLater();
    }

    std::function<void()> FThen;
    bool FDone = false;
};

} // namespace

TMainForm::TMainForm(QWidget* parent, const TRunOptions& options)
    : QMainWindow(parent), FMainDataModule(std::make_unique<TMainDataModule>()), FOptions(options)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Title);
    resize(640, 480);
    setMinimumSize(640, 480);
    // The recent lists exist before the menus and the start page that show them.
    FRecentProjects = new TRecentProjects(this);
    FRecentServers = new TRecentServers(this);

    // The actions come first: CreateMenus files them together with the shared project's refresh
    // action, and the start page built in CreateClientArea triggers them.
    CreateActions();
    CreateSafetyActions();
    CreateServerActions();
    FShared = new TSharedProjectUi(this, *FMainDataModule);
    CreateMenus();
    CreateToolBar();
    CreateClientArea();
    CreateStatusBar();
    CreateDialogs();
    SetUpKeyboard();
    KeepMinimumSize();

    // FormCreate reads the settings and may schedule opening a project, so it runs once every
    // widget exists.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // A window still on the screen hides as it goes, and its grids ask their
    // models for the rows once more: the rows must still be there then.
    hide();
    // Connects the user stopped waiting for end within their time-out.
    ReapServerWork(true);
    // The data module commits an open transaction and disconnects; neither
    // the window's rules nor the views follow it any more meanwhile.
    FMainDataModule->disconnect();
    delete FShared; // it leaves its hooks in the data module
    FShared = nullptr;
    // After the reset ActionListUpdate does nothing, since it checks for the missing module.
    FMainDataModule.reset();
}

// ------------------------------------------------------------------ layout

void TMainForm::CreateActions()
{
    // One row per command: the member it fills, its object name, caption, "short|long" hint,
    // shortcut, icon and handler.
    struct Spec
    {
        QAction** Target;
        const char* Name;
        const char* Caption;
        const char* Hint;
        QKeySequence Shortcut;
        const char* Icon;
        void (TMainForm::*Handler)();
    };
    const Spec specs[] = {
        {&CreateNewProjectAction, "CreateNewProjectAction", "Создать",
         "Создать|Создать новый проект", QKeySequence(Qt::CTRL | Qt::Key_N), "document-new",
         &TMainForm::CreateNewProjectActionExecute},
        {&OpenProjectAction, "OpenProjectAction", "Открыть", "Открыть|Открыть проект",
         QKeySequence(Qt::CTRL | Qt::Key_O), "document-open", &TMainForm::OpenProjectActionExecute},
        {&SaveProjectAction, "SaveProjectAction", "Сохранить", "Сохранить|Сохранить проект",
         QKeySequence(Qt::CTRL | Qt::Key_S), "document-save", &TMainForm::SaveProjectActionExecute},
        {&CloseProjectAction, "CloseProjectAction", "Закрыть", "Закрыть|Закрыть проект",
         QKeySequence(), "folder", &TMainForm::CloseProjectActionExecute},
        {&PrintReportAction, "PrintReportAction", "Отчёт", "Отчёт|Печать отчёта",
         QKeySequence(Qt::CTRL | Qt::Key_P), "document-print",
         &TMainForm::PrintReportActionExecute},
        {&ExitApplicationAction, "ExitApplicationAction", "Выход", "Выход|Завершение приложения",
         QKeySequence(Qt::CTRL | Qt::Key_E), "system-log-out",
         &TMainForm::ExitApplicationActionExecute},
        {&DeleteAllRecordsAction, "DeleteAllRecordsAction", "Удалить все записи",
         "Удалить все записи|Удалить все записи из проекта", QKeySequence(), "edit-delete",
         &TMainForm::DeleteAllRecordsActionExecute},
        {&ReadFromDeviceAction, "ReadFromDeviceAction", "Считать из прибора",
         "Считать|Считать из прибора весь архив; возвращает и результаты, удалённые из проекта",
         QKeySequence(Qt::Key_F5), "network-receive", &TMainForm::ReadFromDeviceActionExecute},
        {&ReadNewFromDeviceAction, "ReadNewFromDeviceAction", "Считать новые",
         "Считать новые|Считать из прибора только результаты новее тех, что уже есть в проекте",
         QKeySequence(Qt::SHIFT | Qt::Key_F5), "network-receive-new",
         &TMainForm::ReadNewFromDeviceActionExecute},
        {&CancelChangesAction, "CancelChangesAction", "Отменить изменения",
         "Отменить изменения|Отменить изменения в проекте", QKeySequence(), "edit-undo",
         &TMainForm::CancelChangesActionExecute},
    };
    for (const Spec& spec : specs) {
        auto* action = new QAction(QString::fromUtf8(spec.Caption), this);
        action->setObjectName(QLatin1String(spec.Name));
        SetHint(action, QString::fromUtf8(spec.Hint));
        // An empty key sequence means no shortcut.
        if (!spec.Shortcut.isEmpty())
            action->setShortcut(spec.Shortcut);
        action->setIcon(AppIcon(spec.Icon));
        // Copied out of spec, which lives only for this loop.
        const auto handler = spec.Handler;
        // The handler runs inside Guarded, so an exception shows in a box and the enabling is
        // refreshed afterwards.
        connect(action, &QAction::triggered, this,
                [this, handler] { Guarded([&] { (this->*handler)(); }); });
        // A shortcut works only for an action added to a visible widget; the window holds every
        // action, so shortcuts work before any menu opens.
        addAction(action);
        *spec.Target = action;
    }

    // One step back and forth through the project's changes; their texts
    // name the step («Отменить удаление 3 результатов»).
    QUndoStack* undo = FMainDataModule->UndoStack();
    // The stack's actions enable themselves and rename themselves after the current command, with
    // the given word placed in front of its text.
    UndoAction = undo->createUndoAction(this, QStringLiteral("Отменить"));
    UndoAction->setObjectName(QStringLiteral("UndoAction"));
    UndoAction->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    UndoAction->setStatusTip(QStringLiteral("Отменить последнее изменение"));
    UndoAction->setIcon(AppIcon("edit-undo"));
    RedoAction = undo->createRedoAction(this, QStringLiteral("Повторить"));
    RedoAction->setObjectName(QStringLiteral("RedoAction"));
    RedoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    RedoAction->setStatusTip(QStringLiteral("Повторить отменённое изменение"));
    addActions({UndoAction, RedoAction});

    miGetScreenShot = new QAction(QStringLiteral("Снимок экрана"), this);
    miGetScreenShot->setObjectName(QStringLiteral("miGetScreenShot"));
    SetHint(miGetScreenShot, QStringLiteral("Снимок экрана|Снимок экрана прибора"));
    miGetScreenShot->setIcon(AppIcon("camera-photo"));
    miGetScreenShot->setShortcut(QKeySequence(Qt::Key_F6));
    connect(miGetScreenShot, &QAction::triggered, this,
            [this] { Guarded([&] { miGetScreenShotClick(); }); });

    miSetupCommPort = new QAction(QStringLiteral("Настройка COM-порта..."), this);
    miSetupCommPort->setObjectName(QStringLiteral("miSetupCommPort"));
    SetHint(miSetupCommPort, QStringLiteral("Настройка COM-порта|Настройка COM-порта"));
    miSetupCommPort->setIcon(AppIcon("preferences-system"));
    miSetupCommPort->setShortcut(QKeySequence(Qt::Key_F7));
    connect(miSetupCommPort, &QAction::triggered, this,
            [this] { Guarded([&] { miSetupCommPortClick(); }); });

    miAbout = new QAction(QStringLiteral("О программе"), this);
    miAbout->setObjectName(QStringLiteral("miAbout"));
    miAbout->setStatusTip(QString());
    miAbout->setIcon(AppIcon("help-browser"));
    miAbout->setShortcut(QKeySequence(Qt::Key_F1));
    connect(miAbout, &QAction::triggered, this, [this] { Guarded([&] { miAboutClick(); }); });
    // Their shortcuts work wherever the focus is in the window.
    addActions({miGetScreenShot, miSetupCommPort, miAbout});
    // The filter action is made here, before the menus and the toolbar that show it.
    CreateFilterAction();
}

void TMainForm::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));

    QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("miFile"));
    file->addAction(CreateNewProjectAction);
    file->addAction(OpenProjectAction);
    QMenu* recent = file->addMenu(QStringLiteral("&Недавние проекты"));
    recent->setObjectName(QStringLiteral("miRecentProjects"));
    // The submenu's action carries the same object name so that it can be found as an action too.
    recent->menuAction()->setObjectName(QStringLiteral("miRecentProjects"));
    // A recent file goes through OpenFile, which checks that it exists and asks about unsaved
    // changes first.
    BindRecentProjectsMenu(
        recent, FRecentProjects, this,
        [this](const QString& path) { Guarded([&] { OpenFile(path); }); }, FRecentServers,
        [this](const TServerProject& server) { Guarded([&] { OpenServerProject(server); }); });
    file->addAction(OpenOnServerAction);
    file->addAction(CreateOnServerAction);
    file->addSeparator();
    file->addAction(SaveProjectAction);
    file->addAction(FShared->RefreshAction());
    file->addAction(CloseProjectAction);
    file->addSeparator();
    file->addAction(BackupProjectAction);
    file->addAction(RestoreFromPointAction);
    file->addAction(TransferToServerAction);
    file->addSeparator();
    file->addAction(PrintReportAction);
    ReportSettingsAction = file->addAction(QStringLiteral("Параметры отчёта…"));
    ReportSettingsAction->setObjectName(QStringLiteral("ReportSettingsAction"));
    ReportSettingsAction->setStatusTip(
        QStringLiteral("Организация и логотип в начале отчёта, страница с графиком"));
    connect(ReportSettingsAction, &QAction::triggered, this,
            [this] { Guarded([&] { ReportSettingsActionExecute(); }); });
    CreateExportMenu(file);
    file->addSeparator();
    file->addAction(ExitApplicationAction);

    QMenu* edit = bar->addMenu(QStringLiteral("&Правка"));
    edit->setObjectName(QStringLiteral("miEdit"));
    edit->addAction(UndoAction);
    edit->addAction(RedoAction);
    edit->addSeparator();
    edit->addAction(CancelChangesAction);
    edit->addSeparator();
    edit->addAction(DeleteAllRecordsAction);
    edit->addSeparator();
    edit->addAction(FilterAction);

    QMenu* link = bar->addMenu(QStringLiteral("&Связь"));
    link->setObjectName(QStringLiteral("miLink"));
    link->addAction(ReadFromDeviceAction);
    link->addAction(ReadNewFromDeviceAction);
    link->addAction(miGetScreenShot);
    link->addSeparator();
    link->addAction(miSetupCommPort);

    QMenu* help = bar->addMenu(QStringLiteral("По&мощь"));
    help->setObjectName(QStringLiteral("miHelp"));
    auto* actSaveSupportInfo =
        new QAction(QStringLiteral("Сохранить сведения для поддержки…"), this);
    actSaveSupportInfo->setObjectName(QStringLiteral("actSaveSupportInfo"));
    connect(actSaveSupportInfo, &QAction::triggered, this,
            [this] { Guarded([&] { SaveSupportInfo(this); }); });
    help->addAction(actSaveSupportInfo);
    help->addSeparator();
    help->addAction(miAbout);

    // Enabling is refreshed whenever a menu opens, so its items never show a stale state.
    for (QMenu* menu : {file, edit, link, help})
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::ActionListUpdate);
}

void TMainForm::CreateToolBar()
{
    ToolBar = addToolBar(QStringLiteral("Панель инструментов"));
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setMinimumHeight(35);
    ToolBar->setIconSize(QSize(22, 22));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The toolbar cannot be hidden from the window's context menu, and the next line removes that
    // menu altogether.
    ToolBar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    const auto add = [this](QAction* action) {
        ToolBar->addAction(action);
        QWidget* button = ToolBar->widgetForAction(action);
        QString name = action->objectName();
        // "SaveProjectAction" loses its last six characters and becomes "SaveProjectToolButton".
        name.chop(int(qstrlen("Action")));
        button->setObjectName(name + QStringLiteral("ToolButton"));
    };
    add(CreateNewProjectAction);
    add(OpenProjectAction);
    ToolBar->addSeparator();
    add(SaveProjectAction);
    add(CloseProjectAction);
    ToolBar->addSeparator();
    add(CancelChangesAction);
    add(DeleteAllRecordsAction);
    ToolBar->addSeparator();
    add(ReadFromDeviceAction);
    add(ReadNewFromDeviceAction);
    add(PrintReportAction);
    ToolBar->addSeparator();

    // Index 0 is MPa and index 1 kg/cm², the same order as the EffortUnit values 0 and 1.
    cboxEffortUnit = new QComboBox(ToolBar);
    cboxEffortUnit->setObjectName(QStringLiteral("cboxEffortUnit"));
    cboxEffortUnit->addItems({QStringLiteral("МПа"), QStringLiteral("кг/см2")});
    cboxEffortUnit->setEditable(false);
    // As wide as its longest item needs, in any font.
    cboxEffortUnit->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cboxEffortUnit->setStatusTip(QStringLiteral("Единицы измерения напряжений"));
    cboxEffortUnit->setAccessibleName(QStringLiteral("Единицы измерения напряжений"));
    cboxEffortUnit->setFocusPolicy(Qt::StrongFocus);
    ToolBar->addWidget(cboxEffortUnit);
    // Only a choice by the user changes the unit; choosing from the program
    // (at start) does not come here.
    connect(cboxEffortUnit, &QComboBox::activated, this,
            [this](int index) { Guarded([&] { cboxEffortUnitChange(index); }); });
    ToolBar->addSeparator();
    add(FilterAction);
}

void TMainForm::CreateClientArea()
{
    // What the user sees while no project is open: a bevelled, empty frame.
    auto* clientFrame = new QFrame(this);
    clientFrame->setObjectName(QStringLiteral("ClientFrame"));
    clientFrame->setFrameShape(QFrame::StyledPanel);
    clientFrame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(clientFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(clientFrame);

    // The tabs stay hidden while no project is open; OpenProject shows them and every path that
    // closes a project hides them again.
    PageControl = new QTabWidget(clientFrame);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setDocumentMode(false);
    PageControl->setUsesScrollButtons(false);
    frameLayout->addWidget(PageControl);
    // The empty-project hint and the start page go into the same frame layout as the tabs.
    CreateStartPage(clientFrame);

    auto* dsheetDesc = new QWidget;
    dsheetDesc->setObjectName(QStringLiteral("dsheetDesc"));
    auto* descLayout = new QVBoxLayout(dsheetDesc);
    descLayout->setContentsMargins(2, 2, 2, 2);
    dbmemoDesc = new TProjectTextEdit(dsheetDesc);
    dbmemoDesc->setObjectName(QStringLiteral("dbmemoDesc"));
    dbmemoDesc->setAccessibleName(QStringLiteral("Описание"));
    descLayout->addWidget(dbmemoDesc);
    PageControl->addTab(dsheetDesc, QStringLiteral("Описание"));

    // Builds one result tab: the grid above and, below it, a panel with the comment memo and a
    // navigator; the grid and memo are handed back through the reference arguments.
    const auto makeResultSheet = [](const QString& kind, TResultGrid*& grid,
                                    TProjectTextEdit*& memo) {
        auto* sheet = new QWidget;
        sheet->setObjectName(QStringLiteral("tsheet") + kind);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(2, 2, 2, 2);
        auto* splitter = new QSplitter(Qt::Vertical, sheet);
        splitter->setObjectName(QStringLiteral("Splitter") + kind);
        splitter->setHandleWidth(10);
        // Neither pane can be dragged down to nothing.
        splitter->setChildrenCollapsible(false);
        layout->addWidget(splitter);

        grid = new TResultGrid(splitter);
        grid->setObjectName(QStringLiteral("dbgrid") + kind);
        grid->setAccessibleName(kind == QLatin1String("TNZ") ? QStringLiteral("Результаты ТНЗ")
                                                             : QStringLiteral("Результаты ОСЦИ"));

        auto* panel = new QWidget(splitter);
        panel->setObjectName(QStringLiteral("Panel") + kind);
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(0, 2, 0, 0);
        panelLayout->setSpacing(2);
        auto* top = new QHBoxLayout;
        auto* label = new QLabel(QStringLiteral("Комментарий:"), panel);
        top->addWidget(label, 1, Qt::AlignBottom);
        auto* navigator = new TRecordNavigator(panel);
        navigator->setObjectName(QStringLiteral("dbnav") + kind);
        top->addWidget(navigator, 0, Qt::AlignRight);
        panelLayout->addLayout(top);
        memo = new TProjectTextEdit(panel);
        memo->setObjectName(QStringLiteral("dbmemo") + kind);
        memo->setAccessibleName(QStringLiteral("Комментарий"));
        label->setBuddy(memo);
        panelLayout->addWidget(memo, 1);

        splitter->addWidget(grid);
        splitter->addWidget(panel);
        // Extra height on a resize goes to the grid; the memo panel keeps its size.
        splitter->setStretchFactor(0, 1);
        splitter->setStretchFactor(1, 0);
        // A starting split of 300 to 80, which the splitter scales to the height it gets.
        splitter->setSizes({300, 80});
        return sheet;
    };
    // The order of the tabs gives the indexes tabDesc, tabTNZ and tabOSCI that the form compares
    // with currentIndex.
    PageControl->addTab(makeResultSheet(QStringLiteral("TNZ"), dbgridTNZ, dbmemoTNZ),
                        QStringLiteral("ТНЗ"));
    PageControl->addTab(makeResultSheet(QStringLiteral("OSCI"), dbgridOSCI, dbmemoOSCI),
                        QStringLiteral("ОСЦИ"));

    PageControl->hide();
    StartPage->StandInFor(PageControl);
}

void TMainForm::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    // The three panels sit side by side in one layout, so they never cover
    // each other: the hint panel gives way first when the window is narrow,
    // and a text longer than its panel is shortened with "…".
    auto* panels = new QWidget(bar);
    panels->setObjectName(QStringLiteral("StatusPanels"));
    auto* layout = new QHBoxLayout(panels);
    layout->setContentsMargins(0, 0, 0, 0);
    const struct
    {
        int Width;
        int MinimumWidth;
        bool GrowsWithText;
        bool Bevelled;
    } specs[3] = {{300, 60, false, false}, {65, 65, false, true}, {250, 250, true, true}};
    for (int i = 0; i < 3; ++i) {
        auto* panel =
            new TStatusPanel(specs[i].Width, specs[i].MinimumWidth, specs[i].GrowsWithText, panels);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(specs[i].Bevelled ? QFrame::StyledPanel : QFrame::NoFrame);
        panel->setFrameShadow(QFrame::Sunken);
        layout->addWidget(panel);
        StatusPanels[i] = panel;
    }
    // The stretch after the panels takes the spare width, so each keeps its given width.
    layout->addStretch(1);
    bar->addWidget(panels, 1);
    DemoPanel = new QLabel(QStringLiteral("Демо-прибор"), bar);
    DemoPanel->setObjectName(QStringLiteral("DemoPanel"));
    DemoPanel->setFrameShape(QFrame::StyledPanel);
    DemoPanel->setFrameShadow(QFrame::Sunken);
    DemoPanel->setToolTip(QStringLiteral("На COM1 отвечает демо-прибор; настройки не сохраняются"));
    bar->addPermanentWidget(DemoPanel);
    // Shown by LoadSettings or TryDemoExecute, and only in a demo run.
    DemoPanel->hide();
    ServerPanel = new QLabel(bar);
    ServerPanel->setObjectName(QStringLiteral("ServerPanel"));
    ServerPanel->setFrameShape(QFrame::StyledPanel);
    ServerPanel->setFrameShadow(QFrame::Sunken);
    bar->addPermanentWidget(ServerPanel);
    // UpdateTitle shows it while a server project is open.
    ServerPanel->hide();
}

void TMainForm::CreateDialogs()
{
    SaveDialog = new QFileDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    // Both options false: the platform's dialog where there is one, and an overwrite is asked
    // about.
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog, false);
    SaveDialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    // Hidden files and folders are listed too.
    SaveDialog->setFilter(SaveDialog->filter() | QDir::Hidden);

    OpenDialog = new QFileDialog(this);
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setWindowTitle(QStringLiteral("Открыть проект"));
    // The filter's visible text is "Файлы проектов (.fdb)"; the pattern after it
    // is hidden from the user.
    OpenDialog->setOption(QFileDialog::HideNameFilterDetails, true);
    // Two filters; after the choice the file's suffix, not the filter used, decides whether it is
    // a backup to restore.
    OpenDialog->setNameFilters({QStringLiteral("Файлы проектов (.fdb) (*.fdb)"),
                                QStringLiteral("Резервные копии Firebird (.fbk) (*.fbk)")});
    OpenDialog->setFilter(OpenDialog->filter() | QDir::Hidden);
}

void TMainForm::BindControls()
{
    TMainDataModule& store = *FMainDataModule;
    dbmemoDesc->BindDescription(store);
    // One pass per result kind: its grid gets a model of that kind, and the memo and navigator of
    // the tab are bound with that grid.
    for (const auto& [kind, grid, memo, navigator] :
         {std::tuple{TResultKind::TNZ, dbgridTNZ, dbmemoTNZ, QStringLiteral("dbnavTNZ")},
          std::tuple{TResultKind::OSCI, dbgridOSCI, dbmemoOSCI, QStringLiteral("dbnavOSCI")}}) {
        grid->SetResultModel(new TResultModel(store, kind, grid));
        memo->BindComment(store, kind, *grid);
        // The navigator is found by the object name makeResultSheet gave it ("dbnav" + kind).
        findChild<TRecordNavigator*>(navigator)->Bind(store, kind, *grid);
    }

    for (TProjectTextEdit* memo : {dbmemoDesc, dbmemoTNZ, dbmemoOSCI}) {
        connect(memo, &TProjectTextEdit::TextNotRepresentable, this, [this] {
            StatusPanels[0]->SetFullText(
                QStringLiteral("Символы вне кодировки Windows-1251 сохранены как «?»"));
        });
    }
    // The enabling rules follow what they depend on: the project opening and
    // closing, its pending changes (typing into a memo starts one), its rows,
    // a load of its rows, and the tab shown.
    TMainDataModule* dataModule = FMainDataModule.get();
    connect(dataModule, &TMainDataModule::DatabaseOpenChanged, this, &TMainForm::ActionListUpdate);
    connect(dataModule, &TMainDataModule::ModifiedChanged, this, &TMainForm::ActionListUpdate);
    connect(dataModule, &TMainDataModule::ModifiedChanged, this, &TMainForm::UpdateTitle);
    connect(dataModule, &TMainDataModule::RowCountChanged, this, &TMainForm::ActionListUpdate);
    connect(dataModule, &TMainDataModule::LoadingStarted, this, &TMainForm::ActionListUpdate);
    connect(dataModule, &TMainDataModule::LoadingCancelled, this, &TMainForm::ActionListUpdate);
    connect(PageControl, &QTabWidget::currentChanged, this, &TMainForm::ActionListUpdate);
}

void TMainForm::CreateResultViews()
{
    // Index 0 is TNZ and 1 OSCI; ReportRequest picks the views the same way.
    FResultViews[0] = InstallResultViews(TResultKind::TNZ, *FMainDataModule, *dbgridTNZ);
    FResultViews[1] = InstallResultViews(TResultKind::OSCI, *FMainDataModule, *dbgridOSCI);
    CreateFilterBars();
}

// ------------------------------------------------------------------ start-up

void TMainForm::FormCreate()
{
    // Progress of a background load goes to the third panel; ActionListUpdate clears it once
    // loading is over.
    connect(FMainDataModule.get(), &TMainDataModule::LoadingProgress, this, [this](int percent) {
        StatusPanels[2]->SetFullText(QStringLiteral("Загрузка результатов: %1 %").arg(percent));
    });
    connect(FMainDataModule.get(), &TMainDataModule::LoadingFinished, this,
            &TMainForm::ProjectLoaded);
    BindControls();
    CreateResultViews();
    // Run before the settings are read, so the actions are right even if reading them throws.
    ActionListUpdate();
    try {
        LoadSettings();
        // The module gets the unit before the combo shows it; setCurrentIndex does not emit
        // activated, so cboxEffortUnitChange does not run again.
        FMainDataModule->SetEffortUnit(FSettings.EffortUnit);
        FSafety->SetPlace(TAppPaths::RestorePointsDir(), FSettings.RestorePointsKept);
        cboxEffortUnit->setCurrentIndex(FSettings.EffortUnit == 0 ? 0 : 1);
        ActionListUpdate();
        // Without a projects folder in the settings the default one is made and stored; if it
        // cannot be made, the error skips the rest of this block.
        if (FSettings.ProjectPath.isEmpty())
            CreateProjectDir();
        // A demo run does not open the last project: demo results must not
        // land in real work unless the user opens it on purpose.
        // The window comes first: the last project is attached once it is up,
        // so a failure shows over it, not over an empty screen.
        const QString last = ProjectName;
        // LoadSettings put the last project into ProjectName; it is cleared because nothing is
        // open yet, and the name lives on in last.
        SetProjectName(QString());
        // Only when no file was given, outside a demo run, and while the last project still exists
        // as a file.
        if (!FDemoRun && FOptions.File.isEmpty() && !last.isEmpty() && QFileInfo(last).isFile()) {
            // Set after SetProjectName, which clears it; SaveSettings writes this name back if the
            // window closes before the project opens.
            KeptProjectName = last;
            // A zero-delay timer runs after the constructor has returned and the window can be
            // shown.
            QTimer::singleShot(0, this, [this, last] { OpenLastProjectWhenShown(last); });
        }
        // A file given on the command line is opened instead of the last
        // project, once the window is up (a backup shows its progress).
        if (!FOptions.File.isEmpty())
            QTimer::singleShot(0, this, [this] { Guarded([&] { OpenFile(FOptions.File); }); });
    } catch (const std::exception& error) {
        // The window opens all the same, without the steps after the error.
        const QString text = QString::fromUtf8(error.what());
        QTimer::singleShot(0, this, [this, text] { ::ShowError(this, text); });
    }
    // Run again after the try, so the enabling matches whatever steps succeeded.
    ActionListUpdate();
}

void TMainForm::OpenLastProjectWhenShown(const QString& last)
{
    // Attaching takes the window's thread for a moment: a window on its way
    // to the screen gets there first.
    QWindow* window = windowHandle();
    // Only a window that is shown but not yet exposed waits; one not shown at all opens the
    // project at once.
    if (isVisible() && window && !window->isExposed()) {
        auto* watcher =
            new TExposeWatcher(window, [this, last] { OpenLastProjectWhenShown(last); });
        // The watcher is owned by the window and deletes itself.
        Q_UNUSED(watcher);
        return;
    }
    // Opening or closing any project meanwhile changes KeptProjectName, and then the last project
    // is not opened over the user's choice.
    if (KeptProjectName == last && !FMainDataModule->IsDatabaseOpen() &&
        !FMainDataModule->IsLoading())
        Guarded([&] { OpenProject(last); });
}

void TMainForm::LoadSettings()
{
    const TIniFile ini(TAppPaths::SettingsFile());
    // A COM1 the user mapped is always used as mapped; only an unmapped COM1
    // is given to the demo meter.
    FDemoRun = !FOptions.DemoMeter.isEmpty() && !IsPortMapped(ini, 1);
    // The port paths are installed before anything opens a port.
    InstallPortPaths(FDemoRun ? FOptions.DemoMeter : QString());
    FSettings = TAppSettings::Read(ini);
    FRecentProjects->Read(ini);
    FRecentServers->Read(ini);
    // ProjectName is filled from the file; FormCreate reads and clears it again.
    SetProjectName(FSettings.LastProject);
    FMainDataModule->SetEffortTolerance(FSettings.EffortTolerance);
    FMainDataModule->DatabasePassword = FSettings.DatabasePassword;
    // The demo meter answers on COM1, so the chosen port is overridden for this run; SaveSettings
    // writes nothing in a demo run.
    if (FDemoRun)
        FSettings.PortNumber = 1;
    DemoPanel->setVisible(FDemoRun);
    UpdateStartPage();
    RestoreWindowState(ini);
}

void TMainForm::SaveSettings()
{
    // A demo run leaves the user's settings exactly as they were.
    if (FDemoRun)
        return;
    const QString fileName = TAppPaths::SettingsFile();
    // The settings file's folder may not exist yet under the user's configuration folder.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    TIniFile ini(fileName);
    // A copy, so the values set for writing do not change FSettings.
    TAppSettings settings = FSettings;
    // With no project open the kept name is used: a project that failed to open for a moment, or
    // the last one not yet reopened, stays the last project.
    settings.LastProject = GetProjectName().isEmpty() ? KeptProjectName : GetProjectName();
    // A server project is offered again among the recent ones, not opened
    // by itself at the next start (it would need its password first).
    if (FMainDataModule->ServerProject())
        settings.LastProject.clear();
    // The tolerance may have changed in the module while running, so it is taken from there.
    settings.EffortTolerance = FMainDataModule->EffortTolerance();
    // The window's state is written even when a value above could not be.
    std::exception_ptr firstError;
    try {
        settings.Write(ini);
    } catch (const TIniWriteError&) {
        firstError = std::current_exception();
    }
    try {
        FRecentProjects->Write(ini);
        FRecentServers->Write(ini);
    } catch (const TIniWriteError&) {
        if (!firstError)
            firstError = std::current_exception();
    }
    try {
        SaveWindowState(ini);
    } catch (const TIniWriteError&) {
        if (!firstError)
            firstError = std::current_exception();
    }
    // Only the first of up to three errors is thrown, after every part has been tried.
    if (firstError)
        std::rethrow_exception(firstError);
}

void TMainForm::SetProjectName(const QString& name)
{
    ProjectName = name;
    // Any new name ends keeping an earlier one; callers that want one kept set KeptProjectName
    // after this call.
    KeptProjectName.clear();
    UpdateTitle();
}

void TMainForm::CreateProjectDir()
{
    const QString dir = TAppPaths::DefaultProjectsDir();
    // An existing folder is used as it is; one that cannot be made throws with its path as the
    // message.
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw std::runtime_error(QDir::toNativeSeparators(dir).toStdString());
    // Stored with a trailing slash.
    FSettings.ProjectPath = dir + QLatin1Char('/');
}

// ------------------------------------------------------------------ enabling

void TMainForm::ActionListUpdate()
{
    // Null once the destructor has reset the module; signals that come late do nothing.
    if (!FMainDataModule)
        return;
    const bool open = FMainDataModule->IsDatabaseOpen();
    const bool modified = open && FMainDataModule->IsModified();
    const bool rows = open && !FMainDataModule->IsAllEmpty();
    const int tab = PageControl->currentIndex();
    // While the rows load, only closing the project is offered.
    const bool loading = FMainDataModule->IsLoading();
    if (!loading)
        StatusPanels[2]->SetFullText(QString());
    if (FShared)
        FShared->UpdateActions();

    SaveProjectAction->setEnabled(open && modified);
    CancelChangesAction->setEnabled(open && modified);
    CloseProjectAction->setEnabled(open || loading);
    ReadFromDeviceAction->setEnabled(open);
    ReadNewFromDeviceAction->setEnabled(open);
    // Reporting and deleting everything need rows and a results tab; on the description tab both
    // are off.
    PrintReportAction->setEnabled(open && rows && tab != tabDesc);
    DeleteAllRecordsAction->setEnabled(open && rows && tab != tabDesc);
    // A server keeps its own backups; restore points are of local files.
    const bool onServer = FMainDataModule->ServerProject().has_value();
    // None of the three while loading or for a project on a server.
    BackupProjectAction->setEnabled(open && !loading && !onServer);
    RestoreFromPointAction->setEnabled(open && !loading && !onServer);
    TransferToServerAction->setEnabled(open && !loading && !onServer);
    dbmemoTNZ->setEnabled(open && !FMainDataModule->IsTNZEmpty());
    dbmemoOSCI->setEnabled(open && !FMainDataModule->IsOSCIEmpty());
    // The hint shows only for an open project with no rows of either kind whose loading is over.
    EmptyProjectHint->setVisible(open && !rows && !loading);
}

void TMainForm::KeepMinimumSize()
{
    // 640 × 480 at the least, and never less than the controls shown need in
    // the desktop's font (the tabs of a project need more than the empty frame)
    // but never more than the screen holds: on a small screen (or a large
    // scale) the menus stay in reach and the panes give way.
    QSize least = QSize(640, 480).expandedTo(minimumSizeHint());
    if (const QScreen* shownOn = screen()) {
        // frameGeometry includes the title bar and borders, so the difference is just their size.
        const QSize frame = frameGeometry().size() - size(); // title bar and borders
        // Controls needing 900 × 700 on a screen holding 1366 × 728 with a 30-pixel title bar give
        // a minimum of 900 × 698.
        least = least.boundedTo(shownOn->availableGeometry().size() - frame);
    }
    // This runs on every layout request and Show, so the minimum is set only when it changes.
    if (least != minimumSize())
        setMinimumSize(least);
}

bool TMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        // The base class handles the event first, so minimumSizeHint below reflects the new
        // layout.
        const bool handled = QMainWindow::event(event);
        // Moved to another screen, the window may have to fit a smaller one.
        if (event->type() == QEvent::Show)
            if (QWindow* window = windowHandle())
                connect(window, &QWindow::screenChanged, this, &TMainForm::KeepMinimumSize,
                        Qt::UniqueConnection);
        KeepMinimumSize();
        // Panes inside splitters settle their sizes a turn later.
        QTimer::singleShot(0, this, &TMainForm::KeepMinimumSize);
        return handled;
    }
    if (event->type() == QEvent::StatusTip) {
        // The long part of the hint under the pointer goes to the first panel.
        StatusPanels[0]->SetFullText(static_cast<QStatusTipEvent*>(event)->tip());
        // True keeps QMainWindow from also putting the tip into its own status bar message.
        return true;
    }
    return QMainWindow::event(event);
}

// ------------------------------------------------------------------ errors

void TMainForm::Guarded(const std::function<void()>& command)
{
    // Only std::exception is caught; the enabling is refreshed whether or not the command threw.
    try {
        command();
    } catch (const std::exception& error) {
        ::ShowError(this, QString::fromUtf8(error.what()));
    }
    ActionListUpdate();
}

// ------------------------------------------------------------------ project commands

int TMainForm::AskSaveQuestion()
{
    QMessageBox box(QMessageBox::Warning, Title,
                    QStringLiteral("Сохранить изменеия в проекте") + QLatin1Char('\n') +
                        FileNamePart(ProjectName) + QStringLiteral(" ?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("SaveQuestion"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    // Returns the button pressed; Escape gives Cancel.
    return box.exec();
}

bool TMainForm::ProjectCloseQuery()
{
    // Nothing to save: the project may close, but closing it is left to the caller.
    if (!FMainDataModule->IsModified())
        return true;
    const int answer = AskSaveQuestion();
    if (answer == QMessageBox::Yes) {
        // If saving throws, the project stays open with its changes and the error goes to the
        // caller.
        SaveWithRestorePoint();
        FMainDataModule->CloseDatabase();
        return true;
    }
    if (answer == QMessageBox::No) {
        FMainDataModule->DiscardChanges();
        FMainDataModule->CloseDatabase();
        return true;
    }
    // Cancel keeps the project open.
    return false;
}

bool TMainForm::CloseBeforeNewProject()
{
    if (!FMainDataModule->IsDatabaseOpen() && !FMainDataModule->IsLoading())
        return true;
    if (!ProjectCloseQuery())
        return false;
    PageControl->hide();
    SetProjectName(QString());
    // Closed here as well, because ProjectCloseQuery closes nothing for an unmodified project.
    FMainDataModule->CloseDatabase();
    return true;
}

// Only asks: closing is left to CloseForNewProject, so the project stays open if the user then
// cancels the file dialog; No is kept as DiscardAndClose until then.
TMainForm::TCloseAnswer TMainForm::AskBeforeNewProject()
{
    if (!FMainDataModule->IsDatabaseOpen() && !FMainDataModule->IsLoading())
        return TCloseAnswer::Close;
    if (!FMainDataModule->IsModified())
        return TCloseAnswer::Close;
    switch (AskSaveQuestion()) {
    case QMessageBox::Yes:
        // An error here ends the command before any dialog, project open.
        SaveWithRestorePoint();
        return TCloseAnswer::Close;
    case QMessageBox::No:
        return TCloseAnswer::DiscardAndClose;
    default:
        return TCloseAnswer::Keep;
    }
}

void TMainForm::CloseForNewProject(TCloseAnswer answer)
{
    if (!FMainDataModule->IsDatabaseOpen() && !FMainDataModule->IsLoading())
        return;
    // Changes are dropped only now, after the user has picked a file.
    if (answer == TCloseAnswer::DiscardAndClose)
        FMainDataModule->DiscardChanges();
    PageControl->hide();
    SetProjectName(QString());
    FMainDataModule->CloseDatabase();
}

void TMainForm::CreateNewProjectActionExecute()
{
    const TCloseAnswer answer = AskBeforeNewProject();
    if (answer == TCloseAnswer::Keep)
        return;
    SaveDialog->setDefaultSuffix(QStringLiteral("fdb"));
    SaveDialog->setNameFilter(QStringLiteral("Файлы проектов (*.fdb)"));
    SaveDialog->selectNameFilter(QStringLiteral("Файлы проектов (*.fdb)"));
    SaveDialog->setDirectory(FSettings.ProjectPath);
    // An empty selection clears a name left from an earlier use of the shared dialog.
    SaveDialog->selectFile(QString());
    SaveDialog->setWindowTitle(QStringLiteral("Новый проект"));
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty())
        return;
    const QString path = SaveDialog->selectedFiles().constFirst();
    // The old project closes only once a file has been chosen.
    CloseForNewProject(answer);
    // The file is removed so the new database can take its path; the dialog has already asked
    // about overwriting it.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return; // held by another program or protected: end without a message
    TProjectError error;
    if (FMainDataModule->CreateDatabase(path, &error)) {
        // Opened at once, not in the background.
        OpenProject(path, false);
    } else {
        // No project is open after a failed create, and the title says so.
        SetProjectName(QString());
        QMessageBox box(QMessageBox::Critical, Title,
                        QStringLiteral("Не удалось создать проект!\n") + error.Reason,
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("CreateFailedBox"));
        box.exec();
    }
}

void TMainForm::OpenProjectActionExecute()
{
    // Taken before anything closes, so a failed open can fall back to it.
    const QString lastProject = GetProjectName().isEmpty() ? KeptProjectName : GetProjectName();
    const TCloseAnswer answer = AskBeforeNewProject();
    if (answer == TCloseAnswer::Keep)
        return;
    OpenDialog->setDirectory(FSettings.ProjectPath);
    OpenDialog->selectFile(QString());
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty())
        return;
    const QString path = OpenDialog->selectedFiles().constFirst();
    CloseForNewProject(answer);
    // The suffix decides without regard to case: "x.FBK" is restored as a backup first.
    if (QFileInfo(path).suffix().compare(QLatin1String("fbk"), Qt::CaseInsensitive) == 0) {
        RestoreBackup(path);
    } else {
        // A file that fails to open here never becomes the last project.
        FLastProjectBeforeOpen = lastProject;
        OpenProject(path);
        // A background open ends in ProjectLoaded, which uses or clears it; an open already
        // finished or failed needs it no longer.
        if (!FMainDataModule->IsLoading())
            FLastProjectBeforeOpen.reset();
    }
}

void TMainForm::OpenFile(const QString& path)
{
    const bool open = FMainDataModule->IsDatabaseOpen() || FMainDataModule->IsLoading();
    // The project already open is not opened again.
    if (open && TRecentProjects::SameFile(path, GetProjectName()))
        return;
    // Checked before the open project is given up for it.
    if (!QFileInfo(path).isFile()) {
        QMessageBox box(QMessageBox::Critical, Title,
                        QStringLiteral("Не удалось открыть проект!\nФайла нет: ") +
                            QDir::toNativeSeparators(path),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("OpenFailedBox"));
        box.exec();
        return;
    }
    // The user may keep the open project by cancelling.
    if (!CloseBeforeNewProject())
        return;
    if (QFileInfo(path).suffix().compare(QLatin1String("fbk"), Qt::CaseInsensitive) == 0)
        RestoreBackup(path);
    else
        OpenProject(path);
}

void TMainForm::OpenFromOutside(const QString& file)
{
    BringForward();
    if (file.isEmpty())
        return;
    // The latest request wins; one already waiting is not opened as well.
    const bool waiting = !FPendingFile.isEmpty();
    FPendingFile = file;
    // Only the first request schedules OpenPendingFile; later ones just replace the file it will
    // take.
    if (!waiting)
        QTimer::singleShot(0, this, &TMainForm::OpenPendingFile);
}

void TMainForm::OpenPendingFile()
{
    // A command that waits for the user in a window of its own (a dialog, a
    // reading, a question) goes on undisturbed; the file waits for it.
    if (QApplication::activeModalWidget() != nullptr) {
        // Checked again every 200 ms until no modal window is up.
        QTimer::singleShot(200, this, &TMainForm::OpenPendingFile);
        return;
    }
    // Emptied here, so the next request schedules a new attempt.
    const QString file = std::exchange(FPendingFile, QString());
    if (!file.isEmpty())
        Guarded([&] { OpenFile(file); });
}

void TMainForm::BringForward()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // A window that waits for the user comes with it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TMainForm::RestoreBackup(const QString& backup)
{
    const QFileInfo info(backup);
    // The project is restored beside its backup under the same base name: /p/site.a.fbk gives
    // /p/site.a.fdb.
    const QString target = info.dir().filePath(info.completeBaseName() + QStringLiteral(".fdb"));
    if (QFileInfo::exists(target)) {
        QMessageBox ask(QMessageBox::Warning, Title,
                        QStringLiteral("Файл %1 уже есть.\nЗаменить его проектом из резервной "
                                       "копии?")
                            .arg(FileNamePart(target)),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setObjectName(QStringLiteral("ReplaceProjectBox"));
        // No is the default, so Enter does not replace a project.
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return;
    }

    const std::optional<TProjectError> failure =
        RestoreWithProgress(this, backup, target, FMainDataModule->DatabasePassword.toUtf8());
    if (!failure) {
        OpenProject(target);
        return;
    }
    // A restore the user cancelled ends without a message.
    if (failure->Fault == TProjectFault::Cancelled)
        return;
    QMessageBox box(QMessageBox::Critical, Title,
                    QStringLiteral("Не удалось открыть проект!\n") + failure->Reason,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("OpenFailedBox"));
    box.exec();
}

void TMainForm::OpenProject(const QString& name, bool inBackground)
{
    const QString path = name; // name may be ProjectName itself, emptied below
    TProjectError error;
    const bool opened = inBackground ? FMainDataModule->BeginOpenDatabase(path, &error)
                                     : FMainDataModule->OpenDatabase(path, &error);
    if (!opened) {
        // For triggers of an old kind the user is offered a rebuild; once accepted,
        // OfferKeyTriggerRebuild has already reopened the project or reported the failure, so
        // nothing more is done here.
        if (error.Fault == TProjectFault::OldKeyTriggerCode &&
            OfferKeyTriggerRebuild(path, error, inBackground))
            return;
        ShowOpenFailed(path, error);
        return;
    }
    SetProjectName(path);
    FRecentProjects->Add(path);
    // The last project is written at once, not only at exit; a demo run writes nothing.
    if (!FDemoRun)
        WriteLastProject(TAppPaths::SettingsFile(), path);
    ChooseTab();
    PageControl->show();
    // A background load shows its progress and restores the filters in ProjectLoaded; an open
    // already finished restores them now.
    if (FMainDataModule->IsLoading())
        StatusPanels[2]->SetFullText(QStringLiteral("Загрузка результатов: 0 %"));
    else
        RestoreFilters();
    ActionListUpdate();
    ScrollToCurrentRows();
}

void TMainForm::ProjectLoaded(bool ok)
{
    if (ok) {
        // The open succeeded, so the project open before it is not needed as a fallback.
        FLastProjectBeforeOpen.reset();
        RestoreFilters();
        ChooseTab();
        ScrollToCurrentRows();
    } else {
        // The project is closed by now; its name says where it was.
        const std::optional<TServerProject> server = TServerProject::FromAddress(GetProjectName());
        std::optional<TProjectError> failure = FMainDataModule->LoadFailure();
        // A database that is no project of ours is not offered again.
        if (server && failure)
            FRecentServers->Remove(*server);
        // Without a reason from the module a general one is given, naming the server or the file.
        if (!failure)
            failure = TProjectError{
                TProjectFault::Damaged,
                server ? QStringLiteral("Не удалось прочитать результаты измерений с сервера.")
                       : QStringLiteral("Не удалось прочитать результаты измерений из файла.")};
        ShowOpenFailed(GetProjectName(), *failure);
    }
    ActionListUpdate();
}

void TMainForm::ShowOpenFailed(const QString& path, const TProjectError& error)
{
    SetProjectName(QString());
    // A file that is only held or unreadable for now stays the last project;
    // one that is gone or not a project does not.
    const bool transient = error.Fault == TProjectFault::Locked ||
                           error.Fault == TProjectFault::ReadOnly ||
                           error.Fault == TProjectFault::NoAccess;
    // A project open before this attempt stays the last one; otherwise a transient fault on a file
    // that exists keeps the failing file, and a missing file keeps nothing.
    if (FLastProjectBeforeOpen)
        KeptProjectName = *std::exchange(FLastProjectBeforeOpen, std::nullopt);
    else if (transient && QFileInfo::exists(path))
        KeptProjectName = path;
    PageControl->hide();
    QMessageBox box(QMessageBox::Critical, Title,
                    QStringLiteral("Не удалось открыть проект!\n") + error.Reason, QMessageBox::Ok,
                    this);
    box.setObjectName(QStringLiteral("OpenFailedBox"));
    box.exec();
}

void TMainForm::ChooseTab()
{
    // The TNZ tab first, then OSCI, then the description when both are empty.
    if (!FMainDataModule->IsTNZEmpty())
        PageControl->setCurrentIndex(tabTNZ);
    else if (!FMainDataModule->IsOSCIEmpty())
        PageControl->setCurrentIndex(tabOSCI);
    else
        PageControl->setCurrentIndex(tabDesc);
}

void TMainForm::SaveProjectActionExecute()
{
    SaveWithRestorePoint();
}

void TMainForm::CloseProjectActionExecute()
{
    if (!ProjectCloseQuery())
        return;
    PageControl->hide();
    SetProjectName(QString());
    // Closed here as well for the unmodified case, in which ProjectCloseQuery closes nothing.
    FMainDataModule->CloseDatabase();
    if (!FDemoRun)
        WriteLastProject(TAppPaths::SettingsFile(), QString());
}

void TMainForm::CancelChangesActionExecute()
{
    FMainDataModule->DiscardChanges();
}

void TMainForm::DeleteAllRecordsActionExecute()
{
    QMessageBox box(QMessageBox::Warning, Title, QStringLiteral("Удалить все записи из проекта?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("DeleteAllQuestion"));
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    // On the description tab nothing is deleted; ActionListUpdate keeps the action off there.
    switch (PageControl->currentIndex()) {
    case tabTNZ:
        FMainDataModule->DeleteAllTNZRecords();
        break;
    case tabOSCI:
        FMainDataModule->DeleteAllOSCIRecords();
        break;
    default:
        break;
    }
}

void TMainForm::ExitApplicationActionExecute()
{
    close();
}

void TMainForm::UpdateTitle()
{
    const std::optional<TServerProject> server = FMainDataModule->ServerProject();
    // The server panel shows only with a server project that has a name.
    ServerPanel->setVisible(server && !ProjectName.isEmpty());
    if (server) {
        // Short in the status bar; the whole address and the user in its tip.
        TServerProject shown = *server;
        // Only the database's file name goes into the panel; the full address goes into its
        // tooltip.
        shown.Database = FileNamePart(server->Database);
        ServerPanel->setText(QStringLiteral("Сервер ") + shown.Address());
        ServerPanel->setToolTip(QStringLiteral("Проект на сервере %1, пользователь %2")
                                    .arg(server->Address(), server->User));
    }
    if (ProjectName.isEmpty()) {
        setWindowTitle(Title);
        return;
    }
    if (server) {
        // Gives "Title - [work.fdb — сервер <address>] *" while changes are pending.
        setWindowTitle(Title + QStringLiteral(" - [") + FileNamePart(server->Database) +
                       QStringLiteral(" — сервер ") + server->Address() + QStringLiteral("]") +
                       (FMainDataModule->IsModified() ? QStringLiteral(" *") : QString()));
        return;
    }
    // A star while there is something to save, as desktop programs show it.
    setWindowTitle(Title + QStringLiteral(" - [") + FileNamePart(ProjectName) +
                   QStringLiteral("]") +
                   (FMainDataModule->IsModified() ? QStringLiteral(" *") : QString()));
}

void TMainForm::cboxEffortUnitChange(int index)
{
    // Index 0 gives 0 and any other index 1, the two values EffortUnit takes.
    FSettings.EffortUnit = index == 0 ? 0 : 1;
    FMainDataModule->SetEffortUnit(FSettings.EffortUnit);
}

// ------------------------------------------------------------------ device and dialogs

void TMainForm::ReadFromDeviceActionExecute()
{
    // The tab is chosen only when reading reports success; scrolling runs either way.
    if (ReadFromDevice(this, *FMainDataModule, FSettings.PortNumber, BaudRate))
        ChooseTab();
    ScrollToCurrentRows();
}

void TMainForm::ReadNewFromDeviceActionExecute()
{
    const TMainDataModule* module = FMainDataModule.get();
    // held(kind) tests whether a result of that kind with that number and time is already in the
    // project.
    const auto held = [module](TResultKind kind) {
        return [module, kind](double dateTime, int32_t number) {
            return module->ResultExists(kind, number, dateTime);
        };
    };
    if (ReadNewFromDevice(this, *FMainDataModule, FSettings.PortNumber, BaudRate,
                          held(TResultKind::TNZ), held(TResultKind::OSCI)))
        ChooseTab();
    ScrollToCurrentRows();
}

void TMainForm::PrintReportActionExecute()
{
    const int tab = PageControl->currentIndex();
    // Only on a results tab.
    if (tab != tabTNZ && tab != tabOSCI)
        return;
    const auto rows = ReportedRows(tab == tabTNZ ? TResultKind::TNZ : TResultKind::OSCI);
    // Without rows to report nothing is printed.
    if (!rows)
        return;
    TReportRequest request = ReportRequest(*rows);
    PrintReport(this, request);
}

void TMainForm::ReportSettingsActionExecute()
{
    EditReportSettings(this, FSettings.Report);
}

namespace {

// A chart in a closed pane has no size of its own: for the report it is
// laid out at a screen's size (the pane sizes it again when it opens), and
// given the moment to place its points. Gives the part of the chart's scene
// to draw.
QRectF PrepareChartView(TResultChartView* view)
{
    if (!view->isVisible()) {
        view->resize(900, 600);
        view->chart()->resize(QSizeF(900, 600));
        view->setSceneRect(view->chart()->geometry());
        // User input is kept out while the chart settles, so nothing the user does runs in the
        // middle of building a report.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // The chart's rectangle in its scene, later drawn into the page.
    return view->chart()->geometry();
}

// "n 12;  среднее 3,4; …" of a row of figures under the grid.
QString FigureLine(const TFigureTexts::TLine& line)
{
    const char* const names[] = {"n", "среднее", "мин.", "макс.", "ст.откл.", "нет «?»"};
    QStringList parts;
    // Cells match the six names by position; an empty cell drops its name too.
    for (int c = 0; c < 6; ++c)
        if (!line.Cells[c].isEmpty())
            parts << QString::fromUtf8(names[c]) + u' ' + line.Cells[c];
    return parts.join(QStringLiteral(";  "));
}

// "Записей: 12" as a label and its value.
std::pair<QString, QString> LabelAndValue(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return {text, {}};
    // The colon stays with the label: "Записей: 12" gives "Записей:" and "12"; text without a
    // colon is all label.
    return {text.left(colon + 1), text.mid(colon + 1).trimmed()};
}

} // namespace

TReportRequest TMainForm::ReportRequest(std::vector<int> onlyRows) const
{
    // Any tab but OSCI counts as stress (TNZ); callers come here only from the TNZ or OSCI tab.
    const bool stress = PageControl->currentIndex() != tabOSCI;
    const TResultGrid* grid = stress ? dbgridTNZ : dbgridOSCI;
    TReportRequest request;
    request.Rows = grid->model();
    request.OnlyRows = std::move(onlyRows);
    request.Stress = stress;
    request.EffortUnit = FSettings.EffortUnit;
    TReportFacts& facts = request.Facts;
    facts.Filter = FilterWords(stress ? TResultKind::TNZ : TResultKind::OSCI);
    facts.Organisation = FSettings.Report.Organisation;
    facts.LogoPath = FSettings.Report.LogoPath;
    facts.ProjectName = QDir::toNativeSeparators(ProjectName);
    facts.Description = FMainDataModule->DescriptionText();
    if (stress)
        facts.Tolerance =
            QStringLiteral("±%1 %").arg(QString::number(FMainDataModule->EffortTolerance(), 'g', 6)
                                            .replace(u'.', FMainDataModule->DecimalSeparator()));
    if (const TResultViews* views = FResultViews[stress ? 0 : 1]) {
        // Every row shown: the figures as the grid shows them (they follow
        // every change at once, and reading them again would refit the
        // charts). Some rows: the same figures of those rows alone.
        TFigureTexts selected;
        // The chosen rows are rows of the grid; through a TResultView model each becomes its row
        // in the table before the figures are computed, and without one it is used as it is.
        if (!request.OnlyRows.empty()) {
            const auto* view = qobject_cast<const TResultView*>(grid->model());
            std::vector<int32_t> tableRows;
            tableRows.reserve(request.OnlyRows.size());
            for (int row : request.OnlyRows)
                tableRows.push_back(view ? view->SourceRow(row) : row);
            selected = FigureTexts(stress ? TResultKind::TNZ : TResultKind::OSCI, *FMainDataModule,
                                   tableRows);
        }
        const TFigureTexts& figures = request.OnlyRows.empty() ? views->Figures() : selected;
        facts.Figures.push_back(LabelAndValue(figures.Rows));
        for (const TFigureTexts::TLine& line : figures.Lines)
            facts.Figures.emplace_back(line.Name, FigureLine(line));
        // The Out text is added only when it is not empty.
        if (!figures.Out.isEmpty())
            facts.Figures.push_back(LabelAndValue(figures.Out));
        // A chart page only when the report settings ask for one and the views have a chart panel.
        if (FSettings.Report.Chart && views->ChartPanel()) {
            // The painter callback runs later; through the QPointer it draws nothing if the chart
            // is gone by then.
            const QPointer<TResultChartView> chart = views->ChartPanel()->CurrentChart();
            const QRectF shown = PrepareChartView(chart);
            facts.PaintChart = [chart, shown](QPainter& painter, const QRectF& target) {
                // Draws the prepared part of the scene into target, keeping the chart's
                // proportions.
                if (chart)
                    chart->scene()->render(&painter, target, shown, Qt::KeepAspectRatio);
            };
        }
    }
    return request;
}

void TMainForm::miGetScreenShotClick()
{
    const QString picture = TAppPaths::ScreenShotFile();
    // The folder may not exist yet for an installed program.
    QDir().mkpath(QFileInfo(picture).absolutePath());
    GetDeviceScreenShot(this, FSettings.PortNumber, BaudRate, FSettings.InkColor,
                        FSettings.BackgroundColor, picture);
}

void TMainForm::miSetupCommPortClick()
{
    SetupCommPort(this, FSettings.PortNumber);
    // Whether the demo is offered depends on the port being set up, so it is checked again.
    UpdateStartPage();
}

void TMainForm::miAboutClick()
{
    ShowAbout(this);
}

// ------------------------------------------------------------------ closing

bool TMainForm::FormCloseQuery()
{
    if (FMainDataModule->IsDatabaseOpen() || FMainDataModule->IsLoading()) {
        // A project still loading is asked about too, since it is open in the module.
        if (!ProjectCloseQuery())
            return false;
    }
    return true;
}

void TMainForm::FormClose()
{
    SaveSettings();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool mayClose = false;
    try {
        mayClose = FormCloseQuery();
    } catch (const std::exception& error) {
        // Saving failed: the project stays open with its changes.
        ::ShowError(this, QString::fromUtf8(error.what()));
        mayClose = false;
    }
    if (!mayClose) {
        // ignore keeps the window and the project open.
        event->ignore();
        ActionListUpdate();
        return;
    }
    try {
        FormClose();
    } catch (const std::exception& error) {
        // The settings could not be written; the program still ends, since
        // keeping it open would not make the file writable.
        ::ShowError(this, QString::fromUtf8(error.what()));
    }
    event->accept();
}

// ------------------------------------------------------------------ keeping measurements safe

void TMainForm::CreateSafetyActions()
{
    FSafety = new TProjectSafety(this, *FMainDataModule);
    connect(FSafety, &TProjectSafety::Told, this, [this](const QString& text) {
        // A box that is not modal and is deleted when closed, so the message does not hold up what
        // is running.
        auto* box = new QMessageBox(QMessageBox::Warning, Title, text, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("RestorePointNotMadeBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });

    BackupProjectAction = new QAction(QStringLiteral("Сохранить резервную копию..."), this);
    BackupProjectAction->setObjectName(QStringLiteral("BackupProjectAction"));
    SetHint(BackupProjectAction,
            QStringLiteral("Резервная копия|Сохранить проект (как он сохранён) в файл резервной "
                           "копии .fbk"));
    BackupProjectAction->setIcon(AppIcon("document-save-as"));
    connect(BackupProjectAction, &QAction::triggered, this,
            [this] { Guarded([&] { BackupProjectActionExecute(); }); });

    RestoreFromPointAction = new QAction(QStringLiteral("Восстановить из копии..."), this);
    RestoreFromPointAction->setObjectName(QStringLiteral("RestoreFromPointAction"));
    SetHint(RestoreFromPointAction,
            QStringLiteral("Восстановить из копии|Вернуть проект к состоянию перед одним из "
                           "прошлых сохранений"));
    RestoreFromPointAction->setIcon(AppIcon("document-revert"));
    connect(RestoreFromPointAction, &QAction::triggered, this,
            [this] { Guarded([&] { RestoreFromPointActionExecute(); }); });
}

void TMainForm::SaveWithRestorePoint()
{
    // No restore point for a project on a server (an empty name).
    FSafety->Save(FMainDataModule->ServerProject() ? QString() : GetProjectName());
    // Reached only when Save has not thrown.
    FShared->TellSaveReport();
}

bool TMainForm::OfferKeyTriggerRebuild(const QString& path, const TProjectError& error,
                                       bool inBackground)
{
    QMessageBox ask(QMessageBox::Question, Title,
                    QStringLiteral("Проект %1:\n%2\n\nСобрать три ключевых триггера заново из "
                                   "исходного текста программы? Другие данные файла не "
                                   "меняются.")
                        .arg(FileNamePart(path), error.Reason),
                    QMessageBox::Yes | QMessageBox::No, this);
    ask.setObjectName(QStringLiteral("RebuildKeyTriggersQuestion"));
    // No is the default: the file changes only on an explicit Yes.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes)
        return false;
    // A failed rebuild is shown as a failed open; true tells OpenProject the case is handled.
    if (std::optional<TProjectError> failed =
            RebuildKeyTriggers(path, FMainDataModule->DatabasePassword.toUtf8())) {
        ShowOpenFailed(path, *failed);
        return true;
    }
    // Opened again the same way as the first attempt, in the background or not.
    OpenProject(path, inBackground);
    return true;
}

bool TMainForm::OfferSaveBeforeCopy(const QString& question, const QString& objectName)
{
    // Nothing unsaved: no question.
    if (!FMainDataModule->IsModified())
        return true;
    QMessageBox ask(QMessageBox::Question, Title, question,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    ask.setObjectName(objectName);
    ask.setDefaultButton(QMessageBox::Yes);
    const int answer = ask.exec();
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes)
        SaveWithRestorePoint();
    // No goes on with the project as saved; only Cancel stops the copy.
    return true;
}

void TMainForm::BackupProjectActionExecute()
{
    if (!FMainDataModule->IsDatabaseOpen())
        return;
    if (!OfferSaveBeforeCopy(QStringLiteral("В проекте есть несохранённые изменения; в резервную "
                                            "копию попадёт проект, каким он сохранён.\nСохранить "
                                            "изменения перед копированием?"),
                             QStringLiteral("SaveBeforeBackupQuestion")))
        return;
    FSafety->BackupProject(GetProjectName(), FSettings.ProjectPath);
}

void TMainForm::RestoreFromPointActionExecute()
{
    if (!FMainDataModule->IsDatabaseOpen())
        return;
    const QString project = GetProjectName();
    // The list below is taken only after the points under way for this project are done.
    FSafety->WaitForPoints(project);
    TRestorePointsForm form(ListRestorePoints(FSafety->FolderOf(project)), this);
    if (form.exec() != QDialog::Accepted || form.Choice() == TRestorePointsForm::TChoice::None)
        return;
    const TRestorePoint point = form.Chosen();
    // Formatted in the display locale for the question below.
    const QString when = QLocale().toString(point.When, QStringLiteral("dd.MM.yyyy HH:mm:ss"));

    QString target;
    if (form.Choice() == TRestorePointsForm::TChoice::NewFile) {
        const QFileInfo info(project);
        QFileDialog dialog(this, QStringLiteral("Восстановить в новый файл"));
        dialog.setObjectName(QStringLiteral("RestoreTargetDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setDefaultSuffix(QStringLiteral("fdb"));
        dialog.setNameFilter(QStringLiteral("Файлы проектов (*.fdb)"));
        dialog.setDirectory(info.absolutePath());
        // Suggests "<name> (yyyy-MM-dd HH-mm).fdb", with hyphens where the time would have colons.
        dialog.selectFile(info.completeBaseName() + QStringLiteral(" (") +
                          point.When.toString(QStringLiteral("yyyy-MM-dd HH-mm")) +
                          QStringLiteral(").fdb"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        target = dialog.selectedFiles().constFirst();
        // The open project's own file cannot be chosen here; replacing it is the other choice.
        if (QFileInfo(target).absoluteFilePath() == QFileInfo(project).absoluteFilePath()) {
            ShowError(this, QStringLiteral("Это файл открытого проекта; чтобы заменить его, "
                                           "выберите «Поверх проекта»."));
            return;
        }
    } else {
        QMessageBox ask(QMessageBox::Warning, Title,
                        QStringLiteral("Заменить проект %1 его состоянием от %2?\nТекущее "
                                       "состояние будет сохранено как точка восстановления.")
                            .arg(FileNamePart(project), when),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setObjectName(QStringLiteral("RestoreOverQuestion"));
        ask.setDefaultButton(QMessageBox::No);
        if (ask.exec() != QMessageBox::Yes)
            return;
        target = project;
    }

    // The open project is closed first (asking about its changes), as before
    // any other project is opened.
    if (!CloseBeforeNewProject())
        return;
    // A save on closing may have started a restore point of the file.
    FSafety->WaitForPoints(project);
    // Replacing in place: the current file becomes a restore point first; if that fails the
    // project is reopened as it was.
    if (target == project) {
        if (std::optional<TProjectError> failed =
                FSafety->MakePointNow(project, QStringLiteral("Перед восстановлением из копии"))) {
            if (failed->Fault != TProjectFault::Cancelled)
                ShowError(this, QStringLiteral("Не удалось сохранить текущее состояние проекта, "
                                               "поэтому он не заменён.\n") +
                                    failed->Reason);
            OpenProject(project);
            return;
        }
    }
    // target is either the chosen new file or the project itself.
    const std::optional<TProjectError> failed = FSafety->RestorePoint(point.File, target);
    if (failed && failed->Fault != TProjectFault::Cancelled) {
        QMessageBox box(QMessageBox::Critical, Title,
                        QStringLiteral("Не удалось восстановить проект из копии.\n") +
                            failed->Reason,
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("RestoreFailedBox"));
        box.exec();
    }
    // After a failure, a cancel included, the original project is reopened; after success the
    // restored file is opened.
    OpenProject(failed ? project : target);
}

// ------------------------------------------------------------------ export

void TMainForm::CreateExportMenu(QMenu* file)
{
    ExportMenu = file->addMenu(QStringLiteral("Экспорт"));
    ExportMenu->setObjectName(QStringLiteral("miExport"));
    ExportMenu->menuAction()->setObjectName(QStringLiteral("miExport"));
    ExportMenu->setIcon(AppIcon("document-send"));
    const struct
    {
        const char* Name;
        const char* Caption;
        const char* Hint;
        TExportKind Kind;
    } specs[] = {
        {"ExportXlsxAction", "В Excel (.xlsx)…", "Сохранить результаты вкладки в книгу Excel",
         TExportKind::Xlsx},
        {"ExportCsvAction", "В CSV…", "Сохранить результаты вкладки в текст CSV", TExportKind::Csv},
        {"ExportPdfAction", "В PDF…", "Сохранить отчёт по результатам вкладки в PDF",
         TExportKind::Pdf},
    };
    for (const auto& spec : specs) {
        QAction* action = ExportMenu->addAction(QString::fromUtf8(spec.Caption));
        action->setObjectName(QLatin1String(spec.Name));
        action->setStatusTip(QString::fromUtf8(spec.Hint));
        // Carried as an int into the lambda and cast back in ExportActionExecute.
        const int kind = int(spec.Kind);
        connect(action, &QAction::triggered, this,
                [this, kind] { Guarded([&] { ExportActionExecute(kind); }); });
    }
    // An export is the report written to a file: offered whenever «Отчёт» is.
    ExportMenu->menuAction()->setEnabled(PrintReportAction->isEnabled());
    // From here on the menu's enabled state follows PrintReportAction.
    connect(PrintReportAction, &QAction::enabledChanged, ExportMenu->menuAction(),
            &QAction::setEnabled);
}

void TMainForm::ExportActionExecute(int kind)
{
    const int tab = PageControl->currentIndex();
    // Follows the menu's enabled state, so a trigger while exporting is off does nothing.
    if (!ExportMenu->menuAction()->isEnabled() || (tab != tabTNZ && tab != tabOSCI))
        return;
    // The offered file name is the project's base name, or "Результаты" with no project name.
    QString name = QFileInfo(ProjectName).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Результаты");
    const auto rows = ReportedRows(tab == tabTNZ ? TResultKind::TNZ : TResultKind::OSCI);
    if (!rows)
        return;
    TReportRequest request = ReportRequest(*rows);
    ExportReport(this, request, TExportKind(kind), name);
}

// ------------------------------------------------------------------ what to do next

void TMainForm::CreateStartPage(QWidget* frame)
{
    // The frame's layout is the QVBoxLayout made in CreateClientArea; the hint goes above the
    // tabs, at index 0.
    auto* frameLayout = static_cast<QVBoxLayout*>(frame->layout());
    EmptyProjectHint =
        new QLabel(QStringLiteral("В проекте пока нет результатов. Чтобы считать их из прибора: "
                                  "Связь → Считать новые (Shift+F5)."),
                   frame);
    EmptyProjectHint->setObjectName(QStringLiteral("EmptyProjectHint"));
    EmptyProjectHint->setWordWrap(true);
    EmptyProjectHint->setContentsMargins(6, 4, 6, 4);
    EmptyProjectHint->hide();
    frameLayout->insertWidget(0, EmptyProjectHint);

    StartPage = new TStartPage(frame, FRecentProjects, FRecentServers);
    frameLayout->addWidget(StartPage, 1);
    // The start page's buttons trigger the same actions as the menu, with their Guarded handlers.
    connect(StartPage, &TStartPage::CreateProject, CreateNewProjectAction, &QAction::trigger);
    connect(StartPage, &TStartPage::OpenProject, OpenProjectAction, &QAction::trigger);
    connect(StartPage, &TStartPage::OpenRecent, this,
            [this](const QString& path) { Guarded([&] { OpenFile(path); }); });
    // As the menu opens it: the password from the keyring, else asked.
    connect(StartPage, &TStartPage::OpenRecentServer, this,
            [this](const TServerProject& server) { Guarded([&] { OpenServerProject(server); }); });
    connect(StartPage, &TStartPage::TryDemo, this, [this] { Guarded([&] { TryDemoExecute(); }); });
}

void TMainForm::UpdateStartPage()
{
    // Offered only outside a demo run and while the chosen port is not set up.
    StartPage->SetDemoOffered(!FDemoRun && !IsMeterSetUp(FSettings.PortNumber));
}

// The demo meter for the rest of this run, as a start with --demo gives it:
// COM1 is the demo, the status bar says so and the settings stay as they were.
void TMainForm::TryDemoExecute()
{
    QString error;
    if (!StartDemoMeter(this, &error)) {
        QMessageBox box(QMessageBox::Warning, Title, error, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("DemoNotStartedBox"));
        box.exec();
        return;
    }
    // The same state as a start with a demo meter: COM1 goes to the demo link, and FDemoRun keeps
    // SaveSettings from writing.
    FOptions.DemoMeter = DemoLinkPath();
    FDemoRun = true;
    FSettings.PortNumber = 1;
    // The resolver is installed again, so COM1 resolves to the demo link from now on.
    InstallPortPaths(FOptions.DemoMeter);
    DemoPanel->setVisible(true);
    UpdateStartPage();
    StatusPanels[0]->SetFullText(
        QStringLiteral("Демо-прибор запущен: создайте проект и считайте результаты из прибора."));
}
