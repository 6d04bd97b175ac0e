/*
 * Builds the screen-picture dialog and runs its cycle of read, decode, paint and keep. A reading
 * asks the engine for each block and decodes a complete set into FPixels. PaintPicture then
 * renders FImage in the chosen colours, shows it scaled by FZoom, writes the BMP named by
 * FFileName and copies the image to the clipboard. The colour pickers and
 * SetPenColor/SetBackgroundColor repaint, while zoom, copy and save-as work on FImage without
 * repainting. The window takes a fixed size from its layout's hints, so the labels whose text
 * changes reserve width or give it up to keep that size steady.
 */
#include "DeviceScreenShotForm.h"

#include "ColorComboBox.h"
#include "CommEngine.h"
#include "DialogLayout.h"
#include "ErrorMessage.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include <utility>

namespace {
// This is also the text TReservedLabel reserves room for, so the two must stay the same string.
const QString CommErrorText = QStringLiteral("Ошибка связи с прибором!");

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {})
{
    // The parent owns the label; the object names are the ones the header lists.
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A label that keeps room for the longest text it shows, so the window keeps
// its size when the text comes and goes.
class TReservedLabel : public QLabel
{
public:
    TReservedLabel(QWidget* parent, const char* name, QString longest)
        : QLabel(parent), FLongest(std::move(longest))
    {
        setObjectName(QString::fromLatin1(name));
    }
    QSize sizeHint() const override { return QLabel::sizeHint().expandedTo(Reserved()); }
    QSize minimumSizeHint() const override
    {
        return QLabel::minimumSizeHint().expandedTo(Reserved());
    }

private:
    QSize Reserved() const
    {
        // Everything around the text: the label's frame and contents margins on both sides, plus
        // twice margin().
        const QSize extra = size() - contentsRect().size() + QSize(2 * margin(), 2 * margin());
        // Flags 0 measure the longest text as a single line.
        return fontMetrics().size(0, FLongest) + extra;
    }
    QString FLongest;
};

// One line: a caption and as much of a long path as fits, cut in the middle;
// the whole line is its tool tip.
class TElidedLabel : public QLabel
{
public:
    TElidedLabel(QWidget* parent, const char* name) : QLabel(parent)
    {
        setObjectName(QString::fromLatin1(name));
        // An Ignored width lets the layout make the label narrower than its text, so a long path
        // never widens the fixed-size window; Elide then fits the text to what it gets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void SetFullText(const QString& caption, const QString& path)
    {
        FCaption = caption;
        FPath = path;
        setToolTip(caption + path);
        Elide();
    }
    QSize sizeHint() const override
    {
        // Asks for the whole line's width; the layout gives only what the window has.
        return {fontMetrics().horizontalAdvance(FCaption + FPath), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide()
    {
        const QFontMetrics metrics = fontMetrics();
        // The room goes negative when the caption alone is wider than the label, so it is clamped
        // to 0 before the path is elided.
        const int room = contentsRect().width() - metrics.horizontalAdvance(FCaption);
        setText(FCaption + metrics.elidedText(FPath, Qt::ElideMiddle, std::max(0, room)));
    }
    QString FCaption;
    QString FPath;
};

// The folder the last picture was saved to, for the next «Сохранить как…».
QString LastSaveFolder;
} // namespace

TDeviceScreenShotForm::TDeviceScreenShotForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("DeviceScreenShotForm"));
    setWindowTitle(QStringLiteral("Картинка с экрана прибора"));

    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // Keeps the framed area at least this large even before a picture is shown.
    bevel->setMinimumSize(318, 105);

    ScreenShotImage = MakeLabel(bevel, "ScreenShotImage");
    // The pixmap is shown at its own logical size; ShowPicture sizes the label and the pixmap to
    // match.
    ScreenShotImage->setScaledContents(false);
    ScreenShotImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette red;
    red.setColor(QPalette::WindowText, Qt::red);
    // Reserves the width of CommErrorText, so setting or clearing the error leaves the window's
    // size unchanged.
    lblCommError = new TReservedLabel(bevel, "lblCommError", CommErrorText);
    lblCommError->setPalette(red);
    // A bitmap file that could not be written is told under everything else,
    // whole, however long the system's reason; the row is there only then.
    lblSaveError = MakeLabel(bevel, "lblSaveError");
    lblSaveError->setWordWrap(true);
    lblSaveError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An Ignored width with height-for-width makes the text wrap to the width the other rows give,
    // so it grows downward instead of widening the window.
    QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
    wraps.setHeightForWidth(true);
    lblSaveError->setSizePolicy(wraps);
    lblSaveError->setPalette(red);
    lblSaveError->hide();
    auto* penLabel = MakeLabel(bevel, "Label1", QStringLiteral("Перо"));
    auto* backgroundLabel = MakeLabel(bevel, "Label2", QStringLiteral("Фон"));

    PenColorComboBox = new TColorComboBox(bevel);
    PenColorComboBox->setObjectName(QStringLiteral("PenColorComboBox"));
    penLabel->setBuddy(PenColorComboBox);
    BackgroundColorComboBox = new TColorComboBox(bevel);
    BackgroundColorComboBox->setObjectName(QStringLiteral("BackgroundColorComboBox"));
    backgroundLabel->setBuddy(BackgroundColorComboBox);

    auto* getPictureButton = new QPushButton(QStringLiteral("Прочитать картинку"), bevel);
    getPictureButton->setObjectName(QStringLiteral("GetPictureButton"));
    getPictureButton->setAutoDefault(true);
    for (QWidget* picker :
         {static_cast<QWidget*>(PenColorComboBox), static_cast<QWidget*>(BackgroundColorComboBox)})
        picker->setMinimumSize(129, 22);
    getPictureButton->setMinimumSize(129, 25);

    auto* zoomLabel = MakeLabel(bevel, "Label3", QStringLiteral("Масштаб"));
    ZoomComboBox = new QComboBox(bevel);
    ZoomComboBox->setObjectName(QStringLiteral("ZoomComboBox"));
    ZoomComboBox->setToolTip(QStringLiteral("Во сколько раз увеличить картинку"));
    // Item data is the factor, and row i holds i + 1; SetZoom relies on this to pick the row.
    for (int zoom = 1; zoom <= MaxZoom; ++zoom)
        ZoomComboBox->addItem(QStringLiteral("×%1").arg(zoom), zoom);
    ZoomComboBox->setMinimumSize(129, 22);
    zoomLabel->setBuddy(ZoomComboBox);
    auto* copyButton = new QPushButton(QStringLiteral("Копировать"), bevel);
    copyButton->setObjectName(QStringLiteral("CopyButton"));
    copyButton->setToolTip(QStringLiteral("Картинку в буфер обмена (Ctrl+C)"));
    copyButton->setMinimumSize(129, 25);
    copyButton->setAutoDefault(true);
    auto* saveAsButton = new QPushButton(QStringLiteral("Сохранить как…"), bevel);
    saveAsButton->setObjectName(QStringLiteral("SaveAsButton"));
    saveAsButton->setToolTip(QStringLiteral("Записать картинку в файл PNG"));
    saveAsButton->setMinimumSize(129, 25);
    saveAsButton->setAutoDefault(true);
    lblFileName = new TElidedLabel(bevel, "lblFileName");
    lblFileName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblFileName->hide();

    // The picture left, a row for each colour and the scale and the reading
    // button right; the error of a reading beside the button, under the
    // picture; then the buttons that keep the picture, and across the window
    // the name of the file it is written to.
    auto* grid = new QGridLayout(bevel);
    grid->setContentsMargins(7, 7, 7, 7);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    // The picture spans the three rows of the colour and zoom pickers.
    grid->addWidget(ScreenShotImage, 0, 0, 3, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(penLabel, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(PenColorComboBox, 0, 2);
    grid->addWidget(backgroundLabel, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(BackgroundColorComboBox, 1, 2);
    grid->addWidget(zoomLabel, 2, 1, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(ZoomComboBox, 2, 2, Qt::AlignTop);
    grid->addWidget(lblCommError, 3, 0, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(getPictureButton, 3, 2);
    grid->addWidget(copyButton, 4, 2);
    grid->addWidget(saveAsButton, 5, 2);
    grid->addWidget(lblFileName, 6, 0, 1, 3);
    grid->addWidget(lblSaveError, 7, 0, 1, 3);
    // Column 0 and the empty row 8 take any spare space, so the controls stay packed at the top
    // right.
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(8, 1);

    // Created without a parent; the button box takes it over when it is added.
    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"));
    closeButton->setObjectName(QStringLiteral("CloseButton"));
    closeButton->setMinimumSize(75, 25);
    // As the default button, it closes the window on Enter unless an autoDefault button has the
    // focus.
    closeButton->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    buttons->setCenterButtons(true);
    buttons->addButton(closeButton, QDialogButtonBox::AcceptRole);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(1, 1, 1, 8);
    window->setSpacing(6);
    window->addWidget(bevel);
    window->addWidget(buttons);
    // The window's size follows its layout's hints and the user cannot resize it; the reserved and
    // elided labels keep those hints steady.
    window->setSizeConstraint(QLayout::SetFixedSize);

    // Escape closes through reject(); both ways end with the colours kept.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(getPictureButton, &QPushButton::clicked, this,
            &TDeviceScreenShotForm::GetPictureButtonClick);
    connect(PenColorComboBox, &TColorComboBox::ColorChanged, this,
            &TDeviceScreenShotForm::PenColorComboBoxChange);
    connect(BackgroundColorComboBox, &TColorComboBox::ColorChanged, this,
            &TDeviceScreenShotForm::BackgroundColorComboBoxChange);

    // The tab order starts at the Close button, which also takes the focus first.
    setTabOrder(closeButton, PenColorComboBox);
    setTabOrder(PenColorComboBox, BackgroundColorComboBox);
    setTabOrder(BackgroundColorComboBox, getPictureButton);
    setTabOrder(getPictureButton, ZoomComboBox);
    setTabOrder(ZoomComboBox, copyButton);
    setTabOrder(copyButton, saveAsButton);

    // activated fires only on a user's choice, so the setCurrentIndex call inside SetZoom does not
    // lead back here.
    connect(ZoomComboBox, &QComboBox::activated, this,
            [this](int index) { SetZoom(ZoomComboBox->itemData(index).toInt()); });
    connect(copyButton, &QPushButton::clicked, this, &TDeviceScreenShotForm::CopyPicture);
    connect(saveAsButton, &QPushButton::clicked, this, &TDeviceScreenShotForm::SavePictureAs);
    // Ctrl+C anywhere in the window copies the picture as shown.
    auto* copyKey = new QShortcut(QKeySequence::Copy, this);
    connect(copyKey, &QShortcut::activated, this, &TDeviceScreenShotForm::CopyPicture);

    closeButton->setFocus();
    // Comes last, once every control exists, because FormCreate paints through them.
    FormCreate();
}

void TDeviceScreenShotForm::FormCreate()
{
    FEngine = nullptr;
    FFileName.clear();
    // One screen pixel a dot, whatever the font.
    ScreenShotImage->setFixedSize(PictureWidth, PictureHeight);
    ClearPicture();
    FPenColor = 0;
    FBackgroundColor = 0xFFFFFF;
    // Each setter repaints; with no file name yet, these paints only refresh the view and the
    // clipboard.
    SetPenColor(FPenColor);
    SetBackgroundColor(FBackgroundColor);
}

void TDeviceScreenShotForm::SetPenColor(uint32_t color)
{
    FPenColor = color;
    // SetColor on the picker emits no signal, so PenColorComboBoxChange does not run again.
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
    // Runs only on a user's pick; the picker already holds the new colour.
    FPenColor = PenColorComboBox->Color();
    PaintPicture();
}

void TDeviceScreenShotForm::BackgroundColorComboBoxChange()
{
    FBackgroundColor = BackgroundColorComboBox->Color();
    PaintPicture();
}

// The member hides the free function of the same name, hence the global qualifier; the picture is
// not repainted.
void TDeviceScreenShotForm::ClearPicture()
{
    ::ClearPicture(FPixels);
}

void TDeviceScreenShotForm::GetPictureButtonClick()
{
    // An earlier error is cleared before every reading, even one that does nothing for lack of an
    // engine.
    lblCommError->clear();
    if (FEngine == nullptr)
        return;
    // Zeroed, so blocks that never arrive hold zeros; they are decoded only when all of them
    // arrived.
    TScreenBlocks blocks{};
    const bool complete = ReadScreenBlocks(
        [this](uint8_t block, uint8_t* reply) {
            // Sends the block number as a one-byte payload and expects a full ScreenBlockSize
            // reply within ReplyTimeoutMs.
            return FEngine->Exchange(cmdGetScreenBlock, &block, 1, reply, ScreenBlockSize,
                                     ReplyTimeoutMs);
        },
        blocks);
    if (!complete) {
        // What arrived before the failure is dropped; the picture stays.
        lblCommError->setText(CommErrorText);
        return;
    }
    // A successful reading repaints, which also writes the file and fills the clipboard.
    DecodeScreenBlocks(blocks, FPixels);
    PaintPicture();
}

void TDeviceScreenShotForm::PaintPicture()
{
    // Rendered at one pixel a dot; only the view, the copy and save-as enlarge it.
    FImage = RenderPicture(FPixels, FPenColor, FBackgroundColor);
    ShowPicture();

    if (!FFileName.isEmpty()) {
        QString error;
        if (!SaveBitmapFile(FImage, FFileName, error)) {
            // The clipboard keeps what it had, as after any failed paint; the
            // window stays usable and the next paint tries again.
            ShowSaveError(QStringLiteral("Не удалось записать файл ") +
                              QFileInfo(FFileName).fileName() + QStringLiteral(": ") + error,
                          FFileName + QLatin1Char('\n') + error);
            return;
        }
        // A successful write hides any earlier save error.
        ShowSaveError(QString(), QString());
    }
    // The clipboard gets the unenlarged picture; CopyPicture gives the one as shown.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(FImage);
}

void TDeviceScreenShotForm::ShowPicture()
{
    // Whole device pixels a dot on any screen scale, so no dot is blurred or
    // drawn wider than its neighbour; the label keeps its size in the
    // window's own units.
    const qreal ratio = std::max<qreal>(1.0, ScreenShotImage->devicePixelRatioF());
    // For example, zoom 2 on a screen of ratio 1.5 gives lround(3.0) = 3 device pixels a dot, so a
    // 306 × 108 pixmap with ratio 3 / 2 = 1.5 is 204 × 72 in window units, the label's size.
    const int pixelsPerDot = std::max(1, int(std::lround(FZoom * ratio)));
    QPixmap shown = QPixmap::fromImage(EnlargedPicture(FImage, pixelsPerDot));
    shown.setDevicePixelRatio(qreal(pixelsPerDot) / FZoom);
    ScreenShotImage->setFixedSize(PictureWidth * FZoom, PictureHeight * FZoom);
    ScreenShotImage->setPixmap(shown);
}

void TDeviceScreenShotForm::SetZoom(int zoom)
{
    // Clamped, for example 0 to 1 and 7 to 4, so that combo row FZoom − 1 exists.
    FZoom = std::clamp(zoom, 1, MaxZoom);
    ZoomComboBox->setCurrentIndex(FZoom - 1);
    ShowPicture();
}

void TDeviceScreenShotForm::SetFileName(const QString& fileName)
{
    FFileName = fileName;
    // lblFileName is created as a TElidedLabel, so the cast holds.
    static_cast<TElidedLabel*>(lblFileName)
        ->SetFullText(QStringLiteral("Файл картинки: "), QDir::toNativeSeparators(fileName));
    // Setting the name writes nothing; the file is first written at the next paint.
    lblFileName->setVisible(!fileName.isEmpty());
}

void TDeviceScreenShotForm::CopyPicture()
{
    // Enlarged by the zoom factor only, not by the screen's scale.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(EnlargedPicture(FImage, FZoom));
}

void TDeviceScreenShotForm::SavePictureAs()
{
    // The first save in a run starts in the user's pictures folder.
    if (LastSaveFolder.isEmpty())
        LastSaveFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QFileDialog dialog(this, QStringLiteral("Сохранить картинку"),
                       QDir(LastSaveFolder).filePath(QStringLiteral("Экран прибора.png")),
                       QStringLiteral("Изображения PNG (*.png)"));
    dialog.setObjectName(QStringLiteral("SavePictureDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets .png added.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // The folder is remembered even when the write below fails.
    LastSaveFolder = QFileInfo(path).absolutePath();
    QString error;
    if (!SaveImageFile(EnlargedPicture(FImage, FZoom), path, "PNG", error))
        ShowError(this,
                  QStringLiteral("Не удалось записать файл %1:\n%2")
                      .arg(QDir::toNativeSeparators(path), error),
                  QStringLiteral("SavePictureErrorBox"));
}

void TDeviceScreenShotForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred after the base class has shown the window, when its fixed size is known.
    PlaceOnDesktopCentre(this);
}

void TDeviceScreenShotForm::ShowSaveError(const QString& text, const QString& details)
{
    lblSaveError->setText(text);
    lblSaveError->setToolTip(details);
    // An empty text hides the row and gives its height back.
    lblSaveError->setVisible(!text.isEmpty());
}
