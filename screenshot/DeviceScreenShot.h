#pragma once
// The "Снимок экрана" command: opens the link, shows the screen picture window
// and hands the colours chosen there back to the caller.

#include <QString>

#include <cstdint>

class QWidget;

// Colours are 0x00BBGGRR; they come back as the window last had them, however
// it was closed. When the port cannot be opened the user is told why and the
// window is not shown.
void GetDeviceScreenShot(QWidget* mainWindow, int32_t portNumber, uint32_t baudRate,
                         uint32_t& inkColor, uint32_t& backgroundColor, const QString& bitmapPath);
