#pragma once
// Helpers shared by the download tests.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

class QWidget;

// Answers the modal windows that come up while a blocking call runs: every
// few milliseconds the active modal window is handed to the handler, and it is
// closed afterwards if it is still open, so a failed check cannot hang a test.
// Every modal window shown meanwhile is recorded, also one that closed by
// itself before the handler saw it.
class TModalResponder : public QObject
{
    Q_OBJECT
public:
    // The handler returns true when it has dealt with the window (it is then
    // closed if still open); false leaves the window alone for now.
    using THandler = std::function<bool(QWidget* window)>;

    explicit TModalResponder(THandler handler, int intervalMs = 10);
    ~TModalResponder() override;

    // The modal windows shown, in order, as DescribeWindow tells them.
    QStringList Seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Poll();

    THandler FHandler;
    QTimer FTimer;
};

// Describes a modal window for TModalResponder::Seen: "QMessageBox: <text>",
// "DownloadSummaryForm 3/3 2/1" (read/added of stress and vibration results),
// or the object name.
QString DescribeWindow(QWidget* window);

// A pseudo-terminal whose other end is held open but never answers: a port on
// which no instrument listens.
class TSilentPort
{
public:
    TSilentPort();
    ~TSilentPort();
    TSilentPort(const TSilentPort&) = delete;
    TSilentPort& operator=(const TSilentPort&) = delete;
    const std::string& Path() const { return FPath; }

private:
    int FMaster = -1;
    std::string FPath;
};

// CPU time used by the whole process so far.
std::chrono::microseconds ProcessCpuTime();

// Points COM port `number` at `path` for every port opened from now on.
void MapPort(int number, const std::string& path);
