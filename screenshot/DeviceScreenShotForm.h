#pragma once
// "Картинка с экрана прибора": reads the instrument's display picture over an
// already connected link and shows it dot for dot in the user's two colours.
// Every paint copies the picture to the clipboard and, once a file name is
// set, writes it to that BMP file.

#include "ScreenPicture.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class TColorComboBox;
class TCommEngine;

// Controls by object name: "ScreenShotImage" (the picture), "lblCommError",
// "lblSaveError", "Label1" ("Перо"), "Label2" ("Фон"), "PenColorComboBox",
// "BackgroundColorComboBox", "GetPictureButton", "CloseButton"; and for
// keeping the picture elsewhere: "Label3" ("Масштаб") with "ZoomComboBox"
// (×1 … ×4, whole multiples so that every dot stays a sharp square),
// "CopyButton" (also Ctrl+C), "SaveAsButton" (a PNG of the picture as shown)
// and "lblFileName" (where the picture file is written).
class TDeviceScreenShotForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDeviceScreenShotForm(QWidget* parent = nullptr);

    // The connected engine, not owned; used only while a picture is read.
    // None after construction: reading then does nothing.
    TCommEngine* Engine() const { return FEngine; }
    void SetEngine(TCommEngine* engine) { FEngine = engine; }
    // Full path of the bitmap file; when empty, nothing is saved.
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName);

    uint32_t GetPenColor() const { return FPenColor; }
    void SetPenColor(uint32_t color);
    uint32_t GetBackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(uint32_t color);

    void GetPictureButtonClick();
    void ClearPicture();
    void PaintPicture();

    const TPicturePixels& Pixels() const { return FPixels; }
    // The picture as last painted.
    QImage PictureImage() const { return FImage; }

    static constexpr int MaxZoom = 4;
    int Zoom() const { return FZoom; }
    // Shows the picture enlarged zoom times (1 … MaxZoom); nothing is written.
    void SetZoom(int zoom);
    // The picture as shown, to the clipboard.
    void CopyPicture();
    // Asks for a file and writes the picture as shown there as PNG.
    void SavePictureAs();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void PenColorComboBoxChange();
    void BackgroundColorComboBoxChange();
    void ShowSaveError(const QString& text, const QString& details);
    void ShowPicture();

    QLabel* ScreenShotImage = nullptr;
    QLabel* lblCommError = nullptr;
    QLabel* lblSaveError = nullptr;
    TColorComboBox* PenColorComboBox = nullptr;
    TColorComboBox* BackgroundColorComboBox = nullptr;
    QComboBox* ZoomComboBox = nullptr;
    QLabel* lblFileName = nullptr;

    TCommEngine* FEngine = nullptr;
    QString FFileName;
    uint32_t FPenColor = 0;
    uint32_t FBackgroundColor = 0xFFFFFF;
    TPicturePixels FPixels{};
    QImage FImage;
    int FZoom = 1;
};
