/*
 * Helpers for the download tests. Some read the state of the download windows through their
 * controls' object names. Others cancel a progress window left open too long, open a
 * pseudo-terminal that nobody answers on, measure the process's CPU time, and point a port number
 * at a device path. Each reader falls back to "?", -1 or false when its control is missing, so a
 * renamed control shows up as a failed comparison rather than a crash.
 */
#include "DownloadTestSupport.h"

#include "CommPort.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

QString DescribeWindow(QWidget* window)
{
    if (auto* box = qobject_cast<QMessageBox*>(window))
        return "QMessageBox: " + box->text();
    // The summary shows read/added counts for both kinds of records; the "held" part is added only
    // while lblTNZResultHeld is shown.
    if (window->objectName() == "DownloadSummaryForm") {
        const auto text = [window](const char* name) {
            auto* label = window->findChild<QLabel*>(name);
            return label != nullptr ? label->text() : QString("?");
        };
        QString description =
            QString("%1 %2/%3 %4/%5")
                .arg(window->objectName(), text("lblTNZResultInDevice"), text("lblTNZResultNew"),
                     text("lblOSCIResultInDevice"), text("lblOSCIResultNew"));
        auto* held = window->findChild<QLabel*>("lblTNZResultHeld");
        if (held != nullptr && !held->isHidden())
            description +=
                QString(" held %1/%2").arg(text("lblTNZResultHeld"), text("lblOSCIResultHeld"));
        return description;
    }
    return window->objectName();
}

int GaugeValue(QWidget* progressWindow)
{
    auto* gauge = progressWindow->findChild<QProgressBar*>("DownloadGauge");
    return gauge != nullptr ? gauge->value() : -1;
}

void ClickCancel(QWidget* progressWindow)
{
    if (auto* button = progressWindow->findChild<QPushButton*>("CancelButton"))
        QTest::mouseClick(button, Qt::LeftButton);
}

bool SilenceNoticeShown(QWidget* progressWindow)
{
    auto* notice = progressWindow->findChild<QLabel*>("SilenceLabel");
    return notice != nullptr && notice->isVisible();
}

TProgressGiveUp::TProgressGiveUp()
{
    FTimer.setSingleShot(true);
    // Fires once, and acts only if the active modal window is the progress window, so a reading
    // that ended in time leaves it idle.
    connect(&FTimer, &QTimer::timeout, this, [this] {
        QWidget* window = QApplication::activeModalWidget();
        if (window == nullptr || window->objectName() != "DownloadForm")
            return;
        FFired = true;
        qWarning("the progress window was still open after a minute: cancelled");
        ClickCancel(window);
    });
    FTimer.start(60000);
}

TSilentPort::TSilentPort()
{
    // grantpt and unlockpt make the other end openable at the ptsname path. The master stays open
    // until the destructor, so that end is never hung up, just silent.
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
    // User time plus system time. For example, 1.2 s of user time and 0.3 s of system time give 1
    // 500 000 µs.
    return toUs(usage.ru_utime) + toUs(usage.ru_stime);
}

void MapPort(int number, const std::string& path)
{
    // Replaces any earlier resolver; every other number gets an empty string.
    TCommPort::SetPortPathResolver(
        [number, path](int n) { return n == number ? path : std::string(); });
}
