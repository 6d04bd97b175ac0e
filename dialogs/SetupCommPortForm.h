#pragma once
// The dialog in which the user picks the number of the COM port the instrument
// is connected to.

#include "LinkCheck.h"
#include "SerialPorts.h"

#include <QDialog>
#include <QSpinBox>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSocketNotifier;
class QThread;
class QTimer;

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

// The sentence «Проверить связь» ends with, for the device at path.
QString LinkCheckSentence(const TLinkCheck& check, const QString& path);

// Controls by object name: "cboxPort" (the ports present, each marked with
// why it cannot be used when that is known), "lblPortNote" (the whole reason
// for the port chosen), "sePortNumber" (the number), "Label1" ("COM"),
// "lblPortPath" (the device that will be opened), "btnCheckLink" and
// "lblCheckResult" («Проверить связь» and its answer), "chkLinkTrace"
// («Вести журнал обмена»), "btnApply", "btnCancel".
class TSetupCommPortForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSetupCommPortForm(QWidget* parent = nullptr);
    ~TSetupCommPortForm() override;

    // Shows the number brought into 1 … 99.
    void SetPortNumber(int32_t portNumber);
    // The number typed, brought into 1 … 99; unreadable text gives 1.
    int32_t GetPortNumber() const;

    // The adapter chosen, by its stable name; empty when the number decides
    // (a built-in port). Setting it selects it in the list.
    void SetDevice(const QString& device);
    QString GetDevice() const { return FDevice; }
    // The device the link will open with what is chosen now.
    QString PortPath() const;

    // Reads the ports anew (also done when one is plugged in or pulled out).
    void RefreshPorts();

    // «Проверить связь»: runs on a thread of its own; the answer appears in
    // lblCheckResult, and CheckFinished is emitted.
    void CheckLink();
    bool IsChecking() const { return FCheckThread != nullptr; }

    bool LinkTraceChecked() const;
    void SetLinkTraceChecked(bool on);

signals:
    void CheckFinished(const QString& sentence);
    void PortsRefreshed();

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
    void RefreshPortsInBackground();
    void ShowPorts(std::vector<TSerialPortInfo> ports, const QStringList& items);
    void cboxPortChange(int index);
    void NumberTyped();
    void SelectCurrentPort();
    void ShowPortNote();
    void CheckDone(const TLinkCheck& check, const QString& openFailure);
    void StopCheck();

    TSpinEdit* sePortNumber = nullptr;
    QLabel* lblPortPath = nullptr;
    QComboBox* cboxPort = nullptr;
    QLabel* lblPortNote = nullptr;
    QPushButton* btnCheckLink = nullptr;
    QLabel* lblCheckResult = nullptr;
    QCheckBox* chkLinkTrace = nullptr;
    QPushButton* btnApply = nullptr;
    QString FPortPath;
    QString FDevice;
    // Until the user picks a port himself, a single adapter is picked for him.
    bool FUserChose = false;
    bool FUpdating = false; // the list or the number being set by the program
    std::vector<TSerialPortInfo> FPorts;
    QStringList FItems; // the list's texts, each port with its mark
    std::unique_ptr<TSerialPortMonitor> FMonitor;
    QSocketNotifier* FMonitorNotifier = nullptr;
    QTimer* FRefreshTimer = nullptr; // where udev tells nothing
    QThread* FRefreshThread = nullptr;
    bool FRefreshAgain = false;
    QThread* FCheckThread = nullptr;
    std::atomic<bool> FCheckCancel{false};
};

// The "Настройка COM-порта..." command: shows the dialog with portNumber and
// the adapter chosen before and, when the user applies, stores the chosen
// number in portNumber and the adapter as the settings' choice (TPortChoice).
// The link's trace follows its check box. True when applied.
bool SetupCommPort(QWidget* mainWindow, int32_t& portNumber);
