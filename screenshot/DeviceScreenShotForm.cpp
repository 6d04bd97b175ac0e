#include "DeviceScreenShotForm.h"

#include "ColorComboBox.h"
#include "CommEngine.h"
#include "DialogLayout.h"

#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace {
const QString CommErrorText = QStringLiteral("Ошибка связи с прибором!");

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}
} // namespace

TDeviceScreenShotForm::TDeviceScreenShotForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("DeviceScreenShotForm"));
    setWindowTitle(QStringLiteral("Картинка с экрана прибора"));

    Bevel1 = MakeBevel(this, "Bevel1");
    ScreenShotImage = MakeLabel(this, "ScreenShotImage");
    ScreenShotImage->setScaledContents(false);
    lblCommError = MakeLabel(this, "lblCommError");
    QPalette red = lblCommError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblCommError->setPalette(red);
    // A bitmap file that could not be written is told here, under the picture.
    lblSaveError = MakeLabel(this, "lblSaveError");
    lblSaveError->setWordWrap(true);
    lblSaveError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblSaveError->setPalette(red);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Перо"));
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Фон"));

    PenColorComboBox = new TColorComboBox(this);
    PenColorComboBox->setObjectName(QStringLiteral("PenColorComboBox"));
    Label1->setBuddy(PenColorComboBox);
    BackgroundColorComboBox = new TColorComboBox(this);
    BackgroundColorComboBox->setObjectName(QStringLiteral("BackgroundColorComboBox"));
    Label2->setBuddy(BackgroundColorComboBox);

    GetPictureButton = new QPushButton(QStringLiteral("Прочитать картинку"), this);
    GetPictureButton->setObjectName(QStringLiteral("GetPictureButton"));
    GetPictureButton->setAutoDefault(true);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);

    // Escape closes through reject(); both ways end with the colours kept.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(GetPictureButton, &QPushButton::clicked, this,
            &TDeviceScreenShotForm::GetPictureButtonClick);
    connect(PenColorComboBox, &TColorComboBox::ColorChanged, this,
            &TDeviceScreenShotForm::PenColorComboBoxChange);
    connect(BackgroundColorComboBox, &TColorComboBox::ColorChanged, this,
            &TDeviceScreenShotForm::BackgroundColorComboBoxChange);

    setTabOrder(CloseButton, PenColorComboBox);
    setTabOrder(PenColorComboBox, BackgroundColorComboBox);
    setTabOrder(BackgroundColorComboBox, GetPictureButton);

    ArrangeControls();
    CloseButton->setFocus();
    FormCreate();
}

void TDeviceScreenShotForm::FormCreate()
{
    Engine = nullptr;
    FileName.clear();
    ScreenShotImage->setFixedSize(PictureWidth, PictureHeight);
    ClearPicture();
    FPenColor = 0;
    FBackgroundColor = 0xFFFFFF;
    SetPenColor(FPenColor);
    SetBackgroundColor(FBackgroundColor);
}

void TDeviceScreenShotForm::SetPenColor(uint32_t color)
{
    FPenColor = color;
    PenColorComboBox->SetColor(color);
    PaintPicture();
}

void TDeviceScreenShotForm::SetBackgroundColor(uint32_t color)
{
    FBackgroundColor = color;
    BackgroundColorComboBox->SetColor(color);
    PaintPicture();
}

void TDeviceScreenShotForm::PenColorComboBoxChange()
{
    FPenColor = PenColorComboBox->Color();
    PaintPicture();
}

void TDeviceScreenShotForm::BackgroundColorComboBoxChange()
{
    FBackgroundColor = BackgroundColorComboBox->Color();
    PaintPicture();
}

void TDeviceScreenShotForm::ClearPicture()
{
    ::ClearPicture(FPixels);
}

