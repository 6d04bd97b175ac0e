#pragma once
// The window's side of a project several programs share on a server:
// «Обновить», the question about a comment changed by both, «Сохранение…»
// while a save on the server runs on its own thread, what a save met that
// others had done, and the status bar's note that the server holds newer
// changes.

#include <QObject>

#include <optional>
#include <utility>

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
    // After a save: the watcher takes what the server holds now as known
    // (what others saved before and the window does not show stays noted);
    // then says what the save met that others had done, if anything.
    void TellSaveReport();
    // The commands that depend on the project's state.
    void UpdateActions();
    // How often the server is asked whether anything changed.
    void SetWatchInterval(int ms);
    // The watcher of the open server project (for tests).
    const TChangeWatcher* Watcher() const { return FWatcher; }

private:
    void Refresh();
    void ProjectOpenChanged(bool open);
    void Looked(qint64 tnz, qint64 osci, bool newerVersions);
    // The window shows what the server holds from now on.
    void Rebase();
    void UpdateNote();

    QMainWindow* FWindow;
    TMainDataModule& FDataModule;
    QAction* FRefresh = nullptr;
    QLabel* FChanges = nullptr;
    TChangeWatcher* FWatcher = nullptr;
    int FInterval;
    // What the last look since the window last read or saved the project
    // found on the server; none while that look is still to come.
    std::optional<std::pair<qint64, qint64>> FServerRows;
    // Rows another program changed, seen since the window last read the
    // project: a save of this window's own changes does not bring them in.
    bool FOthersChanged = false;
    // While a save runs the window's counts are those before it: looks are
    // not compared then.
    bool FSaving = false;
};
