#include "DeviceScreenShot.h"

#include "CommEngine.h"
#include "DeviceScreenShotForm.h"
#include "PortErrorText.h"

#include <QMessageBox>

#include <memory>

QString ScreenShotPortFailureMessage(int32_t portNumber, int openError)
{
    QString text = QStringLiteral("Не удалось открыть порт COM") + QString::number(portNumber);
    const std::string hint = PortOpenErrorHint(openError);
    if (!hint.empty())
        text += QLatin1Char('\n') + QString::fromStdString(hint);
    return text;
}

void GetDeviceScreenShot(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate,
                         uint32_t& inkColor, uint32_t& backgroundColor, const QString& bitmapPath)
{
    // Declared first so it outlives the window: the port closes last.
    TCommEngine engine;
    if (!engine.Connect(portNumber, baudRate)) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ТНЗ-ОСЦИ-2.4"),
                        ScreenShotPortFailureMessage(portNumber, engine.Port().LastOpenError()),
                        QMessageBox::Ok, mainWindow);
        box.setObjectName(QStringLiteral("PortErrorBox"));
        box.exec();
        return;
    }

    TDeviceScreenShotForm form(mainWindow);
    form.Engine = &engine;
    form.SetPenColor(inkColor);
    form.SetBackgroundColor(backgroundColor);
    // Set last, so that the set-up paints above write no file.
    form.FileName = bitmapPath;
    // The colours go back even when showing the window ends in an error.
    struct TColorsBack
    {
        TDeviceScreenShotForm& Form;
        uint32_t& Ink;
        uint32_t& Background;
        ~TColorsBack()
        {
            Ink = Form.GetPenColor();
            Background = Form.GetBackgroundColor();
        }
    } colorsBack{form, inkColor, backgroundColor};
    form.exec();
}
