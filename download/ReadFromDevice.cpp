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
    case drPortLost:
        return QStringLiteral("Связь с прибором прервана: порт исчез (адаптер отключён).");
    default:
        return QStringLiteral("Неизвестная ошибка \n") +
               QStringLiteral("%1").arg(uint32_t(resultCode), 8, 16, QLatin1Char('0')).toUpper();
    }
}

QString PortLostMessage(int32_t portNumber, int32_t tnzRead, int32_t osciRead)
{
    QString text = QStringLiteral("Связь с прибором прервана: адаптер отключён или порт исчез "
                                  "(COM%1, %2).\n")
                       .arg(portNumber)
                       .arg(QString::fromStdString(TCommPort::PortPath(portNumber)));
    if (tnzRead <= 0 && osciRead <= 0)
        return text + QStringLiteral("Результаты не были прочитаны. Подключите адаптер и "
                                     "повторите чтение.");
    return text + QStringLiteral("Прочитанные до этого результаты (ТНЗ: %1, ОСЦИ: %2) будут "
                                 "добавлены в проект. Подключите адаптер и повторите чтение, "
                                 "чтобы прочитать остальные.")
                      .arg(std::max(tnzRead, 0))
                      .arg(std::max(osciRead, 0));
}

bool DownloadResultImports(int32_t resultCode)
{
    return resultCode == drSuccess || resultCode == drDeviceBusy || resultCode == drPortLost;
}

bool ReadFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                    uint32_t baudRate)
{
    TReading reading;
    if (!Download(mainWindow, portNumber, baudRate, reading))
        return false;

    TDownloadOutcome& outcome = reading.Outcome;
    const bool lost = outcome.ResultCode == drPortLost;
    const QString message = lost ? PortLostMessage(portNumber, outcome.TNZRead, outcome.OSCIRead)
                                 : DownloadResultMessage(outcome.ResultCode, reading.DeviceName);
    if (!message.isEmpty())
        ShowError(mainWindow, message);
    if (!DownloadResultImports(outcome.ResultCode) ||
        (lost && outcome.TNZRead <= 0 && outcome.OSCIRead <= 0))
        return false;

    // The counts never exceed what the worker stored; the bounds only guard
    // against an outcome that counts more than its arrays hold.
    const int32_t tnzRead = std::min<int64_t>(outcome.TNZRead, int64_t(outcome.TNZ.size()));
    const int32_t osciRead = std::min<int64_t>(outcome.OSCIRead, int64_t(outcome.OSCI.size()));
    int32_t tnzAdded = 0;
    int32_t osciAdded = 0;
    {
        TControlsSuspension suspension(dataModule);
        std::vector<TTNZResult> tnz(size_t(std::max(tnzRead, 0)));
        std::vector<TOSCIResult> osci(size_t(std::max(osciRead, 0)));
        for (size_t k = 0; k < tnz.size(); ++k)
            dataModule.ConvertTNZResult(outcome.TNZ[k], tnz[k]);
        for (size_t k = 0; k < osci.size(); ++k)
            dataModule.ConvertOSCIResult(outcome.OSCI[k], osci[k]);
        dataModule.PrepareImport(tnz, osci);
        for (const TTNZResult& row : tnz)
            tnzAdded += dataModule.AddTNZResult(row);
        for (const TOSCIResult& row : osci)
            osciAdded += dataModule.AddOSCIResult(row);
        dataModule.SortResults();
    }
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
