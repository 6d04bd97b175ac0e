#include "ReadFromDevice.h"

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadSummaryForm.h"
#include "DownloadThread.h"
#include "MainDataModule.h"
#include "MessageBoxes.h"

#include <algorithm>
#include <memory>

namespace {

struct TReading
{
    TArrayOfsrcTNZResult TNZ;
    TArrayOfsrcOSCIResult OSCI;
    int32_t TNZRead = 0;
    int32_t OSCIRead = 0;
    int32_t ResultCode = drSuccess;
    QString DeviceName;
};

// Steps 2 to 5: everything that needs the port. The port is released when this
// returns, before any result is shown. False when the port did not open.
bool Download(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate, TReading& reading)
{
    auto engine = std::make_unique<TCommEngine>();
    if (!engine->Connect(portNumber, baudRate)) {
        const int openError = engine->Port().LastOpenError();
        engine.reset();
        ShowErrorBox(mainWindow, PortOpenFailureMessage(portNumber, openError));
        return false;
    }
    {
        // Destroying the window waits for a worker still running, so the
        // engine and the arrays outlive every use the worker makes of them.
        TDownloadForm form(mainWindow);
        form.RunDownloadThread(mainWindow, engine.get(), &reading.TNZ, &reading.OSCI);
        form.exec();
        reading.TNZRead = form.TNZRead();
        reading.OSCIRead = form.OSCIRead();
        reading.ResultCode = form.ResultCode();
        reading.DeviceName = form.DeviceName();
    }
    return true;
}

} // namespace

QString DownloadResultMessage(int32_t resultCode, const QString& deviceName)
{
    switch (resultCode) {
    case drSuccess:
    case drNoAnswer:
        return {};
    case drWrongDevice:
        if (deviceName.isEmpty())
            return QStringLiteral("Данный тип прибора не поддерживается");
        return QStringLiteral("Данный тип прибора не поддерживается\nОтветил прибор: ") +
               deviceName;
    case drDeviceBusy:
        return QStringLiteral("Прибор находится в режиме измерения\nили просматривается архив");
    default:
        return QStringLiteral("Неизвестная ошибка \n") +
               QStringLiteral("%1").arg(uint32_t(resultCode), 8, 16, QLatin1Char('0')).toUpper();
    }
}

bool DownloadResultImports(int32_t resultCode)
{
    return resultCode == drSuccess || resultCode == drDeviceBusy;
}

bool ReadFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                    uint32_t baudRate)
{
    TReading reading;
    if (!Download(mainWindow, portNumber, baudRate, reading))
        return false;

    const QString message = DownloadResultMessage(reading.ResultCode, reading.DeviceName);
    if (!message.isEmpty())
        ShowErrorBox(mainWindow, message);
    if (!DownloadResultImports(reading.ResultCode))
        return false;

    // The counts never exceed what the worker stored; the bounds only guard
    // against a window that reports more than its arrays hold.
    const int32_t tnzRead = std::min<int64_t>(reading.TNZRead, int64_t(reading.TNZ.size()));
    const int32_t osciRead = std::min<int64_t>(reading.OSCIRead, int64_t(reading.OSCI.size()));
    int32_t tnzAdded = 0;
    int32_t osciAdded = 0;
    {
        TControlsSuspension suspension(dataModule);
        for (int32_t k = 0; k < tnzRead; ++k) {
            TTNZResult row;
            dataModule.ConvertTNZResult(reading.TNZ[size_t(k)], row);
            if (dataModule.AddTNZResult(row))
                ++tnzAdded;
        }
        for (int32_t k = 0; k < osciRead; ++k) {
            TOSCIResult row;
            dataModule.ConvertOSCIResult(reading.OSCI[size_t(k)], row);
            if (dataModule.AddOSCIResult(row))
                ++osciAdded;
        }
        dataModule.SortResults();
    }
    // The raw records are no longer needed while the summary is up.
    reading.TNZ = {};
    reading.OSCI = {};

    TDownloadSummaryForm summary(mainWindow);
    summary.SetTNZInDevice(tnzRead);
    summary.SetTNZNew(tnzAdded);
    summary.SetOSCIInDevice(osciRead);
    summary.SetOSCINew(osciAdded);
    summary.exec();
    return true;
}
