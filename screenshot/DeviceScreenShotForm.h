#pragma once
// "Картинка с экрана прибора": reads the instrument's display picture over an
// already connected link and shows it dot for dot in the user's two colours.
// Every paint copies the picture to the clipboard and, once FileName is set,
// writes it to that BMP file.

#include "ScreenPicture.h"

#include <QDialog>

#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;
class TColorComboBox;
class TCommEngine;

class TDeviceScreenShotForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDeviceScreenShotForm(QWidget* parent = nullptr);

    // Not owned; used only while a picture is read.
    TCommEngine* Engine = nullptr;
    // Full path of the bitmap file; when empty, nothing is saved.
    QString FileName;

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

    QFrame* Bevel1 = nullptr;
    QLabel* ScreenShotImage = nullptr;
    QLabel* lblCommError = nullptr;
    QLabel* lblSaveError = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    TColorComboBox* PenColorComboBox = nullptr;
    TColorComboBox* BackgroundColorComboBox = nullptr;
    QPushButton* GetPictureButton = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void PenColorComboBoxChange();
    void BackgroundColorComboBoxChange();
    void ArrangeControls();

    uint32_t FPenColor = 0;
    uint32_t FBackgroundColor = 0xFFFFFF;
    TPicturePixels FPixels{};
    QImage FImage;
};
