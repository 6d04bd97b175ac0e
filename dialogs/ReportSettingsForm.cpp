/*
 * Edits the report settings in a modal form. The constructor fills the fields from the given
 * settings and wires them up. ChooseLogo writes a picked file into the logo field. Each change of
 * that field reruns ShowLogo, so the preview always matches the text. Settings() reads the fields
 * back, and EditReportSettings copies them into the caller's settings only on OK.
 */
#include "ReportSettingsForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TReportSettingsForm::TReportSettingsForm(QWidget* parent, const TReportSettings& settings)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ReportSettingsForm"));
    setWindowTitle(QStringLiteral("Параметры отчёта"));

    FOrganisation = new QLineEdit(settings.Organisation, this);
    FOrganisation->setObjectName(QStringLiteral("edOrganisation"));
    FOrganisation->setPlaceholderText(QStringLiteral("Например: ООО «Мостострой», лаборатория"));
    // About fifty average characters wide, enough for a long organisation name.
    FOrganisation->setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    FLogo = new QLineEdit(settings.LogoPath, this);
    FLogo->setObjectName(QStringLiteral("edLogo"));
    FLogo->setPlaceholderText(QStringLiteral("нет"));
    auto* browse = new QPushButton(QStringLiteral("Выбрать…"), this);
    browse->setObjectName(QStringLiteral("btnLogoBrowse"));
    auto* clear = new QPushButton(QStringLiteral("Убрать"), this);
    clear->setObjectName(QStringLiteral("btnLogoClear"));
    auto* logoRow = new QHBoxLayout;
    // Stretch 1 gives all spare width to the path field, leaving both buttons at their natural
    // size.
    logoRow->addWidget(FLogo, 1);
    logoRow->addWidget(browse);
    logoRow->addWidget(clear);
    FLogoPreview = new QLabel(this);
    FLogoPreview->setObjectName(QStringLiteral("lblLogoPreview"));
    FLogoPreview->setMinimumHeight(48);

    FChart = new QCheckBox(QStringLiteral("График в отчёте (последней страницей)"), this);
    FChart->setObjectName(QStringLiteral("cbChart"));
    FChart->setChecked(settings.Chart);
    FChart->setToolTip(QStringLiteral("Отчёт заканчивается страницей с графиком, выбранным на "
                                      "вкладке результатов"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Организация:"), FOrganisation);
    form->addRow(QStringLiteral("&Логотип:"), logoRow);
    // An empty label puts the preview and the check box under the fields, with no caption.
    form->addRow(QString(), FLogoPreview);
    form->addRow(QString(), FChart);
    // The "&Логотип:" row holds a layout, which cannot take focus, so its mnemonic is pointed at
    // the path field instead.
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(logoRow)))
        label->setBuddy(FLogo);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ReportSettingsButtons"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Организация и логотип печатаются в начале "
                                                "каждого отчёта."),
                                 this));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &TReportSettingsForm::ChooseLogo);
    // Clearing emits textChanged, so the preview switches to «Без логотипа» through ShowLogo.
    connect(clear, &QPushButton::clicked, FLogo, &QLineEdit::clear);
    connect(FLogo, &QLineEdit::textChanged, this, &TReportSettingsForm::ShowLogo);
    // Shows the preview for the path the form started with; textChanged only covers later edits.
    ShowLogo();
}

TReportSettings TReportSettingsForm::Settings() const
{
    // The organisation has inner runs of whitespace collapsed to single spaces. The logo path is
    // only trimmed at its ends, so spaces inside a path are kept.
    return TReportSettings{FOrganisation->text().simplified(), FLogo->text().trimmed(),
                           FChart->isChecked()};
}

void TReportSettingsForm::ChooseLogo()
{
    // The file dialog opens in the folder of the path already entered.
    QFileDialog dialog(this, QStringLiteral("Логотип для отчётов"),
                       QFileInfo(FLogo->text()).absolutePath(),
                       QStringLiteral("Рисунки (*.png *.jpg *.jpeg *.bmp *.gif *.svg)"));
    dialog.setObjectName(QStringLiteral("LogoDialog"));
    // Only one existing file can be picked, and a cancelled dialog leaves the field as it was.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FLogo->setText(dialog.selectedFiles().constFirst());
}

// The logo as the report will print it, or why it will not.
void TReportSettingsForm::ShowLogo()
{
    const QString path = FLogo->text().trimmed();
    // A blank path, even one made only of spaces, means no logo.
    if (path.isEmpty()) {
        FLogoPreview->setPixmap({});
        FLogoPreview->setText(QStringLiteral("Без логотипа"));
        return;
    }
    QImageReader reader(path);
    // Applies the orientation stored in the image, so a rotated photo previews upright.
    reader.setAutoTransform(true);
    const QImage logo = reader.read();
    if (logo.isNull()) {
        FLogoPreview->setPixmap({});
        // The reader's own error text says why the file could not be decoded.
        FLogoPreview->setText(QStringLiteral("Рисунок не читается (%1): отчёт выйдет без логотипа")
                                  .arg(reader.errorString()));
        return;
    }
    FLogoPreview->setPixmap(
        QPixmap::fromImage(logo.scaled(240, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool EditReportSettings(QWidget* parent, TReportSettings& settings)
{
    TReportSettingsForm form(parent, settings);
    // On cancel the caller's settings stay untouched.
    if (form.exec() != QDialog::Accepted)
        return false;
    settings = form.Settings();
    return true;
}
