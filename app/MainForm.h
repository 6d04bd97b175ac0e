#pragma once
// The program's one main window: menus, tool bar, the three tabs of the open
// project, the enabling rules of the commands and the project commands.

#include "AppSettings.h"
#include "ReportRequest.h"
#include "RunOptions.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class TProjectSafety;
class TSharedProjectUi;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QWidget;
class TIniFile;
class TMainDataModule;
class TProjectTextEdit;
class TResultGrid;
class TStatusPanel;
struct TProjectError;
class TResultViews;
class TRecentProjects;
class TRecentServers;
class TStartPage;
class TResultFilterBar;
struct TResultFilter;
enum class TResultKind;
class TPasswordStore;
class TFbConnection;
struct TServerProject;

class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    enum TabIndex
    {
        tabDesc = 0,
        tabTNZ = 1,
        tabOSCI = 2
    };

    explicit TMainForm(QWidget* parent = nullptr, const TRunOptions& options = TRunOptions());
    ~TMainForm() override;

    // The open project's data, which the window shows and edits.
    TMainDataModule& MainDataModule() const { return *FMainDataModule; }

    // Values from the settings, written back when the window closes.
    int32_t PortNumber() const { return FSettings.PortNumber; }
    uint32_t InkColor() const { return FSettings.InkColor; }
    uint32_t BackgroundColor() const { return FSettings.BackgroundColor; }
    uint16_t EffortUnit() const { return FSettings.EffortUnit; }

    QString GetProjectName() const { return ProjectName; }
    QString GetProjectPath() const { return FSettings.ProjectPath; }
    void SetProjectName(const QString& name);

    // In the background the window goes on at once and the result rows
    // follow (progress in the status bar); a new, empty project opens at once.
    void OpenProject(const QString& path, bool inBackground = true);

    // Ends the work at once, as on SIGTERM: the open project is closed without
    // saving and the settings are written; nothing is asked.
    void Terminate();
    // A demo meter stands in for COM1 during this run; the settings are then
    // never written.
    bool IsDemoRun() const { return FDemoRun; }
    // The window's size on a first start: every column of the stress grid
    // shown, within the screen's available area.
    QSize FirstStartSize(const QRect& available) const;
    // Brings the current row of each result grid into view.
    void ScrollToCurrentRows();

    // Opens a project, or restores a backup (.fbk) and opens that, given from
    // outside the file dialog: the command line, a later start, the recent
    // projects. The save question comes first, as for «Открыть»; a file that
    // is the open project is left as it is.
    void OpenFile(const QString& path);
    // A later start asked for this window: it comes forward and, when a file
    // is given, opens it once no other window of the program waits for the
    // user.
    void OpenFromOutside(const QString& file);
    // The projects opened last («Файл → Недавние проекты»).
    TRecentProjects& RecentProjects() const { return *FRecentProjects; }
    // The server projects opened last, offered in the same menu.
    TRecentServers& RecentServers() const { return *FRecentServers; }

    // Where the passwords of server projects are kept: the desktop's keyring
    // unless another store is handed over (the window owns it then; tests
    // hand a store in memory so that no real keyring is ever reached).
    void SetPasswordStore(TPasswordStore* store);
    // Opens a project on a server: the password from the keyring when the
    // server project lacks it, else asked; the connect shows «Подключение к
    // серверу…» with «Отмена», and the window stays usable meanwhile.
    void OpenServerProject(const TServerProject& server);

    // What «Отчёт» and the exports report for the tab shown: its grid's
    // rows, or `onlyRows` of them (grid rows, in this order), and the facts
    // around them, the figures of the rows reported among them. Valid while
    // the window and its project stay as they are.
    TReportRequest ReportRequest(std::vector<int> onlyRows = {}) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateClientArea();
    void CreateStatusBar();
    void CreateDialogs();
    void BindControls();
    void CreateResultViews();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void SetUpKeyboard();
    void KeepMinimumSize();
    void RestoreWindowState(const TIniFile& ini);
    void SaveWindowState(TIniFile& ini);

    // Enabling rules of every command, computed in one place whenever
    // something they depend on changes.
    void ActionListUpdate();

    bool ProjectCloseQuery();
    void CreateProjectDir();
    void LoadSettings();
    void SaveSettings();
    // Closes the open project before another is made or opened; false when
    // the user cancelled and the command must end.
    bool CloseBeforeNewProject();
    // The save question before another project is made or opened; Yes saves
    // at once. The project itself is closed only once the file dialog has
    // given a file (CloseForNewProject), so cancelling the dialog leaves it
    // open, with the changes the user did not want saved still pending.
    enum class TCloseAnswer
    {
        Close,
        DiscardAndClose,
        Keep
    };
    TCloseAnswer AskBeforeNewProject();
    void CloseForNewProject(TCloseAnswer answer);
    int AskSaveQuestion();
    void BringForward();
    void OpenPendingFile();
    void ChooseTab();
    // Opens the last project once the window is on the screen.
    void OpenLastProjectWhenShown(const QString& last);
    void ProjectLoaded(bool ok);
    void ShowOpenFailed(const QString& path, const TProjectError& error);

    void CreateNewProjectActionExecute();
    void OpenProjectActionExecute();
    // Restores a Firebird backup into a project beside it and opens that.
    void RestoreBackup(const QString& backup);
    void SaveProjectActionExecute();
    void CloseProjectActionExecute();
    void CancelChangesActionExecute();
    void DeleteAllRecordsActionExecute();
    void ExitApplicationActionExecute();
    void ReadFromDeviceActionExecute();
    void ReadNewFromDeviceActionExecute();
    void PrintReportActionExecute();
    void ReportSettingsActionExecute();
    void miGetScreenShotClick();
    void miSetupCommPortClick();
    void miAboutClick();
    void cboxEffortUnitChange(int index);
    // Shows in the title whether the project has unsaved changes.
    void UpdateTitle();

    // Runs a command; an error that escapes it goes to the standard error box.
    void Guarded(const std::function<void()>& command);

    std::unique_ptr<TMainDataModule> FMainDataModule;
    // As read at start; the last project and the tolerance are taken from
    // the window and the data module when written back.
    TAppSettings FSettings;

    QString ProjectName;
    // A last project that failed to open only for the moment (held by
    // another program, not readable): the settings keep naming it.
    QString KeptProjectName;
    TRunOptions FOptions;
    TRecentProjects* FRecentProjects = nullptr;
    // A file a later start handed over, waiting for a modal window to close.
    QString FPendingFile;
    bool FDemoRun = false;
    bool FWaitedForExpose = false;

    QAction* CreateNewProjectAction = nullptr;
    QAction* OpenProjectAction = nullptr;
    QAction* SaveProjectAction = nullptr;
    QAction* CloseProjectAction = nullptr;
    QAction* PrintReportAction = nullptr;
    QAction* ReportSettingsAction = nullptr;
    QAction* ExitApplicationAction = nullptr;
    QAction* DeleteAllRecordsAction = nullptr;
    QAction* ReadFromDeviceAction = nullptr;
    QAction* ReadNewFromDeviceAction = nullptr;
    QAction* CancelChangesAction = nullptr;
    QAction* UndoAction = nullptr;
    QAction* RedoAction = nullptr;
    QAction* miGetScreenShot = nullptr;
    QAction* miSetupCommPort = nullptr;
    QAction* miAbout = nullptr;
    QToolBar* ToolBar = nullptr;
    QComboBox* cboxEffortUnit = nullptr;
    QTabWidget* PageControl = nullptr;
    TProjectTextEdit* dbmemoDesc = nullptr;
    TResultGrid* dbgridTNZ = nullptr;
    TProjectTextEdit* dbmemoTNZ = nullptr;
    TResultGrid* dbgridOSCI = nullptr;
    TProjectTextEdit* dbmemoOSCI = nullptr;
    // The hint under the pointer, an empty panel, the progress of a load.
    TStatusPanel* StatusPanels[3] = {};
    QLabel* DemoPanel = nullptr; // «Демо-прибор», shown during a demo run
    QFileDialog* SaveDialog = nullptr;
    QFileDialog* OpenDialog = nullptr;

    // --- keeping measurements safe (ProjectSafety) ---
    void CreateSafetyActions();
    void BackupProjectActionExecute();
    void RestoreFromPointActionExecute();
    // Saves through the restore points; the plain message of a failed save.
    void SaveWithRestorePoint();
    // Before a copy of the project is made from its file: offers to save the
    // changes first; false when the user cancelled.
    bool OfferSaveBeforeCopy(const QString& question, const QString& objectName);
    // The open failed because the key triggers were compiled by another
    // engine: asks, and rebuilds them from the program's own text. True when
    // the project was opened after all.
    bool OfferKeyTriggerRebuild(const QString& path, const TProjectError& error, bool inBackground);
    TProjectSafety* FSafety = nullptr;
    // «Обновить», the comment question and the save's progress on a server.
    TSharedProjectUi* FShared = nullptr;
    QAction* BackupProjectAction = nullptr;
    QAction* RestoreFromPointAction = nullptr;
    // --- «Файл → Экспорт»: the current result tab's rows, in the grid's order,
    // written to a workbook, CSV or PDF file named after the project.
    void CreateExportMenu(QMenu* file);
    void ExportActionExecute(int kind);
    // The statistics and chart pane of the stress and vibration tabs.
    TResultViews* FResultViews[2] = {nullptr, nullptr};
    QMenu* ExportMenu = nullptr;

    // --- «Отбор»: a filter bar over each result grid, Ctrl+F; the last filter
    // of each project kept in the settings file, never in the project.
    void CreateFilterAction();
    void CreateFilterBars();
    void ShowFilterBar();
    void RememberFilter(TResultKind kind, const TResultFilter& filter);
    void RestoreFilters();
    TResultFilterBar* FilterBar(TResultKind kind) const;
    QAction* FilterAction = nullptr;
    TResultFilterBar* FilterBarTNZ = nullptr;
    TResultFilterBar* FilterBarOSCI = nullptr;

