#pragma once
// Helpers shared by the download tests.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <string>

class QWidget;

// Describes a modal window for TModalDriver::Seen(): "QMessageBox: <text>",
// "DownloadSummaryForm 3/3 2/1" (read/added of stress and vibration results;
// after a reading of new results " held 40/7": the older records of each kind
// taken as held without being read), or the object name.
QString DescribeWindow(QWidget* window);

// The progress window's gauge, and its cancel button pressed as a user would.
int GaugeValue(QWidget* progressWindow);
void ClickCancel(QWidget* progressWindow);
bool SilenceNoticeShown(QWidget* progressWindow);

// Cancels a progress window still open a minute from now (and says so), so
// that a reading that never ends fails its test instead of hanging it.
class TProgressGiveUp : public QObject
{
public:
    TProgressGiveUp();
    bool Fired() const { return FFired; }

private:
    QTimer FTimer;
    bool FFired = false;
};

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
