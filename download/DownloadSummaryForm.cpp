#include "DownloadSummaryForm.h"

#include "DialogLayout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

QFrame* MakeBevel(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setGeometry(x, y, w, h);
    return bevel;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

} // namespace

TDownloadSummaryForm::TDownloadSummaryForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("DownloadSummaryForm");
    setWindowTitle(QStringLiteral("Результаты чтения"));
    // The layout is in fixed pixels, laid out for an 11-pixel font.
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);

    // The row heads may be wider in this font than in the one the layout was
    // drawn for: move the numbers to the right so nothing overlaps.
    const QFontMetrics metrics(font);
    const int headWidth =
        std::max(metrics.horizontalAdvance(QStringLiteral("Прочитано из прибора")),
                 metrics.horizontalAdvance(QStringLiteral("Добавлено в проект")));
    const int dx = std::max(0, 16 + headWidth + 12 - 136);
    setFixedSize(257 + dx, 129);

    Bevel1 = MakeBevel(this, "Bevel1", 1, 1, 256 + dx, 89);
    Bevel2 = MakeBevel(this, "Bevel2", 136 + dx, 24, 105, 57);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("ТНЗ"), 152 + dx, 8);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("ОСЦИ"), 200 + dx, 8);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Прочитано из прибора"), 16, 32);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Добавлено в проект"), 16, 64);
    lblTNZResultInDevice = MakeLabel(this, "lblTNZResultInDevice", "0", 152 + dx, 32);
    lblTNZResultNew = MakeLabel(this, "lblTNZResultNew", "0", 152 + dx, 64);
    lblOSCIResultInDevice = MakeLabel(this, "lblOSCIResultInDevice", "0", 200 + dx, 32);
    lblOSCIResultNew = MakeLabel(this, "lblOSCIResultNew", "0", 200 + dx, 64);

    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setGeometry(91 + dx / 2, 96, 75, 25);
    CloseButton->setDefault(true);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

static void SetCount(QLabel* label, int32_t value)
{
    label->setText(QString::number(value));
    label->adjustSize();
}

void TDownloadSummaryForm::SetTNZInDevice(int32_t value)
{
    SetCount(lblTNZResultInDevice, value);
}

void TDownloadSummaryForm::SetTNZNew(int32_t value)
{
    SetCount(lblTNZResultNew, value);
}

void TDownloadSummaryForm::SetOSCIInDevice(int32_t value)
{
    SetCount(lblOSCIResultInDevice, value);
}

void TDownloadSummaryForm::SetOSCINew(int32_t value)
{
    SetCount(lblOSCIResultNew, value);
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
