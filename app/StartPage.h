#pragma once
// What the window shows while no project is open: the next steps as buttons
// (create, open, try the program with the demo meter) and the projects opened
// last as links, the files and then the server projects, as «Недавние
// проекты» lists them. It stands in for the project's tabs and shows whenever
// they are hidden.

#include "ServerProject.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class TRecentProjects;
class TRecentServers;

class TStartPage : public QWidget
{
    Q_OBJECT
public:
    TStartPage(QWidget* parent, TRecentProjects* recent, TRecentServers* servers = nullptr);

    // Shows itself exactly while `pages` is hidden.
    void StandInFor(QWidget* pages);
    // The demo button is offered only while no meter is set up.
    void SetDemoOffered(bool offered);

signals:
    void CreateProject();
    void OpenProject();
    void TryDemo();
    void OpenRecent(const QString& path);
    // A server project as the list keeps it: no password.
    void OpenRecentServer(const TServerProject& server);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillRecent();

    TRecentProjects* FRecent;
    TRecentServers* FServers;
    QWidget* FPages = nullptr;
    QPushButton* FDemo;
    QLabel* FRecentTitle;
    QVBoxLayout* FRecentLinks;
};

// Whether a meter is set up: a port other than COM1 chosen (portNumber), or
// in the settings file COM1 mapped to a device in [Ports] or an adapter
// chosen in the port dialog ([Communication] Device). Until then a newcomer
// is offered the demo.
bool IsMeterSetUp(int portNumber);

// Starts the demo meter beside this program (tnz-demo-port, which ends with
// the program), as scripts/run.sh does; false with the reason when it cannot.
bool StartDemoMeter(QObject* owner, QString* error);