void TDeviceScreenShotForm::GetPictureButtonClick()
{
    lblCommError->clear();
    if (Engine == nullptr)
        return;
    TScreenBlocks blocks{};
    const bool complete = ReadScreenBlocks(
        [this](uint8_t block, uint8_t* reply) {
            return Engine->Exchange(cmdGetScreenBlock, &block, 1, reply, ScreenBlockSize,
                                    ReplyTimeoutMs);
        },
        blocks);
    if (!complete) {
        // What arrived before the failure is dropped; the picture stays.
        lblCommError->setText(CommErrorText);
        return;
    }
    DecodeScreenBlocks(blocks, FPixels);
    PaintPicture();
}

void TDeviceScreenShotForm::PaintPicture()
{
    FImage = RenderPicture(FPixels, FPenColor, FBackgroundColor);
    ScreenShotImage->setPixmap(QPixmap::fromImage(FImage));

    if (!FileName.isEmpty()) {
        QString error;
        if (!SaveBitmapFile(FImage, FileName, error)) {
            // The clipboard keeps what it had, as after any failed paint; the
            // window stays usable and the next paint tries again.
            lblSaveError->setText(QStringLiteral("Не удалось записать файл ") +
                                  QFileInfo(FileName).fileName() + QStringLiteral(": ") + error);
            lblSaveError->setToolTip(FileName + QLatin1Char('\n') + error);
            return;
        }
        lblSaveError->clear();
        lblSaveError->setToolTip(QString());
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(FImage);
}

void TDeviceScreenShotForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceOnDesktopCentre(this);
}

void TDeviceScreenShotForm::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Not before the constructor has made the controls.
    const bool built = CloseButton != nullptr;
    if (built && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        ArrangeControls();
}

void TDeviceScreenShotForm::ArrangeControls()
{
    const TDesignScale d{QFontMetrics(font())};

    // The picture keeps one pixel a dot whatever the font.
    ScreenShotImage->setGeometry(d(8), d(8), PictureWidth, PictureHeight);

    const int pickerX = d(184);
    const int pickerWidth = std::max(d(129), GetPictureButton->sizeHint().width());
    const int pickerHeight = std::max(d(22), PenColorComboBox->sizeHint().height());
    PenColorComboBox->setGeometry(pickerX, d(8), pickerWidth, pickerHeight);
    const int backgroundY = std::max(d(40), d(8) + pickerHeight + d(6));
    BackgroundColorComboBox->setGeometry(pickerX, backgroundY, pickerWidth, pickerHeight);
    const int buttonHeight = std::max(d(25), GetPictureButton->sizeHint().height());
    const int getY = std::max(d(72), backgroundY + pickerHeight + d(6));
    GetPictureButton->setGeometry(pickerX, getY, pickerWidth, buttonHeight);

    const auto besidePicker = [&](QLabel* label, int pickerY) {
        const QSize size = label->sizeHint();
        label->setGeometry(std::min(d(152), pickerX - d(6) - size.width()),
                           pickerY + (pickerHeight - size.height()) / 2, size.width(),
                           size.height());
    };
    besidePicker(Label1, d(8));
    besidePicker(Label2, backgroundY);

    const int labelWidth = std::min(Label1->x(), Label2->x()) - d(8) - d(6);
    lblSaveError->setGeometry(d(8), d(8) + PictureHeight + d(4), labelWidth,
                              getY - (d(8) + PictureHeight + d(4)));
    const int errorHeight = QFontMetrics(lblCommError->font()).height();
    lblCommError->setGeometry(d(8), getY + (buttonHeight - errorHeight) / 2, pickerX - d(6) - d(8),
                              errorHeight);

    const int width = std::max(d(320), pickerX + pickerWidth + d(7));
    const int bevelBottom = std::max(d(106), getY + buttonHeight + d(9));
    Bevel1->setGeometry(d(1), d(1), width - d(1), bevelBottom - d(1));

    const int closeWidth = std::max(d(75), CloseButton->sizeHint().width());
    const int closeHeight = std::max(d(25), CloseButton->sizeHint().height());
    const int closeY = bevelBottom + d(6);
    CloseButton->setGeometry((width - closeWidth) / 2, closeY, closeWidth, closeHeight);

    setFixedSize(width, std::max(d(145), closeY + closeHeight + d(8)));
}
