/*
 * Collects the server, port, project path or alias, user and password, plus whether to remember
 * the password. The purpose chosen at construction sets the title, the database hint and the
 * label, and the OK button's text. Every text field is wired to UpdateOk, which keeps OK enabled
 * only while the server, project and user are filled. SetProject and SetProblem let the caller
 * refill the form and explain why it is shown again. Project() reads the fields back.
 */
#include "ServerProjectForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TServerProjectForm::TServerProjectForm(TPurpose purpose, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerProjectForm"));
    // Any purpose other than Open or Create gets the transfer wording.
    const char* title = purpose == TPurpose::Open ? "Открыть проект на сервере"
                        : purpose == TPurpose::Create ? "Создать проект на сервере"
                                                      : "Перенести проект на сервер";
    setWindowTitle(QString::fromUtf8(title));

    FProblem = new QLabel(this);
    FProblem->setObjectName(QStringLiteral("lblProblem"));
    FProblem->setWordWrap(true);
    FProblem->setStyleSheet(QStringLiteral("color: #b00000"));
    // Stays hidden until SetProblem gives it a non-empty text.
    FProblem->hide();

    auto line = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        // Every field made here re-checks the OK button on each keystroke.
        connect(edit, &QLineEdit::textChanged, this, &TServerProjectForm::UpdateOk);
        return edit;
    };
    FHost = line("edServer");
    FHost->setPlaceholderText(QStringLiteral("имя или адрес, например office-srv"));
    FPort = line("edPort");
    // The validator rejects anything outside 1–65535 but allows an empty field. An empty port then
    // reads back as 0 in Project().
    FPort->setValidator(new QIntValidator(1, 65535, FPort));
    FPort->setPlaceholderText(QStringLiteral("3050"));
    // Wide enough for seven digits plus 16 pixels of frame.
    FPort->setMaximumWidth(FPort->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    FDatabase = line("edDatabase");
    FDatabase->setPlaceholderText(purpose == TPurpose::Open
                                      ? QStringLiteral("псевдоним или путь на сервере")
                                      : QStringLiteral("путь на сервере, например "
                                                       "/var/lib/firebird/data/объект.fdb"));
    FUser = line("edUser");
    FPassword = line("edPassword");
    FPassword->setEchoMode(QLineEdit::Password);
    FRemember = new QCheckBox(QStringLiteral("Запомнить пароль"), this);
    FRemember->setObjectName(QStringLiteral("cbRememberPassword"));
    FRemember->setToolTip(QStringLiteral("Пароль хранится в связке ключей рабочего стола, а не в "
                                         "файле настроек; без связки ключей он спрашивается "
                                         "каждый раз"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Сервер:"), FHost);
    form->addRow(QStringLiteral("П&орт:"), FPort);
    form->addRow(purpose == TPurpose::Open ? QStringLiteral("&Проект (путь или псевдоним):")
                                           : QStringLiteral("&Путь к проекту на сервере:"),
                 FDatabase);
    form->addRow(QStringLiteral("По&льзователь:"), FUser);
    form->addRow(QStringLiteral("Па&роль:"), FPassword);
    form->addRow(QString(), FRemember);

    auto* buttons = new QDialogButtonBox(this);
    FOk = buttons->addButton(purpose == TPurpose::Open     ? QStringLiteral("Открыть")
                             : purpose == TPurpose::Create ? QStringLiteral("Создать")
                                                           : QStringLiteral("Перенести"),
                             QDialogButtonBox::AcceptRole);
    FOk->setObjectName(QStringLiteral("btnOk"));
    // Enter presses the purpose's button, but only while UpdateOk keeps it enabled.
    FOk->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FProblem);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(440);
    // Run once so OK starts disabled while the required fields are empty.
    UpdateOk();
}

void TServerProjectForm::SetProject(const TServerProject& server)
{
    FHost->setText(server.Host);
    // Port 0 leaves the field empty so its placeholder shows.
    FPort->setText(server.Port ? QString::number(server.Port) : QString());
    FDatabase->setText(server.Database);
    FUser->setText(server.User);
    FPassword->setText(server.Password);
}

TServerProject TServerProjectForm::Project() const
{
    TServerProject server;
    server.Host = FHost->text().trimmed();
    // Empty or unparsable text gives 0; the validator keeps the value within uint16_t.
    server.Port = uint16_t(FPort->text().toUInt());
    server.Database = FDatabase->text().trimmed();
    server.User = FUser->text().trimmed();
    // Not trimmed: spaces can be part of a password.
    server.Password = FPassword->text();
    return server;
}

void TServerProjectForm::SetRememberPassword(bool remember)
{
    FRemember->setChecked(remember);
}

bool TServerProjectForm::RememberPassword() const
{
    return FRemember->isChecked();
}

void TServerProjectForm::SetProblem(const QString& text)
{
    FProblem->setText(text);
    FProblem->setVisible(!text.isEmpty());
}

void TServerProjectForm::FocusFirstEmpty()
{
    // The port is skipped because it may stay empty. The check uses untrimmed text, so a field
    // holding only spaces counts as filled.
    for (QLineEdit* edit : {FHost, FDatabase, FUser, FPassword})
        if (edit->text().isEmpty()) {
            edit->setFocus();
            return;
        }
    // When everything is filled, for example after the server refused the password, the cursor
    // goes to the password.
    FPassword->setFocus();
}

void TServerProjectForm::UpdateOk()
{
    // A password may be empty: the server says whether it takes it.
    FOk->setEnabled(!FHost->text().trimmed().isEmpty() && !FDatabase->text().trimmed().isEmpty() &&
                    !FUser->text().trimmed().isEmpty());
}
