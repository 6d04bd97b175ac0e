/*
 * Builds the window shown after a reading: a fixed-size grid with the records read from the
 * instrument and the records added to the project, for ТНЗ and ОСЦИ. A third row, for older
 * records taken as held, is hidden until SetTakenAsHeld shows it. The setters only write decimal
 * text into the labels. The bevel paints a second sunken rectangle around every number label that
 * is not hidden, so that rectangle grows with the third row. Every way of closing ends the window
 * with the accepted result.
 */
#include "DownloadSummaryForm.h"

#include "DialogLayout.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include <array>

namespace {

// The outer bevel, which also draws the inner one around the four numbers:
// drawn rather than a frame of its own so that it follows the numbers'
// cells wherever the layout puts them.
class TSummaryBevel : public QFrame
{
public:
    explicit TSummaryBevel(QWidget* parent) : QFrame(parent)
    {
        setObjectName("Bevel1");
        setFrameStyle(QFrame::Box | QFrame::Sunken);
    }

    // Filled by the form's constructor; a null or hidden entry is left out of the inner rectangle.
    std::array<QLabel*, 6> Numbers{};

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QFrame::paintEvent(e);
        // Starts as a null rectangle, so the first visible label's geometry becomes the union's
        // start and the union grows from there.
        QRect cells;
        for (const QLabel* number : Numbers)
            if (number != nullptr && !number->isHidden())
                cells |= number->geometry();
        // As far out from the numbers as first drawn.
        const QRect inner = cells.adjusted(-16, -8, 9, 4);
        QPainter painter(this);
        // Painted after the frame, with the frame's own line widths, so that both bevels look
        // alike.
        qDrawShadeRect(&painter, inner, palette(), /*sunken=*/true, lineWidth(), midLineWidth());
    }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TDownloadSummaryForm::TDownloadSummaryForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("DownloadSummaryForm");
    setWindowTitle(QStringLiteral("Результаты чтения"));

    auto* bevel = new TSummaryBevel(this);
    bevel->setMinimumSize(256, 89);
    auto* tnzHead = MakeLabel(bevel, "Label4", QStringLiteral("ТНЗ"));
    auto* osciHead = MakeLabel(bevel, "Label3", QStringLiteral("ОСЦИ"));
    auto* readHead = MakeLabel(bevel, "Label1", QStringLiteral("Прочитано из прибора"));
    auto* newHead = MakeLabel(bevel, "Label2", QStringLiteral("Добавлено в проект"));
    FTNZInDevice = MakeLabel(bevel, "lblTNZResultInDevice", "0");
    FTNZNew = MakeLabel(bevel, "lblTNZResultNew", "0");
    FOSCIInDevice = MakeLabel(bevel, "lblOSCIResultInDevice", "0");
    FOSCINew = MakeLabel(bevel, "lblOSCIResultNew", "0");
    // Only after a reading of new results: what it did not read because the
    // project holds it.
    FHeldHead = MakeLabel(bevel, "Label5", QStringLiteral("Уже в проекте, не читались"));
    FTNZHeld = MakeLabel(bevel, "lblTNZResultHeld", "0");
    FOSCIHeld = MakeLabel(bevel, "lblOSCIResultHeld", "0");
    // While hidden they take no height in the grid, so the window is first as small as a plain
    // reading needs.
    for (QLabel* label : {FHeldHead, FTNZHeld, FOSCIHeld})
        label->hide();
    bevel->Numbers = {FTNZInDevice, FTNZNew, FOSCIInDevice, FOSCINew, FTNZHeld, FOSCIHeld};
    // Room between a row head and the inner bevel.
    readHead->setContentsMargins(0, 0, 10, 0);
    newHead->setContentsMargins(0, 0, 10, 0);
    FHeldHead->setContentsMargins(0, 0, 10, 0);

    // The frame width is subtracted so that the cells keep the same distance from the outer edge
    // whatever width the style gives the frame.
    const int frame = bevel->frameWidth();
    auto* grid = new QGridLayout(bevel);
    grid->setContentsMargins(16 - frame, 8 - frame, 25 - frame, 13 - frame);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(11);
    grid->addWidget(tnzHead, 0, 1);
    grid->addWidget(osciHead, 0, 2);
    grid->addWidget(readHead, 1, 0);
    grid->addWidget(newHead, 2, 0);
    grid->addWidget(FTNZInDevice, 1, 1);
    grid->addWidget(FTNZNew, 2, 1);
    grid->addWidget(FOSCIInDevice, 1, 2);
    grid->addWidget(FOSCINew, 2, 2);
    grid->addWidget(FHeldHead, 3, 0);
    grid->addWidget(FTNZHeld, 3, 1);
    grid->addWidget(FOSCIHeld, 3, 2);
    grid->setColumnMinimumWidth(1, 32);
    grid->setColumnMinimumWidth(2, 32);
    grid->setRowMinimumHeight(1, 21);
    // The empty fourth column takes any spare width, so the number columns stay packed against
    // their row heads.
    grid->setColumnStretch(3, 1);

    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"));
    closeButton->setObjectName("CloseButton");
    closeButton->setMinimumSize(75, 25);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    buttons->addButton(closeButton, QDialogButtonBox::AcceptRole);
    closeButton->setDefault(true);
    // The button's AcceptRole makes the box emit accepted, which ends the dialog through accept.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 0, 8);
    layout->setSpacing(6);
    layout->addWidget(bevel);
    layout->addWidget(buttons);
    // The window follows the layout's size hint, so it grows by one row when the held row is shown
    // and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TDownloadSummaryForm::SetTNZInDevice(int32_t value)
{
    FTNZInDevice->setText(QString::number(value));
}

void TDownloadSummaryForm::SetTNZNew(int32_t value)
{
    FTNZNew->setText(QString::number(value));
}

void TDownloadSummaryForm::SetOSCIInDevice(int32_t value)
{
    FOSCIInDevice->setText(QString::number(value));
}

void TDownloadSummaryForm::SetOSCINew(int32_t value)
{
    FOSCINew->setText(QString::number(value));
}

// Nothing hides the row again, so once shown it stays for the window's life.
void TDownloadSummaryForm::SetTakenAsHeld(int32_t tnz, int32_t osci)
{
    FTNZHeld->setText(QString::number(tnz));
    FOSCIHeld->setText(QString::number(osci));
    for (QLabel* label : {FHeldHead, FTNZHeld, FOSCIHeld})
        label->show();
}

void TDownloadSummaryForm::reject()
{
    accept();
}

void TDownloadSummaryForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    PlaceOnDesktopCentre(this);
}
