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

    // Esc, Enter and the button all end the window with the OK result.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLabel* FTNZInDevice = nullptr;
    QLabel* FTNZNew = nullptr;
    QLabel* FOSCIInDevice = nullptr;
    QLabel* FOSCINew = nullptr;
};
