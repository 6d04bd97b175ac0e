#pragma once
// A drop-down list of colour swatches: the 16 standard colours, any other
// colour it is given, and "Другой..." for a colour of the user's choice.
// Colours are 0x00BBGGRR values, as the settings file keeps them.

#include <QComboBox>

#include <cstdint>

class QColorDialog;

class TColorComboBox : public QComboBox
{
    Q_OBJECT
public:
    struct TNamedColor
    {
        uint32_t Color;
        const char* Name;
    };
    static const TNamedColor StandardColors[16];

    explicit TColorComboBox(QWidget* parent = nullptr);

    uint32_t Color() const { return FColor; }
    // Shows the colour, adding a swatch for one not in the list. Silent.
    void SetColor(uint32_t color);
    // The row of "Другой..." (the last one).
    int OtherIndex() const { return count() - 1; }

signals:
    // The user chose a colour.
    void ColorChanged(uint32_t color);

private:
    void IndexChanged(int index);
    void PickOther();
    int IndexOf(uint32_t color) const;
    int AddSwatch(uint32_t color, const QString& name, int row);
    void ShowIndex(int index);

    uint32_t FColor = 0;
    bool FUpdating = false;
};
