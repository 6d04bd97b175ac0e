#pragma once
// «Параметры отчёта…»: what the head of every report states about who made
// it (the organisation and its logo) and whether a page with the chart ends
// the report.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;

struct TReportSettings
{
    QString Organisation;
    QString LogoPath; // empty: no logo
    bool Chart = false;
};

class TReportSettingsForm : public QDialog
{
    Q_OBJECT
public:
    TReportSettingsForm(QWidget* parent, const TReportSettings& settings);

    TReportSettings Settings() const;

private:
    void ChooseLogo();
    void ShowLogo();

    QLineEdit* FOrganisation;
    QLineEdit* FLogo;
    QLabel* FLogoPreview;
    QCheckBox* FChart;
};

// Shows the dialog; true, with `settings` changed, when the user accepted it.
bool EditReportSettings(QWidget* parent, TReportSettings& settings);
