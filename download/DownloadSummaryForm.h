#pragma once
// The window that tells how many records a reading transferred and how many of
// them were new to the project.

#include <QDialog>

#include <cstdint>

class QLabel;

class TDownloadSummaryForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDownloadSummaryForm(QWidget* parent = nullptr);

    // Each writes its count in decimal into its label.
    void SetTNZInDevice(int32_t value);
    void SetTNZNew(int32_t value);
    void SetOSCIInDevice(int32_t value);
    void SetOSCINew(int32_t value);
    // Shows the row of older records a reading of new results took as held
    // by the project without reading them; hidden otherwise.
    void SetTakenAsHeld(int32_t tnz, int32_t osci);

    // Esc, Enter and the button all end the window with the OK result.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLabel* FTNZInDevice = nullptr;
    QLabel* FTNZNew = nullptr;
    QLabel* FOSCIInDevice = nullptr;
    QLabel* FOSCINew = nullptr;
    QLabel* FHeldHead = nullptr;
    QLabel* FTNZHeld = nullptr;
    QLabel* FOSCIHeld = nullptr;
};
