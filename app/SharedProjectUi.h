#pragma once
// The window's side of a project several programs share on a server:
// «Обновить», the question about a comment changed by both, «Сохранение…»
// while a save on the server runs on its own thread, what a save met that
// others had done, and the status bar's note that the server holds newer
// changes.

#include <QObject>

class QAction;
class QLabel;
class QMainWindow;
class TChangeWatcher;
class TMainDataModule;

class TSharedProjectUi : public QObject
{
    Q_OBJECT
public:
    TSharedProjectUi(QMainWindow* window, TMainDataModule& dataModule);
    ~TSharedProjectUi() override;

    // «Обновить» (Ctrl+R), objectName RefreshAction.
    QAction* RefreshAction() const { return FRefresh; }
    // The note in the status bar; empty while nothing new is known.
    QLabel* ChangesPanel() const { return FChanges; }
    // Says what the last save met that others had done, if anything.
    void TellSaveReport();
    // The commands that depend on the project's state.
    void UpdateActions();
    // How often the server is asked for its row counts.
    void SetWatchInterval(int ms);

private:
    void Refresh();
    void ProjectOpenChanged(bool open);
    void Counted(qint64 tnz, qint64 osci);

    QMainWindow* FWindow;
    TMainDataModule& FDataModule;
    QAction* FRefresh = nullptr;
    QLabel* FChanges = nullptr;
    TChangeWatcher* FWatcher = nullptr;
    int FInterval;
};
