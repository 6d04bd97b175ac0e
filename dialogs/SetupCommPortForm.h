#pragma once
// The dialog in which the user picks the number of the COM port the instrument
// is connected to.

#include <QDialog>
#include <QSpinBox>

#include <cstdint>

class QLabel;
class QPushButton;

// A number field that lets any whole number be typed and brings it into its
// range only when it is left or read: "150" stays on screen until then and
// reads as the maximum.
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // The number the text stands for, brought into the range; text that is
    // no whole number (empty, a sign alone, a decimal separator) reads as the
    // minimum.
    int CheckedValue() const;
    static int CheckedValue(const QString& text, int minimum, int maximum);

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    int valueFromText(const QString& text) const override;

signals:
    // Every change of the text, also while it is out of range or incomplete
    // (QSpinBox::textChanged tells only texts that are valid values).
    void TypedTextChanged(const QString& text);

protected:
    // A number typed out of range can always be stepped: the step brings it
    // into the range first.
    StepEnabled stepEnabled() const override;
    // Refuses characters that cannot be part of a number, with a beep.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool IsNumberCharacter(QChar c) const;
};

// Controls by object name: "sePortNumber" (the number), "Label1" ("COM"),
// "lblPortPath" (the device the number stands for), "btnApply", "btnCancel".
class TSetupCommPortForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSetupCommPortForm(QWidget* parent = nullptr);

    // Shows the number brought into 1 … 99.
    void SetPortNumber(int32_t portNumber);
    // The number typed, brought into 1 … 99; unreadable text gives 1.
    int32_t GetPortNumber() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape does not close this dialog; only its buttons and Enter do.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Enter in the number field presses "Применить"; true when handled.
    bool sePortNumberKeyDown(int key);
    void ShowPortPath();

    TSpinEdit* sePortNumber = nullptr;
    QLabel* lblPortPath = nullptr;
    QPushButton* btnApply = nullptr;
    QString FPortPath;
};

// The "Настройка COM-порта..." command: shows the dialog with portNumber and,
// when the user applies, stores the chosen number in it. True when applied.
bool SetupCommPort(QWidget* mainWindow, int32_t& portNumber);
