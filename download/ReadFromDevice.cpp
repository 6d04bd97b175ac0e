#include "ReadFromDevice.h"

#include "CommEngine.h"
#include "DownloadForm.h"
#include "DownloadLog.h"
#include "DownloadSummaryForm.h"
#include "DownloadThread.h"
#include "ErrorMessage.h"
#include "MainDataModule.h"

#include <algorithm>
#include <memory>

namespace {

struct TReading
{
    TDownloadOutcome Outcome;
    QString DeviceName; // printable
};

// Everything that needs the port. The port is released when this returns,
// before any result is shown. False when the port did not open.
bool Download(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate, TReading& reading)
{
    auto engine = std::make_unique<TCommEngine>();
    if (!engine->Connect(portNumber, baudRate)) {
        const int openError = engine->Port().LastOpenError();
        engine.reset();
        const QString message = PortOpenFailureMessage(portNumber, openError);
        qCWarning(lcDownload).noquote() << message;
        ShowError(mainWindow, message);
        return false;
    }
    qCDebug(lcDownload) << "port" << portNumber << "open at" << baudRate << "baud";
    {
        // Destroying the window waits for a worker still running, so the
        // engine outlives every use the worker makes of it.
        TDownloadForm form(mainWindow);
        form.RunDownloadThread(*engine);
        form.exec();
        reading.DeviceName = form.DeviceName();
        reading.Outcome = form.TakeOutcome();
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

    TDownloadOutcome& outcome = reading.Outcome;
    const QString message = DownloadResultMessage(outcome.ResultCode, reading.DeviceName);
    if (!message.isEmpty())
        ShowError(mainWindow, message);
    if (!DownloadResultImports(outcome.ResultCode))
        return false;

    // The counts never exceed what the worker stored; the bounds only guard
    // against an outcome that counts more than its arrays hold.
    const int32_t tnzRead = std::min<int64_t>(outcome.TNZRead, int64_t(outcome.TNZ.size()));
    const int32_t osciRead = std::min<int64_t>(outcome.OSCIRead, int64_t(outcome.OSCI.size()));
    std::vector<TTNZResult> tnz(size_t(std::max(tnzRead, 0)));
    std::vector<TOSCIResult> osci(size_t(std::max(osciRead, 0)));
    for (size_t k = 0; k < tnz.size(); ++k)
        dataModule.ConvertTNZResult(outcome.TNZ[k], tnz[k]);
    for (size_t k = 0; k < osci.size(); ++k)
        dataModule.ConvertOSCIResult(outcome.OSCI[k], osci[k]);
    // One step of the undo stack for the whole reading.
    const TImportCounts added = dataModule.ImportResults(tnz, osci);
    const int32_t tnzAdded = added.TNZAdded;
    const int32_t osciAdded = added.OSCIAdded;
    qCDebug(lcDownload) << "imported" << tnzAdded << "of" << tnzRead << "stress and" << osciAdded
                        << "of" << osciRead << "vibration records";
    // The raw records are no longer needed while the summary is up.
    outcome.TNZ = {};
    outcome.OSCI = {};

    TDownloadSummaryForm summary(mainWindow);
    summary.SetTNZInDevice(tnzRead);
    summary.SetTNZNew(tnzAdded);
    summary.SetOSCIInDevice(osciRead);
    summary.SetOSCINew(osciAdded);
    summary.exec();
    return true;
}
