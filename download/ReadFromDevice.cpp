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
#include <utility>

namespace {

struct TReading
{
    TDownloadOutcome Outcome;
    QString DeviceName; // printable
};

// Everything that needs the port. The port is released when this returns,
// before any result is shown. False when the port did not open.
bool Download(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate, THeldCheck tnzHeld,
              THeldCheck osciHeld, TReading& reading)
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
        form.RunDownloadThread(*engine, std::move(tnzHeld), std::move(osciHeld));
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

namespace {

// The records of one kind that a reading brought: where they start and how
// many, never past the end of the array.
template <typename TRecord>
std::pair<size_t, size_t> ReadRange(const std::vector<TRecord>& records, int32_t first,
                                    int32_t read)
{
    if (first < 0 || read <= 0 || size_t(first) >= records.size())
        return {0, 0};
    return {size_t(first), std::min(size_t(read), records.size() - size_t(first))};
}

bool ReadAndImport(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                   uint32_t baudRate, THeldCheck tnzHeld, THeldCheck osciHeld)
{
    const bool newOnly = tnzHeld || osciHeld;
    TReading reading;
    if (!Download(mainWindow, portNumber, baudRate, std::move(tnzHeld), std::move(osciHeld),
                  reading))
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
    const auto [tnzFirst, tnzCount] = ReadRange(outcome.TNZ, outcome.TNZFirst, outcome.TNZRead);
    const auto [osciFirst, osciCount] =
        ReadRange(outcome.OSCI, outcome.OSCIFirst, outcome.OSCIRead);
    const int32_t tnzRead = int32_t(tnzCount);
    const int32_t osciRead = int32_t(osciCount);
    // In index order, as the instrument numbered them, whichever end the
    // reading started from.
    std::vector<TTNZResult> tnz(tnzCount);
    std::vector<TOSCIResult> osci(osciCount);
    for (size_t k = 0; k < tnz.size(); ++k)
        dataModule.ConvertTNZResult(outcome.TNZ[tnzFirst + k], tnz[k]);
    for (size_t k = 0; k < osci.size(); ++k)
        dataModule.ConvertOSCIResult(outcome.OSCI[osciFirst + k], osci[k]);
    // One step of the undo stack for the whole reading.
    const TImportCounts added = dataModule.ImportResults(tnz, osci);
    const int32_t tnzAdded = added.TNZAdded;
    const int32_t osciAdded = added.OSCIAdded;
    qCDebug(lcDownload) << (newOnly ? "imported new:" : "imported") << tnzAdded << "of" << tnzRead
                        << "stress and" << osciAdded << "of" << osciRead << "vibration records";
    // The raw records are no longer needed while the summary is up.
    outcome.TNZ = {};
    outcome.OSCI = {};

    TDownloadSummaryForm summary(mainWindow);
    summary.SetTNZInDevice(tnzRead);
    summary.SetTNZNew(tnzAdded);
    summary.SetOSCIInDevice(osciRead);
    summary.SetOSCINew(osciAdded);
    if (newOnly)
        summary.SetTakenAsHeld(outcome.TNZTakenAsHeld, outcome.OSCITakenAsHeld);
    summary.exec();
    return true;
}

} // namespace

bool ReadFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                    uint32_t baudRate)
{
    return ReadAndImport(mainWindow, dataModule, portNumber, baudRate, {}, {});
}

bool ReadNewFromDevice(QWidget* mainWindow, TMainDataModule& dataModule, int32_t portNumber,
                       uint32_t baudRate, THeldCheck tnzHeld, THeldCheck osciHeld)
{
    return ReadAndImport(mainWindow, dataModule, portNumber, baudRate, std::move(tnzHeld),
                         std::move(osciHeld));
}
