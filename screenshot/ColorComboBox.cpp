/*
 * Keeps a combo box of colour swatches in step with one 0x00BBGGRR colour held in FColor. Each row
 * holds a swatch icon, its colour under ColorRole and its name as tool tip and accessible text,
 * and the last row is the entry for another colour. SetColor finds or inserts the colour's row and
 * selects it with FUpdating raised, so only a user's pick reaches IndexChanged. That pick either
 * takes the row's colour or opens the colour dialog, and then emits ColorChanged.
 */
#include "ColorComboBox.h"

#include "ScreenPicture.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>

#include <utility>

namespace {
// Row data role that holds each swatch's colour; the last row has none, and IndexOf stops before
// it.
constexpr int ColorRole = Qt::UserRole;
const QString OtherText = QStringLiteral("Другой...");

// The icon is filled with the colour and edged in black one pixel inside its bounds, so a white
// swatch still stands out on a white list.
QIcon Swatch(uint32_t color, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(ColorFromBgr(color));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return QIcon(pixmap);
}
} // namespace

// Values are 0x00BBGGRR, so 0x0000FF puts full red in the low byte.
const TColorComboBox::TNamedColor TColorComboBox::StandardColors[16] = {
    {0x000000, "Чёрный"},       {0x000080, "Тёмно-красный"}, {0x008000, "Зелёный"},
    {0x008080, "Оливковый"},    {0x800000, "Тёмно-синий"},   {0x800080, "Фиолетовый"},
    {0x808000, "Сине-зелёный"}, {0x808080, "Серый"},         {0xC0C0C0, "Серебристый"},
    {0x0000FF, "Красный"},      {0x00FF00, "Лайм"},          {0x00FFFF, "Жёлтый"},
    {0xFF0000, "Синий"},        {0xFF00FF, "Фуксия"},        {0xFFFF00, "Морская волна"},
    {0xFFFFFF, "Белый"},
};

TColorComboBox::TColorComboBox(QWidget* parent) : QComboBox(parent)
{
    // Swatches fill the width; the names are tool tips for who cannot tell
    // colours apart.
    setIconSize(QSize(96, 12));
    for (const TNamedColor& named : StandardColors)
        AddSwatch(named.Color, QString::fromUtf8(named.Name), count());
    addItem(OtherText);
    ShowIndex(0);
    connect(this, &QComboBox::currentIndexChanged, this, &TColorComboBox::IndexChanged);
}

int TColorComboBox::AddSwatch(uint32_t color, const QString& name, int row)
{
    insertItem(row, Swatch(color, iconSize()), QString());
    setItemData(row, color, ColorRole);
    setItemData(row, name, Qt::ToolTipRole);
    setItemData(row, name, Qt::AccessibleTextRole);
    return row;
}

int TColorComboBox::IndexOf(uint32_t color) const
{
    for (int i = 0; i < OtherIndex(); ++i) {
        if (itemData(i, ColorRole).toUInt() == color)
            return i;
    }
    return -1;
}

void TColorComboBox::ShowIndex(int index)
{
    // The old flag is put back rather than cleared, so a call from inside SetColor leaves
    // SetColor's guard up.
    const bool wasUpdating = std::exchange(FUpdating, true);
    setCurrentIndex(index);
    FUpdating = wasUpdating;
}

void TColorComboBox::SetColor(uint32_t color)
{
    // Adding a swatch moves the current row too; that is no choice of the user.
    const bool wasUpdating = std::exchange(FUpdating, true);
    FColor = color;
    int index = IndexOf(color);
    // A colour not in the list, for example 0x00336699, gets a swatch just above the last row,
    // named "#996633".
    if (index < 0) {
        const QString name = ColorFromBgr(color).name(QColor::HexRgb).toUpper();
        index = AddSwatch(color, name, OtherIndex());
    }
    ShowIndex(index);
    setToolTip(itemData(index, Qt::ToolTipRole).toString());
    FUpdating = wasUpdating;
}

void TColorComboBox::IndexChanged(int index)
{
    // A negative index means the list has no current row.
    if (FUpdating || index < 0)
        return;
    if (index == OtherIndex()) {
        PickOther();
        return;
    }
    SetColor(itemData(index, ColorRole).toUInt());
    emit ColorChanged(FColor);
}

void TColorComboBox::PickOther()
{
    const uint32_t before = FColor;
    QColorDialog dialog(ColorFromBgr(before), this);
    dialog.setObjectName(QStringLiteral("ColorDialog"));
    // On cancel the current row is still the last one; SetColor(before) moves it back to the
    // earlier colour and emits no signal.
    if (dialog.exec() != QDialog::Accepted || !dialog.selectedColor().isValid()) {
        SetColor(before);
        return;
    }
    SetColor(BgrFromColor(dialog.selectedColor()));
    emit ColorChanged(FColor);
}
