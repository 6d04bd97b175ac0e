#pragma once
// One panel of the main window's status bar: a text in a panel of its own
// width. A text longer than the panel is shortened with "…" and shown whole
// in the panel's tooltip, unless the panel grows with its text.

#include <QLabel>

class TStatusPanel : public QLabel
{
    Q_OBJECT
public:
    // width: what the panel asks for; minimumWidth: how far it gives way in a
    // narrow window. growsWithText: it takes the room its whole text needs
    // (the progress of a load), never shortening it.
    TStatusPanel(int width, int minimumWidth, bool growsWithText, QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    QString FullText() const { return FFullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowText();
    int TextWidth() const;

    int FWidth;
    int FMinimumWidth;
    bool FGrowsWithText;
    QString FFullText;
};