public:
    // The conditions of a result tab's filter in words, without a label (a
    // report puts «Отбор:» before them); empty when the grid shows every row.
    QString FilterWords(TResultKind kind) const;
    // The grid rows a report or an export of the tab holds, in the order
    // shown: empty for every row shown; the selection alone when several
    // rows are selected and the user asks for it; nothing when the user
    // cancelled the question.
    std::optional<std::vector<int>> ReportedRows(TResultKind kind);

private:
    // --- what to do next: the start page while no project is open, a line
    // on reading the meter while the open project is empty.
    void CreateStartPage(QWidget* frame);
    void UpdateStartPage();
    void TryDemoExecute();
    TStartPage* StartPage = nullptr;
    QLabel* EmptyProjectHint = nullptr;

    // --- projects on a server (MainFormServer.cpp) ---
    struct TServerWork;
    void CreateServerActions();
    void OpenOnServerActionExecute();
    void CreateOnServerActionExecute();
    void TransferToServerActionExecute();
    // askFirst: the dialog comes first (filled from server), also when
    // server names a project completely. answered: the save question about
    // the open project was asked already, before a command of its own.
    void OpenServerProject(const TServerProject& server, bool askFirst,
                           std::optional<TCloseAnswer> answered = std::nullopt);
    TPasswordStore& Passwords();
    // Runs work on a thread of its own and waits for it with a progress
    // window (text; a percent when percent() gives one, ≥ 0) and «Отмена»,
    // the window's events going on. False when the user cancelled first:
    // the work then ends by itself and is joined later.
    bool RunServerWork(const std::shared_ptr<TServerWork>& work, const QString& text);
    // Waits until done() or the user cancels; false when cancelled.
    bool WaitWithProgress(const QString& text, const std::function<bool()>& done,
                          const std::function<int()>& percent = {});
    // The password the keyring keeps for the project, when it keeps one and
    // answers.
    std::optional<QString> StoredPassword(const TServerProject& server);
    // Asks for the server project (the dialog filled from server); false on
    // «Отмена».
    bool AskServerProject(int purpose, TServerProject& server, bool& remember,
                          const QString& problem);
    void KeepPassword(const TServerProject& server, bool remember);
    void TakeServerProject(std::unique_ptr<TFbConnection> checked, const TServerProject& server);
    void ReapServerWork(bool wait);
    TRecentServers* FRecentServers = nullptr;
    TPasswordStore* FPasswords = nullptr;
    QAction* OpenOnServerAction = nullptr;
    QAction* CreateOnServerAction = nullptr;
    QAction* TransferToServerAction = nullptr;
    QLabel* ServerPanel = nullptr; // «Сервер …», while a server project is open
    // Work the user stopped waiting for; each ends by itself within its
    // time-out and is joined then, or when the window goes.
    std::vector<std::shared_ptr<TServerWork>> FServerWork;

    // Set while «Открыть» opens a file the user picked: the last project as
    // it was before the command, which a failed open leaves in place.
    std::optional<QString> FLastProjectBeforeOpen;
};
