#pragma once
// The window that tells how many records a reading transferred and how many of
// them were new to the project.

#include <QDialog>

#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;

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

    QFrame* Bevel1;
    QFrame* Bevel2;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* lblTNZResultInDevice;
    QLabel* lblTNZResultNew;
    QLabel* lblOSCIResultInDevice;
    QLabel* lblOSCIResultNew;
    QPushButton* CloseButton;

    // Esc, Enter and the button all end the window with the OK result.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
};
