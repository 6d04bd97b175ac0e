#include "DeviceScreenShot.h"

#include "CommEngine.h"
#include "DeviceScreenShotForm.h"
#include "ErrorMessage.h"

#include <memory>

void GetDeviceScreenShot(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate,
                         uint32_t& inkColor, uint32_t& backgroundColor, const QString& bitmapPath)
{
    // Declared first so it outlives the window: the port closes last.
    TCommEngine engine;
    if (!engine.Connect(portNumber, baudRate)) {
        ShowError(mainWindow, PortOpenFailureMessage(portNumber, engine.Port().LastOpenError()),
                  QStringLiteral("PortErrorBox"));
        return;
    }

    TDeviceScreenShotForm form(mainWindow);
    form.SetEngine(&engine);
    form.SetPenColor(inkColor);
    form.SetBackgroundColor(backgroundColor);
    // Set last, so that the set-up paints above write no file.
    form.SetFileName(bitmapPath);
    // The scale chosen last time in this run.
    static int zoom = 1;
    form.SetZoom(zoom);
    // The colours go back even when showing the window ends in an error.
    struct TColorsBack
    {
        TDeviceScreenShotForm& Form;
        uint32_t& Ink;
        uint32_t& Background;
        int& Zoom;
        ~TColorsBack()
        {
            Ink = Form.GetPenColor();
            Background = Form.GetBackgroundColor();
            Zoom = Form.Zoom();
        }
    } colorsBack{form, inkColor, backgroundColor, zoom};
    form.exec();
}
