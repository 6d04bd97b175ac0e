#include "DownloadTestSupport.h"

#include "CommPort.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

TModalResponder::TModalResponder(THandler handler, int intervalMs) : FHandler(std::move(handler))
{
    connect(&FTimer, &QTimer::timeout, this, &TModalResponder::Poll);
    FTimer.start(intervalMs);
}

TModalResponder::~TModalResponder() = default;

void TModalResponder::Poll()
{
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr)
        return;
    if (window != FLast) {
        FLast = window;
        Seen << DescribeWindow(window);
    }
    if (!FHandler(window))
        return;
    if (QApplication::activeModalWidget() == window && window->isVisible())
        window->close();
}

QString DescribeWindow(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window))
        return "QMessageBox: " + box->text();
    return window->objectName();
}

TSilentPort::TSilentPort()
{
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    FPath = ::ptsname(FMaster);
}

TSilentPort::~TSilentPort()
{
    if (FMaster >= 0)
        ::close(FMaster);
}

std::chrono::microseconds ProcessCpuTime()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toUs = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return toUs(usage.ru_utime) + toUs(usage.ru_stime);
}

void MapPort(int number, const std::string& path)
{
    TCommPort::SetPortPathResolver(
        [number, path](int n) { return n == number ? path : std::string(); });
}
