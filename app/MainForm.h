#pragma once
// The program's one main window: menus, tool bar, the three tabs of the open
// project, the enabling rules of the commands and the project commands.

#include "MessageBoxes.h"
#include "RunOptions.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QWidget;
class TDBGrid;
class TIniFile;
class TDBMemo;
class TDBNavigator;
class TMainDataModule;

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

    // Members other parts of the program read and write.
    int32_t PortNumber = 1;
    int32_t BaudRate = 9600;
    uint32_t InkColor = 0x000000;
    uint32_t BackgroundColor = 0xFFFFFF;
    uint16_t EffortUnit = 0;
    TMainDataModule* MainDataModule = nullptr;

    QString GetProjectName() const { return ProjectName; }
    QString GetProjectPath() const { return ProjectPath; }
    void SetProjectName(const QString& name);

    // Project commands.
    bool ProjectCloseQuery();
    void OpenProject(const QString& path);
    void CreateProjectDir();
    void LoadSettings();
    void SaveSettings();

    // Enabling rules of every action, computed in one place.
    void ActionListUpdate();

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

    // Controls, named as the other parts of the program know them.
    QAction* CreateNewProjectAction;
    QAction* OpenProjectAction;
    QAction* SaveProjectAction;
    QAction* CloseProjectAction;
    QAction* PrintReportAction;
    QAction* ExitApplicationAction;
    QAction* DeleteAllRecordsAction;
    QAction* ReadFromDeviceAction;
    QAction* CancelChangesAction;
    QAction* miGetScreenShot;
    QAction* miSetupCommPort;
    QAction* miAbout;
    QToolBar* ToolBar;
    QComboBox* cboxEffortUnit;
    QTabWidget* PageControl;
    QWidget* dsheetDesc;
    QWidget* tsheetTNZ;
    QWidget* tsheetOSCI;
    TDBMemo* dbmemoDesc;
    TDBGrid* dbgridTNZ;
    TDBMemo* dbmemoTNZ;
    TDBNavigator* dbnavTNZ;
    TDBGrid* dbgridOSCI;
    TDBMemo* dbmemoOSCI;
    TDBNavigator* dbnavOSCI;
    QLabel* StatusPanels[3];
    QLabel* DemoPanel; // «Демо-прибор», shown during a demo run
    QFileDialog* SaveDialog;
    QFileDialog* OpenDialog;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateClientArea();
    void CreateStatusBar();
    void CreateDialogs();
    void BindControls();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void ScheduleActionListUpdate();
    void SetUpKeyboard();
    void RestoreWindowState(const TIniFile& ini);
    void SaveWindowState(TIniFile& ini);
    void ApplyColumnWidths();

    // Closes the open project before another is made or opened; false when
    // the user cancelled and the command must end.
    bool CloseBeforeNewProject();
    void ChooseTab();

    void CreateNewProjectActionExecute();
    void OpenProjectActionExecute();
    void SaveProjectActionExecute();
    void CloseProjectActionExecute();
    void CancelChangesActionExecute();
    void DeleteAllRecordsActionExecute();
    void ExitApplicationActionExecute();
    void ReadFromDeviceActionExecute();
    void PrintReportActionExecute();
    void miGetScreenShotClick();
    void miSetupCommPortClick();
    void miAboutClick();
    void cboxEffortUnitChange(int index);
    void dbmemoExit();

    // Runs a command; an error that escapes it goes to the standard error box.
    void Guarded(const std::function<void()>& command);

    QString ProjectName;
    QString ProjectPath;
    QFrame* ClientFrame;
    bool FUpdateScheduled = false;
    bool FClosing = false;
    TRunOptions FOptions;
    bool FDemoRun = false;
    // Column widths the user left, put back whenever a grid is rebuilt.
    QList<int> FColumnWidthsTNZ;
    QList<int> FColumnWidthsOSCI;
};
